// The array-file reader and the template-file reader against files made byte
// by byte (and by the template writer), many of them broken on purpose.
#include "exchange/array_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "exchange/array_format.h"
#include "exchange/array_writer.h"
#include "exchange/template_reader.h"
#include "exchange/template_writer.h"
#include "exchange/testing/field_bytes.h"
#include "platform/device/testing/scoped_root.h"

namespace {

using namespace exchange;

// Type 5 holds one bit per alternative code, rounded up to whole bytes: a largest code of 8 fits
// in 1 byte, 9 needs 2 and 512 needs 64. Zero or a negative largest code still takes one byte. The
// unknown type 0 is given 4 bytes.
TEST(ArrayFormatTest, FieldSizesAndBitOrder) {
  const struct {
    uint8_t type;
    int32_t largest;
    int32_t size;
  } cases[] = {{1, 0, 2},  {2, 0, 1},    {3, 0, 4}, {5, 0, 1}, {5, -3, 1}, {5, 8, 1},  {5, 9, 2},
               {5, 12, 2}, {5, 512, 64}, {6, 0, 4}, {7, 0, 2}, {8, 0, 2},  {21, 0, 4}, {0, 0, 4}};
  for (const auto& c : cases) EXPECT_EQ(ArrayFieldSize(c.type, c.largest), c.size) << int(c.type) << " " << c.largest;
  // The lowest bit changes places with the highest, the second lowest with the second highest, and
  // so on; doing it twice must give the byte back.
  EXPECT_EQ(ReverseBits(0x01), 0x80);
  EXPECT_EQ(ReverseBits(0x02), 0x40);
  EXPECT_EQ(ReverseBits(0xF0), 0x0F);
  for (int b = 0; b < 256; ++b) EXPECT_EQ(ReverseBits(ReverseBits(static_cast<uint8_t>(b))), b);
}

// Fixture that writes hand-made bytes to a file and reads them against `questions`. A test may
// replace or clear that list before calling Read, but the header's answer size and question count
// must then fit it.
class ArrayReaderTest : public ::testing::Test {
 protected:
  std::string Path() const { return root.Path("a.arr"); }
  // Each call overwrites the same file, so a test can read several byte strings in turn. An empty
  // user asks for the plain form.
  bool Read(const Bytes& b, ArrayFile& file, std::string& error, const std::string& user = "") {
    WriteHostFile(Path(), b.s);
    return ReadArrayFile(Path(), user, questions, file, error);
  }
  // SingleChoice, Text, Integer, MultipleChoice of codes up to 12, classifier.
  std::vector<ArrayQuestion> questions = {{1, 0}, {2, 0}, {6, 0}, {5, 12}, {21, 0}};
  // The defaults fit the five questions above: 2 + 1 + 4 + 2 + 4 = 13 answer bytes. A test with
  // another list has to pass its own size and count.
  static Bytes Header(uint16_t answerBytes = 13, uint16_t count = 5) {
    Bytes b;
    b.Word(0x8946).Word(2).Text("Array").Text("Template").Word(answerBytes).Word(count);
    return b;
  }
  // The six texts that open a record, of which only the first is filled. It appends to the given
  // Bytes and returns the same object, so the answer fields can be chained on.
  static Bytes& Dates(Bytes& b) { return b.Text("20240305140709").Text("").Text("").Text("").Text("").Text(""); }
  ScopedDeviceRoot root;
};

TEST_F(ArrayReaderTest, DecodesEveryField) {
  Bytes b = Header();
  // In the multiple choice bytes the lowest code sits in the highest bit. 0x80 is code 1; in the
  // second byte, which starts at code 9, 0x50 has the bits 0x40 and 0x10 set, giving codes 10 and
  // 12.
  Dates(b).Word(2).Byte(1).Float(-7.0f).Byte(0x80).Byte(0x50).Long(99);
  // Typed texts follow the answer part as pairs of question index and text, closed by 0xFFFF. The
  // index counts from 0, so 1 is the Text question and 2 the Integer one, which shows that a
  // question of another type can carry a text as well.
  b.Word(1).Text("typed").Word(2).Text("why").Word(0xFFFF);
  // A record with nothing answered: all ones for the choice, number and classifier fields, zero
  // for the Text flag and the multiple choice bits.
  Dates(b).Word(0xFFFF).Byte(0).Long(0xFFFFFFFF).Byte(0).Byte(0).Long(0xFFFFFFFF).Word(0xFFFF);
  ArrayFile file;
  std::string error;
  ASSERT_TRUE(Read(b, file, error)) << error;
  EXPECT_EQ(file.arrayName, "Array");
  EXPECT_EQ(file.templateName, "Template");
  ASSERT_EQ(file.records.size(), 2u);
  const auto& a = file.records[0].answers;
  EXPECT_EQ(file.records[0].firstStored, "20240305140709");
  EXPECT_EQ(a[0].code, 2);
  EXPECT_TRUE(a[1].answered);
  EXPECT_EQ(a[1].text, "typed");
  EXPECT_EQ(a[2].code, -7);
  // An Integer question is stored as a Float, and the reader gives both the number and its whole
  // value as the code.
  EXPECT_EQ(a[2].number, -7.0f);
  EXPECT_EQ(a[2].text, "why");
  EXPECT_EQ(a[3].codes, (std::vector<int32_t>{1, 10, 12}));
  EXPECT_EQ(a[4].code, 99);
  for (const ArrayAnswer& empty : file.records[1].answers) EXPECT_FALSE(empty.answered);
  EXPECT_TRUE(file.records[1].textAnswers.empty());

  // Without the template only the raw answer part is kept.
  questions.clear();
  // The same ArrayFile is passed again, so this also checks that the decoded answers of the first
  // read do not stay behind.
  ASSERT_TRUE(Read(b, file, error)) << error;
  EXPECT_EQ(file.records[0].answerBytes.size(), 13u);
  EXPECT_TRUE(file.records[0].answers.empty());
  // The text answers carry their own index and length, so they can be listed without knowing the
  // questions.
  EXPECT_EQ(file.records[0].textAnswers.size(), 2u);
}

// The file has no record count; ending right after the header is a sound file with no records.
TEST_F(ArrayReaderTest, HeaderOnly) {
  ArrayFile file;
  std::string error;
  ASSERT_TRUE(Read(Header(), file, error)) << error;
  EXPECT_TRUE(file.records.empty());
}

// Each case damages one thing in an otherwise well-formed file, and the exact message shows which
// check stopped the reading. Records are counted from 1 in the messages.
TEST_F(ArrayReaderTest, BrokenFiles) {
  Bytes good = Header();
  Dates(good).Word(2).Byte(0).Long(0xFFFFFFFF).Byte(0).Byte(0).Long(5).Word(0xFFFF);
  Bytes badMagic = good;
  // The magic is stored low byte first, so this turns 0x8946 into 0x8945, the number that starts a
  // plain template file.
  badMagic.s[0] = 0x45;
  Bytes badVersion;  // `good` with version 3 in byte 2
  badVersion.s = ReadHostFile(EXCHANGE_TEST_DATA "/version_3.arr");
  Bytes badIndex = Header();
  // Index 7 lies outside the five questions, whose indexes run from 0 to 4.
  Dates(badIndex).Word(2).Byte(0).Long(0xFFFFFFFF).Byte(0).Byte(0).Long(5).Word(7).Text("x").Word(0xFFFF);
  Bytes noEnd = good;
  // Half of the closing 0xFFFF is left, so the answer part is complete and the failure comes after
  // it.
  noEnd.s.resize(noEnd.s.size() - 1);
  Bytes cutAnswers = good;
  // The 8 bytes cut are the record end (2), the classifier (4) and the multiple choice field (2),
  // which leaves 7 of the 13 answer bytes.
  cutAnswers.s.resize(cutAnswers.s.size() - 8);
  const struct {
    const char* what;
    Bytes bytes;
    std::string error;
  } cases[] = {
      {"magic", badMagic, "Invalid file header"},
      {"version", badVersion, "Unsupported file version 3"},
      {"text answer index", badIndex, "record 1: a text answer names question index 7"},
      {"record end", noEnd, "record 1: a text answer or the record end cannot be read"},
      {"answer part", cutAnswers, "record 1: the answer part cannot be read"},
      {"template", Header(14),
       "the template (5 questions, 13 answer bytes) does not match the file (5 questions, 14 "
       "answer bytes)"},
  };
  // A fresh file and error for each case, so that no message can be left from the case before.
  for (const auto& c : cases) {
    ArrayFile file;
    std::string error;
    EXPECT_FALSE(Read(c.bytes, file, error)) << c.what;
    EXPECT_EQ(error, c.error) << c.what;
  }
  ArrayFile file;
  std::string error;
  // Asking for a user's file must fail on a plain one even though its contents are well formed.
  EXPECT_FALSE(Read(good, file, error, "Anna"));
  EXPECT_EQ(error, "the file is in the plain form, not for a Palm user");
}

// An Integer field is read back as the number it holds, never wrapped.
TEST_F(ArrayReaderTest, IntegersBeyondThirtyTwoBitsAreNotWrapped) {
  // Four fields of 4 bytes each, hence the 16 and 4 given to Header.
  questions = {{6, 0}, {6, 0}, {6, 0}, {6, 0}};
  Bytes b = Header(16, 4);
  // All four values are exact as floats. 2147483648 is one more than the largest int32_t, while
  // -2147483648 is the smallest and still fits; 2.5 is in range but not whole.
  Dates(b).Float(2147483648.0f).Float(-2147483648.0f).Float(16777216.0f).Float(2.5f).Word(0xFFFF);
  ArrayFile file;
  std::string error;
  ASSERT_TRUE(Read(b, file, error)) << error;
  const auto& a = file.records.at(0).answers;
  // When the value has no int32_t form, wholeNumber is false and number still holds what the file
  // says.
  EXPECT_FALSE(a[0].wholeNumber);
  EXPECT_EQ(a[0].number, 2147483648.0f);
  EXPECT_TRUE(a[1].wholeNumber);
  EXPECT_EQ(a[1].code, INT32_MIN);
  EXPECT_TRUE(a[2].wholeNumber);
  EXPECT_EQ(a[2].code, 16777216);
  EXPECT_FALSE(a[3].wholeNumber);
}

// A field decoded into one answer reused across fields and records holds what
// the reader decodes into a fresh one, nothing left from the answer before.
TEST_F(ArrayReaderTest, DecodingIntoAReusedAnswerMatchesTheReader) {
  Bytes b = Header();
  Dates(b).Word(2).Byte(1).Float(-7.0f).Byte(0x80).Byte(0x50).Long(99);
  b.Word(1).Text("typed").Word(0xFFFF);
  Dates(b).Word(0xFFFF).Byte(0).Long(0xFFFFFFFF).Byte(0).Byte(0).Long(0xFFFFFFFF).Word(0xFFFF);
  // The same bytes are read twice: `decoded` holds the reader's own answers, `raw` the undecoded
  // answer part that the loop below decodes itself.
  ArrayFile decoded, raw;
  std::string error;
  ASSERT_TRUE(Read(b, decoded, error)) << error;
  // Copied before the list is cleared, because the loop still needs the types and largest codes to
  // find its way through the raw bytes.
  const std::vector<ArrayQuestion> given = questions;
  questions.clear();
  ASSERT_TRUE(Read(b, raw, error)) << error;
  ArrayAnswer reused;
  // Start with stale contents, so that even the first decoded field has something to clear away.
  reused.text = "left over";
  reused.hasText = true;
  for (size_t r = 0; r < raw.records.size(); ++r) {
    size_t offset = 0;
    for (size_t k = 0; k < given.size(); ++k) {
      DecodeArrayAnswer(given[k], raw.records[r].answerBytes.data() + offset, reused);
      // The fields lie back to back without padding, so the offsets here are 0, 2, 3, 7 and 9. The
      // decoder does not report how far it got; the size has to come from ArrayFieldSize.
      offset += static_cast<size_t>(ArrayFieldSize(given[k].type, given[k].largestAlternativeKod));
      const ArrayAnswer& want = decoded.records[r].answers[k];
      EXPECT_EQ(reused.answered, want.answered) << r << " " << k;
      EXPECT_EQ(reused.code, want.code) << r << " " << k;
      EXPECT_EQ(reused.number, want.number) << r << " " << k;
      EXPECT_EQ(reused.wholeNumber, want.wholeNumber) << r << " " << k;
      EXPECT_EQ(reused.codes, want.codes) << r << " " << k;
      // Compared with empty rather than with `want`: the typed text is not part of the answer
      // field, so decoding a field alone leaves no text, while the reader's answer to question 1
      // does have one.
      EXPECT_FALSE(reused.hasText);
      EXPECT_TRUE(reused.text.empty());
    }
  }
}

// Every field the encoder writes decodes to the answer it was given, and the
// form of a file is told by its first two bytes.
TEST(ArrayFieldCodecTest, EncodeThenDecodeGivesTheAnswerBack) {
  // One question, one answer to it, and the exact field bytes expected between the record's
  // opening texts and its end.
  struct Case {
    ArrayQuestion q;
    ArrayAnswer a;
    std::vector<uint8_t> bytes;
  };
  auto answer = [](bool answered, int32_t code, float number, bool whole, std::vector<int32_t> codes) {
    ArrayAnswer a;
    a.answered = answered;
    a.code = code;
    a.number = number;
    a.wholeNumber = whole;
    a.codes = std::move(codes);
    return a;
  };
  // Bytes are little-endian: 1.5 is 0x3FC00000, 7 as a Float is 0x40E00000, and 4711 is 0x1267.
  // Codes 1 and 8 are the two outer bits of the first byte (0x81), and code 9 is the top bit of
  // the second (0x80). Most types appear both answered and unanswered, since the empty form
  // differs: all ones, or zero for Text and MultipleChoice.
  const std::vector<Case> cases = {
      {{SingleChoice, 3}, answer(true, 3, 0, false, {}), {0x03, 0x00}},
      {{SingleChoice, 3}, answer(false, 0, 0, false, {}), {0xFF, 0xFF}},
      {{YesNo, 0}, answer(true, 2, 0, false, {}), {0x02, 0x00}},
      {{Text, 0}, answer(true, 0, 0, false, {}), {0x01}},
      {{Text, 0}, answer(false, 0, 0, false, {}), {0x00}},
      {{Real, 0}, answer(true, 0, 1.5f, false, {}), {0x00, 0x00, 0xC0, 0x3F}},
      {{Real, 0}, answer(false, 0, 0, false, {}), {0xFF, 0xFF, 0xFF, 0xFF}},
      {{Integer, 0}, answer(true, 7, 7, true, {}), {0x00, 0x00, 0xE0, 0x40}},
      {{Integer, 0}, answer(false, 0, 0, false, {}), {0xFF, 0xFF, 0xFF, 0xFF}},
      {{MultipleChoice, 12}, answer(true, 0, 0, false, {1, 8, 9}), {0x81, 0x80}},
      {{MultipleChoice, 12}, answer(false, 0, 0, false, {}), {0x00, 0x00}},
      {{ArrayTypeOf(25), 0}, answer(true, 4711, 0, false, {}), {0x67, 0x12, 0x00, 0x00}},
      {{ArrayTypeOf(25), 0}, answer(false, 0, 0, false, {}), {0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << int(c.q.type) << (c.a.answered ? " answered" : " none"));
    ArrayRecordWriter w;
    w.Begin("", "");
    // An empty text is only its 16-bit length, 2 bytes, so the answer field starts at byte 12.
    const size_t start = 6 * 2;  // six empty texts
    EncodeArrayAnswer(w, c.q, c.a);
    std::string record;
    // WriteTo needs a real stream, but the comparison uses the copy it puts in `record`; the
    // temporary file is never read back.
    FILE* sink = std::tmpfile();
    ASSERT_NE(sink, nullptr);
    const bool written = w.WriteTo(ExchangeStream(sink, {}, ""), &record);
    // Closed before the assertion, which returns from the test on failure and would otherwise
    // leave the stream open.
    std::fclose(sink);
    ASSERT_TRUE(written);
    ASSERT_EQ(record.size(), start + c.bytes.size() + 2);  // and the record end
    const std::vector<uint8_t> field(record.begin() + static_cast<long>(start),
                                     record.begin() + static_cast<long>(start + c.bytes.size()));
    EXPECT_EQ(field, c.bytes);
    ArrayAnswer back;
    DecodeArrayAnswer(c.q, field.data(), back);
    EXPECT_EQ(back.answered, c.a.answered);
    // For an unanswered field only the flag and the empty code list are compared; code and number
    // carry no meaning then.
    if (c.a.answered) {
      EXPECT_EQ(back.code, c.a.code);
      EXPECT_EQ(back.number, c.a.number);
    }
    EXPECT_EQ(back.codes, c.a.codes);
  }
  // Two bytes decide the form, low byte of the magic first. A third byte changes nothing, and a
  // single byte is too short to tell even when it matches.
  EXPECT_EQ(ArrayFormOf(std::string("\x46\x89", 2)), ArrayFileForm::Plain);
  EXPECT_EQ(ArrayFormOf(std::string("\x49\x89\x02", 3)), ArrayFileForm::PalmUser);
  EXPECT_EQ(ArrayFormOf(std::string("\x45\x89", 2)), ArrayFileForm::Unknown);
  EXPECT_EQ(ArrayFormOf(std::string("\x49", 1)), ArrayFileForm::Unknown);
  EXPECT_STREQ(ArrayFormName(ArrayFileForm::PalmUser), "palm-user");
  EXPECT_STREQ(ArrayFormName(ArrayFileForm::Plain), "plain");
}

// What every reader of template files does with a zero byte in a text (the
// text ends there) and with numbers that are no number (the file is refused).
TEST(TemplateReaderTest, ZeroBytesEndTextsAndNonFiniteNumbersAreRefused) {
  ScopedDeviceRoot root;
  const std::string path = root.Path("t.tmt");
  // Reads in the plain form, since the user is empty; the questions and error of one call are
  // passed on to the next.
  auto read = [&](const Bytes& b, TemplateDefinition& t, std::string& error) {
    WriteHostFile(path, b.s);
    return ReadTemplateFile(path, "", t, error);
  };
  // Builds a complete version 4 file around the given questions: name, questions, question list
  // end, one rule, rule list end and end marker. The rule has one condition, which compares with
  // ruleValue and lists no values.
  auto file = [](const std::string& name, const std::function<void(Bytes&)>& questions, float ruleValue) {
    Bytes b;
    b.Word(0x8945).Word(4).Text(name);
    questions(b);
    b.Word(0xFFFF);
    b.Byte(2).Word(1).Word(1).Word(0).Byte(5).Float(ruleValue).Word(0).Text("");
    b.Byte(0xFF).Word(0x4589);
    return b;
  };
  // One interval in list A, its closing pair, then at once the closing pair of list B. All ones is
  // itself a NaN pattern but means an open bound, so the reader has to tell it by its bits from
  // the NaN tried below.
  auto integer = [](float from, float to) {
    return [=](Bytes& b) {
      b.Text("Age").Byte(6).Text("").Float(from).Float(to).Long(0xFFFFFFFF).Long(0xFFFFFFFF);
      b.Long(0xFFFFFFFF).Long(0xFFFFFFFF).Text("N").Word(0).Word(0);
    };
  };
  TemplateDefinition t;
  std::string error;
  ASSERT_TRUE(
      read(file(
               "Survey",
               [](Bytes& b) {
                 // The explicit lengths keep the zero byte and what follows it in the string; a
                 // plain literal would stop at the zero. The stored length is still 10, so the
                 // reader must consume all of it to find the type byte, although it keeps only
                 // "Ask".
                 b.Text(std::string("Ask\0hidden", 10)).Byte(2).Text(std::string("C\0x", 3));
                 b.Long(0xFFFFFFFF).Long(0xFFFFFFFF).Long(0xFFFFFFFF).Long(0xFFFFFFFF).Text("N").Word(0).Word(0);
               },
               1.0f),
           t, error))
      << error;
  EXPECT_EQ(t.questions.at(0).text, "Ask");
  EXPECT_EQ(t.questions.at(0).comment, "C");
  // A name that starts with a zero byte is not empty in the file but is empty once read, so the
  // check has to come after the cut.
  EXPECT_FALSE(read(file(std::string("\0Survey", 7), integer(0, 10), 1.0f), t, error));
  EXPECT_EQ(error, "Empty template name");
  // The same file with ordinary numbers is accepted, so the refusals below are due to the bad
  // number alone.
  ASSERT_TRUE(read(file("Survey", integer(0, 10), 1.0f), t, error)) << error;
  const float bad[] = {NAN, INFINITY, -INFINITY};
  // Each bad number is tried as lower bound, as upper bound and as the value in the rule's
  // condition.
  for (float v : bad) {
    EXPECT_FALSE(read(file("Survey", integer(v, 10), 1.0f), t, error)) << v;
    EXPECT_EQ(error, "Invalid file format");
    EXPECT_FALSE(read(file("Survey", integer(0, v), 1.0f), t, error)) << v;
    EXPECT_EQ(error, "Invalid file format");
    EXPECT_FALSE(read(file("Survey", integer(0, 10), v), t, error)) << v;
    EXPECT_EQ(error, "Invalid file format");
  }
}

// Three questions cover the three shapes a question can take in the file: alternatives, intervals
// and a classifier name.
TEST(TemplateReaderTest, ReadsWhatTheWriterWrote) {
  ScopedDeviceRoot root;
  TemplateDefinition t;
  t.name = "Survey";
  QuestionDefinition single;
  single.type = 1;
  single.text = "Pick";
  single.alternatives = {{1, 2, 3, "One"}, {9, 0, 0, "Nine"}};
  single.flags = "NT";
  // Jumps are written in version 4 alone. The definition keeps its default version, and the check
  // for 3 below depends on that being 4.
  single.jump = 3;
  QuestionDefinition number;
  number.type = 6;
  number.text = "Age";
  // The second interval is open below, and the navigation interval after it is open above; an open
  // bound must come back as no value, not as 0.
  number.validRanges = {{0.0f, 120.0f, 0}, {std::nullopt, 5.0f, 0}};
  number.navigationRanges = {{18.0f, std::nullopt, 3}};
  QuestionDefinition town;
  town.type = 30;
  town.classifier = "TOWNS";
  t.questions = {single, number, town};
  RuleDefinition rule;
  rule.status = 2;
  rule.conditions = {{1, 0, 14, 0.0f, {1, 9}}};
  rule.message = "Check";
  t.rules = {rule};

  // The first pass writes and reads the plain form, the second the Palm-user form, and both must
  // give the same contents.
  for (const std::string user : {"", "Anna"}) {
    t.palmUser = user;
    std::string path = root.Path("t.tmt");
    ASSERT_TRUE(WriteTemplateFile(path, t));
    TemplateDefinition read;
    std::string error;
    ASSERT_TRUE(ReadTemplateFile(path, user, read, error)) << error;
    EXPECT_EQ(read.palmUser, user);
    EXPECT_EQ(read.name, "Survey");
    ASSERT_EQ(read.questions.size(), 3u);
    EXPECT_EQ(read.questions[0].alternatives[1].name, "Nine");
    EXPECT_EQ(read.questions[0].alternatives[0].navItemCode, 3);
    EXPECT_EQ(read.questions[0].flags, "NT");
    EXPECT_EQ(read.questions[0].jump, 3);
    ASSERT_EQ(read.questions[1].validRanges.size(), 2u);
    EXPECT_FALSE(read.questions[1].validRanges[1].from.has_value());
    EXPECT_EQ(read.questions[1].navigationRanges[0].navItemCode, 3);
    EXPECT_EQ(read.questions[2].classifier, "TOWNS");
    ASSERT_EQ(read.rules.size(), 1u);
    EXPECT_EQ(read.rules[0].conditions[0].values, (std::vector<uint16_t>{1, 9}));
    EXPECT_EQ(read.rules[0].message, "Check");

    std::vector<ArrayQuestion> layout = ArrayQuestionsOf(read);
    // The largest of the codes 1 and 9, not the number of alternatives; it decides how many bytes
    // a multiple choice field takes.
    EXPECT_EQ(layout[0].largestAlternativeKod, 9);
    EXPECT_EQ(layout[2].type, 20);  // a classifier question, whatever its code in the file
    // The same file read as the other form: a plain file with a user given, then a user's file
    // without one. Both fail at the header.
    EXPECT_FALSE(ReadTemplateFile(path, user.empty() ? "Anna" : "", read, error));
    EXPECT_EQ(error, "Invalid file header");
  }
}

}  // namespace
