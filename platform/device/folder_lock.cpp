// The advisory lock on a folder that every hand-over through it takes.
#include "platform/device/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>

struct FolderLock::Shared {
  int fd = -1;
  std::string path;
  ~Shared() {
    if (fd >= 0) ::close(fd);  // closing the last descriptor drops the flock
  }
};

namespace {

std::mutex& HeldMutex() {
  static std::mutex m;
  return m;
}

// The holds of this process, by lock-file path. A static object, released at
// exit (and when a library holding this code is unloaded).
std::map<std::string, std::weak_ptr<FolderLock::Shared>>& Held() {
  static std::map<std::string, std::weak_ptr<FolderLock::Shared>> held;
  return held;
}

// The file locked must still be the one under the name: another process may
// have removed and re-created it between our open and our flock.
bool StillNamed(int fd, const std::string& path) {
  struct stat a {
  }, b{};
  if (::fstat(fd, &a) != 0 || ::stat(path.c_str(), &b) != 0) return false;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

std::unique_ptr<FolderLock> FolderLock::Acquire(const std::string& hostFolder, bool wait,
                                                const std::function<void()>& onBusy, const char* lockName) {
  std::string path = hostFolder;
  if (path.empty() || path.back() != '/') path += '/';
  path += lockName;

  std::lock_guard<std::mutex> guard(HeldMutex());
  auto it = Held().find(path);
  if (it != Held().end()) {
    if (auto shared = it->second.lock()) return std::unique_ptr<FolderLock>(new FolderLock(shared));
  }

  bool toldBusy = false;
  for (;;) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return nullptr;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      int err = errno;
      if (err != EWOULDBLOCK || !wait) {
        ::close(fd);
        errno = err;
        return nullptr;
      }
      if (!toldBusy && onBusy) onBusy();
      toldBusy = true;
      int rc;
      do {
        rc = ::flock(fd, LOCK_EX);
      } while (rc != 0 && errno == EINTR);
      if (rc != 0) {
        err = errno;
        ::close(fd);
        errno = err;
        return nullptr;
      }
    }
    if (!StillNamed(fd, path)) {
      ::close(fd);
      continue;
    }
    auto shared = std::make_shared<Shared>();
    shared->fd = fd;
    shared->path = path;
    Held()[path] = shared;
    return std::unique_ptr<FolderLock>(new FolderLock(shared));
  }
}

FolderLock::~FolderLock() {
  std::lock_guard<std::mutex> guard(HeldMutex());
  shared_.reset();
}
