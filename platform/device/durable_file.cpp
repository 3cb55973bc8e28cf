// Files that appear whole or not at all: the exclusive temporary, the fsync,
// the rename and the folder's fsync, and a full disk told apart.
#include "platform/device/durable_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace {

// Builds a file under a temporary name and gives it its real name only once its bytes are synced,
// so the target shows its old content or the complete new one. Create or CreateAt opens the
// temporary, Write or Stream fills it, and Commit syncs, closes and renames it; Keep stops before
// the rename and leaves that to a call of Rename. The temporary's name and the owned_ flag decide
// what Discard unlinks, and the destructor ends in Discard too. Failures come back as a Status,
// with the reason in `error`.
std::string Failure(const std::string& what, const std::string& path, int error) {
  return what + " '" + path + "': " + std::strerror(error);
}

// Six letters or digits no one can guess.
std::string RandomName() {
  static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char bytes[6] = {};
  size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;  // no entropy source: the exclusive creation still holds
    got += static_cast<size_t>(n);
  }
  std::string name;
  // Each byte picks one of 62 characters; the minus one leaves out the terminating zero. A byte of
  // 200 gives 200 % 62 = 14, the letter o, and bytes left at zero by a failed getrandom give a.
  for (unsigned char b : bytes) name += letters[b % (sizeof letters - 1)];
  return name;
}

}  // namespace

DurableFile::~DurableFile() { Discard(); }

DurableFile::Status DurableFile::FailureOf(int error) {
  return error == ENOSPC || error == EDQUOT ? Status::DiskFull : Status::Failed;
}

std::string DurableFile::FolderOf(const std::string& path) {
  const std::string folder = std::filesystem::path(path).parent_path().string();
  return folder.empty() ? "." : folder;
}

void DurableFile::Discard() {
  // The calls below may change errno, while a caller of Commit may still look for the one Rename
  // set, such as EEXIST.
  const int saved = errno;
  // fdopen handed the descriptor to the stream, so fclose closes both and fd_ must not be closed a
  // second time.
  if (stream_)
    std::fclose(stream_);
  else if (fd_ >= 0)
    ::close(fd_);
  stream_ = nullptr;
  fd_ = -1;
  synced_ = false;
  // After Keep the file is the caller's and stays; after a Commit the name is empty and nothing is
  // unlinked.
  if (owned_ && !temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
  owned_ = true;
  errno = saved;
}

DurableFile::Status DurableFile::Open(const std::string& path, mode_t mode, std::string& error) {
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd_ < 0) {
    const int e = errno;
    error = Failure("cannot create", path, e);
    return e == EEXIST ? Status::Exists : FailureOf(e);
  }
  // Set only once the creation succeeded, so that Discard cannot unlink a file that belongs to
  // another writer.
  temporary_ = path;
  return Status::Done;
}

DurableFile::Status DurableFile::Create(const std::string& target, std::string& error, const std::string& temporary,
                                        mode_t mode) {
  Discard();
  target_ = target;
  if (!temporary.empty()) {
    // A leftover goes (a link is removed, not followed); if something takes
    // the name again meanwhile, the exclusive creation fails.
    ::unlink(temporary.c_str());
    const Status s = Open(temporary, mode, error);
    return s == Status::Exists ? Status::Failed : s;
  }
  // For /data/a.cdb this gives a name such as /data/.a.cdb.k3Xb9Q.tmp. The rename needs both names
  // on one file system, hence the target's own folder.
  const std::string stem = FolderOf(target) + "/." + std::filesystem::path(target).filename().string() + ".";
  for (int attempt = 0; attempt < 100; ++attempt) {
    const Status s = Open(stem + RandomName() + ".tmp", mode, error);
    // Only a taken name is worth another draw; other errors, such as a missing folder, go back at
    // once.
    if (s != Status::Exists) return s;
  }
  return Status::Failed;
}

DurableFile::Status DurableFile::CreateAt(const std::string& target, const std::string& temporary, std::string& error,
                                          mode_t mode) {
  Discard();
  target_ = target;
  const Status s = Open(temporary, mode, error);
  if (s == Status::Exists) error = "'" + temporary + "' exists already";
  return s;
}

FILE* DurableFile::Stream() {
  // Made on first use and then reused. From then on Write goes through the stream too, which keeps
  // printed and written bytes in order.
  if (!stream_ && fd_ >= 0) stream_ = ::fdopen(fd_, "wb");
  return stream_;
}

DurableFile::Status DurableFile::Write(const void* data, size_t size, std::string& error) {
  // New bytes void an earlier fsync, so Close will sync again.
  synced_ = false;
  if (stream_) {
    if (std::fwrite(data, 1, size, stream_) == size) return Status::Done;
    const int e = errno;
    error = Failure("cannot write", temporary_, e);
    return FailureOf(e);
  }
  const char* bytes = static_cast<const char*>(data);
  for (size_t done = 0; done < size;) {
    // write may take fewer bytes than asked: with 4 of 10 taken, the next turn starts at offset 4
    // with 6 left.
    const ssize_t n = ::write(fd_, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int e = errno;
      error = Failure("cannot write", temporary_, e);
      return FailureOf(e);
    }
    done += static_cast<size_t>(n);
  }
  return Status::Done;
}

DurableFile::Status DurableFile::Sync(std::string& error) {
  // Buffered bytes reach the file only now, and the disk only at the fsync:
  // a full disk shows at either.
  if (stream_ && (std::fflush(stream_) != 0 || std::ferror(stream_))) {
    const int e = errno;
    error = Failure("cannot write", temporary_, e);
    return FailureOf(e);
  }
  if (fd_ < 0 || ::fsync(fd_) != 0) {
    // With fd_ at -1 no system call has run to set errno, so EBADF is put in its place.
    const int e = fd_ < 0 ? EBADF : errno;
    error = Failure("cannot write", temporary_, e);
    return FailureOf(e);
  }
  synced_ = true;
  return Status::Done;
}

DurableFile::Status DurableFile::Keep(std::string& error) {
  const Status s = Close(error);
  // temporary_ stays set, so the caller can still read the name it has to rename. A Commit after
  // this fails, because the descriptor is closed.
  if (s == Status::Done) owned_ = false;
  return s;
}

DurableFile::Status DurableFile::Close(std::string& error) {
  if (!synced_) {
    const Status s = Sync(error);
    if (s != Status::Done) {
      Discard();
      return s;
    }
  }
  const int closed = stream_ ? std::fclose(stream_) : ::close(fd_);
  const int e = errno;
  // Cleared even when closing failed: Discard below must only unlink the file, not close the
  // descriptor again.
  stream_ = nullptr;
  fd_ = -1;
  synced_ = false;
  if (closed != 0) {
    error = Failure("cannot write", temporary_, e);
    Discard();
    return FailureOf(e);
  }
  return Status::Done;
}

DurableFile::Status DurableFile::Commit(bool replace, std::string& error) {
  Status s = Close(error);
  if (s != Status::Done) return s;
  s = Rename(temporary_, target_, replace, error);
  if (s != Status::Done) {
    Discard();
    return s;
  }
  // The file has left this name, so a later Discard must not unlink whatever takes it next.
  temporary_.clear();
  return Status::Done;
}

DurableFile::Status DurableFile::Rename(const std::string& from, const std::string& to, bool replace,
                                        std::string& error, bool syncFolder) {
  auto fail = [&](const char* what, const std::string& path) {
    // Read first, before building the message can change errno.
    const int e = errno;
    error = Failure(what, path, e);
    return FailureOf(e);
  };
  if (replace) {
    if (::rename(from.c_str(), to.c_str()) != 0) return fail("cannot rename", from);
  } else if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    int e = errno;
    // ENOSYS, from a kernel without the call, takes the same way round as a file system that
    // refuses the flag.
    if (e == EINVAL || e == ENOSYS) {
      // A file system without RENAME_NOREPLACE: a hard link fails the same
      // way on a name that is taken; without links, a look before the
      // rename, which the callers' folder locks make hold.
      struct stat st {};
      if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        e = 0;
      } else if (errno == EEXIST || ::lstat(to.c_str(), &st) == 0) {
        // lstat does not follow links, so a dangling symbolic link counts as a taken name too.
        e = EEXIST;
      } else {
        e = ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
      }
    }
    if (e == EEXIST) {
      error = "'" + to + "' exists already";
      errno = EEXIST;
      return Status::Exists;
    }
    if (e != 0) {
      // fail reads errno, which the calls since may have changed.
      errno = e;
      return fail("cannot rename", from);
    }
  }
  if (syncFolder) SyncFolder(FolderOf(to));
  return Status::Done;
}

DurableFile::Status WriteFileDurably(const std::string& target, const std::string& bytes, bool replace,
                                     std::string& error, mode_t mode) {
  // Each step runs only when the one before was Done. After a failure that step's status is
  // returned, and the destructor removes the temporary.
  DurableFile f;
  DurableFile::Status s = f.Create(target, error, std::string(), mode);
  if (s == DurableFile::Status::Done) s = f.Write(bytes.data(), bytes.size(), error);
  if (s == DurableFile::Status::Done) s = f.Commit(replace, error);
  return s;
}

bool DurableFile::SyncPath(const std::string& path) {
  // On Linux a read-only descriptor is enough for fsync.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

bool DurableFile::SyncFolder(const std::string& folder) {
  // O_DIRECTORY makes the open fail on anything but a folder.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}
