// Answer entry decided over plain values: every refusal with its message and
// focus, the precedence of the next question, View mode, and the key check.
#include "handheld/engine/answer_entry.h"

#include <gtest/gtest.h>

#include "handheld/base/ids.h"
#include "handheld/engine/navigation.h"
#include "handheld/engine/tests/engine_testing.h"
#include "platform/text/testing/desktop_locale.h"
#include "platform/text/text.h"

using namespace enginetest;

namespace {

// NormalizeBlanks works in place: blanks and tabs at both ends go, and a run of them inside
// becomes one blank. Line breaks stay, so a text of several lines keeps its form.
TEST(NormalizeBlanksTest, Cases) {
  const struct {
    std::u16string in, out;
  } cases[] = {
      {u"", u""},          {u" \t  ", u""}, {u"  a  b\t\tc  ", u"a b c"},
      {u"1 \t 3", u"1 3"}, {u"x", u"x"},    {u"a\r\nb", u"a\r\nb"},  // only blanks and tabs count
  };
  for (const auto& c : cases) {
    std::u16string s = c.in;
    NormalizeBlanks(s);
    EXPECT_EQ(s, c.out);
  }
}

// The bounds are those of int32_t: -2147483648 is still read, while 2147483648, one above the
// largest value, is refused rather than wrapped. Blanks are refused too, so callers normalize
// first.
TEST(NumberParsingTest, WholeAndReal) {
  int32_t n = 0;
  EXPECT_TRUE(ParseWholeNumber(u"007", n));
  EXPECT_EQ(n, 7);
  EXPECT_TRUE(ParseWholeNumber(u"-2147483648", n));
  EXPECT_EQ(n, INT32_MIN);
  for (const char16_t* bad : {u"", u"-", u"7a", u"1.0", u"2147483648", u" 1", u"1,2"})
    EXPECT_FALSE(ParseWholeNumber(bad, n)) << WideToUtf8(bad);

  double x = 0;
  EXPECT_TRUE(ParseRealNumber(u"-1.5e2", x));
  EXPECT_EQ(x, -150);
  EXPECT_TRUE(ParseRealNumber(u".5", x));
  EXPECT_TRUE(ParseRealNumber(u"5.", x));
  // The C library's own parser would take inf, nan and 0x10, and would stop quietly at the x of
  // 1.5x; none of these is an answer. 1e999 is well formed but too large for a double.
  for (const char16_t* bad : {u"1,5", u"", u".", u"1e", u"inf", u"nan", u"0x10", u"1e999", u"1.5x"})
    EXPECT_FALSE(ParseRealNumber(bad, x)) << WideToUtf8(bad);
}

// A "." is the decimal point of an answer under every desktop locale.
class DesktopLocaleParsingTest : public ::testing::TestWithParam<const char*> {};

// Library number parsing can follow the locale's decimal sign. Here 2.5 must be read and 2,5
// refused even where the desktop writes a comma.
TEST_P(DesktopLocaleParsingTest, RealNumbersKeepTheirPoint) {
  ScopedDesktopLocale locale(GetParam());
  // A locale absent from the machine skips the case instead of failing it.
  if (!locale.Available()) GTEST_SKIP() << GetParam() << " is not installed";
  double x = 0;
  EXPECT_TRUE(ParseRealNumber(u"2.5", x));
  EXPECT_EQ(x, 2.5);
  EXPECT_TRUE(ParseRealNumber(u"+1.25e1", x));
  EXPECT_EQ(x, 12.5);
  EXPECT_FALSE(ParseRealNumber(u"2,5", x));
}

INSTANTIATE_TEST_SUITE_P(Locales, DesktopLocaleParsingTest, ::testing::ValuesIn(DesktopLocales));

class AcceptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AddArray(device, 1, 5);
    t.kod = 5;
    // 10 questions, item codes 1 to 10, each jumping nowhere by default.
    for (int i = 0; i < 10; ++i) t.questions.push_back(MakeQuestion(Integer, 0));
    Number(t);
  }
  void Start() {
    ASSERT_TRUE(q.OpenArray(t, 1));
    q.StartNew();
  }
  AnswerDecision Answer(int question, const std::u16string& field, EntryMode mode = EntryMode::Append,
                        const std::u16string& text = u"") {
    AnswerEntry e;
    e.answerField = field;
    e.textField = text;
    return Accept(question, e, mode);
  }
  // Every accepted entry's next question is also the one the answer it
  // stored leads to, which is how a stored questionnaire's path is retraced.
  AnswerDecision Accept(int question, const AnswerEntry& e, EntryMode mode) {
    AnswerDecision d = AcceptAnswer(q, question, e, mode);
    if (d.accepted && mode != EntryMode::View) {
      EXPECT_EQ(NextQuestion(t, question, q.answers[static_cast<size_t>(question)]), d.next) << "question " << question;
    }
    return d;
  }
  static void Refused(const AnswerDecision& d, int message, EntryFocus focus) {
    EXPECT_FALSE(d.accepted);
    EXPECT_EQ(d.messageId, message);
    EXPECT_EQ(d.focus, focus);
  }
  static void Next(const AnswerDecision& d, int32_t next) {
    EXPECT_TRUE(d.accepted) << d.messageId;
    EXPECT_EQ(d.next, next);
  }

  // Members are destroyed in reverse order, so q goes before the template it was opened on, and
  // the device goes last.
  TestDevice device;
  Template t;
  Questionnaire q;
};

// Covers the order of targets for a blank answer: the blank jump, then the jump, then the
// following question. Question 1 has neither and leads to 2, question 2 has both and leads to 6,
// and question 3 has a jump alone and leads to 8.
TEST_F(AcceptTest, BlankAnswers) {
  t.questions[1].flags = BlankAllowed;
  t.questions[2].flags = BlankAllowed;
  t.questions[2].blankJump = 6;
  t.questions[2].jump = 8;
  t.questions[3].flags = BlankAllowed;
  t.questions[3].jump = 8;
  Start();
  Refused(Answer(0, u"   "), IDS_NO_ANSWER_NOT_ALLOWED, EntryFocus::Unchanged);
  // A refused blank must not mark the questionnaire as modified.
  EXPECT_FALSE(q.modified);
  Next(Answer(1, u" \t "), 2);
  EXPECT_TRUE(q.modified);
  EXPECT_EQ(q.answers[1].empty, 1u);
  Next(Answer(2, u""), 6);  // the blank jump before the jump
  Next(Answer(3, u""), 8);
  Next(Answer(2, u"5"), 8);  // answered: the jump
}

// Range ends belong to the range, so 10, 20 and 30 pass, while 15 falls into the gap between the
// two.
TEST_F(AcceptTest, IntegerChecksAndRanges) {
  t.questions[0].validRanges = {Range(1, 10), Range(20, 30)};
  Start();
  for (const char16_t* ok : {u"10", u"20", u"30", u"007"}) Next(Answer(0, ok), 1);
  // 007 was the last entry accepted by the loop, hence 7.
  EXPECT_EQ(q.answers[0].IntValue(), 7);
  Refused(Answer(0, u"15"), IDS_OUT_OF_INTERVALS, EntryFocus::AnswerField);
  Refused(Answer(0, u"7a"), IDS_INVALID_INTEGER, EntryFocus::AnswerField);
  Refused(Answer(0, u"-3"), IDS_OUT_OF_INTERVALS, EntryFocus::AnswerField);
  Next(Answer(1, u"-3"), 2);  // no valid ranges: any number
  EXPECT_EQ(q.answers[1].IntValue(), -3);
  // A refused entry leaves the answer as the entry made it: not empty, no text.
  EXPECT_EQ(q.answers[0].empty, 0u);
}

TEST_F(AcceptTest, RealNumbersAndNavigationRanges) {
  t.questions[2].type = Real;
  t.questions[2].validRanges = {Range(0, 100)};
  // Both ranges hold 5: only the first counts, and its target lies behind.
  t.questions[2].navigationRanges = {Range(0, 10, 1), Range(0, 50, 7), Range(60, 70, 9)};
  t.questions[2].jump = 5;
  Start();
  // A desktop's decimal comma is refused with the form the device takes.
  AnswerDecision comma = Answer(2, u"2,5");
  Refused(comma, IDS_INVALID_NUMBER_COMMA, EntryFocus::AnswerField);
  EXPECT_EQ(comma.messageArgument, u"2.5");
  Refused(Answer(2, u"2,5,1"), IDS_INVALID_NUMBER, EntryFocus::AnswerField);  // no number either way
  Refused(Answer(2, u"x"), IDS_INVALID_NUMBER, EntryFocus::AnswerField);
  Next(Answer(2, u"5"), 5);
  Next(Answer(2, u"2.5"), 5);
  EXPECT_EQ(q.answers[2].RealValue(), 2.5);
  Next(Answer(2, u"20"), 7);
  Next(Answer(2, u"65"), 9);
  Next(Answer(2, u"99"), 5);
  // The refusal carries what is allowed, so that the message can say it.
  AnswerDecision out = Answer(2, u"100.5");
  Refused(out, IDS_OUT_OF_INTERVALS, EntryFocus::AnswerField);
  EXPECT_EQ(out.allowed, (std::vector<std::pair<double, double>>{{0, 100}}));
}

// The arguments of Alt are code, target and text flag. Code 2 requires a comment, code 3 offers
// one, and codes 1 and 4 have none.
TEST_F(AcceptTest, SingleChoiceWithComments) {
  Question& s = t.questions[1];
  s.type = SingleChoice;
  s.alternatives = {Alt(1), Alt(2, 6, 2), Alt(3, 0, 1), Alt(4, 10)};
  t.questions[1].jump = 8;
  Start();
  Refused(Answer(1, u"9"), IDS_WRONG_CODE, EntryFocus::AnswerField);
  Refused(Answer(1, u"x"), IDS_INVALID_INTEGER, EntryFocus::AnswerField);
  // A comment of blanks counts as empty after normalizing, and the focus goes to the text field
  // because the code itself was right.
  Refused(Answer(1, u"2", EntryMode::Append, u"  "), IDS_ENTER_COMMENT, EntryFocus::TextField);
  Next(Answer(1, u"2", EntryMode::Append, u" in  town "), 6);
  EXPECT_EQ(*q.answers[1].text, u"in town");
  EXPECT_EQ(q.answers[1].IntValue(), 2);
  Next(Answer(1, u"3"), 8);  // target behind the question: the jump
  ASSERT_TRUE(q.answers[1].text.has_value());
  EXPECT_EQ(*q.answers[1].text, u"");  // an empty comment is stored as an empty text
  Next(Answer(1, u"1", EntryMode::Append, u"ignored"), 8);
  // Choosing an alternative without a comment field drops the text stored with the earlier choice
  // as well as the one just entered.
  EXPECT_FALSE(q.answers[1].text.has_value());
  Next(Answer(1, u"4"), 10);  // the end of the questionnaire
}

// Codes 1 and 3 lead to 7 and 5, and the smaller target wins whatever the order of the
// alternatives. For 2 and 4 no usable target remains, so the following question 3 comes next.
TEST_F(AcceptTest, MultipleChoiceTakesTheSmallestTarget) {
  Question& m = t.questions[2];
  m.type = MultipleChoice;
  m.alternatives = {Alt(1, 7), Alt(2), Alt(3, 5), Alt(4, 1)};
  Start();
  Next(Answer(2, u"1 3"), 5);
  EXPECT_EQ(q.answers[2].choices, AlternativeSet::CodeBit(1) | AlternativeSet::CodeBit(3));
  Next(Answer(2, u"2 4"), 3);  // a target behind the question does not count
  // Codes are separated by blanks alone; a comma makes the entry a wrong code.
  Refused(Answer(2, u"1,3"), IDS_WRONG_CODE, EntryFocus::AnswerField);
  Refused(Answer(2, u"1 9"), IDS_WRONG_CODE, EntryFocus::AnswerField);
  Next(Answer(2, u"  1   2 "), 7);
}

TEST_F(AcceptTest, YesNoAndClassifier) {
  t.questions[0].type = YesNo;
  t.questions[0].alternatives = {Alt(1, 4), Alt(2, 6)};
  t.questions[1].type = YesNoDontKnow;
  t.questions[1].flags = BlankAllowed;
  t.questions[2].type = 23;
  Start();
  AnswerEntry none;
  Refused(Accept(0, none, EntryMode::Append), IDS_NO_ANSWER_NOT_ALLOWED, EntryFocus::Unchanged);
  AnswerEntry no;
  no.no = true;
  no.answerField = u"junk";  // not read for yes/no questions
  Next(Accept(0, no, EntryMode::Append), 6);
  EXPECT_EQ(q.answers[0].IntValue(), 2);
  AnswerEntry dontKnow;
  dontKnow.dontKnow = true;
  Next(Accept(1, dontKnow, EntryMode::Append), 2);
  EXPECT_EQ(q.answers[1].IntValue(), 3);
  Next(Accept(1, none, EntryMode::Append), 2);
  EXPECT_EQ(q.answers[1].empty, 1u);
  Refused(Answer(2, u"12b"), IDS_INVALID_INTEGER, EntryFocus::AnswerField);
  Next(Answer(2, u"1234"), 3);
  EXPECT_EQ(q.answers[2].IntValue(), 1234);
}

TEST_F(AcceptTest, TextAndCommentFlag) {
  t.questions[0].type = Text;
  t.questions[1].flags = Comment;
  Start();
  AnswerEntry e;
  e.textField = u"  two   words ";
  Next(Accept(0, e, EntryMode::Append), 1);
  EXPECT_EQ(*q.answers[0].text, u"two words");
  Next(Answer(1, u"4", EntryMode::Append, u" why "), 2);
  EXPECT_EQ(*q.answers[1].text, u"why");
  Next(Answer(1, u"4", EntryMode::Append, u""), 2);
  EXPECT_FALSE(q.answers[1].text.has_value());
}

// What is stored can be handed over as it stands: texts only of characters
// the code page holds (1252 here), integers the Float carries exactly, codes
// an answer can hold.
TEST_F(AcceptTest, OnlyWhatAnArrayFileCanCarryIsStored) {
  t.questions[0].type = Text;
  t.questions[1].flags = Comment;
  t.questions[2].type = SingleChoice;
  t.questions[2].alternatives = {Alt(1, -1, 1), Alt(65535)};
  t.questions[3].type = MultipleChoice;
  t.questions[3].alternatives = {Alt(0), Alt(1), Alt(512), Alt(513)};
  t.questions[4].type = Real;
  Start();
  AnswerEntry e;
  e.textField = u"\u0141\u00f3d\u017a";  // the city of Lodz, in Polish
  AnswerDecision d = Accept(0, e, EntryMode::Append);
  Refused(d, IDS_CHARACTER_NOT_SENT, EntryFocus::TextField);
  EXPECT_EQ(d.messageArgument, u"\u0141");
  e.textField = u"Caf\u00e9";
  Next(Accept(0, e, EntryMode::Append), 1);
  d = Answer(1, u"4", EntryMode::Append, u"ok \U0001F600");
  Refused(d, IDS_CHARACTER_NOT_SENT, EntryFocus::TextField);
  EXPECT_EQ(d.messageArgument, u"\U0001F600");
  EXPECT_FALSE(q.answers[1].text.has_value());
  Refused(Answer(2, u"1", EntryMode::Append, u"\u0416"), IDS_CHARACTER_NOT_SENT, EntryFocus::TextField);

  Next(Answer(1, u"16777216"), 2);
  Next(Answer(1, u"-16777216"), 2);
  Refused(Answer(1, u"16777217"), IDS_WHOLE_NUMBER_RANGE, EntryFocus::AnswerField);
  Refused(Answer(1, u"-2147483648"), IDS_WHOLE_NUMBER_RANGE, EntryFocus::AnswerField);
  Next(Answer(4, u"3.4e38"), 5);
  Refused(Answer(4, u"-3.5e38"), IDS_INVALID_NUMBER, EntryFocus::AnswerField);

  Refused(Answer(2, u"65535"), IDS_WRONG_CODE, EntryFocus::AnswerField);
  Next(Answer(2, u"1"), 3);
  Refused(Answer(3, u"1 0"), IDS_WRONG_CODE, EntryFocus::AnswerField);
  Refused(Answer(3, u"513"), IDS_WRONG_CODE, EntryFocus::AnswerField);
  Next(Answer(3, u"1 512"), 4);
  EXPECT_EQ(q.answers[3].choices, AlternativeSet::CodeBit(1) | AlternativeSet::CodeBit(512));
  // A viewed questionnaire is not checked again.
  e.textField = u"\u0141";
  Next(Accept(0, e, EntryMode::View), 1);
}

// The existing row is added after Start, so the check has to look into the database when the key
// is entered. A refused key leaves q.key at -1.
TEST_F(AcceptTest, KeyQuestion) {
  t.questions[0].flags = Key;
  t.keyQuestion = 0;
  Start();
  ASSERT_TRUE(device.Exec("insert into anketa (KOD, ARRAY_KOD, PASS_KOD, FKEY, ANS) values (90, 1, 5, 12, x'00')"));
  Refused(Answer(0, u"12"), IDS_KEY_EXISTS, EntryFocus::AnswerField);
  EXPECT_EQ(q.key, -1);
  // The question has no valid ranges, so this refusal comes from a limit that applies to keys
  // themselves.
  Refused(Answer(0, u"40000"), IDS_OUT_OF_INTERVALS, EntryFocus::AnswerField);
  Next(Answer(0, u"13"), 1);
  EXPECT_EQ(q.key, 13);
  EXPECT_EQ(q.maxKey, 13);
}

TEST_F(AcceptTest, ViewModeChangesNothingAndStillNeedsAnAnswer) {
  t.questions[0].validRanges = {Range(1, 2)};
  t.questions[1].type = YesNo;
  t.questions[1].alternatives = {Alt(1, 7)};
  t.questions[3].type = SingleChoice;
  t.questions[3].alternatives = {Alt(1, 9)};
  Start();
  Give(q, 0, 1);
  Give(q, 1, 1);
  Give(q, 3, 1);
  q.modified = false;
  // An invalid entry is passed over without a message and without a change.
  Next(Answer(0, u"abc", EntryMode::View), 1);
  Next(Answer(0, u"50", EntryMode::View), 1);
  EXPECT_EQ(q.answers[0].IntValue(), 1);
  AnswerEntry yes;
  yes.yes = true;
  Next(Accept(1, yes, EntryMode::View), 7);  // the viewed answers' path
  Next(Answer(3, u"1", EntryMode::View), 9);
  Next(Answer(3, u"x", EntryMode::View), 4);
  Refused(Answer(2, u"", EntryMode::View), IDS_NO_ANSWER_NOT_ALLOWED, EntryFocus::Unchanged);
  EXPECT_FALSE(q.modified);
  EXPECT_EQ(q.answers[2].empty, 1u);
}

// Accepting an answer in Edit mode counts as a change even when the value, 5 here, stays the same.
TEST_F(AcceptTest, EditModeMarksModifiedWithoutAChange) {
  Start();
  Give(q, 0, 5);
  q.modified = false;
  Next(Answer(0, u"5", EntryMode::Edit), 1);
  EXPECT_TRUE(q.modified);
}

}  // namespace
