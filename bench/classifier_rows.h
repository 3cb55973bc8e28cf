// What the classifier benchmarks share: the 30-byte value a settlement's
// name would have, and CODETBL_VALUE rows written straight through SQLite
// with one prepared statement (their bare baseline, and the filler of the
// dialog benchmark).
#pragma once

#include <sqlite3.h>

#include <cstdio>
#include <string>

namespace benchrows {

// "Settlement number 000000000042": 30 bytes, as a town's name would be.
inline std::string SettlementValue(long code) {
  char text[40];
  std::snprintf(text, sizeof text, "Settlement number %012ld", code);
  return text;
}

// The database file opened for writing, each commit synced; with `wal` in
// the journal mode the handheld's connection uses.
inline sqlite3* OpenForWriting(const std::string& file, bool wal = false) {
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  if (wal) sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
  return db;
}

// The insert prepared once; each Add binds and steps it. Finalized when it
// goes away, which must be before the connection closes.
class ValueRows {
 public:
  explicit ValueRows(sqlite3* db) {
    sqlite3_prepare_v2(db, "insert into codetbl_value ( CODETBL_KOD, CODE, CODESTR, VALUE2 ) values( ?, ?, ?, ? )", -1,
                       &st_, nullptr);
  }
  ~ValueRows() { sqlite3_finalize(st_); }
  ValueRows(const ValueRows&) = delete;
  ValueRows& operator=(const ValueRows&) = delete;

  void Add(int classifier, int code, const std::string& value) {
    const std::string codestr = std::to_string(code);
    sqlite3_bind_int(st_, 1, classifier);
    sqlite3_bind_int(st_, 2, code);
    sqlite3_bind_text(st_, 3, codestr.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st_, 4, value.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(st_);
    sqlite3_reset(st_);
  }

 private:
  sqlite3_stmt* st_ = nullptr;
};

}  // namespace benchrows
