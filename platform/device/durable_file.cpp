#include "platform/device/durable_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace {

std::string Failure(const std::string& what, const std::string& path, int error) {
  return what + " '" + path + "': " + std::strerror(error);
}

std::string FolderOf(const std::string& path) {
  const std::string folder = std::filesystem::path(path).parent_path().string();
  return folder.empty() ? "." : folder;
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
  for (unsigned char b : bytes) name += letters[b % (sizeof letters - 1)];
  return name;
}

}  // namespace

DurableFile::~DurableFile() { Discard(); }

DurableFile::Status DurableFile::FailureOf(int error) {
  return error == ENOSPC || error == EDQUOT ? Status::DiskFull : Status::Failed;
}

void DurableFile::Discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
}

DurableFile::Status DurableFile::Create(const std::string& target, std::string& error, const std::string& temporary,
                                        mode_t mode) {
  Discard();
  target_ = target;
  constexpr int Flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  if (!temporary.empty()) {
    // A leftover goes (a link is removed, not followed); if something takes
    // the name again meanwhile, the exclusive creation fails.
    ::unlink(temporary.c_str());
    fd_ = ::open(temporary.c_str(), Flags, mode);
    if (fd_ < 0) {
      const int e = errno;
      error = Failure("cannot create", temporary, e);
      return FailureOf(e);
    }
    temporary_ = temporary;
    return Status::Done;
  }
  const std::string stem = FolderOf(target) + "/." + std::filesystem::path(target).filename().string() + ".";
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string path = stem + RandomName() + ".tmp";
    fd_ = ::open(path.c_str(), Flags, mode);
    if (fd_ >= 0) {
      temporary_ = path;
      return Status::Done;
    }
    if (errno != EEXIST || attempt == 99) {
      const int e = errno;
      error = Failure("cannot create", path, e);
      return FailureOf(e);
    }
  }
  return Status::Failed;
}

DurableFile::Status DurableFile::Write(const void* data, size_t size, std::string& error) {
  const char* bytes = static_cast<const char*>(data);
  for (size_t done = 0; done < size;) {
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

DurableFile::Status DurableFile::Commit(bool replace, std::string& error) {
  auto fail = [&](const char* what, const std::string& path) {
    const int e = errno;
    error = Failure(what, path, e);
    Discard();
    return FailureOf(e);
  };
  if (::fsync(fd_) != 0) return fail("cannot write", temporary_);
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return fail("cannot write", temporary_);
  if (replace) {
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) return fail("cannot rename", temporary_);
  } else if (::renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE) != 0) {
    // A file system without RENAME_NOREPLACE: a hard link fails the same way on a name that is taken.
    if (errno == EINVAL && ::link(temporary_.c_str(), target_.c_str()) == 0) {
      ::unlink(temporary_.c_str());
    } else if (errno == EEXIST) {
      error = "'" + target_ + "' exists already";
      Discard();
      return Status::Exists;
    } else {
      return fail("cannot rename", temporary_);
    }
  }
  temporary_.clear();
  SyncFolder(FolderOf(target_));
  return Status::Done;
}

DurableFile::Status WriteFileDurably(const std::string& target, const std::string& bytes, bool replace,
                                     std::string& error) {
  DurableFile f;
  DurableFile::Status s = f.Create(target, error);
  if (s == DurableFile::Status::Done) s = f.Write(bytes.data(), bytes.size(), error);
  if (s == DurableFile::Status::Done) s = f.Commit(replace, error);
  return s;
}

bool DurableFile::SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}
