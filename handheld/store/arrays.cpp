// The SQL on whole arrays (ARRAYS, ANKETA): create, copy, rename, delete,
// count and the lookups the dialogs need.
#include "handheld/store/arrays.h"

#include "handheld/base/ids.h"
#include "handheld/db/db.h"
#include "handheld/db/reporter.h"
#include "platform/text/text.h"

namespace {
// Creates, copies, renames, deletes and looks up arrays, whose row in arrays is joined to its
// questionnaires by anketa.array_kod and to their text answers by anketa_text.ank_kod. Most
// operations open their own connection on DatabasePath, while OpenArraysByTemplate and
// ClearArrayRows work through the recordset or connection they are given. New keys are the largest
// existing key plus one. Changes that span several rows or tables run in a transaction, so that a
// failed step can be rolled back.
constexpr auto Query = DbCursorType::ForwardOnly;
constexpr auto ReadOnly = DbLockType::ReadOnly;
constexpr auto SqlText = DbSourceKind::Text;

// Deletes the text answers of an array's questionnaires. Questionnaire keys
// are given out again after the newest ones are deleted, so rows left behind
// would become the text answers of a later questionnaire.
bool DeleteArrayTexts(DbConnection& connection, int32_t arrayKod) {
  return ExecuteSql(
      connection,
      FormatW(u"delete from anketa_text where ank_kod in ( select kod from anketa where array_kod = %d )", arrayKod));
}
}  // namespace

int32_t CreateArray(int32_t templateKod, const std::u16string& name) {
  int32_t largest = 0;
  if (!QueryMaxValue(u"arrays", u"kod", nullptr, largest)) return 0;
  // Gaps are not filled: with keys 1, 2 and 5 the new array gets 6. Once the newest array is
  // deleted, its key can be given out again.
  int32_t kod = largest + 1;
  DbConnection connection(DatabasePath);
  std::u16string escaped = EscapeSqlQuotes(name);
  if (!ExecuteSql(connection, FormatW(u"insert into arrays ( pass_kod, kod, name ) values ( %d, %d, '%s' )",
                                      templateKod, kod, escaped.c_str())))
    return 0;
  return kod;
}

int32_t CopyArray(int32_t sourceKod, const std::u16string& name) {
  int32_t largestArray = 0, largestQuestionnaire = 0;
  if (!QueryMaxValue(u"arrays", u"kod", nullptr, largestArray)) return 0;
  int32_t newKod = largestArray + 1;
  if (!QueryMaxValue(u"anketa", u"kod", nullptr, largestQuestionnaire)) return 0;
  int32_t templateKod = GetArrayTemplate(sourceKod);
  // GetArrayTemplate gives 0 for an unknown source as well as for a failed query, so the copy ends
  // here before anything is written.
  if (templateKod == 0) return 0;

  DbConnection connection(DatabasePath);
  // The copy is whole or nothing: a row or field that cannot be written, or an
  // interruption, leaves no questionnaire under the new array's key (which the
  // next new array would otherwise receive together with them).
  if (!connection.BeginTransaction()) {
    // This recordset is never opened; it is there only so that OnError can report why the
    // transaction did not start.
    ReportingRecordset reporter(connection);
    reporter.OnError(1);
    return 0;
  }
  // The block ends the life of both recordsets before the arrays row is inserted and the
  // transaction is committed or rolled back.
  bool ok = true;
  {
    ReportingRecordset rows(connection);
    ReportingRecordset table(connection);
    // Reading and adding go on in the same table. The filter takes the source's rows only, and the
    // added rows are filed under the new array's key.
    if (!rows.Open(FormatW(u"select ANS, STATUS, FKEY from anketa where array_kod = %d", sourceKod), Query, ReadOnly,
                   SqlText) ||
        !table.Open(u"anketa", DbCursorType::Static, DbLockType::Pessimistic, DbSourceKind::Table)) {
      ok = false;
    }
    int32_t kod = largestQuestionnaire;
    if (ok) rows.MoveFirst();
    while (ok && !rows.IsEof()) {
      DbValue answers = rows.GetValue(0);
      DbValue status = rows.GetValue(1);
      DbValue number = rows.GetValue(2);
      // With 40 as the largest key, three copied questionnaires get 41, 42 and 43. FKEY is taken
      // over unchanged, so the copies keep the numbers they have within the array.
      ++kod;
      ok = table.AddNew() && table.SetField(u"KOD", DbValue::Int32(kod)) &&
           table.SetField(u"ARRAY_KOD", DbValue::Int16(static_cast<int16_t>(newKod))) &&
           table.SetField(u"PASS_KOD", DbValue::Int16(static_cast<int16_t>(templateKod))) &&
           table.SetField(u"ANS", answers) && table.SetField(u"STATUS", status) && table.SetField(u"FKEY", number);
      if (!ok) {
        // SetField reports nothing itself: say why the copy stops.
        table.OnError(1);
        break;
      }
      rows.MoveNext();
    }
  }
  // A source without questionnaires skips the loop and still gets its arrays row here.
  if (ok) {
    std::u16string escaped = EscapeSqlQuotes(name);
    ok = ExecuteSql(connection, FormatW(u"insert into arrays ( pass_kod, kod, name ) values ( %d, %d, '%s' )",
                                        templateKod, newKod, escaped.c_str()));
  }
  // A commit that fails falls through to the rollback, just like a failed step before it.
  if (ok && connection.Commit()) return sourceKod;
  connection.Rollback();
  return 0;
}

bool RenameArray(int32_t arrayKod, const std::u16string& name) {
  DbConnection connection(DatabasePath);
  ReportingRecordset table(connection);
  if (!table.Open(u"arrays", DbCursorType::Static, DbLockType::Pessimistic, DbSourceKind::Table)) return false;
  table.Find(FormatW(u"kod = %d", arrayKod));
  // A key that is not found leaves the recordset at its end, where there is no row to change. The
  // name is passed as a value, not as SQL text, so its quotes need no escaping.
  if (!table.IsEof()) table.SetField(u"NAME", DbValue::Text(name));
  table.Close();
  return true;
}

bool DeleteArray(int32_t arrayKod) {
  DbConnection connection(DatabasePath);
  if (!connection.BeginTransaction()) {
    ReportingRecordset reporter(connection);
    reporter.OnError(1);
    return false;
  }
  // The order matters: DeleteArrayTexts finds the texts through the anketa rows, and with those
  // gone first it would select nothing and leave the texts behind. The first failure skips the
  // remaining statements.
  bool ok = DeleteArrayTexts(connection, arrayKod) &&
            ExecuteSql(connection, FormatW(u"delete from anketa where array_kod = %d", arrayKod)) &&
            ExecuteSql(connection, FormatW(u"delete from arrays where kod = %d", arrayKod));
  if (ok && connection.Commit()) return true;
  connection.Rollback();
  return false;
}

bool DeleteArrayIfEmpty(int32_t arrayKod) {
  DbConnection connection(DatabasePath);
  {
    ReportingRecordset rows(connection);
    if (!rows.Open(FormatW(u"select kod from anketa where array_kod = %d", arrayKod), Query, ReadOnly, SqlText))
      return false;
    rows.MoveFirst();
    // Returning here keeps an array that has questionnaires. Otherwise the recordset is gone
    // before the delete below runs on the same connection.
    if (!rows.IsEof()) return true;
  }
  return ExecuteSql(connection, FormatW(u"delete from arrays where kod = %d", arrayKod));
}

bool ArrayNameExists(const std::u16string& name, int32_t excludeKod) {
  DbConnection connection(DatabasePath);
  ReportingRecordset rows(connection);
  std::u16string escaped = EscapeSqlQuotes(name);
  // Excluding a key lets an array keep its own name: array 5 checked against its current name does
  // not match itself.
  if (!rows.Open(FormatW(u"select pass_kod from arrays where name = '%s' and kod <> %d", escaped.c_str(), excludeKod),
                 Query, ReadOnly, SqlText))
    return false;
  rows.MoveFirst();
  if (rows.IsEof()) return false;
  DbReporter& reporter = CurrentDbReporter();
  reporter.ShowMessage(reporter.MainDialogWindow(), IDS_ARRAY_EXISTS, IDS_ERROR, MB_OK);
  return true;
}

int32_t CountArrays() {
  DbConnection connection(DatabasePath);
  ReportingRecordset rows(connection);
  // The count is the recordset's number of rows, so it does not matter which column is selected.
  if (!rows.Open(u"select pass_kod from arrays", Query, ReadOnly, SqlText) || !rows.IsOpen()) return -1;
  return rows.GetRecordCount();
}

int32_t CountTemplates() {
  DbConnection connection(DatabasePath);
  ReportingRecordset rows(connection);
  if (!rows.Open(u"select kod from passports", Query, ReadOnly, SqlText) || !rows.IsOpen()) return -1;
  return rows.GetRecordCount();
}

std::vector<std::pair<int32_t, int32_t>> CountQuestionnairesByArray() {
  std::vector<std::pair<int32_t, int32_t>> counts;
  DbConnection connection(DatabasePath);
  ReportingRecordset rows(connection);
  // An array without questionnaires has no group and so no pair: if array 1 holds two and array 2
  // none, the result is just (1, 2). Callers must take a missing key as zero.
  if (!rows.Open(u"select array_kod, count(*) from anketa group by array_kod", Query, ReadOnly, SqlText)) return counts;
  for (rows.MoveFirst(); !rows.IsEof(); rows.MoveNext()) counts.emplace_back(rows.GetInt(0), rows.GetInt(1));
  rows.Close();
  return counts;
}

int32_t GetArrayTemplate(int32_t arrayKod) {
  DbConnection connection(DatabasePath);
  ReportingRecordset rows(connection);
  if (!rows.Open(FormatW(u"select pass_kod from arrays where kod = %d", arrayKod), Query, ReadOnly, SqlText)) return 0;
  rows.MoveFirst();
  int32_t result = rows.IsEof() ? 0 : rows.GetInt(0);
  rows.Close();
  return result;
}

bool FindNeighbourKey(int32_t arrayKod, int32_t number, int32_t direction, int32_t& found) {
  DbConnection connection(DatabasePath);
  ReportingRecordset rows(connection);
  // The comparison is strict, so the starting number itself is not returned. A direction of 0
  // searches downwards.
  char16_t comparison = direction > 0 ? u'>' : u'<';
  if (!rows.Open(FormatW(u"select fkey from anketa where array_kod = %d and fkey %c %d", arrayKod, comparison, number),
                 Query, ReadOnly, SqlText))
    return false;
  // The query has no order: take the nearest number in that direction, which
  // is where the entry dialog moves.
  bool any = false;
  int32_t best = 0;
  for (rows.MoveFirst(); !rows.IsEof(); rows.MoveNext()) {
    int32_t candidate = rows.GetInt(0);
    // Going up from 5 over the rows 9 and 7, best becomes 9 and then 7; going down over 2 and 4 it
    // becomes 2 and then 4. The flag is needed because 0 could itself be a candidate.
    if (!any || (direction > 0 ? candidate < best : candidate > best)) best = candidate;
    any = true;
  }
  // When there is no neighbour, the caller's variable keeps its value.
  if (any) found = best;
  return any;
}

bool QuestionnaireKeyExists(int32_t arrayKod, int32_t number) {
  DbConnection connection(DatabasePath);
  ReportingRecordset rows(connection);
  if (!rows.Open(FormatW(u"select fkey from anketa where array_kod = %d and fkey = %d", arrayKod, number), Query,
                 ReadOnly, SqlText))
    return false;
  rows.MoveFirst();
  return !rows.IsEof();
}

std::u16string ArrayListQuery(int32_t templateKod) {
  return templateKod == 0 ? std::u16string(u"select kod, name from arrays")
                          : FormatW(u"select kod, name from arrays where pass_kod = %d", templateKod);
}

bool OpenArraysByTemplate(DbRecordset& rows) {
  // The recordset stays open for the caller to read. Arrays of one template come one after
  // another, but their order within the template is not fixed.
  return rows.Open(u"select kod, pass_kod, name from arrays order by pass_kod", Query, ReadOnly, SqlText);
}

bool ClearArrayRows(DbConnection& connection) {
  // Each table is emptied whole, so this order is free, unlike in DeleteArray. Undoing the earlier
  // deletes after a failure is left to the caller's transaction.
  for (const char16_t* statement : {u"delete from arrays", u"delete from anketa", u"delete from anketa_text"})
    if (!ExecuteSql(connection, statement)) return false;
  return true;
}
