// Files written whole through a temporary that is created exclusively: what
// someone put at a temporary's name is never written through, a name that
// is taken is kept when asked, a full disk is told apart, and nothing of a
// write that did not finish is left.
#include "platform/device/durable_file.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/device/testing/host_files.h"
#include "platform/device/testing/program.h"
#include "platform/device/testing/temp_folder.h"

namespace {

using Status = DurableFile::Status;

std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

TEST(DurableFileTest, TemporariesAreUnguessableAndPutInPlaceWhole) {
  ScopedTempFolder folder("qern-durable");
  const std::string target = folder.path() + "/survey.csv";
  DurableFile a;
  auto b = std::make_unique<DurableFile>();
  std::string error;
  ASSERT_EQ(a.Create(target, error), Status::Done) << error;
  ASSERT_EQ(b->Create(target, error), Status::Done) << error;
  EXPECT_NE(a.temporary(), b->temporary());
  for (const DurableFile* f : {&a, b.get()}) {
    const std::string name = std::filesystem::path(f->temporary()).filename().string();
    EXPECT_EQ(std::filesystem::path(f->temporary()).parent_path(), folder.path());
    EXPECT_EQ(name.rfind(".survey.csv.", 0), 0u) << name;
    EXPECT_EQ(name.size(), std::string(".survey.csv.XXXXXX.tmp").size()) << name;
  }
  ASSERT_EQ(a.Write("first", 5, error), Status::Done) << error;
  ASSERT_EQ(a.Commit(true, error), Status::Done) << error;
  EXPECT_EQ(ReadHostFile(target), "first");
  // Not committed: its temporary goes with it.
  const std::string left = b->temporary();
  b.reset();
  EXPECT_FALSE(std::filesystem::exists(left));
  EXPECT_EQ(Names(folder.path()), std::set<std::string>{"survey.csv"});
  // The mode as a new file gets it.
  const mode_t mask = ::umask(022);
  ASSERT_EQ(WriteFileDurably(target, "second", true, error), Status::Done) << error;
  ::umask(mask);
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(ReadHostFile(target), "second");
}

TEST(DurableFileTest, ALinkAtAFixedTemporaryNameIsRemovedNotFollowed) {
  ScopedTempFolder folder("qern-durable");
  const std::string victim = folder.path() + "/victim", target = folder.path() + "/ARR00001.ARR";
  const std::string temporary = folder.path() + "/.ARR00001.ARR.tmp";
  WriteHostFile(victim, "keep me");
  std::filesystem::create_symlink(victim, temporary);
  DurableFile f;
  std::string error;
  ASSERT_EQ(f.Create(target, error, temporary), Status::Done) << error;
  ASSERT_EQ(f.Write("array", 5, error), Status::Done) << error;
  ASSERT_EQ(f.Commit(true, error), Status::Done) << error;
  EXPECT_EQ(ReadHostFile(victim), "keep me");
  EXPECT_EQ(ReadHostFile(target), "array");
  EXPECT_FALSE(std::filesystem::is_symlink(target));
  EXPECT_EQ(Names(folder.path()), (std::set<std::string>{"ARR00001.ARR", "victim"}));
}

TEST(DurableFileTest, ATakenNameIsKeptWhenNotToBeReplaced) {
  ScopedTempFolder folder("qern-durable");
  const std::string target = folder.path() + "/ARR00001.ARR";
  WriteHostFile(target, "there first");
  std::string error;
  EXPECT_EQ(WriteFileDurably(target, "second", false, error), Status::Exists);
  EXPECT_NE(error.find("exists already"), std::string::npos) << error;
  EXPECT_EQ(ReadHostFile(target), "there first");
  EXPECT_EQ(Names(folder.path()), std::set<std::string>{"ARR00001.ARR"});
  EXPECT_EQ(WriteFileDurably(folder.path() + "/ARR00002.ARR", "new", false, error), Status::Done) << error;
  EXPECT_EQ(ReadHostFile(folder.path() + "/ARR00002.ARR"), "new");
}

TEST(DurableFileTest, AFullDiskIsToldApartAndLeavesTheOldFile) {
  ScopedTempFolder folder("qern-durable");
  if (::mount("tmpfs", folder.path().c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "no tmpfs can be mounted here (needs root)";
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{folder.path()};
  const std::string target = folder.path() + "/survey.dta";
  std::string error;
  ASSERT_EQ(WriteFileDurably(target, "old", true, error), Status::Done) << error;
  EXPECT_EQ(WriteFileDurably(target, std::string(256 * 1024, 'x'), true, error), Status::DiskFull);
  EXPECT_NE(error.find(std::strerror(ENOSPC)), std::string::npos) << error;
  EXPECT_EQ(ReadHostFile(target), "old");
  EXPECT_EQ(Names(folder.path()), std::set<std::string>{"survey.dta"});
  EXPECT_EQ(WriteFileDurably(folder.path() + "/missing/x", "x", true, error), Status::Failed);
}

// A temporary of another writer, still being written or kept for a later
// rename, is neither written over nor removed by a write of the same target.
TEST(DurableFileTest, AnotherWritersTemporaryIsNeverTouched) {
  ScopedTempFolder folder("qern-durable");
  const std::string target = folder.path() + "/ARR00001.ARR";
  std::string error;
  DurableFile writing;
  ASSERT_EQ(writing.Create(target, error), Status::Done) << error;
  ASSERT_EQ(writing.Write("writing", 7, error), Status::Done) << error;
  std::string keptName;
  {
    // Kept: it stays when its writer goes, for a rename after a commit.
    DurableFile kept;
    ASSERT_EQ(kept.Create(target, error), Status::Done) << error;
    ASSERT_EQ(kept.Write("kept", 4, error), Status::Done) << error;
    ASSERT_EQ(kept.Keep(error), Status::Done) << error;
    keptName = kept.temporary();
  }
  // Another process writes the same target meanwhile, and then tries the
  // kept temporary's very name.
  const pid_t child = ::fork();
  if (child == 0) {
    std::string e;
    DurableFile at;
    const bool ok = WriteFileDurably(target, "other", true, e) == Status::Done &&
                    at.CreateAt(target, keptName, e) == Status::Exists;
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(ReadHostFile(target), "other");
  EXPECT_EQ(ReadHostFile(keptName), "kept");
  ASSERT_EQ(writing.Commit(true, error), Status::Done) << error;
  EXPECT_EQ(ReadHostFile(target), "writing");
  EXPECT_EQ(DurableFile::Rename(keptName, target, false, error), Status::Exists);
  EXPECT_EQ(ReadHostFile(keptName), "kept");
  ASSERT_EQ(DurableFile::Rename(keptName, target, true, error), Status::Done) << error;
  EXPECT_EQ(Names(folder.path()), std::set<std::string>{"ARR00001.ARR"});
  EXPECT_EQ(ReadHostFile(target), "kept");
}

// The durable write as a program killed at each system call it makes, and
// failed at each with a full disk: what is left at the target is always the
// old file or the new one whole, and a later write is never tripped up.
class DurableWriteKilled : public ::testing::Test {
 protected:
  static constexpr size_t NewSize = 64 * 1024;
  static constexpr const char* Traced = "openat,write,fsync,close,rename,renameat2,link,unlink,getrandom";

  void SetUp() override {
    if (std::system("strace -f -qq -o /dev/null -e inject=getpid:error=EPERM:when=1000 true >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "strace cannot trace here";
  }

  // The leak checker of a sanitizer build cannot work under a tracer.
  static std::vector<std::string> UnderStrace() {
    const char* asan = std::getenv("ASAN_OPTIONS");
    return {std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : std::string()) + "detect_leaks=0"};
  }

  std::vector<std::string> Probe(const std::string& mode) const {
    return {DURABLE_WRITE_PROBE, target_, std::to_string(NewSize), mode};
  }

  // Puts the old file in place (none for "keep", which must find the name free).
  void Prepare(const std::string& mode) {
    std::filesystem::remove_all(folder_.path() + "/d");
    std::filesystem::create_directory(folder_.path() + "/d");
    target_ = folder_.path() + "/d/survey.dta";
    if (mode != "keep") WriteHostFile(target_, "old");
  }

  // The traced calls of one undisturbed write after its start, each as its
  // name and its occurrence in the whole run (what strace's when= counts).
  std::vector<std::pair<std::string, int>> CallsOfTheWrite(const std::string& mode) {
    Prepare(mode);
    const std::string trace = folder_.path() + "/trace";
    std::vector<std::string> command = {"strace", "-f", "-qq", "-o", trace, "-e", std::string("trace=access,") + Traced,
                                        "--"};
    for (const std::string& a : Probe(mode)) command.push_back(a);
    EXPECT_EQ(RunProgram(command, UnderStrace()).status, 0);
    std::vector<std::pair<std::string, int>> calls;
    std::map<std::string, int> seen;
    bool begun = false;
    std::istringstream lines(ReadHostFile(trace));
    for (std::string line; std::getline(lines, line);) {
      if (line.find("resumed>") != std::string::npos) continue;
      const size_t open = line.find('(');
      const size_t start = line.find_first_not_of("0123456789 ");
      if (open == std::string::npos || start == std::string::npos || start >= open) continue;
      const std::string name = line.substr(start, open - start);
      if (name == "access") {
        begun = begun || line.find("durable-write-begins") != std::string::npos;
        continue;
      }
      const int n = ++seen[name];
      if (begun) calls.emplace_back(name, n);
    }
    return calls;
  }

  // The files of the target's folder other than the target, which may be
  // only temporaries of its name.
  std::set<std::string> Others() const {
    std::set<std::string> names = Names(folder_.path() + "/d");
    names.erase("survey.dta");
    for (const std::string& n : names) {
      EXPECT_EQ(n.rfind(".survey.dta.", 0), 0u) << n;
      EXPECT_EQ(n.substr(n.size() - 4), ".tmp") << n;
    }
    return names;
  }

  ScopedTempFolder folder_{"qern-durable-killed"};
  std::string target_;
};

TEST_F(DurableWriteKilled, LeavesTheOldFileOrTheNewOneWholeAtEveryCall) {
  const std::string whole(NewSize, 'n');
  for (const std::string mode : {"replace", "keep", "fixed"}) {
    const auto calls = CallsOfTheWrite(mode);
    std::set<std::string> names;
    for (const auto& c : calls) names.insert(c.first);
    // The write's own steps are all among them.
    for (const char* step : {"openat", "write", "fsync", "close"})
      EXPECT_TRUE(names.count(step)) << mode << " " << step;
    EXPECT_TRUE(names.count(mode == "keep" ? "renameat2" : "rename")) << mode;
    int killed = 0;
    for (const auto& [syscall, n] : calls) {
      SCOPED_TRACE(mode + ": killed at " + syscall + " #" + std::to_string(n));
      Prepare(mode);
      std::vector<std::string> command = {"strace",
                                          "-f",
                                          "-qq",
                                          "-o",
                                          "/dev/null",
                                          "-e",
                                          "trace=" + syscall,
                                          "-e",
                                          "inject=" + syscall + ":signal=SIGKILL:when=" + std::to_string(n),
                                          "--"};
      for (const std::string& a : Probe(mode)) command.push_back(a);
      if (RunProgram(command, UnderStrace()).status != -1) continue;  // the call was not reached
      ++killed;
      const bool there = std::filesystem::exists(target_);
      if (mode == "keep" && !there) {
        // Not yet renamed: nothing at the name.
      } else {
        ASSERT_TRUE(there);
        const std::string left = ReadHostFile(target_);
        EXPECT_TRUE(left == "old" || left == whole) << left.size() << " bytes";
      }
      const std::set<std::string> strays = Others();
      if (mode == "fixed") {
        EXPECT_LE(strays.size(), 1u);
      }
      // A later write goes through, whatever the killed one left.
      const ProgramRun again = RunProgram(Probe(mode));
      EXPECT_EQ(again.status, mode == "keep" && there ? 2 : 0) << again.err;
      EXPECT_TRUE(ReadHostFile(target_) == whole);
      // It leaves no temporary of its own; a fixed name's leftover is gone too.
      std::set<std::string> after = Others();
      if (mode == "fixed") {
        EXPECT_TRUE(after.empty());
      }
      for (const std::string& stray : strays) after.erase(stray);
      EXPECT_TRUE(after.empty());
    }
    EXPECT_GE(killed, static_cast<int>(calls.size()) - 1) << mode;
  }
}

TEST_F(DurableWriteKilled, AFullDiskAtAnyStepIsToldApartAndLeavesNothing) {
  const auto calls = CallsOfTheWrite("replace");
  auto first = [&](const std::string& name) {
    for (const auto& [syscall, n] : calls)
      if (syscall == name) return n;
    return 0;
  };
  struct Case {
    const char* syscall;
    const char* error;
    int status;  // the probe's: 3 a full disk, 1 another failure
  };
  for (const Case& c : {Case{"openat", "ENOSPC", 3}, Case{"write", "ENOSPC", 3}, Case{"write", "EDQUOT", 3},
                        Case{"fsync", "ENOSPC", 3}, Case{"fsync", "EIO", 1}, Case{"close", "ENOSPC", 3},
                        Case{"rename", "ENOSPC", 3}, Case{"rename", "EACCES", 1}}) {
    SCOPED_TRACE(std::string(c.syscall) + " " + c.error);
    ASSERT_GT(first(c.syscall), 0);
    Prepare("replace");
    std::vector<std::string> command = {
        "strace",
        "-f",
        "-qq",
        "-o",
        "/dev/null",
        "-e",
        std::string("trace=") + c.syscall,
        "-e",
        std::string("inject=") + c.syscall + ":error=" + c.error + ":when=" + std::to_string(first(c.syscall)),
        "--"};
    for (const std::string& a : Probe("replace")) command.push_back(a);
    const ProgramRun run = RunProgram(command, UnderStrace());
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(ReadHostFile(target_), "old");
    EXPECT_TRUE(Others().empty());
  }
}

}  // namespace
