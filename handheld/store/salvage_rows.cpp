// The salvage's SQL on the database it copied a set-aside file into, and its
// own table SALVAGED.
#include "handheld/store/salvage_rows.h"

#include <limits>

#include "handheld/db/db.h"
#include "handheld/db/recovery.h"
#include "platform/text/text.h"

namespace {

// Runs the SQL with which a salvage inspects, repairs and empties a database, and keeps a table of
// outcomes by which a finished hand-over is recognised later. Most functions work on the caller's
// connection, so their changes belong to its transaction; FindSalvaged and HasSalvagedTable open
// their own. Questionnaires whose array row was lost are found by ArraysWithoutRow and can be
// given a row again with InsertArrayRow, after which ListArrayRows includes them. Bookkeeping
// whose failure is expected runs quietly, while most other statements report.
constexpr const char16_t* SalvagedTable =
    u"create table if not exists SALVAGED (BACKUP VARCHAR(255), ARRAYS INTEGER, QUESTIONNAIRES INTEGER, "
    u"UNREAD INTEGER, HANDED_OVER SMALLINT, INCOMPLETE INTEGER, TEMPLATES_UNREAD INTEGER)";
// Columns a table made by an earlier version lacks.
constexpr const char16_t* SalvagedLaterColumns[] = {u"alter table SALVAGED add column INCOMPLETE INTEGER",
                                                    u"alter table SALVAGED add column TEMPLATES_UNREAD INTEGER"};
// The tables of a template, with the column that names it.
constexpr std::pair<const char*, const char16_t*> TemplateTables[] = {
    {"PASSPORTS", u"KOD"},     {"PASSPORT", u"PASS_KOD"},    {"ALTS", u"PASS_KOD"},       {"RANGE", u"PASS_KOD"},
    {"LOGRULES", u"PASS_KOD"}, {"LOGRULESVAL", u"PASS_KOD"}, {"LOGRULE_MSG", u"PASS_KOD"}};

// The salvage's own bookkeeping: a failure (a column that is there already,
// a full disk) is the salvage's to tell, in its one message.
bool RunQuietly(DbConnection& connection, const std::u16string& sql) {
  // A plain DbRecordset is used where ReportingRecordset would tell the user. Statements that
  // return no rows go through Open as well.
  DbRecordset statement(connection);
  return statement.Open(sql, DbCursorType::ForwardOnly, DbLockType::ReadOnly, DbSourceKind::Text);
}

bool EnsureSalvagedTable(DbConnection& connection) {
  if (!RunQuietly(connection, SalvagedTable)) return false;
  // SQLite has no "if not exists" for columns, so on a table that already has them both statements
  // fail, and the results are ignored. True therefore means that the table exists, not that a
  // column was added.
  for (const char16_t* sql : SalvagedLaterColumns) RunQuietly(connection, sql);
  return true;
}

int32_t Count(DbConnection& connection, const std::u16string& sql) {
  ReportingRecordset rows(connection);
  // A failed query and an empty result both give 0, so callers cannot tell them apart by the
  // number.
  if (!rows.Open(sql, DbCursorType::ForwardOnly, DbLockType::ReadOnly, DbSourceKind::Text)) return 0;
  rows.MoveFirst();
  return rows.IsEof() ? 0 : rows.GetInt(0);
}

void DeleteQuestionnaires(DbConnection& connection, const std::u16string& where) {
  // The texts go first: they are found through the questionnaire rows, and once those were deleted
  // the subquery would find none and the texts would stay behind. `where` is pasted in as it is
  // and must bring its own "where" keyword; an empty one would delete everything.
  ExecuteSql(connection, u"delete from anketa_text where ank_kod in (select kod from anketa " + where + u")");
  ExecuteSql(connection, u"delete from anketa " + where);
}

}  // namespace

bool RecordSalvaged(DbConnection& connection, const std::u16string& backup, const SalvageOutcome& o) {
  // SQLite's table creation is transactional, so a rollback by the caller also undoes a SALVAGED
  // made here.
  return EnsureSalvagedTable(connection) &&
         ExecuteSql(connection,
                    FormatW(u"insert into SALVAGED (BACKUP, ARRAYS, QUESTIONNAIRES, UNREAD, HANDED_OVER, INCOMPLETE, "
                            u"TEMPLATES_UNREAD) values ('%s', %d, %d, %d, %d, %d, %d)",
                            EscapeSqlQuotes(backup).c_str(), o.arrays, o.questionnaires, o.unread, o.handedOver ? 1 : 0,
                            o.incomplete, o.templatesUnread));
}

bool FindSalvaged(const std::u16string& backup, SalvageOutcome& o) {
  DbConnection connection(DatabasePath);
  // The later columns must exist before the select names them, or it would fail on an older table.
  // As a side effect a mere lookup creates SALVAGED, so HasSalvagedTable has to be asked first if
  // its answer is to tell anything.
  if (!EnsureSalvagedTable(connection)) return false;
  DbRecordset rows(connection);
  if (!rows.Open(FormatW(u"select ARRAYS, QUESTIONNAIRES, UNREAD, HANDED_OVER, INCOMPLETE, TEMPLATES_UNREAD from "
                         u"SALVAGED where BACKUP = '%s'",
                         EscapeSqlQuotes(backup).c_str()),
                 DbCursorType::ForwardOnly, DbLockType::ReadOnly, DbSourceKind::Text))
    return false;
  rows.MoveFirst();
  if (rows.IsEof()) return false;
  o.arrays = rows.GetInt(0);
  o.questionnaires = rows.GetInt(1);
  o.unread = rows.GetInt(2);
  o.handedOver = rows.GetInt(3) != 0;
  o.incomplete = rows.GetInt(4);
  o.templatesUnread = rows.GetInt(5);
  return true;
}

// The table itself stays, so HasSalvagedTable remains true afterwards.
void ForgetSalvaged(DbConnection& connection) { ExecuteSql(connection, u"delete from SALVAGED"); }

bool HasSalvagedTable() {
  DbConnection connection(DatabasePath);
  DbRecordset rows(connection);
  // Asks the catalogue instead of calling EnsureSalvagedTable, which would create the table. The
  // name is stored as it was written and compared by case, hence lower().
  return rows.Open(u"select name from sqlite_master where type = 'table' and lower(name) = 'salvaged'",
                   DbCursorType::ForwardOnly, DbLockType::ReadOnly, DbSourceKind::Text) &&
         rows.MoveFirst() && !rows.IsEof();
}

std::vector<QuestionnaireArray> ListArrayRows(DbConnection& connection) {
  std::vector<QuestionnaireArray> arrays;
  ReportingRecordset rows(connection);
  if (!rows.Open(u"select kod, pass_kod, name from arrays", DbCursorType::ForwardOnly, DbLockType::ReadOnly,
                 DbSourceKind::Text))
    return arrays;
  for (rows.MoveFirst(); !rows.IsEof(); rows.MoveNext()) {
    DbValue name = rows.GetValue(2);
    QuestionnaireArray a;
    a.kod = rows.GetInt(0);
    a.passKod = rows.GetInt(1);
    // An array whose name is not text is still listed, with an empty name, so that its
    // questionnaires are not passed over.
    a.name = name.kind() == DbValueKind::Text ? name.text() : u"";
    arrays.push_back(std::move(a));
  }
  return arrays;
}

void DeleteArrayWithQuestionnaires(DbConnection& connection, int32_t arrayKod) {
  // With the questionnaires removed first, stopping between the two steps leaves an empty array,
  // not questionnaires without an array row.
  DeleteQuestionnaires(connection, FormatW(u"where array_kod = %d", arrayKod));
  ExecuteSql(connection, FormatW(u"delete from arrays where kod = %d", arrayKod));
}

void DeleteSalvagedQuestionnaire(DbConnection& connection, int32_t kod) {
  DeleteQuestionnaires(connection, FormatW(u"where kod = %d", kod));
}

int32_t CountArrayRows(DbConnection& connection, int32_t arrayKod) {
  return Count(connection, FormatW(u"select count(*) from anketa where array_kod = %d", arrayKod));
}

bool OpenArrayRows(ReportingRecordset& rows, int32_t arrayKod) {
  // There is no "order by", so callers must not count on the order of the rows. The columns must
  // stay in the order of QuestionnaireColumn.
  return rows.Open(
      FormatW(u"select KOD, STATUS, FKEY, ANS, indate, lastdate from anketa where array_kod = %d", arrayKod),
      DbCursorType::ForwardOnly, DbLockType::ReadOnly, DbSourceKind::Text);
}

int32_t MoveIntoNewArray(DbConnection& connection, int32_t templateKod, const std::u16string& name,
                         const std::vector<int32_t>& kods) {
  // A largest key of 7 gives 8. Only keys in `arrays` are looked at, so arrays that lost their row
  // should have it back first, or the new key could be one their questionnaires already carry.
  const int32_t kod = Count(connection, u"select max(kod) from arrays") + 1;
  InsertArrayRow(connection, templateKod, kod, name);
  std::u16string list;
  // Builds the list for the "in" clause: 4 and 9 become "4, 9".
  for (int32_t n : kods) list += (list.empty() ? u"" : u", ") + FormatW(u"%d", n);
  ExecuteSql(connection, FormatW(u"update anketa set array_kod = %d where kod in (%s)", kod, list.c_str()));
  return kod;
}

std::vector<std::pair<int32_t, int32_t>> ArraysWithoutRow(DbConnection& connection) {
  std::vector<std::pair<int32_t, int32_t>> lost;
  ReportingRecordset rows(connection);
  // The pairs are distinct, not the arrays: if the questionnaires of array 5 name templates 2 and
  // 3, both (5, 2) and (5, 3) are returned, and a caller adding one row per array must choose.
  if (!rows.Open(u"select distinct array_kod, pass_kod from anketa where array_kod not in (select kod from arrays)",
                 DbCursorType::ForwardOnly, DbLockType::ReadOnly, DbSourceKind::Text))
    return lost;
  for (rows.MoveFirst(); !rows.IsEof(); rows.MoveNext()) lost.emplace_back(rows.GetInt(0), rows.GetInt(1));
  return lost;
}

void InsertArrayRow(DbConnection& connection, int32_t templateKod, int32_t arrayKod, const std::u16string& name) {
  // The index on KOD is not unique and would let a second row in, so the caller must make sure
  // that the key is free.
  ExecuteSql(connection, FormatW(u"insert into arrays (pass_kod, kod, name) values (%d, %d, '%s')", templateKod,
                                 arrayKod, EscapeSqlQuotes(name).c_str()));
}

std::map<int32_t, std::set<int32_t>> ClassifierCodes(DbConnection& connection) {
  std::map<int32_t, std::set<int32_t>> codes;
  ReportingRecordset rows(connection);
  if (!rows.Open(u"select codetbl_kod, code from codetbl_value", DbCursorType::ForwardOnly, DbLockType::ReadOnly,
                 DbSourceKind::Text))
    return codes;
  // A classifier none of whose codes were read is missing from the map, not present with an empty
  // set, and repeated codes collapse into one.
  for (rows.MoveFirst(); !rows.IsEof(); rows.MoveNext()) codes[rows.GetInt(0)].insert(rows.GetInt(1));
  return codes;
}

// The rows keep their rowids, and an import writes a template's rows one
// after the other, the templates in the order of their keys: a stretch that
// could not be read belongs to the templates from the one of the row before
// it to the one of the row after it.
std::vector<std::pair<int32_t, int32_t>> DamagedTemplateKeys(DbConnection& connection,
                                                             const std::vector<LostRows>& lost) {
  std::vector<std::pair<int32_t, int32_t>> spans;  // keys from, to
  // Stands for an open end of a span. Its negative serves as the lower end, and negating the
  // largest value cannot overflow.
  constexpr int32_t kAll = std::numeric_limits<int32_t>::max();
  for (const LostRows& range : lost) {
    const char16_t* column = nullptr;
    for (const auto& [table, kod] : TemplateTables)
      if (range.table == table) column = kod;
    // Lost rows of other tables, such as the questionnaires, say nothing about templates and give
    // no span.
    if (!column) continue;
    const std::u16string table = Utf8ToWide(range.table);
    // Finds the template key of the nearest readable row beside the gap. A failed query is treated
    // like a missing row and gives `none`, which widens the span rather than leaving out a
    // template that may be damaged.
    const auto neighbour = [&](const char16_t* sql, int64_t rowid, int32_t none) {
      DbRecordset rows(connection);
      if (!rows.Open(FormatW(sql, column, table.c_str(), static_cast<long long>(rowid)), DbCursorType::ForwardOnly,
                     DbLockType::ReadOnly, DbSourceKind::Text) ||
          !rows.MoveFirst() || rows.IsEof())
        return none;
      return rows.GetInt(0);
    };
    // If the last row before the gap belongs to template 3 and the first one after it to template
    // 5, the span is 3 to 5, and template 4 may have vanished entirely. A gap at the start of the
    // table has no row before it and begins at -kAll.
    const int32_t before =
        neighbour(u"select %s from %s where rowid < %lld order by rowid desc limit 1", range.from, -kAll);
    // The largest rowid marks a gap that runs to the end of the table, where no row can follow.
    const int32_t after =
        range.to == std::numeric_limits<int64_t>::max()
            ? kAll
            : neighbour(u"select %s from %s where rowid > %lld order by rowid limit 1", range.to, kAll);
    // Rows need not be in key order: 7 before the gap and 4 after it give the span 4 to 7, so
    // `first` never exceeds `second`.
    spans.emplace_back(std::min(before, after), std::max(before, after));
  }
  return spans;
}

void ClearSalvagedTables(DbConnection& connection) {
  // Each result is dropped, so one table that fails does not keep the rest from being emptied.
  // SALVAGED is not in the list, and its record outlives the clearing.
  for (const char16_t* table : {u"arrays", u"anketa", u"anketa_text", u"passports", u"passport", u"alts", u"range",
                                u"codetbls", u"codetbl_value", u"logrules", u"logrulesval", u"logrule_msg"})
    RunQuietly(connection, std::u16string(u"delete from ") + table);
}

bool ClearJournalRows(DbConnection& connection, bool quietly) {
  return quietly ? RunQuietly(connection, u"delete from entry_journal")
                 : ExecuteSql(connection, u"delete from entry_journal");
}

bool StoreHoldsNoRows(DbConnection& connection) {
  // Only the four main tables are asked, stopping at the first that has rows; left-over texts,
  // template details or journal rows do not count.
  for (const char16_t* sql : {u"select count(*) from passports", u"select count(*) from arrays",
                              u"select count(*) from anketa", u"select count(*) from codetbls"})
    if (Count(connection, sql) != 0) return false;
  return true;
}

void CountSalvagedRows(DbConnection& connection, int32_t& arrays, int32_t& questionnaires) {
  arrays = Count(connection, u"select count(*) from arrays");
  questionnaires = Count(connection, u"select count(*) from anketa");
}
