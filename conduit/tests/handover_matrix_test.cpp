// The hand-over of arrays from a Palm handheld under faults: whole HotSyncs
// (the hotsync program loading the built libqernpalm.so) killed at chosen
// points, run on a disk that fills up, and run twice at the same moment.
// After each fault the user's normal next step follows (another HotSync,
// with room on the disk again), and the questionnaires are counted by
// content: each must be exactly once either on the handheld or in a final
// array file of FromPalm, and no final file may be torn.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "conduit/testing/handheld_app.h"
#include "conduit/tests/conduit_testing.h"
#include "exchange/array_reader.h"
#include "exchange/manifest.h"
#include "exchange/record_hash.h"
#include "exchange/template_writer.h"
#include "platform/device/testing/host_files.h"
#include "platform/device/testing/program.h"
#include "platform/device/testing/temp_folder.h"
#include "platform/palm/pdb.h"
#include "platform/palm/sync.h"

namespace {

namespace fs = std::filesystem;

constexpr char USER[] = "Ann";
// Arrays and their questionnaire counts; each questionnaire carries a long
// text, so that the files span many pages of a small disk.
const int ARRAY_SIZES[] = {9, 6, 1, 0, 4};
constexpr size_t TEXT_LENGTH = 4000;
// The last change date of a questionnaire changed on the handheld.
constexpr char CHANGED_DATE[] = "20250101120000";

// The created date of questionnaire `serial`: its identity when counting.
std::string Marker(int serial) {
  char text[32];
  std::snprintf(text, sizeof text, "20240501%06d", serial % 1000000);
  return text;
}

struct Outcome {
  bool killed = false;
  bool hung = false;  // did not end within the time limit, and was killed
  int status = -1;
};

// A HotSync that takes longer than this hangs.
constexpr int HOTSYNC_TIME_LIMIT_SECONDS = 300;

struct Tally {
  int runs = 0, survived = 0, lost = 0, duplicated = 0, hung = 0;
  std::vector<std::string> faults;  // what went wrong, for the failure message
};

class HandOverMatrix : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = temp_.path();
    desktop_ = root_ + "/desktop";
    device_ = root_ + "/device";
    base_ = root_ + "/sync/";
    userFolder_ = base_ + USER;
    fromPalm_ = userFolder_ + "/FromPalm/";
    toPalm_ = userFolder_ + "/ToPalm/";
    fs::create_directories(desktop_);
    fs::create_directories(userFolder_);
    UseDesktop(desktop_, root_ + "/sync");
  }
  void TearDown() override {
    if (mounted_) ::umount2(userFolder_.c_str(), MNT_DETACH);
    ::unsetenv("QERN_DESKTOP_ROOT");
  }

  // A handheld with filled arrays and a template delivered to ToPalm, with
  // nothing of an earlier run left in the user's folder. `halfSaved`: the
  // handheld application was stopped while saving the last questionnaire of
  // the second array, between its two records, so that this array fails
  // until the application has saved the second record (MendHalfSaved).
  void Prepare(bool halfSaved = false) {
    fs::remove_all(device_);
    fs::create_directories(device_);
    for (const auto& e : fs::directory_iterator(userFolder_))
      if (e.path().filename() != ".qern.lock") fs::remove_all(e.path());
    fs::create_directories(toPalm_);
    std::remove((base_ + "qernpalm.log").c_str());

    QuestionRecord choice, text, integer;
    choice.type = QUESTION_SINGLE_CHOICE;
    choice.text = "Sex";
    choice.alternatives = {{1, 0, 0, "Male"}, {2, 0, 0, "Female"}};
    text.type = QUESTION_TEXT;
    text.text = "Remarks";
    integer.type = QUESTION_INTEGER;
    integer.text = "Age";
    std::string why;
    uint32_t t = WriteHandheldTemplate(device_, "Street", {choice, text, integer}, {}, &why);
    ASSERT_NE(t, 0u) << why;
    int serial = 0;
    for (size_t a = 0; a < std::size(ARRAY_SIZES); ++a) {
      std::vector<HandheldQuestionnaire> filled;
      for (int q = 0; q < ARRAY_SIZES[a]; ++q) {
        HandheldQuestionnaire h;
        h.answers.created = Marker(++serial);
        h.answers.changed = h.answers.created;
        h.answers.answers = AnswerFields().SingleChoice(1).Text(true).Integer(serial).bytes();
        h.texts.entries = {{1, std::string(TEXT_LENGTH, static_cast<char>('a' + serial % 26)), 0}};
        filled.push_back(std::move(h));
      }
      uint32_t id = WriteHandheldArray(device_, t, "Array" + std::to_string(a + 1), filled, &why);
      ASSERT_NE(id, 0u) << why;
      if (halfSaved && a == 1) {
        halfSavedPath_ = PdbFilePath(device_, OwnDatabaseName(ARRAY_DB_PREFIX, id));
        PdbDatabase db;
        ASSERT_TRUE(ReadPdbFile(halfSavedPath_, &db, &why)) << why;
        pendingRecord_ = db.records.back();
        db.records.pop_back();
        ASSERT_TRUE(WriteFileAtomically(halfSavedPath_, SerializePdb(db), &why)) << why;
      }
    }
    serials_ = serial;
    ASSERT_TRUE(WriteSyncState(device_, {1, 1}, &why)) << why;

    exchange::TemplateDefinition next;
    next.palmUser = USER;
    next.name = "Next";
    exchange::QuestionDefinition q;
    q.type = 2;
    q.text = "Anything else?";
    next.questions = {q};
    ASSERT_TRUE(exchange::WriteTemplateFile(toPalm_ + "next.tmt", next));
  }

  // One HotSync, with `prefix` put before the hotsync program (strace).
  // Its output (the HotSync log) goes to `out`.
  Outcome HotSync(const std::vector<std::string>& prefix, const std::vector<std::string>& extra = {},
                  const std::string& out = "/dev/null") {
    pid_t child = Start(prefix, extra, out);
    return Wait(child);
  }
  pid_t Start(const std::vector<std::string>& prefix, const std::vector<std::string>& extra = {},
              const std::string& out = "/dev/null") {
    std::vector<std::string> args = prefix;
    for (const char* a : {HOTSYNC_PATH, "--device", device_.c_str(), "--user", USER, "--conduit", CONDUIT_PATH})
      args.push_back(a);
    args.insert(args.end(), extra.begin(), extra.end());
    return StartProgram(args, {}, out, out);
  }
  Outcome Wait(pid_t child) {
    int status = 0;
    Outcome run;
    for (int waited = 0;; ++waited) {
      pid_t done = ::waitpid(child, &status, WNOHANG);
      if (done == child || (done < 0 && errno != EINTR)) break;
      if (waited >= HOTSYNC_TIME_LIMIT_SECONDS * 100) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        run.hung = true;
        ++hung_;
        return run;
      }
      ::usleep(10000);
    }
    run.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
  }

  // The handheld application saves the second record of the half-saved
  // questionnaire.
  void MendHalfSaved() {
    PdbDatabase db;
    std::string why;
    ASSERT_TRUE(ReadPdbFile(halfSavedPath_, &db, &why)) << "the half-saved array is gone: " << why;
    ASSERT_EQ(db.records.size() % 2, 1u);
    db.records.push_back(pendingRecord_);
    ASSERT_TRUE(WriteFileAtomically(halfSavedPath_, SerializePdb(db), &why)) << why;
  }

  // The handheld application changes questionnaire `serial`, when it is
  // still on the handheld: its last change date and its answer, in place
  // under the record's id. The count then wants only that newer version.
  void ChangeOnHandheld(int serial) {
    changedMarker_.clear();
    PdbDatabase list;
    if (!ReadPdbFile(PdbFilePath(device_, LIST_ARRAYS_DB), &list, nullptr)) return;
    for (const PdbRecord& r : list.records) {
      const std::string path = PdbFilePath(device_, OwnDatabaseName(ARRAY_DB_PREFIX, r.uniqueId));
      PdbDatabase array;
      if (!ReadPdbFile(path, &array, nullptr)) continue;
      for (size_t k = 0; k < array.records.size(); k += 2) {
        std::vector<uint8_t>& answers = array.records[k].data;
        if (std::string(reinterpret_cast<const char*>(answers.data() + 10)) != Marker(serial)) continue;
        std::memcpy(answers.data() + 25, CHANGED_DATE, sizeof CHANGED_DATE);
        answers.back() ^= 0x7F;  // the integer answer
        std::string why;
        ASSERT_TRUE(WriteFileAtomically(path, SerializePdb(array), &why)) << why;
        changedMarker_ = Marker(serial);
        return;
      }
    }
  }

  // The names of the handheld's templates.
  std::vector<std::string> HandheldTemplates() {
    std::vector<std::string> names;
    PdbDatabase list;
    if (!ReadPdbFile(PdbFilePath(device_, LIST_TEMPLATE_DB), &list, nullptr)) return names;
    for (const PdbRecord& r : list.records) {
      ListTemplateRecord t;
      names.push_back(DecodeListTemplateRecord(r.data.data(), r.data.size(), &t) ? t.name : "(damaged)");
    }
    return names;
  }

  // The user's next step after a fault: the Palm application marks a
  // synchronisation as due (a killed run may have left the state 0), and
  // another HotSync runs.
  void NextHotSync() {
    std::string why;
    SyncStatePreference state;
    bool exists = false;
    if (ReadSyncState(device_, &state, &exists, &why) && state.state == 0)
      WriteSyncState(device_, {state.keptByte, 1}, &why);
    HotSync({});
  }

  // Counts every questionnaire on the handheld (in the arrays its list
  // names) and in the final files of FromPalm, and adds the run to `tally`.
  // `handedOver`: every array could leave, so each questionnaire left on the
  // handheld is stranded there (counted as lost), and the new template must
  // have replaced the old one.
  void Count(Tally& tally, const std::string& point, bool handedOver = false) {
    std::map<std::string, int> seen;
    std::vector<std::string> faults;
    int stranded = 0;
    PdbDatabase list;
    if (ReadPdbFile(PdbFilePath(device_, LIST_ARRAYS_DB), &list, nullptr)) {
      for (const PdbRecord& r : list.records) {
        PdbDatabase array;
        if (!ReadPdbFile(PdbFilePath(device_, OwnDatabaseName(ARRAY_DB_PREFIX, r.uniqueId)), &array, nullptr))
          continue;  // an array without its database holds nothing
        for (size_t k = 0; k < array.records.size(); k += 2) {
          std::string marker(reinterpret_cast<const char*>(array.records[k].data.data() + 10));
          if (handedOver)
            ++stranded;
          else
            ++seen[marker];
        }
      }
    }
    if (fs::exists(fromPalm_)) {
      for (const auto& e : fs::directory_iterator(fromPalm_)) {
        std::string name = e.path().filename().string();
        if (name[0] == '.') {
          faults.push_back("left " + name);
          continue;
        }
        const std::string suffix = exchange::ManifestSuffix;
        if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
          // Each manifest beside its file.
          if (!fs::exists(fromPalm_ + "/" + name.substr(0, name.size() - suffix.size())))
            faults.push_back("manifest " + name + " without its file");
          continue;
        }
        exchange::ArrayFile file;
        std::string error;
        if (!exchange::ReadArrayFile(e.path().string(), USER, {{1, 0}, {2, 0}, {6, 0}}, file, error)) {
          faults.push_back("torn " + name + ": " + error);
          continue;
        }
        // Each file with its manifest, which names exactly it.
        exchange::HandOverManifest m;
        const std::string manifest = e.path().string() + suffix;
        if (!fs::exists(manifest)) {
          faults.push_back(name + " without its manifest");
        } else if (!exchange::ReadManifestJson(ReadHostFile(manifest), m, error)) {
          faults.push_back("manifest of " + name + ": " + error);
        } else {
          bool same = m.arrayFileSha256 == exchange::Sha256Hex(ReadHostFile(e.path().string())) &&
                      m.questionnaires.size() == file.records.size();
          for (size_t i = 0; same && i < file.records.size(); ++i)
            same = m.questionnaires[i].recordHash == exchange::RecordHash(file.records[i]);
          if (!same) faults.push_back("the manifest of " + name + " names another file");
        }
        for (const exchange::ArrayRecord& r : file.records) {
          ++seen[r.firstStored];
          if (!changedMarker_.empty() && r.firstStored == changedMarker_ && r.lastStored != CHANGED_DATE)
            faults.push_back("the older version of the changed questionnaire in " + name);
        }
      }
    }
    if (fs::exists(userFolder_ + "/.qernpalm.handover.tmp")) faults.push_back("left the record's temporary file");
    if (stranded) faults.push_back(std::to_string(stranded) + " stranded on the handheld");
    if (handedOver && HandheldTemplates() != std::vector<std::string>{"Next"})
      faults.push_back("the new template did not replace the old one");
    int lost = 0, duplicated = 0;
    for (int s = 1; s <= serials_; ++s) {
      int n = seen.count(Marker(s)) ? seen[Marker(s)] : 0;
      if (n == 0) ++lost;
      if (n > 1) duplicated += n - 1;
    }
    ++tally.runs;
    tally.lost += lost;
    tally.duplicated += duplicated;
    const int hung = hung_;
    hung_ = 0;
    tally.hung += hung;
    if (lost == 0 && duplicated == 0 && hung == 0 && faults.empty()) {
      ++tally.survived;
    } else {
      std::ostringstream what;
      what << point << ": " << lost << " lost, " << duplicated << " duplicated, " << hung << " hung";
      for (const std::string& f : faults) what << "; " << f;
      tally.faults.push_back(what.str());
    }
  }

  static bool StraceWorks() {
    return std::system(
               "strace -f -qq -o /dev/null -e inject=getpid:error=EPERM:when=1000 true "
               ">/dev/null 2>&1") == 0;
  }

  // How often the hotsync program calls `syscall` in one undisturbed run.
  int CountSyscalls(const std::string& syscall, bool halfSaved = false) {
    Prepare(halfSaved);
    std::string trace = root_ + "/trace";
    HotSync({"strace", "-f", "-qq", "-o", trace, "-e", "trace=" + syscall});
    std::istringstream lines(ReadHostFile(trace));
    int n = 0;
    for (std::string line; std::getline(lines, line);)
      if (line.find(syscall + "(") != std::string::npos) ++n;
    return n;
  }

  // Kill points 1..total, at most `most` of them spread evenly.
  static std::vector<int> Points(int total, int most) {
    std::vector<int> points;
    if (total <= 0) return points;
    if (total <= most) {
      for (int n = 1; n <= total; ++n) points.push_back(n);
      return points;
    }
    for (int i = 0; i < most; ++i) points.push_back(1 + static_cast<int>(int64_t{i} * (total - 1) / (most - 1)));
    return points;
  }

  ScopedTempFolder temp_{"handover"};
  std::string root_, desktop_, device_, base_, userFolder_, fromPalm_, toPalm_;
  int serials_ = 0;
  bool mounted_ = false;
  int hung_ = 0;  // HotSyncs that hung since the last count
  std::string halfSavedPath_;
  std::string changedMarker_;  // of the questionnaire changed on the handheld, if any
  PdbRecord pendingRecord_;
};

void Print(const std::vector<std::pair<std::string, Tally>>& matrix) {
  std::printf("\n%-104s %6s %9s %6s %11s %5s\n", "cell", "runs", "survived", "lost", "duplicated", "hung");
  for (const auto& [name, t] : matrix)
    std::printf("%-104s %6d %9d %6d %11d %5d\n", name.c_str(), t.runs, t.survived, t.lost, t.duplicated, t.hung);
  std::fflush(stdout);
}

void Expect(const std::vector<std::pair<std::string, Tally>>& matrix) {
  Print(matrix);
  for (const auto& [name, t] : matrix) {
    EXPECT_EQ(t.lost, 0) << name;
    EXPECT_EQ(t.duplicated, 0) << name;
    EXPECT_EQ(t.hung, 0) << name;
    for (const std::string& f : t.faults) ADD_FAILURE() << name << ": " << f;
  }
}

TEST_F(HandOverMatrix, AKilledHotSyncLosesAndDuplicatesNothing) {
  std::vector<std::pair<std::string, Tally>> matrix;

  // Every operation on the handheld, through the stand-in's kill point.
  {
    Tally tally;
    for (int n = 1; n < 400; n += n < 40 ? 1 : 7) {
      Prepare();
      Outcome run = HotSync({}, {"--fail", "any:" + std::to_string(n) + ":" + std::to_string(SYNC_FAULT_KILL)});
      if (!run.killed) break;  // past the last operation
      NextHotSync();
      Count(tally, "handheld operation " + std::to_string(n));
    }
    EXPECT_GE(tally.runs, 20);
    matrix.emplace_back("killed at handheld operation n", tally);
  }

  // The desktop's file system calls, through strace's syscall injection.
  if (StraceWorks()) {
    // Cells of one call each, and one of the calls that name files, which
    // are few in a run.
    const std::vector<std::vector<const char*>> cells = {
        {"write"}, {"fsync"}, {"openat"}, {"rename", "renameat2", "unlink", "unlinkat"}};
    for (const auto& cell : cells) {
      Tally tally;
      std::string name;
      for (const char* syscall : cell) {
        int total = CountSyscalls(syscall);
        if (total == 0) continue;  // not a call this C library makes
        name += (name.empty() ? "" : ", ") + std::string(syscall) + " (" + std::to_string(total) + ")";
        for (int n : Points(total, 30)) {
          Prepare();
          Outcome run = HotSync({"strace", "-f", "-qq", "-o", "/dev/null", "-e",
                                 std::string("inject=") + syscall + ":signal=KILL:when=" + std::to_string(n)});
          if (!run.killed) continue;
          NextHotSync();
          Count(tally, std::string(syscall) + " " + std::to_string(n));
        }
      }
      EXPECT_GE(tally.runs, 20) << name;
      matrix.emplace_back("killed at n-th " + name, tally);
    }
  } else {
    std::printf("strace cannot trace here: the system-call kill points are skipped\n");
  }
  Expect(matrix);
}

// One array fails on the Palm (a questionnaire saved halfway) while new
// templates wait in ToPalm; the HotSync is killed at each handheld operation
// and each file system call that names a file. After the user's next
// HotSync the handheld application saves the questionnaire whole, and
// another HotSync must hand that array over too, under its own template:
// every questionnaire is in FromPalm once, and the new template is on the
// handheld.
TEST_F(HandOverMatrix, AnArrayThatFailsOnThePalmLeavesOnceMended) {
  std::vector<std::pair<std::string, Tally>> matrix;
  auto recover = [this](Tally& tally, const std::string& point) {
    NextHotSync();
    MendHalfSaved();
    NextHotSync();
    Count(tally, point, true);
  };
  {
    Tally tally;
    for (int n = 1; n < 400; n += n < 40 ? 1 : 5) {
      Prepare(true);
      Outcome run = HotSync({}, {"--fail", "any:" + std::to_string(n) + ":" + std::to_string(SYNC_FAULT_KILL)});
      if (!run.killed) break;  // past the last operation
      recover(tally, "handheld operation " + std::to_string(n));
    }
    EXPECT_GE(tally.runs, 20);
    matrix.emplace_back("one array fails, killed at handheld operation n", tally);
  }
  if (StraceWorks()) {
    Tally tally;
    std::string name;
    for (const char* syscall : {"rename", "renameat2", "unlink", "unlinkat", "fsync"}) {
      int total = CountSyscalls(syscall, true);
      if (total == 0) continue;
      name += (name.empty() ? "" : ", ") + std::string(syscall) + " (" + std::to_string(total) + ")";
      for (int n : Points(total, 15)) {
        Prepare(true);
        Outcome run = HotSync({"strace", "-f", "-qq", "-o", "/dev/null", "-e",
                               std::string("inject=") + syscall + ":signal=KILL:when=" + std::to_string(n)});
        if (!run.killed) continue;
        recover(tally, std::string(syscall) + " " + std::to_string(n));
      }
    }
    EXPECT_GE(tally.runs, 20) << name;
    matrix.emplace_back("one array fails, killed at n-th " + name, tally);
  } else {
    std::printf("strace cannot trace here: the system-call kill points are skipped\n");
  }
  Expect(matrix);
}

// A questionnaire changed on the handheld between a killed HotSync and the
// next one: FromPalm must end with each questionnaire once, the changed one
// in its newer version only.
TEST_F(HandOverMatrix, AQuestionnaireChangedAfterAKilledHotSyncLeavesInItsNewerVersion) {
  std::vector<std::pair<std::string, Tally>> matrix;
  constexpr int CHANGED = 20;  // in the last array, the last to leave the handheld
  int changed = 0;
  {
    Tally tally;
    for (int n = 1; n < 400; n += n < 40 ? 1 : 5) {
      Prepare();
      Outcome run = HotSync({}, {"--fail", "any:" + std::to_string(n) + ":" + std::to_string(SYNC_FAULT_KILL)});
      if (!run.killed) break;
      ChangeOnHandheld(CHANGED);
      if (!changedMarker_.empty()) ++changed;
      NextHotSync();
      Count(tally, "handheld operation " + std::to_string(n));
    }
    EXPECT_GE(tally.runs, 20);
    matrix.emplace_back("changed after a kill at handheld operation n", tally);
  }
  if (StraceWorks()) {
    Tally tally;
    std::string name;
    for (const char* syscall : {"rename", "renameat2", "unlink", "fsync"}) {
      int total = CountSyscalls(syscall);
      if (total == 0) continue;
      name += (name.empty() ? "" : ", ") + std::string(syscall) + " (" + std::to_string(total) + ")";
      for (int n : Points(total, 15)) {
        Prepare();
        Outcome run = HotSync({"strace", "-f", "-qq", "-o", "/dev/null", "-e",
                               std::string("inject=") + syscall + ":signal=KILL:when=" + std::to_string(n)});
        if (!run.killed) continue;
        ChangeOnHandheld(CHANGED);
        if (!changedMarker_.empty()) ++changed;
        NextHotSync();
        Count(tally, std::string(syscall) + " " + std::to_string(n));
      }
    }
    EXPECT_GE(tally.runs, 20) << name;
    matrix.emplace_back("changed after a kill at n-th " + name, tally);
  }
  // The HotSync that writes the newer version killed in turn: the first one
  // dies before any array leaves the handheld, the questionnaire changes,
  // the second one dies at a chosen point, a third one runs.
  {
    auto prepareChanged = [this]() {
      Prepare();
      Outcome first = HotSync({}, {"--fail", "delete:1:" + std::to_string(SYNC_FAULT_KILL)});
      EXPECT_TRUE(first.killed);
      ChangeOnHandheld(CHANGED);
      EXPECT_FALSE(changedMarker_.empty());
    };
    Tally tally;
    for (int n = 1; n < 400; n += n < 40 ? 1 : 5) {
      prepareChanged();
      Outcome run = HotSync({}, {"--fail", "any:" + std::to_string(n) + ":" + std::to_string(SYNC_FAULT_KILL)});
      if (!run.killed) break;
      NextHotSync();
      Count(tally, "handheld operation " + std::to_string(n));
    }
    std::string name;
    if (StraceWorks()) {
      for (const char* syscall : {"rename", "renameat2", "unlink", "fsync", "write"}) {
        prepareChanged();
        std::string trace = root_ + "/trace";
        HotSync({"strace", "-f", "-qq", "-o", trace, "-e", std::string("trace=") + syscall});
        std::istringstream lines(ReadHostFile(trace));
        int total = 0;
        for (std::string line; std::getline(lines, line);)
          if (line.find(std::string(syscall) + "(") != std::string::npos) ++total;
        if (total == 0) continue;
        name += ", " + std::string(syscall) + " (" + std::to_string(total) + ")";
        for (int n : Points(total, 8)) {
          prepareChanged();
          Outcome run = HotSync({"strace", "-f", "-qq", "-o", "/dev/null", "-e",
                                 std::string("inject=") + syscall + ":signal=KILL:when=" + std::to_string(n)});
          if (!run.killed) continue;
          NextHotSync();
          Count(tally, std::string(syscall) + " " + std::to_string(n));
        }
      }
    }
    EXPECT_GE(tally.runs, 20);
    matrix.emplace_back("changed, the next HotSync killed at handheld operation n" + name, tally);
  }
  changedMarker_.clear();
  std::printf("the questionnaire was still on the handheld and changed after %d of the kills\n", changed);
  EXPECT_GE(changed, 20);
  Expect(matrix);
}

TEST_F(HandOverMatrix, AFullDiskLosesAndDuplicatesNothingAndSaysSo) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small disk needs root";
  if (::mount("tmpfs", userFolder_.c_str(), "tmpfs", 0, "size=512k") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
  mounted_ = true;
  Tally tally;
  int full = 0;
  const std::string filler = userFolder_ + "/filler";
  // The free space left for the run goes up a page at a time, from none to
  // more than the arrays need.
  for (int pages = 0; pages < 30; ++pages) {
    Prepare();
    {
      // Fills the disk, then frees the pages the run may have.
      std::ofstream out(filler, std::ios::binary);
      std::string block(4096, 'f');
      while (out.write(block.data(), block.size()) && out.flush()) {
      }
    }
    uintmax_t size = fs::file_size(filler), room = 4096u * static_cast<uintmax_t>(pages);
    fs::resize_file(filler, size > room ? size - room : 0);
    Outcome run = HotSync({}, {}, root_ + "/out");
    std::string log = ReadHostFile(base_ + "qernpalm.log"), hotSyncLog = ReadHostFile(root_ + "/out");
    if (run.status != 0) {
      ++full;
      EXPECT_NE(log.find("disk is full"), std::string::npos) << pages << " pages free\n" << log;
      EXPECT_NE(hotSyncLog.find("Cannot write the array files: disk is full"), std::string::npos) << hotSyncLog;
      EXPECT_EQ(log.find("no transaction"), std::string::npos);
    }
    fs::remove(filler);
    NextHotSync();
    Count(tally, std::to_string(pages) + " pages free");
  }
  EXPECT_GE(full, 10) << "the disk did not fill up during the transfer";
  Expect({{"full disk (" + std::to_string(full) + " runs hit it)", tally}});
}

TEST_F(HandOverMatrix, TwoHotSyncsAtOnceLoseAndDuplicateNothing) {
  Tally tally;
  int waited = 0;  // rounds in which one HotSync waited for the other's lock
  for (int round = 0; round < 20; ++round) {
    Prepare();
    pid_t first = Start({});
    pid_t second = Start({});
    Wait(first);
    Wait(second);
    if (ReadHostFile(base_ + "qernpalm.log").find("Waiting for another program") != std::string::npos) ++waited;
    NextHotSync();
    Count(tally, "round " + std::to_string(round));
  }
  Expect({{"two HotSyncs at once (" + std::to_string(waited) + " waited)", tally}});
}

}  // namespace
