// The questionnaire tables' statements for the engine's Questionnaire.
#include "handheld/store/questionnaire_store.h"

#include <string>
#include <utility>

#include "handheld/db/db.h"
#include "platform/text/text.h"

namespace {

// Builds the SQL for reading and writing questionnaires and runs it on recordsets or connections
// the caller passes in; a few lookups open their own connection to DatabasePath. The answers come
// back through out parameters or as an open recordset, and a false result can mean a failed query
// or, in some functions, also that no row matched. A save deletes the old rows, inserts the
// questionnaire row and then each text, all on one connection, so that the caller's transaction
// covers them together.
constexpr auto Query = DbCursorType::ForwardOnly;
constexpr auto ReadOnly = DbLockType::ReadOnly;
constexpr auto SqlText = DbSourceKind::Text;

bool OpenQuery(DbRecordset& rows, const std::u16string& sql) { return rows.Open(sql, Query, ReadOnly, SqlText); }

// The first row's first column (and second); false when the query failed or
// gave no row.
bool Single(DbRecordset& rows, const std::u16string& sql, int32_t& value, int32_t* second = nullptr) {
  // Both out parameters stay untouched on false. An aggregate such as count(*) gives one row even
  // for an empty array, so for the aggregates passed here false means that the query failed.
  if (!OpenQuery(rows, sql) || rows.IsEof()) return false;
  value = rows.GetInt(0);
  if (second) *second = rows.GetInt(1);
  return true;
}

}  // namespace

int32_t LargestQuestionnaireKod() {
  // Zero is what the caller gets whenever QueryMaxValue leaves the variable alone, since its
  // result is not looked at.
  int32_t largest = 0;
  QueryMaxValue(u"anketa", u"kod", nullptr, largest);
  return largest;
}

bool ReadArrayName(int32_t arrayKod, std::u16string& name) {
  DbConnection connection(DatabasePath);
  ReportingRecordset rows(connection);
  if (!OpenQuery(rows, FormatW(u"select name from arrays where kod = %d", arrayKod))) return false;
  rows.MoveFirst();
  if (rows.IsEof()) return false;
  DbValue value = rows.GetValue(0);
  // A name that is not text, such as null, becomes an empty string and still counts as found.
  name = value.kind() == DbValueKind::Text ? value.text() : std::u16string();
  return true;
}

bool FindUnkeyedQuestionnaire(DbRecordset& rows, int32_t arrayKod, bool& found) {
  if (!OpenQuery(rows, FormatW(u"select kod from anketa where array_kod = %d and fkey is null limit 1", arrayKod)))
    return false;
  // One row is enough to decide, hence the limit. `found` is written only when the query ran.
  found = !rows.IsEof();
  return true;
}

bool ReadArrayCount(DbRecordset& rows, int32_t arrayKod, int32_t& count) {
  if (!OpenQuery(rows, FormatW(u"select N from QX_ARRAY_COUNTS where ARRAY_KOD = %d", arrayKod))) return false;
  // An array without a row here counts as 0 and is no failure, so Single, which returns false when
  // there is no row, would not do.
  count = rows.IsEof() ? 0 : rows.GetInt(0);
  return true;
}

bool CountArrayQuestionnaires(DbRecordset& rows, int32_t arrayKod, int32_t& count, int32_t& keyed) {
  // count(fkey) skips nulls: 10 rows of which 3 have no key give count 10 and keyed 7.
  return Single(rows, FormatW(u"select count(*), count(fkey) from anketa where array_kod = %d", arrayKod), count,
                &keyed);
}

bool ArrayKeyRange(DbRecordset& rows, int32_t arrayKod, int32_t& largest, int32_t& smallest) {
  // Both queries use the same recordset in turn, so `largest` may already be set when the second
  // one fails. An array without keys still gives a row, holding null: true does not prove that a
  // key exists.
  return Single(rows, FormatW(u"select max(fkey) from anketa where array_kod = %d", arrayKod), largest) &&
         Single(rows, FormatW(u"select min(fkey) from anketa where array_kod = %d", arrayKod), smallest);
}

bool CountQuestionnaireRows(DbRecordset& rows, int32_t arrayKod, int32_t kod, int32_t& count) {
  return Single(rows, FormatW(u"select count(*) from anketa where array_kod = %d and kod = %d", arrayKod, kod), count);
}

bool OpenArrayKods(DbRecordset& rows, int32_t arrayKod) {
  // The same filter and order as OpenQuestionnairesByKod, so the n-th KOD here belongs to the n-th
  // row there.
  return OpenQuery(rows, FormatW(u"select kod from anketa where array_kod = %d order by kod", arrayKod));
}

bool OpenQuestionnaireByKod(DbRecordset& rows, int32_t arrayKod, int32_t kod) {
  // The column list must keep the order of QuestionnaireColumn, because callers read by position:
  // ANS is column 3, for example.
  return OpenQuery(rows, FormatW(u"select KOD, STATUS, FKEY, ANS, indate, lastdate from anketa where array_kod = %d "
                                 u"and kod = %d",
                                 arrayKod, kod));
}

bool OpenQuestionnaireByKey(DbRecordset& rows, int32_t arrayKod, int32_t key) {
  return OpenQuery(rows, FormatW(u"select KOD, STATUS, FKEY, ANS, indate, lastdate from anketa where array_kod = %d "
                                 u"and fkey = %d",
                                 arrayKod, key));
}

bool OpenQuestionnairesByKod(DbRecordset& rows, int32_t arrayKod) {
  // Opened directly because OpenQuery fixes a forward-only cursor, which cannot jump to a
  // position.
  return rows.Open(FormatW(u"select KOD, STATUS, FKEY, ANS, indate, lastdate from anketa where array_kod = %d "
                           u"order by kod",
                           arrayKod),
                   DbCursorType::Static, ReadOnly, SqlText);
}

bool StreamQuestionnairesByKod(DbRecordset& rows, int32_t arrayKod) {
  return OpenQuery(rows, FormatW(u"select KOD, STATUS, FKEY, ANS, indate, lastdate from anketa where array_kod = %d "
                                 u"order by kod",
                                 arrayKod));
}

bool OpenQuestionnaireTexts(DbRecordset& rows, int32_t kod) {
  // Put together without the formatter: the export runs it for every questionnaire.
  std::u16string sql = u"select item_kod, text2 from anketa_text where ank_kod = ";
  // Digits and a minus sign are plain ASCII, so widening each char gives the right UTF-16 text.
  for (char c : std::to_string(kod)) sql.push_back(static_cast<char16_t>(c));
  return OpenQuery(rows, sql);
}

bool KeyTakenByAnother(int32_t arrayKod, int32_t key, int32_t kod, bool& taken) {
  DbConnection connection(DatabasePath);
  ReportingRecordset rows(connection);
  // The questionnaire's own row is left out, so saving it with its key unchanged is no clash: if
  // 12 holds key 5, asking for 12 finds nothing and asking for 13 finds it taken.
  if (!OpenQuery(rows, FormatW(u"select kod from anketa where array_kod = %d and fkey = %d and kod <> %d", arrayKod,
                               key, kod)))
    return false;
  rows.MoveFirst();
  taken = !rows.IsEof();
  return true;
}

bool QuestionnaireStored(int32_t kod, int32_t arrayKod) {
  DbConnection connection(DatabasePath);
  DbRecordset rows(connection);
  return rows.Open(FormatW(u"select kod from anketa where kod = %d and array_kod = %d", kod, arrayKod),
                   DbCursorType::ForwardOnly, DbLockType::ReadOnly, DbSourceKind::Text) &&
         rows.MoveFirst() && !rows.IsEof();
}

bool DeleteQuestionnaireRows(DbConnection& connection, int32_t kod) {
  // Deleting comes before inserting in a save because the index on KOD is not unique, and a second
  // row would simply be added. If the first statement fails the second is not run.
  return ExecuteSql(connection, FormatW(u"delete from anketa where kod = %d", kod)) &&
         ExecuteSql(connection, FormatW(u"delete from anketa_text where ank_kod = %d", kod));
}

bool InsertQuestionnaireRow(DbConnection& connection, QuestionnaireRow row, StoreStep step) {
  // A failure can come after the row was added and some fields were set, so undoing it is left to
  // the caller's transaction.
  ReportingRecordset table(connection);
  bool ok = table.Open(u"anketa", DbCursorType::Static, DbLockType::Pessimistic, DbSourceKind::Table) && table.AddNew();
  if (ok) step("addnew");
  // The array, template and status codes are narrowed to 16 bits and must fit them. `row` is a
  // copy, so moving its answers out leaves the caller's data alone.
  const struct {
    const char16_t* name;
    DbValue value;
  } fields[] = {
      {u"KOD", DbValue::Int32(row.kod)},
      {u"ARRAY_KOD", DbValue::Int16(static_cast<int16_t>(row.arrayKod))},
      {u"PASS_KOD", DbValue::Int16(static_cast<int16_t>(row.templateKod))},
      {u"STATUS", DbValue::Int16(static_cast<int16_t>(row.status))},
      // Only the low 16 bits of the key are kept.
      {u"FKEY", DbValue::Int16(static_cast<int16_t>(row.key))},
      {u"indate", row.inDate},
      {u"lastdate", row.lastDate},
      {u"ANS", DbValue::Bytes(std::move(row.answers))},
  };
  for (const auto& field : fields) {
    if (!ok) break;
    ok = table.SetField(field.name, field.value);
    if (!ok) {
      table.OnError(1);
      break;
    }
    // The string behind the pointer lives only until the call returns, so `step` must copy
    // whatever it wants to keep. It is called without a null check.
    step(("field:" + WideToUtf8(field.name)).c_str());
  }
  return ok;
}

bool InsertQuestionnaireText(DbConnection& connection, int32_t kod, int32_t itemCode, const std::u16string& text) {
  // A quote in the text would otherwise end the SQL literal early. The named string keeps c_str()
  // valid while the statement is built.
  std::u16string escaped = EscapeSqlQuotes(std::u16string_view(text));
  return ExecuteSql(connection, FormatW(u"insert into anketa_text ( ANK_KOD, ITEM_KOD, TEXT2 ) values ( %d, %d, '%s' )",
                                        kod, itemCode, escaped.c_str()));
}
