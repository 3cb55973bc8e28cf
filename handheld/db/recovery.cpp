// The check of a database file at start-up (cut off, not ours, damaged), the
// new file made visible only when complete, and the copy of what a damaged
// file still holds.
#include "handheld/db/recovery.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "handheld/db/db.h"
#include "handheld/db/reporter.h"
#include "platform/device/device.h"
#include "platform/device/durable_file.h"
#include "platform/text/text.h"

namespace {

// One line of the exchange log ("%s" takes 8-bit text, "%S" wide text).
void LogLine(const char* format, ...) {
  va_list args;
  va_start(args, format);
  CurrentDbReporter().Log(FormatAV(format, args));
  va_end(args);
}

constexpr int kBusyTimeoutMs = 10000;
constexpr const char16_t* PendingSalvagePath = u"\\My Documents\\Personal\\QERN\\QERN.cdb.salvage";
constexpr const char* SideFiles[] = {"-wal", "-shm", "-journal"};
// The tables whose rows are worth reading back; OPTIONS is made anew.
constexpr const char* SalvagedTables[] = {"PASSPORTS",     "PASSPORT", "ALTS",        "RANGE",
                                          "ARRAYS",        "ANKETA",   "ANKETA_TEXT", "CODETBLS",
                                          "CODETBL_VALUE", "LOGRULES", "LOGRULESVAL", "LOGRULE_MSG"};
constexpr size_t kHeaderSize = 100;
constexpr char kMagic[] = "SQLite format 3";  // with its terminator: 16 bytes

bool IsDamage(int rc) {
  int primary = rc & 0xFF;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

bool HostExists(const std::string& path, off_t* size = nullptr) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  if (size) *size = st.st_size;
  return true;
}

bool CopyHostFile(const std::string& from, const std::string& to) {
  std::unique_ptr<FILE, FileCloser> in(std::fopen(from.c_str(), "rb"));
  if (!in) return false;
  std::unique_ptr<FILE, FileCloser> out(std::fopen(to.c_str(), "wb"));
  if (!out) return false;
  std::vector<char> buffer(64 * 1024);
  size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), in.get())) > 0)
    if (std::fwrite(buffer.data(), 1, n, out.get()) != n) return false;
  if (std::ferror(in.get())) return false;
  return std::fclose(out.release()) == 0;
}

void RemoveHostDatabase(const std::string& host) {
  std::remove(host.c_str());
  for (const char* side : SideFiles) std::remove((host + side).c_str());
}

std::u16string Message(sqlite3* db) {
  const void* m = db ? sqlite3_errmsg16(db) : nullptr;
  return m ? std::u16string(static_cast<const char16_t*>(m)) : std::u16string(u"unable to open database file");
}

// One statement, stepped to its end; the first column of its first row.
int FirstRow(sqlite3* db, const char* sql, std::string* text, int64_t* number) {
  sqlite3_stmt* statement = nullptr;
  int rc = sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
  if (rc == SQLITE_OK) {
    rc = sqlite3_step(statement);
    if (rc == SQLITE_ROW) {
      if (text) {
        const unsigned char* t = sqlite3_column_text(statement, 0);
        *text = t ? reinterpret_cast<const char*>(t) : "";
      }
      if (number) *number = sqlite3_column_int64(statement, 0);
      rc = SQLITE_OK;
    } else if (rc == SQLITE_DONE) {
      rc = SQLITE_OK;
    }
  }
  sqlite3_finalize(statement);
  return rc;
}

void PutBigEndian(unsigned char* at, uint32_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) {
    at[i] = static_cast<unsigned char>(value & 0xFF);
    value >>= 8;
  }
}

// The header of a file the store wrote, as far as the rest of the file needs
// it: page size `pageSize`, UTF-8, no free list, no page count (the file's size
// counts). `wal` keeps the write-ahead log readable.
void WriteStandardHeader(unsigned char* h, uint32_t pageSize, bool wal) {
  std::memset(h, 0, kHeaderSize);
  std::memcpy(h, kMagic, 16);
  PutBigEndian(h + 16, pageSize == 65536 ? 1 : pageSize, 2);
  h[18] = h[19] = wal ? 2 : 1;
  h[21] = 64;
  h[22] = 32;
  h[23] = 32;
  PutBigEndian(h + 24, 1, 4);  // change counter
  PutBigEndian(h + 40, 1, 4);  // schema cookie
  PutBigEndian(h + 44, 4, 4);  // schema format
  PutBigEndian(h + 56, 1, 4);  // UTF-8
  PutBigEndian(h + 96, static_cast<uint32_t>(SQLITE_VERSION_NUMBER), 4);
}

bool HeaderLooksSound(const unsigned char* h) {
  if (std::memcmp(h, kMagic, 16) != 0) return false;
  uint32_t size = (static_cast<uint32_t>(h[16]) << 8) | h[17];
  if (size == 1) size = 65536;
  bool powerOfTwo = size >= 512 && size <= 65536 && (size & (size - 1)) == 0;
  return powerOfTwo && h[21] == 64 && h[22] == 32 && h[23] == 32 && (h[18] == 1 || h[18] == 2) &&
         (h[19] == 1 || h[19] == 2);
}

bool RewriteHeader(const std::string& host, const unsigned char* header) {
  int fd = ::open(host.c_str(), O_WRONLY);
  if (fd < 0) return false;
  bool ok = ::pwrite(fd, header, kHeaderSize, 0) == static_cast<ssize_t>(kHeaderSize);
  ::close(fd);
  return ok;
}

// The copy of a damaged file, opened so that its tables can be listed. A
// header that is not the store's is replaced, trying each page size; the page
// count of the header is dropped either way, so that a file cut short is read
// as far as it goes.
sqlite3* OpenDamagedCopy(const std::string& host, bool wal, std::u16string& problem) {
  unsigned char header[kHeaderSize] = {};
  {
    std::unique_ptr<FILE, FileCloser> f(std::fopen(host.c_str(), "rb"));
    if (!f || std::fread(header, 1, kHeaderSize, f.get()) != kHeaderSize) {
      problem = u"the file is too short to hold any table";
      return nullptr;
    }
  }
  std::vector<uint32_t> pageSizes;
  if (HeaderLooksSound(header)) {
    pageSizes.push_back(0);  // keep the header's own
  } else {
    pageSizes = {4096, 1024, 2048, 8192, 16384, 32768, 65536, 512};
  }
  for (uint32_t pageSize : pageSizes) {
    if (pageSize) WriteStandardHeader(header, pageSize, wal);
    PutBigEndian(header + 28, 0, 4);
    if (!RewriteHeader(host, header)) {
      problem = u"the copy of the file cannot be written";
      return nullptr;
    }
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(host.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc == SQLITE_OK) {
      // Damage inside a page is then found when the page is read, not later.
      sqlite3_exec(db, "PRAGMA cell_size_check=ON", nullptr, nullptr, nullptr);
      rc = FirstRow(db, "select count(*) from sqlite_master", nullptr, nullptr);
    }
    if (rc == SQLITE_OK) return db;
    problem = Message(db);
    sqlite3_close(db);
  }
  return nullptr;
}

// Whether the first row from `rowid` on can be read, all its fields
// included. The store looks for `rowid` first: that fails when the page that
// would hold it is damaged.
bool ReadableFrom(sqlite3* db, const std::string& table, int64_t rowid) {
  std::string sql = "select rowid, * from " + table + " where rowid >= ? order by rowid limit 1";
  sqlite3_stmt* statement = nullptr;
  int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_bind_int64(statement, 1, rowid);
    rc = sqlite3_step(statement);
    // A damaged tree may answer with a row before `rowid`: that is no place
    // to go on from.
    if (rc == SQLITE_ROW && sqlite3_column_int64(statement, 0) < rowid) rc = SQLITE_CORRUPT;
  }
  sqlite3_finalize(statement);
  return rc == SQLITE_ROW || rc == SQLITE_DONE;
}

// The first rowid after `from` (which cannot be read) from which the table
// reads again; none when it never does. A damaged page holds one range of
// rowids: the search doubles its step past the damage, then halves back to
// where the readable rows begin.
std::optional<int64_t> ReadableAgainAfter(sqlite3* db, const std::string& table, int64_t from) {
  constexpr int64_t kLast = std::numeric_limits<int64_t>::max();
  int64_t bad = from, step = 1, good = 0;
  for (;;) {
    int64_t x = step == kLast || from > kLast - step ? kLast : from + step;
    if (ReadableFrom(db, table, x)) {
      good = x;
      break;
    }
    bad = x;
    if (x == kLast) return std::nullopt;
    step = step > kLast / 2 ? kLast : step * 2;
  }
  // The span may exceed the signed range: halve it unsigned.
  while (static_cast<uint64_t>(good) - static_cast<uint64_t>(bad) > 1) {
    int64_t middle = bad + static_cast<int64_t>((static_cast<uint64_t>(good) - static_cast<uint64_t>(bad)) / 2);
    if (ReadableFrom(db, table, middle))
      good = middle;
    else
      bad = middle;
  }
  return good;
}

std::string QuotedName(const char* name) {
  std::string quoted = "\"";
  for (const char* c = name; *c; ++c) quoted += *c == '"' ? std::string("\"\"") : std::string(1, *c);
  return quoted + "\"";
}

std::vector<std::string> ColumnNames(sqlite3* db, const std::string& table) {
  std::vector<std::string> names;
  sqlite3_stmt* shape = nullptr;
  if (sqlite3_prepare_v2(db, ("select * from " + QuotedName(table.c_str()) + " limit 0").c_str(), -1, &shape,
                         nullptr) == SQLITE_OK)
    for (int c = 0; c < sqlite3_column_count(shape); ++c) names.push_back(sqlite3_column_name(shape, c));
  sqlite3_finalize(shape);
  return names;
}

// Copies the readable rows of one table, the columns both files know; false
// when a row cannot be written into the target. A damaged tree can lead the
// scan back to rows it has read (a page listed twice, a pointer to an earlier
// page): only rows past the last one copied are taken, and a restart that
// brings no new row skips ahead, so that every row is copied at most once and
// the scan ends after at most `rowLimit` rows.
bool CopyTable(sqlite3* source, sqlite3* target, const std::string& table, int64_t rowLimit, SalvageReport& report) {
  const std::vector<std::string> known = ColumnNames(target, table);
  std::string columns, placeholders;
  int count = 0;
  for (const std::string& name : ColumnNames(source, table)) {
    bool ours = false;
    for (const std::string& k : known) ours = ours || sqlite3_stricmp(k.c_str(), name.c_str()) == 0;
    if (!ours) continue;
    columns += (count ? ", " : "") + QuotedName(name.c_str());
    placeholders += count ? ", ?" : "?";
    ++count;
  }
  if (count == 0) {
    LogLine("Table %s cannot be read: %S", table.c_str(), Message(source).c_str());
    ++report.unreadableParts;
    report.lostRanges.push_back({table, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()});
    return true;
  }
  sqlite3_stmt* insert = nullptr;
  // Each row keeps its rowid, so that what lies around a stretch that could
  // not be read can be found in the copy.
  if (sqlite3_prepare_v2(
          target, ("insert into " + table + " (rowid, " + columns + ") values (?, " + placeholders + ")").c_str(), -1,
          &insert, nullptr) != SQLITE_OK) {
    LogLine("Table %s cannot be written: %S", table.c_str(), Message(target).c_str());
    report.writeFailed = true;
    sqlite3_finalize(insert);
    return false;
  }
  sqlite3_stmt* rows = nullptr;
  sqlite3_prepare_v2(source,
                     ("select rowid, " + columns + " from " + table + " where rowid >= ? order by rowid").c_str(), -1,
                     &rows, nullptr);
  constexpr int64_t kFirst = std::numeric_limits<int64_t>::min();
  int64_t from = kFirst, read = 0;
  bool ok = true, ended = false;
  // Where the scan was last started, and whether a row was copied since.
  bool progress = true;
  for (int64_t attempts = 0; ok && rows && !ended; ++attempts) {
    if (attempts > rowLimit) {
      LogLine("Table %s: the rows from row %lld on are not read: the table is damaged throughout", table.c_str(),
              static_cast<long long>(from));
      ++report.unreadableParts;
      report.lostRanges.push_back({table, from, std::numeric_limits<int64_t>::max()});
      break;
    }
    sqlite3_reset(rows);
    sqlite3_bind_int64(rows, 1, from);
    int rc;
    bool wentBack = false;
    while ((rc = sqlite3_step(rows)) == SQLITE_ROW) {
      const int64_t rowid = sqlite3_column_int64(rows, 0);
      if (rowid < from) {
        LogLine("Table %s: the table leads back to row %lld after row %lld", table.c_str(),
                static_cast<long long>(rowid), static_cast<long long>(from - 1));
        wentBack = true;
        break;
      }
      if (read >= rowLimit) {
        LogLine("Table %s: more rows than the file can hold; the rows from row %lld on are not read", table.c_str(),
                static_cast<long long>(rowid));
        ++report.unreadableParts;
        report.lostRanges.push_back({table, rowid, std::numeric_limits<int64_t>::max()});
        ended = true;
        break;
      }
      sqlite3_bind_int64(insert, 1, rowid);
      for (int c = 0; c < count; ++c) sqlite3_bind_value(insert, c + 2, sqlite3_column_value(rows, c + 1));
      if (sqlite3_step(insert) != SQLITE_DONE) {
        LogLine("Table %s cannot be written: %S", table.c_str(), Message(target).c_str());
        report.writeFailed = true;
        ok = false;
        break;
      }
      sqlite3_reset(insert);
      ++read;
      progress = true;
      if (rowid == std::numeric_limits<int64_t>::max()) {
        ended = true;
        break;
      }
      from = rowid + 1;
    }
    if (!ok || ended || rc == SQLITE_DONE) break;
    if (wentBack && progress) {
      // Looked for again from the row after the last one copied: the search
      // by rowid may pass the page that led back.
      progress = false;
      continue;
    }
    std::u16string problem = wentBack ? std::u16string(u"the table leads back to rows read before") : Message(source);
    ++report.unreadableParts;
    std::optional<int64_t> again = ReadableAgainAfter(source, table, from);
    progress = false;
    if (!again) {
      LogLine("Table %s: the rows from row %lld on cannot be read (%S)", table.c_str(), static_cast<long long>(from),
              problem.c_str());
      report.lostRanges.push_back({table, from, std::numeric_limits<int64_t>::max()});
      break;
    }
    LogLine("Table %s: the rows from row %lld to row %lld cannot be read (%S)", table.c_str(),
            static_cast<long long>(from), static_cast<long long>(*again - 1), problem.c_str());
    report.lostRanges.push_back({table, from, *again - 1});
    from = *again;
  }
  sqlite3_finalize(rows);
  sqlite3_finalize(insert);
  report.rowsRead += read;
  LogLine("Table %s: %lld row(s) read", table.c_str(), static_cast<long long>(read));
  return ok;
}

bool WriteHostFileDurably(const std::string& host, const std::string& bytes) {
  std::string error;
  return WriteFileDurably(host, bytes, true, error) == DurableFile::Status::Done;
}

}  // namespace

DbFileCheck CheckDatabaseFile(const char16_t* path, bool everyPage) {
  DbFileCheck check;
  std::string host = HostPath(path);
  struct stat st;
  if (::stat(host.c_str(), &st) != 0) return check;
  check.condition = DbFileCondition::Usable;
  if (!S_ISREG(st.st_mode)) return check;
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(host.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  int64_t options = 0;
  if (rc == SQLITE_OK) {
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    rc = FirstRow(db, "select count(*) from sqlite_master where type = 'table' and name = 'OPTIONS' collate nocase",
                  nullptr, &options);
  }
  std::string verdict = "ok";
  // Every page is looked at once, so that damage inside a table is found now
  // and not by the first export that reads it.
  if (rc == SQLITE_OK && everyPage) rc = FirstRow(db, "PRAGMA quick_check(1)", &verdict, nullptr);
  if (IsDamage(rc)) {
    check.condition = DbFileCondition::Damaged;
    check.problem = Message(db);
  } else if (rc == SQLITE_OK && verdict != "ok") {
    check.condition = DbFileCondition::Damaged;
    // One log line: the check's report may run over several.
    for (char& c : verdict)
      if (c == '\n' || c == '\r') c = ' ';
    check.problem = Utf8ToWide(verdict);
  } else if (rc == SQLITE_OK && options == 0) {
    check.condition = DbFileCondition::WithoutOptions;
  }
  sqlite3_close(db);
  return check;
}

bool PublishDatabaseFile(const char16_t* from, const char16_t* to) {
  std::string source = HostPath(from), target = HostPath(to);
  off_t walSize = 0;
  if (HostExists(source + "-wal", &walSize) && walSize > 0) return false;
  for (const char* side : SideFiles) std::remove((source + side).c_str());
  if (!DurableFile::SyncPath(source)) return false;
  // A log left beside the name would be replayed into the new file: it goes
  // aside (it may be the last part of a file moved away when cut off).
  if (!HostExists(target))
    for (const char* side : SideFiles)
      if (HostExists(target + side)) std::rename((target + side).c_str(), (target + side + ".stale").c_str());
  std::string error;
  return DurableFile::Rename(source, target, true, error) == DurableFile::Status::Done;
}

void RemoveDatabaseFile(const char16_t* path) { RemoveHostDatabase(HostPath(path)); }

bool WritePendingSalvage(const std::u16string& backup, bool damaged) {
  return WriteHostFileDurably(HostPath(PendingSalvagePath),
                              std::string(damaged ? "damaged\n" : "foreign\n") + WideToUtf8(backup) + "\n");
}

bool ReadPendingSalvage(std::u16string& backup, bool& damaged) {
  std::unique_ptr<FILE, FileCloser> f(OpenFile(PendingSalvagePath, "rb"));
  if (!f) return false;
  std::string text;
  char buffer[512];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f.get())) > 0 && text.size() < 4096) text.append(buffer, n);
  size_t first = text.find('\n');
  if (first == std::string::npos) return false;
  size_t second = text.find('\n', first + 1);
  damaged = text.compare(0, first, "damaged") == 0;
  backup = Utf8ToWide(text.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1));
  return !backup.empty();
}

namespace {

constexpr const char16_t* CleanEndPath = u"\\My Documents\\Personal\\QERN\\QERN.cdb.clean";
std::atomic<bool> damageSeen{false};

}  // namespace

bool TakeCleanEndMark() {
  const std::string host = HostPath(CleanEndPath);
  if (::unlink(host.c_str()) != 0) return false;
  // Back after a power cut, the mark would vouch for a session it never saw.
  return DurableFile::SyncFolder(DurableFile::FolderOf(host));
}

void LeaveCleanEndMark() {
  if (damageSeen.load()) return;
  WriteHostFileDurably(HostPath(CleanEndPath), "clean\n");
}

void NoteDatabaseDamage() { damageSeen.store(true); }

void ClearPendingSalvage() {
  std::string host = HostPath(PendingSalvagePath);
  std::remove(host.c_str());
  DurableFile::SyncFolder(DurableFile::FolderOf(host));
}

namespace {

constexpr const char16_t* SettledBackupsPath = u"\\My Documents\\Personal\\QERN\\QERN.cdb.settled";
constexpr const char16_t* BackupFolder = u"\\My Documents\\Personal\\QERN\\";

std::string ReadSmallFile(const char16_t* path, bool* exists = nullptr) {
  std::unique_ptr<FILE, FileCloser> f(OpenFile(path, "rb"));
  if (exists) *exists = f != nullptr;
  std::string text;
  if (!f) return text;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f.get())) > 0 && text.size() < (1u << 20)) text.append(buffer, n);
  return text;
}

// "QERN.cdb.YYYYMMDD-hhmmss[-n].bak" as (stamp, n); false for other names.
bool BackupOrder(const std::u16string& name, std::pair<std::string, int>& order) {
  const std::string text = WideToUtf8(name);
  const std::string prefix = "QERN.cdb.", suffix = ".bak";
  if (text.size() < prefix.size() + 15 + suffix.size() || sqlite3_strnicmp(text.c_str(), prefix.c_str(), 9) != 0 ||
      sqlite3_stricmp(text.c_str() + text.size() - suffix.size(), suffix.c_str()) != 0)
    return false;
  const std::string middle = text.substr(prefix.size(), text.size() - prefix.size() - suffix.size());
  for (size_t i = 0; i < 15; ++i)
    if (i == 8 ? middle[i] != '-' : (middle[i] < '0' || middle[i] > '9')) return false;
  order.first = middle.substr(0, 15);
  order.second = 0;
  if (middle.size() > 15) {
    if (middle[15] != '-' || middle.size() > 20) return false;
    for (size_t i = 16; i < middle.size(); ++i) {
      if (middle[i] < '0' || middle[i] > '9') return false;
      order.second = order.second * 10 + (middle[i] - '0');
    }
  }
  return true;
}

std::u16string LeafName(const std::u16string& path) {
  const size_t slash = path.rfind(u'\\');
  return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool SettledBackupsKnown() {
  bool exists = false;
  ReadSmallFile(SettledBackupsPath, &exists);
  return exists;
}

bool RecordSettledBackup(const std::u16string& backup, const char* how) {
  std::string text = ReadSmallFile(SettledBackupsPath);
  if (!text.empty() && text.back() != '\n') text += '\n';
  text += std::string(how) + " " + WideToUtf8(LeafName(backup)) + "\n";
  return WriteHostFileDurably(HostPath(SettledBackupsPath), text);
}

std::vector<std::u16string> DatabaseBackups() {
  std::vector<std::pair<std::pair<std::string, int>, std::u16string>> found;
  for (const FoundFile& f : FindFiles(std::u16string(BackupFolder) + u"QERN.cdb.*.bak")) {
    std::pair<std::string, int> order;
    if (!f.isFolder && BackupOrder(f.name, order)) found.emplace_back(order, f.name);
  }
  std::sort(found.begin(), found.end());
  std::vector<std::u16string> paths;
  for (const auto& entry : found) paths.push_back(BackupFolder + entry.second);
  return paths;
}

std::u16string UnsettledBackup() {
  std::vector<std::string> settled;
  std::pair<std::string, int> newest{"", -1};
  const std::string text = ReadSmallFile(SettledBackupsPath);
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    const size_t blank = line.find(' ');
    if (blank == std::string::npos) continue;
    const std::string name = line.substr(blank + 1);
    settled.push_back(name);
    std::pair<std::string, int> order;
    if (BackupOrder(Utf8ToWide(name), order) && order > newest) newest = order;
  }
  for (const std::u16string& path : DatabaseBackups()) {
    const std::u16string name = LeafName(path);
    std::pair<std::string, int> order;
    BackupOrder(name, order);
    if (order <= newest) continue;
    bool known = false;
    for (const std::string& s : settled) known = known || sqlite3_stricmp(s.c_str(), WideToUtf8(name).c_str()) == 0;
    if (!known) return path;
  }
  return std::u16string();
}

// The store's own recovery (the recover interface, the page table behind it)
// is built into its shell only, not into the installed library: the rows are
// read here through ordinary queries, around the pages that fail.
bool CopyReadableRows(const std::u16string& source, SalvageReport& report,
                      const std::vector<std::string>& optionalTables) {
  report = SalvageReport();
  std::string original = HostPath(source);
  std::string copy = original + ".read";
  RemoveHostDatabase(copy);
  off_t walSize = 0;
  bool wal = HostExists(original + "-wal", &walSize) && walSize > 0;
  if (!CopyHostFile(original, copy) || (wal && !CopyHostFile(original + "-wal", copy + "-wal"))) {
    LogLine("Cannot make a copy of %S to read", source.c_str());
    report.writeFailed = true;
    RemoveHostDatabase(copy);
    return false;
  }
  std::u16string problem;
  sqlite3* from = OpenDamagedCopy(copy, wal, problem);
  if (!from) {
    LogLine("No table of %S can be read (%S)", source.c_str(), problem.c_str());
    ++report.unreadableParts;
    RemoveHostDatabase(copy);
    return false;
  }
  report.tablesRead = true;
  // No table holds more rows than the file has room for: a scan that would
  // read more is going round in circles.
  int64_t pageSize = 0, pages = 0;
  FirstRow(from, "PRAGMA page_size", nullptr, &pageSize);
  FirstRow(from, "PRAGMA page_count", nullptr, &pages);
  off_t fileSize = 0;
  HostExists(copy, &fileSize);
  if (pageSize > 0) pages = std::max<int64_t>(pages, fileSize / pageSize + 1);
  const int64_t rowLimit = std::max<int64_t>(pages, 1) * std::max<int64_t>(pageSize / 4, 1);
  sqlite3* to = nullptr;
  bool ok = sqlite3_open_v2(HostPath(DatabasePath).c_str(), &to, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                            nullptr) == SQLITE_OK;
  if (ok) {
    sqlite3_busy_timeout(to, kBusyTimeoutMs);
    ok = sqlite3_exec(to, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  if (!ok) report.writeFailed = true;
  std::vector<std::pair<std::string, bool>> tables;  // name, whether a file without it lost something
  for (const char* table : SalvagedTables) tables.emplace_back(table, true);
  for (const std::string& table : optionalTables) tables.emplace_back(table, false);
  for (const auto& [table, expected] : tables) {
    if (!ok) break;
    int64_t present = 0;
    std::string sql =
        "select count(*) from sqlite_master where type = 'table' and name = '" + table + "' collate nocase";
    if (FirstRow(from, sql.c_str(), nullptr, &present) != SQLITE_OK || present == 0) {
      if (!expected) continue;
      LogLine("Table %s is missing", table.c_str());
      ++report.unreadableParts;
      report.lostRanges.push_back({table, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()});
      continue;
    }
    ok = CopyTable(from, to, table, rowLimit, report);
  }
  if (ok) {
    ok = sqlite3_exec(to, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    if (!ok) {
      report.writeFailed = true;
      LogLine("What was read from %S cannot be stored (%S)", source.c_str(), Message(to).c_str());
    }
  }
  if (!ok && to) {
    LogLine("Nothing of %S could be copied into the database (%S)", source.c_str(), Message(to).c_str());
    sqlite3_exec(to, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  sqlite3_close(to);
  sqlite3_close(from);
  RemoveHostDatabase(copy);
  return ok;
}
