// What reading the hand-over manifests costs a load: the same array files
// loaded into a fresh SQLite store, with their manifests beside them and
// without, in turns.
//
//   manifest_load_bench [FILES [PER_FILE [QUESTIONS [ROUNDS]]]]   (defaults 20, 1000, 200, 5)
//
// Each side's minimum and median over the rounds, and their ratio (the load
// with manifests over the load without).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_report.h"
#include "bench/survey_bench.h"
#include "desktop/store/store.h"
#include "desktop/store/testing/array_maker.h"
#include "platform/device/testing/temp_folder.h"

namespace {

// Loads every file of `folder` into a new store; its time in seconds.
double LoadAll(const std::string& db, const exchange::TemplateDefinition& t, const std::vector<std::string>& files) {
  std::error_code ec;
  std::filesystem::remove(db, ec);
  std::string error;
  auto s = store::SurveyStore::Open(db, error);
  store::Registration r;
  if (!s || !s->RegisterTemplate(t, 1252, {}, r, error)) {
    std::fprintf(stderr, "manifest_load_bench: %s\n", error.c_str());
    std::exit(1);
  }
  return benchreport::Time([&] {
    for (const std::string& file : files) {
      store::LoadOutcome o = s->LoadArrayFile(file, "");
      if (o.status != store::LoadOutcome::Status::Loaded) {
        std::fprintf(stderr, "manifest_load_bench: %s: %s\n", file.c_str(), o.message.c_str());
        std::exit(1);
      }
    }
  });
}

}  // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 20;
  const int perFile = argc > 2 ? std::atoi(argv[2]) : 1000;
  const int questions = argc > 3 ? std::atoi(argv[3]) : 200;
  const int rounds = argc > 4 ? std::atoi(argv[4]) : 5;
  ScopedTempFolder folder("qern-manifest-bench");
  const exchange::TemplateDefinition t = surveybench::Definition(questions);

  // The template's version hash, as the store gives it.
  std::string error;
  std::string hash;
  {
    auto s = store::SurveyStore::Open(folder.path() + "/hash.db", error);
    store::Registration r;
    std::vector<store::TemplateVersion> versions;
    if (!s || !s->RegisterTemplate(t, 1252, {}, r, error) || !s->Templates(versions, error)) {
      std::fprintf(stderr, "manifest_load_bench: %s\n", error.c_str());
      return 1;
    }
    hash = versions.at(0).contentHash;
  }
  std::vector<std::string> with, without;
  for (int f = 0; f < files; ++f) {
    std::vector<storetesting::MadeRecord> records;
    for (int k = 0; k < perFile; ++k)
      records.push_back(storetesting::SeededRecord(t, static_cast<uint32_t>(f * perFile + k)));
    const std::string name = "/ARR" + std::to_string(10000 + f) + ".ARR";
    storetesting::MadeHandOver h;
    h.sequence = f + 1;
    with.push_back(folder.path() + "/with" + name);
    without.push_back(folder.path() + "/without" + name);
    if (!storetesting::WriteArrayFileWithManifest(with.back(), t, "Bench", "", records, hash, h) ||
        !storetesting::WriteArrayFile(without.back(), t, "Bench", "", records)) {
      std::fprintf(stderr, "manifest_load_bench: cannot write the array files\n");
      return 1;
    }
  }
  std::printf("load of %d files x %d questionnaires x %d questions into SQLite, %d rounds in turns\n", files, perFile,
              questions, rounds);
  benchreport::Samples figure, baseline;
  const std::string db = folder.path() + "/survey.db";
  benchreport::Alternate(
      rounds, [&] { return LoadAll(db, t, with); }, [&] { return LoadAll(db, t, without); }, figure, baseline);
  benchreport::Print("load with manifests", figure, "load without manifests", baseline);
  // Of the difference: reading and checking the manifests' text alone.
  benchreport::Samples reading;
  for (int round = 0; round < rounds; ++round)
    reading.Add(benchreport::Time([&] {
      store::ArrivedManifest arrived;
      for (const std::string& file : with) store::ReadManifestBeside(file, arrived);
    }));
  benchreport::PrintLine("of which reading the manifests", reading);
  return 0;
}
