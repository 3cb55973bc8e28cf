// The hand-over of arrays: a bad array fails alone, and a run that could not
// finish leaves what the next one needs to finish without writing anything
// twice.
#include "conduit/tests/conduit_fixture.h"
#include "exchange/array_reader.h"
#include "exchange/manifest.h"
#include "exchange/record_hash.h"

namespace {

class HandOverTest : public ConduitTest {
 protected:
  void SetUp() override {
    ConduitTest::SetUp();
    QuestionRecord text;
    text.type = QUESTION_TEXT;
    text.text = "Remarks";
    std::string why;
    template_ = WriteHandheldTemplate(device_, "Street", {text}, {}, &why);
    ASSERT_NE(template_, 0u) << why;
  }

  static HandheldQuestionnaire Filled(const std::string& created) {
    HandheldQuestionnaire q;
    q.answers.created = created;
    q.answers.changed = created;
    q.answers.answers = AnswerFields().Text(true).bytes();
    q.texts.entries = {{0, "remark " + created, 0}};
    return q;
  }
  uint32_t Array(const std::string& name, const std::vector<std::string>& created, uint32_t templateId = 0) {
    std::vector<HandheldQuestionnaire> filled;
    for (const std::string& c : created) filled.push_back(Filled(c));
    std::string why;
    uint32_t id = WriteHandheldArray(device_, templateId ? templateId : template_, name, filled, &why);
    EXPECT_NE(id, 0u) << why;
    return id;
  }

  long Session() {
    std::string why;
    EXPECT_TRUE(WriteSyncState(device_, {1, 1}, &why)) << why;
    Register();
    long result = RunSession(user_, toPalm_, fromPalm_);
    Unregister();
    return result;
  }

  // Questionnaires by created date, over every final array file.
  std::multiset<std::string> Handed() {
    std::multiset<std::string> seen;
    for (const std::string& name : Files(fromPalm_)) {
      EXPECT_NE(name[0], '.') << "left behind: " << name;
      exchange::ArrayFile file;
      std::string error;
      EXPECT_TRUE(exchange::ReadArrayFile(fromPalm_ + name, user_, {{2, 0}}, file, error)) << name << ": " << error;
      for (const auto& r : file.records) seen.insert(r.firstStored);
    }
    return seen;
  }
  std::vector<std::string> ListedArrays() {
    std::vector<std::string> names;
    for (const PdbRecord& r : Database(LIST_ARRAYS_DB).records) {
      ListArraysRecord a;
      if (DecodeListArraysRecord(r.data.data(), r.data.size(), &a))
        names.push_back(a.name);
      else
        names.push_back("(damaged)");
    }
    return names;
  }

  uint32_t template_ = 0;
};

// One damaged array, one whose template is gone and one whose list record is
// damaged, among good ones: only the good ones leave, and another HotSync
// writes nothing twice. The templates waiting in ToPalm are not transferred
// while an array that needs the handheld's templates stays there; once the
// handheld application has mended those arrays, they leave under their own
// template and the new templates follow. The array whose template is gone
// needs none of them and does not hold them back.
TEST_F(HandOverTest, ABadArrayFailsAloneAndKeepsTheTemplatesItNeeds) {
  Array("Good1", {"20240501000001", "20240501000002"});
  uint32_t bad = Array("Damaged", {"20240501000003"});
  Array("Orphan", {"20240501000004"}, 999);
  Array("BadList", {"20240501000005"});
  Array("Good2", {"20240501000006"});
  std::string badDb = OwnDatabaseName(ARRAY_DB_PREFIX, bad);
  PdbDatabase goodArray = Database(badDb), goodList = Database(LIST_ARRAYS_DB);
  {
    PdbDatabase db = goodArray;
    StoreHandheld16(db.records[1].data.data() + 10, 7);  // more text entries than it holds
    ASSERT_TRUE(WriteFileAtomically(PdbFilePath(device_, badDb), SerializePdb(db), nullptr));
    PdbDatabase list = goodList;
    list.records[3].data.resize(50);
    ASSERT_TRUE(WriteFileAtomically(PdbFilePath(device_, LIST_ARRAYS_DB), SerializePdb(list), nullptr));
  }
  WriteTemplate(def::Template(user_, "Next", {def::Question(2, "Anything else?")}), "next.tmt");
  auto templateNames = [this]() {
    std::vector<std::string> names;
    for (const PdbRecord& r : Database(LIST_TEMPLATE_DB).records) {
      ListTemplateRecord t;
      names.push_back(DecodeListTemplateRecord(r.data.data(), r.data.size(), &t) ? t.name : "(damaged)");
    }
    return names;
  };
  auto state = [this]() {
    SyncStatePreference s;
    bool exists = false;
    EXPECT_TRUE(ReadSyncState(device_, &s, &exists));
    return s.state;
  };
  const std::string held = "Templates not replaced: 2 array(s) that need the handheld's templates stay on it";

  HotSyncLogClear();
  EXPECT_EQ(Session(), -1) << Log();
  std::string log = Log();
  EXPECT_TRUE(Has(log, "its text answer record of")) << log;
  EXPECT_TRUE(Has(log, "Array Damaged stays on the handheld")) << log;
  EXPECT_TRUE(Has(log, "Array Orphan: no template with record id 999 on the handheld")) << log;
  EXPECT_TRUE(Has(log, "Record 3 of QERNListArrays has 50 bytes, not 94")) << log;
  EXPECT_TRUE(Has(log, held + "\n")) << log;
  EXPECT_FALSE(Has(log, "Deleting all")) << log;
  ASSERT_EQ(HotSyncLogEntryCount(), 1);
  EXPECT_EQ(std::string(HotSyncLogEntry(0)), held);
  EXPECT_EQ(Handed(), (std::multiset<std::string>{"20240501000001", "20240501000002", "20240501000006"}));
  EXPECT_EQ(ListedArrays(), (std::vector<std::string>{"Damaged", "Orphan", "(damaged)"}));
  EXPECT_TRUE(Exists(badDb));
  // The old template stays, the synchronisation stays due, ToPalm keeps its file.
  EXPECT_EQ(templateNames(), (std::vector<std::string>{"Street"}));
  EXPECT_EQ(state(), 1);
  EXPECT_EQ(Files(toPalm_), (std::vector<std::string>{"next.tmt"}));

  std::vector<std::string> files = Files(fromPalm_);
  EXPECT_EQ(Session(), -1) << Log();
  EXPECT_EQ(Files(fromPalm_), files);
  EXPECT_EQ(ListedArrays(), (std::vector<std::string>{"Damaged", "Orphan", "(damaged)"}));
  EXPECT_EQ(templateNames(), (std::vector<std::string>{"Street"}));

  // The handheld application mends the two arrays.
  ASSERT_TRUE(WriteFileAtomically(PdbFilePath(device_, badDb), SerializePdb(goodArray), nullptr));
  {
    PdbDatabase list = Database(LIST_ARRAYS_DB);
    list.records[2] = goodList.records[3];
    ASSERT_TRUE(WriteFileAtomically(PdbFilePath(device_, LIST_ARRAYS_DB), SerializePdb(list), nullptr));
  }
  ClearLog();
  EXPECT_EQ(Session(), -1) << Log();  // the orphan still fails
  EXPECT_EQ(Handed(), (std::multiset<std::string>{"20240501000001", "20240501000002", "20240501000003",
                                                  "20240501000005", "20240501000006"}));
  EXPECT_EQ(ListedArrays(), (std::vector<std::string>{"Orphan"}));
  EXPECT_FALSE(Has(Log(), "Templates not replaced")) << Log();
  EXPECT_EQ(templateNames(), (std::vector<std::string>{"Next"}));
  EXPECT_EQ(state(), 0);
  EXPECT_TRUE(Files(toPalm_).empty());
}

// A run whose deletes on the handheld fail has made its files final: the
// next run only completes the delete, and writes only the questionnaires
// added on the handheld meanwhile.
TEST_F(HandOverTest, ARerunCompletesTheDeleteAndWritesOnlyWhatIsNew) {
  uint32_t kept = Array("Kept", {"20240501000001", "20240501000002"});
  Array("Other", {"20240501000003"});
  Register();
  SyncFailOperation(SYNC_OP_DELETE_DATABASE, 1, SYNC_ERR_IO);
  EXPECT_EQ(CopyArrays(user_, fromPalm_), SYNC_ERR_IO);
  Unregister();
  EXPECT_EQ(Handed(), (std::multiset<std::string>{"20240501000001", "20240501000002", "20240501000003"}));
  EXPECT_EQ(ListedArrays().size(), 2u);
  EXPECT_TRUE(std::filesystem::exists(HandOverRecordPath(fromPalm_)));

  // The interviewer goes on with the array that is still on the handheld.
  std::string db = OwnDatabaseName(ARRAY_DB_PREFIX, kept);
  {
    PdbDatabase d = Database(db);
    // Records in handheld form, as the handheld application writes them.
    d.records.push_back(d.records[0]);
    d.records.push_back(d.records[1]);
    std::string created = "20240501000004";
    std::memcpy(d.records[d.records.size() - 2].data.data() + 10, created.c_str(), created.size());
    d.records[d.records.size() - 2].uniqueId = 90;
    d.records.back().uniqueId = 91;
    ASSERT_TRUE(WriteFileAtomically(PdbFilePath(device_, db), SerializePdb(d), nullptr));
  }
  ClearLog();
  Register();
  EXPECT_EQ(CopyArrays(user_, fromPalm_), 0) << Log();
  Unregister();
  EXPECT_TRUE(Has(Log(), "2 questionnaire(s) of array Kept are in array files already")) << Log();
  EXPECT_EQ(Handed(),
            (std::multiset<std::string>{"20240501000001", "20240501000002", "20240501000003", "20240501000004"}));
  EXPECT_EQ(Files(fromPalm_).size(), 3u);  // one new file, with the new questionnaire alone
  EXPECT_TRUE(ListedArrays().empty());
  EXPECT_FALSE(Exists(db));
  EXPECT_FALSE(std::filesystem::exists(HandOverRecordPath(fromPalm_)));
}

// A questionnaire changed on the handheld between a HotSync that made its
// file final and the next one, which deletes the array: FromPalm must end
// with its newer version only. While the file it went out in is still in
// FromPalm, that file is written again with the newer version; once the
// main PC has taken the file, the newer version goes into a new file and
// the log says so.
TEST_F(HandOverTest, AQuestionnaireChangedAfterAnInterruptedHandOverLeavesInItsNewerVersionOnly) {
  for (bool collected : {false, true}) {
    std::filesystem::remove_all(device_);
    std::filesystem::create_directories(device_);
    std::filesystem::remove_all(fromPalm_);
    std::filesystem::create_directories(fromPalm_);
    std::filesystem::remove(HandOverRecordPath(fromPalm_));
    ClearLog();
    ASSERT_NE(WriteHandheldTemplate(device_, "Street", {[] {
                                      QuestionRecord text;
                                      text.type = QUESTION_TEXT;
                                      text.text = "Remarks";
                                      return text;
                                    }()}),
              0u);
    uint32_t kept = Array("Kept", {"20240501000001", "20240501000002", "20240501000003"}, 1);
    Array("Other", {"20240501000004"}, 1);
    Register();
    SyncFailOperation(SYNC_OP_DELETE_DATABASE, 1, SYNC_ERR_IO);
    EXPECT_EQ(CopyArrays(user_, fromPalm_), SYNC_ERR_IO);
    Unregister();
    ASSERT_EQ(Files(fromPalm_), (std::vector<std::string>{"ARR00001.arr", "ARR00002.arr"}));
    // The main PC collects a file with its manifest.
    if (collected) {
      std::filesystem::rename(fromPalm_ + "ARR00001.arr", root_ + "/collected.arr");
      std::filesystem::rename(fromPalm_ + "ARR00001.arr.manifest", root_ + "/collected.arr.manifest");
    }

    // The interviewer corrects the second questionnaire: the handheld
    // application writes its two records again under their ids.
    std::string db = OwnDatabaseName(ARRAY_DB_PREFIX, kept);
    {
      PdbDatabase d = Database(db);
      HandheldQuestionnaire changed = Filled("20240501000002");
      changed.answers.changed = "20240601120000";
      changed.texts.entries = {{0, "corrected", 0}};
      ASSERT_TRUE(EncodeAnswerRecord(changed.answers, &d.records[2].data));
      ASSERT_TRUE(EncodeTextAnswerRecord(changed.texts, &d.records[3].data));
      ASSERT_TRUE(WriteFileAtomically(PdbFilePath(device_, db), SerializePdb(d), nullptr));
    }
    ClearLog();
    Register();
    EXPECT_EQ(CopyArrays(user_, fromPalm_), 0) << Log();
    Unregister();
    EXPECT_TRUE(ListedArrays().empty());
    EXPECT_FALSE(Exists(db));
    EXPECT_FALSE(std::filesystem::exists(HandOverRecordPath(fromPalm_)));

    // Every version of questionnaire 2 in FromPalm (and, once collected, on the main PC).
    std::vector<std::string> versions;
    std::multiset<std::string> all;
    std::vector<std::string> paths;
    for (const std::string& name : Files(fromPalm_)) paths.push_back(fromPalm_ + name);
    if (collected) paths.push_back(root_ + "/collected.arr");
    for (const std::string& path : paths) {
      exchange::ArrayFile file;
      std::string error;
      ASSERT_TRUE(exchange::ReadArrayFile(path, user_, {{2, 0}}, file, error)) << path << ": " << error;
      for (const auto& r : file.records) {
        all.insert(r.firstStored);
        if (r.firstStored == "20240501000002")
          versions.push_back(r.lastStored + " " + (r.textAnswers.empty() ? "" : r.textAnswers[0].text));
      }
    }
    std::multiset<std::string> expected = {"20240501000001", "20240501000002", "20240501000003", "20240501000004"};
    if (collected) expected.insert("20240501000002");  // its older version went to the main PC before
    EXPECT_EQ(all, expected) << Log();
    if (!collected) {
      EXPECT_EQ(Files(fromPalm_), (std::vector<std::string>{"ARR00001.arr", "ARR00002.arr"}));
      EXPECT_EQ(versions, (std::vector<std::string>{"20240601120000 corrected"})) << Log();
      // The file written again has its manifest written again: it names the newer version.
      exchange::HandOverManifest m;
      exchange::ArrayFile file;
      std::string error;
      ASSERT_TRUE(exchange::ReadManifestJson(ReadHostFile(fromPalm_ + "ARR00001.arr.manifest"), m, error)) << error;
      ASSERT_TRUE(exchange::ReadArrayFile(fromPalm_ + "ARR00001.arr", user_, {{2, 0}}, file, error)) << error;
      EXPECT_EQ(m.arrayFileSha256, exchange::Sha256Hex(ReadHostFile(fromPalm_ + "ARR00001.arr")));
      ASSERT_EQ(m.questionnaires.size(), file.records.size());
      for (size_t i = 0; i < file.records.size(); ++i)
        EXPECT_EQ(m.questionnaires[i].recordHash, exchange::RecordHash(file.records[i]));
      EXPECT_EQ(m.sequence, 1);
      EXPECT_TRUE(Has(Log(),
                      "1 questionnaire(s) of array Kept changed on the handheld since they went out in "
                      "ARR00001.arr: that file is written again with their newer versions"))
          << Log();
    } else {
      // The main PC holds the older version already; the newer one follows.
      EXPECT_EQ(Files(fromPalm_), (std::vector<std::string>{"ARR00001.arr", "ARR00002.arr"}));
      EXPECT_EQ(versions.size(), 2u);
      EXPECT_TRUE(Has(Log(),
                      "1 questionnaire(s) of array Kept changed on the handheld since they went out in "
                      "ARR00001.arr, which has left FromPalm: their newer versions go into a new file"))
          << Log();
    }
  }
}

// What a killed run leaves in FromPalm: its temporary files. The one the
// hand-over record names becomes final; the others go, and nothing lists
// them meanwhile.
TEST_F(HandOverTest, TemporaryFilesAreCompletedOrRemovedAndNeverListed) {
  uint32_t id = Array("A", {"20240501000001"});
  std::string db = OwnDatabaseName(ARRAY_DB_PREFIX, id);
  // A finished file, as a run that died right after its commit point left it.
  Register();
  SyncFailOperation(SYNC_OP_DELETE_DATABASE, 1, SYNC_ERR_IO);
  EXPECT_EQ(CopyArrays(user_, fromPalm_), SYNC_ERR_IO);
  Unregister();
  ASSERT_EQ(Files(fromPalm_), (std::vector<std::string>{"ARR00001.arr"}));
  std::filesystem::rename(fromPalm_ + "ARR00001.arr", fromPalm_ + ".ARR00001.arr.tmp");
  {
    HandOverRecord record;
    ASSERT_TRUE(ReadHandOverRecord(HandOverRecordPath(fromPalm_), &record));
    ASSERT_EQ(record.size(), 1u);
    record[0].fileName = "ARR00001.arr";
    ASSERT_TRUE(WriteHandOverRecord(HandOverRecordPath(fromPalm_), record));
  }
  std::ofstream(fromPalm_ + ".ARR00002.arr.tmp") << "torn";
  EXPECT_EQ(FolderFiles(fromPalm_, ".arr"), std::vector<std::string>{});
  EXPECT_EQ(FolderFiles(fromPalm_, ".tmp"), std::vector<std::string>{});
  EXPECT_EQ(NextArrayFilePath(fromPalm_), fromPalm_ + "ARR00003.arr");

  Register();
  EXPECT_EQ(CopyArrays(user_, fromPalm_), 0) << Log();
  Unregister();
  EXPECT_EQ(Files(fromPalm_), (std::vector<std::string>{"ARR00001.arr"}));
  EXPECT_EQ(Handed(), (std::multiset<std::string>{"20240501000001"}));
  EXPECT_FALSE(Exists(db));
  EXPECT_TRUE(Has(Log(), "Array file ARR00001.arr of an interrupted HotSync is complete")) << Log();
  EXPECT_TRUE(Has(Log(), "Removed 1 unfinished array file(s) of an interrupted HotSync")) << Log();
}

// The folder lock and the hand-over record live in the user's folder; files
// of our own (names beginning with ".") are never deleted with ToPalm's
// files nor listed among them.
TEST_F(HandOverTest, OwnFilesSurviveDeleteFolderFiles) {
  for (const char* name : {".qern.lock", ".x.tmt.tmp", "a.tmt", "b.cls"}) std::ofstream(toPalm_ + name) << "x";
  EXPECT_EQ(FolderFiles(toPalm_, ".tmt"), std::vector<std::string>{toPalm_ + "a.tmt"});
  DeleteFolderFiles(toPalm_);
  EXPECT_EQ(Files(toPalm_), (std::vector<std::string>{".qern.lock", ".x.tmt.tmp"}));
  EXPECT_EQ(HandOverRecordPath(fromPalm_), base_ + user_ + "/" + HANDOVER_RECORD_NAME);
}

TEST_F(HandOverTest, ADamagedHandOverRecordStopsTheArraysAndKeepsThemOnTheHandheld) {
  Array("A", {"20240501000001"});
  std::ofstream(base_ + "elsewhere.tmp") << "x";
  for (const char* damaged : {"qernpalm hand-over 1\narray X 1 - 2\n0123\n",  // cut short
                              "qernpalm hand-over 1\narray X 1 ../elsewhere 0\nend\n", "something else\n"}) {
    ClearLog();
    std::ofstream(HandOverRecordPath(fromPalm_)) << damaged;
    Register();
    EXPECT_EQ(CopyArrays(user_, fromPalm_), -1) << damaged;
    Unregister();
    EXPECT_TRUE(Has(Log(), "is damaged; the arrays stay on the handheld")) << Log();
    EXPECT_TRUE(Files(fromPalm_).empty());
    EXPECT_EQ(ListedArrays().size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(base_ + "elsewhere.tmp"));
  }
}

}  // namespace
