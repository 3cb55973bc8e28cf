// The survey store's loads and exports beside each engine's bare bulk path.
//
//   store_bench [FILES [PER_FILE [QUESTIONS [ROUNDS]]]]   (defaults 100, 1000, 200, 3)
//   store_bench queue [FILES [QUESTIONS [ROUNDS [SQLITE_FILES]]]]   (defaults 1000, 200, 3, 100)
//   store_bench export [FILES [PER_FILE [QUESTIONS [ROUNDS]]]]   (defaults 500, 200, 200, 3)
//
// Array files of a 200-question template (surveybench::Definition) are made
// once; then, in turns, `qerndesk load` into a fresh store and the bare path
// for the same rows (one prepared INSERT in one transaction for SQLite, COPY
// for PostgreSQL), for 10 files and for all of them; each side's minimum and
// median over the rounds. The load's peak memory
// is the loader process's own (wait4), so 10 and 100 files can be compared.
// Then 8 loaders at once into PostgreSQL beside one, and `qerndesk export`
// of everything to .dta and .csv with time and peak memory. PostgreSQL is a
// throwaway cluster of this program's own (pg_cluster.sh).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "bench/survey_bench.h"
#include "desktop/store/store.h"
#include "desktop/store/testing/array_maker.h"
#include "exchange/template_writer.h"
#include "platform/device/testing/temp_folder.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Run {
  double seconds = 0;
  long peakKb = 0;
  bool ok = false;
};

// Runs qerndesk with `arguments` (one child per entry, all at once); the wall
// time of them all and the largest peak memory among them.
Run Qerndesk(const std::vector<std::vector<std::string>>& commands) {
  Run run;
  auto start = Clock::now();
  std::vector<pid_t> children;
  std::fflush(stdout);  // a child must not print what is buffered here again
  for (const std::vector<std::string>& arguments : commands) {
    pid_t child = fork();
    if (child == 0) {
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(QERNDESK_PROGRAM));
      for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      std::freopen("/dev/null", "w", stdout);
      execv(QERNDESK_PROGRAM, argv.data());
      _exit(127);
    }
    children.push_back(child);
  }
  run.ok = true;
  for (pid_t child : children) {
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    run.ok = run.ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    run.peakKb = std::max(run.peakKb, usage.ru_maxrss);
  }
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return run;
}

std::string folder;
std::string pgState;
std::string pgDir;
int databases = 0;

// A new, empty store on either engine.
std::string NewStore(bool postgres) {
  ++databases;
  if (!postgres) {
    std::string path = folder + "/store" + std::to_string(getpid()) + "_" + std::to_string(databases) + ".db";
    std::filesystem::remove(path);
    return path;
  }
  std::string error;
  auto admin = store::OpenPostgresEngine("postgresql://qern@/postgres?host=" + pgDir, error);
  const std::string name = "bench" + std::to_string(getpid()) + "_" + std::to_string(databases);
  if (!admin || !admin->Execute("CREATE DATABASE " + name, error)) std::fprintf(stderr, "%s\n", error.c_str());
  return "postgresql://qern@/" + name + "?host=" + pgDir;
}

double Min(std::vector<double> v) { return *std::min_element(v.begin(), v.end()); }
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

std::string FileName(int k) { return folder + "/files/ARR" + std::to_string(100000 + k).substr(1) + ".ARR"; }

std::vector<std::string> LoadArguments(const std::string& url, int first, int count, int step = 1) {
  std::vector<std::string> a = {"load", "--quiet", "--db", url};
  for (int k = first; k < count; k += step) a.push_back(FileName(k));
  return a;
}

// The rows the store made of each file, read back from a store that holds
// them, inserted plainly into the answers table of a fresh one.
double BarePath(const std::string& source, bool postgres, int files) {
  std::string error;
  auto from = store::SurveyStore::Open(source, error);
  auto to = store::SurveyStore::Open(NewStore(postgres), error);
  if (!from || !to) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 0;
  }
  store::Registration r;
  to->RegisterTemplate(surveybench::Definition(200), 1252, {}, r, error);
  std::vector<store::TemplateVersion> versions;
  from->Templates(versions, error);
  from->Questions(versions[0], error);
  std::vector<std::string> columns = {"load_id",     "position",    "first_stored",
                                      "last_stored", "record_hash", "other_texts"};
  for (const store::StoredQuestion& q : versions[0].questions) {
    columns.push_back(q.column);
    if (!q.commentColumn.empty()) columns.push_back(q.commentColumn);
  }
  std::string list;
  for (const std::string& c : columns) list += (list.empty() ? "" : ", ") + store::QuoteIdentifier(c);
  to->engine().Execute(
      "INSERT INTO loads (file_name, file_hash, form, array_name, template_id, template_name, "
      "questionnaire_count, added_count, skipped_count, loaded_at) SELECT 'f' || id, 'h' || id, "
      "'plain', 'a', 1, 't', 0, 0, 0, '' FROM (SELECT 1 AS id) x",
      error);
  double seconds = 0;
  to->engine().Begin(error);
  for (int k = 1; k <= files; ++k) {
    std::vector<store::Row> rows;
    from->engine().Query(
        "SELECT " + list + " FROM answers_1 WHERE load_id = ? ORDER BY position", {store::Value::Int(k)},
        [&](const store::Row& row) {
          rows.push_back(row);
          rows.back()[0] = store::Value::Int(1);
          return true;
        },
        error);
    auto start = Clock::now();
    if (!to->engine().InsertPlain("answers_1", columns, rows, error)) std::fprintf(stderr, "%s\n", error.c_str());
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
  }
  auto start = Clock::now();
  to->engine().Commit(error);
  seconds += std::chrono::duration<double>(Clock::now() - start).count();
  return seconds;
}

// Runs `work` in a child and gives back the number it wrote: what grows
// there (the rows of the bare path, the records being written) never makes
// this process bigger, and a process started from a small one reports its own
// peak memory only (a child's peak counts the pages it was forked with).
double InChild(const std::function<double()>& work) {
  int fds[2];
  if (pipe(fds) != 0) return 0;
  std::fflush(stdout);
  pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    double value = work();
    ssize_t written = write(fds[1], &value, sizeof value);
    _exit(written == sizeof value ? 0 : 1);
  }
  close(fds[1]);
  double value = 0;
  if (read(fds[0], &value, sizeof value) != sizeof value) value = 0;
  close(fds[0]);
  waitpid(child, nullptr, 0);
  return value;
}

void StopCluster() {
  if (!pgState.empty()) std::system((std::string("'") + PG_CLUSTER + "' stop '" + pgState + "'").c_str());
}

// The queue: `files` files of 200 questionnaires (a handheld's hand-over),
// 30% of each file's records repeating earlier files' records, loaded into
// PostgreSQL by `load --jobs 8` and `--jobs 16` beside one worker taking
// them all, in turns; each run in `parts` loads of the next part of the
// queue into the same store, so that the last part's time shows against the
// first's. Then ten loads of `sqliteFiles` files into one SQLite store, the
// tenth's time against the first's.
int QueueBench(int files, int questions, int rounds, int sqliteFiles) {
  constexpr int PerFile = 200, Parts = 5;
  const exchange::TemplateDefinition t = surveybench::Definition(questions);
  exchange::WriteTemplateFile(folder + "/bench.tmt", t);
  const int made = std::max(files, 10 * sqliteFiles);
  std::printf("making %d files of %d questionnaires (%d questions), 30%% repeated...\n", made, PerFile, questions);
  InChild([&]() {
    std::mt19937 random(7);
    uint32_t next = 0;
    for (int k = 0; k < made; ++k) {
      std::vector<storetesting::MadeRecord> records;
      std::set<uint32_t> repeated;
      while (next > 0 && repeated.size() < PerFile * 3 / 10) repeated.insert(random() % next);
      for (uint32_t seed : repeated) records.push_back(storetesting::SeededRecord(t, seed));
      while (records.size() < PerFile) records.push_back(storetesting::SeededRecord(t, next++));
      std::shuffle(records.begin(), records.end(), random);
      storetesting::WriteArrayFile(FileName(k), t, "Bench " + std::to_string(k), "", records);
    }
    return 0.0;
  });
  const long long total = static_cast<long long>(files) * PerFile;
  auto run = [&](int jobs, double& first, double& last) {
    const std::string url = NewStore(true);
    Qerndesk({{"register", "--db", url, folder + "/bench.tmt"}});
    double seconds = 0;
    for (int part = 0; part < Parts; ++part) {
      std::vector<std::string> a = {"load", "--quiet", "--jobs", std::to_string(jobs), "--db", url};
      for (int k = part * files / Parts; k < (part + 1) * files / Parts; ++k) a.push_back(FileName(k));
      Run r = Qerndesk({a});
      if (!r.ok) std::fprintf(stderr, "the load with %d jobs failed\n", jobs);
      if (part == 0) first = r.seconds;
      last = r.seconds;
      seconds += r.seconds;
    }
    return seconds;
  };
  std::vector<double> times[3], firsts[3], lasts[3];
  const int jobs[3] = {1, 8, 16};
  for (int round = 0; round < rounds; ++round)
    for (int j = 0; j < 3; ++j) {
      double first = 0, last = 0;
      times[j].push_back(run(jobs[j], first, last));
      firsts[j].push_back(first);
      lasts[j].push_back(last);
    }
  for (int j = 0; j < 3; ++j)
    std::printf(
        "PostgreSQL queue of %d files (%lld questionnaires, 30%% repeated), --jobs %2d: min %6.2f s (%7.0f/s) "
        "median %6.2f s; last part / first part min %.2f median %.2f; beside --jobs 1: ratio min %.2f median "
        "%.2f\n",
        files, total, jobs[j], Min(times[j]), total / Min(times[j]), Median(times[j]), Min(lasts[j]) / Min(firsts[j]),
        Median(lasts[j]) / Median(firsts[j]), Min(times[j]) / Min(times[0]), Median(times[j]) / Median(times[0]));

  // SQLite: the same store loaded ten times over.
  std::vector<double> firstLoad, tenthLoad;
  for (int round = 0; round < rounds; ++round) {
    const std::string url = NewStore(false);
    Qerndesk({{"register", "--db", url, folder + "/bench.tmt"}});
    for (int load = 0; load < 10; ++load) {
      Run r = Qerndesk({LoadArguments(url, load * sqliteFiles, (load + 1) * sqliteFiles)});
      if (load == 0) firstLoad.push_back(r.seconds);
      if (load == 9) tenthLoad.push_back(r.seconds);
    }
  }
  const long long n = static_cast<long long>(sqliteFiles) * PerFile;
  std::printf(
      "SQLite ten loads of %lld questionnaires into one store: first min %.2f s median %.2f s, tenth min %.2f s "
      "median %.2f s; tenth / first min %.2f median %.2f\n",
      n, Min(firstLoad), Median(firstLoad), Min(tenthLoad), Median(tenthLoad), Min(tenthLoad) / Min(firstLoad),
      Median(tenthLoad) / Median(firstLoad));
  return 0;
}

// Runs a shell command line (C locale), its wall time; negative when it failed.
double Shell(const std::string& line) {
  const auto start = Clock::now();
  const int status = std::system(("LC_ALL=C " + line + " >/dev/null 2>&1").c_str());
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return status == 0 ? seconds : -seconds;
}

// The CSV export of `files` files of `perFile` questionnaires beside each
// engine's own dump of the same columns (the load's file, Palm user and
// array, the two times, every answer column), in turns: psql's \copy for
// PostgreSQL, sqlite3 -csv for SQLite.
int ExportBench(int files, int perFile, int questions, int rounds) {
  const exchange::TemplateDefinition t = surveybench::Definition(questions);
  exchange::WriteTemplateFile(folder + "/bench.tmt", t);
  std::printf("making %d files of %d questionnaires (%d questions)...\n", files, perFile, questions);
  InChild([&]() {
    for (int k = 0; k < files; ++k) {
      std::vector<storetesting::MadeRecord> records;
      for (int i = 0; i < perFile; ++i)
        records.push_back(storetesting::SeededRecord(t, static_cast<uint32_t>(k * perFile + i)));
      storetesting::WriteArrayFile(FileName(k), t, "Bench " + std::to_string(k), "", records);
    }
    return 0.0;
  });
  const long long total = static_cast<long long>(files) * perFile;
  for (bool postgres : {false, true}) {
    const std::string url = NewStore(postgres);
    Qerndesk({{"register", "--db", url, folder + "/bench.tmt"}});
    std::vector<std::string> load = LoadArguments(url, 0, files);
    load.insert(load.begin() + 1, {"--jobs", "8"});
    if (!Qerndesk({load}).ok) std::fprintf(stderr, "the load failed\n");
    std::string error;
    auto s = store::SurveyStore::Open(url, error);
    std::vector<store::TemplateVersion> versions;
    if (!s || !s->Templates(versions, error) || versions.empty() || !s->Questions(versions[0], error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    std::string select = "SELECT l.file, l.palm_user, l.array_name, a.first_stored, a.last_stored";
    for (const store::StoredQuestion& q : versions[0].questions) {
      select += ", a." + store::QuoteIdentifier(q.column);
      if (!q.commentColumn.empty()) select += ", a." + store::QuoteIdentifier(q.commentColumn);
    }
    select += " FROM answers_1 a JOIN loads l ON l.id = a.load_id ORDER BY a.load_id, a.position";
    const std::string out = folder + "/export.csv", dump = folder + "/dump.csv";
    const std::string baseline =
        postgres ? "psql -X -q -h '" + pgDir + "' -U qern -d '" +
                       url.substr(url.find("@/") + 2, url.find('?') - url.find("@/") - 2) + "' -c \"\\copy (" + select +
                       ") TO '" + dump + "' CSV HEADER\""
                 : "sqlite3 -csv -header -cmd '.output " + dump + "' '" + url + "' \"" + select + "\"";
    std::vector<double> ours, theirs;
    for (int round = 0; round < rounds; ++round) {
      Run r = Qerndesk(
          {{"export", "--quiet", "--db", url, "--template", "Benchmark survey", "--format", "csv", "-o", out}});
      if (!r.ok) std::fprintf(stderr, "the export failed\n");
      ours.push_back(r.seconds);
      const double b = Shell(baseline);
      if (b < 0) std::fprintf(stderr, "the baseline failed: %s\n", baseline.c_str());
      theirs.push_back(std::fabs(b));
    }
    std::printf(
        "%-10s CSV of %lld questionnaires: qerndesk export min %.2f s median %.2f s (%lld KB); %s min %.2f s "
        "median %.2f s (%lld KB); ratio min %.2f median %.2f\n",
        postgres ? "PostgreSQL" : "SQLite", total, Min(ours), Median(ours),
        static_cast<long long>(std::filesystem::file_size(out) >> 10), postgres ? "psql \\copy" : "sqlite3 -csv",
        Min(theirs), Median(theirs), static_cast<long long>(std::filesystem::file_size(dump) >> 10),
        Min(ours) / Min(theirs), Median(ours) / Median(theirs));
  }
  return 0;
}

void StartCluster() {
  folder = MakeTempFolder("qern-store-bench");
  pgState = folder + "/pg.state";
  if (std::system((std::string("'") + PG_CLUSTER + "' start '" + pgState + "'").c_str()) != 0) std::exit(1);
  std::atexit(StopCluster);
  std::getline(std::ifstream(pgState), pgDir);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "queue") {
    StartCluster();
    const int result = QueueBench(argc > 2 ? std::atoi(argv[2]) : 1000, argc > 3 ? std::atoi(argv[3]) : 200,
                                  std::max(1, argc > 4 ? std::atoi(argv[4]) : 3), argc > 5 ? std::atoi(argv[5]) : 100);
    StopCluster();
    pgState.clear();
    if (!std::getenv("QERN_BENCH_KEEP")) std::filesystem::remove_all(folder);
    return result;
  }
  if (argc > 1 && std::string(argv[1]) == "export") {
    StartCluster();
    const int result = ExportBench(argc > 2 ? std::atoi(argv[2]) : 500, argc > 3 ? std::atoi(argv[3]) : 200,
                                   argc > 4 ? std::atoi(argv[4]) : 200, std::max(1, argc > 5 ? std::atoi(argv[5]) : 3));
    StopCluster();
    pgState.clear();
    if (!std::getenv("QERN_BENCH_KEEP")) std::filesystem::remove_all(folder);
    return result;
  }
  const int files = argc > 1 ? std::atoi(argv[1]) : 100;
  const int perFile = argc > 2 ? std::atoi(argv[2]) : 1000;
  const int questions = argc > 3 ? std::atoi(argv[3]) : 200;
  const int rounds = std::max(1, argc > 4 ? std::atoi(argv[4]) : 3);
  const int small = std::min(files, 10);
  // Not scoped: QERN_BENCH_MAKE_ONLY and QERN_BENCH_KEEP leave it to look at.
  StartCluster();

  const exchange::TemplateDefinition t = surveybench::Definition(questions);
  exchange::WriteTemplateFile(folder + "/bench.tmt", t);
  std::printf("making %d files of %d questionnaires (%d questions)...\n", files, perFile, questions);
  InChild([&]() {
    for (int k = 0; k < files; ++k) {
      std::vector<storetesting::MadeRecord> records;
      for (int i = 0; i < perFile; ++i)
        records.push_back(storetesting::SeededRecord(t, static_cast<uint32_t>(k * perFile + i)));
      storetesting::WriteArrayFile(FileName(k), t, "Bench " + std::to_string(k), "", records);
    }
    return 0.0;
  });
  const long long total = static_cast<long long>(files) * perFile;
  if (std::getenv("QERN_BENCH_MAKE_ONLY")) {
    std::printf("files in %s/files\n", folder.c_str());
    return 0;
  }

  std::string sqliteFull, postgresFull;
  for (bool postgres : {false, true}) {
    const char* engine = postgres ? "PostgreSQL" : "SQLite";
    for (int count : {small, files}) {
      std::vector<double> load, bare;
      std::vector<long> peak;
      for (int round = 0; round < rounds; ++round) {
        const std::string url = NewStore(postgres);
        Qerndesk({{"register", "--db", url, folder + "/bench.tmt"}});
        Run r = Qerndesk({LoadArguments(url, 0, count)});
        if (!r.ok) std::fprintf(stderr, "the load failed\n");
        load.push_back(r.seconds);
        peak.push_back(r.peakKb);
        bare.push_back(InChild([&]() { return BarePath(url, postgres, count); }));
        if (count == files) (postgres ? postgresFull : sqliteFull) = url;
      }
      const double l = Min(load), b = Min(bare), lm = Median(load), bm = Median(bare);
      const long long n = static_cast<long long>(count) * perFile;
      std::printf(
          "%-10s load %3d files (%7lld questionnaires): qerndesk load min %6.2f s (%7.0f/s) median %6.2f s, "
          "peak %6ld KB; bare bulk path min %6.2f s (%7.0f/s) median %6.2f s; ratio min %.2f, median %.2f\n",
          engine, count, n, l, n / l, lm, *std::max_element(peak.begin(), peak.end()), b, n / b, bm, l / b, lm / bm);
    }
  }

  // PostgreSQL: eight loaders at once, each an eighth of the files, beside one.
  {
    std::vector<double> one, eight;
    for (int round = 0; round < rounds; ++round) {
      std::string url = NewStore(true);
      Qerndesk({{"register", "--db", url, folder + "/bench.tmt"}});
      one.push_back(Qerndesk({LoadArguments(url, 0, files)}).seconds);
      url = NewStore(true);
      Qerndesk({{"register", "--db", url, folder + "/bench.tmt"}});
      std::vector<std::vector<std::string>> loaders;
      for (int k = 0; k < 8; ++k) loaders.push_back(LoadArguments(url, k, files, 8));
      eight.push_back(Qerndesk(loaders).seconds);
    }
    const double a = Min(one), b = Min(eight);
    std::printf(
        "PostgreSQL %lld questionnaires: 1 loader min %.2f s (%.0f/s) median %.2f s, 8 loaders min %.2f s "
        "(%.0f/s) median %.2f s; speed-up %.2f (medians %.2f)\n",
        total, a, total / a, Median(one), b, total / b, Median(eight), a / b, Median(one) / Median(eight));
  }

  // Exports of everything.
  for (bool postgres : {false, true})
    for (const char* format : {"dta", "csv"}) {
      const std::string out = folder + "/export." + format;
      Run r = Qerndesk({{"export", "--quiet", "--db", postgres ? postgresFull : sqliteFull, "--template",
                         "Benchmark survey", "--format", format, "-o", out}});
      std::printf("%-10s export %lld questionnaires to .%s: %.2f s (%.0f/s), peak %ld KB, %lld MB%s\n",
                  postgres ? "PostgreSQL" : "SQLite", total, format, r.seconds, total / r.seconds, r.peakKb,
                  static_cast<long long>(std::filesystem::file_size(out) >> 20), r.ok ? "" : " (FAILED)");
    }
  StopCluster();
  pgState.clear();
  if (!std::getenv("QERN_BENCH_KEEP")) std::filesystem::remove_all(folder);
  return 0;
}
