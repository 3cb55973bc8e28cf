// The evaluation of a template's logical rules over a questionnaire: each
// rule's conditions as an infix expression, the rules that fire.
#include "handheld/engine/rules.h"

#include <algorithm>
#include <cmath>

#include "handheld/base/base.h"
#include "handheld/base/ids.h"
#include "handheld/engine/answer_entry.h"
#include "platform/text/code_pages.h"
#include "platform/text/debug.h"
#include "platform/text/text.h"

namespace {

// Relies on the numbering of the operator constants: an operator added inside either range is
// taken for a test that yields a value.
bool IsTest(uint8_t op) { return (op >= RuleLess && op <= RuleNotEqual) || (op >= RuleNoAnswer && op <= RuleNotIn); }

const char16_t* OperatorName(uint8_t op) {
  switch (op) {
    case RuleLess: return u"less";
    case RuleGreater: return u"greater";
    case RuleNotGreater: return u"not greater";
    case RuleNotLess: return u"not less";
    case RuleEqual: return u"equal";
    case RuleNotEqual: return u"not equal";
    case RuleOpen: return u"(";
    case RuleClose: return u")";
    case RuleOr: return u"OR";
    case RuleNoAnswer: return u"no answer";
    case RuleIsAnswered: return u"is answered";
    case RuleNoAnswerInSome: return u"no answer in some";
    case RuleSomeIsAnswered: return u"some is answered";
    case RuleIn: return u"in";
    case RuleNotIn: return u"not in";
    default: return u"";
  }
}

// An answer the questionnaire may lack (no answers yet, or fewer than questions).
const Answer* AnswerOf(const Questionnaire& questionnaire, int32_t question) {
  if (question < 0 || static_cast<size_t>(question) >= questionnaire.answers.size()) return nullptr;
  return &questionnaire.answers[static_cast<size_t>(question)];
}

bool IsAnswered(const Questionnaire& questionnaire, int32_t question) {
  const Answer* a = AnswerOf(questionnaire, question);
  return a && a->empty == 0;
}

bool Compare(uint8_t op, double answer, double value) {
  switch (op) {
    case RuleLess: return answer < value;
    case RuleGreater: return answer > value;
    case RuleNotGreater: return answer <= value;
    case RuleNotLess: return answer >= value;
    case RuleEqual: return answer == value;
    case RuleNotEqual: return answer != value;
    default: return false;
  }
}

bool InList(const RuleCondition& c, int32_t code) {
  return std::find(c.values.begin(), c.values.end(), code) != c.values.end();
}

// Keeps text at RuleTextCapacity - 1 characters at most, cutting the part that crosses the limit
// and dropping later ones.
void AppendCapped(std::u16string& text, std::u16string_view part) {
  const size_t room = static_cast<size_t>(RuleTextCapacity - 1);
  if (text.size() >= room) return;
  text.append(part.substr(0, room - text.size()));
}

}  // namespace

bool EvaluateCondition(const RuleCondition& c, const Questionnaire& questionnaire) {
  const Template* t = questionnaire.tmpl;
  if (!t || c.question < 0 || c.question >= t->questionCount()) return false;
  const uint8_t type = t->questions[static_cast<size_t>(c.question)].type;
  const Answer* a = AnswerOf(questionnaire, c.question);

  // These tests cover question to question2 inclusive, cut at the template's last question; a
  // question2 not above question means one question. With questions 2 to 4 and two of them
  // answered, answered is 2 and total 3: RuleNoAnswerInSome and RuleSomeIsAnswered hold,
  // RuleNoAnswer and RuleIsAnswered do not. This must come before the check for an empty answer,
  // which would make RuleNoAnswer false.
  if (c.op >= RuleNoAnswer && c.op <= RuleSomeIsAnswered) {
    int32_t last = c.question;
    if (c.question2 > c.question) last = std::min(c.question2, t->questionCount() - 1);
    int answered = 0, total = 0;
    for (int32_t q = c.question; q <= last; ++q, ++total)
      if (IsAnswered(questionnaire, q)) ++answered;
    switch (c.op) {
      case RuleNoAnswer: return answered == 0;
      case RuleIsAnswered: return answered == total;
      case RuleNoAnswerInSome: return answered < total;
      default: return answered > 0;
    }
  }

  if (!a || a->empty) return false;  // every other test is false on an unanswered question

  if (c.op >= RuleLess && c.op <= RuleNotEqual) {
    // A value of 2.5 becomes trunc(3.0) = 3, so an answer of 3 equals it and an answer of 2 is
    // less.
    if (type == Integer) {
      // An Integer answer meets the value rounded half up, as truncation of value + 0.5.
      return Compare(c.op, static_cast<double>(a->IntValue()), std::trunc(c.value + 0.5));
    }
    if (type == Real) return Compare(c.op, a->RealValue(), c.value);
    return false;  // not a numeric question: the test does not hold
  }

  if (c.op == RuleIn || c.op == RuleNotIn) {
    bool in = false;
    if (type == SingleChoice || type == Integer) {
      in = InList(c, a->IntValue());
    } else if (type == MultipleChoice) {
      // One chosen code found in the list is enough. With codes 2 and 5 chosen, the list 5,9 gives
      // RuleIn, while RuleNotIn needs a list that has neither.
      for (int32_t code = 1; code <= RuleListMaxCode && !in; ++code) in = a->choices.Contains(code) && InList(c, code);
    } else {
      return false;  // no list answer: the test does not hold
    }
    return c.op == RuleIn ? in : !in;
  }
  return false;
}

// AND is not stored as a condition: it is implied where an operand ends (a test or a close) and
// another begins (a test or an open). In A ( B OR C ) D it stands before the "(" and before D.
bool ImpliedAndBefore(const LogicalRule& rule, size_t index) {
  if (index == 0 || index >= rule.conditions.size()) return false;
  const uint8_t previous = rule.conditions[index - 1].op;
  const uint8_t current = rule.conditions[index].op;
  return previous != RuleOpen && previous != RuleOr && current != RuleClose && current != RuleOr;
}

bool RuleEvaluator::PushValue(bool v) {
  if (valueCount_ >= RuleStackDepth) return false;
  values_[valueCount_++] = v;
  return true;
}

bool RuleEvaluator::PushOperator(Pending op) {
  if (operatorCount_ >= RuleStackDepth) return false;
  operators_[operatorCount_++] = op;
  return true;
}

// Replaces the two topmost values by their combination under the topmost operator. A pending "("
// is refused, so no operator reaches across an open group.
bool RuleEvaluator::Apply() {
  if (operatorCount_ == 0 || valueCount_ < 2 || operators_[operatorCount_ - 1] == PendingOpen) return false;
  const Pending op = operators_[--operatorCount_];
  const bool b = values_[--valueCount_];
  const bool a = values_[--valueCount_];
  values_[valueCount_++] = op == PendingOr ? (a || b) : (a && b);
  return true;
}

// For A OR B AND C the AND is pushed above the waiting OR and so is applied first: with A and B
// true and C false, the result is true, where strict left to right order would give false.
RuleOutcome RuleEvaluator::Evaluate(const LogicalRule& rule, const Questionnaire& questionnaire) {
  // Both stacks start empty, which lets one evaluator serve many rules even after one ended early.
  valueCount_ = 0;
  operatorCount_ = 0;
  const int32_t questions = questionnaire.tmpl ? questionnaire.tmpl->questionCount() : 0;
  for (size_t i = 0; i < rule.conditions.size(); ++i) {
    const RuleCondition& c = rule.conditions[i];
    if (ImpliedAndBefore(rule, i)) {
      // AND is left-associative: a pending AND is applied before the next
      // one is pushed, so a long chain needs one place, not one per operand.
      while (operatorCount_ > 0 && operators_[operatorCount_ - 1] == PendingAnd)
        if (!Apply()) return RuleOutcome::Unevaluable;
      if (!PushOperator(PendingAnd)) return RuleOutcome::Unevaluable;
    }
    if (IsTest(c.op)) {
      // Ends the whole rule. EvaluateCondition would merely return false here, and another operand
      // of an OR could still make the rule fire.
      if (c.question < 0 || c.question >= questions) return RuleOutcome::NoQuestion;
      if (!PushValue(EvaluateCondition(c, questionnaire))) return RuleOutcome::Unevaluable;
    } else if (c.op == RuleOpen) {
      if (!PushOperator(PendingOpen)) return RuleOutcome::Unevaluable;
    } else if (c.op == RuleClose) {
      for (;;) {
        if (operatorCount_ == 0) return RuleOutcome::Unevaluable;  // ")" without "("
        if (operators_[operatorCount_ - 1] == PendingOpen) break;
        if (!Apply()) return RuleOutcome::Unevaluable;
      }
      // Removes the "(" itself; the group's result stays on the value stack as an operand of what
      // surrounds it.
      --operatorCount_;
    } else if (c.op == RuleOr) {
      // Every AND and every earlier OR of this group is done: OR is left-associative too.
      while (operatorCount_ > 0 && operators_[operatorCount_ - 1] != PendingOpen)
        if (!Apply()) return RuleOutcome::Unevaluable;
      if (!PushOperator(PendingOr)) return RuleOutcome::Unevaluable;
    }
  }
  while (operatorCount_ > 0) {
    if (operators_[operatorCount_ - 1] == PendingOpen) {
      --operatorCount_;  // a "(" left open is dropped
      continue;
    }
    if (!Apply()) return RuleOutcome::Unevaluable;
  }
  // Exactly one value must remain: none means no operand gave a result.
  if (valueCount_ != 1) return RuleOutcome::Unevaluable;
  return values_[0] ? RuleOutcome::Fires : RuleOutcome::Passes;
}

// Rules that cannot be evaluated or name a question outside the template give false, the same as
// rules that pass.
bool EvaluateRule(const LogicalRule& rule, const Questionnaire& questionnaire) {
  RuleEvaluator evaluator;
  return evaluator.Evaluate(rule, questionnaire) == RuleOutcome::Fires;
}

// The result is 0-based, and -1 when no condition names a question.
int32_t FirstRuleQuestion(const LogicalRule& rule) {
  for (const RuleCondition& c : rule.conditions)
    if (c.question != -1) return c.question;
  return -1;
}

// Questions are shown 1-based: question 2 with RuleIn and values 1 and 4 reads "#3 in (1,4)".
void FormatConditionText(const RuleCondition& c, std::u16string& text) {
  const char16_t* name = OperatorName(c.op);
  if (c.op >= RuleLess && c.op <= RuleNotEqual) {
    AppendCapped(text, FormatW(u"#%d %s %.2f", c.question + 1, name, c.value));
  } else if (c.op == RuleOpen || c.op == RuleClose || c.op == RuleOr) {
    AppendCapped(text, name);
  } else if (c.op >= RuleNoAnswer && c.op <= RuleSomeIsAnswered) {
    if (c.question2 != -1 && c.question2 > c.question)
      AppendCapped(text, FormatW(u"#%d-#%d %s", c.question + 1, c.question2 + 1, name));
    else
      AppendCapped(text, FormatW(u"#%d %s", c.question + 1, name));
  } else if (c.op == RuleIn || c.op == RuleNotIn) {
    AppendCapped(text, FormatW(u"#%d %s (", c.question + 1, name));
    for (size_t i = 0; i < c.values.size(); ++i) {
      // Once the text is full nothing more can be added, so the remaining values are not
      // formatted.
      if (text.size() >= static_cast<size_t>(RuleTextCapacity - 1)) return;
      AppendCapped(text, FormatW(i ? u",%d" : u"%d", c.values[i]));
    }
    AppendCapped(text, u")");
  }
}

std::u16string FormatRuleText(const LogicalRule& rule) {
  std::u16string text = u"If";
  for (size_t i = 0; i < rule.conditions.size(); ++i) {
    if (ImpliedAndBefore(rule, i)) AppendCapped(text, u" AND");
    AppendCapped(text, u" ");
    FormatConditionText(rule.conditions[i], text);
  }
  return text;
}

namespace {

// "Rooms (13)": the question's text, cut to fit with an ellipsis, and its number.
std::u16string QuestionLabel(const Template& tmpl, int32_t question, int textChars) {
  if (question < 0 || question >= tmpl.questionCount()) return FormatW(u"#%d", question + 1);
  std::u16string text = tmpl.questions[static_cast<size_t>(question)].text;
  for (char16_t& c : text)
    if (c == u'\r' || c == u'\n' || c == u'\t') c = u' ';
  NormalizeBlanks(text);
  if (textChars > 1 && text.size() > static_cast<size_t>(textChars)) {
    text.resize(static_cast<size_t>(textChars - 1));
    while (!text.empty() && text.back() == u' ') text.pop_back();
    text += u'\u2026';
  }
  return text.empty() ? FormatW(u"#%d", question + 1) : FormatW(u"%s (%d)", text.c_str(), question + 1);
}

// A rule's value in its shortest form: 0 rather than 0.00, 2.5 as 2.5.
std::u16string ValueText(double v) {
  if (std::trunc(v) == v && std::fabs(v) < 1e15) return FormatW(u"%lld", static_cast<long long>(v));
  std::u16string text = FormatW(u"%.6g", v);
  return text;
}

int WordsId(uint8_t op) {
  switch (op) {
    case RuleLess: return IDS_RULE_LESS;
    case RuleGreater: return IDS_RULE_GREATER;
    case RuleNotGreater: return IDS_RULE_NOT_GREATER;
    case RuleNotLess: return IDS_RULE_NOT_LESS;
    case RuleEqual: return IDS_RULE_EQUAL;
    case RuleNotEqual: return IDS_RULE_NOT_EQUAL;
    case RuleNoAnswer: return IDS_RULE_NO_ANSWER;
    case RuleIsAnswered: return IDS_RULE_IS_ANSWERED;
    case RuleNoAnswerInSome: return IDS_RULE_NO_ANSWER_IN_SOME;
    case RuleSomeIsAnswered: return IDS_RULE_SOME_IS_ANSWERED;
    case RuleIn: return IDS_RULE_IN;
    case RuleNotIn: return IDS_RULE_NOT_IN;
    default: return 0;
  }
}

}  // namespace

std::u16string FormatRuleWords(const LogicalRule& rule, const Template& tmpl, int textChars) {
  std::u16string text;
  auto append = [&](const std::u16string& part) {
    if (!text.empty() && text.back() != u'(' && part != u")") text += u' ';
    AppendCapped(text, part);
  };
  for (size_t i = 0; i < rule.conditions.size(); ++i) {
    const RuleCondition& c = rule.conditions[i];
    if (ImpliedAndBefore(rule, i)) append(LoadText(IDS_RULE_AND, 40));
    const std::u16string label = QuestionLabel(tmpl, c.question, textChars);
    if (c.op == RuleOpen) {
      append(u"(");
    } else if (c.op == RuleClose) {
      append(u")");
    } else if (c.op == RuleOr) {
      append(LoadText(IDS_RULE_OR, 40));
    } else if (c.op >= RuleLess && c.op <= RuleNotEqual) {
      append(LoadTextFilled(WordsId(c.op), {label, ValueText(c.value)}));
    } else if (c.op == RuleNoAnswerInSome || c.op == RuleSomeIsAnswered) {
      if (c.question2 != -1 && c.question2 > c.question)
        append(LoadTextFilled(WordsId(c.op), {label, QuestionLabel(tmpl, c.question2, textChars)}));
      else
        append(LoadTextFilled(WordsId(c.op == RuleNoAnswerInSome ? RuleNoAnswer : RuleIsAnswered), {label}));
    } else if (c.op == RuleNoAnswer || c.op == RuleIsAnswered) {
      append(LoadTextFilled(WordsId(c.op), {label}));
    } else if (c.op == RuleIn || c.op == RuleNotIn) {
      std::u16string list;
      for (size_t k = 0; k < c.values.size() && list.size() < static_cast<size_t>(RuleTextCapacity); ++k)
        list += FormatW(k ? u", %d" : u"%d", c.values[k]);
      append(LoadTextFilled(WordsId(c.op), {label, list}));
    }
    if (text.size() >= static_cast<size_t>(RuleTextCapacity - 1)) break;
  }
  return text;
}

RuleErrorList CheckRules(Questionnaire& questionnaire) {
  RuleErrorList list;
  const Template* t = questionnaire.tmpl;
  if (!t || t->ruleCount() == 0) return list;
  list.capacity = t->ruleCount();
  list.entries.reserve(static_cast<size_t>(list.capacity));
  RuleEvaluator evaluator;
  for (int32_t r = 0; r < t->ruleCount(); ++r) {
    const LogicalRule& rule = t->rules[static_cast<size_t>(r)];
    RuleOutcome outcome = evaluator.Evaluate(rule, questionnaire);
    if (outcome == RuleOutcome::Unevaluable)
      DebugPrintf("Logical rule %d of template %d cannot be evaluated; it is not applied\n", r + 1, t->kod);
    if (outcome != RuleOutcome::Fires) continue;
    RuleError error;
    error.questionNumber = FirstRuleQuestion(rule) + 1;
    error.ruleNumber = r + 1;
    error.ruleText = FormatRuleText(rule);
    // A rule without a message is shown in words; its raw form goes to the log.
    if (rule.message.empty()) {
      error.shownText = FormatRuleWords(rule, *t);
      DebugPrintf("Logical rule %d of template %d fired: %s\n", r + 1, t->kod, WideToAnsiLossy(error.ruleText).c_str());
    } else {
      error.shownText = rule.message;
    }
    list.entries.push_back(std::move(error));
  }
  questionnaire.status = list.entries.empty() ? StatusCorrect : StatusWithErrors;
  return list;
}
