// The template model loaded from rows put into a real database with SQL of
// the test's own.
#include "handheld/engine/template.h"

#include <gtest/gtest.h>

#include <string>

#include "handheld/store/testing/store_testing.h"
#include "platform/text/text.h"

namespace {

// One PASSPORT row: item code q of template `kod`, tag q + kod * 65536.
std::string QuestionRow(int kod, int q, int type, int flags, int blankJump, int jump, const std::string& text = "Q",
                        const std::string& text2 = "") {
  // For template 5 and item 3 the tag is 3 + 327680 = 327683. The texts go between quotes without
  // escaping, so they must not contain an apostrophe. The closing semicolon lets callers join
  // several rows into one script.
  return "insert into passport (PASS_KOD, ITEM_KOD, TAG, QUESTION, TYPE2, COMMNT, FLAGS, QUESTION2, BLANK_JUMP, JUMP) "
         "values (" +
         std::to_string(kod) + "," + std::to_string(q) + "," + std::to_string(q + kod * 65536) + ",'" + text + "'," +
         std::to_string(type) + ",'c" + std::to_string(q) + "'," + std::to_string(flags) + ",'" + text2 + "'," +
         std::to_string(blankJump) + "," + std::to_string(jump) + ");";
}

// Each test writes its own rows, often under the same KOD 5, and therefore depends on starting
// with a new device. The device's ui also collects the message boxes that a load raises.
class TemplateTest : public ::testing::Test {
 protected:
  TestDevice device;
};

TEST_F(TemplateTest, EmptyTemplateAndUnknownKod) {
  Template t;
  EXPECT_EQ(t.kod, 0);
  EXPECT_EQ(t.questionCount(), 0);
  EXPECT_EQ(t.keyQuestion, -1);
  EXPECT_EQ(t.ruleCount(), 0);
  // The second argument says whether the end code counts as a target. If it does, the result is
  // the index just past the last question, which is 0 in an empty template.
  EXPECT_EQ(t.FindQuestion(1, false), -1);
  EXPECT_EQ(t.FindQuestion(EndOfQuestionnaire, true), 0);

  // An unknown KOD is reported by the return value alone, with no message box. A failed query,
  // tested further down, does show one.
  EXPECT_FALSE(t.Load(9, true));  // no PASSPORTS row
  EXPECT_EQ(t.kod, 0);
  EXPECT_TRUE(device.ui().boxes.empty());

  ASSERT_TRUE(device.Exec("insert into passports (KOD, NAME) values (4, 'Empty');"));
  // The PASSPORTS row is enough: a template without questions counts as loaded.
  EXPECT_TRUE(t.Load(4, true));
  EXPECT_EQ(t.kod, 4);
  EXPECT_EQ(t.name, u"Empty");
  EXPECT_EQ(t.questionCount(), 0);
  EXPECT_EQ(t.AnswerLength(), 0);
}

TEST_F(TemplateTest, QuestionsJumpsAlternativesRangesAndKey) {
  std::string sql = "insert into passports (KOD, NAME) values (5, 'Town survey');";
  // Rows out of tag order: the tag orders the questions.
  sql += QuestionRow(5, 3, Integer, Key | AutoKey, 0, 2);  // backward jump dropped
  // The trailing space belongs to the test: the two text columns are joined as they are, so the
  // space between "live" and "now" has to come from here.
  sql += QuestionRow(5, 1, SingleChoice, BlankAllowed, 1, 6000, "Where do you live ", "now?");
  sql += QuestionRow(5, 2, Integer, Key, 2, 0, "Age", "years");  // jump to itself stays
  sql += QuestionRow(5, 4, Text, 0, 0, 77);                      // unknown target
  sql += QuestionRow(5, 5, 23, 0, 0, 0);                         // a classifier question
  sql += QuestionRow(5, 6, YesNo, 0, 0, 0);
  sql += QuestionRow(5, 7, MultipleChoice, 0, 0, 0);
  sql += QuestionRow(5, 8, Real, 0, 0, 0);
  sql += QuestionRow(5, 9, 0, 0, 0, 0);
  // It reuses item code 1, so a load that did not filter by template would show up in the number
  // of questions.
  sql += QuestionRow(6, 1, Text, 0, 0, 0);  // another template
  // The codes are inserted out of order. The four targets of question 1 cover the end (6000), a
  // later question (3), the question itself (1) and none (0).
  sql +=
      "insert into alts (KOD, ITEM_KOD, NAME, PASS_KOD, NAV_KOD, TEXT_FLAG) values"
      " (2, 1, 'Village', 5, 6000, 2), (1, 1, 'Town', 5, 3, 1), (3, 1, 'Back', 5, 1, 0), (4, 1, 'Gone', 5, 0, 0),"
      " (1, 1, 'Other template', 6, 0, 0), (1, 6, 'Yes', 5, 9, 0), (2, 6, 'No', 5, 2, 0);";
  // Rows with NAV_KOD 0 become valid ranges, the others navigation ranges. NORDER 1 is inserted
  // before 0, to show that the load sorts by it.
  sql +=
      "insert into range (PASS_KOD, ITEM_KOD, NORDER, RNG_FROM, RNG_TO, NAV_KOD) values"
      " (5, 2, 1, 18, 65, 0), (5, 2, 0, 0, 10.5, 0), (5, 2, 2, -1000000000, 17, 4), (5, 2, 3, 66, 1000000000, 1),"
      " (5, 8, 0, 0.25, 0.75, 0), (5, 4, 0, 1, 2, 0);";
  ASSERT_TRUE(device.Exec(sql));

  Template t;
  ASSERT_TRUE(t.Load(5, false));
  EXPECT_EQ(t.kod, 5);
  EXPECT_EQ(t.name, u"Town survey");
  ASSERT_EQ(t.questionCount(), 9);
  // Item 3 was inserted first, yet it lands at index 2. In this template an index is always the
  // item code less one.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(t.questions[static_cast<size_t>(i)].itemCode, i + 1);

  const Question& q0 = t.questions[0];
  EXPECT_EQ(q0.text, u"Where do you live now?");
  EXPECT_EQ(q0.comment, u"c1");
  EXPECT_EQ(q0.type, SingleChoice);
  EXPECT_EQ(q0.flags, static_cast<uint32_t>(BlankAllowed));
  EXPECT_EQ(q0.blankJump, 0);  // to itself
  EXPECT_EQ(q0.jump, 9);       // 6000: the end
  ASSERT_EQ(q0.alternatives.size(), 4u);
  // Code 2 was inserted first, so this shows the alternatives sorted by code.
  EXPECT_EQ(q0.alternatives[0].kod, 1);
  EXPECT_EQ(q0.alternatives[0].name, u"Town");
  EXPECT_EQ(q0.alternatives[0].textFlag, 1);
  // The item code is kept as stored, while navTarget holds the index it resolves to: code 3 gives
  // index 2, and 6000 gives 9, the number of questions.
  EXPECT_EQ(q0.alternatives[0].navItemCode, 3);
  EXPECT_EQ(q0.alternatives[0].navTarget, 2);
  EXPECT_EQ(q0.alternatives[1].navTarget, 9);
  EXPECT_EQ(q0.alternatives[2].navTarget, 0);  // to itself
  // A NAV_KOD of 0 means no jump. It becomes -1, because 0 is the index of the first question.
  EXPECT_EQ(q0.alternatives[3].navTarget, -1);
  EXPECT_TRUE(q0.validRanges.empty());

  const Question& q1 = t.questions[1];
  EXPECT_EQ(q1.text, u"Ageyears");  // no separator is put in
  EXPECT_EQ(q1.blankJump, 1);
  EXPECT_EQ(q1.jump, -1);
  ASSERT_EQ(q1.validRanges.size(), 2u);
  // The range from 0 to 10.5 has NORDER 0 and comes first although it was inserted second.
  EXPECT_DOUBLE_EQ(q1.validRanges[0].to, 10.5);
  EXPECT_DOUBLE_EQ(q1.validRanges[1].from, 18);
  ASSERT_EQ(q1.navigationRanges.size(), 2u);
  EXPECT_DOUBLE_EQ(q1.navigationRanges[0].from, -1000000000);
  EXPECT_EQ(q1.navigationRanges[0].navItemCode, 4);
  EXPECT_EQ(q1.navigationRanges[0].navTarget, 3);
  // Only the target is dropped; the range itself stays in the list with its limits.
  EXPECT_EQ(q1.navigationRanges[1].navTarget, -1);  // backward

  EXPECT_EQ(t.questions[2].jump, -1);               // backward
  EXPECT_EQ(t.questions[3].jump, -1);               // no such question
  EXPECT_TRUE(t.questions[3].validRanges.empty());  // Text keeps no ranges
  EXPECT_TRUE(t.questions[4].IsClassifier());
  ASSERT_EQ(t.questions[5].alternatives.size(), 2u);
  EXPECT_EQ(t.questions[5].alternatives[0].navTarget, 8);
  // "No" points to item 2, which lies before item 6, so the rule against backward jumps holds for
  // alternatives too.
  EXPECT_EQ(t.questions[5].alternatives[1].navTarget, -1);
  ASSERT_EQ(t.questions[7].validRanges.size(), 1u);

  EXPECT_EQ(t.keyQuestion, 2);  // the later of the two Integer questions with Key
  EXPECT_EQ(t.ruleCount(), 0);

  // Slots: 2 + 4 + 4 + 1 + 4 + 1 + 64 + 8 + 4.
  const int sizes[] = {2, 4, 4, 1, 4, 1, 64, 8, 4};
  // The size depends on the type of each question, in template order: for instance 2 for the
  // single choice, 4 for an Integer, 64 for the multiple choice and 8 for a Real.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(t.AnswerSize(i), sizes[i]) << i;
  EXPECT_EQ(t.AnswerLength(), 92);
  // An index outside the questions on either side gives 0.
  EXPECT_EQ(t.AnswerSize(9), 0);
  EXPECT_EQ(t.AnswerSize(-1), 0);

  EXPECT_EQ(t.FindQuestion(6000, true), 9);
  EXPECT_EQ(t.FindQuestion(6000, false), -1);
  EXPECT_EQ(t.FindQuestion(4, false), 3);
  // Dropped jumps and ranges are settled silently, without a message to the user.
  EXPECT_TRUE(device.ui().boxes.empty());
}

TEST_F(TemplateTest, RulesWithConditionsAndValues) {
  std::string sql = "insert into passports (KOD, NAME) values (5, 'T');";
  for (int q = 1; q <= 3; ++q) sql += QuestionRow(5, q, SingleChoice, 0, 0, 0);
  // Inserted in reverse, so the order checked below comes from RULE_KOD. The conditions that
  // follow are out of order in the same way.
  sql += "insert into logrule_msg (PASS_KOD, RULE_KOD, MSG) values (5, 2, 'Second'), (5, 1, 'First');";
  sql +=
      "insert into logrules (PASS_KOD, RULE_KOD, ITEM_KOD, OPER, VALUE2, ITEM_KOD2, COND_KOD) values"
      " (5, 1, 2, 3, 1.5, 0, 65537), (5, 1, 1, 258, 0, 3, 65536), (5, 2, 6000, 1, 2, 7, 131072);";
  sql +=
      "insert into logrulesval (PASS_KOD, RULE_KOD, COND_KOD, VALUE2) values"
      " (5, 1, 65536, 4), (5, 1, 65536, 2), (5, 1, 65537, 9);";
  ASSERT_TRUE(device.Exec(sql));

  Template t;
  ASSERT_TRUE(t.Load(5, true));
  ASSERT_EQ(t.ruleCount(), 2);
  const LogicalRule& r1 = t.rules[0];
  EXPECT_EQ(r1.ruleKod, 1);
  EXPECT_EQ(r1.message, u"First");
  ASSERT_EQ(r1.conditions.size(), 2u);
  EXPECT_EQ(r1.conditions[0].condKod, 65536);
  EXPECT_EQ(r1.conditions[0].question, 0);
  EXPECT_EQ(r1.conditions[0].question2, 2);
  // 258 is 256 + 2, so 2 is what remains.
  EXPECT_EQ(r1.conditions[0].op, 2);  // low 8 bits
  // The values keep the order in which they were inserted, 4 before 2. The 9 belongs to the other
  // condition and must not appear here.
  EXPECT_EQ(r1.conditions[0].values, (std::vector<int32_t>{4, 2}));
  EXPECT_EQ(r1.conditions[1].question, 1);
  EXPECT_EQ(r1.conditions[1].question2, -1);  // 0
  EXPECT_DOUBLE_EQ(r1.conditions[1].value, 1.5);
  EXPECT_EQ(r1.conditions[1].values, (std::vector<int32_t>{9}));
  const LogicalRule& r2 = t.rules[1];
  // A condition whose questions cannot be found is kept with -1 in both places and not dropped
  // from the rule.
  ASSERT_EQ(r2.conditions.size(), 1u);
  EXPECT_EQ(r2.conditions[0].question, -1);   // 6000 is no question here
  EXPECT_EQ(r2.conditions[0].question2, -1);  // 7: not found
  EXPECT_TRUE(r2.conditions[0].values.empty());
}

TEST_F(TemplateTest, LoadFromMemoryAndReload) {
  std::string sql = "insert into passports (KOD, NAME) values (5, 'A'), (6, 'B');";
  sql += QuestionRow(5, 1, Text, 0, 0, 0) + QuestionRow(6, 1, Text, 0, 0, 0) + QuestionRow(6, 2, Text, 0, 0, 0);
  sql += "insert into logrule_msg (PASS_KOD, RULE_KOD, MSG) values (5, 1, 'm');";
  ASSERT_TRUE(device.Exec(sql));

  Template t;
  // Rule 1 is in the database, but the caller asked for no rules, so the count stays 0.
  ASSERT_TRUE(t.Load(5, false));
  EXPECT_EQ(t.ruleCount(), 0);
  // Changes the row behind the loaded template; the old name below then proves that nothing was
  // read again.
  ASSERT_TRUE(device.Exec("update passports set name = 'Changed' where kod = 5;"));
  // The same KOD is answered from memory, whatever the rules argument says.
  ASSERT_TRUE(t.Load(5, true));
  EXPECT_EQ(t.name, u"A");
  EXPECT_EQ(t.ruleCount(), 0);

  // A template object holds one KOD at a time. Loading 6 replaces 5, so the following load of 5
  // reads the database and brings both the new name and the rule.
  ASSERT_TRUE(t.Load(6, true));
  EXPECT_EQ(t.questionCount(), 2);
  ASSERT_TRUE(t.Load(5, true));
  EXPECT_EQ(t.name, u"Changed");
  EXPECT_EQ(t.ruleCount(), 1);

  t.Clear();
  EXPECT_EQ(t.kod, 0);
  EXPECT_EQ(t.questionCount(), 0);
  EXPECT_EQ(t.ruleCount(), 0);
  EXPECT_EQ(t.keyQuestion, -1);
  EXPECT_TRUE(t.name.empty());
}

TEST_F(TemplateTest, FailedQueryReportsAndLeavesNothingLoaded) {
  std::string sql = "insert into passports (KOD, NAME) values (5, 'A');" + QuestionRow(5, 1, SingleChoice, 0, 0, 0);
  // The template and question rows stay readable, so the load fails partway, at the alternatives.
  sql += "drop table alts;";
  ASSERT_TRUE(device.Exec(sql));
  Template t;
  EXPECT_FALSE(t.Load(5, true));
  EXPECT_EQ(t.kod, 0);
  ASSERT_EQ(device.ui().boxes.size(), 1u);
  EXPECT_NE(device.ui().boxes[0].text.find(u"alts"), std::u16string::npos);
  // Not loaded, so the next load reads again.
  EXPECT_FALSE(t.Load(5, true));
  // The second box shows that the repeated load went to the database again and was not answered
  // from memory.
  EXPECT_EQ(device.ui().boxes.size(), 2u);
}

TEST_F(TemplateTest, FailureAmongRulesKeepsQuestionsLoaded) {
  std::string sql = "insert into passports (KOD, NAME) values (5, 'A');" + QuestionRow(5, 1, Integer, 0, 0, 0);
  sql += "insert into logrule_msg (PASS_KOD, RULE_KOD, MSG) values (5, 1, 'm'), (5, 2, 'n');";
  // The messages are in a table of their own and still load; only the query for the conditions
  // fails.
  sql += "drop table logrules;";
  ASSERT_TRUE(device.Exec(sql));
  Template t;
  // The result is false although the questions are there, so after a failed load kod tells whether
  // a template is held.
  EXPECT_FALSE(t.Load(5, true));
  EXPECT_EQ(t.kod, 5);
  EXPECT_EQ(t.questionCount(), 1);
  // Both rules exist through their messages but have no conditions. The evaluator treats such a
  // rule as unevaluable, so it does not fire.
  ASSERT_EQ(t.ruleCount(), 2);
  EXPECT_TRUE(t.rules[0].conditions.empty());
  // Answered from memory now.
  EXPECT_TRUE(t.Load(5, true));
  // Still the one box from the first attempt: the second load ran no query.
  EXPECT_EQ(device.ui().boxes.size(), 1u);
}

}  // namespace
