// Files that appear whole or not at all, and that stay once said written: the
// bytes go to a temporary in the target's folder, which is fsynced, renamed
// onto the target, and the folder fsynced. The temporary is created
// exclusively (O_CREAT | O_EXCL | O_NOFOLLOW): a file or a symbolic link
// someone put at its name is never written through or over. Every writer of
// the tree goes through here, so that a full disk is told apart the same way
// everywhere: as the Status DiskFull, a value the caller carries up.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>

class DurableFile {
 public:
  enum class Status { Done, DiskFull, Exists, Failed };

  DurableFile() = default;
  // A temporary neither committed nor kept is removed.
  ~DurableFile();
  DurableFile(const DurableFile&) = delete;
  DurableFile& operator=(const DurableFile&) = delete;

  // Makes the temporary for `target`: ".<name>.<six random letters>.tmp", or
  // `temporary` when given (a fixed name others look for, used under a lock
  // of the folder; what is at that name already, a temporary left by a
  // killed run, is removed first, and the creation is exclusive all the
  // same). `mode` as open's, less the umask.
  Status Create(const std::string& target, std::string& error, const std::string& temporary = std::string(),
                mode_t mode = 0666);
  // Makes the temporary `temporary` for `target` exclusively and removes
  // nothing: Exists when the name is taken (another writer's temporary).
  Status CreateAt(const std::string& target, const std::string& temporary, std::string& error, mode_t mode = 0666);

  Status Write(const void* data, size_t size, std::string& error);
  // A buffered stream on the temporary, for writers that print; it is
  // flushed by Sync, Keep and Commit. Null when it cannot be had.
  FILE* Stream();
  // Flushes the stream and fsyncs the temporary (it stays open). Nothing may
  // be written after it but through another Sync.
  Status Sync(std::string& error);
  // Syncs (unless Sync just did) and closes the temporary, which stays under
  // its name for the caller to Rename once something else is recorded (a
  // hand-over's commit): it is the caller's from now on. On failure the
  // temporary is removed.
  Status Keep(std::string& error);
  // Keep, then rename onto the target: over a file of that name when
  // `replace`, else only when there is none (Exists, the temporary removed).
  // Then the folder is fsynced, so that the rename stays too.
  Status Commit(bool replace, std::string& error);

  // Renames `from` to `to` (over a file there when `replace`, else Exists,
  // errno EEXIST, when `to` is taken) and fsyncs the folder of `to`, unless
  // the caller fsyncs it once after several renames. Both in one folder.
  static Status Rename(const std::string& from, const std::string& to, bool replace, std::string& error,
                       bool syncFolder = true);
  // fsyncs a file or a folder, so that its bytes, or a rename or removal in
  // it, stay after a crash.
  static bool SyncPath(const std::string& path);
  static bool SyncFolder(const std::string& folder);
  // The folder of `path` ("." for a bare name).
  static std::string FolderOf(const std::string& path);

  int fd() const { return fd_; }
  const std::string& temporary() const { return temporary_; }
  const std::string& target() const { return target_; }

 private:
  // The status of a failed call: ENOSPC and EDQUOT are a full disk.
  static Status FailureOf(int error);
  Status Open(const std::string& path, mode_t mode, std::string& error);
  // Sync (unless done) and close; the temporary stays ours.
  Status Close(std::string& error);
  void Discard();

  int fd_ = -1;
  FILE* stream_ = nullptr;
  bool synced_ = false;
  bool owned_ = true;  // removed when not committed
  std::string target_, temporary_;
};

// `bytes` written as `target` through a DurableFile.
DurableFile::Status WriteFileDurably(const std::string& target, const std::string& bytes, bool replace,
                                     std::string& error, mode_t mode = 0666);
