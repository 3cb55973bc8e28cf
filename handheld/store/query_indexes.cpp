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

bool CreateQueryIndexes() {
  DbConnection connection(DatabasePath);
  if (!connection.IsOpen()) return false;
  // Only speed depends on them: a database that refuses one (read-only, full)
  // still serves, so nothing is shown to the user.
  DbRecordset silent(connection);
  bool all = true;
  for (const char16_t* statement : QueryIndexes)
    all = silent.Open(statement, DbCursorType::ForwardOnly, DbLockType::ReadOnly, DbSourceKind::Text) && all;
  return all;
}
