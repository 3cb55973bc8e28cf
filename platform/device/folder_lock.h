// An advisory lock (flock) on a lock file inside a host folder. Every program
// that hands files over through a folder takes it around the hand-over: QERN's
// import and export, qerndesk deliver and collect, the conduit for its user
// folders. The single running copy of QERN is such a lock on the device root.
//
// The lock is per process and re-entrant: a second Acquire of the same folder
// in the same process (the import's protection step runs the export) shares
// the first hold instead of blocking on itself. It is released when the last
// holder is destroyed, and by the kernel when the process dies. A forked child
// shares the holds of its parent (flock belongs to the open file).
#pragma once

#include <functional>
#include <memory>
#include <string>

class FolderLock {
 public:
  // Locks `hostFolder`, creating the lock file `lockName` in it (the folder
  // must exist). With `wait`, blocks until the lock is free, calling `onBusy`
  // once first when another process holds it; without, returns nullptr at once
  // when it is held. Also nullptr when the lock file cannot be created or
  // locked (errno tells why).
  static std::unique_ptr<FolderLock> Acquire(const std::string& hostFolder, bool wait,
                                             const std::function<void()>& onBusy = {},
                                             const char* lockName = kDefaultName);
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  // Lock file of the hand-over folders; programs listing a folder skip it.
  static constexpr const char* kDefaultName = ".qern.lock";

  struct Shared;

 private:
  explicit FolderLock(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  std::shared_ptr<Shared> shared_;
};
