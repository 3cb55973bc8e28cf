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
#include "exchange/classifier_writer.h"
#include "exchange/template_writer.h"
#include "handheld/db/schema.h"
#include "handheld/db/testing/db_testing.h"
#include "handheld/sync/import.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// 30 bytes, as a town's name would be.
std::string Value(int code) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "Settlement number %012d", code);
  return buffer;
}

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
    for (int code = first; code < first + perFile && code <= rows; ++code) c.entries.push_back({code, Value(code)});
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
  bool ok = ImportExchangeFiles(SyncFolder);
  double seconds = Seconds(start);
  if (!ok || device.Value("select count(*) from codetbl_value") != std::to_string(rows)) {
    std::fprintf(stderr, "the import failed\n");
    std::exit(1);
  }
  return seconds;
}

double ThroughSqlite(int rows, int perFile) {
  TestDevice device;
  sqlite3* db = nullptr;
  sqlite3_open(device.DatabaseFile().c_str(), &db);
  sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
  auto start = Clock::now();
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "insert into codetbl_value ( CODETBL_KOD, CODE, CODESTR, VALUE2 ) values( ?, ?, ?, ? )", -1,
                     &st, nullptr);
  for (int code = 1; code <= rows; ++code) {
    std::string value = Value(code);
    std::string codestr = std::to_string(code);
    sqlite3_bind_int(st, 1, 21 + (code - 1) / perFile);
    sqlite3_bind_int(st, 2, code);
    sqlite3_bind_text(st, 3, codestr.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 4, value.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(st);
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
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
