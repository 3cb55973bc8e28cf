// Statements per second through ExecuteSql on one connection for classifier
// rows, beside SQLite inserting the same rows with one prepared statement in
// one transaction.
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/bench_report.h"
#include "bench/classifier_rows.h"
#include "handheld/db/db.h"
#include "handheld/store/testing/store_testing.h"
#include "platform/text/text.h"

namespace {

using benchreport::Clock;
using benchreport::Seconds;

// Zero-padded to twelve digits, so each row carries a text of the same length: code 42 ends in
// 000000000042.
std::u16string Value(int code) { return FormatW(u"Settlement number %012d", code); }  // 30 characters

// Opens the connection before the clock starts, then formats and runs a fresh statement text for
// each row, so formatting and quote escaping count in the result. Without `transaction` nothing
// groups the statements.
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
  // Inside the timed span, so the cost of committing is part of the figure.
  if (transaction) connection.Commit();
  return Seconds(start);
}

// Baseline for the bulk case. Opening and closing stay outside the clock, while the conversion of
// each value to UTF-8 and the COMMIT are inside it.
double ThroughSqlite(const std::string& file, int rows) {
  sqlite3* db = benchrows::OpenForWriting(file);
  auto start = Clock::now();
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  {
    // The inner scope finalizes the statement before sqlite3_close, which would otherwise refuse
    // with SQLITE_BUSY and leave the connection open.
    benchrows::ValueRows insert(db);
    for (int code = 1; code <= rows; ++code) insert.Add(22, code, WideToUtf8(Value(code)));
  }
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  double t = Seconds(start);
  sqlite3_close(db);
  return t;
}

// Each row in a transaction of its own, on one connection.
double ThroughSqliteEach(const std::string& file, int rows) {
  sqlite3* db = benchrows::OpenForWriting(file);
  double t = 0;
  {
    benchrows::ValueRows insert(db);
    auto start = Clock::now();
    for (int code = 1; code <= rows; ++code) insert.Add(23, code, WideToUtf8(Value(code)));
    // Read before the scope ends, so finalizing the statement is not timed.
    t = Seconds(start);
  }
  sqlite3_close(db);
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  int rows = argc > 1 ? std::atoi(argv[1]) : 100000;
  // Far fewer rows than in bulk, since each one waits for its own commit.
  int autocommitRows = argc > 2 ? std::atoi(argv[2]) : 200;
  const int runs = argc > 3 ? std::atoi(argv[3]) : 3;
  TestDevice device;

  benchreport::Samples executeSql, bulk, autocommit, autocommitBulk;
  benchreport::Alternate(
      runs,
      [&] {
        // Empties the table before each half, outside its clock, so neither inserts on top of the
        // other's rows.
        device.Exec("delete from codetbl_value");
        return ThroughExecuteSql(rows, true);
      },
      [&] {
        device.Exec("delete from codetbl_value");
        return ThroughSqlite(device.DatabaseFile(), rows);
      },
      executeSql, bulk);
  // Both halves return seconds per row: 200 rows in 0.5 s give 0.0025, printed as 2.500 ms.
  benchreport::Alternate(
      runs, [&] { return ThroughExecuteSql(autocommitRows, false) / autocommitRows; },
      [&] { return ThroughSqliteEach(device.DatabaseFile(), autocommitRows) / autocommitRows; }, autocommit,
      autocommitBulk);

  std::printf("%d classifier rows:\n", rows);
  benchreport::Print("ExecuteSql, one transaction", executeSql, "SQLite, one prepared statement, one transaction",
                     bulk);
  // The shortest run gives the highest rate: 100000 rows in 0.5 s print as 200000.
  std::printf("  %.0f statements/s through ExecuteSql, %.0f rows/s through SQLite (min)\n", rows / executeSql.Min(),
              rows / bulk.Min());
  std::printf("each statement on its own (one commit, one fsync each):\n");
  benchreport::Print("ExecuteSql, per statement", autocommit, "SQLite, prepared, per row", autocommitBulk);
  return 0;
}
