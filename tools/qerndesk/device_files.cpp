#include "tools/qerndesk/device_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "handheld/db/schema.h"
#include "platform/device/device.h"
#include "platform/device/durable_file.h"
#include "platform/text/text.h"
#include "tools/qerndesk/cli.h"

namespace {

std::string Errno(const std::string& what, const std::string& path) {
  const bool full = errno == ENOSPC;
  return what + " '" + path + "': " + std::strerror(errno) + (full ? " (the disk is full; nothing was moved)" : "");
}

// The temporary's fixed name is what a collect killed midway looks for to
// clear it; the creation is exclusive all the same, so that nothing put at
// that name is written through.
bool PutInPlace(DurableFile& out, DurableFile::Status status, std::string& error) {
  if (status == DurableFile::Status::Done) status = out.Commit(true, error);
  if (status == DurableFile::Status::DiskFull) error += " (the disk is full; nothing was moved)";
  return status == DurableFile::Status::Done;
}

}  // namespace

void SyncFolderEntry(const std::string& folder) { DurableFile::SyncFolder(folder); }

std::string TemporaryPathOf(const std::string& path) {
  const std::filesystem::path p(path);
  return (p.parent_path() / ("." + p.filename().string() + ".tmp")).string();
}

bool SameContent(const std::string& a, const std::string& b) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(a, ec);
  if (ec || std::filesystem::file_size(b, ec) != size || ec) return false;
  std::string x, y, error;
  return ReadWholeFile(a, x, error) && ReadWholeFile(b, y, error) && x == y;
}

std::unique_ptr<FolderLock> LockExchangeFolder(const std::string& syncFolder, std::string& error) {
  auto lock = FolderLock::Acquire(syncFolder, true, [&syncFolder] {
    std::printf("waiting for QERN to finish with %s\n", syncFolder.c_str());
    std::fflush(stdout);
  });
  if (!lock) error = Errno("cannot lock the exchange folder", syncFolder);
  return lock;
}

bool UseDeviceRoot(const std::string& root, std::string& syncFolder, std::string& error) {
  std::error_code ec;
  if (root.empty() || !std::filesystem::is_directory(root, ec)) {
    error = "the device root '" + root + "' is not a folder";
    return false;
  }
  ::setenv("QERN_DEVICE_ROOT", std::filesystem::absolute(root, ec).string().c_str(), 1);
  syncFolder = HostPath(SyncFolder);
  while (syncFolder.size() > 1 && syncFolder.back() == '/') syncFolder.pop_back();
  return true;
}

bool CopyFileWhole(const std::string& from, const std::string& to, std::string& error) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    error = Errno("cannot open", from);
    return false;
  }
  DurableFile out;
  DurableFile::Status status = out.Create(to, error, TemporaryPathOf(to), 0644);
  char buffer[65536];
  while (status == DurableFile::Status::Done) {
    ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = Errno("cannot read", from);
      status = DurableFile::Status::Failed;
      break;
    }
    if (n == 0) break;
    status = out.Write(buffer, static_cast<size_t>(n), error);
  }
  ::close(in);
  return PutInPlace(out, status, error);
}

bool WriteFileWhole(const std::string& bytes, const std::string& to, std::string& error) {
  DurableFile out;
  DurableFile::Status status = out.Create(to, error, TemporaryPathOf(to), 0644);
  if (status == DurableFile::Status::Done) status = out.Write(bytes.data(), bytes.size(), error);
  return PutInPlace(out, status, error);
}

bool EqualsNoCase(const std::string& a, const std::string& b) { return WideEqualsNoCase(Utf8ToWide(a), Utf8ToWide(b)); }
