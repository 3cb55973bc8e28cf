// The exchange folder of an emulated handheld, and copies into and out of it
// that are whole or absent.
#include "tools/qerndesk/device_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "handheld/base/peer.h"
#include "platform/device/device.h"
#include "platform/device/durable_file.h"
#include "platform/text/text.h"
#include "tools/qerndesk/cli.h"

namespace {

// Finds a handheld's exchange folder, waits for its lock, and compares and writes files.
// UseDeviceRoot gives the host path that LockExchangeFolder then takes, and HolderOf puts a name
// to whoever kept the lock too long. CopyFileWhole and WriteFileWhole both fill a DurableFile at a
// temporary beside the target and end in PutInPlace, which commits only when the steps before it
// succeeded. A status other than Done thus travels through to the end and leaves the target's name
// alone.
std::string Errno(const std::string& what, const std::string& path) {
  const bool full = errno == ENOSPC;
  return what + " '" + path + "': " + std::strerror(errno) + (full ? " (the disk is full; nothing was moved)" : "");
}

// The temporary's fixed name is what a collect killed midway looks for to
// clear it; the creation is exclusive all the same, so that nothing put at
// that name is written through.
bool PutInPlace(DurableFile& out, DurableFile::Status status, std::string& error) {
  // The commit is reached only from Done. The test after it catches a disk that filled up in an
  // earlier write as well as one that fills up in the commit itself.
  if (status == DurableFile::Status::Done) status = out.Commit(true, error);
  if (status == DurableFile::Status::DiskFull) error += " (the disk is full; nothing was moved)";
  return status == DurableFile::Status::Done;
}

}  // namespace

void SyncFolderEntry(const std::string& folder) { DurableFile::SyncFolder(folder); }

std::string TemporaryPathOf(const std::string& path) {
  // "/card/a.dat" gives "/card/.a.dat.tmp". It has to be in the target's own folder, since a
  // rename replaces a file in one step only within one file system.
  const std::filesystem::path p(path);
  return (p.parent_path() / ("." + p.filename().string() + ".tmp")).string();
}

// Sizes come first, so that files of different length are told apart unread; otherwise both are
// held in memory whole. False also covers a missing or unreadable file, so it does not prove that
// the contents differ.
bool SameContent(const std::string& a, const std::string& b) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(a, ec);
  if (ec || std::filesystem::file_size(b, ec) != size || ec) return false;
  std::string x, y, error;
  return ReadWholeFile(a, x, error) && ReadWholeFile(b, y, error) && x == y;
}

namespace {

// "QERN (process 1234)": who holds the flock on `lockFile`, read from the
// kernel's table of locks; empty when it cannot be told.
std::string HolderOf(const std::string& lockFile) {
  struct stat st {};
  if (::stat(lockFile.c_str(), &st) != 0) return std::string();
  // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; the device in hex.
  const std::string id =
      FormatA("%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev), static_cast<unsigned long long>(st.st_ino));
  std::string locks, error;
  if (!ReadWholeFile("/proc/locks", locks, error)) return std::string();
  for (size_t at = 0; at < locks.size();) {
    size_t end = locks.find('\n', at);
    if (end == std::string::npos) end = locks.size();
    char kind[16] = {}, device[64] = {};
    long pid = 0;
    const std::string row = locks.substr(at, end - at);
    // Moved on before the `continue`s below, which would otherwise look at the same row for ever.
    at = end + 1;
    // The widths leave room for the terminators. A process still waiting for a lock has "->" ahead
    // of FLOCK in its row; that shifts the fields, %ld meets a word and fewer than 3 are read, so
    // only holders get through.
    if (std::sscanf(row.c_str(), "%*d: %15s %*s %*s %ld %63s", kind, &pid, device) != 3) continue;
    if (std::strcmp(kind, "FLOCK") != 0 || id != device || pid <= 0) continue;
    std::string name;
    if (ReadWholeFile(FormatA("/proc/%ld/comm", pid), name, error))
      while (!name.empty() && (name.back() == '\n' || name.back() == ' ')) name.pop_back();
    return (name.empty() ? std::string("a program") : name) + FormatA(" (process %ld)", pid);
  }
  return std::string();
}

}  // namespace

bool WaitOption(const CommandLine& line, double& seconds, std::string& error) {
  seconds = 60;
  auto it = line.values.find("--wait");
  if (it == line.values.end()) return true;
  char* end = nullptr;
  const double value = std::strtod(it->second.c_str(), &end);
  // `!(value >= 0)` turns away NaN, which `value < 0` would let pass, and the upper bound turns
  // away "inf". "30s" fails because strtod stops at the 's'. `seconds` keeps its 60 on failure.
  if (it->second.empty() || *end != 0 || !(value >= 0) || value > 1e9) {
    error = "--wait: '" + it->second + "' is not a number of seconds";
    return false;
  }
  seconds = value;
  return true;
}

std::unique_ptr<FolderLock> LockExchangeFolder(const std::string& syncFolder, double waitSeconds, std::string& error) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(waitSeconds);
  bool told = false;
  for (;;) {
    auto lock = FolderLock::Acquire(syncFolder, false);
    if (lock) return lock;
    // Only EWOULDBLOCK means that somebody else has the lock and that waiting may help. The
    // deadline is looked at after an attempt, so a wait of 0 still tries once.
    if (errno != EWOULDBLOCK) {
      error = Errno("cannot lock the exchange folder", syncFolder);
      return nullptr;
    }
    if (!told) {
      std::printf("waiting for QERN to finish with %s\n", syncFolder.c_str());
      std::fflush(stdout);
      told = true;
    }
    if (std::chrono::steady_clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::string holder = HolderOf(syncFolder + "/" + FolderLock::kDefaultName);
  if (holder.empty()) holder = "another program";
  error = "the exchange folder '" + syncFolder + "' is still held by " + holder + " after " +
          FormatA("%g", waitSeconds) +
          " seconds (QERN may be showing a message that waits for a tap); nothing was moved";
  return nullptr;
}

bool UseDeviceRoot(const std::string& root, std::string& syncFolder, std::string& error) {
  std::error_code ec;
  if (root.empty() || !std::filesystem::is_directory(root, ec)) {
    error = "the device root '" + root + "' is not a folder";
    return false;
  }
  ::setenv("QERN_DEVICE_ROOT", std::filesystem::absolute(root, ec).string().c_str(), 1);
  // Asked for only after the variable is set, so that the path is that of the new root. Trailing
  // slashes go because callers append "/" and a name.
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
  // Skipped when the temporary could not be created. An empty source ends at the first read with
  // the status still Done, and so gives an empty file at `to`.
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
