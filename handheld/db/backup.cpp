// CREATE DATABASE and DROP DATABASE: a new empty file, and a dropped one
// kept aside as a dated backup.
#include <sys/stat.h>

#include <cstdio>

#include "handheld/db/db.h"
#include "handheld/db/internal.h"
#include "handheld/db/recovery.h"
#include "handheld/db/reporter.h"
#include "platform/device/device.h"
#include "platform/device/durable_file.h"
#include "platform/text/text.h"

using namespace db_internal;

namespace {

// 'path' of "CREATE DATABASE 'path'" (quotes doubled inside).
bool QuotedArgument(std::u16string_view rest, std::u16string& out) {
  size_t i = 0;
  while (i < rest.size() && rest[i] == u' ') ++i;
  if (i >= rest.size() || rest[i] != u'\'') return false;
  ++i;
  out.clear();
  while (i < rest.size()) {
    // A doubled quote stands for one quote in the path and a single one ends it, so 'a''b' gives
    // a'b. After the closing quote only what Trimmed strips, blanks and semicolons, may follow.
    if (rest[i] == u'\'') {
      if (i + 1 < rest.size() && rest[i + 1] == u'\'') {
        out.push_back(u'\'');
        i += 2;
        continue;
      }
      return Trimmed(rest.substr(i + 1)).empty();
    }
    out.push_back(rest[i++]);
  }
  // The text ran out before a closing quote; `out` then holds a partial path that the caller must
  // not use.
  return false;
}

bool CreateEmptyDatabase(const std::u16string& handheldPath, std::u16string& error) {
  std::string host = HostPath(handheldPath);
  struct stat st;
  // SQLITE_OPEN_CREATE opens an existing file without complaint, so an existing one has to be
  // refused here first.
  if (::stat(host.c_str(), &st) == 0) {
    error = u"database file already exists";
    return false;
  }
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(host.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  // SQLite creates the file's content lazily: switching to WAL writes the header, and the mode
  // stays with the file for later connections.
  if (rc == SQLITE_OK) rc = sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
  // The message is read from the handle, so this must come before the close; the handle is closed
  // on failure too.
  if (rc != SQLITE_OK) error = ErrorText(db);
  sqlite3_close(db);
  return rc == SQLITE_OK;
}

}  // namespace

std::u16string FreeBackupName(const std::u16string& handheldPath) {
  SystemTime now = GetLocalTime();
  std::u16string stamp =
      FormatW(u"%04d%02d%02d-%02d%02d%02d", now.year, now.month, now.day, now.hour, now.minute, now.second);
  std::u16string backup;
  for (int n = 0; n < 1000; ++n) {
    // The first try has no number: x.cdb gives x.cdb.20240305-140709.bak, and if that exists,
    // x.cdb.20240305-140709-1.bak.
    backup = handheldPath + u"." + stamp + (n ? FormatW(u"-%d", n) : std::u16string()) + u".bak";
    if (!FileExists(backup)) break;
  }
  return backup;
}

bool MoveDatabaseFiles(const std::u16string& from, const std::u16string& to) {
  std::string host = HostPath(from), hostTo = HostPath(to);
  // The main file goes first: if it cannot be renamed, its side files have not been touched and
  // still match it.
  if (std::rename(host.c_str(), hostTo.c_str()) != 0) return false;
  // SQLite finds these files by the database's name plus the suffix, and -wal may hold committed
  // changes not yet in the main file, so they must take the new name too.
  for (const char* side : {"-wal", "-shm", "-journal"}) {
    std::string sideFrom = host + side;
    struct stat st;
    if (::stat(sideFrom.c_str(), &st) == 0) std::rename(sideFrom.c_str(), (hostTo + side).c_str());
  }
  // The renames are durable once their folder is.
  DurableFile::SyncFolder(DurableFile::FolderOf(hostTo));
  return true;
}

// A database file that is dropped may still hold questionnaires: it is moved
// aside as a dated backup and never destroyed.
bool KeepDatabaseAsBackup(const std::u16string& handheldPath, const std::u16string& backup) {
  if (!MoveDatabaseFiles(handheldPath, backup)) return false;
  CurrentDbReporter().Log(FormatA("Database %S kept as %S", handheldPath.c_str(), backup.c_str()));
  DebugPrintf("Database %s kept as %s\n", HostPath(handheldPath).c_str(), HostPath(backup).c_str());
  return true;
}

// False has two meanings, told apart by `handled`: not one of these two statements, or one that
// failed and was reported through Fail.
bool DbRecordset::OpenSpecial(const std::u16string& source, bool* handled) {
  std::u16string text = Trimmed(source);
  bool create = StartsWithNoCase(text, u"CREATE DATABASE");
  bool drop = StartsWithNoCase(text, u"DROP DATABASE");
  *handled = create || drop;
  if (!*handled) return false;
  std::u16string path;
  // 15 and 13 are the lengths of "CREATE DATABASE" and "DROP DATABASE".
  if (!QuotedArgument(std::u16string_view(text).substr(create ? 15 : 13), path))
    return Fail(SQLITE_ERROR, u"near \"DATABASE\": syntax error");
  if (create) {
    std::u16string error;
    if (!CreateEmptyDatabase(path, error)) return Fail(SQLITE_CANTOPEN, error);
  } else {
    if (!FileExists(path)) return Fail(SQLITE_CANTOPEN, u"no such database file");
    // A dropped file is not to be salvaged: noted before it moves.
    const std::u16string backup = FreeBackupName(path);
    // The name contains the time, so it is made once and shared by this record and the move.
    RecordSettledBackup(backup, "dropped");
    if (!KeepDatabaseAsBackup(path, backup)) return Fail(SQLITE_IOERR, u"the database file cannot be moved aside");
  }
  open_ = true;
  return true;
}
