// Files that appear whole or not at all, and that stay once said written: the
// bytes go to a temporary in the target's folder, which is fsynced, renamed
// onto the target, and the folder fsynced. The temporary is created
// exclusively (O_CREAT | O_EXCL | O_NOFOLLOW): a file or a symbolic link
// someone put at its name is never written through or over.
#pragma once

#include <sys/types.h>

#include <string>

class DurableFile {
 public:
  enum class Status { Done, DiskFull, Exists, Failed };

  DurableFile() = default;
  // A temporary not committed is removed.
  ~DurableFile();
  DurableFile(const DurableFile&) = delete;
  DurableFile& operator=(const DurableFile&) = delete;

  // Makes the temporary for `target`: ".<name>.<six random letters>.tmp", or
  // `temporary` when given (a fixed name others look for; what is at that
  // name already, a temporary left by a killed run, is removed first, and
  // the creation is exclusive all the same). `mode` as open's, less the umask.
  Status Create(const std::string& target, std::string& error, const std::string& temporary = std::string(),
                mode_t mode = 0666);
  Status Write(const void* data, size_t size, std::string& error);
  // fsync, close and rename onto the target: over a file of that name when
  // `replace`, else only when there is none (Exists, the temporary removed).
  // Then the folder is fsynced, so that the rename stays too.
  Status Commit(bool replace, std::string& error);

  // fsyncs a folder, so that a rename or removal in it stays after a crash.
  static bool SyncFolder(const std::string& folder);

  int fd() const { return fd_; }
  const std::string& temporary() const { return temporary_; }
  const std::string& target() const { return target_; }

 private:
  // The status of a failed call: ENOSPC and EDQUOT are a full disk.
  static Status FailureOf(int error);
  void Discard();

  int fd_ = -1;
  std::string target_, temporary_;
};

// `bytes` written as `target` through a DurableFile.
DurableFile::Status WriteFileDurably(const std::string& target, const std::string& bytes, bool replace,
                                     std::string& error);
