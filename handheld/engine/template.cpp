// The template in memory, loaded from the store's rows: questions,
// alternatives, intervals, jumps resolved to question indexes, and rules.
#include "handheld/engine/template.h"

#include <algorithm>
#include <utility>

#include "handheld/store/template_store.h"
#include "platform/text/text.h"

namespace {

// Capacities of the in-memory texts, sized to their columns.
constexpr size_t TemplateNameCapacity = 80;
// Limits the joined text of two columns, not just one of them; see the second cut in Load.
constexpr size_t QuestionTextCapacity = 508;
constexpr size_t QuestionCommentCapacity = 254;
constexpr size_t AlternativeNameCapacity = 120;
constexpr size_t RuleMessageCapacity = 253;

std::u16string Capped(const std::u16string& text, size_t capacity) {
  return text.size() > capacity ? text.substr(0, capacity) : text;
}

// The rows of `rows` (ordered by their item code, or rule and condition)
// that belong to `key`: found by halving, since every question or rule asks.
int32_t KeyOf(const StoredAlternative& a) { return a.itemCode; }
int32_t KeyOf(const StoredRange& r) { return r.itemCode; }
int32_t KeyOf(const StoredCondition& c) { return c.ruleKod; }

struct KeyLess {
  template <typename T>
  bool operator()(const T& row, int32_t key) const {
    return KeyOf(row) < key;
  }
  template <typename T>
  bool operator()(int32_t key, const T& row) const {
    return key < KeyOf(row);
  }
};

// Sorted in memory as well, keeping the store's order within a key: the
// halving then holds whatever the column's stored type.
template <typename T>
void SortByKey(std::vector<T>& rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const T& a, const T& b) { return KeyOf(a) < KeyOf(b); });
}

template <typename T>
struct RowSpan {
  const T* first;
  const T* last;
  const T* begin() const { return first; }
  const T* end() const { return last; }
};

template <typename T>
RowSpan<T> RowsOf(const std::vector<T>& rows, int32_t key) {
  auto [from, to] = std::equal_range(rows.begin(), rows.end(), key, KeyLess{});
  return RowSpan<T>{rows.data() + (from - rows.begin()), rows.data() + (to - rows.begin())};
}

RowSpan<StoredRuleValue> RowsOf(const std::vector<StoredRuleValue>& rows, int32_t ruleKod, int32_t condKod) {
  auto less = [](const StoredRuleValue& v, std::pair<int32_t, int32_t> k) {
    return std::pair(v.ruleKod, v.condKod) < k;
  };
  auto from = std::lower_bound(rows.begin(), rows.end(), std::pair(ruleKod, condKod), less);
  auto to = from;
  while (to != rows.end() && to->ruleKod == ruleKod && to->condKod == condKod) ++to;
  return RowSpan<StoredRuleValue>{rows.data() + (from - rows.begin()), rows.data() + (to - rows.begin())};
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

int32_t Template::AnswerSize(int32_t question) const {
  if (question < 0 || question >= questionCount()) return 0;
  return AnswerSizeOfType(questions[static_cast<size_t>(question)].type);
}

// A SingleChoice, an Integer and a MultipleChoice question together give 2 + 4 + 64 = 70 bytes.
int32_t Template::AnswerLength() const {
  int32_t length = 0;
  for (int32_t i = 0; i < questionCount(); ++i) length += AnswerSize(i);
  return length;
}

void Template::ResolveTargets() {
  // A jump or navigation target of question `from`: only forward (or to the
  // question itself) and to the end; anything else is no target.
  auto resolve = [this](int32_t itemCode, int32_t from) -> int32_t {
    if (itemCode == 0) return -1;
    int32_t target = FindQuestion(itemCode, true);
    return target < from ? -1 : target;
  };
  for (int32_t i = 0; i < questionCount(); ++i) {
    Question& q = questions[static_cast<size_t>(i)];
    q.blankJump = resolve(q.blankJump, i);
    q.jump = resolve(q.jump, i);
    for (Alternative& a : q.alternatives) a.navTarget = resolve(a.navItemCode, i);
    for (AnswerRange& r : q.navigationRanges) r.navTarget = resolve(r.navItemCode, i);
  }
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

namespace {
// Raised by every import; a Template loaded under another value loads again.
uint64_t loadedTemplateGeneration = 1;
}  // namespace

void InvalidateLoadedTemplates() { ++loadedTemplateGeneration; }

bool Template::Load(int32_t templateKod, bool withRules) {
  if (!questions.empty() && kod == templateKod && generation_ == loadedTemplateGeneration) return true;
  Clear();
  generation_ = loadedTemplateGeneration;

  StoredTemplateQuestions stored;
  if (!LoadTemplateQuestions(templateKod, stored)) return false;

  SortByKey(stored.alternatives);
  SortByKey(stored.validRanges);
  SortByKey(stored.navigationRanges);
  name = Capped(stored.name, TemplateNameCapacity);
  questions.resize(stored.questions.size());
  for (size_t row = 0; row < questions.size(); ++row) {
    const StoredQuestion& s = stored.questions[row];
    Question& q = questions[row];
    q.text = Capped(s.question, QuestionTextCapacity);
    q.text += Capped(s.question2, QuestionTextCapacity);
    if (q.text.size() > QuestionTextCapacity) q.text.resize(QuestionTextCapacity);
    q.comment = Capped(s.comment, QuestionCommentCapacity);
    q.type = static_cast<uint8_t>(s.type);
    q.flags = static_cast<uint32_t>(s.flags);
    q.itemCode = s.itemCode;
    q.blankJump = s.blankJump;
    q.jump = s.jump;
    if (q.type == Integer && (q.flags & Key)) keyQuestion = static_cast<int32_t>(row);
  }
  int32_t largest = -1;
  bool small = true;
  for (const Question& q : questions) {
    small = small && q.itemCode >= 0 && q.itemCode <= 0xFFFF;
    largest = std::max(largest, q.itemCode);
  }
  if (small && !questions.empty()) {
    byItemCode_.assign(static_cast<size_t>(largest) + 1, -1);
    for (size_t i = questions.size(); i-- > 0;)
      byItemCode_[static_cast<size_t>(questions[i].itemCode)] = static_cast<int32_t>(i);
    indexedQuestions_ = questions.size();
  }

  for (int32_t i = 0; i < questionCount(); ++i) {
    Question& q = questions[static_cast<size_t>(i)];
    if (!exchange::HasAlternatives(q.type)) continue;
    for (const StoredAlternative& s : RowsOf(stored.alternatives, q.itemCode)) {
      Alternative& a = q.alternatives.emplace_back();
      a.kod = s.kod;
      a.name = Capped(s.name, AlternativeNameCapacity);
      a.navItemCode = s.navKod;
      a.textFlag = static_cast<uint8_t>(s.textFlag);
    }
  }

  for (int32_t i = 0; i < questionCount(); ++i) {
    Question& q = questions[static_cast<size_t>(i)];
    if (q.type != Integer && q.type != Real) continue;
    for (const StoredRange& s : RowsOf(stored.validRanges, q.itemCode)) {
      AnswerRange& r = q.validRanges.emplace_back();
      r.from = s.from;
      r.to = s.to;
    }
    for (const StoredRange& s : RowsOf(stored.navigationRanges, q.itemCode)) {
      AnswerRange& r = q.navigationRanges.emplace_back();
      r.from = s.from;
      r.to = s.to;
      r.navItemCode = s.navKod;
    }
  }
  ResolveTargets();

  // From here on the questions count as loaded: a failure among the rules
  // leaves them in memory.
  kod = templateKod;
  if (!withRules) return true;

  StoredTemplateRules storedRules;
  const bool rulesRead = LoadTemplateRules(templateKod, storedRules);
  SortByKey(storedRules.conditions);
  std::stable_sort(storedRules.values.begin(), storedRules.values.end(),
                   [](const StoredRuleValue& a, const StoredRuleValue& b) {
                     return std::pair(a.ruleKod, a.condKod) < std::pair(b.ruleKod, b.condKod);
                   });
  rules.resize(storedRules.rules.size());
  for (size_t i = 0; i < rules.size(); ++i) {
    LogicalRule& rule = rules[i];
    rule.ruleKod = storedRules.rules[i].ruleKod;
    rule.message = Capped(storedRules.rules[i].message, RuleMessageCapacity);
    for (const StoredCondition& s : RowsOf(storedRules.conditions, rule.ruleKod)) {
      RuleCondition& c = rule.conditions.emplace_back();
      c.question = FindQuestion(s.itemCode, false);
      c.question2 = s.itemCode2 == 0 ? -1 : FindQuestion(s.itemCode2, false);
      c.op = static_cast<uint8_t>(s.op);
      c.value = s.value;
      c.condKod = s.condKod;
      for (const StoredRuleValue& v : RowsOf(storedRules.values, rule.ruleKod, c.condKod)) c.values.push_back(v.value);
    }
  }
  return rulesRead;
}
