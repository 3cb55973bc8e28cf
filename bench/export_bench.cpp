// The export of one array of 10,000 questionnaires of a 200-question template
// (every questionnaire loaded through the questionnaire store, its text rows
// read, its record written with the field primitives), beside reading the
// same ANKETA rows with one SQLite query.
#include <chrono>
#include <cstdlib>

#include "bench/survey_bench.h"
#include "handheld/db/schema.h"
#include "handheld/sync/export.h"
#include "handheld/sync/log/exchange_log.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// The rows the export reads, read with one query: every field touched.
double ReadRows(const std::string& file, int32_t arrayKod, long long& bytes) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  auto start = Clock::now();
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "select KOD, STATUS, FKEY, ANS, indate, lastdate from anketa where array_kod = ? order by kod",
                     -1, &st, nullptr);
  sqlite3_bind_int(st, 1, arrayKod);
  bytes = 0;
  while (sqlite3_step(st) == SQLITE_ROW) {
    bytes += sqlite3_column_int(st, 0) + sqlite3_column_int(st, 1) + sqlite3_column_int(st, 2);
    const unsigned char* blob = static_cast<const unsigned char*>(sqlite3_column_blob(st, 3));
    int n = sqlite3_column_bytes(st, 3);
    for (int i = 0; i < n; ++i) bytes += blob[i];
    bytes += static_cast<long long>(sqlite3_column_double(st, 4) + sqlite3_column_double(st, 5));
  }
  sqlite3_finalize(st);
  double t = Seconds(start);
  sqlite3_close(db);
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int questions = argc > 2 ? std::atoi(argv[2]) : 200;
  TestDevice device;
  UseExchangeLogForPrimitives();
  int32_t kod = surveybench::ImportTemplate(device, questions);
  Template t;
  if (!kod || !t.Load(kod, false)) {
    std::fprintf(stderr, "the template could not be made\n");
    return 1;
  }
  int32_t array = CreateArray(kod, u"Benchmark");
  if (!surveybench::Populate(device, t, array, count)) {
    std::fprintf(stderr, "the array could not be filled\n");
    return 1;
  }
  long long checksum = 0;
  ReadRows(device.DatabaseFile(), array, checksum);  // warm the cache for both
  double query = ReadRows(device.DatabaseFile(), array, checksum);

  auto start = Clock::now();
  bool exported = ExportAllArrays(std::string(), SyncFolder);
  double exportTime = Seconds(start);
  CloseExchangeLog();
  long long fileSize = GetFileSize(u"\\My Documents\\Personal\\QERN\\Sync\\ARR00001.ARR");

  std::printf("questionnaires: %d of %d questions (answer blob %d bytes, text rows %s)\n", count, questions,
              t.AnswerLength(), device.Value("select count(*) from anketa_text").c_str());
  std::printf("export of the array (ExportAllArrays): %8.3f s  %s, file %lld bytes\n", exportTime,
              exported ? "written" : "FAILED", fileSize);
  std::printf("one SQLite query over the same rows:   %8.3f s\n", query);
  std::printf("ratio export / query:                  %8.1fx\n", exportTime / query);
  std::printf("per questionnaire: export %.1f us, query %.2f us\n", exportTime / count * 1e6, query / count * 1e6);
  return exported ? 0 : 1;
}
