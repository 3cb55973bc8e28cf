// The export with missing answers told by cause (each questionnaire's path
// retraced through the template's navigation, .d .r .s) beside the same
// export without (every missing answer one plain missing value), in turns,
// to .dta and to CSV; and the peak resident memory of each, which must stay
// flat. The 200-question survey of the other benchmarks gets jumps: every
// yes/no "No" skips the three questions after it, every integer above 900
// the next two, and don't know / refused codes on its single choices.
//   missing_export_bench [QUESTIONNAIRES [QUESTIONS [RUNS]]]   (defaults 20000, 200, 3)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_report.h"
#include "bench/survey_bench.h"
#include "desktop/export/export.h"
#include "desktop/store/store.h"
#include "desktop/store/testing/array_maker.h"
#include "platform/device/testing/temp_folder.h"

int main(int argc, char** argv) {
  const int questionnaires = argc > 1 ? std::atoi(argv[1]) : 20000;
  const int questions = argc > 2 ? std::atoi(argv[2]) : 200;
  const int runs = argc > 3 ? std::atoi(argv[3]) : 3;
  ScopedTempFolder folder("qern-bench");
  exchange::TemplateDefinition t = surveybench::Definition(questions);
  for (int i = 0; i < questions; ++i) {
    exchange::QuestionDefinition& q = t.questions[static_cast<size_t>(i)];
    const uint16_t over = static_cast<uint16_t>(std::min(i + 5, questions));  // item codes are 1 up
    if (i % 10 == 4 && q.alternatives.size() > 1) q.alternatives[1].navItemCode = over;
    if (i % 10 == 1) q.navigationRanges = {{900.0f, 1000.0f, static_cast<uint16_t>(std::min(i + 4, questions))}};
    if (i % 10 == 8) {
      q.dontKnowCodes = {8};
      q.refusedCodes = {9};
    }
  }
  std::string error;
  auto s = store::SurveyStore::Open(folder.path() + "/survey.db", error);
  store::Registration r;
  if (!s || !s->RegisterTemplate(t, 1252, {}, r, error)) {
    std::fprintf(stderr, "cannot make the store: %s\n", error.c_str());
    return 1;
  }
  // Files of 1,000 questionnaires each.
  for (int done = 0, file = 0; done < questionnaires; ++file) {
    std::vector<storetesting::MadeRecord> records;
    for (int k = 0; k < 1000 && done < questionnaires; ++k, ++done)
      records.push_back(storetesting::SeededRecord(t, static_cast<uint32_t>(done)));
    const std::string path = folder.path() + "/ARR" + std::to_string(file) + ".ARR";
    if (!storetesting::WriteArrayFile(path, t, "Bench", "", records) ||
        s->LoadArrayFile(path, "").status != store::LoadOutcome::Status::Loaded) {
      std::fprintf(stderr, "cannot load %s\n", path.c_str());
      return 1;
    }
  }
  std::vector<store::TemplateVersion> versions;
  if (!s->Templates(versions, error) || versions.empty()) return 1;
  std::printf("missing_export_bench: %d questionnaires x %d questions\n", questionnaires, questions);
  for (exporter::Format format : {exporter::Format::Dta, exporter::Format::Csv}) {
    const char* name = format == exporter::Format::Dta ? "dta" : "csv";
    long peak[2] = {0, 0};
    auto exported = [&](bool byCause) {
      exporter::Options options;
      options.missingByCause = byCause;
      int64_t rows = 0;
      std::string failure;
      benchreport::ResetPeak();
      const double seconds = benchreport::Time([&] {
        if (!exporter::ExportTemplate(*s, versions[0], format, folder.path() + "/out." + name, nullptr, rows, failure,
                                      options))
          std::fprintf(stderr, "export failed: %s\n", failure.c_str());
      });
      peak[byCause ? 0 : 1] = std::max(peak[byCause ? 0 : 1], benchreport::PeakKb());
      return seconds;
    };
    benchreport::Samples with, without;
    benchreport::Alternate(
        runs, [&] { return exported(true); }, [&] { return exported(false); }, with, without);
    std::printf("%s:\n", name);
    benchreport::Print("export, missing by cause", with, "export, plain missing", without);
    std::printf("  %-46s %ld kB beside %ld kB (%.2fx)\n", "peak resident memory", peak[0], peak[1],
                peak[1] ? static_cast<double>(peak[0]) / static_cast<double>(peak[1]) : 0.0);
  }
  return 0;
}
