// The template and classifier writers, byte by byte, and what they do when the
// disk refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "exchange/classifier_writer.h"
#include "exchange/definitions.h"
#include "exchange/primitives.h"
#include "exchange/template_writer.h"
#include "exchange/testing/captured_log.h"
#include "exchange/testing/failing_sink.h"
#include "exchange/testing/field_bytes.h"
#include "platform/device/testing/scoped_root.h"
#include "platform/text/text.h"

namespace {

using namespace exchange;

using exchangetest::CaptureLog;
using exchangetest::logLines;

// One field's bytes, to be joined with +.
std::string Word(uint16_t v) { return Bytes().Word(v).s; }
std::string Long(uint32_t v) { return Bytes().Long(v).s; }
std::string Float(float f) { return Bytes().Float(f).s; }
const ExchangeLog captured{&CaptureLog, ExchangeWording::Handheld};

std::string Text(const std::string& body) { return Bytes().Text(body).s; }
// An open range bound goes out as four FF bytes, and a pair of them ends a list of ranges. Read as
// a float the pattern is a NaN, so no ordinary bound can equal it.
const std::string Absent = Long(0xFFFFFFFF);

class WritersTest : public ::testing::Test {
 protected:
  // logLines outlives a test, so lines left by an earlier one would break the check that a good
  // write logs nothing.
  void SetUp() override { logLines.clear(); }
  // Each call replaces the same t.tmt and returns its content, so a test can change the definition
  // and write again.
  std::string Written(const TemplateDefinition& t) {
    std::string path = root.Path("t.tmt");
    EXPECT_TRUE(WriteTemplateFile(path, t, captured));
    return ReadHostFile(path);
  }
  ScopedDeviceRoot root;
};

TEST_F(WritersTest, TemplateBytesOfEveryPart) {
  TemplateDefinition t;
  t.name = "T";
  QuestionDefinition single;
  single.text = "Q";
  single.type = 1;
  single.flags = "N";
  single.alternatives = {{3, 2, 6000, "A"}};
  single.blankJump = 2;
  single.jump = 1;
  QuestionDefinition integer;
  integer.type = 6;
  integer.validRanges = {{std::nullopt, 1.5f, 0}};
  integer.navigationRanges = {{2.0f, std::nullopt, 7}};
  QuestionDefinition classifier;
  classifier.type = 40;
  classifier.classifier = "Towns";
  t.questions = {single, integer, classifier};
  RuleDefinition rule;
  rule.status = 2;
  rule.conditions = {{-1, 2, 14, 0.5f, {9}}};
  rule.message = "M";
  t.rules = {rule};

  // Single-byte fields are joined as C string literals, which stop at a zero byte. Type, status
  // and the like therefore need nonzero values here; a "\x00" would add nothing.
  std::string expected = Word(0x8945) + Word(4) + Text("T");
  expected += Text("Q") + "\x01" + Text("") + Word(1) + Word(3) + "\x02" + Word(6000) + Text("A") + Text("N") +
              Word(2) + Word(1);
  // The valid range is open to 1.5 and has no jump word. The navigation range is 2 to open,
  // followed by its word 7. The closing pair carries no such word in either list.
  expected += Text("") + "\x06" + Text("") + Absent + Float(1.5f) + Absent + Absent + Float(2) + Absent + Word(7) +
              Absent + Absent + Text("") + Word(0) + Word(0);
  expected += Text("") + "\x28" + Text("") + Text("Towns") + Text("") + Word(0) + Word(0);
  // 0xFFFF stands where the next question's text length would be and ends the questions. The rule
  // follows: status 2, one condition, item code -1 as 0xFFFF, then one listed value, 9. The byte
  // FF ends the rules.
  expected += Word(0xFFFF) + "\x02" + Word(1) + Word(0xFFFF) + Word(2) + "\x0E" + Float(0.5f) + Word(1) + Word(9) +
              Text("M") + "\xFF" + Word(0x4589);
  EXPECT_EQ(Written(t), expected);

  // Version 3: no jump fields. Broken values go out as they are given.
  t.version = 3;
  // The question still holds jumps 2 and 1, so their absence from the bytes comes from the version
  // alone.
  t.questions = {single};
  t.rules.clear();
  t.endMarker = 0x1234;
  t.magic = 0x8944;
  expected = Word(0x8944) + Word(3) + Text("T") + Text("Q") + "\x01" + Text("") + Word(1) + Word(3) + "\x02" +
             Word(6000) + Text("A") + Text("N") + Word(0xFFFF) + "\xFF" + Word(0x1234);
  EXPECT_EQ(Written(t), expected);
  EXPECT_TRUE(logLines.empty());
}

TEST_F(WritersTest, PalmUserFormScramblesEveryTextBody) {
  TemplateDefinition t;
  t.palmUser = "ab";
  t.name = "Name";
  QuestionDefinition q;
  q.type = 2;
  q.text = "Text";
  t.questions = {q};
  std::string bytes = Written(t);
  // Setting palmUser is enough to switch the magic from 0x8945 to 0x8944.
  ASSERT_EQ(bytes.substr(0, 4), Word(0x8944) + Word(4));
  // The user field's body starts at offset 6, so its first byte meets key byte 0.
  ASSERT_EQ(bytes.substr(4, 2), Word(2));
  // The sum is an int, so it is cut to a byte before the XOR. Only bodies are scrambled; the
  // length before this one is plain.
  EXPECT_EQ(static_cast<uint8_t>(bytes[6]), static_cast<uint8_t>('a' ^ static_cast<uint8_t>('a' + ScrambleAddend)));
  EXPECT_EQ(static_cast<uint8_t>(bytes[7]), static_cast<uint8_t>('b' ^ static_cast<uint8_t>('b' + ScrambleAddend)));
  EXPECT_EQ(bytes.find("Name"), std::string::npos);
  EXPECT_EQ(bytes.find("Text"), std::string::npos);
  // Only the user field (length and two bytes) is added.
  TemplateDefinition plain = t;
  plain.palmUser.clear();
  EXPECT_EQ(bytes.size(), Written(plain).size() + 4);

  // Read back through a stream with the same key.
  FILE* file = fmemopen(bytes.data(), bytes.size(), "rb");
  ASSERT_NE(file, nullptr);
  {
    // The user field is itself scrambled with the user's key, so the reader must be given the name
    // before it reads it.
    ExchangeStream f(file, captured, "ab");
    uint16_t w;
    char buffer[300];
    ReadWord(f, w, __LINE__);
    ReadWord(f, w, __LINE__);
    ASSERT_EQ(ReadText(f, buffer, 256, 0, __LINE__), 2);
    EXPECT_STREQ(buffer, "ab");
    ASSERT_EQ(ReadText(f, buffer, 80, 0, __LINE__), 4);
    EXPECT_STREQ(buffer, "Name");
  }
  std::fclose(file);
  // Nothing of the key is left behind for the next stream.
  FailingSink sink{100, {}};
  FILE* out = OpenSink(sink);
  ExchangeStream next(out, captured);
  WriteText(next, "x", __LINE__);
  std::fclose(out);
  // Compared after fclose, which flushes anything stdio still holds.
  EXPECT_EQ(sink.written, Text("x"));
}

TEST_F(WritersTest, ClassifierBytes) {
  ClassifierDefinition c;
  c.name = "Towns";
  c.entries = {{-5, "Minus"}, {7, ""}};
  std::string path = root.Path("c.cls");
  ASSERT_TRUE(WriteClassifierFile(path, c, captured));
  // The code is a signed 32-bit value: -5 goes out as 0xFFFFFFFB.
  EXPECT_EQ(ReadHostFile(path), Word(0x8947) + Word(1) + Text("Towns") + Word(2) + Long(static_cast<uint32_t>(-5)) +
                                    Text("Minus") + Long(7) + Text("") + Word(0xFFFF));
}

TEST_F(WritersTest, RefusedWritesFailAndLeaveNoFile) {
  TemplateDefinition t;
  t.name = "T";
  t.questions.resize(3);
  // The header takes 7 bytes (magic 2, version 2, name 3), so 5 stops inside the name field. Each
  // empty question needs at least 11 more, so 20 stops among the questions.
  for (size_t room : {0u, 5u, 20u}) {
    SCOPED_TRACE(room);
    logLines.clear();
    FailingSink sink{room, {}};
    FILE* f = OpenSink(sink);
    // Checked before fclose: a refusal that shows only when buffered bytes are flushed must
    // already be in the result.
    EXPECT_FALSE(WriteTemplate(f, t, captured));
    std::fclose(f);
    EXPECT_FALSE(logLines.empty());
  }

  // A text longer than a length field can say is refused, not cut.
  t.name = std::string(70000, 'n');
  std::string path = root.Path("long.tmt");
  WriteHostFile(path, "old");
  EXPECT_FALSE(WriteTemplateFile(path, t, captured));
  EXPECT_EQ(ReadHostFile(path), "old");
  ASSERT_FALSE(logLines.empty());
  // This must stay the last line logged. After a failed write neither FlushWritten nor
  // WriteWholeFile adds a line of its own.
  EXPECT_NE(logLines.back().find("Text of 70000 bytes does not fit a text field"), std::string::npos);

  ClassifierDefinition c;
  c.name = "C";
  // One entry more than the 16-bit count can hold.
  c.entries.resize(65536);
  EXPECT_FALSE(WriteClassifierFile(root.Path("big.cls"), c, captured));
  EXPECT_FALSE(HostFileExists(root.Path("big.cls")));
  EXPECT_FALSE(WriteClassifierFile(root.Path("no/folder/c.cls"), ClassifierDefinition(), captured));
}

TEST(FlagLetters, BitsAndLetters) {
  EXPECT_EQ(FlagBits("kN"), 35u);
  // The letter k sets 34, the auto-key bit together with the key bit, and drops the letters before
  // it: N is lost here but kept in "kN", which gives 34 + 1 = 35.
  EXPECT_EQ(FlagBits("Nk"), 34u);
  EXPECT_EQ(FlagBits("xyz"), 0u);
  EXPECT_EQ(FlagBits("NKWCT"), 31u);
  for (uint32_t bits = 0; bits < 64; ++bits) {
    std::string letters;
    // No letter sets auto-key without key, so 32 alone must be refused while 34 passes.
    bool expressible = !(bits & QuestionFlag::AutoKey) || (bits & QuestionFlag::Key);
    EXPECT_EQ(FlagLetters(bits, letters), expressible) << bits;
    if (!expressible) continue;
    EXPECT_LE(letters.size(), FlagsKeep);
    // Holds only if FlagLetters puts k ahead of the other letters, since FlagBits would forget
    // those before it.
    EXPECT_EQ(FlagBits(letters), bits) << letters;
  }
  std::string letters;
  // 64 is the first bit beyond the six that have letters.
  EXPECT_FALSE(FlagLetters(64, letters));
}

}  // namespace
