// The indexes the program's queries need beyond the creation script's, made
// at every open when missing.
#include "handheld/db/db.h"
#include "handheld/store/schema.h"

// Indexes the program's own queries need beyond those of the creation
// script: without them each per-question, per-array or per-classifier query
// walks the rows of every template, array or classifier. IF NOT EXISTS lets a
// database made before them gain them at its next open.
const char16_t* const QueryIndexes[QueryIndexCount] = {
    u"CREATE INDEX IF NOT EXISTS QX_PASSPORT_TAG on PASSPORT (PASS_KOD, TAG)",
    u"CREATE INDEX IF NOT EXISTS QX_ALTS_ITEM on ALTS (PASS_KOD, ITEM_KOD)",
    u"CREATE INDEX IF NOT EXISTS QX_RANGE_ITEM on RANGE (PASS_KOD, ITEM_KOD)",
    u"CREATE INDEX IF NOT EXISTS QX_ANKETA_KOD on ANKETA (ARRAY_KOD, KOD)",
    u"CREATE INDEX IF NOT EXISTS QX_ANKETA_FKEY on ANKETA (ARRAY_KOD, FKEY)",
    // On the classifier alone: its codes then still come in the order they
    // were stored when the list is not sorted.
    u"CREATE INDEX IF NOT EXISTS QX_CODETBL on CODETBL_VALUE (CODETBL_KOD)",
    u"CREATE INDEX IF NOT EXISTS QX_LOGRULE_MSG on LOGRULE_MSG (PASS_KOD, RULE_KOD)",
    u"CREATE INDEX IF NOT EXISTS QX_LOGRULES on LOGRULES (PASS_KOD, RULE_KOD, COND_KOD)",
    u"CREATE INDEX IF NOT EXISTS QX_LOGRULESVAL on LOGRULESVAL (PASS_KOD, RULE_KOD, COND_KOD)",
};

namespace {

// How many questionnaires each array has, kept by the database itself for
// every program that writes ANKETA, so that a count after another program's
// change costs one row and not a walk over the array. Made with its first
// counts in one transaction; a database without it is counted row by row.
const char16_t* const ArrayCountStatements[] = {
    u"CREATE TABLE QX_ARRAY_COUNTS (ARRAY_KOD INT PRIMARY KEY, N INT NOT NULL) WITHOUT ROWID",
    u"INSERT INTO QX_ARRAY_COUNTS SELECT ARRAY_KOD, count(*) FROM ANKETA WHERE ARRAY_KOD IS NOT NULL GROUP BY "
    u"ARRAY_KOD",
    u"CREATE TRIGGER QX_ANKETA_ADDED AFTER INSERT ON ANKETA WHEN NEW.ARRAY_KOD IS NOT NULL BEGIN "
    u"INSERT INTO QX_ARRAY_COUNTS VALUES (NEW.ARRAY_KOD, 1) ON CONFLICT (ARRAY_KOD) DO UPDATE SET N = N + 1; END",
    u"CREATE TRIGGER QX_ANKETA_REMOVED AFTER DELETE ON ANKETA WHEN OLD.ARRAY_KOD IS NOT NULL BEGIN "
    u"UPDATE QX_ARRAY_COUNTS SET N = N - 1 WHERE ARRAY_KOD = OLD.ARRAY_KOD; END",
    u"CREATE TRIGGER QX_ANKETA_MOVED AFTER UPDATE OF ARRAY_KOD ON ANKETA WHEN OLD.ARRAY_KOD IS NOT NEW.ARRAY_KOD BEGIN "
    u"UPDATE QX_ARRAY_COUNTS SET N = N - 1 WHERE ARRAY_KOD = OLD.ARRAY_KOD AND OLD.ARRAY_KOD IS NOT NULL; "
    u"INSERT INTO QX_ARRAY_COUNTS SELECT NEW.ARRAY_KOD, 1 WHERE NEW.ARRAY_KOD IS NOT NULL "
    u"ON CONFLICT (ARRAY_KOD) DO UPDATE SET N = N + 1; END",
};

bool CreateArrayCounts(DbConnection& connection) {
  DbRecordset silent(connection);
  auto run = [&](const char16_t* sql) {
    return silent.Open(sql, DbCursorType::ForwardOnly, DbLockType::ReadOnly, DbSourceKind::Text);
  };
  if (!run(u"select 1 from sqlite_master where type = 'table' and name = 'QX_ARRAY_COUNTS'")) return false;
  if (!silent.IsEof()) return true;
  silent.Close();
  if (!connection.BeginTransaction()) return false;
  for (const char16_t* statement : ArrayCountStatements)
    if (!run(statement)) {
      connection.Rollback();
      return false;
    }
  return connection.Commit();
}

}  // namespace

bool CreateQueryIndexes() {
  DbConnection connection(DatabasePath);
  if (!connection.IsOpen()) return false;
  // Only speed depends on them: a database that refuses one (read-only, full)
  // still serves, so nothing is shown to the user.
  DbRecordset silent(connection);
  bool all = true;
  for (const char16_t* statement : QueryIndexes)
    all = silent.Open(statement, DbCursorType::ForwardOnly, DbLockType::ReadOnly, DbSourceKind::Text) && all;
  silent.Close();
  return CreateArrayCounts(connection) && all;
}
