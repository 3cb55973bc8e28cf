// Counts the process's fsync and fdatasync calls: linked into a benchmark,
// fsync_counter.cpp puts wrappers before the C library's, through which
// SQLite's syncs pass.
#pragma once

// Calls since the program started.
long long FsyncCalls();
