// The entry and selection dialogs' decisions, without windows.
#include "handheld/entry/entry_view.h"

#include <gtest/gtest.h>

#include "handheld/base/resource_ids.h"

namespace {

// QuestionHistory works as a bounded stack: Pop hands back the newest index through its argument
// and returns false once nothing is left. The 5001 pushes end at Count() == Capacity, so a full
// history makes room by losing its oldest entry instead of refusing the new one.
TEST(QuestionHistoryTest, FullHistoryDropsTheOldestAndNeverOverruns) {
  QuestionHistory h;
  int32_t index = -1;
  EXPECT_FALSE(h.Pop(index));
  // A question that jumps to itself: Next pushes it again and again.
  h.Push(3);
  for (int i = 0; i < 5000; ++i) h.Push(7);
  EXPECT_EQ(h.Count(), QuestionHistory::Capacity);
  for (int i = 0; i < QuestionHistory::Capacity; ++i) {
    ASSERT_TRUE(h.Pop(index));
    EXPECT_EQ(index, 7);
  }
  EXPECT_FALSE(h.Pop(index));  // the oldest entry, 3, was dropped

  // The history was just drained, so this also shows that it can be filled again. After 4 is
  // popped only 1 remains, and Clear has to remove it for the last Pop to fail.
  h.Push(1);
  h.Push(4);
  ASSERT_TRUE(h.Pop(index));
  EXPECT_EQ(index, 4);
  h.Clear();
  EXPECT_FALSE(h.Pop(index));
}

TEST(CodeListTest, StartingListsOfTheMultipleChoiceSelection) {
  struct Case {
    std::u16string text;
    std::vector<int32_t> codes;
  } cases[] = {
      {u"2 5", {2, 5}}, {u"2 5 ", {2, 5}},  // as the dialog writes it
      {u"", {}},        {u"1 2,5", {1}},    // reading stops at the comma, before the number it follows
      {u"2,5", {}},     {u"3 x 4", {3}},   {u"99999999999 4", {4}},  // beyond 32 bits: no code, reading goes on
  };
  // The failure message narrows each char16_t to char, which works because the case texts are
  // plain ASCII.
  for (const Case& c : cases) EXPECT_EQ(ReadCodeList(c.text), c.codes) << std::string(c.text.begin(), c.text.end());
  // Every code is followed by a space, the last one too, which is why the "2 5 " case above has to
  // read back as {2, 5}.
  EXPECT_EQ(WriteCodeList({1, 3}), u"1 3 ");
  EXPECT_EQ(WriteCodeList({}), u"");
}

// The arguments are the classifier's CODETBL_KOD, the code filter, the name filter and the sort
// order: 0 adds no order, 1 sorts by code, 2 by value2. An empty filter adds no condition.
TEST(ClassifierStatementTest, FiltersQuotesAndSortOrders) {
  EXPECT_EQ(ClassifierStatement(21, u"", u"", 0), u"select code, value2 from codetbl_value where CODETBL_KOD = 21");
  EXPECT_EQ(ClassifierStatement(21, u"12", u"", 1),
            u"select code, value2 from codetbl_value where CODETBL_KOD = 21 and codestr like '%12%' order by code");
  EXPECT_EQ(ClassifierStatement(22, u"", u"O'Br", 2),
            u"select code, value2 from codetbl_value where CODETBL_KOD = 22 and value2 like '%O''Br%' order by value2");
  // With both filters given, they are joined by "and". The typed quote is doubled, so the text
  // after it stays inside the like literal and does not become part of the statement.
  EXPECT_EQ(ClassifierStatement(22, u"4", u"x' or 1=1 --", 0),
            u"select code, value2 from codetbl_value where CODETBL_KOD = 22 and codestr like '%4%' and value2 like "
            u"'%x'' or 1=1 --%'");
}

TEST(LeadingNumberTest, DigitsAtTheStart) {
  EXPECT_EQ(LeadingNumber(u"25"), 25);
  EXPECT_EQ(LeadingNumber(u"25abc"), 25);
  // Text without leading digits gives 0, so a caller cannot tell it from a typed "0".
  EXPECT_EQ(LeadingNumber(u"abc"), 0);
  EXPECT_EQ(LeadingNumber(u"0007"), 7);
  // A number beyond 32 bits stops at the largest int32_t instead of wrapping.
  EXPECT_EQ(LeadingNumber(u"9999999999999999999"), 2147483647);
  EXPECT_EQ(LeadingNumber(u"-3"), -3);
}

TEST(CodeOfTextTest, EmptyIsZeroAndALetterIsNoCode) {
  int32_t code = -1;
  EXPECT_TRUE(CodeOfText(u"", code));
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(CodeOfText(u"2", code));
  EXPECT_EQ(code, 2);
  // Unlike LeadingNumber, which takes 25 from "25abc", CodeOfText rejects the whole text when a
  // letter follows the digits.
  EXPECT_FALSE(CodeOfText(u"2a", code));
}

// A questionnaire over a template built in memory, without a database.
class QuestionViewTest : public ::testing::Test {
 protected:
  // The returned reference points into the questions vector and the next Add may invalidate it, so
  // use it within the same statement. Item codes count from 1: the first question gets 1, the
  // second 2.
  Question& Add(uint8_t type, uint32_t flags = 0) {
    Question q;
    q.type = type;
    q.flags = flags;
    q.itemCode = static_cast<int32_t>(tmpl.questions.size()) + 1;
    q.text = u"Question";
    q.comment = u"Comment";
    tmpl.questions.push_back(q);
    return tmpl.questions.back();
  }
  // Call this after the last Add: it creates one answer per question, and a question added later
  // would have none. The questionnaire keeps a pointer to tmpl, so later changes to the template's
  // other fields are still seen.
  void Start() {
    questionnaire.tmpl = &tmpl;
    questionnaire.answers.assign(tmpl.questions.size(), Answer());
    questionnaire.position = 3;
    questionnaire.count = 3;
  }
  Answer& A(int i) { return questionnaire.answers[static_cast<size_t>(i)]; }
  // Clears the empty mark along with storing the value, so that the value counts as a given
  // answer.
  void Give(int i, int32_t v) {
    A(i).empty = 0;
    A(i).SetIntValue(v);
  }

  Template tmpl;
  Questionnaire questionnaire;
};

Alternative Alt(int32_t kod, const char16_t* name, uint8_t textFlag = 0) {
  Alternative a;
  a.kod = kod;
  a.name = name;
  a.textFlag = textFlag;
  return a;
}

TEST_F(QuestionViewTest, WhatEachTypeShows) {
  Add(SingleChoice).alternatives = {Alt(1, u"Town"), Alt(2, u"Village", 1)};
  Add(Text);
  Add(Real);
  Add(MultipleChoice).alternatives = {Alt(1, u"A"), Alt(2, u"B"), Alt(3, u"C")};
  Add(Integer);
  Add(YesNo);
  Add(YesNoDontKnow);
  Add(25);  // a classifier
  Add(4);   // a type code without controls
  Start();
  // Row i belongs to the i-th Add above, so both lists must keep the same order. The answer column
  // also stands for the clear button, and yes stands for the yes, no and no-answer buttons
  // together.
  struct Row {
    bool answer, text, select, numberOnly, yes, dontKnow, name;
    int limit;
  } rows[] = {
      {true, false, true, true, false, false, true, 5},      {false, true, false, false, false, false, false, 80},
      {true, false, false, false, false, false, false, 20},  {true, false, true, false, false, false, false, 50},
      {true, false, false, true, false, false, false, 10},   {false, false, false, false, true, false, false, 80},
      {false, false, false, false, true, true, false, 80},   {true, false, true, true, false, false, false, 10},
      {false, false, false, false, false, false, false, 80},
  };
  for (int i = 0; i < tmpl.questionCount(); ++i) {
    SCOPED_TRACE(i);
    const QuestionView v = DecideQuestionView(questionnaire, i, EntryMode::Append);
    const Row& r = rows[i];
    EXPECT_EQ(v.answerShown, r.answer);
    EXPECT_EQ(v.textShown, r.text);
    EXPECT_EQ(v.selectShown, r.select);
    EXPECT_EQ(v.clearShown, r.answer);
    EXPECT_EQ(v.numberOnly, r.numberOnly);
    EXPECT_EQ(v.yesShown && v.noShown && v.noAnswerShown, r.yes);
    EXPECT_EQ(v.dontKnowShown, r.dontKnow);
    EXPECT_EQ(v.alternativeNameShown, r.name);
    EXPECT_EQ(v.answerLimit, r.limit);
    EXPECT_TRUE(v.panelShown);  // on every question entered, so the buttons keep their place
    EXPECT_EQ(v.prevShown, i > 0);
    EXPECT_EQ(v.questionText, u"Question\r\n\r\nComment");
    EXPECT_EQ(v.anketaNumber, u"3/3");
  }
  EXPECT_EQ(DecideQuestionView(questionnaire, 4, EntryMode::Append).questionNumber, u"5/9");
  EXPECT_EQ(DecideQuestionView(questionnaire, 4, EntryMode::Append).focus, IDC_ANSWER);
  EXPECT_EQ(DecideQuestionView(questionnaire, 1, EntryMode::Append).focus, IDC_TEXT);
  // A type without input controls leaves the focus on the question text.
  EXPECT_EQ(DecideQuestionView(questionnaire, 8, EntryMode::Append).focus, IDC_QUESTION_TEXT);
}

TEST_F(QuestionViewTest, StoredAnswersInTheControls) {
  Add(SingleChoice).alternatives = {Alt(1, u"Town"), Alt(2, u"Village", 1)};
  Add(MultipleChoice).alternatives = {Alt(1, u"A"), Alt(2, u"B"), Alt(3, u"C")};
  Add(Real);
  Add(YesNo);
  Add(Integer, Comment);
  Add(Text);
  Start();

  Give(0, 2);
  A(0).text = u"near the river";
  QuestionView v = DecideQuestionView(questionnaire, 0, EntryMode::Edit);
  EXPECT_EQ(v.answerText, u"2");
  EXPECT_EQ(v.alternativeName, u"Village");
  EXPECT_TRUE(v.textShown);  // the alternative asks for a comment
  EXPECT_EQ(v.textText, u"near the river");

  // DecideQuestionView writes to the questionnaire here, not only to the view it returns, so later
  // calls see the answer as empty.
  Give(0, 7);  // no alternative has the code: the answer becomes empty
  v = DecideQuestionView(questionnaire, 0, EntryMode::Edit);
  EXPECT_EQ(v.answerText, u"");
  EXPECT_FALSE(v.textShown);
  EXPECT_EQ(A(0).empty, 1u);

  A(1).empty = 0;
  A(1).choices = AlternativeSet();
  // Added as 3 then 1 but shown as "1 3": the order of adding does not matter, and this text has
  // no trailing space.
  A(1).choices.Add(3);
  A(1).choices.Add(1);
  EXPECT_EQ(DecideQuestionView(questionnaire, 1, EntryMode::Edit).answerText, u"1 3");
  A(1).choices = AlternativeSet::CodeBit(9);  // none of its alternatives
  EXPECT_EQ(DecideQuestionView(questionnaire, 1, EntryMode::Edit).answerText, u"");
  EXPECT_EQ(A(1).empty, 1u);

  A(2).empty = 0;
  // Real answers are shown rounded to two decimals.
  A(2).SetRealValue(12.345);
  EXPECT_EQ(DecideQuestionView(questionnaire, 2, EntryMode::Edit).answerText, u"12.35");

  EXPECT_EQ(DecideQuestionView(questionnaire, 3, EntryMode::Edit).checkedRadio, IDC_NO_ANSWER);
  Give(3, 1);
  EXPECT_EQ(DecideQuestionView(questionnaire, 3, EntryMode::Edit).checkedRadio, IDC_YES);
  Give(3, 2);
  EXPECT_EQ(DecideQuestionView(questionnaire, 3, EntryMode::Edit).checkedRadio, IDC_NO);
  // Only 1 and 2 select a button of their own; another stored value falls back to no answer.
  Give(3, 9);
  EXPECT_EQ(DecideQuestionView(questionnaire, 3, EntryMode::Edit).checkedRadio, IDC_NO_ANSWER);

  // The Comment flag gives this integer question a text field beside its number; without the flag
  // an integer question shows none.
  Give(4, -12);
  A(4).text = u"two of them small";
  v = DecideQuestionView(questionnaire, 4, EntryMode::Edit);
  EXPECT_EQ(v.answerText, u"-12");
  EXPECT_TRUE(v.textShown);
  EXPECT_EQ(v.textText, u"two of them small");

  A(5).empty = 0;
  A(5).text = u"all fine";
  EXPECT_EQ(DecideQuestionView(questionnaire, 5, EntryMode::Edit).textText, u"all fine");
}

TEST_F(QuestionViewTest, ViewModeChangesNothingAndKeepsThePanelDown) {
  Add(MultipleChoice).alternatives = {Alt(1, u"A")};
  Add(YesNo);
  Start();
  QuestionView v = DecideQuestionView(questionnaire, 0, EntryMode::View);
  EXPECT_TRUE(v.answerShown);
  EXPECT_FALSE(v.selectShown);
  EXPECT_FALSE(v.clearShown);
  EXPECT_FALSE(v.panelShown);
  EXPECT_TRUE(v.readOnly);
  v = DecideQuestionView(questionnaire, 1, EntryMode::View);
  EXPECT_EQ(v.focus, IDC_NO_ANSWER);
}

TEST_F(QuestionViewTest, KeyQuestionNumbersTheQuestionnaireByKey) {
  Add(Integer, Key);
  Start();
  // keyQuestion is an index into the questions, so 0 is the one just added. With it set, key and
  // maxKey replace the position and count, which would have given "3/3".
  tmpl.keyQuestion = 0;
  questionnaire.key = 12;
  questionnaire.maxKey = 40;
  EXPECT_EQ(DecideQuestionView(questionnaire, 0, EntryMode::Edit).anketaNumber, u"12/40");
}

TEST(AlternativeNameTest, NameAndTextFieldFollowTheCode) {
  Question q;
  q.type = SingleChoice;
  q.alternatives = {Alt(1, u"Town"), Alt(2, u"Village", 2)};
  AlternativeNameView v = DecideAlternativeName(q, 2);
  EXPECT_EQ(v.name, u"Village");
  EXPECT_TRUE(v.textShown);
  v = DecideAlternativeName(q, 1);
  EXPECT_EQ(v.name, u"Town");
  EXPECT_FALSE(v.textShown);
  v = DecideAlternativeName(q, 0);
  EXPECT_EQ(v.name, u"");
  EXPECT_FALSE(v.textShown);
  // Alternative 1 has text flag 0 and hid the field above; the question's own flag now overrides
  // that.
  q.flags = Comment;  // its comment field stays whatever is typed
  EXPECT_TRUE(DecideAlternativeName(q, 1).textShown);
}

}  // namespace
