// The template tables read for the engine and written for the import.
#include "handheld/store/template_store.h"

#include <iterator>

#include "exchange/question_types.h"
#include "handheld/db/db.h"
#include "handheld/store/identity.h"
#include "platform/text/text.h"

namespace {

// Turns the stored rows of one template into plain lists in memory, and writes single template
// rows back as SQL text. Each loader opens its own connection to DatabasePath and runs its queries
// one after another on a single recordset, collecting rows through lambdas handed to ReadRows. The
// writer formats one statement per call and runs it on the connection it was given, so each row
// succeeds or fails on its own. No transaction is begun here: whoever owns the writer's connection
// decides which writes belong together.
bool OpenQuery(DbRecordset& recordset, const std::u16string& sql) {
  return recordset.Open(sql, DbCursorType::ForwardOnly, DbLockType::ReadOnly, DbSourceKind::Text);
}

// A text column as text; NULL (or a non-text value) is the empty text.
std::u16string TextField(DbRecordset& recordset, int index) {
  DbValue value = recordset.GetValue(index);
  return value.kind() == DbValueKind::Text ? value.text() : std::u16string();
}

// Runs `sql` and hands each row to `row`; false when the query failed.
template <typename Row>
bool ReadRows(DbRecordset& recordset, const std::u16string& sql, Row row) {
  // `row` gets no argument: it reads the current row from the recordset it captured, which
  // therefore has to be the one passed here.
  if (!OpenQuery(recordset, sql)) return false;
  // An empty result is a success: `row` is not called and the answer is still true.
  for (recordset.MoveFirst(); !recordset.IsEof(); recordset.MoveNext()) row();
  // Closed so that the same recordset can be opened again; LoadTemplateQuestions runs up to five
  // queries on one.
  recordset.Close();
  return true;
}

// Keeps a text inside its '%S' literal: O'Brien goes into the statement as O''Brien.
std::string Quoted(const std::string& text) { return EscapeSqlQuotes(std::string_view(text)); }

}  // namespace

// Looks for the PASSPORTS row first, which tells a missing template (false) from one without
// questions (true, with empty lists). Lists filled before a later query fails stay in `rows`.
bool LoadTemplateQuestions(int32_t kod, StoredTemplateQuestions& rows) {
  // The lists are appended to below, so rows of an earlier load must go first. A failed load has
  // therefore already wiped what the caller held.
  rows = StoredTemplateQuestions();
  DbConnection connection(DatabasePath);
  // Declared after the connection, so every return destroys the recordset before the connection it
  // works on.
  ReportingRecordset r(connection);
  if (!OpenQuery(r, FormatW(u"select name from passports where kod = %d", kod))) return false;
  r.MoveFirst();
  if (r.IsEof()) return false;
  rows.name = TextField(r, 0);
  r.Close();
  if (!ReadRows(r,
                FormatW(u"select question, question2, commnt, tag, type2, flags, item_kod, blank_jump, "
                        u"jump from passport where pass_kod = %d order by tag",
                        kod),
                [&] {
                  StoredQuestion& q = rows.questions.emplace_back();
                  q.question = TextField(r, 0);
                  q.question2 = TextField(r, 1);
                  q.comment = TextField(r, 2);
                  // Column 3 is tag, which orders the rows and is not kept, hence the step from 2
                  // to 4.
                  q.type = r.GetInt(4);
                  q.flags = r.GetInt(5);
                  q.itemCode = r.GetInt(6);
                  q.blankJump = r.GetInt(7);
                  q.jump = r.GetInt(8);
                }))
    return false;
  // Only asked for when a question can have them: a template without such
  // questions loads whatever those tables hold.
  bool alternatives = false, intervals = false;
  // One matching question is enough to set a flag; the queries below then fetch the rows of the
  // whole template, not those of that question.
  for (const StoredQuestion& q : rows.questions) {
    alternatives = alternatives || exchange::HasAlternatives(static_cast<uint8_t>(q.type));
    intervals = intervals || q.type == exchange::Integer || q.type == exchange::Real;
  }
  // Rows alike in their order keys come in the order they were stored, as
  // a query per item code gave them.
  if (alternatives &&
      !ReadRows(r,
                FormatW(u"select ITEM_KOD, KOD, NAME, NAV_KOD, TEXT_FLAG from alts where pass_kod = %d order by "
                        u"item_kod, kod, rowid",
                        kod),
                [&] {
                  StoredAlternative& a = rows.alternatives.emplace_back();
                  a.itemCode = r.GetInt(0);
                  a.kod = r.GetInt(1);
                  a.name = TextField(r, 2);
                  a.navKod = r.GetInt(3);
                  a.textFlag = r.GetInt(4);
                }))
    return false;
  // Makes the row reader for either interval list, as both queries select the same four columns in
  // the same order. The inner lambda refers to the vector in `rows`, which outlives the ReadRows
  // call.
  auto range = [&](std::vector<StoredRange>& list) {
    return [&r, &list] {
      StoredRange& x = list.emplace_back();
      x.itemCode = r.GetInt(0);
      x.from = r.GetDouble(1);
      x.to = r.GetDouble(2);
      x.navKod = r.GetInt(3);
    };
  };
  if (!intervals) return true;
  // NAV_KOD splits one table into two lists: of rows with 0, 7 and 0, two land in validRanges and
  // one in navigationRanges.
  if (!ReadRows(r,
                FormatW(u"select ITEM_KOD, RNG_FROM, RNG_TO, NAV_KOD from range where pass_kod = %d and nav_kod = 0 "
                        u"order by item_kod, norder, rowid",
                        kod),
                range(rows.validRanges)))
    return false;
  // A NULL nav_kod satisfies neither this test nor the one above, so such a row is in neither
  // list.
  return ReadRows(r,
                  FormatW(u"select ITEM_KOD, RNG_FROM, RNG_TO, NAV_KOD from range where pass_kod = %d and nav_kod "
                          u"<> 0 order by item_kod, norder, rowid",
                          kod),
                  range(rows.navigationRanges));
}

// The three queries are chained with &&, so the first failure stops the rest and leaves the later
// lists empty. PASSPORTS is not looked at: a `kod` without rules gives true and three empty lists.
bool LoadTemplateRules(int32_t kod, StoredTemplateRules& rows) {
  rows = StoredTemplateRules();
  DbConnection connection(DatabasePath);
  ReportingRecordset r(connection);
  return ReadRows(r, FormatW(u"select rule_kod, msg from logrule_msg where pass_kod = %d order by rule_kod", kod),
                  [&] {
                    rows.rules.push_back(StoredRule{r.GetInt(0), TextField(r, 1)});
                  }) &&
         ReadRows(r,
                  FormatW(u"select rule_kod, item_kod, item_kod2, oper, value2, cond_kod from logrules where "
                          u"pass_kod = %d order by rule_kod, cond_kod, rowid",
                          kod),
                  [&] {
                    StoredCondition& c = rows.conditions.emplace_back();
                    c.ruleKod = r.GetInt(0);
                    c.itemCode = r.GetInt(1);
                    c.itemCode2 = r.GetInt(2);
                    c.op = r.GetInt(3);
                    c.value = r.GetDouble(4);
                    c.condKod = r.GetInt(5);
                  }) &&
         ReadRows(r,
                  FormatW(u"select rule_kod, cond_kod, VALUE2 from logrulesval where pass_kod = %d order by "
                          u"rule_kod, cond_kod, rowid",
                          kod),
                  [&] {
                    // The initialiser is positional, so the columns of the select must keep the
                    // member order of StoredRuleValue.
                    rows.values.push_back(StoredRuleValue{r.GetInt(0), r.GetInt(1), r.GetInt(2)});
                  });
}

bool TemplateTableWriter::Template(int32_t kod, const std::string& name) {
  // The temporary from Quoted lives until the end of the full expression, so its c_str() stays
  // valid while FormatW runs.
  return ExecuteSql(db_, FormatW(u"insert into passports ( KOD, NAME ) values( %d, '%S' )", kod, Quoted(name).c_str()));
}

bool TemplateTableWriter::Alternative(int32_t kod, int32_t itemCode, int32_t alternativeKod, const std::string& name,
                                      int32_t navKod, int32_t textFlag) {
  // Here KOD is the alternative's number and the template goes into PASS_KOD: template 4, item 12,
  // alternative 1 named Yes gives values ( 1, 12, 'Yes', 4, ... ).
  return ExecuteSql(db_, FormatW(u"insert into alts ( KOD, ITEM_KOD, NAME, PASS_KOD, NAV_KOD, TEXT_FLAG )values ( %d, "
                                 u"%d, '%S', %d, %d, %d )",
                                 alternativeKod, itemCode, Quoted(name).c_str(), kod, navKod, textFlag));
}

bool TemplateTableWriter::Interval(int32_t kod, int32_t itemCode, int32_t norder, const std::u16string& fromLiteral,
                                   const std::u16string& toLiteral, int32_t navKod) {
  // The bounds become part of the statement as they are, so each must be a complete SQL literal;
  // an empty one would leave two commas side by side and the insert would fail.
  return ExecuteSql(db_, FormatW(u"insert into range ( PASS_KOD, ITEM_KOD, NORDER, RNG_FROM, RNG_TO, NAV_KOD )values "
                                 u"( %d, %d, %d, %s, %s, %d )",
                                 kod, itemCode, norder, fromLiteral.c_str(), toLiteral.c_str(), navKod));
}

bool TemplateTableWriter::Question(int32_t kod, int32_t itemCode, int32_t tag, const std::string& first, int32_t type,
                                   const std::string& comment, int32_t flags, const std::string& rest,
                                   int32_t blankJump, int32_t jump) {
  // `first` and `rest` go into separate columns, and LoadTemplateQuestions hands them back as
  // question and question2 without joining them.
  return ExecuteSql(db_, FormatW(u"insert into PASSPORT ( PASS_KOD, ITEM_KOD, TAG, QUESTION, TYPE2, COMMNT, FLAGS, "
                                 u"QUESTION2, BLANK_JUMP, JUMP)values ( %d, %d, %d, '%S', %d, '%S', %d, '%S', %d, %d )",
                                 kod, itemCode, tag, Quoted(first).c_str(), type, Quoted(comment).c_str(), flags,
                                 Quoted(rest).c_str(), blankJump, jump));
}

bool TemplateTableWriter::RuleValue(int32_t kod, int32_t ruleKod, int32_t condKod, int32_t value) {
  return ExecuteSql(
      db_, FormatW(u"insert into LOGRULESVAL ( PASS_KOD, RULE_KOD, COND_KOD, VALUE2 )values ( %d, %d, %d, %d )", kod,
                   ruleKod, condKod, value));
}

bool TemplateTableWriter::Condition(int32_t kod, int32_t ruleKod, int32_t itemCode, int32_t op, double value,
                                    int32_t itemCode2, int32_t condKod) {
  // The arguments follow the column list, in which VALUE2 comes before ITEM_KOD2; swapping two of
  // the integers would still compile.
  return ExecuteSql(db_, FormatW(u"insert into LOGRULES ( PASS_KOD, RULE_KOD, ITEM_KOD, OPER, VALUE2, ITEM_KOD2, "
                                 u"COND_KOD)values ( %d, %d, %d, %d, %s, %d, %d )",
                                 kod, ruleKod, itemCode, op, FormatSqlDouble(value).c_str(), itemCode2, condKod));
}

bool TemplateTableWriter::RuleMessage(int32_t kod, int32_t ruleKod, const std::string& message) {
  return ExecuteSql(db_, FormatW(u"insert into LOGRULE_MSG ( PASS_KOD, RULE_KOD, MSG )values ( %d, %d, '%S' )", kod,
                                 ruleKod, Quoted(message).c_str()));
}

bool TemplateTableWriter::DeleteTemplate(int32_t kod) {
  // Removes the PASSPORTS row alone; rows in the other tables under this PASS_KOD stay.
  // LoadTemplateQuestions then answers false for `kod`, because it looks for this row first.
  return ExecuteSql(db_, FormatW(u"delete from passports where kod = %d", kod));
}

bool ClearTemplateRows(DbConnection& connection) {
  // The delete would fail on a database without TEMPLATE_IDENTITY, so EnsureIdentityTables has to
  // come first.
  if (!EnsureIdentityTables(connection) || !ExecuteSql(connection, u"delete from TEMPLATE_IDENTITY")) return false;
  static const char16_t* const statements[] = {
      u"delete from passports",   u"delete from passport", u"delete from range",
      u"delete from alts",        u"delete from logrules", u"delete from logrulesval",
      u"delete from logrule_msg", u"delete from codetbls", u"delete from codetbl_value"};
  // Tables emptied before a failing statement stay empty unless the caller has put a transaction
  // around the call.
  for (const char16_t* statement : statements)
    if (!ExecuteSql(connection, statement)) return false;
  return true;
}
