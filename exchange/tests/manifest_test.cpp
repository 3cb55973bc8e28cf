// The hand-over manifest's codec, and the record hash that names a
// questionnaire on the handheld, the conduit and the main PC alike.
#include "exchange/manifest.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "exchange/array_reader.h"
#include "exchange/array_writer.h"
#include "exchange/record_hash.h"

namespace exchange {
namespace {

// Round-trips a manifest through its JSON, feeds the reader documents that each break one rule,
// and checks that the hash taken while a record is written equals the one taken after it is read
// back. The manifest tests start from Sample, whose first questionnaire fills the optional parts
// and whose second leaves them at their defaults, so present and absent fields are both covered.
// Expected values further down repeat its numbers, for instance files = 3 in the message for file
// 4, so the two must change together.
HandOverManifest Sample() {
  HandOverManifest m;
  m.deviceId = "0123456789abcdef0123456789abcdef";
  m.deviceKind = "palm";
  m.palmUser = "Анна \"A\"";
  m.deviceName = "field 7";
  m.sequence = 7;
  m.file = 2;
  m.files = 3;
  m.written = "2027-01-04T10:22:31";
  m.arrayFileName = "ARR00002.ARR";
  m.arrayFileSize = 12345;
  m.arrayFileSha256 = std::string(64, 'a');
  // Quotes, a backslash, a tab, a newline and letters outside ASCII are spread over these texts so
  // that the round trip also exercises JSON escaping.
  m.array = "Haushalte\\Süd";
  m.templateName = "HOUSEHOLD\t1";
  m.templateSha256 = std::string(64, '0');
  ManifestQuestionnaire a;
  a.position = 1;
  a.recordHash = std::string(64, 'f');
  a.kod = 12;
  a.key = "Kyiv\n";
  a.correct = false;
  a.ignoredRules = {3, 7};
  a.firstStored = "2027-01-04T09:01:02";
  a.lastStored = "2027-01-04T09:20:40";
  a.answers = 31;
  a.interview = ManifestInterview{"2027-01-04T09:01:00", "2027-01-04T09:20:40", 1130, 4};
  ManifestQuestionnaire b;
  b.position = 2;
  b.recordHash = std::string(64, 'e');
  b.kod = -3;
  m.questionnaires = {a, b};
  return m;
}

void ExpectSame(const HandOverManifest& x, const HandOverManifest& y) {
  // Comparing the JSON covers whatever the writer puts out, but a field it left out would be
  // missing on both sides alike; the direct comparisons below catch that for the fields they name.
  EXPECT_EQ(WriteManifestJson(x), WriteManifestJson(y));
  EXPECT_EQ(x.deviceId, y.deviceId);
  EXPECT_EQ(x.palmUser, y.palmUser);
  ASSERT_EQ(x.questionnaires.size(), y.questionnaires.size());
  for (size_t i = 0; i < x.questionnaires.size(); ++i) {
    const ManifestQuestionnaire &p = x.questionnaires[i], &q = y.questionnaires[i];
    EXPECT_EQ(p.key, q.key);
    EXPECT_EQ(p.correct, q.correct);
    EXPECT_EQ(p.ignoredRules, q.ignoredRules);
    EXPECT_EQ(p.interview.has_value(), q.interview.has_value());
    if (p.interview && q.interview) {
      EXPECT_EQ(p.interview->activeSeconds, q.interview->activeSeconds);
    }
  }
}

TEST(Manifest, WrittenAndReadBack) {
  const HandOverManifest m = Sample();
  const std::string text = WriteManifestJson(m);
  // Any JSON reader takes it, with the fields where the format puts them.
  nlohmann::json j = nlohmann::json::parse(text);
  EXPECT_EQ(j["format"], 1);
  EXPECT_EQ(j["device"]["kind"], "palm");
  EXPECT_EQ(j["handover"]["files"], 3);
  EXPECT_EQ(j["questionnaires"][0]["ignored_rules"], nlohmann::json::array({3, 7}));
  EXPECT_EQ(j["questionnaires"][0]["interview"]["active_seconds"], 1130);
  // The second questionnaire has neither, and the writer drops the keys instead of writing null or
  // an empty array.
  EXPECT_FALSE(j["questionnaires"][1].contains("interview"));
  EXPECT_FALSE(j["questionnaires"][1].contains("ignored_rules"));
  HandOverManifest back;
  std::string error;
  ASSERT_TRUE(ReadManifestJson(text, back, error)) << error;
  ExpectSame(m, back);

  // Bytes that are not UTF-8 (an ANSI text let through) leave the file JSON.
  HandOverManifest ansi = m;
  // 0xC7 opens a two-byte sequence that 'v' cannot continue, and 0xFF never occurs in UTF-8. Each
  // is replaced by U+FFFD, the bytes EF BF BD, so the five bytes come back as nine.
  ansi.questionnaires[1].key = "Ki\xC7v\xFF";
  ASSERT_TRUE(ReadManifestJson(WriteManifestJson(ansi), back, error)) << error;
  EXPECT_EQ(back.questionnaires[1].key, "Ki\xEF\xBF\xBDv\xEF\xBF\xBD");

  // A reader ignores what a later format adds.
  j["later"] = {{"x", 1}};
  j["questionnaires"][0]["gps"] = "50.4,30.5";
  ASSERT_TRUE(ReadManifestJson(j.dump(), back, error)) << error;
  // back still held the replaced text from the read before, so equality with m also shows that a
  // read overwrites earlier contents.
  ExpectSame(m, back);
  // What the main PC's collect stamps in is read back, and written when there.
  EXPECT_TRUE(back.collectedAt.empty());
  j["collected"] = {{"at", "2027-01-04T10:40:00.123Z"}, {"to", "/data/in/ARR00003.ARR"}};
  ASSERT_TRUE(ReadManifestJson(j.dump(), back, error)) << error;
  EXPECT_EQ(back.collectedAt, "2027-01-04T10:40:00.123Z");
  EXPECT_EQ(back.collectedTo, "/data/in/ARR00003.ARR");
  HandOverManifest again;
  ASSERT_TRUE(ReadManifestJson(WriteManifestJson(back), again, error)) << error;
  EXPECT_EQ(again.collectedTo, back.collectedTo);
  // Unknown keys are skipped, but a known one of the wrong type is an error: collected must be an
  // object.
  j["collected"] = "today";
  EXPECT_FALSE(ReadManifestJson(j.dump(), back, error));
  EXPECT_EQ(ManifestFileName("ARR00001.ARR"), "ARR00001.ARR.manifest");
  // Fourteen digits are cut as 2027 01 04 09 20 40; an empty stamp stays empty.
  EXPECT_EQ(ManifestTime("20270104092040"), "2027-01-04T09:20:40");
  EXPECT_EQ(ManifestTime(""), "");
}

TEST(Manifest, StrictReadingNamesWhatIsWrong) {
  const nlohmann::json good = nlohmann::json::parse(WriteManifestJson(Sample()));
  struct Case {
    // Only a label for the failure output; edit does the damage, and message is the part of the
    // error that must appear.
    const char* change;
    std::function<void(nlohmann::json&)> edit;
    const char* message;
  };
  // Each edit breaks one rule, so the error can be tied to it. Index 1 serves for the
  // ignored_rules case because that questionnaire is correct in Sample, and index 0 for the
  // interview cases because only it has one.
  const Case cases[] = {
      {"format 2", [](nlohmann::json& j) { j["format"] = 2; }, "format 2 is not known"},
      {"no format", [](nlohmann::json& j) { j.erase("format"); }, "format is missing"},
      {"short device id", [](nlohmann::json& j) { j["device"]["id"] = "0123"; },
       "device.id must be 32 lowercase hexadecimal digits"},
      {"upper-case hash", [](nlohmann::json& j) { j["template"]["sha256"] = std::string(64, 'A'); },
       "template.sha256 must be 64 lowercase hexadecimal digits"},
      {"unknown kind", [](nlohmann::json& j) { j["device"]["kind"] = "phone"; }, "device.kind must be"},
      {"palm without user", [](nlohmann::json& j) { j["device"].erase("palm_user"); }, "device.palm_user is missing"},
      {"sequence 0", [](nlohmann::json& j) { j["handover"]["sequence"] = 0; }, "handover.sequence must be at least 1"},
      {"file past files", [](nlohmann::json& j) { j["handover"]["file"] = 4; }, "handover.file 4 is past its files 3"},
      {"size as text", [](nlohmann::json& j) { j["array_file"]["size"] = "12"; },
       "array_file.size must be a whole number"},
      {"no questionnaires", [](nlohmann::json& j) { j.erase("questionnaires"); }, "questionnaires is missing"},
      {"record hash short", [](nlohmann::json& j) { j["questionnaires"][1]["record_hash"] = "ab"; },
       "questionnaires[1].record_hash must be 64"},
      {"positions swapped", [](nlohmann::json& j) { j["questionnaires"][0]["position"] = 2; },
       "questionnaires[0].position must be 1"},
      {"status", [](nlohmann::json& j) { j["questionnaires"][0]["status"] = "bad"; },
       "questionnaires[0].status must be \"correct\" or \"ignored\""},
      {"rules of a correct one", [](nlohmann::json& j) { j["questionnaires"][1]["ignored_rules"] = {1}; },
       "questionnaires[1].ignored_rules must be empty"},
      {"interview without end", [](nlohmann::json& j) { j["questionnaires"][0]["interview"].erase("end"); },
       "questionnaires[0].interview.end is missing"},
      {"negative active time", [](nlohmann::json& j) { j["questionnaires"][0]["interview"]["active_seconds"] = -1; },
       "interview.active_seconds must be at least 0"},
  };
  for (const Case& c : cases) {
    nlohmann::json j = good;
    c.edit(j);
    HandOverManifest m;
    std::string error;
    EXPECT_FALSE(ReadManifestJson(j.dump(), m, error)) << c.change;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.change << ": " << error;
  }
  HandOverManifest m;
  std::string error;
  // Broken syntax and valid JSON of the wrong shape give different errors, compared whole here.
  EXPECT_FALSE(ReadManifestJson("{\"format\":1,", m, error));
  EXPECT_EQ(error, "the manifest is not JSON");
  EXPECT_FALSE(ReadManifestJson("[1]", m, error));
  EXPECT_EQ(error, "the manifest is not a JSON object");
}

// One record written by the array writer, in both forms, and read back.
TEST(RecordHash, WriterReaderAndStoreAgree) {
  // The bytes of the record, as the plain form carries them, with the reader's
  // blank in place of the text's carriage return.
  const std::string expected = "04d8ca5210f372e2ea2c6ad8cbbd22b28e53df1a895dd262f0eea8c1accc72ec";
  // The empty user gives the plain form and Ann the Palm-user form with scrambled texts. One
  // expected hash serves both, so the key must not influence it.
  for (const char* user : {"", "Ann"}) {
    char* buffer = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&buffer, &size);
    ASSERT_NE(f, nullptr);
    Sha256 sha;
    // Holds exactly the 64 digits with no terminator, which is why the string below is built with
    // a length.
    char hex[64];
    {
      ExchangeStream s(f, {}, user);
      ArrayFileHeader h;
      h.palmUserForm = *user != 0;
      h.palmUser = user;
      h.arrayName = "A";
      h.templateName = "T";
      h.answerBytes = 6;
      h.questionCount = 2;
      ASSERT_TRUE(WriteArrayHeader(s, h));
      ArrayRecordWriter w;
      w.Begin("20270104090102", "20270104092040");
      w.Word(3);
      w.Float(2.5f);
      w.TextAnswer(1, std::string_view("a\rb"));
      std::string read;
      // read receives the record as a reader will see it, so it can be hashed without reading the
      // file again.
      ASSERT_TRUE(w.WriteTo(s, &read));
      sha.Hex(read.data(), read.size(), hex);
    }
    std::fclose(f);
    // open_memstream sets buffer and size reliably only after a flush or close, so the copy comes
    // after fclose and before free.
    std::string bytes(buffer, size);
    std::free(buffer);
    EXPECT_EQ(std::string(hex, 64), expected) << user;

    FILE* in = fmemopen(bytes.data(), bytes.size(), "rb");
    ArrayFile file;
    std::string error;
    ASSERT_TRUE(ReadArrayFile(in, user, {}, file, error)) << error;
    std::fclose(in);
    ASSERT_EQ(file.records.size(), 1u);
    EXPECT_EQ(RecordHash(file.records[0]), expected) << user;
  }
  // The standard's well-known test value for "abc" ties the hash to SHA-256 itself, not just to
  // agreement between writer and reader.
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  Sha256 sha;
  EXPECT_EQ(sha.Hex(std::string("abc")), Sha256Hex("abc"));
}

}  // namespace
}  // namespace exchange
