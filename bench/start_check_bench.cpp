// What the start-up check costs for a database of 10,000 questionnaires of a
// 200-question template: the look at the file (open, OPTIONS, a quick check of
// every page) beside the check's own query of OPTIONS, in turns; and what a
// salvage of the same file costs (its header garbled) beside a plain export.
#include <chrono>
#include <cstdlib>

#include "bench/survey_bench.h"
#include "handheld/db/recovery.h"
#include "handheld/log/exchange_log.h"
#include "handheld/store/schema.h"
#include "handheld/sync/export.h"
#include "handheld/sync/salvage.h"
#include "handheld/sync/testing/export_testing.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

double OptionsQuery() {
  auto start = Clock::now();
  DbConnection connection(DatabasePath);
  ReportingRecordset recordset(connection);
  recordset.Open(u"select state, dbversion from options", DbCursorType::ForwardOnly, DbLockType::ReadOnly,
                 DbSourceKind::Text);
  return Seconds(start);
}

double FileCheck(bool& sound) {
  auto start = Clock::now();
  sound = CheckDatabaseFile(DatabasePath).condition == DbFileCondition::Usable;
  return Seconds(start);
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int questions = argc > 2 ? std::atoi(argv[2]) : 200;
  const int rounds = 5;
  TestDevice device;
  Template t;
  const int32_t array = surveybench::FilledArray(device, questions, count, t);
  if (!array) return 1;
  long long size = GetFileSize(DatabasePath);
  double query = 1e9, check = 1e9;
  bool sound = true;
  for (int i = 0; i < rounds; ++i) {
    query = std::min(query, OptionsQuery());
    bool ok = false;
    check = std::min(check, FileCheck(ok));
    sound = sound && ok;
  }
  std::printf("database: %d questionnaires of %d questions, %lld bytes\n", count, questions, size);
  std::printf("file check at start (open, OPTIONS, quick check): %8.4f s  %s  (best of %d)\n", check,
              sound ? "sound" : "NOT SOUND", rounds);
  std::printf("the check's query of OPTIONS alone:               %8.4f s  (best of %d)\n", query, rounds);
  std::printf("ratio file check / OPTIONS query:                 %8.1fx\n", check / query);

  auto start = Clock::now();
  bool exported = ExportAllArrays(std::string(), SyncFolder);
  double exportTime = Seconds(start);
  CloseExchangeLog();
  for (const FoundFile& f : FindFiles(u"\\My Documents\\Personal\\QERN\\Sync\\ARR*.ARR"))
    DeleteFile(u"\\My Documents\\Personal\\QERN\\Sync\\" + f.name);

  // The same file with its header garbled: set aside, read back, handed over.
  std::string file = ReadHostFile(device.DatabaseFile());
  file.replace(0, 100, std::string(100, 'Z'));
  WriteHostFile(device.DatabaseFile(), file);
  start = Clock::now();
  int32_t state = 0;
  bool started = OpenAndCheckDatabase(nullptr, state);
  SalvageSetAsideDatabase(nullptr);
  double salvage = Seconds(start);
  auto files = FindFiles(u"\\My Documents\\Personal\\QERN\\Sync\\ARR*.ARR");
  std::printf("plain export of the array:                        %8.3f s  %s\n", exportTime,
              exported ? "written" : "FAILED");
  std::printf("start with the header garbled, salvage included:  %8.3f s  %s, %zu array file(s)\n", salvage,
              started ? "started" : "FAILED", files.size());
  std::printf("ratio salvage / export:                           %8.1fx\n", salvage / exportTime);
  return exported && started && files.size() == 1 ? 0 : 1;
}
