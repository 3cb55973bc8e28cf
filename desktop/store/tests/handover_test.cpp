// Hand-over manifests in the store, on both engines: a file goes into the
// exact version its manifest names, a manifest that does not describe its
// file is refused with it, and the reconciliation names every file and
// questionnaire that is not accounted for.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "desktop/store/store.h"
#include "desktop/store/testing/array_maker.h"
#include "desktop/store/tests/store_fixture.h"
#include "platform/device/testing/host_files.h"

namespace {

using storetesting::MadeHandOver;

class HandOverTest : public StoreFixture {
 protected:
  // The content hash of version `id`.
  static std::string HashOf(store::SurveyStore& s, int64_t id) {
    std::vector<store::TemplateVersion> versions;
    std::string error;
    EXPECT_TRUE(s.Templates(versions, error)) << error;
    for (const store::TemplateVersion& v : versions)
      if (v.id == id) return v.contentHash;
    return std::string();
  }
  // An array file of questionnaires `seeds` with its manifest, in `folder`.
  std::string Handed(store::SurveyStore& s, const std::string& folder, const std::string& name,
                     std::vector<uint32_t> seeds, MadeHandOver h, void (*edit)(exchange::HandOverManifest&) = nullptr) {
    std::vector<storetesting::MadeRecord> records;
    for (uint32_t seed : seeds) records.push_back(Record(seed));
    const std::string path = Path(folder + "/" + name);
    EXPECT_TRUE(storetesting::WriteArrayFileWithManifest(path, Survey(), "South", "", records, HashOf(s, 1), h, edit));
    return path;
  }
  static MadeHandOver HandOver(int64_t sequence, int64_t file = 1, int64_t files = 1, const std::string& written = "") {
    MadeHandOver h;
    h.deviceName = "Anna's handheld";
    h.sequence = sequence;
    h.file = file;
    h.files = files;
    h.written = written.empty() ? "2026-12-" + std::to_string(10 + sequence) + "T18:00:00" : written;
    return h;
  }
  // What is not in the store and what came without a manifest, as text.
  static std::string Unaccounted(const store::Reconciliation& r) {
    std::string t;
    for (const store::ReconcileDevice& d : r.devices)
      for (const store::ReconcileQuestionnaire& q : d.notInStore)
        t += d.id + " " + std::to_string(q.sequence) + "/" + std::to_string(q.file) + "/" + std::to_string(q.position) +
             " " + q.key + " " + q.recordHash + " " + q.why + "\n";
    for (const store::ReconcileUnmanifested& u : r.withoutManifest)
      t += u.templateName + "@" + std::to_string(u.version) + " " + u.file + " " + std::to_string(u.questionnaires) +
           "\n";
    return t;
  }
  // The reconciliation from the tables the load keeps, and by comparing every
  // manifest with every answers table: the same, returned as text.
  static std::string KeptAsFound(store::SurveyStore& s) {
    store::Reconciliation found, kept;
    std::string error;
    EXPECT_TRUE(s.Reconcile(found, error)) << error;
    EXPECT_TRUE(s.Reconcile(kept, error, true)) << error;
    EXPECT_EQ(Unaccounted(kept), Unaccounted(found));
    return Unaccounted(kept);
  }
};

TEST_P(HandOverTest, TheManifestNamesTheVersionAndMustDescribeItsFile) {
  auto s = Open();
  RegisterSurvey(*s);
  // A later version with the same shape: without a manifest the load would take it.
  exchange::TemplateDefinition changed = Survey();
  changed.questions[3].text = "Remarks, please";
  store::Registration r;
  std::string error;
  ASSERT_TRUE(s->RegisterTemplate(changed, 1251, {}, r, error)) << error;
  ASSERT_EQ(r.id, 2);

  const std::string good = Handed(*s, "in", "ARR00001.ARR", {1, 2, 3}, HandOver(1));
  store::LoadOutcome o = s->LoadArrayFile(good, "");
  ASSERT_EQ(o.status, store::LoadOutcome::Status::Loaded) << o.message;
  EXPECT_EQ(o.handover, "hand-over 1 of handheld 'Anna's handheld', file 1 of 1");
  EXPECT_EQ(Count(*s, "answers_1"), 3);
  EXPECT_EQ(Count(*s, "answers_2"), 0);
  std::vector<store::Row> rows =
      Select(*s,
             "SELECT h.state, h.sequence, h.device_name, h.template_id, q.position, q.status, q.active_seconds, "
             "q.record_hash = a.record_hash FROM handovers h JOIN handover_questionnaires q ON "
             "q.handover_id = h.id JOIN answers_1 a ON a.position = q.position ORDER BY q.position");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0][0].text, "loaded");
  EXPECT_EQ(rows[0][1].AsInt(), 1);
  EXPECT_EQ(rows[0][2].text, "Anna's handheld");
  EXPECT_EQ(rows[0][3].AsInt(), 1);
  EXPECT_EQ(rows[2][4].AsInt(), 3);
  EXPECT_EQ(rows[2][5].text, "correct");
  EXPECT_EQ(rows[2][6].AsInt(), 620);
  for (const store::Row& row : rows) EXPECT_EQ(row[7].AsInt(), 1);

  // Manifests that do not describe their file: both are refused, nothing is
  // loaded, and the refusal is kept.
  struct Case {
    const char* name;
    void (*edit)(exchange::HandOverManifest&);
    const char* message;
  };
  const Case cases[] = {
      {"count", [](exchange::HandOverManifest& m) { m.questionnaires.pop_back(); },
       "the manifest names 1 questionnaires, the file holds 2"},
      {"record", [](exchange::HandOverManifest& m) { m.questionnaires[1].recordHash = std::string(64, 'a'); },
       "questionnaire 2 of the file has another record hash"},
      {"file hash", [](exchange::HandOverManifest& m) { m.arrayFileSha256 = std::string(64, 'b'); },
       "with SHA-256 bbbb"},
      {"size", [](exchange::HandOverManifest& m) { ++m.arrayFileSize; }, "the manifest names a file of"},
      {"version", [](exchange::HandOverManifest& m) { m.templateSha256 = std::string(64, 'c'); }, "(hash cccc"},
  };
  uint32_t seed = 10;
  for (const Case& c : cases) {
    const std::string path = Handed(*s, c.name, "ARR00001.ARR", {seed, seed + 1}, HandOver(2), c.edit);
    seed += 2;
    o = s->LoadArrayFile(path, "");
    EXPECT_EQ(o.status, store::LoadOutcome::Status::Refused) << c.name;
    EXPECT_NE(o.message.find(c.message), std::string::npos) << c.name << ": " << o.message;
  }
  WriteHostFile(Path("garbage/ARR00001.ARR.manifest"), "{\"format\": 1");
  ASSERT_TRUE(storetesting::WriteArrayFile(Path("garbage/ARR00001.ARR"), Survey(), "South", "", {Record(40)}));
  o = s->LoadArrayFile(Path("garbage/ARR00001.ARR"), "");
  EXPECT_EQ(o.status, store::LoadOutcome::Status::Refused);
  EXPECT_NE(o.message.find("its manifest ARR00001.ARR.manifest cannot be read"), std::string::npos) << o.message;
  EXPECT_EQ(Count(*s, "loads"), 1);
  EXPECT_EQ(Count(*s, "answers_1") + Count(*s, "answers_2"), 3);
  EXPECT_EQ(Count(*s, "handovers WHERE state = 'refused'"), 6);

  // The refused file loads once its manifest is put right; its refusal goes.
  const std::string mended = Handed(*s, "count", "ARR00001.ARR", {10, 11}, HandOver(2));
  o = s->LoadArrayFile(mended, "");
  ASSERT_EQ(o.status, store::LoadOutcome::Status::Loaded) << o.message;
  EXPECT_EQ(Count(*s, "handovers WHERE state = 'refused'"), 5);

  // A file without a manifest that both versions fit waits for the user to
  // name its version.
  ASSERT_TRUE(storetesting::WriteArrayFile(Path("plain/ARR00001.ARR"), Survey(), "South", "", {Record(50)}));
  o = s->LoadArrayFile(Path("plain/ARR00001.ARR"), "");
  ASSERT_EQ(o.status, store::LoadOutcome::Status::Refused) << o.message;
  EXPECT_NE(o.message.find("--template 'Household@2'"), std::string::npos) << o.message;
  store::LoadRequest second;
  second.version.name = "Household";
  second.version.number = 2;
  o = s->LoadArrayFile(Path("plain/ARR00001.ARR"), second);
  ASSERT_EQ(o.status, store::LoadOutcome::Status::Loaded) << o.message;
  EXPECT_TRUE(o.handover.empty());
  EXPECT_EQ(Count(*s, "answers_2"), 1);

  // A version asked for that the manifest contradicts refuses the file with
  // both named; the one the manifest names may be asked for.
  const std::string asked = Handed(*s, "asked", "ARR00001.ARR", {60}, HandOver(3));
  o = s->LoadArrayFile(asked, second);
  ASSERT_EQ(o.status, store::LoadOutcome::Status::Refused) << o.message;
  EXPECT_NE(o.message.find("its manifest names version 1 of 'Household' (hash " + HashOf(*s, 1) +
                           "), but version 2 was asked for"),
            std::string::npos)
      << o.message;
  EXPECT_EQ(Count(*s, "answers_2"), 1);
  store::LoadRequest first;
  first.version.name = "Household";
  first.version.number = 1;
  o = s->LoadArrayFile(asked, first);
  ASSERT_EQ(o.status, store::LoadOutcome::Status::Loaded) << o.message;
  EXPECT_EQ(Count(*s, "answers_1"), 6);
}

TEST_P(HandOverTest, ReconciliationNamesWhatIsNotAccountedFor) {
  auto s = Open();
  RegisterSurvey(*s);
  std::string error;
  store::Reconciliation r;
  // Hand-overs 1 and 2 (two files), all there: accounted for.
  for (const std::string& path :
       {Handed(*s, "a", "ARR00001.ARR", {1, 2}, HandOver(1)), Handed(*s, "a", "ARR00002.ARR", {3}, HandOver(2, 1, 2)),
        Handed(*s, "a", "ARR00003.ARR", {4}, HandOver(2, 2, 2))})
    ASSERT_EQ(s->LoadArrayFile(path, "").status, store::LoadOutcome::Status::Loaded);
  ASSERT_TRUE(s->Reconcile(r, error)) << error;
  EXPECT_TRUE(r.AccountedFor());
  EXPECT_EQ(KeptAsFound(*s), "");
  ASSERT_EQ(r.devices.size(), 1u);
  EXPECT_EQ(r.devices[0].handovers.size(), 2u);
  EXPECT_EQ(r.devices[0].questionnaires, 4);

  // Hand-over 3 never arrives. Hand-over 4 had two files; the second is
  // deleted between collect and load, its manifest left. Hand-over 5 is
  // written before hand-over 4 by the device's clock.
  ASSERT_EQ(s->LoadArrayFile(Handed(*s, "b", "ARR00001.ARR", {5}, HandOver(4, 1, 2)), "").status,
            store::LoadOutcome::Status::Loaded);
  const std::string deleted = Handed(*s, "b", "ARR00002.ARR", {6, 7}, HandOver(4, 2, 2));
  std::filesystem::remove(deleted);
  store::LoadOutcome o = s->NoteManifestWithoutFile(deleted + ".manifest");
  EXPECT_EQ(o.status, store::LoadOutcome::Status::Refused);
  EXPECT_NE(o.message.find("its array file ARR00002.ARR is not beside it; its 2 questionnaires"), std::string::npos)
      << o.message;
  ASSERT_EQ(s->LoadArrayFile(Handed(*s, "b", "ARR00003.ARR", {8}, HandOver(5, 1, 1, "2026-12-01T08:00:00")), "").status,
            store::LoadOutcome::Status::Loaded);
  // Hand-over 1 collected a second time: its manifest carries another collect stamp.
  const std::string again = Path("c/ARR00001.ARR");
  std::filesystem::create_directories(Path("c"));
  std::filesystem::copy_file(Path("a/ARR00001.ARR"), again);
  nlohmann::ordered_json stamped = nlohmann::ordered_json::parse(ReadHostFile(Path("a/ARR00001.ARR.manifest")));
  stamped["collected"] = {{"at", "2026-12-20T09:00:00.000Z"}, {"to", again}};
  WriteHostFile(again + ".manifest", stamped.dump());
  o = s->LoadArrayFile(again, "");
  EXPECT_EQ(o.status, store::LoadOutcome::Status::AlreadyLoaded) << o.message;
  // Hand-over 6's manifest edited by hand: refused with its file.
  ASSERT_EQ(s->LoadArrayFile(Handed(*s, "d", "ARR00001.ARR", {9}, HandOver(6),
                                    [](exchange::HandOverManifest& m) { m.questionnaires[0].recordHash[0] ^= 1; }),
                             "")
                .status,
            store::LoadOutcome::Status::Refused);
  // And a file that came without a manifest.
  ASSERT_TRUE(storetesting::WriteArrayFile(Path("e/ARR00001.ARR"), Survey(), "South", "", {Record(20), Record(21)}));
  ASSERT_EQ(s->LoadArrayFile(Path("e/ARR00001.ARR"), "").status, store::LoadOutcome::Status::Loaded);

  ASSERT_TRUE(s->Reconcile(r, error)) << error;
  EXPECT_FALSE(r.AccountedFor());
  EXPECT_NE(KeptAsFound(*s), "");
  ASSERT_EQ(r.devices.size(), 1u);
  const store::ReconcileDevice& d = r.devices[0];
  EXPECT_EQ(d.name, "Anna's handheld");
  EXPECT_EQ(d.missing, std::vector<int64_t>{3});
  ASSERT_EQ(d.incomplete.size(), 1u);
  EXPECT_EQ(d.incomplete[0].sequence, 4);
  EXPECT_EQ(d.incomplete[0].arrived, std::vector<int64_t>{1});
  ASSERT_EQ(d.twice.size(), 1u);
  EXPECT_EQ(d.twice[0].sequence, 1);
  EXPECT_EQ(d.twice[0].paths, (std::vector<std::string>{Path("a/ARR00001.ARR"), again}));
  ASSERT_EQ(d.notInStore.size(), 2u);
  EXPECT_EQ(d.notInStore[0].sequence, 4);
  EXPECT_EQ(d.notInStore[1].position, 2);
  EXPECT_EQ(d.notInStore[0].why, "its array file was not beside its manifest");
  ASSERT_EQ(d.clock.size(), 1u);
  EXPECT_EQ(d.clock[0].sequence, 5);
  EXPECT_EQ(d.clock[0].earlierSequence, 4);
  ASSERT_EQ(r.refused.size(), 1u);
  EXPECT_EQ(r.refused[0].path, Path("d/ARR00001.ARR"));
  EXPECT_EQ(r.refused[0].sequence, 6);
  EXPECT_NE(r.refused[0].message.find("another record hash"), std::string::npos) << r.refused[0].message;
  ASSERT_EQ(r.withoutManifest.size(), 1u);
  EXPECT_EQ(r.withoutManifest[0].file, Path("e/ARR00001.ARR"));
  EXPECT_EQ(r.withoutManifest[0].questionnaires, 2);

  // The deleted file comes back: its questionnaires are in, hand-over 4 is whole.
  ASSERT_TRUE(storetesting::WriteArrayFile(deleted, Survey(), "South", "", {Record(6), Record(7)}));
  ASSERT_EQ(s->LoadArrayFile(deleted, "").status, store::LoadOutcome::Status::Loaded);
  ASSERT_TRUE(s->Reconcile(r, error)) << error;
  EXPECT_TRUE(r.devices[0].incomplete.empty());
  EXPECT_TRUE(r.devices[0].notInStore.empty());
  EXPECT_EQ(KeptAsFound(*s), "Household@1 " + Path("e/ARR00001.ARR") + " 2\n");

  // One of the questionnaires that came without a manifest is handed over
  // again with one: it is named now, though the file adds nothing.
  ASSERT_EQ(s->LoadArrayFile(Handed(*s, "f", "ARR00001.ARR", {20}, HandOver(7)), "").status,
            store::LoadOutcome::Status::Loaded);
  EXPECT_EQ(KeptAsFound(*s), "Household@1 " + Path("e/ARR00001.ARR") + " 1\n");
  // A manifest whose template is not registered: all it names is missing.
  const std::string stray = Handed(*s, "g", "ARR00001.ARR", {30, 31}, HandOver(8),
                                   [](exchange::HandOverManifest& m) { m.templateSha256 = std::string(64, 'e'); });
  std::filesystem::remove(stray);
  s->NoteManifestWithoutFile(stray + ".manifest");
  const std::string now = KeptAsFound(*s);
  EXPECT_NE(now.find("its template is not registered"), std::string::npos) << now;

  // A store taken over from before these tables has them made from what it holds.
  s.reset();
  {
    std::string error2;
    auto e = store::OpenEngine(Url(), error2);
    ASSERT_TRUE(e) << error2;
    ASSERT_TRUE(e->Execute("UPDATE schema_version SET version = 8", error2)) << error2;
    for (const char* table : {"reconcile_missing", "reconcile_unnamed", "summary_unnamed"})
      ASSERT_TRUE(e->Execute(std::string("DROP TABLE ") + table, error2)) << error2;
  }
  s = Open();
  EXPECT_EQ(KeptAsFound(*s), now);
}

// A store made before manifests existed is taken over at open, its data kept.
TEST_P(HandOverTest, AStoreOfTheFirstSchemaIsTakenOver) {
  MakeSchemaOneStore();
  auto s = Open();
  ASSERT_TRUE(s);
  EXPECT_EQ(Select(*s, "SELECT version FROM schema_version")[0][0].AsInt(), store::SchemaVersion);
  RegisterSurvey(*s);
  ASSERT_TRUE(storetesting::WriteArrayFile(Path("old.arr"), Survey(), "South", "", {Record(1)}));
  ASSERT_EQ(s->LoadArrayFile(Path("old.arr"), "").status, store::LoadOutcome::Status::Loaded);
  EXPECT_EQ(Count(*s, "answers_1"), 1);
  ASSERT_EQ(s->LoadArrayFile(Handed(*s, "in", "ARR00001.ARR", {2}, HandOver(1)), "").status,
            store::LoadOutcome::Status::Loaded);
  EXPECT_EQ(Count(*s, "handovers"), 1);
}

INSTANTIATE_TEST_SUITE_P(Engines, HandOverTest, ::testing::Values(EngineKind::Sqlite, EngineKind::Postgres),
                         EngineName);

}  // namespace
