// The import of large classifiers through ImportExchangeFiles, beside SQLite
// inserting the same rows with one prepared statement in one transaction.
// A classifier file counts its entries in a Word, so 200,000 entries travel
// in several files; one file of 65,535 entries (the most a file holds) is
// measured as well.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_report.h"
#include "bench/classifier_rows.h"
#include "exchange/classifier_writer.h"
#include "exchange/template_writer.h"
#include "handheld/store/schema.h"
#include "handheld/store/testing/store_testing.h"
#include "handheld/sync/import.h"

namespace {

using benchreport::Clock;
using benchreport::Seconds;
using benchrows::SettlementValue;

std::string SyncPath(const TestDevice& device, const std::string& name) {
  return device.Path("My Documents/Personal/QERN/Sync/" + name);
}

// Imports `rows` entries split into files of at most `perFile`; the seconds
// ImportExchangeFiles took.
double ThroughImport(int rows, int perFile, int& files) {
  TestDevice device;
  files = 0;
  for (int first = 1; first <= rows; first += perFile) {
    exchange::ClassifierDefinition c;
    c.name = "Settlements " + std::to_string(++files);
    for (int code = first; code < first + perFile && code <= rows; ++code)
      c.entries.push_back({code, SettlementValue(code)});
    if (!exchange::WriteClassifierFile(SyncPath(device, "part" + std::to_string(files) + ".cls"), c)) std::exit(1);
  }
  // Without a template file the classifiers would not be read.
  exchange::TemplateDefinition t;
  t.name = "Survey";
  exchange::QuestionDefinition q;
  q.type = exchange::QuestionType::Classifier;
  q.text = "Settlement";
  q.classifier = "Settlements 1";
  t.questions = {q};
  if (!exchange::WriteTemplateFile(SyncPath(device, "survey.tmt"), t)) std::exit(1);

  auto start = Clock::now();
  ImportOutcome imports;
  bool ok = ImportExchangeFiles(SyncFolder, imports).ok();
  double seconds = Seconds(start);
  if (!ok || device.Value("select count(*) from codetbl_value") != std::to_string(rows)) {
    std::fprintf(stderr, "the import failed\n");
    std::exit(1);
  }
  return seconds;
}

double ThroughSqlite(int rows, int perFile) {
  TestDevice device;
  sqlite3* db = benchrows::OpenForWriting(device.DatabaseFile(), true);
  auto start = Clock::now();
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  {
    benchrows::ValueRows insert(db);
    for (int code = 1; code <= rows; ++code) insert.Add(21 + (code - 1) / perFile, code, SettlementValue(code));
  }
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  double seconds = Seconds(start);
  sqlite3_close(db);
  return seconds;
}

// `runs` of each, taken in turns, so that a busy machine hurts both alike.
void Measure(int rows, int perFile, int runs) {
  int files = 0;
  benchreport::Samples import, bulk;
  benchreport::Alternate(
      runs, [&] { return ThroughImport(rows, perFile, files); }, [&] { return ThroughSqlite(rows, perFile); }, import,
      bulk);
  std::printf("%d entries in %d classifier file%s:\n", rows, files, files == 1 ? "" : "s");
  benchreport::Print("ImportExchangeFiles", import, "SQLite, one prepared statement, one transaction", bulk);
  std::printf("  %.0f rows/s imported, %.0f rows/s through SQLite (min)\n", rows / import.Min(), rows / bulk.Min());
}

}  // namespace

int main(int argc, char** argv) {
  int rows = argc > 1 ? std::atoi(argv[1]) : 200000;
  int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  Measure(rows, 50000, runs);
  Measure(65535, 65535, runs);
  return 0;
}
