// Statements per second through ExecuteSql on one connection for classifier
// rows, beside SQLite inserting the same rows with one prepared statement in
// one transaction.
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/bench_report.h"
#include "handheld/db/db.h"
#include "handheld/db/testing/db_testing.h"
#include "platform/text/text.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

std::u16string Value(int code) { return FormatW(u"Settlement number %012d", code); }  // 30 characters

double ThroughExecuteSql(int rows, bool transaction) {
  DbConnection connection(DatabasePath);
  auto start = Clock::now();
  if (transaction) connection.BeginTransaction();
  for (int code = 1; code <= rows; ++code) {
    std::u16string value = Value(code);
    ExecuteSql(connection, FormatW(u"insert into codetbl_value ( CODETBL_KOD, CODE, CODESTR, VALUE2 ) values( %d, "
                                   u"%d, '%d', '%s' )",
                                   21, code, code, EscapeSqlQuotes(std::u16string_view(value)).c_str()));
  }
  if (transaction) connection.Commit();
  return Seconds(start);
}

double ThroughSqlite(const std::string& file, int rows) {
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  sqlite3_exec(db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
  auto start = Clock::now();
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "insert into codetbl_value ( CODETBL_KOD, CODE, CODESTR, VALUE2 ) values( ?, ?, ?, ? )", -1,
                     &st, nullptr);
  for (int code = 1; code <= rows; ++code) {
    std::string value = WideToUtf8(Value(code));
    std::string codestr = std::to_string(code);
    sqlite3_bind_int(st, 1, 22);
    sqlite3_bind_int(st, 2, code);
    sqlite3_bind_text(st, 3, codestr.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 4, value.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(st);
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  double t = Seconds(start);
  sqlite3_close(db);
  return t;
}

// Each row in a transaction of its own, on one connection.
double ThroughSqliteEach(const std::string& file, int rows) {
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  sqlite3_exec(db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "insert into codetbl_value ( CODETBL_KOD, CODE, CODESTR, VALUE2 ) values( ?, ?, ?, ? )", -1,
                     &st, nullptr);
  auto start = Clock::now();
  for (int code = 1; code <= rows; ++code) {
    std::string value = WideToUtf8(Value(code));
    std::string codestr = std::to_string(code);
    sqlite3_bind_int(st, 1, 23);
    sqlite3_bind_int(st, 2, code);
    sqlite3_bind_text(st, 3, codestr.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 4, value.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(st);
    sqlite3_reset(st);
  }
  double t = Seconds(start);
  sqlite3_finalize(st);
  sqlite3_close(db);
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  int rows = argc > 1 ? std::atoi(argv[1]) : 100000;
  int autocommitRows = argc > 2 ? std::atoi(argv[2]) : 200;
  const int runs = argc > 3 ? std::atoi(argv[3]) : 3;
  TestDevice device;

  benchreport::Samples executeSql, bulk, autocommit, autocommitBulk;
  benchreport::Alternate(
      runs,
      [&] {
        device.Exec("delete from codetbl_value");
        return ThroughExecuteSql(rows, true);
      },
      [&] {
        device.Exec("delete from codetbl_value");
        return ThroughSqlite(device.DatabaseFile(), rows);
      },
      executeSql, bulk);
  benchreport::Alternate(
      runs, [&] { return ThroughExecuteSql(autocommitRows, false) / autocommitRows; },
      [&] { return ThroughSqliteEach(device.DatabaseFile(), autocommitRows) / autocommitRows; }, autocommit,
      autocommitBulk);

  std::printf("%d classifier rows:\n", rows);
  benchreport::Print("ExecuteSql, one transaction", executeSql, "SQLite, one prepared statement, one transaction",
                     bulk);
  std::printf("  %.0f statements/s through ExecuteSql, %.0f rows/s through SQLite (min)\n", rows / executeSql.Min(),
              rows / bulk.Min());
  std::printf("each statement on its own (one commit, one fsync each):\n");
  benchreport::Print("ExecuteSql, per statement", autocommit, "SQLite, prepared, per row", autocommitBulk);
  return 0;
}
