// The HotSync host: the conduit loaded and run, its exit status, injected
// failures, and what it lists and dumps.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "conduit/testing/handheld_app.h"
#include "platform/device/testing/host_files.h"
#include "platform/device/testing/program.h"
#include "platform/device/testing/temp_folder.h"
#include "platform/palm/pdb.h"
#include "platform/palm/sync.h"

namespace {

using Outcome = ProgramRun;

// Gives each test a temporary folder with an empty device folder in it. hotsync is run as a
// program of its own, so a test judges it by exit status, standard output, standard error and the
// databases it leaves in the device folder.
class HotSync : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = temp_.path();
    device_ = root_ + "/device";
    // The folder has to exist before hotsync starts: a session on a missing one ends with "no
    // device folder", as RefusesWhatItCannotRun checks.
    std::filesystem::create_directory(device_);
  }

  // Runs hotsync with `args`, and `env` ("NAME=value") added to its environment.
  Outcome Hotsync(std::vector<std::string> args, const std::string& env = "") {
    args.insert(args.begin(), HOTSYNC_PATH);
    // An empty `env` becomes an empty list, not a list with one empty entry.
    return RunProgram(args, env.empty() ? std::vector<std::string>{} : std::vector<std::string>{env});
  }
  // A session that is complete without `extra`. Extra arguments go last, so a single-valued option
  // repeated there replaces the one given here, while each --fail adds to the list. Tests that
  // need an argument left out call Hotsync directly.
  Outcome Session(std::vector<std::string> extra = {}, const std::string& env = "") {
    std::vector<std::string> args = {"--device", device_, "--user", "Ann", "--conduit", TEST_CONDUIT_PATH};
    args.insert(args.end(), extra.begin(), extra.end());
    return Hotsync(args, env);
  }

  ScopedTempFolder temp_{"hotsync"};
  std::string root_;
  std::string device_;
};

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(HotSync, LoadsTheConduitFillsThePropertiesAndPrintsTheLog) {
  Outcome run = Session();
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  // TEST_CONDUIT_PATH is joined to the text around it by the compiler, so it has to be defined as
  // a string literal.
  EXPECT_TRUE(Has(run.out, "Conduit: Test Conduit (" TEST_CONDUIT_PATH
                           "), version 0x123, library version 0x500, default action 2\n"))
      << run.out;
  EXPECT_TRUE(Has(run.out, "User: Ann, connection: Direct cable"));
  EXPECT_TRUE(Has(run.out,
                  "HotSync log:\nsync type 2\nuser Ann\nconnection 0\n"
                  "an entry with its own line feed\n"))
      << run.out;
  // Compared whole, unlike standard output: a successful session writes nothing at all to standard
  // error.
  EXPECT_EQ(run.err, "");

  // The conduit wrote into the same device the host chose.
  PdbDatabase db;
  std::string why;
  ASSERT_TRUE(ReadPdbFile(PdbFilePath(device_, "TestConduit"), &db, &why)) << why;
  ASSERT_EQ(db.records.size(), 1u);
  // The comparison includes the length, so the record must hold exactly the three bytes of the
  // name; a terminating zero would make it fail.
  EXPECT_EQ(std::string(db.records[0].data.begin(), db.records[0].data.end()), "Ann");

  // This session runs on the same device, which still holds the database from the first one.
  run = Session({"--modem"});
  EXPECT_TRUE(Has(run.out, "connection 1\n")) << run.out;
  EXPECT_TRUE(Has(run.out, "connection: Modem"));
  // The longest name accepted; 256 bytes are refused in RefusesWhatItCannotRun. Looking for it
  // between "user " and the line feed shows that the conduit got it uncut.
  std::string longest(255, 'u');
  run = Hotsync({"--device", device_, "--user", longest, "--conduit", TEST_CONDUIT_PATH});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(Has(run.out, "user " + longest + "\n"));
}

TEST_F(HotSync, ExitStatusFollowsTheConduitsResult) {
  // The exit status is the low byte of the result: -1 gives 0xFF, which is 255, and 0x4003 gives
  // 3. The low byte of 0x4000 is 0, which would pass for success, so that failure exits with 1.
  const std::pair<const char*, int> cases[] = {{"TEST_CONDUIT_RESULT=0", 0},
                                               {"TEST_CONDUIT_RESULT=-1", 255},
                                               {"TEST_CONDUIT_RESULT=0x4003", 3},
                                               {"TEST_CONDUIT_RESULT=0x4000", 1},
                                               {"TEST_CONDUIT_RESULT=7", 7}};
  for (auto [env, status] : cases) {
    Outcome run = Session({}, env);
    EXPECT_EQ(run.status, status) << env;
    if (status) {
      EXPECT_TRUE(Has(run.err, "hotsync: the conduit returned")) << env;
    }
  }
}

TEST_F(HotSync, InjectedSyncManagerFailureReachesTheConduit) {
  // The first write fails with 0x4321, and the conduit hands that code back as its result. In
  // decimal it is 17185, and its low byte 0x21 is the exit status.
  Outcome run = Session({"--fail", "write:1:0x4321"});
  EXPECT_EQ(run.status, 0x21);
  EXPECT_TRUE(Has(run.out, "write failed: 0x4321\n")) << run.out;
  EXPECT_TRUE(Has(run.err, "the conduit returned 17185 (0x4321)")) << run.err;
  run = Session({"--fail", "register:1:0x4999"});
  EXPECT_TRUE(Has(run.out, "register failed: 0x4999")) << run.out;
  // In turn: number and code missing, a count of 0 although operations are counted from 1, an
  // unknown operation, code 0, which would be no failure, and a code that is no number. The
  // argument parser only collects these texts, so they end with status 1 and not with the usage
  // status 2.
  for (const char* bad : {"write", "write:0:5", "nothing:1:5", "write:1:0", "write:1:x"}) {
    run = Session({"--fail", bad});
    EXPECT_EQ(run.status, 1) << bad;
    EXPECT_TRUE(Has(run.err, "bad --fail")) << bad;
  }
}

TEST_F(HotSync, RefusesWhatItCannotRun) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* message;
  };
  const std::string missing = root_ + "/none.so";
  // Status 2 comes from the argument parser, status 1 from the session itself. An empty user name
  // gets 1 because the parser notes that --user was given, not what it holds. A device alone
  // selects no mode and --list with --user selects two; exactly one is required. SYNC_LIBRARY_PATH
  // stands for a library that loads but is no conduit.
  const Case cases[] = {
      {{"--device", device_, "--user", "Ann", "--conduit", missing}, 1, "cannot load conduit"},
      {{"--device", device_, "--user", "Ann", "--conduit", SYNC_LIBRARY_PATH}, 1, "does not export OpenConduit"},
      {{"--device", root_ + "/nodevice", "--user", "Ann", "--conduit", TEST_CONDUIT_PATH}, 1, "no device folder"},
      {{"--device", device_, "--user", std::string(256, 'u'), "--conduit", TEST_CONDUIT_PATH},
       1,
       "the user name must have 1 to 255 bytes"},
      {{"--device", device_, "--user", "", "--conduit", TEST_CONDUIT_PATH},
       1,
       "the user name must have 1 to 255 bytes"},
      {{"--device", device_}, 2, "usage:"},
      {{"--device", device_, "--list", "--user", "Ann"}, 2, "usage:"},
      {{"--device", device_, "--dump"}, 2, "--dump needs a value"},
      {{"--bogus"}, 2, "unknown argument --bogus"},
  };
  for (const Case& c : cases) {
    Outcome run = Hotsync(c.args);
    EXPECT_EQ(run.status, c.status) << c.message;
    EXPECT_TRUE(Has(run.err, c.message)) << c.message << ": " << run.err;
  }
}

// ---- --list and --dump on databases written through the stand-in ------------

QuestionRecord Question(uint8_t type, const char* text) {
  QuestionRecord q;
  q.type = type;
  q.text = text;
  return q;
}

// Adds a filled device: one template with six questions and a rule, one array with one
// questionnaire, and the saved sync state. The tests below expect these very values in the output,
// so a change here has to be carried into their texts.
class HotSyncDevice : public HotSync {
 protected:
  void SetUp() override {
    // Has to come first, since it sets device_, which the writers below need.
    HotSync::SetUp();
    QuestionRecord choice = Question(QUESTION_SINGLE_CHOICE, "Sex?");
    // The fields are code, text flag, jump target and text; the dump shows "Female" with text flag
    // 1 and target 0.
    choice.alternatives = {{1, 0, 3, "Male"}, {2, 1, 0, "Female"}};
    QuestionRecord yesNo = Question(QUESTION_YES_NO, "Smoker?");
    yesNo.alternatives = {{1, 0, 0, "Yes"}, {2, 0, 0, "No"}};
    QuestionRecord age = Question(QUESTION_INTEGER, "Age");
    age.comment = "years";
    // OPEN_BOUND leaves the interval without an upper end, which the dump prints as "20 to open".
    age.plainIntervals = {{2, 10}, {20, OPEN_BOUND}};
    age.navigationIntervals = {{0, 17, 6000}};
    QuestionRecord town = Question(QUESTION_CLASSIFIER, "Town");
    // No classifier list is written to the device, so 77 is only a number for the dump to show.
    town.classifierId = 77;
    QuestionRecord multi = Question(QUESTION_MULTIPLE_CHOICE, "Pets");
    multi.alternatives = {{1, 0, 0, "Cat"}, {10, 0, 0, "Dog"}};
    QuestionRecord note = Question(QUESTION_TEXT, "Note \"quoted\"");
    // The condition's value is given as the bits of a float: 0x41900000 is 1.125 times 16, so the
    // dump shows 18. The -1 is printed as the second question.
    RuleRecord rule{2, {{3, -1, 4, 0x41900000, {1, 2}}}, "Too young"};
    std::string why;
    templateId_ = WriteHandheldTemplate(device_, "Survey", {choice, yesNo, age, town, multi, note}, {rule}, &why);
    // An id of 0 means that writing failed. The array below is tied to the template by this id.
    ASSERT_NE(templateId_, 0u) << why;

    HandheldQuestionnaire q;
    q.answers.created = "20240501103000";
    q.answers.changed = "20240501104500";
    // The answers follow the order of the template's questions. YesNo(0) is a question left
    // unanswered, dumped as "none". Text(true) records only that a text was given; its words are
    // in the entry below.
    q.answers.answers = AnswerFields()
                            .SingleChoice(2)
                            .YesNo(0)
                            .Integer(-5)
                            .Classifier(12)
                            .MultipleChoice({1, 10}, 2)
                            .Text(true)
                            .bytes();
    // The index counts from 0, so 5 is the sixth question, "Note".
    q.texts.entries = {{5, "free text", 0}};
    arrayId_ = WriteHandheldArray(device_, templateId_, "Morning", {q}, &why);
    ASSERT_NE(arrayId_, 0u) << why;
    // The second byte is the one listed as the sync state, so {1, 2} appears as state 2 with first
    // byte 1.
    ASSERT_TRUE(WriteSyncState(device_, {1, 2}, &why)) << why;
  }
  uint32_t templateId_ = 0;
  uint32_t arrayId_ = 0;
};

TEST_F(HotSyncDevice, ListShowsDatabasesAndTheSyncState) {
  Outcome run = Hotsync({"--device", device_, "--list"});
  ASSERT_EQ(run.status, 0) << run.err;
  // The four are the template and array databases and the list database belonging to each.
  EXPECT_TRUE(Has(run.out, "Device " + device_ + ": 4 database(s)\n")) << run.out;
  std::string arrayDb = OwnDatabaseName(ARRAY_DB_PREFIX, arrayId_);
  EXPECT_TRUE(Has(run.out, arrayDb)) << run.out;
  // Questions and rules share one database: six questions and one rule make 7 records.
  EXPECT_TRUE(Has(run.out, "QERNTemplate                     DATA Qern v1, 7 record(s)")) << run.out;
  EXPECT_TRUE(Has(run.out,
                  "Preferences: 1\n  Qern #0, saved, version 1, 2 byte(s): 01 02 "
                  "(sync state 2, first byte 1)\n"))
      << run.out;
}

TEST_F(HotSyncDevice, DumpDecodesTemplateRecords) {
  Outcome run = Hotsync({"--device", device_, "--dump", TEMPLATE_DB});
  ASSERT_EQ(run.status, 0) << run.err;
  const char* expected[] = {"Database \"QERNTemplate\"\n  type DATA, creator Qern, version 1, attributes 0x0000\n",
                            "Record 0: id 1, category 0, attributes 0x00, 190 byte(s)\n"
                            "  QuestionRecord: question 1 of \"Survey\"\n"
                            "    type 1 (single choice), flags 0x00, blank jump 0, jump 0\n"
                            "    text \"Sex?\"\n    comment \"\"\n"
                            "    alternative 1 \"Male\", text flag 0, target 3\n"
                            "    alternative 2 \"Female\", text flag 1, target 0\n",
                            "    type 6 (integer), flags 0x00, blank jump 0, jump 0\n"
                            "    text \"Age\"\n    comment \"years\"\n"
                            "    interval 1: 2 to 10\n    interval 2: 20 to open\n"
                            "    navigation: 0 to 17 -> question 6000\n",
                            "    classifier list record 77\n",
                            "    text \"Note \\\"quoted\\\"\"\n",
                            "  RuleRecord: rule 1 of \"Survey\"\n"
                            "    status 2, 1 condition(s), message \"Too young\"\n"
                            "    condition 1: question 3, second question -1, operator 4, value 18, values 1 2\n"};
  // Each piece is looked for by itself, so the order is checked only within a piece.
  for (const char* part : expected) EXPECT_TRUE(Has(run.out, part)) << part << "\n---\n" << run.out;

  run = Hotsync({"--device", device_, "--dump", LIST_TEMPLATE_DB});
  EXPECT_TRUE(Has(run.out,
                  "  ListTemplateRecord: name \"Survey\", questions 6, rules 1, "
                  "first index 0\n"))
      << run.out;
}

TEST_F(HotSyncDevice, DumpDecodesArraysWithTheirTemplate) {
  std::string arrayDb = OwnDatabaseName(ARRAY_DB_PREFIX, arrayId_);
  Outcome run = Hotsync({"--device", device_, "--dump", arrayDb});
  ASSERT_EQ(run.status, 0) << run.err;
  // One unbroken text from the first record into the second: a questionnaire is stored as an
  // answer record followed by a record with its texts. The question types named here come from the
  // template, so the dump has to find that as well.
  const char* expected =
      "  AnswerRecord of questionnaire 1\n"
      "    created \"20240501103000\", changed \"20240501104500\"\n"
      "    answer 1 (single choice): code 2\n"
      "    answer 2 (yes/no): none\n"
      "    answer 3 (integer): -5\n"
      "    answer 4 (classifier): code 12\n"
      "    answer 5 (multiple choice): codes 1 10\n"
      "    answer 6 (text): text given\n"
      "Record 1: id 2, category 0, attributes 0x00, 26 byte(s)\n"
      "  TextAnswerRecord: 1 entry\n"
      "    question index 5 (area 10): \"free text\"\n";
  EXPECT_TRUE(Has(run.out, expected)) << run.out;

  run = Hotsync({"--device", device_, "--dump", LIST_ARRAYS_DB});
  EXPECT_TRUE(
      Has(run.out, "  ListArraysRecord: template record " + std::to_string(templateId_) + ", name \"Morning\"\n"))
      << run.out;
}

TEST_F(HotSyncDevice, DumpShowsWhatCannotBeDecodedAndRefusesBadNames) {
  // A short array list record, as a faulty handheld might leave it.
  ASSERT_EQ(SyncSetDeviceFolder(device_.c_str()), 0);
  uint32_t conduit = 0;
  ASSERT_EQ(SyncRegister(&conduit), 0);
  uint8_t h = 0;
  ASSERT_EQ(SyncOpenDatabase(LIST_ARRAYS_DB, 0, &h, QERN_OPEN_MODE), 0);
  // Five bytes are given and the other five are zero, which is what the hex line of the dump
  // shows.
  uint8_t shortRecord[10] = {0, 0, 0, 1, 'x'};
  SyncRecordDescriptor d{};
  d.dbHandle = h;
  d.buffer = shortRecord;
  d.recordSize = sizeof shortRecord;
  ASSERT_EQ(SyncWriteRecord(&d), 0);
  // The database is closed and the registration ended before hotsync opens the same device from
  // its own process.
  ASSERT_EQ(SyncCloseDatabase(h), 0);
  ASSERT_EQ(SyncUnregister(conduit), 0);

  Outcome run = Hotsync({"--device", device_, "--dump", LIST_ARRAYS_DB});
  // A record that cannot be decoded does not fail the dump; its bytes are shown instead. Only a
  // database that cannot be read gives status 1.
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(Has(run.out,
                  "  cannot decode: ListArraysRecord of 10 bytes is shorter than its "
                  "94-byte layout\n  0000: 00 00 00 01 78 00 00 00 00 00\n"))
      << run.out;

  run = Hotsync({"--device", device_, "--dump", "QERNListClassf"});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(Has(run.err, "no database QERNListClassf on the device")) << run.err;
  // Seen from the device folder this path leads back to the template database, which exists, so
  // the refusal must come from the form of the name.
  run = Hotsync({"--device", device_, "--dump", "../device/QERNTemplate"});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(Has(run.err, "cannot name a database")) << run.err;

  // Three bytes are too few for the header of a database file. The listing reports this on
  // standard output, among the databases, and still exits with 1.
  ASSERT_TRUE(WriteFileAtomically(PdbFilePath(device_, "Broken"), {1, 2, 3}, nullptr));
  run = Hotsync({"--device", device_, "--list"});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(Has(run.out, "cannot be read:")) << run.out;
}

}  // namespace
