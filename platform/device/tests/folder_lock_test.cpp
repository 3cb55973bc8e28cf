// The folder lock between processes.
#include "platform/device/folder_lock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/device/testing/scoped_root.h"

namespace {

// A child process that takes the lock, tells the parent through a pipe, and
// holds it for `holdMs` before exiting.
pid_t HoldInChild(const std::string& folder, int holdMs) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    auto lock = FolderLock::Acquire(folder, true);
    char c = lock ? 'y' : 'n';
    if (::write(fds[1], &c, 1) != 1) ::_exit(2);
    std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
    ::_exit(lock ? 0 : 1);
  }
  ::close(fds[1]);
  char c = 0;
  if (::read(fds[0], &c, 1) != 1 || c != 'y') pid = -1;
  ::close(fds[0]);
  return pid;
}

// 0 when util-linux's flock(1) could take the lock at once, 1 when it is held.
int ProbeWithFlockCommand(const std::string& folder) {
  std::string cmd = "flock -n -E 1 '" + folder + "/" + FolderLock::kDefaultName + "' true";
  int rc = std::system(cmd.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

}  // namespace

TEST(FolderLockTest, AnotherProcessWaitsOrFailsAndThisOneReenters) {
  ScopedDeviceRoot root;
  pid_t child = HoldInChild(root.root(), 400);
  ASSERT_GT(child, 0);

  EXPECT_EQ(FolderLock::Acquire(root.root(), false), nullptr);
  int busy = 0;
  auto start = std::chrono::steady_clock::now();
  auto lock = FolderLock::Acquire(root.root(), true, [&] { ++busy; });
  ASSERT_NE(lock, nullptr);
  EXPECT_EQ(busy, 1);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);

  // Held here: a second hold of this process does not block on the first.
  auto again = FolderLock::Acquire(root.root(), false);
  EXPECT_NE(again, nullptr);
  // Released only when both holds are gone. The probe is another program,
  // since a forked child shares this process's open lock file.
  lock.reset();
  EXPECT_EQ(ProbeWithFlockCommand(root.root()), 1);
  again.reset();
  EXPECT_EQ(ProbeWithFlockCommand(root.root()), 0);
}

TEST(FolderLockTest, ALockFileRemovedUnderTheHolderIsNotSharedByTwo) {
  ScopedDeviceRoot root;
  auto first = FolderLock::Acquire(root.root(), false);
  ASSERT_NE(first, nullptr);
  // Someone empties the folder while the lock is held: the next hold locks a
  // lock file that is there under the name again, not the removed one.
  ASSERT_EQ(::unlink((root.root() + "/" + FolderLock::kDefaultName).c_str()), 0);
  first.reset();
  auto second = FolderLock::Acquire(root.root(), false);
  EXPECT_NE(second, nullptr);
  EXPECT_TRUE(HostFileExists(root.root() + "/" + FolderLock::kDefaultName));
}
