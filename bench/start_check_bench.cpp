// What the start-up check costs for a database of 10,000 questionnaires of a
// 200-question template (or the counts given), in turns: the start after a
// session that did not end cleanly (open, OPTIONS, a quick check of every
// page) and the start after a clean end (no look at every page), each with
// the file's pages in the cache and with them dropped from it; beside them
// the check's own query of OPTIONS. And what a salvage of the same file costs
// (its header garbled) beside a plain export.
//   start_check_bench [questionnaires] [questions]
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "bench/bench_report.h"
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

// The database's pages out of the page cache, as after a power-on (the file
// was just written by this process, so it is synced first: only clean pages go).
void DropFromCache(const std::string& file) {
  int fd = ::open(file.c_str(), O_RDONLY);
  if (fd < 0) return;
  ::fsync(fd);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
}

// One start's check of the database (OpenAndCheckDatabase), after a clean end
// or not.
double Start(bool cleanEnd, bool cold, const std::string& file, bool& sound) {
  if (cleanEnd) LeaveCleanEndMark();
  if (cold) DropFromCache(file);
  int32_t state = 0;
  auto start = Clock::now();
  sound = OpenAndCheckDatabase(nullptr, state);
  return Seconds(start);
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int questions = argc > 2 ? std::atoi(argv[2]) : 200;
  const int rounds = 7;
  TestDevice device;
  Template t;
  const int32_t array = surveybench::FilledArray(device, questions, count, t);
  if (!array) return 1;
  long long size = GetFileSize(DatabasePath);
  std::printf("database: %d questionnaires of %d questions, %lld bytes (%.0f MB)\n", count, questions, size,
              size / 1048576.0);
  bool sound = true, ok = true;
  for (bool cold : {false, true}) {
    benchreport::Samples unclean, clean, query;
    for (int i = 0; i < rounds; ++i) {
      unclean.Add(Start(false, cold, device.DatabaseFile(), ok));
      sound = sound && ok;
      clean.Add(Start(true, cold, device.DatabaseFile(), ok));
      sound = sound && ok;
      if (cold) DropFromCache(device.DatabaseFile());
      query.Add(OptionsQuery());
    }
    std::printf("start-up check, the file's pages %s:\n", cold ? "dropped from the cache first" : "in the cache");
    benchreport::Print("after an unclean end (every page)", unclean, "after a clean end", clean);
    benchreport::Print("after a clean end", clean, "the query of OPTIONS alone", query);
  }
  std::printf("every start %s\n", sound ? "found the database sound" : "FAILED");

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
