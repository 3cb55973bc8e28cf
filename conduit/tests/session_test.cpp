// The folders and the synchronisation run over the state byte.
#include "conduit/tests/conduit_fixture.h"

namespace {

// Checks the path helpers that build and clear the user's folders, then runs whole sessions
// against the device folder that stands for the handheld. A session reads the state byte first: 0
// ends it at once, 1 hands the arrays over and goes on to the template step, and 2 marks a
// template step that did not finish. Each session runs between Register and Unregister, and the
// tests then compare the log, the databases, both folders and the state left behind. Failures are
// planted with SyncFailOperation, which makes the n-th call of one kind of operation return a
// given error.
TEST(ConduitFolders, BaseFolderAndTheUsersFolders) {
  struct Case {
    const char* pathSync;
    const char* base;
  } cases[] = {{"/d/Sync", "/d/Sync/"}, {"/d/Sync/", "/d/Sync/"}, {"", "/desktop/"}, {"/", "/"}};
  // An empty sync path falls back to the second argument. The closing separator is added where it
  // is missing and not doubled, so "/" stays "/".
  for (const Case& c : cases) EXPECT_EQ(MakeBaseFolder(c.pathSync, "/desktop"), c.base) << c.pathSync;
  EXPECT_EQ(FromPalmFolderOf("/d/Sync/", "Ann"), "/d/Sync/Ann/FromPalm/");
  EXPECT_EQ(ToPalmFolderOf("/d/Sync/", "Ann"), "/d/Sync/Ann/ToPalm/");

  // The name becomes one folder between the base and FromPalm or ToPalm, so a separator or a bare
  // "." or ".." is refused. Dots inside a longer name, as in "..x", are ordinary characters.
  for (const char* good : {"Ann", "Ann Smith", "a.b", "..x"}) EXPECT_TRUE(IsFolderName(good)) << good;
  for (const char* bad : {"", ".", "..", "a/b", "/", "../x"}) EXPECT_FALSE(IsFolderName(bad)) << bad;
}

TEST_F(ConduitTest, CreateFolderPathMakesEveryPieceOnce) {
  std::string path = root_ + "/a/b/c/";
  EXPECT_EQ(CreateFolderPath(path), 0);
  EXPECT_TRUE(std::filesystem::is_directory(root_ + "/a/b/c"));
  EXPECT_EQ(CreateFolderPath(path), 0);  // all there already

  // A file where a folder should be.
  std::ofstream(root_ + "/file") << "x";
  // The piece "file" exists but is no folder, so the path cannot go on below it and the result is
  // -1.
  EXPECT_EQ(CreateFolderPath(root_ + "/file/sub/"), -1);
  EXPECT_FALSE(std::filesystem::exists(root_ + "/file/sub"));

  // An empty piece ends the path; the text after the last separator is no folder.
  EXPECT_EQ(CreateFolderPath(root_ + "/p//q/"), 0);
  EXPECT_TRUE(std::filesystem::is_directory(root_ + "/p"));
  EXPECT_FALSE(std::filesystem::exists(root_ + "/q"));
  // Without a closing separator "name" counts as a file name: "/r" is made and "/r/name" is not.
  // Callers that want the last folder must end the path with "/".
  EXPECT_EQ(CreateFolderPath(root_ + "/r/name"), 0);
  EXPECT_TRUE(std::filesystem::is_directory(root_ + "/r"));
  EXPECT_FALSE(std::filesystem::exists(root_ + "/r/name"));
}

TEST_F(ConduitTest, FolderFilesMatchTheExtensionInAnyCaseAndDeleteFolderFilesKeepsFolders) {
  // The bare name "tmt" has no dot and must not match ".tmt", although its letters are the same.
  for (const char* name : {"b.tmt", "A.TMT", "c.cls", "notes.txt", "tmt"}) std::ofstream(toPalm_ + name) << "x";
  // A folder whose name ends in the extension: the listing has to leave it out, and the delete has
  // to leave it in place.
  std::filesystem::create_directory(toPalm_ + "sub.tmt");
  EXPECT_EQ(FolderFiles(toPalm_, ".tmt"), (std::vector<std::string>{toPalm_ + "A.TMT", toPalm_ + "b.tmt"}));
  EXPECT_EQ(FolderFiles(toPalm_, ".cls"), (std::vector<std::string>{toPalm_ + "c.cls"}));
  EXPECT_TRUE(FolderFiles(root_ + "/missing/", ".tmt").empty());

  DeleteFolderFiles(toPalm_);
  EXPECT_EQ(Files(toPalm_), (std::vector<std::string>{"sub.tmt"}));
}

// A device with one template and one filled array, as the handheld
// application leaves it.
class RunSessionTest : public ConduitTest {
 protected:
  // The order matters: the base SetUp comes first, then the template, because the array is written
  // with the template's record id.
  void SetUp() override {
    ConduitTest::SetUp();
    QuestionRecord q;
    q.text = "Age";
    q.type = QUESTION_INTEGER;
    std::string why;
    templateId_ = WriteHandheldTemplate(device_, "Old", {q}, {}, &why);
    ASSERT_NE(templateId_, 0u) << why;
    HandheldQuestionnaire filled;
    filled.answers.created = "20240501103000";
    filled.answers.changed = "20240501104500";
    filled.answers.answers = AnswerFields().Integer(42).bytes();
    ASSERT_NE(WriteHandheldArray(device_, templateId_, "Morning", {filled}, &why), 0u) << why;
  }

  SyncStatePreference State() { return DeviceSyncState(device_); }
  long Run() {
    Register();
    long result = RunSession(user_, toPalm_, fromPalm_);
    Unregister();
    return result;
  }

  uint32_t templateId_ = 0;
};

TEST_F(RunSessionTest, StateZeroDoesNothing) {
  // The first number is the kept byte and the second the state, so this device holds state 0.
  ASSERT_TRUE(WriteSyncState(device_, {4, 0}));
  WriteTemplate(def::Template(user_, "New", {def::YesNo("Married?")}), "new.tmt");
  EXPECT_EQ(Run(), 0);
  EXPECT_TRUE(Has(Log(), "State: 0\nSynchronization is not needed\n")) << Log();
  EXPECT_FALSE(Has(Log(), "Copying arrays"));
  EXPECT_EQ(Records(LIST_ARRAYS_DB), 1u);  // the arrays stay on the handheld
  EXPECT_EQ(Files(toPalm_), (std::vector<std::string>{"new.tmt"}));
  EXPECT_TRUE(Files(fromPalm_).empty());
  EXPECT_EQ(State().state, 0);
}

TEST_F(RunSessionTest, WithoutPreferenceAFullRunAsStateOne) {
  WriteTemplate(def::Template(user_, "New", {def::YesNo("Married?")}), "new.tmt");
  EXPECT_EQ(Run(), 0) << Log();
  std::string log = Log();
  EXPECT_TRUE(Has(log, "State: 1\nCopying arrays\nCopying array Morning")) << log;
  // The expected text is one unbroken piece, so it also fixes the order: clear the handheld, look
  // for classifiers, then process templates, with no other log line between them.
  EXPECT_TRUE(Has(log,
                  "Deleting all arrays, templates, classifiers...\n\n"
                  "No classifiers found to import\n\n"
                  "Processing file " +
                      toPalm_ + "new.tmt\nTemplate: 'New'\n"))
      << log;
  EXPECT_TRUE(Has(log, "Template 'New' was successfully transferred\n\n\n")) << log;
  EXPECT_EQ(Files(fromPalm_), (std::vector<std::string>{"ARR00001.arr"}));
  EXPECT_TRUE(Files(toPalm_).empty());
  EXPECT_EQ(Records(LIST_ARRAYS_DB), 0u);
  EXPECT_EQ(Records(LIST_TEMPLATE_DB), 1u);  // only the new template
  SyncStatePreference state = State();
  // With no preference to read, the kept byte is written as 1. A device that has one gets its own
  // value back, such as 9 in the next test.
  EXPECT_EQ(state.keptByte, 1);
  EXPECT_EQ(state.state, 0);
}

// Without a template file the template step does not clear the handheld. The classifier file is
// removed from ToPalm without being transferred, so no classifier list appears.
TEST_F(RunSessionTest, OnlyClassifierFilesAreDeletedWithoutTouchingTheHandheld) {
  ASSERT_TRUE(WriteSyncState(device_, {9, 1}));
  WriteClassifier(def::Classifier("Towns", {{1, "Kyiv"}}), "towns.cls");
  EXPECT_EQ(Run(), 0) << Log();
  EXPECT_EQ(Files(fromPalm_), (std::vector<std::string>{"ARR00001.arr"}));
  EXPECT_TRUE(Files(toPalm_).empty());
  EXPECT_FALSE(Has(Log(), "Deleting all"));
  EXPECT_FALSE(Exists(LIST_CLASSF_DB));
  PdbDatabase templates = Database(LIST_TEMPLATE_DB);
  ASSERT_EQ(templates.records.size(), 1u);  // the handheld's template stays
  EXPECT_EQ(templates.records[0].uniqueId, templateId_);
  SyncStatePreference state = State();
  EXPECT_EQ(state.keptByte, 9);  // written back as it was read
  EXPECT_EQ(state.state, 0);
}

TEST_F(RunSessionTest, AFailedTemplateStepLeavesStateTwoAndTheFilesForTheNextRun) {
  ASSERT_TRUE(WriteSyncState(device_, {3, 1}));
  WriteClassifier(def::Classifier("Towns", {{1, "Kyiv"}, {2, "Lviv"}}), "towns.cls");
  WriteTemplate(def::Template(user_, "New", {def::YesNo("Married?"), def::ClassifierQuestion("Town", "towns")}),
                "new.tmt");
  // Writes: classifier list, 2 values, template list, question 1, question 2.
  SyncFailOperation(SYNC_OP_WRITE_RECORD, 6, 0x4001);
  EXPECT_EQ(Run(), 0x4001);
  // The number in the message counts from 0: record 1 is the second question, which is the sixth
  // write of the run.
  EXPECT_TRUE(Has(Log(), "Error writing 1 record into QERNTemplate")) << Log();
  // State 2 stays because the step did not reach its end. It is what makes the next run take up
  // the template files again.
  EXPECT_EQ(State().state, 2);
  EXPECT_EQ(State().keptByte, 3);
  EXPECT_EQ(Files(toPalm_), (std::vector<std::string>{"new.tmt", "towns.cls"}));
  EXPECT_EQ(Records(TEMPLATE_DB), 0u);  // the database it had open is emptied
  EXPECT_EQ(Files(fromPalm_), (std::vector<std::string>{"ARR00001.arr"}));
  EXPECT_EQ(Records(LIST_ARRAYS_DB), 0u);  // the arrays left before the template step

  ClearLog();
  EXPECT_EQ(Run(), 0) << Log();
  EXPECT_TRUE(Has(Log(), "State: 2\n"));
  EXPECT_EQ(State().state, 0);
  EXPECT_TRUE(Files(toPalm_).empty());
  EXPECT_EQ(Records(LIST_CLASSF_DB), 1u);  // cleared again, written once
  EXPECT_EQ(Records(LIST_TEMPLATE_DB), 1u);
  EXPECT_EQ(Records(TEMPLATE_DB), 2u);
}

TEST_F(RunSessionTest, ASyncManagerErrorEndsTheClassifierLoop) {
  WriteClassifier(def::Classifier("A", {{1, "a"}}), "a.cls");
  WriteClassifier(def::Classifier("B", {{1, "b"}}), "b.cls");
  WriteTemplate(def::Template(user_, "New", {def::YesNo("Married?")}), "new.tmt");
  // The first write is the list record of a.cls and the second is its single value, so the failure
  // falls inside the first of the two classifier files.
  SyncFailOperation(SYNC_OP_WRITE_RECORD, 2, 0x4005);  // the first classifier's value
  EXPECT_EQ(Run(), 0x4005);
  std::string log = Log();
  // The database name ends in the list record's id, so the text is compared up to the prefix.
  EXPECT_TRUE(Has(log, "Processing file " + toPalm_ + "a.cls\nError writing record 0 into QERNCLS_")) << log;
  EXPECT_FALSE(Has(log, "b.cls")) << log;  // a later success must not hide the error
  EXPECT_FALSE(Has(log, "Processing file " + toPalm_ + "new.tmt"));
  EXPECT_EQ(State().state, 2);
}

TEST_F(RunSessionTest, ErrorsOfThePreferenceArePassedUp) {
  SyncFailOperation(SYNC_OP_READ_PREFERENCE, 1, 0x400E);
  // A state that cannot be read ends the run before anything moves, so the array is still listed
  // on the handheld.
  EXPECT_EQ(Run(), 0x400E);
  EXPECT_EQ(Records(LIST_ARRAYS_DB), 1u);

  WriteTemplate(def::Template(user_, "New", {def::YesNo("Married?")}), "new.tmt");
  SyncFailOperation(SYNC_OP_WRITE_PREFERENCE, 1, 0x400E);  // state 2 cannot be written
  EXPECT_EQ(Run(), 0x400E);
  // State 2 has to be stored before the handheld is cleared. As the write fails, the old template
  // keeps its place and the new file waits in ToPalm.
  EXPECT_EQ(Database(LIST_TEMPLATE_DB).records.at(0).uniqueId, templateId_);  // untouched
  EXPECT_EQ(Files(toPalm_), (std::vector<std::string>{"new.tmt"}));
}

}  // namespace
