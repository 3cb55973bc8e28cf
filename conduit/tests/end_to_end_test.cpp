// Whole HotSyncs: the hotsync program loads the built libqernpalm.so and runs
// it against an emulated handheld, with the main PC's files in the user's
// ToPalm folder and the desktop registry naming the base folder. The
// handheld's databases are decoded here from the PDB files' bytes, without
// the conduit's own record code.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "conduit/testing/handheld_app.h"
#include "conduit/tests/conduit_testing.h"
#include "exchange/array_reader.h"
#include "exchange/classifier_writer.h"
#include "exchange/manifest.h"
#include "exchange/record_hash.h"
#include "exchange/template_writer.h"
#include "platform/device/testing/host_files.h"
#include "platform/device/testing/program.h"
#include "platform/device/testing/temp_folder.h"
#include "platform/palm/pdb.h"
#include "platform/palm/testing/big_endian.h"

namespace {

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Reads up to the first zero byte at or after `at`, so the record must hold one there. The name
// and text fields compared with it below end in such a byte.
std::string TextAt(const std::vector<uint8_t>& b, size_t at) {
  return std::string(reinterpret_cast<const char*>(b.data() + at));
}
// Gives the float's bit pattern as an integer, so that a big-endian field of a record can be
// compared with it exactly. Bits(18.0f) is 0x41900000.
uint32_t Bits(float f) {
  uint32_t v;
  std::memcpy(&v, &f, 4);
  return v;
}

// A Palm database file, read straight from its bytes.
struct RawRecord {
  uint8_t attributes = 0;
  uint32_t id = 0;
  std::vector<uint8_t> data;
};
struct RawDatabase {
  std::string name;
  uint16_t attributes = 0, version = 0;
  uint32_t type = 0, creator = 0;
  std::vector<RawRecord> records;
};

// Walks the header and the record index by fixed offsets: 78 header bytes, whose last two are the
// record count, then 8 bytes per index entry. With three records the entries stand at 78, 86 and
// 94. A file shorter than the header fails the test without stopping it and gives a database with
// no records, so callers check the record count before they index.
RawDatabase ReadRaw(const std::string& path) {
  std::string file = ReadHostFile(path);
  std::vector<uint8_t> b(file.begin(), file.end());
  RawDatabase db;
  if (b.size() < 78) {
    ADD_FAILURE() << path << " has " << b.size() << " bytes";
    return db;
  }
  // The name field is 32 bytes wide; the bound on strnlen keeps a name without a zero byte from
  // running into the attributes behind it.
  db.name = std::string(reinterpret_cast<const char*>(b.data()), strnlen(file.data(), 32));
  db.attributes = Be16(b, 32);
  db.version = Be16(b, 34);
  db.type = Be32(b, 60);
  db.creator = Be32(b, 64);
  uint16_t count = Be16(b, 76);
  for (uint16_t i = 0; i < count; ++i) {
    size_t entry = 78 + 8u * i;
    size_t start = Be32(b, entry);
    // The index stores where a record starts but not its length. A record therefore ends where the
    // next entry says the next one starts, and the last record ends with the file.
    size_t end = i + 1 < count ? Be32(b, entry + 8) : b.size();
    RawRecord r;
    r.attributes = b.at(entry + 4);
    // The id is the three bytes after the attributes, high byte first: 01 02 03 gives 0x010203. It
    // cannot exceed 24 bits.
    r.id = uint32_t{b.at(entry + 5)} << 16 | uint32_t{b.at(entry + 6)} << 8 | b.at(entry + 7);
    r.data.assign(b.begin() + static_cast<long>(start), b.begin() + static_cast<long>(end));
    db.records.push_back(std::move(r));
  }
  return db;
}

// Builds the number part of the names of databases that belong to one list record: id 42 gives
// "00000042". The 24-bit ids from ReadRaw reach at most 16777215, which fits the eight digits.
std::string Digits8(uint32_t id) {
  char text[16];
  std::snprintf(text, sizeof text, "%08u", id);
  return text;
}

using Outcome = ProgramRun;

// The values here are spelled out again, as bytes, in CheckTransferredRecords, and the answers
// that the tests fill in follow this question order. A change here needs the same change there.
exchange::TemplateDefinition Survey() {
  exchange::TemplateDefinition t;
  t.palmUser = "Ann";
  t.name = "Survey";
  exchange::QuestionDefinition sex;
  sex.type = 1;
  sex.text = "Sex";
  // The fields are code, text flag, jump target and text. The two alternatives differ in all four,
  // so a swapped field or a wrong step between them shows in the record bytes.
  sex.alternatives = {{1, 0, 3, "Male"}, {2, 1, 0, "Female"}};
  sex.flags = "K";
  sex.jump = 3;
  exchange::QuestionDefinition age;
  age.type = 6;
  age.text = "Age";
  // The question is an integer one but the bounds have fractions, so the stored record shows how
  // they are rounded: 17.5 becomes 18 and 99.4 becomes 99.
  age.validRanges = {{17.5f, 99.4f, 0}};
  // The missing lower bound must arrive as 0xFFFFFFFF and not as zero; 17.4 becomes 17, and the
  // interval leads to question 3.
  age.navigationRanges = {{std::nullopt, 17.4f, 3}};
  exchange::QuestionDefinition town;
  town.type = 20;
  town.text = "Town";
  // The spelling differs in case from the name in Towns(). The transferred question must still
  // hold the id of that classifier's list record.
  town.classifier = "towns";
  t.questions = {sex, age, town};
  exchange::RuleDefinition rule;
  rule.status = 2;
  // The condition names question 2 and the value 18, and its inner list holds two numbers. In the
  // record that list is preceded by its length, so a list of another length changes the record's
  // size.
  rule.conditions = {{2, 0, 4, 18.0f, {1, 3}}};
  rule.message = "Too young";
  t.rules = {rule};
  return t;
}

exchange::ClassifierDefinition Towns() {
  exchange::ClassifierDefinition c;
  c.name = "Towns";
  // The last entry covers a negative code and an empty text at once; its record is the shortest
  // one possible, with nothing but the closing zero byte after the code.
  c.entries = {{1, "Kyiv"}, {2, "Lviv"}, {-3, ""}};
  return c;
}

// Each test gets a new fixture and with it its own temporary folder, holding a desktop, a handheld
// and a sync folder. Tests change the files there, run the real program through Sync or Hotsync,
// and then read back files, logs and databases. Nothing but files carries state from one HotSync
// to the next within a test.
class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = temp_.path();
    desktop_ = root_ + "/desktop";
    device_ = root_ + "/device";
    // Ends with a separator, while the registry value set below does not. The conduit's messages
    // put two separators before the log's name, which is why the tests expect base_ +
    // "/qernpalm.log" there.
    base_ = root_ + "/sync/";
    toPalm_ = base_ + "Ann/ToPalm/";
    fromPalm_ = base_ + "Ann/FromPalm/";
    // FromPalm is not made here: creating it is the conduit's work, and some tests check that it
    // did so.
    for (const std::string& d : {desktop_, device_, toPalm_}) std::filesystem::create_directories(d);
    SetPathSync(root_ + "/sync");
  }
  // The environment belongs to the test process and would outlive this fixture, leaving a later
  // test with a desktop folder that is no longer its own.
  void TearDown() override { ::unsetenv("QERN_DESKTOP_ROOT"); }

  // Sets the registry value that names the base folder. No value (nullopt) leaves the key without
  // it, which the conduit treats differently from an empty string: the first gives a message, the
  // second does not.
  void SetPathSync(const std::optional<std::string>& value) { UseDesktop(desktop_, value); }

  // Runs the program with just the given arguments. Tests that want the built-in default conduit
  // call this directly, since Sync names the conduit itself.
  Outcome Hotsync(std::vector<std::string> args) {
    args.insert(args.begin(), HOTSYNC_PATH);
    return RunProgram(args);
  }
  Outcome Sync(std::vector<std::string> extra = {}, const std::string& user = "Ann") {
    std::vector<std::string> args = {"--device", device_, "--user", user, "--conduit", CONDUIT_PATH};
    args.insert(args.end(), extra.begin(), extra.end());
    return Hotsync(args);
  }

  // A failed ASSERT here leaves this helper but not the test that called it; the test then goes on
  // with files missing from ToPalm and fails at its later checks.
  void DeliverFiles() {
    ASSERT_TRUE(exchange::WriteClassifierFile(toPalm_ + "towns.cls", Towns()));
    ASSERT_TRUE(exchange::WriteTemplateFile(toPalm_ + "survey.tmt", Survey()));
  }
  RawDatabase Raw(const std::string& name) { return ReadRaw(device_ + "/" + name + ".pdb"); }
  bool OnDevice(const std::string& name) { return std::filesystem::exists(device_ + "/" + name + ".pdb"); }
  SyncStatePreference State() { return DeviceSyncState(device_); }

  // The records of Survey() and Towns(), field by field; returns the
  // template's list record id.
  uint32_t CheckTransferredRecords() {
    // ASSERT macros need a function that returns void, so this one uses EXPECT and returns 0 when
    // a record count is wrong. Callers must treat 0 as failure. Exact counts also catch records
    // left over from an earlier attempt.
    RawDatabase classifiers = Raw("QERNListClassf");
    EXPECT_EQ(classifiers.creator, 0x5165726Eu);  // "Qern"
    EXPECT_EQ(classifiers.type, 0x44415441u);     // "DATA"
    EXPECT_EQ(classifiers.version, 1);
    EXPECT_EQ(classifiers.attributes, 0);
    EXPECT_EQ(classifiers.records.size(), 1u);
    if (classifiers.records.size() != 1) return 0;
    const RawRecord& head = classifiers.records[0];
    EXPECT_EQ(head.data.size(), 72u);
    EXPECT_EQ(TextAt(head.data, 0), "Towns");
    // The name field takes the first 66 bytes. "Towns" uses 5 of them, and the other 61 must be
    // zero rather than leftover memory.
    EXPECT_EQ(std::vector<uint8_t>(head.data.begin() + 5, head.data.begin() + 66), std::vector<uint8_t>(61, 0));
    EXPECT_EQ(Be16(head.data, 66), 0);
    EXPECT_EQ(Be16(head.data, 68), 3);
    EXPECT_EQ(head.data[70], 0);
    EXPECT_EQ(head.data[71], 0);

    // The values live in a database of their own, named after the list record's id, so a wrong id
    // in the list already makes this lookup fail.
    RawDatabase values = Raw("QERNCLS_" + Digits8(head.id));
    EXPECT_EQ(values.records.size(), 3u);
    const int32_t codes[] = {1, 2, -3};
    const char* texts[] = {"Kyiv", "Lviv", ""};
    for (size_t i = 0; i < values.records.size() && i < 3; ++i) {
      const RawRecord& v = values.records[i];
      EXPECT_EQ(v.attributes & 0x0F, 1) << i;  // category 1
      // Four bytes of list id, four of code and the closing zero byte make 9, plus the text: 13
      // for "Kyiv" and 9 for the empty one.
      EXPECT_EQ(v.data.size(), 9 + std::strlen(texts[i])) << i;
      EXPECT_EQ(Be32(v.data, 0), head.id) << i;
      EXPECT_EQ(static_cast<int32_t>(Be32(v.data, 4)), codes[i]) << i;
      EXPECT_EQ(TextAt(v.data, 8), texts[i]) << i;
    }

    RawDatabase lists = Raw("QERNListTemplate");
    EXPECT_EQ(lists.records.size(), 1u);
    if (lists.records.size() != 1) return 0;
    const RawRecord& list = lists.records[0];
    EXPECT_EQ(list.data.size(), 88u);
    EXPECT_EQ(TextAt(list.data, 0), "Survey");
    EXPECT_EQ(list.data[81], 0);
    EXPECT_EQ(Be16(list.data, 82), 3);  // questions
    EXPECT_EQ(Be16(list.data, 84), 1);  // rules
    // The template's records start at index 0 of QERNTemplate, with its questions first and its
    // rules after them. The fixed indexes 0 to 3 below depend on this.
    EXPECT_EQ(Be16(list.data, 86), 0);  // first index

    RawDatabase records = Raw("QERNTemplate");
    EXPECT_EQ(records.records.size(), 4u);
    if (records.records.size() != 4) return 0;
    // Sex: "Sex\0\0" and a pad byte, then the single-choice part.
    const std::vector<uint8_t>& sex = records.records[0].data;
    // The 6 bytes of text and padding are followed by 8 of question head and two alternatives of
    // 88 bytes, 190 in all. The first alternative starts at 14, so the second starts at 102 and
    // its fields are the first one's offsets plus 88.
    EXPECT_EQ(sex.size(), 6u + 8 + 2 * 88);
    EXPECT_EQ(TextAt(sex, 0), "Sex");
    EXPECT_EQ(sex[5], 0);
    EXPECT_EQ(sex[6], 1);         // type
    EXPECT_EQ(sex[7], 2);         // flags: K
    EXPECT_EQ(Be16(sex, 8), 0);   // blank jump
    EXPECT_EQ(Be16(sex, 10), 3);  // jump
    EXPECT_EQ(Be16(sex, 12), 2);  // alternatives
    EXPECT_EQ(Be16(sex, 14), 1);  // code
    EXPECT_EQ(sex[16], 0);        // text flag
    EXPECT_EQ(Be16(sex, 18), 3);  // target
    EXPECT_EQ(TextAt(sex, 20), "Male");
    EXPECT_EQ(Be16(sex, 14 + 88), 2);
    EXPECT_EQ(sex[16 + 88], 1);
    EXPECT_EQ(Be16(sex, 18 + 88), 0);  // back to itself
    EXPECT_EQ(TextAt(sex, 20 + 88), "Female");
    // Age: integer bounds rounded, an open bound kept, one navigation interval.
    const std::vector<uint8_t>& age = records.records[1].data;
    // Offsets are counted from 6, behind the padded text. The part up to 34 has a fixed size
    // however many valid ranges are used; the 10 bytes after it are one navigation interval of two
    // 4-byte bounds and a 2-byte target.
    EXPECT_EQ(age.size(), 6u + 34 + 10);
    EXPECT_EQ(age[6], 6);
    EXPECT_EQ(Be16(age, 6 + 6), 1);
    EXPECT_EQ(Be32(age, 6 + 8), 18u);
    EXPECT_EQ(Be32(age, 6 + 12), 99u);
    // One range is used; the 16 bytes behind it, room for two more of the same size, must be zero.
    EXPECT_EQ(std::vector<uint8_t>(age.begin() + 6 + 16, age.begin() + 6 + 32), std::vector<uint8_t>(16, 0));
    EXPECT_EQ(Be16(age, 6 + 32), 1);
    EXPECT_EQ(Be32(age, 6 + 34), 0xFFFFFFFFu);
    EXPECT_EQ(Be32(age, 6 + 38), 17u);
    EXPECT_EQ(Be16(age, 6 + 42), 3);
    // Town: the classifier's list record id.
    const std::vector<uint8_t>& town = records.records[2].data;
    EXPECT_EQ(town.size(), 6u + 10);
    EXPECT_EQ(town[6], 20);
    // This ties two databases together: the question finds its classifier by the id which the
    // handheld gave the list record, so it can be filled in only after that record exists.
    EXPECT_EQ(Be32(town, 6 + 6), head.id);
    // The rule.
    const std::vector<uint8_t>& rule = records.records[3].data;
    // 4 bytes of rule head, 12 of condition, two list numbers of 2 bytes each and "Too young" with
    // its zero byte: 30 in all.
    EXPECT_EQ(rule.size(), 4u + 12 + 4 + 10);
    EXPECT_EQ(rule[0], 2);
    EXPECT_EQ(rule[1], 0);
    EXPECT_EQ(Be16(rule, 2), 1);
    EXPECT_EQ(Be16(rule, 4), 2);
    EXPECT_EQ(Be16(rule, 6), 0);
    EXPECT_EQ(rule[8], 4);
    EXPECT_EQ(Be32(rule, 10), Bits(18.0f));
    EXPECT_EQ(Be16(rule, 14), 2);
    EXPECT_EQ(Be16(rule, 16), 1);
    EXPECT_EQ(Be16(rule, 18), 3);
    EXPECT_EQ(TextAt(rule, 20), "Too young");
    return list.id;
  }

  ScopedTempFolder temp_{"qernpalm"};
  std::string root_, desktop_, device_, base_, toPalm_, fromPalm_;
};

TEST_F(EndToEnd, FilesReachTheHandheldAndArraysComeBack) {
  DeliverFiles();
  // State 1 marks a synchronisation as due. The 5 is an arbitrary other byte of the same
  // preference, which must survive when the conduit sets the state back to 0.
  ASSERT_TRUE(WriteSyncState(device_, {5, 1}));
  Outcome run = Sync();
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_TRUE(
      Has(run.out, "Conduit: QERN Palm (" CONDUIT_PATH "), version 0x100, library version 0x500, default action 2\n"))
      << run.out;
  EXPECT_TRUE(Has(run.out, "HotSync log:\n")) << run.out;
  EXPECT_FALSE(Has(run.out, "Synchronization finished with errors"));

  uint32_t templateId = CheckTransferredRecords();
  ASSERT_NE(templateId, 0u);
  EXPECT_TRUE(Files(toPalm_).empty());
  EXPECT_EQ(State().keptByte, 5);
  EXPECT_EQ(State().state, 0);
  std::string log = ReadHostFile(base_ + "qernpalm.log");
  // rfind with start position 0 can match only at the very beginning, so this checks how the log
  // starts.
  EXPECT_EQ(log.rfind("Starting logging at ", 0), 0u) << log;
  EXPECT_TRUE(Has(log,
                  "\nConduit version: 2.2\nUser Name: Ann\nConnection Type: Direct cable\n\n"
                  "Synchronizing\n\nState: 1\nCopying arrays\n"))
      << log;
  EXPECT_TRUE(Has(log, "Finished successfully.\n\nStopping logging at ")) << log;
  EXPECT_TRUE(Has(log, "\n------------------------------------------\n")) << log;

  // The handheld application fills two arrays of the new template.
  std::vector<HandheldQuestionnaire> morning(2), evening(1);
  morning[0].answers.created = "20240501090000";
  morning[0].answers.changed = "20240501091500";
  // Answers are packed in the order of Survey()'s questions: 2 bytes for the choice, 4 for the
  // integer and 4 for the classifier code. That is the 10 expected as answerBytes below.
  morning[0].answers.answers = AnswerFields().SingleChoice(2).Integer(35).Classifier(2).bytes();
  // The first number is the question's index counted from 0, so this remark belongs to Sex and
  // comes back as the text of answers[0].
  morning[0].texts.entries = {{0, "asked twice", 0}};
  morning[1].answers.created = "20240501100000";
  morning[1].answers.changed = "20240501100000";
  // All bits set means no answer, in 2 bytes as in 4. This questionnaire must arrive with nothing
  // answered and count 0 answers in its manifest.
  morning[1].answers.answers = AnswerFields().SingleChoice(0xFFFF).Unanswered32().Classifier(0xFFFFFFFF).bytes();
  // The changed date is left out on purpose of the check below: lastStored must then be empty in
  // the array file.
  evening[0].answers.created = "20240501190000";
  evening[0].answers.answers = AnswerFields().SingleChoice(1).Integer(-7).Classifier(1).bytes();
  std::string why;
  uint32_t first = WriteHandheldArray(device_, templateId, "Morning", morning, &why);
  uint32_t second = WriteHandheldArray(device_, templateId, "Evening", evening, &why);
  ASSERT_TRUE(first && second) << why;
  // The first HotSync set the state to 0, and with that the next one would transfer nothing.
  ASSERT_TRUE(WriteSyncState(device_, {5, 1}));

  run = Sync();
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  ASSERT_EQ(Files(fromPalm_), (std::vector<std::string>{"ARR00001.arr", "ARR00002.arr"}));
  std::vector<exchange::ArrayQuestion> questions = exchange::ArrayQuestionsOf(Survey());
  exchange::ArrayFile file;
  ASSERT_TRUE(exchange::ReadArrayFile(fromPalm_ + "ARR00001.arr", "Ann", questions, file, why)) << why;
  EXPECT_EQ(file.user, "Ann");
  EXPECT_EQ(file.arrayName, "Ann_Morning");
  EXPECT_EQ(file.templateName, "Survey");
  EXPECT_EQ(file.questionCount, 3);
  EXPECT_EQ(file.answerBytes, 2 + 4 + 4);
  ASSERT_EQ(file.records.size(), 2u);
  const exchange::ArrayRecord& a = file.records[0];
  EXPECT_EQ(a.firstStored, "20240501090000");
  EXPECT_EQ(a.lastStored, "20240501091500");
  EXPECT_EQ(a.lastStoredAgain, "20240501091500");
  ASSERT_EQ(a.answers.size(), 3u);
  EXPECT_EQ(a.answers[0].code, 2);
  EXPECT_EQ(a.answers[0].text, "asked twice");
  EXPECT_EQ(a.answers[1].code, 35);
  EXPECT_EQ(a.answers[1].number, 35.0f);
  EXPECT_EQ(a.answers[2].code, 2);
  for (const exchange::ArrayAnswer& none : file.records[1].answers) EXPECT_FALSE(none.answered);

  ASSERT_TRUE(exchange::ReadArrayFile(fromPalm_ + "ARR00002.arr", "Ann", questions, file, why)) << why;
  EXPECT_EQ(file.arrayName, "Ann_Evening");
  ASSERT_EQ(file.records.size(), 1u);
  EXPECT_EQ(file.records[0].answers.at(1).code, -7);
  EXPECT_EQ(file.records[0].answers.at(2).code, 1);
  EXPECT_EQ(file.records[0].lastStored, "");

  // The arrays have left the handheld; its templates stay.
  EXPECT_FALSE(OnDevice("QERNARR_" + Digits8(first)));
  EXPECT_FALSE(OnDevice("QERNARR_" + Digits8(second)));
  EXPECT_TRUE(Raw("QERNListArrays").records.empty());
  EXPECT_EQ(Raw("QERNTemplate").records.size(), 4u);
  EXPECT_EQ(State().state, 0);

  // Beside each file its manifest: the user's device, this hand-over, the
  // template's version, each questionnaire by the hash the main PC's store
  // keys it by.
  ASSERT_EQ(Files(fromPalm_, true), (std::vector<std::string>{"ARR00001.arr", "ARR00001.arr.manifest", "ARR00002.arr",
                                                              "ARR00002.arr.manifest"}));
  // The test cannot know the device id beforehand. It takes the one from the first manifest and
  // demands the same from the second file, the exported rows and the later hand-over.
  std::string deviceId;
  std::vector<std::string> recordHashes;
  for (int n = 1; n <= 2; ++n) {
    const std::string name = n == 1 ? "ARR00001.arr" : "ARR00002.arr";
    exchange::HandOverManifest m;
    ASSERT_TRUE(exchange::ReadManifestJson(ReadHostFile(fromPalm_ + name + ".manifest"), m, why)) << why;
    ASSERT_TRUE(exchange::ReadArrayFile(fromPalm_ + name, "Ann", questions, file, why)) << why;
    if (n == 1) deviceId = m.deviceId;
    EXPECT_EQ(m.deviceId, deviceId);
    EXPECT_EQ(m.deviceKind, "palm");
    EXPECT_EQ(m.palmUser, "Ann");
    // Still 1, although this is the second HotSync: the first one had no arrays to hand over and
    // used up no number.
    EXPECT_EQ(m.sequence, 1);
    EXPECT_EQ(m.file, n);
    EXPECT_EQ(m.files, 2);
    EXPECT_EQ(m.arrayFileName, name);
    EXPECT_EQ(m.arrayFileSha256, exchange::Sha256Hex(ReadHostFile(fromPalm_ + name)));
    EXPECT_EQ(m.arrayFileSize, static_cast<int64_t>(ReadHostFile(fromPalm_ + name).size()));
    EXPECT_EQ(m.array, n == 1 ? "Ann_Morning" : "Ann_Evening");
    EXPECT_EQ(m.templateName, "Survey");
    EXPECT_EQ(m.templateSha256, exchange::TemplateVersionHash(Survey()));
    ASSERT_EQ(m.questionnaires.size(), file.records.size());
    for (size_t i = 0; i < file.records.size(); ++i) {
      EXPECT_EQ(m.questionnaires[i].recordHash, exchange::RecordHash(file.records[i]));
      // Collected file by file in record order, so that the ids and the order of the exported rows
      // can be compared in one step.
      recordHashes.push_back(m.questionnaires[i].recordHash);
      EXPECT_EQ(m.questionnaires[i].firstStored, exchange::ManifestTime(file.records[i].firstStored));
      EXPECT_TRUE(m.questionnaires[i].correct);
      EXPECT_FALSE(m.questionnaires[i].interview.has_value());
    }
    if (n == 1) {
      EXPECT_EQ(m.questionnaires[0].answers, 3);
      EXPECT_EQ(m.questionnaires[1].answers, 0);
      EXPECT_EQ(m.questionnaires[0].firstStored, "2024-05-01T09:00:00");
    }
  }
  // The main PC's store reads them back: each questionnaire under this
  // device, its hand-over and its place, its status, in the template's version.
  const std::string store = root_ + "/store.db", paradata = root_ + "/paradata.csv";
  // The template is registered before the load, so that the loaded questionnaires can be assigned
  // to a version of it; the rows below expect version 1.
  ASSERT_TRUE(exchange::WriteTemplateFile(root_ + "/survey.tmt", Survey()));
  Outcome desk = RunProgram({QERNDESK_PROGRAM, "register", "--db", store, "--palm-user", "Ann", root_ + "/survey.tmt"});
  ASSERT_EQ(desk.status, 0) << desk.out << desk.err;
  desk = RunProgram({QERNDESK_PROGRAM, "load", "--db", store, base_ + "Ann"});
  ASSERT_EQ(desk.status, 0) << desk.out << desk.err;
  desk = RunProgram({QERNDESK_PROGRAM, "export", "--db", store, "--paradata", paradata});
  ASSERT_EQ(desk.status, 0) << desk.out << desk.err;
  std::vector<std::string> rows, ids;
  const std::string csv = ReadHostFile(paradata);
  // The start skips the header row. Each pass takes the text up to the next line end, and the loop
  // stops when none follows, so a last row without a line end would not be counted.
  for (size_t at = csv.find("\r\n") + 2, end; (end = csv.find("\r\n", at)) != std::string::npos; at = end + 2) {
    std::string row = csv.substr(at, end - at);
    // The first column is the record hash. It is split off because its value is computed, while
    // the rest of the row can be written out in the expected text.
    ids.push_back(row.substr(0, row.find(',')));
    rows.push_back(row.substr(row.find(',') + 1));
  }
  EXPECT_EQ(ids, recordHashes);
  // Without the times of the row's end (first and last stored, the hand-over's, the load's).
  for (std::string& row : rows) row = row.substr(0, row.find(",2024-05-01T"));
  // Per row: template, version, device, its name, Palm user, hand-over, file, place, KOD, key, status.
  EXPECT_EQ(rows, (std::vector<std::string>{"Survey,1," + deviceId + ",Ann,Ann,1,1,1,1,,correct,",
                                            "Survey,1," + deviceId + ",Ann,Ann,1,1,2,3,,correct,",
                                            "Survey,1," + deviceId + ",Ann,Ann,1,2,1,1,,correct,"}))
      << csv;
  // The next hand-over of the same user: the same device, the next number.
  std::vector<HandheldQuestionnaire> later(1);
  later[0].answers.created = "20240502090000";
  later[0].answers.answers = AnswerFields().SingleChoice(1).Integer(1).Classifier(1).bytes();
  ASSERT_TRUE(WriteHandheldArray(device_, templateId, "Later", later, &why)) << why;
  ASSERT_TRUE(WriteSyncState(device_, {5, 1}));
  run = Sync();
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  exchange::HandOverManifest next;
  // The three counters move separately: the file number goes on to 3, the hand-over number goes to
  // 2, and the count of files in the hand-over starts again at 1.
  ASSERT_TRUE(exchange::ReadManifestJson(ReadHostFile(fromPalm_ + "ARR00003.arr.manifest"), next, why)) << why;
  EXPECT_EQ(next.deviceId, deviceId);
  EXPECT_EQ(next.sequence, 2);
  EXPECT_EQ(next.files, 1);
}

TEST_F(EndToEnd, AFailedTemplateStepIsRepeatedAtTheNextHotSync) {
  // No sync state is written before this HotSync, and the transfer still takes place.
  DeliverFiles();
  // Writes: classifier list, 3 values, template list, Sex, Age.
  Outcome run = Sync({"--fail", "write:7:0x4001"});
  // Counting the writes, 1 + 3 + 1 + 1 have succeeded when the seventh, Age, returns 0x4001. The
  // failure thus falls in the middle of a template whose first question is already written.
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_TRUE(Has(run.out, "HotSync log:\nSynchronization finished with errors. See log " + base_ + "/qernpalm.log\n"))
      << run.out;
  std::string log = ReadHostFile(base_ + "qernpalm.log");
  EXPECT_TRUE(Has(log, "Error writing 1 record into QERNTemplate\n")) << log;
  EXPECT_TRUE(Has(log, "Finished with error: 16385 (4001)\n")) << log;
  EXPECT_EQ(State().state, 2);
  // The files leave ToPalm only after a successful transfer; without them the next HotSync would
  // have nothing to repeat the step from.
  EXPECT_EQ(Files(toPalm_), (std::vector<std::string>{"survey.tmt", "towns.cls"}));
  // Sex had been written before the failure, so an empty database shows that the half-written
  // template was taken away again.
  EXPECT_TRUE(Raw("QERNTemplate").records.empty());

  run = Sync();
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(CheckTransferredRecords(), 0u);  // cleared and written once
  EXPECT_TRUE(Files(toPalm_).empty());
  EXPECT_EQ(State().state, 0);
  log = ReadHostFile(base_ + "qernpalm.log");
  EXPECT_TRUE(Has(log, "State: 2\n")) << log;
  // First and last position are equal when the message does not occur twice, so a failed run that
  // also reported success would be noticed.
  EXPECT_EQ(log.rfind("Finished successfully."), log.find("Finished successfully."));
}

// An array that cannot be copied keeps the handheld's templates: the new ones
// wait in ToPalm, and both logs say why.
TEST_F(EndToEnd, AnArrayThatStaysKeepsTheTemplatesAndBothLogsSaySo) {
  DeliverFiles();
  QuestionRecord q;
  q.text = "Age";
  q.type = 6;
  uint32_t t = WriteHandheldTemplate(device_, "Old", {q});
  HandheldQuestionnaire filled;
  filled.answers.created = "20240501103000";
  filled.answers.answers = AnswerFields().Integer(7).bytes();
  // Two questionnaires make four records, one of answers and one of texts for each. Removing the
  // last record below leaves three, so the second questionnaire has answers without its texts.
  uint32_t a = WriteHandheldArray(device_, t, "Kept", {filled, filled});
  ASSERT_NE(a, 0u);
  ASSERT_TRUE(WriteSyncState(device_, {0, 1}));
  {
    // The handheld application was stopped between a questionnaire's two records.
    PdbDatabase db;
    const std::string path = device_ + "/QERNARR_" + Digits8(a) + ".pdb";
    ASSERT_TRUE(ReadPdbFile(path, &db, nullptr));
    db.records.pop_back();
    ASSERT_TRUE(WriteFileAtomically(path, SerializePdb(db), nullptr));
  }
  Outcome run = Sync();
  // A process hands just the low eight bits of its exit value to its parent. The logged error -1
  // appears as 255 here, as 0x4001 appears as 1 in the test above.
  EXPECT_EQ(run.status, 255) << run.out << run.err;
  EXPECT_TRUE(Has(run.out,
                  "HotSync log:\nTemplates not replaced: 1 array(s) that need the handheld's templates stay on it\n"
                  "Synchronization finished with errors. See log " +
                      base_ + "/qernpalm.log\n"))
      << run.out;
  std::string log = ReadHostFile(base_ + "qernpalm.log");
  EXPECT_TRUE(Has(log, "Array Kept stays on the handheld\n")) << log;
  EXPECT_TRUE(Has(log, "Finished with error: -1 (ffffffff)\n")) << log;
  ASSERT_EQ(Raw("QERNListTemplate").records.size(), 1u);
  EXPECT_EQ(TextAt(Raw("QERNListTemplate").records[0].data, 0), "Old");
  EXPECT_EQ(Raw("QERNListArrays").records.size(), 1u);
  // The state stays at 1 and not at 2, the value left when the arrays were done and the template
  // step failed. The next HotSync therefore starts with the arrays again.
  EXPECT_EQ(State().state, 1);  // still due
  EXPECT_EQ(Files(toPalm_), (std::vector<std::string>{"survey.tmt", "towns.cls"}));
}

TEST_F(EndToEnd, StateZeroLeavesEverythingAsItIs) {
  DeliverFiles();
  ASSERT_TRUE(WriteSyncState(device_, {0, 0}));
  QuestionRecord q;
  q.text = "Age";
  q.type = 6;
  uint32_t t = WriteHandheldTemplate(device_, "Old", {q});
  // The array holds no questionnaires but still has its record in the list, which is enough to
  // show whether it was left alone.
  ASSERT_NE(WriteHandheldArray(device_, t, "Kept", {}), 0u);
  // The conduit built with hotsync is its default.
  Outcome run = Hotsync({"--device", device_, "--user", "Ann", "--modem"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_TRUE(Has(run.out, "Conduit: QERN Palm (")) << run.out;
  std::string log = ReadHostFile(base_ + "qernpalm.log");
  EXPECT_TRUE(Has(log, "Connection Type: Modem\n")) << log;
  EXPECT_TRUE(Has(log, "State: 0\nSynchronization is not needed\nFinished successfully.\n")) << log;
  EXPECT_EQ(Raw("QERNListArrays").records.size(), 1u);
  EXPECT_EQ(Files(toPalm_), (std::vector<std::string>{"survey.tmt", "towns.cls"}));
  EXPECT_TRUE(Files(fromPalm_).empty());
}

TEST_F(EndToEnd, TheRegistryNamesTheBaseFolder) {
  // No key: nothing runs.
  std::filesystem::remove(desktop_ + "/registry.reg");
  Outcome run = Sync();
  EXPECT_EQ(run.status, 255);
  EXPECT_TRUE(Has(run.out, "HotSync log:\nCannot find QERN registry key\n")) << run.out;
  // Without the key the conduit has no base folder, so it writes no log in either place and the
  // message appears in the HotSync log alone.
  EXPECT_FALSE(std::filesystem::exists(base_ + "qernpalm.log"));
  EXPECT_FALSE(std::filesystem::exists(desktop_ + "/qernpalm.log"));

  // The key without the value, or with one longer than the conduit reads:
  // the desktop root.
  for (const std::optional<std::string>& value :
       {std::optional<std::string>(), std::optional<std::string>("/" + std::string(260, 'p'))}) {
    // Writes the registry again after its removal above. The long value has 261 characters with
    // its leading separator.
    SetPathSync(value);
    run = Sync();
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(Has(run.out, "HotSync log:\nCannot find QERN registry key value\n")) << run.out;
    EXPECT_TRUE(Has(ReadHostFile(desktop_ + "/qernpalm.log"), "User Name: Ann\n"));
    EXPECT_TRUE(std::filesystem::is_directory(desktop_ + "/Ann/FromPalm"));
    // Clears the results of this round, so that the next round, and the empty value after the
    // loop, must create the folder themselves to pass.
    std::filesystem::remove_all(desktop_ + "/Ann");
    std::filesystem::remove(desktop_ + "/qernpalm.log");
  }

  // An empty value is the desktop root too, without a message.
  SetPathSync(std::string());
  run = Sync();
  EXPECT_EQ(run.status, 0);
  EXPECT_FALSE(Has(run.out, "Cannot find"));
  EXPECT_TRUE(std::filesystem::is_directory(desktop_ + "/Ann/FromPalm"));

  // A value ending with its separator, and a folder that cannot be made.
  SetPathSync(root_ + "/other/");
  run = Sync();
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(std::filesystem::is_directory(root_ + "/other/Ann/FromPalm"));
  // A regular file stands where a folder is needed, so creating anything below it fails even for
  // root, which missing permissions would not ensure. The temporary stream is closed at the end of
  // this statement, before the HotSync runs.
  std::ofstream(root_ + "/blocked") << "a file";
  SetPathSync(root_ + "/blocked/sync");
  run = Sync();
  EXPECT_EQ(run.status, 255);
  EXPECT_TRUE(Has(run.out, "See log " + root_ + "/blocked/sync//qernpalm.log")) << run.out;
}

TEST_F(EndToEnd, AUserNameThatIsNoFolderNameIsRefused) {
  // Joined to the base folder, this name would lead one level up, to FromPalm directly under
  // root_. The last check makes sure that nothing was created there, while the log is still
  // written in the base folder.
  Outcome run = Sync({}, "..");
  EXPECT_EQ(run.status, 255);
  std::string log = ReadHostFile(base_ + "qernpalm.log");
  EXPECT_TRUE(
      Has(log, "The user name '..' cannot name a folder\nCannot create directories " + base_ + "../FromPalm/\n"))
      << log;
  EXPECT_FALSE(std::filesystem::exists(root_ + "/FromPalm"));
}

}  // namespace
