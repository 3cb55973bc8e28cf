// Many array files loaded by a few long-lived workers over one queue: each
// worker has its own connection, may put a run of files into one
// transaction (a savepoint per file), and reads and parses the next file
// while one goes in.
// However many files (or devices handing over) there are, the store sees
// only the workers' connections.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "desktop/store/store.h"

namespace store {

struct QueuedFile {
  std::string path;
  LoadRequest request;
};

// The workers a load runs when none are asked for: one per core, at most 16.
int DefaultLoadJobs();

// Loads `files` with `jobs` workers on the store of `url` (migrated already).
// `report` is called once for each file, from one thread at a time and in the
// order of `files`, once that file and every one before it are done and
// committed. False, with `error`, when no worker could open the store.
// `filesPerBatch` files go into one transaction, a savepoint each.
//
// One by default: measured with 8 workers, 300 files of 200 questionnaires,
// 8 files a transaction took 1.3-1.4x as long as one, with the server's
// durability on as well as off; the savepoints' subtransactions cost more
// than the commits they save where a commit is cheap. Batches pay where each
// commit waits long for the disk.
constexpr size_t DefaultFilesPerBatch = 1;
bool LoadQueued(const std::string& url, const std::vector<QueuedFile>& files, int jobs,
                const std::function<void(size_t, const LoadOutcome&)>& report, std::string& error,
                size_t filesPerBatch = DefaultFilesPerBatch);

}  // namespace store
