// The hand-over between the handheld and the main PC under faults: processes
// killed at chosen system calls (strace's syscall injection) and processes
// racing. After each fault the user's normal next step runs (QERN starts
// again, Synch or Import again, the main PC collects), and the questionnaires
// are counted by content: each must be exactly once on the handheld or in the
// collected files, each delivered template imported or still waiting.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "exchange/array_reader.h"
#include "exchange/manifest.h"
#include "exchange/record_hash.h"
#include "exchange/template_writer.h"
#include "handheld/base/base.h"
#include "platform/device/testing/host_files.h"
#include "platform/device/testing/program.h"
#include "platform/device/testing/temp_folder.h"
#include "platform/ipc/ipc.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
using Args = std::vector<std::string>;

constexpr int Arrays = 5, PerArray = 5;
constexpr int KillPointsPerCell = 30;
const char* const SyncRelative = "My Documents/Personal/QERN/Sync";

exchange::TemplateDefinition MarkedSurvey(const std::string& name) {
  exchange::TemplateDefinition t;
  t.name = name;
  exchange::QuestionDefinition marker, number;
  marker.type = 2;
  marker.text = "Marker";
  number.type = 6;
  number.text = "Number";
  t.questions = {marker, number};
  return t;
}

// A child process on a device root, its output in `out` (when given).
pid_t Spawn(const Args& args, const std::string& root, const std::string& out = "/dev/null") {
  return StartProgram(
      args, {"QERN_DEVICE_ROOT=" + root, "QERN_DESKTOP_ROOT=" + root + "-desktop", "QT_QPA_PLATFORM=offscreen"}, out);
}

// Exit code; 128 + n when killed by signal n; -1 when still running after
// `seconds` (then it is killed).
int Wait(pid_t pid, double seconds = 60) {
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid)
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (Clock::now() > end) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return -1;
}

int RunChild(const Args& args, const std::string& root, const std::string& out = "/dev/null") {
  return Wait(Spawn(args, root, out));
}

// The system calls a kill may come at: every write to a file or the
// database, every flush to the disk, every rename and removal. (Opens are
// left out: most of them load the program.)
const std::vector<std::string>& KillSyscalls() {
  static const std::vector<std::string> usable = [] {
    std::vector<std::string> names;
    for (const char* name : {"write", "pwrite64", "fsync", "fdatasync", "rename", "renameat", "renameat2", "unlink",
                             "unlinkat", "ftruncate", "flock", "link"}) {
      const std::string command = std::string("strace -qq -o /dev/null -e trace=") + name + " true >/dev/null 2>&1";
      if (std::system(command.c_str()) == 0) names.push_back(name);
    }
    return names;
  }();
  return usable;
}

bool StraceUsable() {
  static const bool usable = std::system("strace -qq -o /dev/null true >/dev/null 2>&1") == 0;
  return usable && !KillSyscalls().empty();
}

std::string Joined(const std::vector<std::string>& names) {
  std::string s;
  for (const std::string& n : names) s += (s.empty() ? "" : ",") + n;
  return s;
}

struct KillPoint {
  std::string syscall;
  int occurrence = 0;
};

// `count` kill points spread evenly over the calls the command makes; with a
// `focus`, the calls around the first one whose line holds it.
std::vector<KillPoint> KillPoints(const Args& command, const std::string& root, const std::string& scratch, int count,
                                  const std::string& focus = "") {
  const std::string log = scratch + "/trace.log";
  Args traced = {"/usr/bin/strace", "-f", "-qq", "-o", log, "-e", "trace=" + Joined(KillSyscalls()), "--"};
  traced.insert(traced.end(), command.begin(), command.end());
  RunChild(traced, root);
  std::vector<std::string> sequence;
  size_t focused = std::string::npos;
  std::istringstream lines(ReadHostFile(log));
  for (std::string line; std::getline(lines, line);) {
    // "<pid> <blanks> name(arguments) = result"
    if (line.find("resumed>") != std::string::npos) continue;
    const size_t start = line.find_first_not_of(' ', line.find(' '));
    const size_t paren = line.find('(');
    if (start == std::string::npos || paren == std::string::npos || paren < start) continue;
    if (!focus.empty() && focused == std::string::npos && line.find(focus) != std::string::npos)
      focused = sequence.size();
    sequence.push_back(line.substr(start, paren - start));
  }
  std::vector<KillPoint> points;
  if (sequence.empty() || (!focus.empty() && focused == std::string::npos)) return points;
  std::set<size_t> chosen;
  if (focus.empty()) {
    for (int i = 0; i < count; ++i)
      chosen.insert(sequence.size() * static_cast<size_t>(i) / static_cast<size_t>(count));
  } else {
    const size_t from = focused > static_cast<size_t>(count) / 2 ? focused - static_cast<size_t>(count) / 2 : 0;
    for (size_t i = from; i < sequence.size() && chosen.size() < static_cast<size_t>(count); ++i) chosen.insert(i);
  }
  for (size_t index : chosen) {
    int occurrence = 0;
    for (size_t k = 0; k <= index; ++k) occurrence += sequence[k] == sequence[index];
    points.push_back({sequence[index], occurrence});
  }
  return points;
}

Args KilledAt(const KillPoint& point, const Args& command) {
  Args traced = {"/usr/bin/strace",
                 "-f",
                 "-qq",
                 "-o",
                 "/dev/null",
                 "-e",
                 "trace=" + point.syscall,
                 "-e",
                 "inject=" + point.syscall + ":signal=SIGKILL:when=" + std::to_string(point.occurrence),
                 "--"};
  traced.insert(traced.end(), command.begin(), command.end());
  return traced;
}

struct Row {
  std::string cell;
  int runs = 0, survived = 0, lost = 0, duplicated = 0, hung = 0;
  int killed = -1;                    // runs whose process the kill reached (kill cells only)
  std::vector<std::string> failures;  // the first few, for the output
  bool skipped = false;
};

std::vector<Row>& Matrix() {
  static std::vector<Row> rows;
  return rows;
}

// The matrix, printed once after every cell has run.
class PrintMatrix : public ::testing::Environment {
 public:
  void TearDown() override {
    std::printf("\n%-26s %6s %9s %6s %11s %7s %5s\n", "cell", "runs", "survived", "lost", "duplicated", "killed",
                "hung");
    for (const Row& r : Matrix()) {
      if (r.skipped)
        std::printf("%-26s %s\n", r.cell.c_str(), "skipped (strace cannot trace here)");
      else
        std::printf("%-26s %6d %9d %6d %11d %7s %5d\n", r.cell.c_str(), r.runs, r.survived, r.lost, r.duplicated,
                    r.killed < 0 ? "-" : std::to_string(r.killed).c_str(), r.hung);
      for (const std::string& f : r.failures) std::printf("    %s\n", f.c_str());
    }
    std::fflush(stdout);
  }
};
const auto* const printMatrix = ::testing::AddGlobalTestEnvironment(new PrintMatrix);

class FaultMatrixTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = std::make_unique<ScopedTempFolder>("qern-fault-matrix");
    base_ = folder_->path();
    // The handheld with its arrays, and the same handheld with new templates delivered.
    Golden("arrays");
    ASSERT_EQ(RunChild({HANDOVER_ACTOR, "seed", std::to_string(Arrays), std::to_string(PerArray)}, Golden("arrays")),
              0);
    Copy(Golden("arrays"), Golden("delivered"));
    ASSERT_TRUE(exchange::WriteTemplateFile((base_ / "New survey.tmt").string(), MarkedSurvey("New survey")));
    ASSERT_TRUE(exchange::WriteTemplateFile((base_ / "Later survey.tmt").string(), MarkedSurvey("Later survey")));
    ASSERT_EQ(Deliver(Golden("delivered"), "New survey.tmt"), 0);
    Copy(Golden("arrays"), Golden("exported"));
    ASSERT_EQ(RunChild({HANDOVER_ACTOR, "export"}, Golden("exported")), 0);
  }
  static void TearDownTestSuite() { folder_.reset(); }

  static std::string Golden(const std::string& name) {
    fs::path p = base_ / ("golden-" + name);
    fs::create_directories(p);
    return p.string();
  }
  static void Copy(const std::string& from, const std::string& to) {
    fs::remove_all(to);
    fs::copy(from, to, fs::copy_options::recursive);
  }
  static int Deliver(const std::string& root, const std::string& file) {
    return RunChild({QERNDESK_PROGRAM, "deliver", "--device", root, (base_ / file).string()}, root);
  }
  static int Collect(const std::string& root) {
    return RunChild({QERNDESK_PROGRAM, "collect", "--device", root, "--to", root + "-collected"}, root);
  }

  // A fresh run: a copy of a golden handheld.
  std::string NewRun(const std::string& golden) {
    const std::string root = (base_ / ("run-" + std::to_string(++runs_))).string();
    Copy(Golden(golden), root);
    fs::remove_all(root + "-collected");
    fs::create_directories(root + "-collected");
    return root;
  }

  struct Count {
    std::map<std::string, int> markers;  // questionnaire -> how often it is found
    // Array files and manifests by the content they name: each file must have
    // its manifest and each manifest its file, wherever the pair lies.
    std::map<std::string, int> arrayFiles, manifests;
    std::vector<std::string> unpaired;
    std::vector<std::string> templates;
    int state = -1;
    int torn = 0;
    std::vector<std::string> waiting;  // template files still in the exchange folder
  };

  static void CountFiles(const fs::path& folder, Count& count) {
    static const auto questions = exchange::ArrayQuestionsOf(MarkedSurvey("x"));
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
      const std::string name = entry.path().filename().string();
      if (name.size() == 12 && name.rfind("ARR", 0) == 0 && name.substr(8) == ".ARR") {
        exchange::ArrayFile file;
        std::string error;
        if (!exchange::ReadArrayFile(entry.path().string(), "", questions, file, error)) {
          ++count.torn;
          continue;
        }
        // The file by its content, for its manifest to name.
        std::string hashes;
        for (const auto& record : file.records) hashes += exchange::RecordHash(record);
        ++count.arrayFiles[exchange::Sha256Hex(ReadHostFile(entry.path().string())) + hashes];
        for (const auto& record : file.records) ++count.markers[record.answers[0].text];
      } else if (name.size() > 4 && name.substr(name.size() - 4) == ".tmt") {
        count.waiting.push_back(name);
      } else if (name.size() == 21 && name.rfind("ARR", 0) == 0 && name.substr(8) == ".ARR.manifest") {
        exchange::HandOverManifest m;
        std::string error;
        if (!exchange::ReadManifestJson(ReadHostFile(entry.path().string()), m, error)) {
          count.unpaired.push_back(name + ": " + error);
          continue;
        }
        std::string hashes;
        for (const auto& q : m.questionnaires) hashes += q.recordHash;
        ++count.manifests[m.arrayFileSha256 + hashes];
      }
    }
  }

  Count Take(const std::string& root) {
    Count count;
    const std::string out = root + "-report.txt";
    EXPECT_EQ(RunChild({HANDOVER_ACTOR, "report"}, root, out), 0);
    std::istringstream lines(ReadHostFile(out));
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("db ", 0) == 0) ++count.markers[line.substr(3)];
      if (line.rfind("template ", 0) == 0) count.templates.push_back(line.substr(9));
      if (line.rfind("state ", 0) == 0) count.state = std::atoi(line.c_str() + 6);
    }
    CountFiles(root + "/" + SyncRelative, count);
    CountFiles(root + "-collected", count);
    return count;
  }

  // Scores one run: every questionnaire exactly once, no torn file, and
  // `deliveryOk` for the templates.
  void Score(Row& row, const std::string& what, const Count& count, const std::string& deliveryProblem = "") {
    int lost = count.torn, duplicated = 0;
    for (int a = 1; a <= Arrays; ++a)
      for (int n = 1; n <= PerArray; ++n) {
        auto it = count.markers.find("Q" + std::to_string(a) + "-" + std::to_string(n));
        const int found = it == count.markers.end() ? 0 : it->second;
        if (found == 0) ++lost;
        if (found > 1) duplicated += found - 1;
      }
    if (!deliveryProblem.empty()) ++lost;
    ++row.runs;
    row.lost += lost;
    row.duplicated += duplicated;
    if (lost == 0 && duplicated == 0) {
      ++row.survived;
    } else if (row.failures.size() < 3) {
      row.failures.push_back(what + ": " + std::to_string(lost) + " lost (" + std::to_string(count.torn) +
                             " torn files), " + std::to_string(duplicated) + " duplicated" +
                             (deliveryProblem.empty() ? "" : "; " + deliveryProblem));
    }
  }

  // Every array file has its manifest, every manifest its file.
  static std::string Unpaired(const Count& count) {
    std::string problem;
    for (const std::string& u : count.unpaired) problem += (problem.empty() ? "" : "; ") + u;
    int files = 0, manifests = 0;
    for (const auto& [content, n] : count.arrayFiles) {
      auto it = count.manifests.find(content);
      if (it == count.manifests.end() || it->second != n) ++files;
    }
    for (const auto& [content, n] : count.manifests)
      if (!count.arrayFiles.count(content)) ++manifests;
    if (files) problem += (problem.empty() ? "" : "; ") + std::to_string(files) + " array files without their manifest";
    if (manifests)
      problem += (problem.empty() ? "" : "; ") + std::to_string(manifests) + " manifests without their file";
    return problem;
  }

  static std::string Describe(const KillPoint& p) {
    return "kill at " + p.syscall + " #" + std::to_string(p.occurrence);
  }

  // A cell of kill points: `command` on a copy of `golden` killed at each,
  // then `next` (the user's next step), then the count.
  using Command = std::function<Args(const std::string& root)>;
  void KillCell(const std::string& cell, const std::string& golden, const Command& command,
                const std::function<void(const std::string&)>& next,
                const std::function<std::string(const Count&)>& delivery = {},
                const std::function<void(const std::string&)>& alongside = {},
                const std::function<Count(const std::string&)>& counter = {}) {
    Row row;
    row.cell = cell;
    if (!StraceUsable()) {
      row.skipped = true;
      Matrix().push_back(row);
      GTEST_SKIP() << "strace cannot trace here";
    }
    const std::string probe = NewRun(golden);
    const std::vector<KillPoint> points =
        KillPoints(command(probe), probe, base_.string(), KillPointsPerCell, killFocus_);
    ASSERT_GE(points.size(), 20u) << "too few system calls to kill at";
    if (probed_) probed_(probe);
    row.killed = 0;
    for (const KillPoint& point : points) {
      const std::string root = NewRun(golden);
      pid_t child = Spawn(KilledAt(point, command(root)), root);
      if (alongside) alongside(root);
      // strace passes the SIGKILL of its tracee on to itself.
      if (Wait(child) == 128 + SIGKILL) ++row.killed;
      next(root);
      const Count count = counter ? counter(root) : Take(root);
      Score(row, Describe(point), count, delivery ? delivery(count) : std::string());
    }
    Matrix().push_back(row);
    EXPECT_EQ(row.lost, 0) << cell;
    EXPECT_EQ(row.duplicated, 0) << cell;
    // A kill point past the end of the run kills nothing and tests nothing.
    EXPECT_GE(row.killed, 20) << cell;
  }

  static Command Actor(const std::string& action) {
    return [action](const std::string&) { return Args{HANDOVER_ACTOR, action}; };
  }
  static void StartThenImportThenCollect(const std::string& root) {
    RunChild({HANDOVER_ACTOR, "start"}, root);
    RunChild({HANDOVER_ACTOR, "import"}, root);
    Collect(root);
  }
  static void StartThenSynchThenCollect(const std::string& root) {
    RunChild({HANDOVER_ACTOR, "start"}, root);
    RunChild({HANDOVER_ACTOR, "export"}, root);
    Collect(root);
  }
  // The delivered template is in the database once and its file gone, or the
  // file still waits (then whatever a cut-off import left is replaced by the
  // next one; but a file waiting beside its finished import, DbState 0, would
  // be imported a second time).
  static std::string NewSurveyImportedOrWaiting(const Count& count) {
    const auto imported = std::count(count.templates.begin(), count.templates.end(), "New survey");
    const bool waiting = std::find(count.waiting.begin(), count.waiting.end(), "New survey.tmt") != count.waiting.end();
    if (imported == 1 && !waiting) return "";
    if (imported <= 1 && waiting && count.state != 0) return "";
    return "New survey imported " + std::to_string(imported) + " times, file " + (waiting ? "waiting" : "gone") +
           ", DBState " + std::to_string(count.state);
  }

  // The questionnaires of the survey store `db` (root/store.db by default), as
  // its CSV export shows them.
  static Count StoreCount(const std::string& root, const std::string& db = "") {
    Count count;
    const std::string csv = root + "-store.csv";
    RunChild({QERNDESK_PROGRAM, "export", "--db", db.empty() ? root + "/store.db" : db, "--template", "Old survey",
              "--format", "csv", "-o", csv, "--quiet"},
             root);
    std::istringstream lines(ReadHostFile(csv));
    for (std::string line; std::getline(lines, line);) {
      std::istringstream fields(line);
      for (std::string field; std::getline(fields, field, ',');) {
        field.erase(std::remove(field.begin(), field.end(), '"'), field.end());
        if (field.size() > 3 && field[0] == 'Q' && field.find('-') != std::string::npos &&
            field.find_first_not_of("0123456789-", 1) == std::string::npos)
          ++count.markers[field];
      }
    }
    return count;
  }

  static std::unique_ptr<ScopedTempFolder> folder_;
  static fs::path base_;
  static int runs_;        // every run of the suite in a folder of its own
  std::string killFocus_;  // KillPoints' focus for the next KillCell
  // Looks at the probe's run, unkilled, before the cell's runs.
  std::function<void(const std::string&)> probed_;
};

std::unique_ptr<ScopedTempFolder> FaultMatrixTest::folder_;
fs::path FaultMatrixTest::base_;
int FaultMatrixTest::runs_ = 0;

TEST_F(FaultMatrixTest, ExportKilledAtAnySystemCall) {
  KillCell("export", "arrays", Actor("export"), StartThenSynchThenCollect, Unpaired);
}

TEST_F(FaultMatrixTest, ImportProtectionStepKilledAtAnySystemCall) {
  KillCell("import protection step", "delivered", Actor("import"), StartThenImportThenCollect, [](const Count& count) {
    const std::string delivery = NewSurveyImportedOrWaiting(count), unpaired = Unpaired(count);
    return delivery.empty() || unpaired.empty() ? delivery + unpaired : delivery + "; " + unpaired;
  });
}

TEST_F(FaultMatrixTest, CollectKilledAtAnySystemCall) {
  KillCell(
      "collect", "exported",
      [](const std::string& root) {
        return Args{QERNDESK_PROGRAM, "collect", "--device", root, "--to", root + "-collected"};
      },
      [](const std::string& root) { Collect(root); });
}

// collect --load killed anywhere (the move or the load), then run again: every
// questionnaire in the survey store exactly once.
TEST_F(FaultMatrixTest, CollectAndLoadKilledAtAnySystemCall) {
  const std::string golden = Golden("exported-registered");
  if (!fs::exists(golden + "/store.db")) {
    Copy(Golden("exported"), golden);
    const std::string definition = (base_ / "Old survey.tmt").string();
    ASSERT_TRUE(exchange::WriteTemplateFile(definition, MarkedSurvey("Old survey")));
    ASSERT_EQ(RunChild({QERNDESK_PROGRAM, "register", "--db", golden + "/store.db", definition}, golden), 0);
  }
  const Command collectAndLoad = [](const std::string& root) {
    return Args{QERNDESK_PROGRAM, "collect", "--device",         root,     "--to", root + "-collected",
                "--load",         "--db",    root + "/store.db", "--quiet"};
  };
  KillCell(
      "collect --load", "exported-registered", collectAndLoad,
      [&](const std::string& root) { RunChild(collectAndLoad(root), root); }, {}, {},
      [](const std::string& root) { return StoreCount(root); });
}

// The same on PostgreSQL: a database of its own for each run, in the store
// tests' cluster.
TEST_F(FaultMatrixTest, CollectAndLoadOnPostgresKilledAtAnySystemCall) {
  const char* state = std::getenv("QERN_TEST_PG_STATE");
  std::string cluster = state ? ReadHostFile(state) : std::string();
  while (!cluster.empty() && (cluster.back() == '\n' || cluster.back() == ' ')) cluster.pop_back();
  if (cluster.empty()) GTEST_SKIP() << "no PostgreSQL cluster (run through ctest)";
  const std::string definition = (base_ / "Old survey.tmt").string();
  ASSERT_TRUE(exchange::WriteTemplateFile(definition, MarkedSurvey("Old survey")));
  const auto url = [cluster](const std::string& root) {
    return "postgresql://qern@/m" + std::to_string(::getpid()) + "_" + fs::path(root).filename().string().substr(4) +
           "?host=" + cluster;
  };
  // Each run's store is made and its template registered before the run.
  const Command collectAndLoad = [&](const std::string& root) {
    const std::string name = "m" + std::to_string(::getpid()) + "_" + fs::path(root).filename().string().substr(4);
    if (!fs::exists(root + "/.store-made")) {
      RunShell("psql -q 'postgresql://qern@/postgres?host=" + cluster + "' -c 'CREATE DATABASE " + name + "'");
      RunChild({QERNDESK_PROGRAM, "register", "--db", url(root), definition}, root);
      WriteHostFile(root + "/.store-made", "");
    }
    return Args{QERNDESK_PROGRAM,    "collect", "--device", root,      "--to",
                root + "-collected", "--load",  "--db",     url(root), "--quiet"};
  };
  KillCell(
      "collect --load, PostgreSQL", "exported", collectAndLoad,
      [&](const std::string& root) { RunChild(collectAndLoad(root), root); }, {}, {},
      [&](const std::string& root) { return StoreCount(root, url(root)); });
}

TEST_F(FaultMatrixTest, CollectDuringAnExportKilledAtAnySystemCall) {
  KillCell("collect during export", "arrays", Actor("export"), StartThenSynchThenCollect, {},
           [](const std::string& root) { Collect(root); });
}

// Races: the second process starts at offsets spread over the first one's run.
class RaceTest : public FaultMatrixTest {
 protected:
  // How long `command` takes on a copy of `golden`, in seconds.
  double Duration(const std::string& golden, const Args& command) {
    const std::string root = NewRun(golden);
    const auto start = Clock::now();
    RunChild(command, root);
    return std::chrono::duration<double>(Clock::now() - start).count();
  }
  static void Sleep(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }
  // Kills a QERN and removes the window socket it leaves behind.
  static void StopQern(pid_t qern, const std::string& root) {
    ::kill(qern, SIGKILL);
    ::waitpid(qern, nullptr, 0);
    ::setenv("QERN_DEVICE_ROOT", root.c_str(), 1);
    const std::string socket = WindowSocketPath(MainWindowClass);
    ::unlink(socket.c_str());
    ::unlink((socket + ".title").c_str());
    ::unsetenv("QERN_DEVICE_ROOT");
  }
};

TEST_F(RaceTest, DeliveryDuringAnImport) {
  Row row;
  row.cell = "deliver during import";
  const Args import = {HANDOVER_ACTOR, "import"};
  const double span = Duration("delivered", import) * 1.2;
  for (int i = 0; i < KillPointsPerCell; ++i) {
    const std::string root = NewRun("delivered");
    pid_t importing = Spawn(import, root);
    Sleep(span * i / KillPointsPerCell);
    const int delivered = Deliver(root, "Later survey.tmt");
    Wait(importing);
    // The user's next step: QERN (told by the delivery) imports what waits.
    StartThenImportThenCollect(root);
    const Count count = Take(root);
    std::string problem;
    const auto later = std::count(count.templates.begin(), count.templates.end(), "Later survey");
    if (delivered != 0)
      problem = "deliver failed";
    else if (later != 1 || !count.waiting.empty() || count.state != 0)
      problem = "Later survey imported " + std::to_string(later) + " times, " + std::to_string(count.waiting.size()) +
                " files waiting, DBState " + std::to_string(count.state);
    Score(row, "delivery after " + std::to_string(i) + "/" + std::to_string(KillPointsPerCell), count, problem);
  }
  Matrix().push_back(row);
  EXPECT_EQ(row.lost, 0);
  EXPECT_EQ(row.duplicated, 0);
}

// The main PC's collect and deliver while QERN shows a box that waits for a
// tap (the summary of its import, the log of a failed one): neither waits
// past --wait, and nothing is lost.
TEST_F(RaceTest, CollectAndDeliverWhileQernShowsABox) {
#ifndef QERN_PROGRAM
  GTEST_SKIP() << "QERN is built only with the Qt front end";
#else
  const std::string broken = Golden("delivered-broken");
  if (!fs::exists(broken + "/" + SyncRelative + "/Broken survey.tmt")) {
    Copy(Golden("arrays"), broken);
    WriteHostFile((base_ / "Broken survey.tmt").string(), "not a template file");
    Deliver(broken, "Broken survey.tmt");
  }
  Row row;
  row.cell = "collect, deliver at a box";
  row.killed = 0;  // runs that met the box
  const int runs = 20;
  for (int i = 0; i < runs; ++i) {
    const bool failing = i % 2 == 1;
    const std::string root = NewRun(failing ? "delivered-broken" : "delivered");
    pid_t qern = Spawn({QERN_PROGRAM}, root);
    // The box is up once the import has written its state and QERN puts off
    // an import asked for meanwhile.
    ::setenv("QERN_DEVICE_ROOT", root.c_str(), 1);
    const std::string state = failing ? "\"DBState\"=dword:00000003" : "\"DBState\"=dword:00000000";
    bool shown = false;
    for (const auto until = Clock::now() + std::chrono::seconds(30); !shown && Clock::now() < until; Sleep(0.02)) {
      if (ReadHostFile(root + "/Windows/registry.reg").find(state) == std::string::npos) continue;
      intptr_t result = 0;
      const RemoteWindow window = FindWindow(MainWindowClass, nullptr);
      shown = window && SendMessage(window, WM_STARTIMPORT, 0, 0, &result) && result == MessageDeferred;
    }
    ::unsetenv("QERN_DEVICE_ROOT");
    row.killed += shown;
    const auto start = Clock::now();
    const int collected =
        RunChild({QERNDESK_PROGRAM, "collect", "--device", root, "--to", root + "-collected", "--wait", "5"}, root);
    const int delivered = RunChild(
        {QERNDESK_PROGRAM, "deliver", "--device", root, "--wait", "5", (base_ / "Later survey.tmt").string()}, root);
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    if (collected != 0 || delivered != 0 || took > 8) ++row.hung;
    StopQern(qern, root);

    RunChild({HANDOVER_ACTOR, "start"}, root);
    Collect(root);
    const Count count = Take(root);
    std::string problem;
    if (delivered == 0 &&
        std::find(count.waiting.begin(), count.waiting.end(), "Later survey.tmt") == count.waiting.end())
      problem = "the delivery made at the box is gone";
    Score(row, std::string(failing ? "log of a failed import" : "import summary") + ", run " + std::to_string(i), count,
          problem);
  }
  Matrix().push_back(row);
  EXPECT_EQ(row.lost, 0);
  EXPECT_EQ(row.duplicated, 0);
  EXPECT_EQ(row.hung, 0);
  EXPECT_GE(row.killed, 20);
#endif
}

TEST_F(RaceTest, TwoQernStartedAtOnce) {
#ifndef QERN_PROGRAM
  GTEST_SKIP() << "QERN is built only with the Qt front end";
#else
  Row row;
  row.cell = "two QERN at once";
  const int runs = 20;
  for (int i = 0; i < runs; ++i) {
    const std::string root = NewRun("delivered");
    pid_t first = Spawn({QERN_PROGRAM}, root);
    Sleep(0.005 * i);
    pid_t second = Spawn({QERN_PROGRAM}, root);
    // One of them ends at once with 0; the other imports the delivery.
    int ended = 0, code = -1;
    pid_t survivor = 0;
    const auto end = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < end && ended == 0) {
      for (pid_t p : {first, second}) {
        int status = 0;
        if (ended == 0 && ::waitpid(p, &status, WNOHANG) == p) {
          ended = p;
          code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
          survivor = p == first ? second : first;
        }
      }
      Sleep(0.002);
    }
    std::string problem;
    if (ended == 0) {
      problem = "both copies kept running";
      survivor = 0;
      for (pid_t p : {first, second}) {
        ::kill(p, SIGKILL);
        ::waitpid(p, nullptr, 0);
      }
    } else {
      if (code != 0) problem = "the second copy ended with " + std::to_string(code);
      // The survivor's import: the delivery gone from the folder and DBState 0.
      const auto until = Clock::now() + std::chrono::seconds(30);
      while (Clock::now() < until) {
        Count now;
        CountFiles(root + "/" + SyncRelative, now);
        if (now.waiting.empty() &&
            ReadHostFile(root + "/Windows/registry.reg").find("\"DBState\"=dword:00000000") != std::string::npos)
          break;
        Sleep(0.02);
      }
      ::kill(survivor, SIGKILL);
      ::waitpid(survivor, nullptr, 0);
    }
    // A killed QERN leaves its socket behind.
    ::setenv("QERN_DEVICE_ROOT", root.c_str(), 1);
    const std::string socket = WindowSocketPath(u"QERN_CLASS");
    ::unlink(socket.c_str());
    ::unlink((socket + ".title").c_str());
    ::unsetenv("QERN_DEVICE_ROOT");

    RunChild({HANDOVER_ACTOR, "start"}, root);
    Collect(root);
    const Count count = Take(root);
    if (problem.empty()) problem = NewSurveyImportedOrWaiting(count);
    if (problem.empty() && !count.waiting.empty()) problem = "the delivery was not imported";
    Score(row, "second start after " + std::to_string(5 * i) + " ms", count, problem);
  }
  Matrix().push_back(row);
  EXPECT_EQ(row.lost, 0);
  EXPECT_EQ(row.duplicated, 0);
#endif
}

// A damaged database at start-up: set aside (a note first, then the move), a
// new one made, what can be read salvaged into array files. A kill anywhere
// in it, a full disk during the salvage, no room for a new database: after
// the user's next start, with room again, and a collect, every questionnaire
// is on the main PC exactly once.
class SalvageMatrixTest : public FaultMatrixTest {
 protected:
  static constexpr const char* QernRelative = "My Documents/Personal/QERN";

  // The handheld with its arrays, its database's header garbled and the file
  // longer than its tables.
  static std::string DamagedGolden() {
    const std::string golden = Golden("damaged");
    const std::string database = golden + "/" + QernRelative + "/QERN.cdb";
    if (!fs::exists(database)) {
      Copy(Golden("arrays"), golden);
      std::string bytes = ReadHostFile(database);
      bytes.replace(0, 16, std::string(16, 'Z'));
      // Pages no table uses: the salvage's copy of the file needs room for
      // them too, which is what a full disk denies it.
      bytes += std::string(2 << 20, '\0');
      WriteHostFile(database, bytes);
    }
    return "damaged";
  }

  // The QERN folder of `root` on a memory disk that has `left` bytes free
  // after the files it holds (a filler takes the rest). False without root.
  bool OnSmallDisk(const std::string& root, size_t left) {
    const std::string folder = root + "/" + QernRelative, kept = root + "-qern";
    if (geteuid() != 0) return false;
    fs::rename(folder, kept);
    fs::create_directories(folder);
    if (mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=32m") != 0) {
      fs::remove(folder);
      fs::rename(kept, folder);
      return false;
    }
    mounted_.push_back(folder);
    fs::copy(kept, folder, fs::copy_options::recursive);
    fs::remove_all(kept);
    const int fd = ::open((folder + "/.filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    const std::string chunk(4096, 'F');
    off_t size = 0;
    while (::write(fd, chunk.data(), chunk.size()) == static_cast<ssize_t>(chunk.size())) size += 4096;
    const bool ok = ::ftruncate(fd, size > static_cast<off_t>(left) ? size - static_cast<off_t>(left) : 0) == 0;
    ::close(fd);
    return ok;
  }
  static size_t FreeBytes(const std::string& root) {
    struct statvfs st;
    return ::statvfs((root + "/" + QernRelative).c_str(), &st) == 0 ? st.f_bavail * st.f_frsize : 0;
  }
  static void FreeRoom(const std::string& root) { fs::remove(root + "/" + QernRelative + "/.filler"); }
  static bool NoteWaits(const std::string& root) { return fs::exists(root + "/" + QernRelative + "/QERN.cdb.salvage"); }
  static void BootThenCollect(const std::string& root) {
    RunChild({HANDOVER_ACTOR, "boot"}, root);
    Collect(root);
  }
  void TearDown() override {
    for (const std::string& m : mounted_) ::umount2(m.c_str(), MNT_DETACH);
  }

  std::vector<std::string> mounted_;
};

TEST_F(SalvageMatrixTest, SettingADamagedDatabaseAsideKilledAtAnySystemCall) {
  // The calls around the move of the file to its backup name, where a kill
  // once left the salvage unnoted.
  killFocus_ = ".bak\"";
  KillCell("salvage: set aside", DamagedGolden(), Actor("boot"), BootThenCollect);
}

TEST_F(SalvageMatrixTest, ASalvageOnAFullDiskKilledAtAnySystemCall) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small disk needs root";
  const std::string golden = DamagedGolden();
  // Room for the new database and the note, not for the salvage's copy of
  // the old file.
  const std::string measure = NewRun(golden);
  if (!OnSmallDisk(measure, 16 << 20)) GTEST_SKIP() << "no tmpfs here";
  const size_t before = FreeBytes(measure);
  ASSERT_EQ(RunChild({HANDOVER_ACTOR, "check"}, measure), 0);
  const size_t creation = before - FreeBytes(measure);
  const size_t damaged = fs::file_size(Golden(golden) + "/" + QernRelative + "/QERN.cdb");
  const size_t left = creation + damaged / 2;
  probed_ = [](const std::string& probe) {
    ASSERT_TRUE(NoteWaits(probe)) << "the salvage of the probe did not meet the full disk: "
                                  << ReadHostFile(probe + "/" + QernRelative + "/QERN.log");
  };
  KillCell(
      "salvage: disk full", golden,
      [this, left](const std::string& root) {
        EXPECT_TRUE(OnSmallDisk(root, left));
        return Args{HANDOVER_ACTOR, "boot"};
      },
      [](const std::string& root) {
        FreeRoom(root);
        BootThenCollect(root);
      });
}

TEST_F(SalvageMatrixTest, NoRoomForANewDatabaseKilledAtAnySystemCall) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small disk needs root";
  const std::string golden = DamagedGolden();
  const std::string damaged = ReadHostFile(Golden(golden) + "/" + QernRelative + "/QERN.cdb");
  // Room for the note, not for the new database.
  constexpr size_t left = 12 * 1024;
  probed_ = [damaged](const std::string& probe) {
    ASSERT_TRUE(ReadHostFile(probe + "/" + QernRelative + "/QERN.cdb") == damaged)
        << "the probe did not leave the damaged file under its name";
  };
  KillCell(
      "salvage: no room", golden,
      [this](const std::string& root) {
        EXPECT_TRUE(OnSmallDisk(root, left));
        return Args{HANDOVER_ACTOR, "boot"};
      },
      [](const std::string& root) {
        FreeRoom(root);
        BootThenCollect(root);
      });
}

}  // namespace
