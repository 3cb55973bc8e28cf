// Files written whole through a temporary that is created exclusively: what
// someone put at a temporary's name is never written through, a name that
// is taken is kept when asked, a full disk is told apart, and nothing of a
// write that did not finish is left.
#include "platform/device/durable_file.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "platform/device/testing/host_files.h"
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

}  // namespace
