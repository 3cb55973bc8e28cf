// The rule evaluator: the tests' truth tables, the implied AND and the
// precedence of OR and groups, broken expressions, the rule texts, and the
// check that hands fired rules to the Errors dialog.
#include "handheld/engine/rules.h"

#include <gtest/gtest.h>

#include "handheld/base/base.h"
#include "handheld/base/ids.h"
#include "handheld/engine/tests/engine_testing.h"

using namespace enginetest;

namespace {

// Only these three fields are set; question2 and values keep the defaults of RuleCondition. That
// is why Cond(Int7, RuleNoAnswer) tests one question alone and not a range.
RuleCondition Cond(int32_t question, uint8_t op, double value = 0) {
  RuleCondition c;
  c.question = question;
  c.op = op;
  c.value = value;
  return c;
}
// Both ends are zero-based indexes and the range includes them. The order is not checked here,
// because some tests pass an end that lies before the start on purpose.
RuleCondition Span(int32_t question, uint8_t op, int32_t question2) {
  RuleCondition c = Cond(question, op);
  c.question2 = question2;
  return c;
}
// An empty list is allowed and is kept as it is; ListTests and RuleTexts both depend on that.
RuleCondition List(int32_t question, uint8_t op, std::vector<int32_t> values) {
  RuleCondition c = Cond(question, op);
  c.values = std::move(values);
  return c;
}
// Operators and brackets carry question -1. The evaluator has to recognise them by op first, since
// a test with question -1 ends in NoQuestion.
RuleCondition Token(uint8_t op) { return Cond(-1, op); }

// The default empty message matters to CheckRules, which then builds the shown text from the
// conditions.
LogicalRule Rule(std::vector<RuleCondition> conditions, const std::u16string& message = u"") {
  LogicalRule r;
  r.conditions = std::move(conditions);
  r.message = message;
  return r;
}

// Joins a template of eight questions with a questionnaire whose answers all start empty. Tests
// change single answers and then evaluate rules against q.
class RulesTest : public ::testing::Test {
 protected:
  // The digit in each name is the index in t.questions, so this list and the types in SetUp must
  // change together. Rule texts count from 1: Int3 appears there as #4.
  enum { Int0, Real1, Int2, Int3, Multi4, Single5, Text6, Int7 };
  void SetUp() override {
    for (uint8_t type :
         std::vector<uint8_t>{Integer, ::Real, Integer, Integer, MultipleChoice, SingleChoice, Text, Integer})
      t.questions.push_back(MakeQuestion(type, 0));
    Number(t);
    // q points at the fixture's own template, so texts or rules that a test puts into t later are
    // seen through q without another call.
    q.tmpl = &t;
    // One answer for each question, at the same index. All of them start unanswered, which
    // RangeTests uses for Text6 and the CheckRules test for Int7.
    q.answers.assign(t.questions.size(), ::Answer());
  }
  // Also used for the SingleChoice question, whose answer is the chosen code held as an integer.
  void SetInt(int question, int32_t v) {
    q.answers[static_cast<size_t>(question)].empty = 0;
    q.answers[static_cast<size_t>(question)].SetIntValue(v);
  }
  void SetReal(int question, double v) {
    q.answers[static_cast<size_t>(question)].empty = 0;
    q.answers[static_cast<size_t>(question)].SetRealValue(v);
  }
  void Clear(int question) { q.answers[static_cast<size_t>(question)].Reset(); }
  // A new evaluator for each call, so nothing carries over between rules. The outcome tells apart
  // the cases that EvaluateRule folds into false, such as Passes and Unevaluable.
  RuleOutcome Outcome(const LogicalRule& rule) {
    RuleEvaluator evaluator;
    return evaluator.Evaluate(rule, q);
  }
  // Three Integer questions as the operands X, Y, Z: 1 true, 0 false.
  void Operands(bool x, bool y, bool z) {
    // The bool becomes 1 or 0, and 0 is still an answer. A false operand therefore fails by
    // comparison, not because the question is unanswered.
    SetInt(Int0, x);
    SetInt(Int2, y);
    SetInt(Int3, z);
  }

  // Declared before q so that it is destroyed after it, and q.tmpl never outlives what it points
  // to.
  Template t;
  Questionnaire q;
};

// The literals 0, 2 and 3 are Int0, Int2 and Int3, whose names are out of reach outside the
// fixture. They must match the questions that Operands fills.
RuleCondition X() { return Cond(0, RuleEqual, 1); }
RuleCondition Y() { return Cond(2, RuleEqual, 1); }
RuleCondition Z() { return Cond(3, RuleEqual, 1); }

TEST_F(RulesTest, ComparisonsOnIntegerAndReal) {
  const struct {
    uint8_t op;
    // Expected results for an answer below, equal to and above the value in the condition, which
    // is 2 for the Integer question and 2.5 for the Real one.
    bool below, equal, above;
  } table[] = {
      {RuleLess, true, false, false},   {RuleGreater, false, false, true}, {RuleNotGreater, true, true, false},
      {RuleNotLess, false, true, true}, {RuleEqual, false, true, false},   {RuleNotEqual, true, false, true},
  };
  for (const auto& row : table) {
    LogicalRule onInteger = Rule({Cond(Int0, row.op, 2)});
    LogicalRule onReal = Rule({Cond(Real1, row.op, 2.5)});
    SetInt(Int0, 1), SetReal(Real1, 2.4);
    EXPECT_EQ(EvaluateRule(onInteger, q), row.below) << int(row.op);
    EXPECT_EQ(EvaluateRule(onReal, q), row.below) << int(row.op);
    SetInt(Int0, 2), SetReal(Real1, 2.5);
    EXPECT_EQ(EvaluateRule(onInteger, q), row.equal) << int(row.op);
    EXPECT_EQ(EvaluateRule(onReal, q), row.equal) << int(row.op);
    SetInt(Int0, 3), SetReal(Real1, 2.6);
    EXPECT_EQ(EvaluateRule(onInteger, q), row.above) << int(row.op);
    EXPECT_EQ(EvaluateRule(onReal, q), row.above) << int(row.op);
    Clear(Int0), Clear(Real1);  // unanswered: false, "not equal" included
    EXPECT_FALSE(EvaluateRule(onInteger, q)) << int(row.op);
    EXPECT_FALSE(EvaluateRule(onReal, q)) << int(row.op);
  }
  // Integer questions compare with the value rounded half up.
  SetInt(Int0, 3);
  // 2.5 is rounded to 3 before the comparison, so the answer 3 is equal; below, 2.4 goes down to
  // 2.
  EXPECT_TRUE(EvaluateRule(Rule({Cond(Int0, RuleEqual, 2.5)}), q));
  SetInt(Int0, 2);
  EXPECT_TRUE(EvaluateRule(Rule({Cond(Int0, RuleEqual, 2.4)}), q));
  SetReal(Real1, 3);
  // A Real answer is compared with the value as written. If the rounding were applied here too, 3
  // would equal 2.5.
  EXPECT_FALSE(EvaluateRule(Rule({Cond(Real1, RuleEqual, 2.5)}), q));
}

TEST_F(RulesTest, RangeTests) {
  // Questions 2 to 4 (indexes 1 to 3).
  const struct {
    // Whether the questions at indexes 1, 2 and 3 are answered.
    bool a, b, c;
    // The columns form two opposite pairs: none against someGiven, and all against someMissing.
    // The middle row, with one answer of three, is the one where both "some" tests hold.
    bool none, all, someMissing, someGiven;
  } table[] = {
      {false, false, false, true, false, true, false},
      {true, false, false, false, false, true, true},
      {true, true, true, false, true, false, true},
  };
  for (const auto& row : table) {
    // Index 1 is the Real question, so it takes SetReal while its neighbours take SetInt.
    row.a ? SetReal(1, 1) : Clear(1);
    row.b ? SetInt(2, 1) : Clear(2);
    row.c ? SetInt(3, 1) : Clear(3);
    EXPECT_EQ(EvaluateRule(Rule({Span(1, RuleNoAnswer, 3)}), q), row.none);
    EXPECT_EQ(EvaluateRule(Rule({Span(1, RuleIsAnswered, 3)}), q), row.all);
    EXPECT_EQ(EvaluateRule(Rule({Span(1, RuleNoAnswerInSome, 3)}), q), row.someMissing);
    EXPECT_EQ(EvaluateRule(Rule({Span(1, RuleSomeIsAnswered, 3)}), q), row.someGiven);
  }
  // question2 before question, or -1: the question alone.
  Clear(3);
  SetInt(2, 1);
  // Indexes 1 and 2 are still answered here. Read as the range 1 to 3 this would be false, so true
  // shows that only question 3 was looked at.
  EXPECT_TRUE(EvaluateRule(Rule({Span(3, RuleNoAnswer, 1)}), q));
  // Question 3 has just been cleared, so this holds only if the test stops at question 2.
  EXPECT_TRUE(EvaluateRule(Rule({Span(2, RuleIsAnswered, -1)}), q));
  // Any type: a Text question is answered when it has its text.
  EXPECT_TRUE(EvaluateRule(Rule({Span(Text6, RuleNoAnswer, -1)}), q));
}

TEST_F(RulesTest, ListTests) {
  Answer& m = q.answers[Multi4];
  m.empty = 0;
  // Codes 2 and 7 are chosen. One code shared with the list, 7 in {7, 9}, is enough for RuleIn and
  // enough to defeat RuleNotIn.
  m.choices = AlternativeSet::CodeBit(2) | AlternativeSet::CodeBit(7);
  EXPECT_TRUE(EvaluateRule(Rule({List(Multi4, RuleIn, {7, 9})}), q));
  EXPECT_FALSE(EvaluateRule(Rule({List(Multi4, RuleNotIn, {7, 9})}), q));
  EXPECT_TRUE(EvaluateRule(Rule({List(Multi4, RuleNotIn, {1, 9})}), q));
  m.choices = AlternativeSet::CodeBit(300);  // beyond the codes a list test looks at
  // The code is both chosen and listed and still does not match.
  EXPECT_FALSE(EvaluateRule(Rule({List(Multi4, RuleIn, {300})}), q));
  m.Reset();
  // Without an answer both tests are false, so RuleNotIn is not simply the negation of RuleIn.
  EXPECT_FALSE(EvaluateRule(Rule({List(Multi4, RuleIn, {7, 9})}), q));
  EXPECT_FALSE(EvaluateRule(Rule({List(Multi4, RuleNotIn, {7, 9})}), q));

  SetInt(Single5, 3);
  EXPECT_TRUE(EvaluateRule(Rule({List(Single5, RuleIn, {1, 3, 5})}), q));
  SetInt(Int0, 4);
  EXPECT_TRUE(EvaluateRule(Rule({List(Int0, RuleNotIn, {1, 3, 5})}), q));
  // Nothing can be in an empty list, even though the question is answered.
  EXPECT_FALSE(EvaluateRule(Rule({List(Int0, RuleIn, {})}), q));
}

TEST_F(RulesTest, TestsThatDoNotSuitTheirQuestionAreFalse) {
  // The Text and Real questions get answers so that a false result comes from the type of the
  // question and not from a missing answer.
  q.answers[Text6].empty = 0;
  q.answers[Text6].text = u"words";
  SetReal(Real1, 3);
  SetInt(Int0, 1);
  // These tests count as evaluated and false, hence Passes and not Unevaluable. The Real answer 3
  // is not in {1}, so RuleNotIn would hold if lists applied to Real questions.
  for (const LogicalRule& rule : {Rule({Cond(Text6, RuleNotEqual, 5)}), Rule({Cond(Multi4, RuleLess, 5)}),
                                  Rule({List(Real1, RuleNotIn, {1})}), Rule({List(Text6, RuleIn, {1})})})
    EXPECT_EQ(Outcome(rule), RuleOutcome::Passes);
  // A false operand, so OR still lets the other side decide.
  EXPECT_TRUE(EvaluateRule(Rule({Cond(Text6, RuleEqual, 1), Token(RuleOr), X()}), q));
  // X holds, so the implied AND fails on the unsuitable text test alone.
  EXPECT_FALSE(EvaluateRule(Rule({Cond(Text6, RuleNotEqual, 1), X()}), q));
}

TEST_F(RulesTest, ImpliedAndAndPrecedence) {
  // Neighbouring operands with no operator between them are joined by AND, also across a bracket.
  // This reads (X OR Y) AND Z; the next one, without brackets, reads X OR (Y AND Z).
  const LogicalRule grouped = Rule({Token(RuleOpen), X(), Token(RuleOr), Y(), Token(RuleClose), Z()});
  const LogicalRule plain = Rule({X(), Token(RuleOr), Y(), Z()});
  const LogicalRule andFirst = Rule({X(), Y(), Token(RuleOr), Z()});
  const LogicalRule nested =
      Rule({X(), Token(RuleOpen), Y(), Token(RuleOr), Token(RuleOpen), Z(), Token(RuleClose), Token(RuleClose)});
  // The eight values of bits run through every combination of the operands. With bits 1 only X
  // holds: plain is then true and grouped false, which tells the two precedences apart.
  for (int bits = 0; bits < 8; ++bits) {
    const bool x = bits & 1, y = bits & 2, z = bits & 4;
    Operands(x, y, z);
    EXPECT_EQ(EvaluateRule(grouped, q), (x || y) && z) << bits;
    EXPECT_EQ(EvaluateRule(plain, q), x || (y && z)) << bits;
    EXPECT_EQ(EvaluateRule(andFirst, q), (x && y) || z) << bits;
    EXPECT_EQ(EvaluateRule(nested, q), x && (y || z)) << bits;
    EXPECT_EQ(EvaluateRule(Rule({X()}), q), x) << bits;
    // A "(" left open is dropped.
    EXPECT_EQ(EvaluateRule(Rule({Token(RuleOpen), X(), Y()}), q), x && y) << bits;
  }
  // The entries of grouped are "(" at 0, X at 1, OR at 2, Y at 3, ")" at 4 and Z at 5. Only an
  // operand that follows a finished operand or group gets an AND; X after "(" and the ")" itself
  // do not.
  EXPECT_TRUE(ImpliedAndBefore(grouped, 5));
  EXPECT_FALSE(ImpliedAndBefore(grouped, 1));
  EXPECT_FALSE(ImpliedAndBefore(grouped, 4));
}

TEST_F(RulesTest, BrokenExpressionsNeverFire) {
  // With every operand true, a rule that fails to fire can only do so because of its form.
  Operands(true, true, true);
  const struct {
    const char* what;
    LogicalRule rule;
  } cases[] = {
      {"no conditions", Rule({})},
      {") without (", Rule({X(), Token(RuleClose)})},
      {") before (", Rule({Token(RuleClose), X(), Token(RuleOpen)})},
      {"OR without a left operand", Rule({Token(RuleOr), X()})},
      {"OR without a right operand", Rule({X(), Token(RuleOr)})},
      {"empty group", Rule({Token(RuleOpen), Token(RuleClose)})},
      {"an unknown code between operands", Rule({X(), Token(0), Y()})},
  };
  for (const auto& c : cases) {
    // Both calls are needed: the first shows that the rule was rejected and not merely false, the
    // second that callers asking for a bool see it as not firing.
    EXPECT_EQ(Outcome(c.rule), RuleOutcome::Unevaluable) << c.what;
    EXPECT_FALSE(EvaluateRule(c.rule, q)) << c.what;
  }
  // Only groups nested beyond the stacks cannot be evaluated.
  LogicalRule deep = Rule(std::vector<RuleCondition>(51, Token(RuleOpen)));
  // An open "(" is normally dropped, so it is the depth of 51 and not the missing ")" that makes
  // this rule unevaluable.
  deep.conditions.push_back(X());
  EXPECT_EQ(Outcome(deep), RuleOutcome::Unevaluable);
  // A test naming no question stops the rule, whatever else it holds.
  EXPECT_EQ(Outcome(Rule({X(), Token(RuleOr), Cond(-1, RuleEqual, 1)})), RuleOutcome::NoQuestion);
  // An index past the eight questions is treated like -1 and gives NoQuestion.
  EXPECT_EQ(Outcome(Rule({Cond(99, RuleEqual, 1)})), RuleOutcome::NoQuestion);
}

// Chains far longer than the stacks are evaluated: pending operators are
// applied as the next one comes.
TEST_F(RulesTest, LongChainsOfConditionsAreEvaluated) {
  Operands(true, true, false);  // X and Y hold, Z does not
  // 200 operands without a token between them mean 199 implied ANDs.
  std::vector<RuleCondition> ands(200, X());
  EXPECT_EQ(Outcome(Rule(ands)), RuleOutcome::Fires);
  // One false operand at the very end changes the result, so the evaluation does reach the last
  // condition.
  ands.push_back(Z());
  EXPECT_EQ(Outcome(Rule(ands)), RuleOutcome::Passes);
  std::vector<RuleCondition> ors;
  // Each round leaves an OR at the end, which needs a right operand; the Z pushed after the loop
  // supplies it.
  for (int i = 0; i < 100; ++i) ors.insert(ors.end(), {Z(), Token(RuleOr)});
  ors.push_back(Z());
  EXPECT_EQ(Outcome(Rule(ors)), RuleOutcome::Passes);
  ors.insert(ors.end(), {Token(RuleOr), X(), Y()});  // ... OR Z OR (X AND Y)
  EXPECT_EQ(Outcome(Rule(ors)), RuleOutcome::Fires);
  // AND still binds more strongly: Z AND X OR X ... with 60 groups.
  std::vector<RuleCondition> mixed;
  // These groups follow one another and are not nested, so their number is no obstacle, though 60
  // is more than the 51 levels that fail above. Each one is Z AND X, which is false.
  for (int i = 0; i < 60; ++i) mixed.insert(mixed.end(), {Token(RuleOpen), Z(), X(), Token(RuleClose), Token(RuleOr)});
  // All earlier parts are false, so the closing Y AND X alone decides. Replacing its last operand
  // with Z turns the whole rule false.
  mixed.insert(mixed.end(), {Z(), Token(RuleOr), Y(), X()});
  EXPECT_EQ(Outcome(Rule(mixed)), RuleOutcome::Fires);
  mixed.back() = Z();
  EXPECT_EQ(Outcome(Rule(mixed)), RuleOutcome::Passes);
}

TEST_F(RulesTest, RuleTexts) {
  // Indexes are printed plus one, numbers with two decimals and list codes without any. The
  // implied AND is written out.
  EXPECT_EQ(FormatRuleText(Rule({Cond(1, RuleNotLess, 18), List(4, RuleIn, {2, 3})})),
            u"If #2 not less 18.00 AND #5 in (2,3)");
  EXPECT_EQ(FormatRuleText(Rule({Token(RuleOpen), X(), Token(RuleOr), Y(), Token(RuleClose), Z()})),
            u"If ( #1 equal 1.00 OR #3 equal 1.00 ) AND #4 equal 1.00");
  // The text follows the evaluation: a range whose end lies before its start is printed as the
  // single question #4.
  EXPECT_EQ(FormatRuleText(Rule({Span(1, RuleIsAnswered, 3), Span(3, RuleNoAnswer, 1), List(3, RuleNotIn, {})})),
            u"If #2-#4 is answered AND #4 no answer AND #4 not in ()");
  EXPECT_EQ(FormatRuleText(Rule({Cond(2, RuleLess, 2.5)})), u"If #3 less 2.50");

  // A long list is cut at 399 characters, never beyond.
  LogicalRule huge = Rule({List(0, RuleIn, std::vector<int32_t>(300, 123456))});
  std::u16string text = FormatRuleText(huge);
  EXPECT_EQ(text.size(), 399u);
  EXPECT_EQ(text.substr(0, 17), u"If #1 in (123456,");
  std::u16string appended = text;
  // The function appends to the text it is given and keeps the same limit, so a full text stays
  // unchanged.
  FormatConditionText(X(), appended);
  EXPECT_EQ(appended, text);

  // The first condition in rule order that names a question wins, not the lowest index: 3 is
  // returned although X names question 0.
  EXPECT_EQ(FirstRuleQuestion(Rule({Token(RuleOpen), Cond(3, RuleEqual), X()})), 3);
  EXPECT_EQ(FirstRuleQuestion(Rule({Token(RuleOpen)})), -1);
}

// A rule without a message is shown to the interviewer in words, with the
// questions' texts (cut to fit) and numbers, never as its raw logic.
TEST_F(RulesTest, RulesInWords) {
  t.questions[1].text = u"How many rooms does the dwelling have in all";
  t.questions[4].text = u"Heating";
  // A question without a text is named by its number, "#4", where the others show text and number.
  t.questions[3].text = u"";
  // Unlike FormatRuleText, these phrases drop needless decimals: 0, 2.5 and -3 appear as written.
  const std::pair<LogicalRule, std::u16string> cases[] = {
      {Rule({Cond(1, RuleGreater, 0), Token(RuleOpen), Cond(4, RuleNoAnswer), Token(RuleOr), List(4, RuleNotIn, {1, 6}),
             Token(RuleClose)}),
       u"How many rooms does the\u2026 (2) is more than 0 and (Heating (5) is not answered or Heating (5) is none of "
       u"1, 6)"},
      {Rule({Cond(1, RuleLess, 2.5), Cond(1, RuleNotLess, -3), Cond(1, RuleNotGreater, 7), Cond(1, RuleNotEqual, 1)}),
       u"How many rooms does the\u2026 (2) is less than 2.5 and How many rooms does the\u2026 (2) is not less than -3 "
       u"and How many rooms does the\u2026 (2) is not more than 7 and How many rooms does the\u2026 (2) is not 1"},
      {Rule({Span(3, RuleNoAnswerInSome, 4), Span(3, RuleSomeIsAnswered, 4), Cond(3, RuleIsAnswered)}),
       u"one of #4 to Heating (5) is not answered and one of #4 to Heating (5) is answered and #4 is answered"},
      {Rule({List(4, RuleIn, {2, 3}), Cond(4, RuleEqual, 2)}), u"Heating (5) is one of 2, 3 and Heating (5) is 2"},
  };
  // The template is passed in because a condition holds only indexes; the question texts come from
  // the template.
  for (const auto& [rule, words] : cases) EXPECT_EQ(FormatRuleWords(rule, t), words);
}

TEST_F(RulesTest, CheckListsFiredRulesAndSetsTheStatus) {
  ScopedRecordingUiHost ui;
  // A marker value, to show that a template without rules leaves the status alone and does not set
  // it to correct.
  q.status = 7;
  EXPECT_TRUE(CheckRules(q).entries.empty());  // no rules: nothing changes
  EXPECT_EQ(q.status, 7);

  // Y is false, so the first rule passes. Z holds and question 8 has no answer, so the second and
  // third rules fire.
  Operands(true, false, true);
  t.rules = {Rule({Cond(Int2, RuleEqual, 1)}, u"never"), Rule({Token(RuleOpen), Z(), Token(RuleClose)}),
             Rule({Cond(Int7, RuleNoAnswer)}, u"Question 8 is missing")};
  const RuleErrorList list = CheckRules(q);
  // The capacity follows the number of rules in the template, not the two that fired.
  EXPECT_EQ(list.capacity, 3);
  EXPECT_EQ(q.status, StatusWithErrors);
  const std::vector<RuleError>& seen = list.entries;
  ASSERT_EQ(seen.size(), 2u);
  // The number of the first question the rule names, counted from 1: Z has index 3. The bracket
  // before it is skipped.
  EXPECT_EQ(seen[0].questionNumber, 4);
  // The rule's place in the template, counted from 1. The first rule did not fire but still takes
  // a number.
  EXPECT_EQ(seen[0].ruleNumber, 2);
  EXPECT_EQ(seen[0].ruleText, u"If ( #4 equal 1.00 )");
  EXPECT_EQ(seen[0].shownText, u"(Question (4) is 1)");  // no message: the rule in words
  EXPECT_EQ(seen[1].questionNumber, 8);
  EXPECT_EQ(seen[1].ruleNumber, 3);
  EXPECT_EQ(seen[1].shownText, u"Question 8 is missing");
  EXPECT_EQ(seen[1].ruleText, u"If #8 no answer");

  // Both causes are removed, and the next check must also take back the error status set by the
  // first one.
  SetInt(Int7, 1);
  SetInt(Int3, 0);
  EXPECT_TRUE(CheckRules(q).entries.empty());
  EXPECT_EQ(q.status, StatusCorrect);
  EXPECT_TRUE(ui->dialogRuns.empty());  // the engine shows nothing: the entry dialog does
}

}  // namespace
