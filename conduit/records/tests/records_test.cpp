// The Palm record layouts: each record built, converted to the handheld's
// byte order and parsed back, field by field.
#include "conduit/records/records.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using Bytes = std::vector<uint8_t>;

// A fixed text field: the text, then zeros up to its width.
Bytes Field(const std::string& text, size_t width) {
  // `text` must not be longer than `width`, since the copy is not limited. A text of exactly
  // `width` leaves no terminating zero.
  Bytes b(width, 0);
  std::memcpy(b.data(), text.data(), text.size());
  return b;
}
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// Interval bounds and rule values are stored as raw bits, so the tests copy a float's bytes rather
// than convert its value.
uint32_t FloatBits(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  return bits;
}

// Codes count from 1 and names from 0, so the third alternative has code 3 and the name "A2". With
// text "Q" and no comment the texts take 3 bytes, padded to 4; later tests index the typed part at
// 4 for that reason.
QuestionRecord Choice(uint8_t type, size_t alternatives) {
  QuestionRecord q;
  q.type = type;
  q.text = "Q";
  for (size_t i = 0; i < alternatives; ++i)
    q.alternatives.push_back({static_cast<uint16_t>(i + 1), 0, 0, "A" + std::to_string(i)});
  return q;
}

// ---- Byte-exact handheld form of every record -------------------------------

TEST(PalmRecordBytes, ListTemplateRecord) {
  // The name takes its full 82 bytes, followed by three 16-bit numbers with the high byte first.
  // 0x0102 has two different bytes, so a missing swap would show.
  Bytes b;
  ASSERT_TRUE(EncodeListTemplateRecord({"Survey", 12, 2, 0x0102}, &b));
  EXPECT_EQ(b, Cat({Field("Survey", 82), {0x00, 0x0C, 0x00, 0x02, 0x01, 0x02}}));
}

TEST(PalmRecordBytes, SingleChoiceQuestion) {
  QuestionRecord q;
  q.text = "Abc";
  q.comment = "Note";
  q.type = QUESTION_SINGLE_CHOICE;
  q.flags = 0x03;
  q.blankJump = 0;
  q.jump = 7;
  // The values are code, text flag, target and name. In the record a zero byte follows the flag,
  // which puts the target at an even offset.
  q.alternatives = {{2, 1, 9, "Yes"}};
  Bytes b;
  ASSERT_TRUE(EncodeQuestionRecord(q, &b));
  // 3 + 1 + 4 + 1 = 9 bytes of texts, padded to 10: the typed part at 10.
  Bytes expected = Cat({{'A', 'b', 'c', 0, 'N', 'o', 't', 'e', 0, 0},
                        {0x01, 0x03, 0x00, 0x00, 0x00, 0x07, 0x00, 0x01},
                        {0x00, 0x02, 0x01, 0x00, 0x00, 0x09},
                        Field("Yes", 82)});
  EXPECT_EQ(b, expected);
  // 10 bytes up to the typed part, 8 before the alternatives and 88 for the one alternative.
  EXPECT_EQ(b.size(), 106u);
  // The offset can be asked of bytes in handheld order, as finding it reads no numbers.
  EXPECT_EQ(QuestionTypedPartOffset(b.data(), b.size()), 10);
}

// One of three plain slots is used, so the other two appear as 16 zero bytes between the used slot
// and the navigation count. The jump 6000 is 0x1770, and OPEN_BOUND is four 0xFF bytes.
TEST(PalmRecordBytes, IntegerQuestionWithIntervals) {
  QuestionRecord q;
  q.type = QUESTION_INTEGER;
  q.flags = 0;
  q.jump = 6000;
  q.plainIntervals = {{2, 10}};
  q.navigationIntervals = {{1, OPEN_BOUND, 7}};
  Bytes b;
  ASSERT_TRUE(EncodeQuestionRecord(q, &b));
  Bytes expected = Cat({{0, 0},  // two empty texts: even, no pad
                        {0x06, 0x00, 0x00, 0x00, 0x17, 0x70, 0x00, 0x01},
                        {0, 0, 0, 2, 0, 0, 0, 10},
                        Bytes(16, 0),
                        {0x00, 0x01},
                        {0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x07}});
  EXPECT_EQ(b, expected);
}

TEST(PalmRecordBytes, RealBoundsAreFloatBitsAndClassifierIsItsId) {
  QuestionRecord real;
  real.text = "ab";  // 3 + 1: no pad
  real.type = QUESTION_REAL;
  real.plainIntervals = {{FloatBits(1.5f), OPEN_BOUND}};
  Bytes b;
  ASSERT_TRUE(EncodeQuestionRecord(real, &b));
  // Even without navigation intervals the typed part has its full fixed size: 6 for the header, 2
  // for the plain count, 24 for three slots and 2 for the navigation count.
  ASSERT_EQ(b.size(), 4u + 34);
  // The first slot lies 8 bytes into the typed part, behind the header and the plain count. 1.5f
  // has the bits 0x3FC00000, and the open bound stays all ones for a real question too.
  EXPECT_EQ(Bytes(b.begin() + 4 + 8, b.begin() + 4 + 16), (Bytes{0x3F, 0xC0, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}));

  QuestionRecord cls;
  // 3 + 1 + 1 = 5 bytes of texts, so the third zero after "abc" is the pad, and the type byte 20
  // stands at offset 6.
  cls.text = "abc";
  cls.type = QUESTION_CLASSIFIER;
  cls.classifierId = 0x00ABCDEF;
  ASSERT_TRUE(EncodeQuestionRecord(cls, &b));
  EXPECT_EQ(b, (Bytes{'a', 'b', 'c', 0, 0, 0, 20, 0, 0, 0, 0, 0, 0x00, 0xAB, 0xCD, 0xEF}));
}

TEST(PalmRecordBytes, RuleRecord) {
  RuleRecord rule;
  rule.status = 2;
  // The second question of -1 must come out as 0xFF 0xFF. The two listed values follow their count
  // directly, and the message starts right behind them.
  rule.conditions = {{3, -1, 5, FloatBits(1.0f), {1, 2}}};
  rule.message = "Bad";
  Bytes b;
  ASSERT_TRUE(EncodeRuleRecord(rule, &b));
  EXPECT_EQ(b, (Bytes{0x02, 0x00, 0x00, 0x01,                          // status, pad, K
                      0x00, 0x03, 0xFF, 0xFF, 0x05, 0x00,              // questions, op, pad
                      0x3F, 0x80, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01,  // value, V, values
                      0x00, 0x02, 'B',  'a',  'd',  0x00}));
}

TEST(PalmRecordBytes, ClassifierRecords) {
  Bytes b;
  // The name field is 66 bytes wide here, not 82 as in the template list; the value count is the
  // second of the three numbers behind it.
  ASSERT_TRUE(EncodeListClassfRecord({"Towns", 0, 2, 0}, &b));
  EXPECT_EQ(b, Cat({Field("Towns", 66), {0, 0, 0, 2, 0, 0}}));

  // The code is signed: -5 is stored as 0xFFFFFFFB.
  ASSERT_TRUE(EncodeClassifierValueRecord({0x010203, -5, "Yes"}, &b));
  EXPECT_EQ(b, (Bytes{0x00, 0x01, 0x02, 0x03, 0xFF, 0xFF, 0xFF, 0xFB, 'Y', 'e', 's', 0}));
  ASSERT_TRUE(EncodeClassifierValueRecord({1, 2, "No"}, &b));
  // The size is 4 + 4 bytes of numbers, the text and its terminator, without padding to an even
  // length: "No" gives 11 and an empty text 9.
  EXPECT_EQ(b.size(), 11u);
  ASSERT_TRUE(EncodeClassifierValueRecord({1, 2, ""}, &b));
  EXPECT_EQ(b.size(), 9u);
}

TEST(PalmRecordBytes, ArrayRecords) {
  Bytes b;
  // The long and the four bytes at the end are record contents like the rest: the long is swapped,
  // the single bytes keep their order.
  ListArraysRecord list{7, "Array 1", 0x01020304, {9, 8, 7, 6}};
  ASSERT_TRUE(EncodeListArraysRecord(list, &b));
  EXPECT_EQ(b, Cat({{0, 0, 0, 7}, Field("Array 1", 82), {1, 2, 3, 4, 9, 8, 7, 6}}));

  AnswerRecord answers;
  answers.created = "20240501103000";
  answers.changed = "20240502110000";
  answers.answers = {0x00, 0x02, 0x01};
  ASSERT_TRUE(EncodeAnswerRecord(answers, &b));
  // 10 bytes, two 15-byte dates and one more byte place the answers at 41. The answers are bytes
  // to this encoder and are copied in the order given.
  EXPECT_EQ(b, Cat({Bytes(10, 0), Field("20240501103000", 15), Field("20240502110000", 15), {0}, {0x00, 0x02, 0x01}}));

  TextAnswerRecord texts;
  // An area length of 0 asks for the smallest area: "hi" and its terminator give 3. A length of 4
  // is kept, and the empty text is filled up with zeros.
  texts.entries = {{4, "hi", 0}, {0x0102, "", 4}};
  ASSERT_TRUE(EncodeTextAnswerRecord(texts, &b));
  EXPECT_EQ(
      b,
      Cat({Bytes(10, 0), {0x00, 0x02}, {0x00, 0x04, 0x00, 0x03, 'h', 'i', 0}, {0x01, 0x02, 0x00, 0x04, 0, 0, 0, 0}}));

  auto pref = EncodeSyncStatePreference({7, 2});
  EXPECT_EQ(pref[0], 7);
  EXPECT_EQ(pref[1], 2);
}

// ---- Sizes of the typed parts, answer fields, layout rules -------------------

TEST(PalmRecordLayout, TypedPartSizes) {
  struct Case {
    QuestionRecord q;
    long typed;
  };
  QuestionRecord real;
  real.type = QUESTION_REAL;
  real.navigationIntervals.resize(3);
  QuestionRecord text;
  text.type = QUESTION_TEXT;
  QuestionRecord cls;
  cls.type = QUESTION_CLASSIFIER;
  // By the layouts, 4 alternatives give 8 + 4 * 88 = 360, and 3 navigation intervals give 34 + 3 *
  // 10 = 64. The case with 0 alternatives shows that the 8 bytes before them remain.
  const Case cases[] = {{Choice(QUESTION_SINGLE_CHOICE, 4), 360},
                        {Choice(QUESTION_MULTIPLE_CHOICE, 0), 8},
                        {Choice(QUESTION_YES_NO, 2), 184},
                        {Choice(QUESTION_YES_NO_DONT_KNOW, 3), 272},
                        {real, 64},
                        {text, 6},
                        {cls, 10}};
  for (const Case& c : cases) {
    EXPECT_EQ(QuestionTypedPartSize(c.q), c.typed) << int{c.q.type};
    Bytes b;
    ASSERT_TRUE(EncodeQuestionRecord(c.q, &b)) << int{c.q.type};
    long texts = static_cast<long>(c.q.text.size() + c.q.comment.size() + 2);
    // Compares the predicted size with the encoded record, so QuestionTypedPartSize and the
    // encoder cannot drift apart unnoticed. The pad counts when the texts have an odd length.
    EXPECT_EQ(static_cast<long>(b.size()), texts + (texts & 1) + c.typed) << int{c.q.type};
  }
  QuestionRecord unknown;
  // 4 is a number without a layout; -1 tells it apart from a real size.
  unknown.type = 4;
  EXPECT_EQ(QuestionTypedPartSize(unknown), -1);
}

TEST(PalmRecordLayout, AnswerFieldWidths) {
  // A multiple choice answer needs one bit per code, in whole bytes: codes up to 8 fit in 1 byte,
  // and code 9 starts a second.
  QuestionRecord multi = Choice(QUESTION_MULTIPLE_CHOICE, 8);
  EXPECT_EQ(AnswerFieldWidth(multi), 1);
  multi.alternatives.push_back({9, 0, 0, "nine"});
  EXPECT_EQ(AnswerFieldWidth(multi), 2);
  EXPECT_EQ(AnswerFieldWidth(Choice(QUESTION_MULTIPLE_CHOICE, 0)), 1);
  // Two alternatives, yet three bytes: the width follows the highest code, 17, and not the number
  // of alternatives. With no alternatives the width is still 1.
  multi.alternatives = {{17, 0, 0, "x"}, {3, 0, 0, "y"}};
  EXPECT_EQ(AnswerFieldWidth(multi), 3);

  // Types 1, 7 and 6 lie at 41, 43 and 44; the array file takes 2 + 2 + 4.
  long offset = ANSWER_FIELDS;
  long fileBytes = 0;
  std::vector<long> offsets;
  for (uint8_t type : {QUESTION_SINGLE_CHOICE, QUESTION_YES_NO, QUESTION_INTEGER}) {
    QuestionRecord q;
    q.type = type;
    long width = AnswerFieldWidth(q);
    // The offset is noted before the width is added, so each entry is where that question's answer
    // starts. ANSWER_FIELDS is the start of the first.
    offsets.push_back(offset);
    offset += width;
    fileBytes += ArrayFileFieldWidth(type, width);
  }
  EXPECT_EQ(offsets, (std::vector<long>{41, 43, 44}));
  EXPECT_EQ(fileBytes, 8);

  QuestionRecord q;
  for (auto [type, width] : {std::pair{QUESTION_TEXT, 1},
                             {QUESTION_REAL, 4},
                             {QUESTION_YES_NO_DONT_KNOW, 1},
                             {QUESTION_CLASSIFIER, 4},
                             {uint8_t{4}, -1},
                             {uint8_t{21}, -1}}) {
    q.type = type;
    EXPECT_EQ(AnswerFieldWidth(q), width) << int{type};
  }
  // A type without an answer field has the width -1 and must add 0, not -1, to the size of the
  // array file.
  EXPECT_EQ(ArrayFileFieldWidth(4, -1), 0);
  // A one-byte yes/no answer is widened to two bytes in the array file.
  EXPECT_EQ(ArrayFileFieldWidth(QUESTION_YES_NO_DONT_KNOW, 1), 2);
}

TEST(PalmRecordLayout, IntegerBoundsForwardTargetsFlags) {
  // The results fit adding a half and cutting toward zero: 2.5 gives 3 and 2.4 gives 2, while -2.7
  // becomes -2.2 and then -2. 3e9 is beyond 32 bits and stops at the largest value.
  const std::pair<float, int32_t> bounds[] = {{1.5f, 2},   {10.49f, 10}, {2.5f, 3},  {2.4f, 2},
                                              {-2.7f, -2}, {0.0f, 0},    {-0.4f, 0}, {3e9f, INT32_MAX}};
  for (auto [f, expected] : bounds) EXPECT_EQ(static_cast<int32_t>(IntegerIntervalBound(FloatBits(f))), expected) << f;
  // As a float, the all-ones pattern is a NaN. It has to be recognised as the open bound first, or
  // it would turn into 0 like the NaN below.
  EXPECT_EQ(IntegerIntervalBound(OPEN_BOUND), OPEN_BOUND);
  EXPECT_EQ(IntegerIntervalBound(0x7FC00000), 0u);  // NaN

  // A target counts only when it lies behind the current question, here 5. The question itself and
  // earlier ones become 0, while 6000 passes like any later number.
  EXPECT_EQ(ForwardTarget(5, 5), 0);
  EXPECT_EQ(ForwardTarget(3, 5), 0);
  EXPECT_EQ(ForwardTarget(6, 5), 6);
  EXPECT_EQ(ForwardTarget(6000, 5), 6000);
  EXPECT_EQ(ForwardTarget(0, 5), 0);

  // The id is written in decimal and filled to eight digits; 0xFFFFFF is 16777215, which needs
  // exactly eight.
  EXPECT_EQ(OwnDatabaseName(CLASSIFIER_DB_PREFIX, 12), "QERNCLS_00000012");
  EXPECT_EQ(OwnDatabaseName(ARRAY_DB_PREFIX, 0xFFFFFF), "QERNARR_16777215");
}

// ---- What the layouts have no room for is refused, never cut -----------------

TEST(PalmRecordLayout, UnrepresentableRecordsAreRefused) {
  struct Case {
    const char* what;
    QuestionRecord q;
    const char* message;
  };
  std::vector<Case> cases;
  QuestionRecord plain;
  plain.type = QUESTION_INTEGER;
  // One more than the three slots of the layout.
  plain.plainIntervals.resize(4);
  cases.push_back({"4 plain intervals", plain, "4 plain intervals, the layout has room for 3"});
  cases.push_back({"yes/no with 3", Choice(QUESTION_YES_NO, 3), "has 3 alternatives, not 2"});
  cases.push_back({"yes/no/dk with 2", Choice(QUESTION_YES_NO_DONT_KNOW, 2), "has 2 alternatives, not 3"});
  QuestionRecord longText = Choice(QUESTION_SINGLE_CHOICE, 1);
  // One character over the limit; `fits` below has the longest texts that are accepted.
  longText.text.assign(255, 'x');
  cases.push_back({"text 255", longText, "question text of 255 characters is longer than 254"});
  QuestionRecord longAlt = Choice(QUESTION_SINGLE_CHOICE, 1);
  longAlt.alternatives[0].name.assign(81, 'a');
  cases.push_back({"alternative 81", longAlt, "name of alternative 1 of 81 characters"});
  QuestionRecord zero = Choice(QUESTION_SINGLE_CHOICE, 1);
  // The length is given explicitly, because a string made from the literal alone would stop at the
  // zero and lose the very byte under test.
  zero.comment = std::string("a\0b", 3);
  cases.push_back({"zero byte", zero, "question comment holds a zero byte"});
  QuestionRecord unknown;
  unknown.type = 9;
  cases.push_back({"type 9", unknown, "question of type 9 has no handheld layout"});
  QuestionRecord huge;
  huge.type = QUESTION_INTEGER;
  // 6600 intervals fit a 16-bit count, but at 10 bytes each they need 66000 bytes. It is therefore
  // the record size that refuses them, not the count.
  huge.navigationIntervals.resize(6600);
  cases.push_back({"too large", huge, "larger than a handheld record"});
  for (const Case& c : cases) {
    Bytes b = {1, 2, 3};
    std::string why;
    EXPECT_FALSE(EncodeQuestionRecord(c.q, &b, &why)) << c.what;
    // Some expected messages are only the telling part of the reason, so they are searched for
    // instead of compared whole.
    EXPECT_NE(why.find(c.message), std::string::npos) << c.what << ": " << why;
  }
  QuestionRecord fits = Choice(QUESTION_SINGLE_CHOICE, 1);
  fits.text.assign(254, 'x');
  fits.comment.assign(254, 'y');
  fits.alternatives[0].name.assign(80, 'a');
  Bytes b;
  EXPECT_TRUE(EncodeQuestionRecord(fits, &b));
  // Text flags are kept for single choice only.
  QuestionRecord multi = Choice(QUESTION_MULTIPLE_CHOICE, 1);
  multi.alternatives[0].textFlag = 1;
  ASSERT_TRUE(EncodeQuestionRecord(multi, &b));
  // The typed part starts at 4, so this is the flag byte of the first alternative, which was set
  // to 1 above.
  EXPECT_EQ(b[4 + TYPED_ALTERNATIVES + ALTERNATIVE_TEXT_FLAG], 0);

  // A rule of 65000 bytes fits, one more byte does not.
  RuleRecord rule;
  rule.message.assign(3, 'm');
  rule.conditions.resize(1);
  // Of the 65000 bytes, 4 go to the rule's start, 12 to the condition and 4 to "mmm" with its
  // terminator. The remaining 64980 bytes hold 32490 values.
  rule.conditions[0].values.resize((65000 - 4 - 12 - 4) / 2);
  std::string why;
  ASSERT_TRUE(EncodeRuleRecord(rule, &b, &why)) << why;
  EXPECT_EQ(b.size(), 65000u);
  // Two more characters keep the values as they are and give 65002 bytes.
  rule.message.assign(5, 'm');
  EXPECT_FALSE(EncodeRuleRecord(rule, &b, &why));
  EXPECT_EQ(why, "rule record of 65002 bytes is larger than 65000");
  // With the conditions gone the record would be only 256 bytes, so this refusal comes from the
  // limit on the message length and not from the record size.
  rule.message.assign(251, 'm');
  rule.conditions.clear();
  EXPECT_FALSE(EncodeRuleRecord(rule, &b, &why));

  EXPECT_FALSE(EncodeListTemplateRecord({std::string(81, 'n'), 0, 0, 0}, &b, &why));
  EXPECT_TRUE(EncodeListTemplateRecord({std::string(80, 'n'), 0, 0, 0}, &b, &why));
  // A name of 80 characters in the 82-byte field still leaves the field's last byte zero.
  EXPECT_EQ(b[81], 0);
  EXPECT_FALSE(EncodeListClassfRecord({std::string(65, 'n'), 0, 0, 0}, &b, &why));
  EXPECT_FALSE(EncodeClassifierValueRecord({1, 1, std::string(81, 'v')}, &b, &why));
  // In this record an 81-character name is accepted, one more than in the template list, since the
  // 82-byte field then still has room for the terminator.
  EXPECT_FALSE(EncodeListArraysRecord({1, std::string(82, 'a'), 0, {}}, &b, &why));
  EXPECT_TRUE(EncodeListArraysRecord({1, std::string(81, 'a'), 0, {}}, &b, &why));
  AnswerRecord dates;
  // Fifteen characters would fill the whole date field and leave no room for its terminator.
  dates.created.assign(15, '1');
  EXPECT_FALSE(EncodeAnswerRecord(dates, &b, &why));
}

// ---- Conversions and round trips ---------------------------------------------

TEST(PalmRecordConversion, BothDirectionsAreInverse) {
  // The values have two different bytes, so that each swap changes the record and a field left out
  // by one direction would show in the comparison.
  QuestionRecord q = Choice(QUESTION_SINGLE_CHOICE, 3);
  q.comment = "c";
  q.blankJump = 0x0102;
  q.alternatives[1].target = 0x0A0B;
  Bytes image;
  ASSERT_TRUE(BuildQuestionRecord(q, &image));
  // `image` stays in host order as the reference; the conversions work in place on the copy.
  Bytes bytes = image;
  ASSERT_TRUE(QuestionRecordToHandheld(bytes.data(), bytes.size()));
  EXPECT_NE(bytes, image);
  long typed = QuestionTypedPartOffset(bytes.data(), bytes.size());
  ASSERT_EQ(typed, 4);
  EXPECT_EQ(LoadHandheld16(bytes.data() + typed + TYPED_BLANK_JUMP), 0x0102);
  EXPECT_EQ(LoadHandheld16(bytes.data() + typed + TYPED_ALTERNATIVE_COUNT), 3);
  // Converting the typed part alone restores the whole record, because the texts before it were
  // not changed on the way out.
  ASSERT_TRUE(QuestionTypedPartToHost(bytes.data() + typed, bytes.size() - typed));
  EXPECT_EQ(bytes, image);

  // The first condition has three values and the second none, so the walk has to step by 12 + 6
  // bytes and then by 12 alone.
  RuleRecord rule{0, {{1, 2, 3, 4, {5, 6, 7}}, {8, 9, 10, 11, {}}}, "msg"};
  ASSERT_TRUE(BuildRuleRecord(rule, &image));
  bytes = image;
  ASSERT_TRUE(RuleRecordToHandheld(bytes.data(), bytes.size()));
  ASSERT_TRUE(RuleRecordToHost(bytes.data(), bytes.size()));
  EXPECT_EQ(bytes, image);

  // One entry has its smallest area and the other a larger one, so both ways of giving an area
  // length pass through the conversion.
  TextAnswerRecord texts{1, 2, {3, 4}, {{0, "one", 0}, {5, "two", 8}}};
  ASSERT_TRUE(BuildTextAnswerRecord(texts, &image));
  bytes = image;
  ASSERT_TRUE(TextAnswerRecordToHandheld(bytes.data(), bytes.size()));
  EXPECT_EQ(LoadHandheld32(bytes.data()), 1u);
  ASSERT_TRUE(TextAnswerRecordToHost(bytes.data(), bytes.size()));
  EXPECT_EQ(bytes, image);

  uint8_t field[4] = {0xC0, 0xA0, 0x00, 0x00};  // -5.0f in handheld order
  ASSERT_TRUE(AnswerFieldToHost(field, 4, QUESTION_REAL));
  float f;
  std::memcpy(&f, field, 4);
  EXPECT_EQ(f, -5.0f);
  // The width must be the one the type has: an integer needs 4 bytes and a single choice 2, so 3
  // and 1 are refused. A yes/no answer has 1 byte and is accepted with nothing to swap.
  EXPECT_FALSE(AnswerFieldToHost(field, 3, QUESTION_INTEGER));
  EXPECT_FALSE(AnswerFieldToHost(field, 1, QUESTION_SINGLE_CHOICE));
  EXPECT_TRUE(AnswerFieldToHost(field, 1, QUESTION_YES_NO));
}

TEST(PalmRecordConversion, DecodeGivesBackWhatWasEncoded) {
  Bytes b;
  ListTemplateRecord lt{"T", 3, 4, 5}, lt2;
  ASSERT_TRUE(EncodeListTemplateRecord(lt, &b));
  ASSERT_TRUE(DecodeListTemplateRecord(b.data(), b.size(), &lt2));
  EXPECT_EQ(lt2.name, "T");
  EXPECT_EQ(lt2.questionCount, 3);
  EXPECT_EQ(lt2.ruleCount, 4);
  EXPECT_EQ(lt2.firstIndex, 5);

  QuestionRecord q;
  q.text = "How old?";
  q.comment = "years";
  q.type = QUESTION_REAL;
  q.flags = 0x21;
  q.blankJump = 4;
  q.jump = 9;
  // The second interval uses 1 and 2 as plain bit patterns; the record does not interpret bounds,
  // even for a real question.
  q.plainIntervals = {{FloatBits(0.5f), FloatBits(99.5f)}, {1, 2}};
  q.navigationIntervals = {{3, 4, 5}, {6, 7, 8}};
  QuestionRecord q2;
  ASSERT_TRUE(EncodeQuestionRecord(q, &b));
  ASSERT_TRUE(DecodeQuestionRecord(b.data(), b.size(), &q2));
  EXPECT_EQ(q2.text, q.text);
  EXPECT_EQ(q2.comment, q.comment);
  EXPECT_EQ(q2.flags, q.flags);
  EXPECT_EQ(q2.blankJump, 4);
  EXPECT_EQ(q2.jump, 9);
  ASSERT_EQ(q2.plainIntervals.size(), 2u);
  EXPECT_EQ(q2.plainIntervals[0].to, FloatBits(99.5f));
  ASSERT_EQ(q2.navigationIntervals.size(), 2u);
  EXPECT_EQ(q2.navigationIntervals[1].target, 8);

  QuestionRecord choice = Choice(QUESTION_YES_NO_DONT_KNOW, 3);
  ASSERT_TRUE(EncodeQuestionRecord(choice, &b));
  // q2 still holds the question decoded above, so three alternatives here also show that decoding
  // replaces the old value.
  ASSERT_TRUE(DecodeQuestionRecord(b.data(), b.size(), &q2));
  ASSERT_EQ(q2.alternatives.size(), 3u);
  EXPECT_EQ(q2.alternatives[2].code, 3);
  EXPECT_EQ(q2.alternatives[2].name, "A2");

  RuleRecord rule{2, {{-3, 4, 7, FloatBits(2.5f), {9, 10}}}, "Check"}, rule2;
  ASSERT_TRUE(EncodeRuleRecord(rule, &b));
  ASSERT_TRUE(DecodeRuleRecord(b.data(), b.size(), &rule2));
  EXPECT_EQ(rule2.status, 2);
  ASSERT_EQ(rule2.conditions.size(), 1u);
  // A negative question number must keep its sign through the unsigned 16-bit field.
  EXPECT_EQ(rule2.conditions[0].question, -3);
  EXPECT_EQ(rule2.conditions[0].op, 7);
  EXPECT_EQ(rule2.conditions[0].value, FloatBits(2.5f));
  EXPECT_EQ(rule2.conditions[0].values, (std::vector<uint16_t>{9, 10}));
  EXPECT_EQ(rule2.message, "Check");

  ListClassfRecord lc{"Towns", 0, 300, 0}, lc2;
  ASSERT_TRUE(EncodeListClassfRecord(lc, &b));
  ASSERT_TRUE(DecodeListClassfRecord(b.data(), b.size(), &lc2));
  EXPECT_EQ(lc2.name, "Towns");
  EXPECT_EQ(lc2.valueCount, 300);

  ClassifierValueRecord cv{77, -123456, "Kyiv"}, cv2;
  ASSERT_TRUE(EncodeClassifierValueRecord(cv, &b));
  ASSERT_TRUE(DecodeClassifierValueRecord(b.data(), b.size(), &cv2));
  EXPECT_EQ(cv2.listId, 77u);
  // The code is a signed 32-bit number, unlike the list id before it.
  EXPECT_EQ(cv2.code, -123456);
  EXPECT_EQ(cv2.text, "Kyiv");

  ListArraysRecord la{0x00123456, "Morning", 5, {1, 2, 3, 4}}, la2;
  ASSERT_TRUE(EncodeListArraysRecord(la, &b));
  ASSERT_TRUE(DecodeListArraysRecord(b.data(), b.size(), &la2));
  EXPECT_EQ(la2.templateId, 0x00123456u);
  EXPECT_EQ(la2.name, "Morning");
  EXPECT_EQ(la2.unusedLong, 5u);
  EXPECT_EQ(la2.unusedBytes, la.unusedBytes);

  AnswerRecord ar, ar2;
  ar.created = "20240101000000";
  ar.answers = {1, 2, 3, 4, 5};
  ASSERT_TRUE(EncodeAnswerRecord(ar, &b));
  ASSERT_TRUE(DecodeAnswerRecord(b.data(), b.size(), &ar2));
  EXPECT_EQ(ar2.created, ar.created);
  // `changed` was not set; its zero field must come back as an empty text and not as 15 zero
  // characters.
  EXPECT_EQ(ar2.changed, "");
  EXPECT_EQ(ar2.answers, ar.answers);

  TextAnswerRecord ta{0, 0, {}, {{3, "first", 0}, {7, "second", 10}}}, ta2;
  ASSERT_TRUE(EncodeTextAnswerRecord(ta, &b));
  ASSERT_TRUE(DecodeTextAnswerRecord(b.data(), b.size(), &ta2));
  ASSERT_EQ(ta2.entries.size(), 2u);
  EXPECT_EQ(ta2.entries[0].questionIndex, 3);
  // The length given was 0, and decoding returns the area actually written: "first" and its
  // terminator, 6 bytes. The second entry keeps its 10, though its text needs 7.
  EXPECT_EQ(ta2.entries[0].areaLength, 6);
  EXPECT_EQ(ta2.entries[1].text, "second");
  EXPECT_EQ(ta2.entries[1].areaLength, 10);

  SyncStatePreference pref;
  auto pb = EncodeSyncStatePreference({3, 0});
  ASSERT_TRUE(DecodeSyncStatePreference(pb.data(), pb.size(), &pref));
  EXPECT_EQ(pref.keptByte, 3);
  EXPECT_EQ(pref.state, 0);
}

// ---- Records from the handheld are outside input ----------------------------

TEST(PalmRecordInput, EveryTruncationIsRefusedOrBounded) {
  // Every prefix of every record either decodes from the bytes it has or is
  // refused; none is read past its end (the copies are exactly that long).
  std::vector<Bytes> records(8);
  // The index in `records` is the kind in the switch below, so the order of these lines and of the
  // cases must agree.
  ASSERT_TRUE(EncodeListTemplateRecord({"T", 1, 2, 3}, &records[0]));
  QuestionRecord q = Choice(QUESTION_SINGLE_CHOICE, 2);
  q.comment = "cc";
  ASSERT_TRUE(EncodeQuestionRecord(q, &records[1]));
  ASSERT_TRUE(EncodeRuleRecord({0, {{1, 2, 3, 4, {5, 6}}}, "m"}, &records[2]));
  ASSERT_TRUE(EncodeListClassfRecord({"C", 0, 1, 0}, &records[3]));
  ASSERT_TRUE(EncodeClassifierValueRecord({1, 2, "v"}, &records[4]));
  ASSERT_TRUE(EncodeListArraysRecord({1, "A", 0, {}}, &records[5]));
  ASSERT_TRUE(EncodeAnswerRecord({{}, "1", "2", 0, {1, 2}}, &records[6]));
  ASSERT_TRUE(EncodeTextAnswerRecord({0, 0, {}, {{1, "t", 0}}}, &records[7]));
  for (size_t kind = 0; kind < records.size(); ++kind) {
    const Bytes& full = records[kind];
    // Stops one byte short of the full record, so every cut really lacks something.
    for (size_t cut = 0; cut < full.size(); ++cut) {
      auto part = std::make_unique<uint8_t[]>(cut + 1);
      std::memcpy(part.get(), full.data(), cut);
      const uint8_t* p = part.get();
      std::string why;
      bool ok = true;
      switch (kind) {
        case 0: {
          ListTemplateRecord v;
          ok = DecodeListTemplateRecord(p, cut, &v, &why);
          break;
        }
        case 1: {
          QuestionRecord v;
          ok = DecodeQuestionRecord(p, cut, &v, &why);
          break;
        }
        case 2: {
          RuleRecord v;
          ok = DecodeRuleRecord(p, cut, &v, &why);
          break;
        }
        case 3: {
          ListClassfRecord v;
          ok = DecodeListClassfRecord(p, cut, &v, &why);
          break;
        }
        case 4: {
          ClassifierValueRecord v;
          ok = DecodeClassifierValueRecord(p, cut, &v, &why);
          break;
        }
        case 5: {
          ListArraysRecord v;
          ok = DecodeListArraysRecord(p, cut, &v, &why);
          break;
        }
        case 6: {
          AnswerRecord v;
          ok = DecodeAnswerRecord(p, cut, &v, &why);
          break;
        }
        case 7: {
          TextAnswerRecord v;
          ok = DecodeTextAnswerRecord(p, cut, &v, &why);
          break;
        }
      }
      // Only the answer record's answer area may be shorter than what was
      // written: its width comes from the template, not from the record.
      if (kind == 6 && cut >= ANSWER_FIELDS) {
        EXPECT_TRUE(ok) << cut;
      } else {
        EXPECT_FALSE(ok) << "kind " << kind << " cut " << cut;
        // A refusal must also give its reason, since that is what a caller can report.
        EXPECT_FALSE(why.empty()) << "kind " << kind << " cut " << cut;
      }
    }
  }
}

TEST(PalmRecordInput, DamagedCountsAndLengthsGiveTheReason) {
  Bytes text;
  // The offsets in the cases follow from this record: the count at 10, the first entry at 12 with
  // its length at 14, and the second at 12 + 4 + 4 = 20 with its length at 22. The whole record
  // has 27 bytes.
  ASSERT_TRUE(EncodeTextAnswerRecord({0, 0, {}, {{1, "abc", 0}, {2, "de", 0}}}, &text));
  struct Case {
    const char* what;
    size_t at;
    Bytes patch;
    const char* message;
  };
  const Case textCases[] = {
      {"count too large", 10, {0x00, 0x03}, "text entry 3 of 3 runs past the end of the 27-byte record"},
      {"length past end", 14, {0x00, 0x20}, "text entry 1 of 32 bytes runs past the end"},
      {"second length past end", 22, {0xFF, 0xFF}, "text entry 2 of 65535 bytes runs past the end"},
  };
  for (const Case& c : textCases) {
    Bytes b = text;
    // The patches are written high byte first, as the bytes are still in handheld order: 0x00,
    // 0x20 is a length of 32.
    std::copy(c.patch.begin(), c.patch.end(), b.begin() + c.at);
    TextAnswerRecord v;
    std::string why;
    EXPECT_FALSE(DecodeTextAnswerRecord(b.data(), b.size(), &v, &why)) << c.what;
    EXPECT_NE(why.find(c.message), std::string::npos) << c.what << ": " << why;
    // The conversion refuses it too, and leaves the bytes untouched.
    Bytes before = b;
    EXPECT_FALSE(TextAnswerRecordToHost(b.data(), b.size())) << c.what;
    EXPECT_EQ(b, before) << c.what;
  }
  // A text that fills its area without a terminator ends with the area.
  Bytes b = text;
  // The first text starts at 16, behind its index and length, so its terminator is at 16 + 3 = 19.
  b[19] = 'x';  // the terminator of "abc"
  TextAnswerRecord v;
  ASSERT_TRUE(DecodeTextAnswerRecord(b.data(), b.size(), &v));
  EXPECT_EQ(v.entries[0].text, "abcx");
  // The second entry is still found, because the step goes by the area length and not by the end
  // of the text.
  EXPECT_EQ(v.entries[1].text, "de");

  Bytes q;
  ASSERT_TRUE(EncodeQuestionRecord(Choice(QUESTION_SINGLE_CHOICE, 1), &q));
  Bytes damaged = q;
  // The count is high byte first, so + 1 reaches its low byte. Two alternatives need 8 + 2 * 88 =
  // 184 bytes, and the typed part has 8 + 88 = 96.
  damaged[4 + TYPED_ALTERNATIVE_COUNT + 1] = 2;  // 2 alternatives in the room of 1
  QuestionRecord qv;
  std::string why;
  EXPECT_FALSE(DecodeQuestionRecord(damaged.data(), damaged.size(), &qv, &why));
  EXPECT_EQ(why, "2 alternatives need 184 bytes, the typed part has 96");
  // Three characters without a zero: the search for the first terminator ends at the record's end.
  damaged = Bytes{'a', 'b', 'c'};
  EXPECT_FALSE(DecodeQuestionRecord(damaged.data(), damaged.size(), &qv, &why));
  EXPECT_EQ(why, "question record ends inside its texts");
  EXPECT_EQ(QuestionTypedPartOffset(damaged.data(), damaged.size()), -1);

  // A question type without a layout decodes to its header: it has no answer field.
  damaged = Bytes{'q', 0, 0, 0, 44, 0x05, 0x00, 0x01, 0x00, 0x02};
  // 'q', two terminators and the pad put the type 44 at offset 4. What follows is exactly the rest
  // of the 6-byte header, so the record is accepted with nothing behind it.
  ASSERT_TRUE(DecodeQuestionRecord(damaged.data(), damaged.size(), &qv, &why)) << why;
  EXPECT_EQ(qv.type, 44);
  EXPECT_EQ(qv.flags, 5);
  EXPECT_EQ(qv.blankJump, 1);
  EXPECT_EQ(qv.jump, 2);
  EXPECT_EQ(AnswerFieldWidth(qv), -1);

  Bytes rule;
  ASSERT_TRUE(EncodeRuleRecord({0, {{1, 2, 3, 4, {5}}}, "m"}, &rule));
  // The first condition starts at 4, and + 1 is the low byte of its value count. The 20-byte rule
  // has (20 - 4 - 12) / 2 = 2 values' room behind the condition, so 9 cannot fit.
  rule[4 + CONDITION_VALUE_COUNT + 1] = 9;
  RuleRecord rv;
  EXPECT_FALSE(DecodeRuleRecord(rule.data(), rule.size(), &rv, &why));
  EXPECT_EQ(why, "the 9 listed values of condition 1 run past the end of the 20-byte rule");

  // One byte short of the 41 that come before the answers.
  Bytes answers(40, 0);
  AnswerRecord av;
  EXPECT_FALSE(DecodeAnswerRecord(answers.data(), answers.size(), &av, &why));
  EXPECT_EQ(why, "AnswerRecord of 40 bytes is shorter than its 41-byte layout");
  // Unterminated dates stop at their field's end.
  answers.assign(41, '7');
  ASSERT_TRUE(DecodeAnswerRecord(answers.data(), answers.size(), &av, &why));
  // A date yields at most 14 characters, the last byte of its 15-byte field being kept for the
  // terminator. At 41 bytes the record ends where the answers would begin, so they are empty.
  EXPECT_EQ(av.created, std::string(14, '7'));
  EXPECT_TRUE(av.answers.empty());

  // 94 is the whole layout: 4 bytes of id, 82 of name and 8 behind it. With no zero in the name
  // field, the text stops at 81 characters.
  Bytes list(94, 'n');
  ListArraysRecord lv;
  ASSERT_TRUE(DecodeListArraysRecord(list.data(), list.size(), &lv));
  EXPECT_EQ(lv.name.size(), 81u);
  EXPECT_FALSE(DecodeListArraysRecord(list.data(), 93, &lv, &why));
  EXPECT_EQ(why, "ListArraysRecord of 93 bytes is shorter than its 94-byte layout");

  SyncStatePreference pv;
  // The preference has two bytes, so one byte is too few.
  EXPECT_FALSE(DecodeSyncStatePreference(list.data(), 1, &pv, &why));
}

}  // namespace
