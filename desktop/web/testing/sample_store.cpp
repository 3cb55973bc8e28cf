// qern_web_sample_store DIR: a survey store of a few questionnaires in
// DIR/survey.db for pictures of the supervisor's pages (scripts/screenshots):
// a small template and its classifier registered, then array files with
// their hand-over manifests from three devices loaded as qerndesk load does,
// with flags of every kind, a questionnaire handed over twice and a refused
// file among them.
#include <cstdio>
#include <filesystem>

#include "desktop/store/store.h"
#include "desktop/store/testing/array_maker.h"

namespace {

exchange::TemplateDefinition Sample() {
  exchange::TemplateDefinition t;
  t.name = "Household";
  // The returned pointer is good only until the next push_back may move the vector's elements, so
  // each call below uses it within its own statement.
  auto question = [&](uint8_t type, const std::string& text) {
    exchange::QuestionDefinition q;
    q.type = type;
    q.text = text;
    t.questions.push_back(q);
    return &t.questions.back();
  };
  question(1, "Where do you live?")->alternatives = {{1, 0, 0, "Town"}, {2, 0, 0, "Village"}};
  question(6, "People in the household")->validRanges = {{1.0f, 20.0f, 0}};
  question(40, "Settlement")->classifier = "Settlements";
  question(2, "Remarks");
  return t;
}

// The same seed gives an equal record, which is what lets main hand one questionnaire over twice.
// The answers follow the order of the questions in Sample().
storetesting::MadeRecord Record(uint32_t seed) {
  storetesting::MadeRecord r;
  char stamp[32];
  // Seed 17 gives 20261218151700: day 1 + 17, hour 8 + 7, minute 17. Days stay within 1 to 20 and
  // hours within 8 to 17.
  std::snprintf(stamp, sizeof stamp, "202612%02u%02u%02u00", 1 + seed % 20, 8 + seed % 10, seed % 60);
  r.firstStored = r.lastStored = stamp;
  // Seed 17 answers 35 people, outside the valid range of 1 to 20; seed 13 answers settlement 99,
  // which the classifier lacks. Every third seed carries a remark.
  r.answers = {{true, static_cast<int32_t>(1 + seed % 2), 0, {}, ""},
               {true, static_cast<int32_t>(seed % 17 == 0 ? 35 : 1 + seed % 7), 0, {}, ""},
               {true, static_cast<int32_t>(seed % 13 == 0 ? 99 : 1 + seed % 3), 0, {}, ""},
               {true, 0, 0, {}, seed % 3 ? "" : "Asked to call back"}};
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: qern_web_sample_store DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  std::string error;
  auto s = store::SurveyStore::Open(dir + "/survey.db", error);
  store::Registration r;
  exchange::ClassifierDefinition settlements;
  settlements.name = "Settlements";
  settlements.entries = {{1, "Kyiv"}, {2, "Lviv"}, {3, "Odesa"}};
  // A null store stops the chain before it is used. Both registrations come before any load, since
  // the array files refer to this template and its classifier.
  if (!s || !s->RegisterTemplate(Sample(), 1252, {}, r, error) || !s->RegisterClassifier(settlements, 1252, r, error)) {
    std::fprintf(stderr, "qern_web_sample_store: %s\n", error.c_str());
    return 1;
  }
  std::vector<store::TemplateVersion> versions;
  s->Templates(versions, error);
  const char* const names[] = {"Anna", "Boris", "Chen"};
  uint32_t seed = 1;
  int failed = 0;
  for (int device = 0; device < 3; ++device)
    for (int sequence = 1; sequence <= 3; ++sequence) {
      if (device == 2 && sequence == 2) continue;  // a hand-over that never arrived
      std::vector<storetesting::MadeRecord> records;
      for (int k = 0; k < 6 + device * 2; ++k) records.push_back(Record(seed++));
      // The first file took seeds 1 to 6 and this one 7 to 12, so seed is now 13 and 13 - 9
      // repeats record 4 of the first file.
      if (device == 0 && sequence == 2) records.push_back(Record(seed - 9));  // one handed over twice
      storetesting::MadeHandOver h;
      h.deviceId = std::string(32, static_cast<char>('a' + device));
      h.deviceName = names[device];
      h.sequence = sequence;
      // The day runs from 13 to 21, so it needs no zero padding.
      h.written = "2026-12-" + std::to_string(10 + sequence * 3 + device) + "T18:00:00";
      const std::string path = dir + "/in/" + names[device] + std::to_string(sequence) + "/ARR00001.ARR";
      // The size and interview checks keep the edits within what the manifest holds.
      auto edit = [](exchange::HandOverManifest& m) {
        m.questionnaires[0].correct = false;
        m.questionnaires[0].ignoredRules = {2};
        if (m.questionnaires.size() > 2 && m.questionnaires[1].interview)
          m.questionnaires[1].interview->activeSeconds = 140;
        if (m.questionnaires.size() > 3 && m.questionnaires[2].interview)
          m.questionnaires[2].interview->corrections = 12;
      };
      // The replaced hash no longer matches the record written in the array file.
      auto refused = [](exchange::HandOverManifest& m) { m.questionnaires[0].recordHash = std::string(64, 'c'); };
      const bool refuse = device == 1 && sequence == 3;
      // The unary plus turns each lambda into a plain function pointer, giving both branches one
      // type; this works only while neither captures anything.
      storetesting::WriteArrayFileWithManifest(path, Sample(), "South", "", records, versions.at(0).contentHash, h,
                                               refuse ? +refused : +edit);
      const store::LoadOutcome o = s->LoadArrayFile(path, "");
      // A failed load is counted and the remaining files are still tried; the outcome of the file
      // meant to be refused is not counted.
      if (o.status != store::LoadOutcome::Status::Loaded && !refuse) {
        std::fprintf(stderr, "qern_web_sample_store: %s: %s\n", path.c_str(), o.message.c_str());
        ++failed;
      }
    }
  return failed ? 1 : 0;
}
