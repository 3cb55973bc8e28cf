// Database files that are not fit to be opened as they are: a creation that
// was cut off, a file that is not a database of ours, a damaged file. The
// start-up check tells them apart, a new database becomes visible only when
// it is complete, and what a damaged file still holds can be read back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class DbFileCondition {
  Missing,         // no file of that name
  Usable,          // opens; whatever else is wrong is reported as the store says
  WithoutOptions,  // a database without the OPTIONS table: not one of ours
  Damaged,         // the store finds the file damaged or not a database at all
};

struct DbFileCheck {
  DbFileCondition condition = DbFileCondition::Missing;
  std::u16string problem;  // the store's description when damaged
};

// Looks at the database file `path` (a handheld path): the store's open, the
// OPTIONS table and, with `everyPage`, a quick integrity check of every page
// (without it the cost does not grow with the file: a garbled header or
// schema is still found, damage inside a table only when it is read).
DbFileCheck CheckDatabaseFile(const char16_t* path, bool everyPage = true);

// A session that ends cleanly leaves a mark beside the database; the next
// start takes it away (durably, so that a session cut off from then on leaves
// none) and needs no look at every page. True when the mark was there and is
// gone now; false after an unclean end, a first start, or when it cannot be
// removed (the whole check is then due).
bool TakeCleanEndMark();
// Leaves the mark at a clean end, unless the store reported the file damaged
// during the session (NoteDatabaseDamage): the next start then checks it whole.
void LeaveCleanEndMark();
void NoteDatabaseDamage();

// Gives the finished database file `from` the name `to` in one step, after
// making its content durable (fsync of the file, rename, fsync of the
// folder). False, with nothing renamed, when part of its content still waits
// in a write-ahead log.
bool PublishDatabaseFile(const char16_t* from, const char16_t* to);
// Deletes a database file and its -wal, -shm and -journal files.
void RemoveDatabaseFile(const char16_t* path);

// A file moved aside at start-up whose rows are still to be handed over is
// recorded beside the database until that is done, so that a run cut off in
// between does it at the next start.
bool WritePendingSalvage(const std::u16string& backup, bool damaged);
bool ReadPendingSalvage(std::u16string& backup, bool& damaged);
void ClearPendingSalvage();

// Backups of the database that need no salvage (any more) are listed beside
// it, "salvaged" (what could be read was handed over) or "dropped" (the
// re-creation of a database the user agreed to, or one left half made), one
// line each. A backup newer than every listed one and not listed itself was
// set aside by a start that was cut off before it noted the salvage.
bool SettledBackupsKnown();  // whether the list exists at all
bool RecordSettledBackup(const std::u16string& backup, const char* how);
// Every "QERN.cdb.YYYYMMDD-hhmmss[-n].bak" beside the database, oldest first.
std::vector<std::u16string> DatabaseBackups();
// The oldest backup newer than every settled one and not settled; empty when none.
std::u16string UnsettledBackup();

// A stretch of rows of one table that could not be read: rowids `from` to
// `to` (the whole table when it could not be read at all).
struct LostRows {
  std::string table;
  int64_t from = 0, to = 0;
};

struct SalvageReport {
  bool tablesRead = false;      // the file's list of tables could be read
  bool writeFailed = false;     // what was read could not be stored (a full disk): nothing was copied
  int64_t rowsRead = 0;         // rows copied, every table
  int32_t unreadableParts = 0;  // stretches of rows (or whole tables) that could not be read
  std::vector<LostRows> lostRanges;
};

// Copies every row that can still be read from the tables of the database
// file `source` (a handheld path) into the same tables of DatabasePath, in one
// transaction, each row with its rowid: a table is read row by row around
// damaged pages, a damaged header is mended first. Every scan moves forward
// only and reads no more rows than the file has room for. `optionalTables`
// (which DatabasePath must have) are copied too when the file has them.
// `source` itself is not changed (a copy of it is read). Every part that
// cannot be read is logged. False when nothing could be copied in: no table
// could be read, or a copy of the file or the rows could not be written
// (`writeFailed`).
bool CopyReadableRows(const std::u16string& source, SalvageReport& report,
                      const std::vector<std::string>& optionalTables = {});
