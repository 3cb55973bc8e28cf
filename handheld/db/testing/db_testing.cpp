// SQL of a test's own run on a database file with SQLite itself, and a file
// layer that kills the process at a chosen write.
#include "handheld/db/testing/db_testing.h"

#include <signal.h>
#include <sqlite3.h>

#include <cstdio>

// Gives tests SQL run on a database file over a SQLite connection that lives for one call, and a
// VFS that counts writes down to a SIGKILL. SqliteRows returns an empty list for a failed open or
// prepare just as for a query without rows. KillAtDatabaseWrite makes the counting VFS the
// default; SQLite then calls Open for a file, and the method table set there forwards to the
// former default VFS. The connections opened here name no VFS, so after that call they are counted
// too.
std::vector<std::string> SqliteRows(const std::string& file, const std::string& sql) {
  std::vector<std::string> rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    // SQLite can hand out a handle even when the open fails, so it is closed here as well; closing
    // null does nothing.
    sqlite3_close(db);
    return rows;
  }
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::string row;
      for (int c = 0; c < sqlite3_column_count(st); ++c) {
        if (c) row += "|";
        switch (sqlite3_column_type(st, c)) {
          case SQLITE_NULL: row += "NULL"; break;
          case SQLITE_BLOB: {
            const unsigned char* b = static_cast<const unsigned char*>(sqlite3_column_blob(st, c));
            row += "x'";
            for (int i = 0; i < sqlite3_column_bytes(st, c); ++i) {
              char hex[3];
              std::snprintf(hex, sizeof hex, "%02x", b[i]);
              row += hex;
            }
            row += "'";
            break;
          }
          default: row += reinterpret_cast<const char*>(sqlite3_column_text(st, c));
        }
      }
      rows.push_back(row);
    }
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return rows;
}

bool SqliteExec(const std::string& file, const std::string& sql) {
  sqlite3* db = nullptr;
  bool ok = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
            sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

namespace {

// A file system layer of the store that passes everything to the default one
// and counts the writes.
sqlite3_vfs* realVfs = nullptr;
// Counted down over all files opened through the VFS together: with 3, two writes pass and the
// third one kills.
int writesLeft = 0;

// SQLite holds a pointer to `base`, which must stay the first member so that Real can cast it back
// to the whole struct.
struct CountingFile {
  sqlite3_file base;
  sqlite3_file* real;
};

sqlite3_file* Real(sqlite3_file* f) { return reinterpret_cast<CountingFile*>(f)->real; }

int Close(sqlite3_file* f) { return Real(f)->pMethods->xClose(Real(f)); }
int Read(sqlite3_file* f, void* b, int n, sqlite3_int64 o) { return Real(f)->pMethods->xRead(Real(f), b, n, o); }
int Write(sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
  // Raised before the write is forwarded, so nothing of the n-th write reaches the file.
  if (--writesLeft == 0) raise(SIGKILL);
  return Real(f)->pMethods->xWrite(Real(f), b, n, o);
}
int Truncate(sqlite3_file* f, sqlite3_int64 s) { return Real(f)->pMethods->xTruncate(Real(f), s); }
int Sync(sqlite3_file* f, int flags) { return Real(f)->pMethods->xSync(Real(f), flags); }
int FileSize(sqlite3_file* f, sqlite3_int64* s) { return Real(f)->pMethods->xFileSize(Real(f), s); }
int Lock(sqlite3_file* f, int l) { return Real(f)->pMethods->xLock(Real(f), l); }
int Unlock(sqlite3_file* f, int l) { return Real(f)->pMethods->xUnlock(Real(f), l); }
int CheckLock(sqlite3_file* f, int* r) { return Real(f)->pMethods->xCheckReservedLock(Real(f), r); }
int Control(sqlite3_file* f, int op, void* a) { return Real(f)->pMethods->xFileControl(Real(f), op, a); }
int SectorSize(sqlite3_file* f) { return Real(f)->pMethods->xSectorSize(Real(f)); }
int Characteristics(sqlite3_file* f) { return Real(f)->pMethods->xDeviceCharacteristics(Real(f)); }
int ShmMap(sqlite3_file* f, int i, int s, int e, void volatile** p) {
  return Real(f)->pMethods->xShmMap(Real(f), i, s, e, p);
}
int ShmLock(sqlite3_file* f, int o, int n, int flags) { return Real(f)->pMethods->xShmLock(Real(f), o, n, flags); }
void ShmBarrier(sqlite3_file* f) { Real(f)->pMethods->xShmBarrier(Real(f)); }
int ShmUnmap(sqlite3_file* f, int d) { return Real(f)->pMethods->xShmUnmap(Real(f), d); }

// Version 2 ends with the shared-memory methods; the two null entries belong to version 3.
const sqlite3_io_methods kMethods = {
    2,          Close,           Read,   Write,   Truncate,   Sync,     FileSize, Lock,   Unlock, CheckLock, Control,
    SectorSize, Characteristics, ShmMap, ShmLock, ShmBarrier, ShmUnmap, nullptr,  nullptr};

int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags) {
  CountingFile* file = reinterpret_cast<CountingFile*>(f);
  // The real file object lies right behind this struct, in the room that szOsFile asked for.
  file->real = reinterpret_cast<sqlite3_file*>(file + 1);
  file->base.pMethods = nullptr;
  int rc = realVfs->xOpen(realVfs, name, file->real, flags, outFlags);
  // SQLite calls xClose whenever the methods are set, even after a failed open, so they are set
  // exactly when the real file has some.
  if (file->real->pMethods) file->base.pMethods = &kMethods;
  return rc;
}

}  // namespace

void KillAtDatabaseWrite(int n) {
  // Static because SQLite keeps using the registered object after this function returns.
  static sqlite3_vfs vfs;
  realVfs = sqlite3_vfs_find(nullptr);
  vfs = *realVfs;
  vfs.zName = "kill-at-write";
  vfs.szOsFile = static_cast<int>(sizeof(CountingFile)) + realVfs->szOsFile;
  vfs.xOpen = Open;
  writesLeft = n;
  sqlite3_vfs_register(&vfs, 1);
}
