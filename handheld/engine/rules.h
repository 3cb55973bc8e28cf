// The logical rules of a template: consistency checks over a finished
// questionnaire. A rule's conditions, in order, are the tokens of an infix
// expression (tests, "(", ")", "OR"; AND is implied between neighbours and
// binds more strongly than OR). A rule that evaluates to true fires: it
// describes an error situation, and its message is shown in the Errors dialog.
//
// A rule that cannot be evaluated never fires: a ")" without its "(", an
// operator without an operand on one side, nothing left to give a result, or
// groups nested deeper than RuleStackDepth. Pending ANDs and ORs are applied
// as the next one comes, so chains of any length are evaluated. Neither does a rule
// with a test whose item code named no question. A test whose operator does
// not suit its question's type (a comparison on a question that is neither
// Integer nor Real, a list test on one that is neither SingleChoice, Integer
// nor MultipleChoice) is false, as a test on an unanswered question is: the
// expressions have no negation, so a false operand can never make a rule fire.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "handheld/engine/questionnaire.h"
#include "handheld/engine/template.h"
#include "platform/host/host.h"

// LOGRULES.OPER codes.
enum RuleOperator : uint8_t {
  RuleLess = 1,
  RuleGreater = 2,
  RuleNotGreater = 3,
  RuleNotLess = 4,
  RuleEqual = 5,
  RuleNotEqual = 6,
  RuleOpen = 7,   // "("
  RuleClose = 8,  // ")"
  RuleOr = 9,
  RuleNoAnswer = 10,
  RuleIsAnswered = 11,
  RuleNoAnswerInSome = 12,
  RuleSomeIsAnswered = 13,
  RuleIn = 14,
  RuleNotIn = 15,
};

constexpr int RuleStackDepth = 50;
// Rule texts are cut to RuleTextCapacity - 1 characters.
constexpr int RuleTextCapacity = 400;
// List tests on a MultipleChoice answer look at the codes 1 to this.
constexpr int32_t RuleListMaxCode = 256;

enum class RuleOutcome {
  Passes,       // evaluated to false
  Fires,        // evaluated to true
  NoQuestion,   // a test names no question of the template
  Unevaluable,  // the expression is broken (see above)
};

// The evaluator's two stacks, of RuleStackDepth places each: truth values,
// and pending operators ("(", "OR" and AND). Emptied at the start of every rule.
class RuleEvaluator {
 public:
  RuleOutcome Evaluate(const LogicalRule& rule, const Questionnaire& questionnaire);

 private:
  enum Pending : uint8_t { PendingOpen, PendingOr, PendingAnd };
  bool PushValue(bool v);
  bool PushOperator(Pending op);
  bool Apply();  // pops an operator and two values, pushes the result

  bool values_[RuleStackDepth] = {};
  int valueCount_ = 0;
  Pending operators_[RuleStackDepth] = {};
  int operatorCount_ = 0;
};

// True when the rule fires.
bool EvaluateRule(const LogicalRule& rule, const Questionnaire& questionnaire);
// The truth of one test, range test or list test (false for other codes).
bool EvaluateCondition(const RuleCondition& condition, const Questionnaire& questionnaire);
// True when an AND is implied before condition `index` of the rule.
bool ImpliedAndBefore(const LogicalRule& rule, size_t index);
// Index of the first condition's question that is not -1; -1 when none.
int32_t FirstRuleQuestion(const LogicalRule& rule);
// Appends the condition's text to `text`, which never grows beyond
// RuleTextCapacity - 1 characters.
void FormatConditionText(const RuleCondition& condition, std::u16string& text);
// "If" and the conditions: "If #2 not less 18.00 AND #5 in (2,3)".
std::u16string FormatRuleText(const LogicalRule& rule);
// The same in the interface language's words, with each question's text cut
// to `textChars` characters and its number: "Rooms (13) is more than 0 and
// Heating (18) is not answered". What the interviewer reads for a rule that
// has no message of its own.
std::u16string FormatRuleWords(const LogicalRule& rule, const Template& tmpl, int textChars = 24);

// One fired rule, as the Errors dialog lists it.
struct RuleError {
  int32_t questionNumber = 0;  // FirstRuleQuestion + 1: 0 when no condition names a question
  int32_t ruleNumber = 0;      // 1-based position of the rule in the template
  std::u16string shownText;    // the message, or the rule in words when the message is empty
  std::u16string ruleText;     // FormatRuleText
};

// The fired rules of a questionnaire, as the Errors dialog (117) lists them:
// the entry dialog hands the list to CurrentUiHost().RunDialog(IDD_ERRORS,
// MainDialog, (intptr_t)&list), which lists the entries (shownText with "Show
// message" checked, ruleText otherwise, each item carrying its
// questionNumber) and returns the questionNumber of the item chosen with
// Correct, or 0 for Ignore and for closing. The list outlives the dialog.
struct RuleErrorList {
  std::vector<RuleError> entries;  // fired rules, in rule order
  int32_t capacity = 0;            // the template's rule count
};

// Evaluates every rule of the questionnaire's template and returns the fired
// ones: status = 1 when any fired, else 0; a template without rules leaves
// status unchanged (and the list empty). Nothing is shown: the caller decides.
RuleErrorList CheckRules(Questionnaire& questionnaire);
