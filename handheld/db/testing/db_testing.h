// Test support for the SQLite layer: SQL of the test's own, run straight on a
// database file with SQLite itself, and a kill at a chosen write.
#pragma once

#include <string>
#include <vector>

// Runs `sql` on `file` with SQLite itself; every row as texts ("NULL" for a
// NULL, "x'..'" hex for a blob), fields joined by '|'.
std::vector<std::string> SqliteRows(const std::string& file, const std::string& sql);
// Runs statements on `file` with SQLite itself; false on error.
bool SqliteExec(const std::string& file, const std::string& sql);

// In a child process made for the purpose: from now on the process kills
// itself with SIGKILL at its `n`-th write to any database file (1 = the
// first), as a power cut or a kill would stop it there.
void KillAtDatabaseWrite(int n);
