// qerndesk export [--db URL] --template NAME --format csv|xlsx|dta|sav -o FILE [--csv-raw] [--quiet]
//   [--since DATE] [--until DATE] [--device ID] [--array NAME] [--load N] [--new]
//   [--delimiter C] [--decimal-comma] [--bom] [--labels] [--mc dummies|codes] [--missing-codes] [--syntax]
// qerndesk export [--db URL] --paradata FILE.csv [--template NAME[@VERSION]] [--csv-raw]
//
// One row per questionnaire of every version of the template, pooled into one
// dataset (one version: --template NAME@N, as `report` numbers them).
// --paradata: one row per questionnaire that came with a hand-over manifest,
// with the interview journal's timings (of that template version only when
// --template is given).
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "desktop/export/export.h"
#include "desktop/store/connection.h"
#include "platform/device/durable_file.h"
#include "tools/qerndesk/commands.h"
#include "tools/qerndesk/store_cli.h"

namespace {

// Writes questionnaires of the survey store to a data file, or their interview timings to a CSV.
// The command line is checked in full before the store is opened; then the template versions are
// chosen, and the paradata branch leaves early. A data export goes on in a fixed order: write the
// file, record in the store what it took, then print a summary and save it beside the file. The
// ExportSummary that the exporter fills feeds both the record and the readme. Exit codes are 2 for
// a wrong command line, 1 for a failure later on, 0 for success.
const char* const Usage =
    "usage: qerndesk export [--db URL] --template NAME[@VERSION] --format csv|xlsx|dta|sav -o FILE [--csv-raw] "
    "[--quiet]\n"
    "         [--since DATE] [--until DATE] [--device ID] [--array NAME] [--load N] [--new]\n"
    "         [--delimiter C] [--decimal-comma] [--bom] [--labels] [--mc dummies|codes] [--missing-codes] [--syntax]\n"
    "       qerndesk export [--db URL] --paradata FILE.csv [--template NAME[@VERSION]] [--csv-raw]";

// The choices of what to take and how to write it; false, with the reasons
// in `problems`, when one is wrong.
bool ReadExportChoices(CommandLine& line, const std::vector<std::string>& flags, exporter::Format format,
                       exporter::Options& options, std::string& described, std::vector<std::string>& problems) {
  // A wrong value does not end the reading: each adds its line to `problems`, so that one run
  // shows them together. The options may then be half filled, and the caller must not export with
  // them.
  store::QuestionnaireFilter& f = options.filter;
  auto given = [&](const char* name) { return line.values.count(name) > 0; };
  // Builds the filters as the user typed them, for instance "--device 'A7' --new". The same text
  // goes into the store's record, the closing message and the readme.
  auto describe = [&](const std::string& name, const std::string& value) {
    described += (described.empty() ? "" : " ") + name + (value.empty() ? "" : " '" + value + "'");
  };
  for (const char* name : {"--since", "--until"}) {
    if (!given(name)) continue;
    // The third character tells the two names apart: 's' in --since, 'u' in --until.
    std::string& date = name[2] == 's' ? f.since : f.until;
    if (!store::NormalizedFilterDate(line.values[name], date))
      problems.push_back(std::string(name) + ": '" + line.values[name] +
                         "' is no date (YYYY-MM-DD or YYYY-MM-DD hh:mm:ss)");
    describe(name, line.values[name]);
  }
  if (given("--device")) {
    f.device = line.values["--device"];
    describe("--device", f.device);
  }
  if (given("--array")) {
    f.arrayName = line.values["--array"];
    describe("--array", f.arrayName);
  }
  if (given("--load")) {
    const std::string& n = line.values["--load"];
    char* end = nullptr;
    const long long load = std::strtoll(n.c_str(), &end, 10);
    // strtoll alone would take "12x" as 12 and an empty text as 0. The test of `*end` refuses the
    // first, and loads count from 1, so 0 and negative numbers are refused too.
    if (n.empty() || *end || load < 1)
      problems.push_back("--load: '" + n + "' is no load number (the number `load` prints, 1 up)");
    f.load = load;
    describe("--load", n);
  }
  // Only described here. The filter itself needs the absolute name of the output file, which the
  // caller works out and puts into `newFor`.
  if (HasFlag(flags, "--new")) describe("--new", "");
  const bool csv = format == exporter::Format::Csv;
  options.decimalComma = HasFlag(flags, "--decimal-comma");
  options.bom = HasFlag(flags, "--bom");
  options.labels = HasFlag(flags, "--labels");
  // A decimal comma needs cells parted by something else.
  if (options.decimalComma) options.delimiter = ';';
  // Comes after the ';' set for a decimal comma, so a delimiter that is given wins over it.
  if (given("--delimiter")) {
    const std::string& d = line.values["--delimiter"];
    // Tab may be typed as the word, as a backslash and a 't', or as the character itself. Among
    // the rest, a quote or line break would be mistaken for CSV's own marks, and a character
    // outside ASCII takes more than one byte in UTF-8 while the delimiter is a single char.
    if (d == "tab" || d == "\\t" || d == "\t")
      options.delimiter = '\t';
    else if (d.size() == 1 && d != "\"" && d != "\r" && d != "\n" && static_cast<unsigned char>(d[0]) < 0x80)
      options.delimiter = d[0];
    else
      problems.push_back("--delimiter: '" + d + "' cannot part cells (one ASCII character other than a quote, or tab)");
    // With both, the number 3,5 would read as two cells, 3 and 5.
    if (options.decimalComma && options.delimiter == ',')
      problems.push_back("--decimal-comma: the cells need a delimiter other than ','");
  }
  // --delimiter carries a value and the other two are bare flags, so each name is looked up in
  // both places.
  for (const char* name : {"--delimiter", "--decimal-comma", "--bom"})
    if (!csv && (given(name) || HasFlag(flags, name))) problems.push_back(std::string(name) + " is for CSV only");
  if (options.labels && !csv && format != exporter::Format::Xlsx)
    problems.push_back("--labels is for CSV and Excel: Stata and SPSS files carry the labels with the codes");
  options.missingCodes = HasFlag(flags, "--missing-codes");
  options.syntax = HasFlag(flags, "--syntax");
  if (options.missingCodes && !csv && format != exporter::Format::Xlsx)
    problems.push_back(
        "--missing-codes is for CSV and Excel: Stata and SPSS files carry them (.d .r .s, user-missing codes)");
  if (options.syntax && format == exporter::Format::Xlsx) problems.push_back("--syntax is for csv, dta and sav files");
  // The syntax reads a CSV's codes and turns its missing codes into missing values.
  if (options.syntax && csv) {
    // Labels would put texts where the syntax expects codes. The missing codes, in contrast, are
    // switched on without being asked for, as the syntax relies on them.
    if (options.labels) problems.push_back("--syntax reads the codes of a CSV: it cannot go with --labels");
    options.missingCodes = true;
  }
  if (given("--mc")) {
    const std::string& mc = line.values["--mc"];
    // 'dummies' is accepted but sets nothing: it names what happens without --mc, one 0/1 variable
    // per alternative.
    if (mc == "codes")
      options.choiceCodes = true;
    else if (mc != "dummies")
      problems.push_back("--mc: '" + mc + "' is neither 'dummies' nor 'codes'");
  }
  return problems.empty();
}

const char* FormatName(exporter::Format format) {
  switch (format) {
    case exporter::Format::Csv: return "CSV";
    case exporter::Format::Xlsx: return "Excel (xlsx)";
    case exporter::Format::Dta: return "Stata (dta, format 118)";
    case exporter::Format::Sav: return "SPSS (sav)";
  }
  // Reached only by a value outside the enumeration. With no `default` in the switch, compilers
  // can warn when a new format is left out of it.
  return "";
}

std::string UtcNow() {
  const std::time_t now = std::time(nullptr);
  // gmtime_r fills this local instead of a buffer shared by the whole process. The text takes 20
  // characters and a terminator, well within 32.
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// What an export holds and how it came about, as its FILE.readme.txt says it:
// one "Field: value" line each.
// "version 2" or "versions 1, 2 and 3".
std::string VersionsText(const std::vector<store::TemplateVersion*>& versions) {
  std::string text = versions.size() == 1 ? "version " : "versions ";
  // The separator goes before each number but the first: " and " before the last, ", " before the
  // others. Two versions therefore read "versions 1 and 2", with no comma.
  for (size_t i = 0; i < versions.size(); ++i)
    text += (i == 0 ? "" : i + 1 == versions.size() ? " and " : ", ") + std::to_string(versions[i]->number);
  return text;
}

std::vector<std::string> ExportReadme(const std::string& output, exporter::Format format,
                                      const exporter::Options& options,
                                      const std::vector<store::TemplateVersion*>& pooled, int versions, int64_t rows,
                                      int64_t inVersions, const std::string& filters,
                                      const exporter::ExportSummary& summary, const std::string& storeUrl) {
  std::vector<std::string> lines;
  std::string written = FormatName(format);
  std::vector<std::string> how;
  if (format == exporter::Format::Csv) {
    // The comma goes unmentioned as the usual case. The std::string in the second branch is
    // needed: a char added to a bare literal would move the pointer instead of joining text.
    if (options.delimiter != ',')
      how.push_back(options.delimiter == '\t' ? "cells parted by tabs"
                                              : std::string("cells parted by '") + options.delimiter + "'");
    if (options.decimalComma) how.push_back("decimal comma");
    if (options.bom) how.push_back("UTF-8 byte order mark");
    if (options.csvRaw) how.push_back("texts as they are, also those a spreadsheet takes for formulas");
  }
  if (options.labels) how.push_back("labels in place of codes");
  if (options.missingCodes) how.push_back("missing answers as their codes");
  // Added for every format, so `how` is never empty and the brackets after the format name always
  // hold something.
  how.push_back(options.choiceCodes ? "multiple choice as a text of the chosen codes"
                                    : "multiple choice as one 0/1 variable per alternative");
  std::string joined;
  for (const std::string& h : how) joined += (joined.empty() ? "" : ", ") + h;
  lines.push_back("File: " + std::filesystem::path(output).filename().string());
  lines.push_back("Format: " + written + " (" + joined + ")");
  auto described = [](const store::TemplateVersion& v) {
    return std::to_string(v.questionCount) + " questions, registered " + v.registeredAt + ", SHA-256 " + v.contentHash;
  };
  // One version is told as "version 2 of 3", where `versions` counts those registered under the
  // name. Several pooled ones get a line each with their own share of the rows, and `versions` is
  // not used.
  if (pooled.size() == 1) {
    const store::TemplateVersion& version = *pooled[0];
    lines.push_back("Template: '" + version.name + "', version " + std::to_string(version.number) + " of " +
                    std::to_string(versions) + " (" + described(version) + ")");
  } else {
    lines.push_back("Template: '" + pooled[0]->name + "', " + VersionsText(pooled) + " pooled into one dataset");
    for (const store::TemplateVersion* v : pooled) {
      // A version from which the filters let nothing through may have no entry here. It still gets
      // its line, with 0 questionnaires.
      auto n = summary.rowsOf.find(v->id);
      const int64_t taken = n == summary.rowsOf.end() ? 0 : n->second;
      lines.push_back("Version " + std::to_string(v->number) + ": " + std::to_string(taken) + " questionnaire" +
                      (taken == 1 ? "" : "s") + " (" + described(*v) + ")");
    }
  }
  lines.push_back("Questionnaires: " + std::to_string(rows) + " of the " + std::to_string(inVersions) +
                  (pooled.size() == 1 ? " in that version" : " in those versions"));
  lines.push_back("Filters: " + (filters.empty() ? std::string("none") : filters));
  lines.push_back("Variables: " + std::to_string(summary.variables));
  // The wording follows the format first and --missing-codes second, because Stata and SPSS files
  // keep the causes apart without that flag. Only CSV and Excel can end up with plain empty cells.
  lines.push_back(std::string("Missing answers: ") +
                  (format == exporter::Format::Dta ? "by cause, .d don't know, .r refused, .s skipped, . unanswered"
                   : format == exporter::Format::Sav
                       ? "by cause, user-missing codes with labels for don't know, refused and skipped; "
                         "unanswered system-missing"
                   : options.missingCodes ? "by cause, the codes of don't know, refused and skipped; unanswered empty"
                                          : "empty cells (--missing-codes gives their codes)"));
  for (const std::string& f : summary.syntaxFiles)
    lines.push_back("Syntax: " + std::filesystem::path(f).filename().string());
  const std::string changed = summary.Text();
  lines.push_back("Cut or changed: " + (changed.empty() ? std::string("nothing") : changed));
  std::string renamed;
  for (const std::string& r : summary.renamed) renamed += (renamed.empty() ? "" : ", ") + r;
  if (!renamed.empty()) lines.push_back("Renamed: " + renamed);
  std::string retexted;
  for (const std::string& t : summary.textsChanged) retexted += (retexted.empty() ? "" : ", ") + t;
  if (!retexted.empty())
    lines.push_back("Asked otherwise in an earlier version: " + retexted +
                    " (labelled with the latest version's text)");
  lines.push_back(std::string("Program: qerndesk ") + QERN_PROGRAM_VERSION);
  // The readme lies beside the data and may be passed on with it, so the store's URL goes through
  // the redaction before it is written.
  lines.push_back("Store: " + store::RedactConnectionText(storeUrl, storeUrl));
  lines.push_back("Exported at: " + UtcNow());
  return lines;
}

bool WriteText(const std::string& path, const std::string& text, std::string& error) {
  return WriteFileDurably(path, text, true, error) == DurableFile::Status::Done;
}

}  // namespace

int ExportCommand(int argc, char** argv) {
  std::vector<std::string> flags;
  CommandLine line;
  if (!ParseFlagsAndOptions(
          "export", argc, argv,
          {"--quiet", "--csv-raw", "--new", "--decimal-comma", "--bom", "--labels", "--missing-codes", "--syntax"},
          {"--db", "--template", "--format", "-o", "--output", "--paradata", "--since", "--until", "--device",
           "--array", "--load", "--delimiter", "--mc"},
          line, flags))
    return 2;
  // -o wins when both spellings are given. With neither, the lookup yields an empty text, which is
  // refused below unless --paradata is given.
  const std::string output = line.values.count("-o") ? line.values["-o"] : line.values["--output"];
  // Counted before the lookups with [] further down, since those add an empty entry for a name
  // that was not given and would make it look present.
  const bool paradata = line.values.count("--paradata") > 0, templated = line.values.count("--template") > 0;
  exporter::Format format = exporter::Format::Csv;
  // The two forms exclude each other: --paradata names its own file and takes neither -o nor
  // --format, while a data export needs an output, a template and a known format. ParseFormat also
  // fills `format`, which stays CSV for paradata.
  if (!line.inputs.empty() ||
      (paradata && (line.values["--paradata"].empty() || !output.empty() || line.values.count("--format"))) ||
      (!paradata && (output.empty() || !templated || !exporter::ParseFormat(line.values["--format"], format)))) {
    PrintErrors("export", {Usage});
    return 2;
  }
  exporter::Options options;
  options.csvRaw = HasFlag(flags, "--csv-raw");
  std::string filters;
  std::vector<std::string> problems;
  if (!paradata && !ReadExportChoices(line, flags, format, options, filters, problems)) {
    PrintErrors("export", problems);
    return 2;
  }
  // The file as the store remembers its exports: by its absolute name.
  const std::string target = paradata ? std::string() : std::filesystem::absolute(output).lexically_normal().string();
  // The very text that RecordExport gets below, so that the two can match. From /data,
  // "out/../a.csv" becomes "/data/a.csv", and the same file named from another folder is still
  // recognised.
  if (HasFlag(flags, "--new")) options.filter.newFor = target;
  std::unique_ptr<store::SurveyStore> s = OpenStoreFor("export", line);
  if (!s) return 1;
  std::string error;
  // A standby is read, never written: what an export took is remembered
  // only by the primary, so --new has nothing there to go by.
  bool standby = false;
  if (!s->IsStandby(standby, error)) {
    PrintErrors("export", {error});
    return 1;
  }
  // Refused before any file is written. Without --new a standby can be exported from as usual;
  // only the recording is left out.
  if (standby && HasFlag(flags, "--new")) {
    PrintErrors("export", {"--new needs the store's primary: this store is a read-only standby, which cannot "
                           "remember what an export took (give --db of the primary, or leave out --new)"});
    return 1;
  }
  int64_t rows = 0;
  std::vector<store::TemplateVersion> versions;
  if (!s->Templates(versions, error)) {
    PrintErrors("export", {error});
    return 1;
  }
  // NAME@N picks one version; NAME all of them, pooled (the paradata: the latest).
  std::string name;
  int wanted = 0;
  // `pooled` holds pointers, not copies, so `versions` must stay alive and unresized to the end of
  // the command. `wanted` is 0 when no version number was given.
  std::vector<store::TemplateVersion*> pooled = ChosenVersions(versions, line.values["--template"], name, wanted);
  store::TemplateVersion* chosen = pooled.empty() ? nullptr : pooled.back();
  for (store::TemplateVersion* v : pooled) {
    // A data export and an explicit NAME@N keep the choice made above. Otherwise the loop runs to
    // the end and the last version with questionnaires wins: with counts of 40, 12 and 0 for
    // versions 1 to 3, version 2 is taken. If none has any, the last one stays.
    if (!paradata || wanted) break;
    // The paradata of NAME: its latest version that holds questionnaires.
    int64_t count = 0;
    if (!s->CountQuestionnaires(*v, count, error)) {
      PrintErrors("export", {error});
      return 1;
    }
    if (count > 0) chosen = v;
  }
  // Without --template no version is meant, and ExportParadata gets 0 in place of an id. This has
  // to come before the test for a missing template, which would otherwise refuse the call.
  if (paradata && !templated) {
    chosen = nullptr;
  } else if (!chosen) {
    PrintErrors("export", {"no registered template is named '" + line.values["--template"] + "'"});
    return 1;
  }
  if (paradata) {
    const std::string file = line.values["--paradata"];
    // This branch returns without reaching RecordExport, so a paradata export leaves nothing for a
    // later --new to go by.
    if (!exporter::ExportParadata(*s, chosen ? chosen->id : 0, file, rows, error, options)) {
      PrintErrors("export", {file + ": " + error});
      return 1;
    }
    std::printf("exported the paradata of %lld questionnaires to %s\n", static_cast<long long>(rows), file.c_str());
    return 0;
  }
  // Progress rewrites one line with control codes, which would litter a log, so it appears only
  // when stderr is a terminal.
  const bool shown = !HasFlag(flags, "--quiet") && ::isatty(STDERR_FILENO);
  const auto start = std::chrono::steady_clock::now();
  auto progress = [&](int64_t done) {
    if (!shown) return;
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The rate is the average since the start, not the current speed. The carriage return and the
    // clearing code let a shorter line replace a longer one without leftovers.
    std::fprintf(stderr, "\r\033[K%lld questionnaires, %.0f questionnaires/s", static_cast<long long>(done),
                 seconds > 0 ? done / seconds : 0.0);
    std::fflush(stderr);
  };
  exporter::ExportSummary summary;
  bool ok = exporter::ExportTemplates(*s, pooled, format, output, progress, rows, error, options, &summary);
  if (shown) std::fprintf(stderr, "\r\033[K");
  if (!ok) {
    // An error of several lines from a pooled export gets a way out added: the command for one
    // version alone, with the number of the last one pooled.
    if (pooled.size() > 1 && error.find('\n') != std::string::npos)
      error += "\n  (one version alone: --template '" + name + "@" + std::to_string(chosen->number) + "')";
    PrintErrors("export", {output + ": '" + name + "': " + error});
    return 1;
  }
  // What the file took, so that a later --new export to it leaves that out.
  for (store::TemplateVersion* v : pooled)
    if (!standby && !s->RecordExport(*v, target, filters, summary.rowsOf[v->id], summary.taken[v->id], error)) {
      PrintErrors("export", {output +
                             ": written, but the store could not record the export, so a later --new "
                             "export to it would take these questionnaires again: " +
                             error});
      return 1;
    }
  const std::string changed = summary.Text();
  std::printf("exported %lld questionnaire%s of '%s' (%s) to %s%s%s\n", static_cast<long long>(rows),
              rows == 1 ? "" : "s", chosen->name.c_str(), VersionsText(pooled).c_str(), output.c_str(),
              filters.empty() ? "" : (" (" + filters + ")").c_str(),
              changed.empty() ? "" : (" (" + changed + ")").c_str());
  if (standby) std::printf("not recorded for --new: the store is a read-only standby\n");
  // The summary, on stdout and beside the file.
  int64_t inVersions = 0;
  // Counts the versions registered under this name, also those not exported, for the "of 3" in
  // "version 2 of 3".
  int named = 0;
  for (const store::TemplateVersion& v : versions) named += v.name == chosen->name;
  for (store::TemplateVersion* v : pooled) {
    int64_t n = 0;
    // The count takes no filters, so the readme can set the rows written against all that these
    // versions hold, as in "12 of the 40".
    if (!s->CountQuestionnaires(*v, n, error)) {
      PrintErrors("export", {error});
      return 1;
    }
    inVersions += n;
  }
  const std::vector<std::string> readme =
      ExportReadme(output, format, options, pooled, named, rows, inVersions, filters, summary, StoreUrlOf(line));
  std::string text;
  for (const std::string& l : readme) {
    std::printf("  %s\n", l.c_str());
    text += l + "\n";
  }
  // Appended to the full name, so that a.csv and a.sav in one folder each keep a readme of their
  // own.
  const std::string readmePath = output + ".readme.txt";
  // By now the data file is written and, except on a standby, recorded. A failure here returns 1
  // all the same, and a repeat with --new would leave out what was just taken.
  if (!WriteText(readmePath, text, error)) {
    PrintErrors("export", {readmePath + ": " + error});
    return 1;
  }
  return 0;
}
