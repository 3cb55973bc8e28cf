// qerndesk export [--db URL] --template NAME --format csv|xlsx|dta|sav -o FILE [--csv-raw] [--quiet]
// qerndesk export [--db URL] --paradata FILE.csv [--template NAME[@VERSION]] [--csv-raw]
//
// One row per questionnaire of the template's latest registered version that
// holds questionnaires (a version: --template NAME@N, as `report` numbers them).
// --paradata: one row per questionnaire that came with a hand-over manifest,
// with the interview journal's timings (of that template version only when
// --template is given).
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "desktop/export/export.h"
#include "tools/qerndesk/commands.h"
#include "tools/qerndesk/store_cli.h"

namespace {

const char* const Usage =
    "usage: qerndesk export [--db URL] --template NAME[@VERSION] --format csv|xlsx|dta|sav -o FILE [--csv-raw] "
    "[--quiet]\n       qerndesk export [--db URL] --paradata FILE.csv [--template NAME[@VERSION]] [--csv-raw]";

}  // namespace

int ExportCommand(int argc, char** argv) {
  std::vector<std::string> flags;
  CommandLine line;
  if (!ParseFlagsAndOptions("export", argc, argv, {"--quiet", "--csv-raw"},
                            {"--db", "--template", "--format", "-o", "--output", "--paradata"}, line, flags))
    return 2;
  const std::string output = line.values.count("-o") ? line.values["-o"] : line.values["--output"];
  const bool paradata = line.values.count("--paradata") > 0, templated = line.values.count("--template") > 0;
  exporter::Format format = exporter::Format::Csv;
  if (!line.inputs.empty() ||
      (paradata && (line.values["--paradata"].empty() || !output.empty() || line.values.count("--format"))) ||
      (!paradata && (output.empty() || !templated || !exporter::ParseFormat(line.values["--format"], format)))) {
    PrintErrors("export", {Usage});
    return 2;
  }
  std::unique_ptr<store::SurveyStore> s = OpenStoreFor("export", line);
  if (!s) return 1;
  std::string error;
  exporter::Options options;
  options.csvRaw = HasFlag(flags, "--csv-raw");
  int64_t rows = 0;
  std::vector<store::TemplateVersion> versions;
  if (!s->Templates(versions, error)) {
    PrintErrors("export", {error});
    return 1;
  }
  // NAME@N picks one version; NAME the latest one that holds questionnaires
  // (else the latest one).
  std::string name;
  int wanted = 0;
  ParseTemplateChoice(line.values["--template"], name, wanted);
  store::TemplateVersion* chosen = nullptr;
  for (store::TemplateVersion& v : versions) {
    if (v.name != name || (wanted && v.number != wanted)) continue;
    int64_t count = 0;
    if (!s->CountQuestionnaires(v, count, error)) {
      PrintErrors("export", {error});
      return 1;
    }
    if (!chosen || count > 0 || wanted) chosen = &v;
  }
  if (paradata && !templated) {
    chosen = nullptr;
  } else if (!chosen) {
    PrintErrors("export", {"no registered template is named '" + line.values["--template"] + "'"});
    return 1;
  }
  if (paradata) {
    const std::string file = line.values["--paradata"];
    if (!exporter::ExportParadata(*s, chosen ? chosen->id : 0, file, rows, error, options)) {
      PrintErrors("export", {file + ": " + error});
      return 1;
    }
    std::printf("exported the paradata of %lld questionnaires to %s\n", static_cast<long long>(rows), file.c_str());
    return 0;
  }
  const bool shown = !HasFlag(flags, "--quiet") && ::isatty(STDERR_FILENO);
  const auto start = std::chrono::steady_clock::now();
  auto progress = [&](int64_t done) {
    if (!shown) return;
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fprintf(stderr, "\r\033[K%lld questionnaires, %.0f questionnaires/s", static_cast<long long>(done),
                 seconds > 0 ? done / seconds : 0.0);
    std::fflush(stderr);
  };
  exporter::ExportSummary summary;
  bool ok = exporter::ExportTemplate(*s, *chosen, format, output, progress, rows, error, options, &summary);
  if (shown) std::fprintf(stderr, "\r\033[K");
  if (!ok) {
    PrintErrors("export", {output + ": " + error});
    return 1;
  }
  const std::string changed = summary.Text();
  std::printf("exported %lld questionnaire%s of '%s' (version %d) to %s%s\n", static_cast<long long>(rows),
              rows == 1 ? "" : "s", chosen->name.c_str(), chosen->number, output.c_str(),
              changed.empty() ? "" : (" (" + changed + ")").c_str());
  return 0;
}
