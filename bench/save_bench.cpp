// Questionnaire::Save of one questionnaire of a 200-question template: the time
// per save, the statements it runs (DbConnection::statementCount on the
// connection it saves through) and the fsync calls it costs, counted by
// wrapping the C library's fsync and fdatasync, which SQLite calls.
#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <cstdlib>

#include "bench/survey_bench.h"

namespace {

long long fsyncCalls = 0;

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

struct Figures {
  double seconds = 0;
  long long statements = 0;
  long long fsyncs = 0;       // inside the save
  long long cycleFsyncs = 0;  // the save and the close of its connection
};

// `saves` saves of questionnaires of the array: new ones, or the stored
// questionnaire edited again and again.
Figures Measure(const Template& t, int32_t arrayKod, int saves, bool edit) {
  Questionnaire q;
  q.OpenArray(t, arrayKod);
  std::mt19937 random(11);
  Figures f;
  for (int n = 0; n < saves; ++n) {
    if (edit) {
      q.LoadByPosition(0);
    } else {
      q.StartNew();
    }
    surveybench::Fill(q, random);
    q.modified = true;
    long long cycleBefore = fsyncCalls;
    std::optional<DbConnection> connection(std::in_place, DatabasePath);
    long long before = connection->statementCount();
    long long fsyncsBefore = fsyncCalls;
    int32_t number = 0;
    auto start = Clock::now();
    if (!q.Save(*connection, nullptr, number)) std::fprintf(stderr, "a save failed\n");
    f.seconds += Seconds(start);
    f.statements += connection->statementCount() - before;
    f.fsyncs += fsyncCalls - fsyncsBefore;
    connection.reset();  // closed as the program's own save closes it
    f.cycleFsyncs += fsyncCalls - cycleBefore;
  }
  return f;
}

void Print(const char* what, const Figures& f, int saves) {
  std::printf("%-28s %8.3f ms per save, %5.1f statements, %4.2f fsync calls (%4.2f with the connection's close)\n",
              what, f.seconds / saves * 1e3, static_cast<double>(f.statements) / saves,
              static_cast<double>(f.fsyncs) / saves, static_cast<double>(f.cycleFsyncs) / saves);
}

}  // namespace

// SQLite syncs through these; the wrappers count and pass on.
void Trace(int fd) {
  if (!std::getenv("SAVE_BENCH_TRACE")) return;
  char link[64], target[512] = {};
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  if (readlink(link, target, sizeof target - 1) > 0) std::fprintf(stderr, "sync %s\n", target);
}

extern "C" int fsync(int fd) {
  static auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
  ++fsyncCalls;
  Trace(fd);
  return real(fd);
}
extern "C" int fdatasync(int fd) {
  static auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fdatasync"));
  ++fsyncCalls;
  Trace(fd);
  return real(fd);
}

int main(int argc, char** argv) {
  const int saves = argc > 1 ? std::atoi(argv[1]) : 200;
  const int questions = argc > 2 ? std::atoi(argv[2]) : 200;
  TestDevice device;
  int32_t kod = surveybench::ImportTemplate(device, questions);
  Template t;
  if (!kod || !t.Load(kod, true)) {
    std::fprintf(stderr, "the template could not be made\n");
    return 1;
  }
  int32_t array = CreateArray(kod, u"Benchmark");
  // An array that already holds a day's work.
  surveybench::Populate(device, t, array, 1000);

  std::printf("Questionnaire::Save, %d questions (answer blob %d bytes), %d saves each:\n", questions,
              t.AnswerLength(), saves);
  // As the program runs: every operation opens and closes its own connection,
  // so the write-ahead log is checkpointed and removed whenever the last one
  // closes, and each save starts a fresh log.
  Print("new questionnaire", Measure(t, array, saves, false), saves);
  Print("stored questionnaire edited", Measure(t, array, saves, true), saves);
  // With a connection held open the log stays: a commit costs one sync.
  DbConnection keeper(DatabasePath);
  std::printf("with the write-ahead log kept open:\n");
  Print("new questionnaire", Measure(t, array, saves, false), saves);
  Print("stored questionnaire edited", Measure(t, array, saves, true), saves);
  return 0;
}
