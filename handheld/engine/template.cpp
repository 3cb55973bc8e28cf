/*
 * Reads one questionnaire template from the database into a Template and answers index and size
 * queries about it. Load clears the object, then fills it in dependent steps: questions in tag
 * order, the item code table, jumps, alternatives, both kinds of ranges, and last the rules.
 * FindQuestion turns item codes into question indexes for the later steps, so the questions must
 * be complete before a target is resolved. One recordset serves the queries in turn and is closed
 * between them. A global generation number, raised by InvalidateLoadedTemplates, helps decide
 * whether a template is answered from memory.
 */
#include "handheld/engine/template.h"

#include <algorithm>

#include "handheld/db/db.h"
#include "platform/text/text.h"

namespace {

// Capacities of the in-memory texts, sized to their columns.
constexpr size_t TemplateNameCapacity = 80;
// Limits the joined text of two columns, not just one of them; see the second cut in Load.
constexpr size_t QuestionTextCapacity = 508;
constexpr size_t QuestionCommentCapacity = 254;
constexpr size_t AlternativeNameCapacity = 120;
constexpr size_t RuleMessageCapacity = 253;

// A text column as text; NULL (or a non-text value) is the empty text.
std::u16string TextField(DbRecordset& recordset, int index, size_t capacity) {
  DbValue value = recordset.GetValue(index);
  if (value.kind() != DbValueKind::Text) return std::u16string();
  std::u16string text = value.text();
  if (text.size() > capacity) text.resize(capacity);
  return text;
}

bool OpenQuery(DbRecordset& recordset, const std::u16string& sql) {
  return recordset.Open(sql, DbCursorType::ForwardOnly, DbLockType::ReadOnly, DbSourceKind::Text);
}

}  // namespace

// The end code is tested first, so with endAllowed the code 6000 gives questionCount() even if a
// question carries it.
int32_t Template::FindQuestion(int32_t itemCode, bool endAllowed) const {
  if (endAllowed && itemCode == EndOfQuestionnaire) return questionCount();
  // The table counts only while the number of questions is the one it was built for. After
  // questions are added or removed, the walk below answers instead.
  if (indexedQuestions_ == questions.size() && !byItemCode_.empty()) {
    if (itemCode < 0 || static_cast<size_t>(itemCode) >= byItemCode_.size()) return -1;
    const int32_t at = byItemCode_[static_cast<size_t>(itemCode)];
    // The table is only trusted while it still names the question.
    if (at < 0) return -1;
    if (at < questionCount() && questions[static_cast<size_t>(at)].itemCode == itemCode) return at;
  }
  for (int32_t i = 0; i < questionCount(); ++i)
    if (questions[static_cast<size_t>(i)].itemCode == itemCode) return i;
  return -1;
}

// Integer and classifier questions take the default of 4 bytes. The 64 bytes of MultipleChoice are
// 512 bits, one for each code from 1 to 512. An index outside the questions has no slot and gives
// 0.
int32_t Template::AnswerSize(int32_t question) const {
  if (question < 0 || question >= questionCount()) return 0;
  switch (questions[static_cast<size_t>(question)].type) {
    case SingleChoice: return 2;
    case Text: return 1;
    case Real: return 8;
    case MultipleChoice: return 64;
    case YesNo:
    case YesNoDontKnow: return 1;
    default: return 4;
  }
}

// A SingleChoice, an Integer and a MultipleChoice question together give 2 + 4 + 64 = 70 bytes.
int32_t Template::AnswerLength() const {
  int32_t length = 0;
  for (int32_t i = 0; i < questionCount(); ++i) length += AnswerSize(i);
  return length;
}

// Empties the lookup table together with the questions, since its entries are indexes into them.
// With no questions left, the next Load cannot answer from memory.
void Template::Clear() {
  byItemCode_.clear();
  indexedQuestions_ = 0;
  questions.clear();
  questions.shrink_to_fit();
  rules.clear();
  rules.shrink_to_fit();
  kod = 0;
  name.clear();
  keyQuestion = -1;
}

// Starts at 1 while a new Template holds generation 0, so the two never match before a first Load.
uint64_t LoadedTemplateGeneration = 1;

void InvalidateLoadedTemplates() { ++LoadedTemplateGeneration; }

bool Template::Load(int32_t templateKod, bool withRules) {
  if (!questions.empty() && kod == templateKod && generation_ == LoadedTemplateGeneration) return true;
  Clear();
  // Taken before the queries: if the number is raised while they run, this copy is already behind
  // and the next Load reads again.
  generation_ = LoadedTemplateGeneration;

  DbConnection connection(DatabasePath);
  ReportingRecordset recordset(connection);

  // A jump or navigation target of question `from`: only forward (or to the
  // question itself) and to the end; anything else is no target.
  auto resolve = [this](int32_t itemCode, int32_t from) -> int32_t {
    // 0 stands for no target and must not reach the lookup. The comparison below also covers an
    // unknown code, as FindQuestion's -1 lies before every question. From question 3, a target at
    // index 2 gives -1, while 3, 4 and the end are kept.
    if (itemCode == 0) return -1;
    int32_t target = FindQuestion(itemCode, true);
    return target < from ? -1 : target;
  };

  if (!OpenQuery(recordset, FormatW(u"select name from passports where kod = %d", templateKod))) return false;
  recordset.MoveFirst();
  // Without a passports row there is no such template. kod is still 0 from Clear, as it is after
  // any failure before the rules.
  if (recordset.IsEof()) return false;
  name = TextField(recordset, 0, TemplateNameCapacity);
  recordset.Close();

  // The tag order fixes the question indexes, which the jumps, conditions and answer slots all
  // rely on.
  if (!OpenQuery(recordset, FormatW(u"select question, question2, commnt, tag, type2, flags, item_kod, blank_jump, "
                                    u"jump from passport where pass_kod = %d order by tag",
                                    templateKod)))
    return false;
  questions.resize(static_cast<size_t>(recordset.GetRecordCount()));
  size_t row = 0;
  // Stops at the end of the rows or of the vector, whichever comes first, so a row beyond the
  // reported count is not written past the end.
  for (recordset.MoveFirst(); !recordset.IsEof() && row < questions.size(); recordset.MoveNext(), ++row) {
    Question& q = questions[row];
    q.text = TextField(recordset, 0, QuestionTextCapacity);
    q.text += TextField(recordset, 1, QuestionTextCapacity);
    // The parts are cut one by one and then once more together: 300 and 300 characters join to 600
    // and end as 508.
    if (q.text.size() > QuestionTextCapacity) q.text.resize(QuestionTextCapacity);
    q.comment = TextField(recordset, 2, QuestionCommentCapacity);
    q.type = static_cast<uint8_t>(recordset.GetInt(4));
    q.flags = static_cast<uint32_t>(recordset.GetInt(5));
    q.itemCode = recordset.GetInt(6);
    // Both jumps hold item codes for now. They may name a question in a later row, so they are
    // resolved only after the whole list is read.
    q.blankJump = recordset.GetInt(7);
    q.jump = recordset.GetInt(8);
    // Among several Integer questions with the Key flag the last one wins; the flag on another
    // type sets no key question.
    if (q.type == Integer && (q.flags & Key)) keyQuestion = static_cast<int32_t>(row);
  }
  recordset.Close();
  int32_t largest = -1;
  bool small = true;
  // One code outside 0 to 65535 rules the table out, which bounds its size to 65536 entries and
  // keeps negative codes from being used as an index.
  for (const Question& q : questions) {
    small = small && q.itemCode >= 0 && q.itemCode <= 0xFFFF;
    largest = std::max(largest, q.itemCode);
  }
  if (small && !questions.empty()) {
    byItemCode_.assign(static_cast<size_t>(largest) + 1, -1);
    // Runs backwards so that the first of several questions with one code is written last and
    // stays. For codes 5, 7, 5 the entry for 5 is first 2, then 0, as the walk in FindQuestion
    // would find.
    for (size_t i = questions.size(); i-- > 0;)
      byItemCode_[static_cast<size_t>(questions[i].itemCode)] = static_cast<int32_t>(i);
    indexedQuestions_ = questions.size();
  }

  // Replaces the item codes in place by indexes, so this pass must run exactly once per load.
  for (int32_t i = 0; i < questionCount(); ++i) {
    Question& q = questions[static_cast<size_t>(i)];
    q.blankJump = resolve(q.blankJump, i);
    q.jump = resolve(q.jump, i);
  }

  for (int32_t i = 0; i < questionCount(); ++i) {
    Question& q = questions[static_cast<size_t>(i)];
    if (!exchange::HasAlternatives(q.type)) continue;
    if (!OpenQuery(recordset, FormatW(u"select KOD, NAME, NAV_KOD, TEXT_FLAG from alts where pass_kod = %d and "
                                      u"item_kod = %d order by kod",
                                      templateKod, q.itemCode)))
      return false;
    q.alternatives.resize(static_cast<size_t>(recordset.GetRecordCount()));
    size_t n = 0;
    for (recordset.MoveFirst(); !recordset.IsEof() && n < q.alternatives.size(); recordset.MoveNext(), ++n) {
      Alternative& a = q.alternatives[n];
      a.kod = recordset.GetInt(0);
      a.name = TextField(recordset, 1, AlternativeNameCapacity);
      a.navItemCode = recordset.GetInt(2);
      a.textFlag = static_cast<uint8_t>(recordset.GetInt(3));
      // The item code is kept beside the target, so a code that resolved to -1 can still be seen.
      a.navTarget = resolve(a.navItemCode, i);
    }
    // Drops the places for which no row came, so that no default alternative with kod 0 remains.
    q.alternatives.resize(n);
    recordset.Close();
  }

  for (int32_t i = 0; i < questionCount(); ++i) {
    Question& q = questions[static_cast<size_t>(i)];
    if (q.type != Integer && q.type != Real) continue;
    // Rows with nav_kod 0 limit the answer; the rows with another nav_kod are read below as
    // navigation ranges.
    if (!OpenQuery(recordset, FormatW(u"select RNG_FROM, RNG_TO, NORDER from range where pass_kod = %d and item_kod "
                                      u"= %d and nav_kod = 0 order by norder",
                                      templateKod, q.itemCode)))
      return false;
    q.validRanges.resize(static_cast<size_t>(recordset.GetRecordCount()));
    size_t n = 0;
    for (recordset.MoveFirst(); !recordset.IsEof() && n < q.validRanges.size(); recordset.MoveNext(), ++n) {
      q.validRanges[n].from = recordset.GetDouble(0);
      q.validRanges[n].to = recordset.GetDouble(1);
    }
    q.validRanges.resize(n);
    recordset.Close();
  }

  for (int32_t i = 0; i < questionCount(); ++i) {
    Question& q = questions[static_cast<size_t>(i)];
    if (q.type != Integer && q.type != Real) continue;
    // The norder order matters where ranges overlap, because the first range holding the answer
    // decides.
    if (!OpenQuery(recordset, FormatW(u"select RNG_FROM, RNG_TO, NAV_KOD, NORDER from range where pass_kod = %d and "
                                      u"item_kod = %d and nav_kod <> 0 order by norder",
                                      templateKod, q.itemCode)))
      return false;
    q.navigationRanges.resize(static_cast<size_t>(recordset.GetRecordCount()));
    size_t n = 0;
    for (recordset.MoveFirst(); !recordset.IsEof() && n < q.navigationRanges.size(); recordset.MoveNext(), ++n) {
      AnswerRange& r = q.navigationRanges[n];
      r.from = recordset.GetDouble(0);
      r.to = recordset.GetDouble(1);
      r.navItemCode = recordset.GetInt(2);
      r.navTarget = resolve(r.navItemCode, i);
    }
    q.navigationRanges.resize(n);
    recordset.Close();
  }

  // From here on the questions count as loaded: a failure among the rules
  // leaves them, and the rules read so far, in memory.
  kod = templateKod;
  // Without rules the template is complete here, and rules stays empty from Clear.
  if (!withRules) return true;

  if (!OpenQuery(recordset,
                 FormatW(u"select rule_kod, msg from logrule_msg where pass_kod = %d order by rule_kod", templateKod)))
    return false;
  rules.resize(static_cast<size_t>(recordset.GetRecordCount()));
  size_t ruleRows = 0;
  for (recordset.MoveFirst(); !recordset.IsEof() && ruleRows < rules.size(); recordset.MoveNext(), ++ruleRows) {
    rules[ruleRows].ruleKod = recordset.GetInt(0);
    rules[ruleRows].message = TextField(recordset, 1, RuleMessageCapacity);
  }
  rules.resize(ruleRows);
  recordset.Close();

  for (LogicalRule& rule : rules) {
    // The conditions are the tokens of an infix expression, so their cond_kod order is part of the
    // rule's meaning.
    if (!OpenQuery(recordset, FormatW(u"select item_kod, item_kod2, oper, value2, cond_kod from logrules where "
                                      u"pass_kod = %d and rule_kod = %d order by cond_kod",
                                      templateKod, rule.ruleKod)))
      return false;
    rule.conditions.resize(static_cast<size_t>(recordset.GetRecordCount()));
    size_t n = 0;
    for (recordset.MoveFirst(); !recordset.IsEof() && n < rule.conditions.size(); recordset.MoveNext(), ++n) {
      RuleCondition& c = rule.conditions[n];
      // The end of the questionnaire is not allowed here: a condition needs a question with an
      // answer, and questionCount() would be an index past the last one.
      c.question = FindQuestion(recordset.GetInt(0), false);
      int32_t itemCode2 = recordset.GetInt(1);
      c.question2 = itemCode2 == 0 ? -1 : FindQuestion(itemCode2, false);
      c.op = static_cast<uint8_t>(recordset.GetInt(2));
      c.value = recordset.GetDouble(3);
      c.condKod = recordset.GetInt(4);
    }
    rule.conditions.resize(n);
    recordset.Close();

    // A second pass over the conditions, because the value query uses the same recordset and the
    // condition rows had to be read and closed first.
    for (RuleCondition& c : rule.conditions) {
      if (!OpenQuery(recordset, FormatW(u"select VALUE2 from logrulesval where pass_kod = %d and rule_kod = %d and "
                                        u"cond_kod = %d order by cond_kod",
                                        templateKod, rule.ruleKod, c.condKod)))
        return false;
      c.values.resize(static_cast<size_t>(recordset.GetRecordCount()));
      size_t v = 0;
      for (recordset.MoveFirst(); !recordset.IsEof() && v < c.values.size(); recordset.MoveNext(), ++v)
        c.values[v] = recordset.GetInt(0);
      c.values.resize(v);
      recordset.Close();
    }
  }
  return true;
}
