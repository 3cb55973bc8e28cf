// The export of one array of a 200-question template, at 1,000, 10,000 and
// 50,000 questionnaires (or the counts given): every questionnaire loaded
// through the questionnaire store, its text rows read, its record written.
// Beside it, what the export must read, read straight through SQLite: the
// ANKETA rows of the array in KOD order, every field touched, and for each
// questionnaire its text rows through one prepared statement. And the peak
// resident memory of the export, which must not grow with the array. And the
// hand-over's export with each file's manifest beside it (record hashes, the
// file's hash, the JSON written durably) against the same export without.
//   export_bench [runs] [questionnaires...]
#include <sys/resource.h>

#include <cstdlib>

#include "bench/bench_report.h"
#include "bench/survey_bench.h"
#include "handheld/log/exchange_log.h"
#include "handheld/store/schema.h"
#include "handheld/sync/export.h"
#include "handheld/sync/testing/export_testing.h"

namespace {

// Reads what the export reads; returns a checksum so that nothing is skipped.
long long ReadWhatTheExportReads(const std::string& file, int32_t arrayKod) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* rows = nullptr;
  sqlite3_stmt* texts = nullptr;
  sqlite3_prepare_v2(db, "select KOD, STATUS, FKEY, ANS, indate, lastdate from anketa where array_kod = ? order by kod",
                     -1, &rows, nullptr);
  sqlite3_prepare_v2(db, "select item_kod, text2 from anketa_text where ank_kod = ?", -1, &texts, nullptr);
  sqlite3_bind_int(rows, 1, arrayKod);
  long long sum = 0;
  while (sqlite3_step(rows) == SQLITE_ROW) {
    const int kod = sqlite3_column_int(rows, 0);
    sum += kod + sqlite3_column_int(rows, 1) + sqlite3_column_int(rows, 2);
    const unsigned char* blob = static_cast<const unsigned char*>(sqlite3_column_blob(rows, 3));
    const int n = sqlite3_column_bytes(rows, 3);
    for (int i = 0; i < n; ++i) sum += blob[i];
    sum += static_cast<long long>(sqlite3_column_double(rows, 4) + sqlite3_column_double(rows, 5));
    sqlite3_bind_int(texts, 1, kod);
    while (sqlite3_step(texts) == SQLITE_ROW) {
      sum += sqlite3_column_int(texts, 0);
      const unsigned char* t = sqlite3_column_text(texts, 1);
      const int length = sqlite3_column_bytes(texts, 1);
      for (int i = 0; i < length; ++i) sum += t[i];
    }
    sqlite3_reset(texts);
  }
  sqlite3_finalize(texts);
  sqlite3_finalize(rows);
  sqlite3_close(db);
  return sum;
}

// CPU seconds used so far by this thread (RUSAGE_THREAD) or the whole process.
double CpuSeconds(int who) {
  rusage u{};
  getrusage(who, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

struct Peak {
  long startKb = 0, peakKb = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 3;
  std::vector<int> counts;
  for (int i = 2; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
  if (counts.empty()) counts = {1000, 10000, 50000};
  const int questions = 200;
  std::vector<Peak> peaks;
  for (int count : counts) {
    TestDevice device;
    Template t;
    const int32_t array = surveybench::FilledArray(device, questions, count, t);
    if (!array) return 1;
    const std::u16string file = u"\\My Documents\\Personal\\QERN\\Sync\\ARR00001.ARR";
    long long fileSize = 0, checksum = 0;
    ReadWhatTheExportReads(device.DatabaseFile(), array);  // both start from a warm cache
    Peak peak;
    benchreport::Samples exports, reads;
    benchreport::Alternate(
        runs,
        [&] {
          DeleteFile(file);
          peak.startKb = benchreport::ResidentKb();
          benchreport::ResetPeak();
          double seconds = benchreport::Time([&] {
            if (!ExportAllArrays(std::string(), SyncFolder)) {
              std::fprintf(stderr, "the export failed\n");
              std::exit(1);
            }
          });
          peak.peakKb = std::max(peak.peakKb, benchreport::PeakKb());
          CloseExchangeLog();
          fileSize = GetFileSize(file);
          return seconds;
        },
        [&] { return benchreport::Time([&] { checksum += ReadWhatTheExportReads(device.DatabaseFile(), array); }); },
        exports, reads);
    // The hand-over's form: temporaries, with and without their manifests.
    HandOverContext handOver;
    handOver.deviceId = "0123456789abcdef0123456789abcdef";
    handOver.sequence = 1;
    handOver.written = "2027-01-04T10:00:00";
    const std::u16string temporary = TemporaryFilePath(file);
    const std::u16string manifest = TemporaryFilePath(ManifestPath(file));
    long long manifestSize = 0;
    benchreport::Samples withManifest, without;
    // On a shared machine the wall clock also counts other programs' turns:
    // the CPU time of the exporting thread (the digests run on another) and
    // of the whole process, with the manifest and without.
    benchreport::Samples threadWith, threadWithout, processWith, processWithout;
    DeleteFile(file);  // the temporaries take its name
    auto handOverExport = [&](HandOverContext* context) {
      DeleteFile(temporary);
      DeleteFile(manifest);
      std::vector<std::u16string> files;
      const double thread = CpuSeconds(RUSAGE_THREAD), process = CpuSeconds(RUSAGE_SELF);
      double seconds = benchreport::Time([&] {
        if (!ExportAllArraysTemporary(std::string(), SyncFolder, files, context)) {
          std::fprintf(stderr, "the export failed\n");
          std::exit(1);
        }
      });
      (context ? threadWith : threadWithout).Add(CpuSeconds(RUSAGE_THREAD) - thread);
      (context ? processWith : processWithout).Add(CpuSeconds(RUSAGE_SELF) - process);
      CloseExchangeLog();
      if (context) manifestSize = GetFileSize(manifest);
      return seconds;
    };
    benchreport::Alternate(
        runs, [&] { return handOverExport(&handOver); }, [&] { return handOverExport(nullptr); }, withManifest,
        without);
    DeleteFile(temporary);
    DeleteFile(manifest);
    benchreport::Print("export with the manifest", withManifest, "the same export without it", without);
    std::printf("  manifest %lld bytes; writing it costs %.1f%% of the export (min)\n", manifestSize,
                (withManifest.Min() / without.Min() - 1) * 100);
    benchreport::Print("CPU of the exporting thread, with the manifest", threadWith, "the same without it",
                       threadWithout);
    benchreport::Print("CPU of the process, with the manifest", processWith, "the same without it", processWithout);
    peaks.push_back(peak);
    std::printf("%d questionnaires of %d questions (answer blob %d bytes, %s text rows), file %lld bytes:\n", count,
                questions, t.AnswerLength(), device.Value("select count(*) from anketa_text").c_str(), fileSize);
    benchreport::Print("export (ExportAllArrays)", exports, "reading its rows through SQLite", reads);
    std::printf("  per questionnaire: export %.2f us, reading %.2f us (min)\n", exports.Min() / count * 1e6,
                reads.Min() / count * 1e6);
    std::printf("  peak resident memory of the export: %.1f MB (%.1f MB when it began)\n", peak.peakKb / 1024.0,
                peak.startKb / 1024.0);
  }
  if (peaks.size() > 1)
    std::printf("peak memory, largest array / smallest: %.2fx\n",
                static_cast<double>(peaks.back().peakKb) / static_cast<double>(peaks.front().peakKb));
  return 0;
}
