// Every page of `qerndesk serve` over a store of a million questionnaires,
// on both engines, each page's time beside a bare SQL count of the answers.
//
//   web_bench [QUESTIONNAIRES [ROUNDS]]   (defaults 1000000, 5)
//
// The store is filled fast, not by the load: a 10-question template
// (surveybench::Definition) is registered, then per file of 200
// questionnaires one row of loads, one hand-over of one of 50 devices and
// its 200 manifest rows, and the 200 answers rows go in by the engine's bulk
// path (COPY on PostgreSQL), in one transaction; each file's summaries are
// then made by the very calls the load makes (UpdateSummaries, NoteHandOver),
// so the summary tables hold what a real load would have left. A few answers
// break the template (unknown codes, numbers outside the interval), some
// interviews are short or corrected often, 1% of the questionnaires are
// rejected, and the last files came without a manifest.
//
// Then `qerndesk serve` runs on a free port of 127.0.0.1, an hq account and a
// supervisor of 5 devices sign in, and each page is fetched ROUNDS times, in
// turns with `SELECT count(*)` of the answers table on the same engine. The
// goal of every page is under 200 ms; the figures say whether it is met.
// PostgreSQL is a throwaway cluster of this program's own (pg_cluster.sh).
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_report.h"
#include "bench/survey_bench.h"
#include "desktop/store/store.h"
#include "desktop/store/summaries.h"
#include "desktop/web/accounts.h"
#include "platform/device/testing/temp_folder.h"

namespace {

using benchreport::Samples;
using store::Row;
using store::Value;

// Measures how quickly the web pages answer on a large store, once on SQLite and once on
// PostgreSQL. For each engine main picks a URL, Fill writes the store and its accounts, and Pages
// opens the same store again, starts the server as a child process and times pages against a count
// made over its own connection. The globals below tie the steps together: main sets the folder and
// the cluster's state file before anything else runs, and Password is both what Fill stores for
// the accounts and what SignIn sends.
constexpr int PerFile = 200, Devices = 50;
const std::string Password = "bench password 1";

// Set by main: the temporary folder, the state file handed to the cluster script, and the first
// line of that file, which becomes the host in the PostgreSQL URLs.
std::string folder, pgState, pgDir;

// Runs twice in a normal run, from the end of main and again at exit. Clearing pgState makes the
// second call do nothing, while an early return from main still stops the cluster.
void StopCluster() {
  if (!pgState.empty()) std::system((std::string("'") + PG_CLUSTER + "' stop '" + pgState + "'").c_str());
  pgState.clear();
}

// The id is k + 1 in 32 hexadecimal digits with leading zeros: Device(0) ends in 1 and Device(15)
// in 10. Fill and the supervisor's account both take ids from here, so they match.
std::string Device(int k) {
  char id[40];
  std::snprintf(id, sizeof id, "%032x", k + 1);
  return id;
}

// Passes `ok` through, so a call can be tested and reported in one condition. `error` is a
// reference: the text which the tested call has just written into it is what gets printed.
bool Check(bool ok, const std::string& what, const std::string& error) {
  if (!ok) std::fprintf(stderr, "web_bench: %s: %s\n", what.c_str(), error.c_str());
  return ok;
}

// The store of `questionnaires`, filled as the header says.
bool Fill(const std::string& url, int questionnaires) {
  std::string error;
  auto s = store::SurveyStore::Open(url, error);
  if (!Check(s != nullptr, "open", error)) return false;
  store::Engine& e = s->engine();
  store::Registration r;
  exchange::ClassifierDefinition towns;
  towns.name = "TOWNS";
  // Codes 1 to 50, the same span that the q8 answers below run through.
  for (int32_t c = 1; c <= 50; ++c) towns.entries.push_back({c, "Town " + std::to_string(c)});
  if (!Check(s->RegisterTemplate(surveybench::Definition(10), 1252, {}, r, error) &&
                 s->RegisterClassifier(towns, 1252, r, error),
             "register", error))
    return false;
  std::vector<store::TemplateVersion> versions;
  s->Templates(versions, error);
  const store::TemplateVersion& v = versions.at(0);
  // Rounded up, so a remainder gets a file of its own: 1,000,000 questionnaires make 5,000 files,
  // 201 make 2.
  const int files = (questionnaires + PerFile - 1) / PerFile;
  // 5,000 files leave 50 without a manifest. The minimum of one means that a store of a single
  // file has no hand-over at all.
  const int unmanifested = std::max(1, files / 100);  // the last 1% came without a manifest
  // The order must match the values pushed into `answers` below, since rows carry values without
  // names.
  const std::vector<std::string> answerColumns = {"load_id", "position", "first_stored", "last_stored", "record_hash",
                                                  "q1",      "q2",       "q3",           "q4",          "q5",
                                                  "q6",      "q7",       "q8",           "q9",          "q10"};
  // Likewise the order of the values pushed into `listed`.
  const std::vector<std::string> manifestColumns = {
      "handover_id",     "position",      "record_hash",    "kod",         "key_text",
      "status",          "ignored_rules", "first_stored",   "last_stored", "answer_count",
      "interview_start", "interview_end", "active_seconds", "corrections"};
  auto fill = benchreport::Clock::now();
  int64_t made = 0;
  // The last hand-over number given to each device, by device index.
  std::vector<int> sequence(Devices, 0);
  if (!Check(e.Begin(error), "begin", error)) return false;
  for (int f = 0; f < files; ++f) {
    // Ids are chosen here instead of by the database, so that answers, hand-overs and the later
    // summary pass can all name a load as f + 1.
    const int64_t load = f + 1;
    const int device = f % Devices;
    const bool manifest = f < files - unmanifested;
    char day[32];
    // Files spread evenly over the year: of 5,000, file 0 falls in month 1 and file 4,999 in month
    // 12. Days stay within 1 to 28, which every month has.
    std::snprintf(day, sizeof day, "2026-%02d-%02d", 1 + (f * 12 / files), 1 + f % 28);
    const std::string stored = std::string(day) + " 10:00:00";
    // The last file takes what is left: 450 questionnaires make files of 200, 200 and 50.
    const int count = static_cast<int>(std::min<int64_t>(PerFile, questionnaires - made));
    if (!Check(e.Query("INSERT INTO loads (id, file_name, file, file_hash, form, palm_user, array_name, template_id, "
                       "template_name, questionnaire_count, added_count, skipped_count, loaded_at) VALUES (?, ?, ?, ?, "
                       "'plain', NULL, ?, ?, ?, ?, ?, 0, ?)",
                       {Value::Int(load), Value::Text("/data/in/" + Device(device) + "/ARR" + std::to_string(load)),
                        Value::Text("ARR" + std::to_string(load)), Value::Text("h" + std::to_string(load)),
                        Value::Text("Array " + std::to_string(f % 7)), Value::Int(v.id), Value::Text(v.name),
                        Value::Int(count), Value::Int(count), Value::Text(stored + "Z")},
                       nullptr, error),
               "loads", error))
      return false;
    std::vector<Row> answers, listed;
    for (int p = 1; p <= count; ++p) {
      // Counts from 1 through the whole store, not per file. The divisors used on it below are
      // primes that do not divide the file size, so the odd cases fall on different positions from
      // file to file.
      const int64_t n = made + p;
      char hash[72];
      // The number itself, padded to 64 hexadecimal digits, stands in the hash column. It is
      // therefore unique in the store, and the answers row and its manifest row share it.
      std::snprintf(hash, sizeof hash, "%064llx", static_cast<unsigned long long>(n));
      answers.push_back({Value::Int(load), Value::Int(p), Value::Text(stored), Value::Text(stored), Value::Text(hash),
                         Value::Int(n % 1009 == 0 ? 7 : 1 + n % 5),  // q1: now and then no such code
                         Value::Int(n % 997 == 0 ? 1500 : n % 900),  // q2: now and then above 1000
                         Value::Real(1.5), Value::Text(n % 1013 == 0 ? "1 30" : "1 3"), Value::Int(1),
                         Value::Text("text"), Value::Int(2), Value::Int(1 + n % 50), Value::Int(3), Value::Int(5)});
      // Every 211th questionnaire is listed as ignored, with a rule; every 101st has 120 active
      // seconds instead of 900, and every 103rd has 12 corrections instead of 1. The list is built
      // for every file but inserted only for those with a manifest.
      listed.push_back({Value::Int(load), Value::Int(p), Value::Text(hash), Value::Int(p), Value::Text(""),
                        Value::Text(n % 211 == 0 ? "ignored" : "correct"),
                        n % 211 == 0 ? Value::Text("3") : Value::Null(), Value::Text(stored), Value::Text(stored),
                        Value::Int(10), Value::Text(stored), Value::Text(stored), Value::Int(n % 101 == 0 ? 120 : 900),
                        Value::Int(n % 103 == 0 ? 12 : 1)});
    }
    if (!Check(e.InsertPlain(v.answersTable, answerColumns, answers, error), "answers", error)) return false;
    // The hand-over takes the id of its load, which is also the handover_id in the listed rows.
    // Its sequence counts per device: device 0 gets 1 for file 0 and 2 for file 50.
    if (manifest) {
      if (!Check(
              e.Query("INSERT INTO handovers (id, load_id, state, manifest_path, file_path, file_hash, "
                      "manifest_hash, device_id, device_kind, palm_user, device_name, sequence, file_number, "
                      "file_count, written, array_file_name, array_name, template_name, template_hash, "
                      "template_id, questionnaire_count, seen_at) VALUES (?, ?, 'loaded', ?, ?, ?, ?, ?, 'handheld', "
                      "NULL, ?, ?, 1, 1, ?, ?, 'a', ?, ?, ?, ?, ?)",
                      {Value::Int(load), Value::Int(load), Value::Text("m" + std::to_string(load)),
                       Value::Text("f" + std::to_string(load)), Value::Text("h" + std::to_string(load)),
                       Value::Text("mh" + std::to_string(load)), Value::Text(Device(device)),
                       Value::Text("Device " + std::to_string(device)), Value::Int(++sequence[device]),
                       Value::Text(stored), Value::Text("ARR" + std::to_string(load)), Value::Text(v.name),
                       Value::Text(v.contentHash), Value::Int(v.id), Value::Int(count), Value::Text(stored + "Z")},
                      nullptr, error),
              "handovers", error))
        return false;
      if (!Check(e.InsertPlain("handover_questionnaires", manifestColumns, listed, error), "manifests", error))
        return false;
    }
    made += count;
  }
  // All files are committed before any summary is made, so the two timings below stay apart.
  if (!Check(e.Commit(error), "commit", error)) return false;
  if (e.IsPostgres()) {
    // The loads made their own ids here: the sequences go on after them.
    e.Execute("SELECT setval(pg_get_serial_sequence('loads', 'id'), (SELECT max(id) FROM loads))", error);
    e.Execute("SELECT setval(pg_get_serial_sequence('handovers', 'id'), (SELECT max(id) FROM handovers))", error);
  }
  const double filled = benchreport::Seconds(fill);
  auto summaries = benchreport::Clock::now();
  // A second pass with one transaction per file. The hand-over is noted before the summaries are
  // updated, and files without a manifest skip that step. A failure returns before the commit of
  // its file.
  for (int f = 0; f < files; ++f) {
    if (!Check(e.Begin(error), "begin", error)) return false;
    if (f < files - unmanifested && !Check(store::NoteHandOver(e, f + 1, "loaded", v.id, error), "NoteHandOver", error))
      return false;
    if (!Check(store::UpdateSummaries(e, v.id, v.answersTable, f + 1, error), "UpdateSummaries", error) ||
        !Check(e.Commit(error), "commit", error))
      return false;
  }
  const double summarized = benchreport::Seconds(summaries);
  // 1% rejected, as the review page keeps them.
  if (!Check(e.Execute("INSERT INTO reviews (template_id, load_id, position, decision, comment, user_name, "
                       "reviewed_at) SELECT " +
                           std::to_string(v.id) +
                           ", load_id, position, 'rejected', 'Call again', 'sam', '2026-12-01 "
                           "10:00:00Z' FROM " +
                           store::QuoteIdentifier(v.answersTable) + " WHERE position % 100 = 7",
                       error) &&
                 e.Execute("INSERT INTO review_state (template_id, load_id, position, device_id, questionnaire_key, "
                           "decision, review_id) SELECT r.template_id, r.load_id, r.position, coalesce(h.device_id, "
                           "''), CAST(r.position AS TEXT), r.decision, r.id FROM reviews r LEFT JOIN handovers h ON "
                           "h.load_id = r.load_id",
                           error),
             "reviews", error))
    return false;
  // These names are the ones that SignIn uses in Pages, and the reviews above carry sam as their
  // user.
  web::Account hq{"hana", "hq", {}, ""}, sam{"sam", "supervisor", {}, ""};
  // Devices 0 to 4 of the 50, so about a tenth of the files belong to the supervisor.
  for (int k = 0; k < 5; ++k) sam.devices.push_back(Device(k));
  if (!Check(web::AddUser(e, hq, Password, error) && web::AddUser(e, sam, Password, error), "users", error))
    return false;
  // Gives PostgreSQL's planner statistics on the rows just written, so that its plans do not rest
  // on guesses about table sizes.
  if (e.IsPostgres()) e.Execute("ANALYZE", error);
  std::printf(
      "  filled %lld questionnaires in %d files by SQL in %.1f s; their summaries, as the load makes them, "
      "in %.1f s (%.2f ms a file)\n",
      static_cast<long long>(made), files, filled, summarized, summarized * 1e3 / files);
  return true;
}

// Owns one server process. The constructor blocks until the server has printed its port or the
// wait runs out, and the destructor ends the process, so the server lives exactly as long as the
// object.
class Server {
 public:
  explicit Server(const std::string& url, const std::string& name) {
    log_ = folder + "/" + name + ".log";
    // The port is read from this log, so a line left by an earlier server must not be found in it.
    std::filesystem::remove(log_);
    // Output still buffered at the fork would exist in both processes and be written twice.
    std::fflush(stdout);
    pid_ = fork();
    if (pid_ == 0) {
      std::freopen(log_.c_str(), "w", stdout);
      std::freopen((log_ + ".err").c_str(), "w", stderr);
      // Port 0 lets the system choose a free port, which only the server's own output then tells.
      execl(QERNDESK_PROGRAM, QERNDESK_PROGRAM, "serve", "--db", url.c_str(), "--listen", "127.0.0.1:0", nullptr);
      // Reached only when the program could not be started. _exit skips the atexit handlers; a
      // plain exit would run StopCluster in the child and stop the cluster that the parent still
      // uses.
      _exit(127);
    }
    // The slash after the digits is part of the pattern, so a line caught half written cannot
    // yield a shortened port number.
    const std::regex listening("listening on http://127\\.0\\.0\\.1:([0-9]+)/");
    // At most 1,200 tries 50 ms apart, about a minute. The whole log is read again each time.
    for (int i = 0; i < 1200 && !port_; ++i) {
      std::ifstream in(log_);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      std::smatch m;
      if (std::regex_search(text, m, listening))
        port_ = std::stoi(m[1]);
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~Server() {
    // The test also covers a failed fork, which leaves -1: kill with -1 would signal every process
    // it may reach. The wait reaps the child before the next engine's turn.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  // 0 when no port was announced in time.
  int port() const { return port_; }

 private:
  std::string log_;
  pid_t pid_ = 0;
  int port_ = 0;
};

// The text between the first `before` and the next `after` behind it, or an empty string when
// either is absent: for "a=1;b" with "a=" and ";" it is "1".
std::string Between(const std::string& text, const std::string& before, const std::string& after) {
  const size_t a = text.find(before);
  if (a == std::string::npos) return std::string();
  const size_t b = text.find(after, a + before.size());
  return b == std::string::npos ? std::string() : text.substr(a + before.size(), b - a - before.size());
}

// A signed-in client; empty cookie when the sign-in failed.
std::string SignIn(httplib::Client& c, const std::string& name) {
  // The form is fetched first because the login cookie it sets and the token in its body both have
  // to go back with the password.
  auto form = c.Get("/login");
  if (!form) return "";
  const std::string login = Between(form->get_header_value("Set-Cookie"), "qern_login=", ";");
  const std::string token = Between(form->body, "name=\"csrf\" value=\"", "\"");
  auto res = c.Post("/login", {{"Cookie", "qern_login=" + login}},
                    httplib::Params{{"csrf", token}, {"name", name}, {"password", Password}});
  // Only a 303 redirect counts as a sign-in; any other answer, or none, gives the empty string.
  if (!res || res->status != 303) return "";
  // The semicolon added to the header gives Between an end mark even when the cookie's value is
  // the last thing in it.
  return "qern_session=" + Between(res->get_header_value("Set-Cookie") + ";", "qern_session=", ";");
}

void Pages(const std::string& url, const char* engine, int rounds) {
  std::string error;
  auto s = store::SurveyStore::Open(url, error);
  int64_t lastLoad = 0, total = 0;
  s->engine().Query(
      "SELECT max(id) FROM loads", {},
      [&](const Row& r) {
        lastLoad = r[0].AsInt();
        return false;
      },
      error);
  Server server(url, engine);
  if (!server.port()) {
    std::fprintf(stderr, "web_bench: the server did not start\n");
    return;
  }
  httplib::Client client("127.0.0.1", server.port());
  // Five minutes, so that a very slow page is still measured instead of being cut off.
  client.set_read_timeout(300, 0);
  const std::string hq = SignIn(client, "hana"), sam = SignIn(client, "sam");
  if (hq.empty() || sam.empty()) {
    std::fprintf(stderr, "web_bench: cannot sign in\n");
    return;
  }
  // With the default store there are 5,000 loads, and this is load 2,500. Device 0 is one of the
  // supervisor's.
  const std::string middle = std::to_string(lastLoad / 2), device = Device(0);
  struct Page {
    std::string who, path;
  };
  // `who` is the session cookie to send. The paths rely on the template having id 1 in the fresh
  // store. Position 7 is one that Fill marked as rejected, since 7 % 100 = 7.
  const std::vector<Page> pages = {
      {hq, "/overview"},
      {sam, "/overview"},
      {hq, "/questionnaires?template=1"},
      {hq, "/questionnaires?template=1&load=" + middle + "&position=100"},
      {sam, "/questionnaires?template=1"},
      {sam, "/questionnaires?template=1&load=" + middle + "&position=100"},
      {hq, "/questionnaire/1/" + middle + "/7"},
      {hq, "/flags?template=1"},
      {sam, "/flags?template=1"},
      {hq, "/flags?template=1&kind=short"},
      {hq, "/flags?template=1&kind=unknown-code"},
      {hq, "/flags?template=1&kind=out-of-interval&after=1000"},
      {sam, "/flags?template=1&kind=corrections"},
      {hq, "/flags?template=1&kind=duplicates"},
      {hq, "/flags?template=1&kind=refused"},
      {hq, "/loads"},
      {hq, "/loads?after=" + middle},
      {sam, "/loads"},
      {hq, "/reconciliation"},
      {sam, "/reconciliation"},
      {hq, "/rejected"},
      {hq, "/rejected?device=" + device},
      {hq, "/rejected?device=" + device + "&format=csv"},
  };
  const std::string count = "SELECT count(*) FROM " + store::QuoteIdentifier("answers_1");
  std::printf("%s: %d rounds, each page in turns with \"%s\"\n", engine, rounds, count.c_str());
  std::printf("  %-66s %10s %10s %10s %10s %7s %8s  %s\n", "page (user)", "page min", "median", "count min", "median",
              "ratio", "KB", "under 200 ms");
  int met = 0;
  for (const Page& p : pages) {
    Samples page, bare;
    // Overwritten in every round, as is the size, so the table shows those of the last fetch.
    int status = 0;
    size_t bytes = 0;
    benchreport::Alternate(
        rounds,
        [&] {
          return benchreport::Time([&] {
            auto res = client.Get(p.path, {{"Cookie", p.who}});
            // -1 marks a request that got no HTTP answer at all.
            status = res ? res->status : -1;
            bytes = res ? res->body.size() : 0;
          });
        },
        [&] {
          return benchreport::Time([&] {
            s->engine().Query(
                count, {},
                [&](const Row& r) {
                  total = r[0].AsInt();
                  return false;
                },
                error);
          });
        },
        page, bare);
    // The time is in seconds. A quick error page does not count as met, because the status has to
    // be 200 too.
    const bool ok = status == 200 && page.Median() < 0.2;
    met += ok;
    const std::string what = p.path + (p.who == hq ? " (hq)" : " (supervisor)");
    std::printf("  %-66s %7.1f ms %7.1f ms %7.1f ms %7.1f ms %6.2fx %8.1f  %s%s\n", what.c_str(), page.Min() * 1e3,
                page.Median() * 1e3, bare.Min() * 1e3, bare.Median() * 1e3, page.Median() / bare.Median(),
                static_cast<double>(bytes) / 1024, ok ? "yes" : "NO",
                status == 200 ? "" : (" (HTTP " + std::to_string(status) + ")").c_str());
  }
  std::printf("  %d of %zu pages under 200 ms (median) with %lld questionnaires in the store\n", met, pages.size(),
              static_cast<long long>(total));
}

}  // namespace

int main(int argc, char** argv) {
  // Anything below 1, including text that atoi reads as 0, becomes 1, so Fill has at least one
  // file to divide by.
  const int questionnaires = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000000;
  const int rounds = std::max(1, argc > 2 ? std::atoi(argv[2]) : 5);
  folder = MakeTempFolder("qern-web-bench");
  pgState = folder + "/pg.state";
  if (std::system((std::string("'") + PG_CLUSTER + "' start '" + pgState + "'").c_str()) != 0) return 1;
  // Registered only once the cluster has started; a failed start returns without trying to stop
  // it.
  std::atexit(StopCluster);
  std::getline(std::ifstream(pgState), pgDir);
  for (bool postgres : {false, true}) {
    const char* engine = postgres ? "PostgreSQL" : "SQLite";
    std::string url = folder + "/survey.db";
    if (postgres) {
      std::string error;
      // A new database can only be created over a connection to an existing one, hence the detour
      // through `postgres`. No transaction is opened, as PostgreSQL refuses CREATE DATABASE inside
      // one. The connection closes with this block, before Fill begins.
      auto admin = store::OpenPostgresEngine("postgresql://qern@/postgres?host=" + pgDir, error);
      if (!admin || !admin->Execute("CREATE DATABASE webbench", error)) {
        std::fprintf(stderr, "web_bench: %s\n", error.c_str());
        return 1;
      }
      url = "postgresql://qern@/webbench?host=" + pgDir;
    }
    std::printf("%s store:\n", engine);
    if (!Fill(url, questionnaires)) return 1;
    Pages(url, engine, rounds);
  }
  // The cluster has to stop before the folder that holds its state file is removed.
  StopCluster();
  if (!std::getenv("QERN_BENCH_KEEP")) std::filesystem::remove_all(folder);
  return 0;
}
