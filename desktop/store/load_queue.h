// Many array files loaded by a few long-lived workers over one queue: each
// worker has its own connection and puts a run of files into one
// transaction, a savepoint per file, reading the next file while one goes in.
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
bool LoadQueued(const std::string& url, const std::vector<QueuedFile>& files, int jobs,
                const std::function<void(size_t, const LoadOutcome&)>& report, std::string& error);

}  // namespace store
