// The field primitives of the exchange files: lengths, texts, byte order and
// the messages of a short read or write.
#include "exchange/primitives.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "exchange/format.h"
#include "exchange/testing/captured_log.h"
#include "exchange/testing/failing_sink.h"
#include "exchange/testing/field_bytes.h"
#include "platform/text/text.h"

namespace {

using exchangetest::CaptureLog;
using exchangetest::logLines;

// Checks the field readers and writers on in-memory files. Read tests wrap prepared bytes in a
// ByteStream and call one primitive after another, while write tests collect the output with
// open_memstream or let a sink fail partway. Messages go through a log into the shared logLines,
// which the fixture empties before each test. Text bodies are scrambled by the stream's key and
// the byte's offset in the file, so the tests with a key have to place a body at the offset it
// will be read from.
const ExchangeLog captured{&CaptureLog, ExchangeWording::Handheld};

// A stream over a byte string, for reading, reporting into logLines.
struct ByteStream {
  // fmemopen reads from data itself, so the stream works on this object's own copy, which stays
  // alive until f is closed.
  explicit ByteStream(const std::string& bytes) : data(bytes) {
    f = fmemopen(data.data(), data.size(), "rb");
    s = ExchangeStream(f, captured);
  }
  ~ByteStream() { std::fclose(f); }
  std::string data;
  FILE* f;
  // A placeholder until the constructor has opened f. Tests assign a new ExchangeStream over f to
  // change key or wording, and the read position is kept because it belongs to f.
  ExchangeStream s{nullptr};
};

// Puts the two-byte length in front of body, which is why the tests that scramble a body first add
// 2 to its offset.
std::string Text(const std::string& body) { return Bytes().Text(body).s; }

class PrimitivesTest : public ::testing::Test {
 protected:
  void SetUp() override { logLines.clear(); }
};

}  // namespace

TEST_F(PrimitivesTest, TextLengthsKeepAndLimit) {
  char buffer[81];
  {
    ByteStream in(std::string("\0\0", 2));
    EXPECT_EQ(ReadText(in.s, buffer, 80, 120, 7), 0);
    EXPECT_STREQ(buffer, "");
  }
  {
    ByteStream in(Text(std::string(130, 'x')));
    EXPECT_EQ(ReadText(in.s, buffer, 80, 120, 31), -1);
    ASSERT_EQ(logLines.size(), 1u);
    EXPECT_EQ(logLines[0], "Line 31: Wrong string length - 130 instead of 120");
  }
  {
    std::string body;
    // 100 bytes lie between the 80 to keep and the limit of 120: the first 80 are returned, and
    // the other 20 must be consumed so that the next field is read from its start.
    for (int i = 0; i < 100; ++i) body.push_back(static_cast<char>('A' + i % 26));
    ByteStream in(Text(body) + "\x2A");
    EXPECT_EQ(ReadText(in.s, buffer, 80, 120, 1), 80);
    EXPECT_EQ(std::string(buffer), body.substr(0, 80));
    uint8_t next = 0;
    EXPECT_EQ(ReadByte(in.s, next, 2), 1);
    EXPECT_EQ(next, 0x2A);  // the field right after the 100th byte
  }
  {
    ByteStream in(Text(std::string(81, 'y')));  // limit 0 means limit = keep
    EXPECT_EQ(ReadText(in.s, buffer, 80, 0, 5), -1);
    EXPECT_EQ(logLines.back(), "Line 5: Wrong string length - 81 instead of 80");
  }
}

TEST_F(PrimitivesTest, CarriageReturnsBecomeBlanks) {
  char buffer[16];
  ByteStream in(Text("a\r\nb"));
  EXPECT_EQ(ReadText(in.s, buffer, 15, 0, 1), 4);
  EXPECT_STREQ(buffer, "a \nb");
}

// A text ends at a zero byte for every reader; the field still ends where its
// length says, scrambled or not.
TEST_F(PrimitivesTest, AZeroByteEndsTheText) {
  for (const char* key : {"", "Anna"}) {
    char buffer[16];
    std::string body("ab\0cd", 5);
    // Scramble needs only the key, so no file is given. Offset 2 is where the body will lie, after
    // the length field.
    ExchangeStream(nullptr, {}, key).Scramble(reinterpret_cast<uint8_t*>(body.data()), body.size(), 2);
    ByteStream in(Text(body) + "\x2A");
    in.s = ExchangeStream(in.f, captured, key);
    EXPECT_EQ(ReadText(in.s, buffer, 15, 0, 1), 2) << key;
    EXPECT_STREQ(buffer, "ab");
    uint8_t next = 0;
    EXPECT_EQ(ReadByte(in.s, next, 2), 1);
    EXPECT_EQ(next, 0x2A);
  }
}

TEST_F(PrimitivesTest, ConduitWordsTheLengthMessageDifferently) {
  char buffer[255];
  ByteStream in(Text(std::string(300, 'q')));
  in.s = ExchangeStream(in.f, ExchangeLog{&CaptureLog, ExchangeWording::Conduit});
  EXPECT_EQ(ReadText(in.s, buffer, 254, 254, 12), -1);
  EXPECT_EQ(logLines.back(), "Line 12: Wrong string format - 300 instead of 254");
}

TEST_F(PrimitivesTest, ShortReadsOfEveryKind) {
  char buffer[10];
  uint8_t b;
  uint16_t w;
  int16_t s;
  int32_t l;
  float f;
  struct Case {
    std::string bytes;
    std::function<int(ExchangeStream&)> read;
    // A cut in the length field ends the message with ", line"; a cut in the body or in a fixed
    // field does not.
    std::string message;
  } cases[] = {
      {"\x05", [&](ExchangeStream& in) { return ReadText(in, buffer, 9, 0, 3); }, "Line 3: Cannot read file, line"},
      {std::string("\x05\0ab", 4), [&](ExchangeStream& in) { return ReadText(in, buffer, 9, 0, 4); },
       "Line 4: Cannot read file"},
      {"", [&](ExchangeStream& in) { return ReadByte(in, b, 5); }, "Line 5: Cannot read file"},
      {"\x01", [&](ExchangeStream& in) { return ReadWord(in, w, 6); }, "Line 6: Cannot read file"},
      {"\x01", [&](ExchangeStream& in) { return ReadShort(in, s, 7); }, "Line 7: Cannot read file"},
      {"\x01\x02\x03", [&](ExchangeStream& in) { return ReadLong(in, l, 8); }, "Line 8: Cannot read file"},
      {"\x01\x02", [&](ExchangeStream& in) { return ReadFloat(in, f, 9); }, "Line 9: Cannot read file"},
  };
  for (auto& c : cases) {
    logLines.clear();
    ByteStream in(c.bytes);
    EXPECT_EQ(c.read(in.s), -1);
    ASSERT_EQ(logLines.size(), 1u);
    EXPECT_EQ(logLines[0], c.message);
  }
}

TEST_F(PrimitivesTest, FixedFieldsAreLittleEndianAndAbsentFloatIsBytes) {
  char* data = nullptr;
  size_t size = 0;
  FILE* file = open_memstream(&data, &size);
  ExchangeStream out(file, captured);
  EXPECT_EQ(WriteByte(out, 0xAB, 1), 0);
  EXPECT_EQ(WriteWord(out, 0x8945, 2), 0);
  EXPECT_EQ(WriteShort(out, -2, 3), 0);
  EXPECT_EQ(WriteLong(out, -5, 4), 0);
  EXPECT_EQ(WriteFloat(out, 7.0f, 5), 0);
  EXPECT_EQ(WriteFloat(out, AbsentFloat(), 6), 0);
  std::fclose(file);
  std::string bytes(data, size);
  free(data);
  // 1 + 2 + 2 + 4 + 4 + 4 gives 17 bytes, low byte first: 0x8945 becomes 45 89, and 7.0f, which is
  // 0x40E00000, becomes 00 00 E0 40. The count is passed because the string holds zero bytes.
  EXPECT_EQ(bytes, std::string("\xAB\x45\x89\xFE\xFF\xFB\xFF\xFF\xFF\x00\x00\xE0\x40\xFF\xFF\xFF\xFF", 17));
  ByteStream in(bytes);
  uint8_t b;
  uint16_t w;
  int16_t s;
  int32_t l;
  float f;
  ReadByte(in.s, b, 1);
  ReadWord(in.s, w, 1);
  ReadShort(in.s, s, 1);
  ReadLong(in.s, l, 1);
  ReadFloat(in.s, f, 1);
  EXPECT_EQ(w, 0x8945);
  EXPECT_EQ(s, -2);
  EXPECT_EQ(l, -5);
  EXPECT_EQ(f, 7.0f);
  EXPECT_FALSE(IsAbsentFloat(f));
  EXPECT_EQ(ReadFloat(in.s, f, 1), 4);
  // Four FF bytes form a NaN, which equals nothing, not even itself, so the absent value is
  // recognised by IsAbsentFloat and not with ==.
  EXPECT_TRUE(IsAbsentFloat(f));
}

TEST_F(PrimitivesTest, WriteFailuresNameTheField) {
  {
    FailingSink sink{1, {}};
    FILE* file = OpenSink(sink, true);
    ExchangeStream out(file, captured);
    EXPECT_EQ(WriteText(out, "hello", 40), -1);
    EXPECT_EQ(logLines.back(), "Line 40: Cannot write file, line");
    std::fclose(file);
  }
  {
    // Four bytes cover the length and two letters, so the failure falls in the body and the
    // message loses the ", line" ending.
    FailingSink sink{4, {}};
    FILE* file = OpenSink(sink, true);
    ExchangeStream out(file, captured);
    EXPECT_EQ(WriteText(out, "hello", 41), -1);
    EXPECT_EQ(logLines.back(), "Line 41: Cannot write file");
    std::fclose(file);
  }
  {
    FailingSink sink{2, {}};
    FILE* file = OpenSink(sink, true);
    ExchangeStream out(file, captured);
    EXPECT_EQ(WriteLong(out, 1, 42), -1);
    EXPECT_EQ(logLines.back(), "Line 42: Cannot write file");
    std::fclose(file);
  }
}

TEST_F(PrimitivesTest, ScrambledTextReadsBackOnlyWithTheSameKey) {
  char* data = nullptr;
  size_t size = 0;
  FILE* file = open_memstream(&data, &size);
  ExchangeStream out(file, captured, "Ann Smith");
  // Moves the text on by two bytes: its length lies at offset 2 and its body at 4, so a reader has
  // to pass this word first.
  WriteWord(out, 0x8944, 1);  // Words are never scrambled
  const char* text = "Household survey";
  EXPECT_EQ(WriteText(out, text, 2), 0);
  EXPECT_STREQ(text, "Household survey");  // the caller's text is untouched
  std::fclose(file);
  std::string bytes(data, size);
  free(data);
  EXPECT_EQ(bytes.size(), 2u + 2u + 16u);
  EXPECT_EQ(bytes.substr(2, 2), std::string("\x10\x00", 2));  // lengths are never scrambled
  EXPECT_NE(bytes.substr(4), "Household survey");

  char buffer[40];
  {
    ByteStream in(bytes);
    uint16_t magic;
    ReadWord(in.s, magic, 1);
    in.s = ExchangeStream(in.f, captured, "Ann Smith");
    EXPECT_EQ(ReadText(in.s, buffer, 39, 0, 2), 16);
    EXPECT_STREQ(buffer, "Household survey");
  }
  {
    ByteStream in(bytes);
    uint16_t magic;
    ReadWord(in.s, magic, 1);
    in.s = ExchangeStream(in.f, captured, "Bob");
    // A wrong key raises no error here: the length is plain, so 16 garbled characters come back,
    // and noticing the mismatch is left to the caller.
    EXPECT_EQ(ReadText(in.s, buffer, 39, 0, 2), 16);
    EXPECT_STRNE(buffer, "Household survey");
  }
}

// Each stream carries its own key: two Palm-user files of different users
// can be read side by side, and a plain one beside them stays plain.
TEST_F(PrimitivesTest, StreamsOfDifferentKeysReadSideBySide) {
  // Text fields end to end, each body scrambled at its file offset.
  auto file = [](const std::string& key, std::vector<std::string> bodies) {
    std::string bytes;
    for (std::string& body : bodies) {
      // For the second body under "Ann", bytes already holds 2 + 5 = 7 bytes, so it is scrambled
      // for offset 9.
      ExchangeStream(nullptr, {}, key)
          .Scramble(reinterpret_cast<uint8_t*>(body.data()), body.size(), static_cast<long>(bytes.size()) + 2);
      bytes += Text(body);
    }
    return bytes;
  };
  ByteStream ann(file("Ann", {"first", "second"}));
  ByteStream bob(file("Bob", {"other", "again"}));
  ByteStream plain(file("", {"plain", "text!"}));
  ann.s = ExchangeStream(ann.f, captured, "Ann");
  bob.s = ExchangeStream(bob.f, captured, "Bob");
  char buffer[16];
  // The second round takes the files in reverse, so a key or position shared between streams would
  // show up as a wrong text.
  for (int round = 0; round < 2; ++round) {
    const std::vector<std::pair<ByteStream*, const char*>> reads =
        round == 0
            ? std::vector<std::pair<ByteStream*, const char*>>{{&ann, "first"}, {&bob, "other"}, {&plain, "plain"}}
            : std::vector<std::pair<ByteStream*, const char*>>{{&plain, "text!"}, {&bob, "again"}, {&ann, "second"}};
    for (auto [in, expected] : reads) {
      EXPECT_GE(ReadText(in->s, buffer, 15, 0, 1), 0);
      EXPECT_STREQ(buffer, expected);
    }
  }
  EXPECT_TRUE(logLines.empty());
}

TEST_F(PrimitivesTest, ScrambleCombinesByAbsoluteOffset) {
  const ExchangeStream ab(nullptr, {}, "ab");
  uint8_t body[2] = {0, 0};
  ab.Scramble(body, 2, 5);
  // Scrambling zeros lays the key bare: offset 5 modulo the key length 2 is 1, so the first byte
  // uses 'b', and offset 6 wraps to 'a'.
  EXPECT_EQ(body[0], static_cast<uint8_t>('b' + exchange::ScrambleAddend));
  EXPECT_EQ(body[1], static_cast<uint8_t>('a' + exchange::ScrambleAddend));
  ab.Scramble(body, 2, 5);
  EXPECT_EQ(body[0], 0);  // its own inverse

  // Only the first 32 bytes of a longer key count.
  std::string longKey(32, 'k');
  // Forty bytes reach past the 32 that count, so using TAIL would change the bytes from offset 32
  // on.
  uint8_t a[40] = {0};
  ExchangeStream(nullptr, {}, longKey + "TAIL").Scramble(a, 40, 0);
  uint8_t b[40] = {0};
  ExchangeStream(nullptr, {}, longKey).Scramble(b, 40, 0);
  EXPECT_EQ(std::memcmp(a, b, 40), 0);

  // A stream with an empty key passes texts unchanged.
  uint8_t c[3] = {1, 2, 3};
  ExchangeStream(nullptr, {}, "").Scramble(c, 3, 0);
  EXPECT_EQ(c[0], 1);
  EXPECT_EQ(c[2], 3);
}

TEST_F(PrimitivesTest, WideTextGoesThroughTheCodePage) {
  char* data = nullptr;
  size_t size = 0;
  FILE* file = open_memstream(&data, &size);
  ExchangeStream out(file, captured);
  EXPECT_EQ(WriteWideText(out, u"Caf\u00e9", 1), 0);
  // The conversion fails before anything is written, so the file below holds only the first text's
  // six bytes.
  EXPECT_EQ(WriteWideText(out, u"\u041a\u0438\u0457\u0432", 2), -1);  // not in code page 1252
  std::fclose(file);
  // The literal is split because C, a and f are hex digits and would be read as part of the \x00
  // escape.
  EXPECT_EQ(std::string(data, size), std::string("\x04\x00"
                                                 "Caf\xe9",
                                                 6));
  free(data);
  EXPECT_EQ(logLines.back(), "Error converting from unicode: 1113");
}
