// The SQLite layer: names in any case, recordsets, fields, quoting,
// transactions and the statement cache.
#include "handheld/db/db.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "handheld/base/base.h"
#include "handheld/db/reporter.h"
#include "handheld/store/testing/store_testing.h"
#include "platform/device/device.h"
#include "platform/registry/device_settings.h"
#include "platform/text/text.h"

namespace {
// Runs connections, recordsets and SQL helpers against the database of a TestDevice made anew in
// each test. Results are checked through the layer's own readers and, in many tests, through the
// device's Rows and Value as well, so that a mistake shared by writing and reading would show.
// Failures are looked for in device.ui().boxes, or in a recorder installed in place of the
// device's reporter. The device is declared first, so connections and recordsets are destroyed
// before it; each recordset likewise goes before its connection.
constexpr auto Fwd = DbCursorType::ForwardOnly;
constexpr auto RO = DbLockType::ReadOnly;
constexpr auto Sql = DbSourceKind::Text;
}  // namespace

// The query asks for `kod` and gets `KOD` back, so the name comes from the table's declaration and
// not from the statement.
TEST(DbTest, NamesInAnyCaseAndFieldNamesAsDeclared) {
  TestDevice device;
  DbConnection connection(DatabasePath);
  ASSERT_TRUE(connection.IsOpen());
  ASSERT_TRUE(ExecuteSql(connection, u"insert into ARRAYS ( PASS_KOD, kod, Name ) values ( 3, 1, 'A' )"));
  ReportingRecordset rows(connection);
  ASSERT_TRUE(rows.Open(u"select kod, name, pass_kod from arrays", Fwd, RO, Sql));
  EXPECT_EQ(rows.GetFieldCount(), 3);
  EXPECT_EQ(std::u16string(rows.GetFieldName(0)), u"KOD");
  EXPECT_EQ(std::u16string(rows.GetFieldName(1)), u"NAME");
  // Three columns end at index 2; one past the last gives null, not an empty text.
  EXPECT_EQ(rows.GetFieldName(3), nullptr);
  // `indate` is declared in small letters, so a reader that simply put names in capitals would
  // fail here.
  ASSERT_TRUE(rows.Open(u"select KOD, indate from ANKETA", Fwd, RO, Sql));
  EXPECT_EQ(std::u16string(rows.GetFieldName(1)), u"indate");
}

TEST(DbTest, FreshResultCountsItsRowsAndValuesHaveTheirDeclaredKinds) {
  TestDevice device;
  DbConnection connection(DatabasePath);
  // The values go in as the quoted texts '1.50', '2.50' and '3.50'; the declared type of the
  // column makes numbers of them.
  for (int i = 1; i <= 3; ++i)
    ASSERT_TRUE(ExecuteSql(connection, FormatW(u"insert into range ( PASS_KOD, ITEM_KOD, NORDER, RNG_FROM, RNG_TO, "
                                               u"NAV_KOD )values ( 1, %d, 0, %s, '1000000000', 0 )",
                                               i, FormatSqlDouble(i + 0.5).c_str())));
  ReportingRecordset rows(connection);
  ASSERT_TRUE(rows.Open(u"select pass_kod, item_kod, rng_from from range order by item_kod", Fwd, RO, Sql));
  // Counted before any move, so the count does not depend on the rows having been read.
  EXPECT_EQ(rows.GetRecordCount(), 3);
  rows.MoveFirst();
  // The kind follows the column's declaration, not the size of the value: both this column and the
  // next hold 1 in the first row.
  EXPECT_EQ(rows.GetValue(0).kind(), DbValueKind::Int16);
  EXPECT_EQ(rows.GetValue(1).kind(), DbValueKind::Int32);
  EXPECT_EQ(rows.GetValue(2).kind(), DbValueKind::Float64);
  EXPECT_DOUBLE_EQ(rows.GetDouble(2), 1.5);
  EXPECT_EQ(rows.GetInt(2), 0);       // a float is not an integer
  EXPECT_EQ(rows.GetDouble(1), 0.0);  // an integer is not a float
  EXPECT_EQ(std::u16string(rows.GetText(1)), u"1");
  EXPECT_EQ(std::u16string(rows.GetText(2)), u"1.5");
  // Positions count from 0, so 2 is the third row, the one with item_kod 3.
  EXPECT_TRUE(rows.MoveTo(2));
  EXPECT_EQ(rows.GetInt(1), 3);
  // Moving past the last row fails and also leaves the recordset at its end, which the checks
  // below rely on.
  EXPECT_FALSE(rows.MoveTo(3));
  EXPECT_TRUE(rows.IsEof());
  EXPECT_EQ(rows.GetValue(0).kind(), DbValueKind::Int32);  // no current row: the integer 0
  // Neither a current row nor a column 7 exists; the text is that of the same integer 0.
  EXPECT_EQ(std::u16string(rows.GetText(7)), u"0");
}

// Opening succeeds for a statement that yields no columns, and the field count of 0 tells it from
// a query. The second Open comes without a Close, so a recordset can be used again directly.
TEST(DbTest, StatementsWithoutRowsOpenWithZeroFields) {
  TestDevice device;
  DbConnection connection(DatabasePath);
  ReportingRecordset rs(connection);
  EXPECT_TRUE(rs.Open(u"insert into codetbls ( KOD, NAME ) values( 21, 'Towns' )", Fwd, RO, Sql));
  EXPECT_EQ(rs.GetFieldCount(), 0);
  EXPECT_TRUE(rs.Open(u"delete from codetbls", Fwd, RO, Sql));
  EXPECT_EQ(rs.GetFieldCount(), 0);
}

TEST(DbTest, TablesTakeNewRowsFieldByFieldInDeclaredCase) {
  TestDevice device;
  DbConnection connection(DatabasePath);
  ReportingRecordset table(connection);
  // Opened by table name instead of by a SELECT, which is the form the tests use for AddNew and
  // SetField.
  ASSERT_TRUE(table.Open(u"anketa", DbCursorType::Static, DbLockType::Pessimistic, DbSourceKind::Table));
  ASSERT_TRUE(table.AddNew());
  EXPECT_TRUE(table.SetField(u"KOD", DbValue::Int32(7)));
  EXPECT_FALSE(table.SetField(u"kod", DbValue::Int32(8)));  // declared KOD: exact case only
  EXPECT_FALSE(table.SetField(u"INDATE", DbValue::Date(1)));
  // The zero byte in the middle would cut the value short, and 0xFF would be spoilt, if the bytes
  // passed through a text on the way.
  std::vector<uint8_t> blob = {0xFF, 0x00, 0x01, 0xFE};
  EXPECT_TRUE(table.SetField(u"ANS", DbValue::Bytes(blob)));
  EXPECT_TRUE(table.SetField(u"indate", DbValue::Date(46374.40625)));
  EXPECT_TRUE(table.SetField(u"FKEY", DbValue::Int16(-1)));
  // The current row reads as the store holds it now.
  EXPECT_EQ(table.GetInt(0), 7);
  EXPECT_EQ(table.GetValue(3).bytes(), blob);
  EXPECT_EQ(table.GetValue(5).kind(), DbValueKind::Int32);  // FKEY is declared INTEGER
  EXPECT_EQ(table.GetInt(5), -1);
  // Closed before the file is read from outside, so the row has to be stored by now.
  table.Close();
  // The fields left unset, ARRAY_KOD and lastdate, stay NULL, and the date is kept as a real
  // number.
  EXPECT_EQ(device.Rows("select KOD, ARRAY_KOD, ANS, FKEY, typeof(indate), lastdate from anketa"),
            std::vector<std::string>{"7|NULL|x'ff0001fe'|-1|real|NULL"});

  ReportingRecordset rows(connection);
  ASSERT_TRUE(rows.Open(u"select ANS, indate, lastdate, ARRAY_KOD from anketa", Fwd, RO, Sql));
  rows.MoveFirst();
  DbValue ans = rows.GetValue(0);
  ASSERT_EQ(ans.kind(), DbValueKind::ByteArray);
  EXPECT_EQ(ans.bytes(), blob);
  EXPECT_EQ(ans.VariantType(), 0x2011);
  DbValue in = rows.GetValue(1);
  ASSERT_EQ(in.kind(), DbValueKind::Date);
  // The fraction is 13/32, which a double holds exactly, so the value can come back without
  // rounding.
  EXPECT_DOUBLE_EQ(in.real(), 46374.40625);
  // A NULL reads as the text `Empty` and, two lines on, as the integer 0; a caller who must tell
  // it from a stored 0 has to ask for the kind.
  EXPECT_EQ(rows.GetValue(2).kind(), DbValueKind::Null);
  EXPECT_EQ(std::u16string(rows.GetText(2)), u"Empty");
  EXPECT_EQ(rows.GetInt(3), 0);
}

TEST(DbTest, FindMovesToTheMatchingRow) {
  TestDevice device;
  DbConnection connection(DatabasePath);
  for (int k : {1, 2, 3})
    ExecuteSql(connection, FormatW(u"insert into arrays ( pass_kod, kod, name ) values ( 1, %d, 'n%d' )", k, k));
  ReportingRecordset table(connection);
  ASSERT_TRUE(table.Open(u"arrays", DbCursorType::Static, DbLockType::Pessimistic, DbSourceKind::Table));
  EXPECT_EQ(table.GetRecordCount(), 3);
  // The argument is a condition on a column, written as in SQL but without `where`.
  ASSERT_TRUE(table.Find(u"kod = 2"));
  ASSERT_FALSE(table.IsEof());
  EXPECT_EQ(std::u16string(table.GetText(2)), u"n2");
  // A search that finds nothing still returns true. The miss shows in IsEof alone, so callers have
  // to check both.
  ASSERT_TRUE(table.Find(u"kod = 9"));
  EXPECT_TRUE(table.IsEof());
}

TEST(DbTest, QuotesAreDoubledAndReadBack) {
  TestDevice device;
  EXPECT_EQ(EscapeSqlQuotes(std::u16string_view(u"O'Neil")), u"O''Neil");
  // Each quote is doubled by itself, whether or not it already stands in a pair: two become four.
  // A text must therefore be escaped exactly once.
  EXPECT_EQ(EscapeSqlQuotes(std::string_view("''")), "''''");
  DbConnection connection(DatabasePath);
  ASSERT_TRUE(ExecuteSql(connection, FormatW(u"insert into arrays ( pass_kod, kod, name ) values ( %d, %d, '%s' )", 1,
                                             1, EscapeSqlQuotes(std::u16string_view(u"O'Neil")).c_str())));
  EXPECT_EQ(device.Value("select name from arrays"), "O'Neil");
  // Texts beyond ASCII read back as they were written, beside ASCII ones.
  ASSERT_TRUE(ExecuteSql(
      connection, u"insert into arrays ( pass_kod, kod, name ) values ( 1, 2, 'Zo\u00eb \u0141\u00f3d\u017a' )"));
  ReportingRecordset rows(connection);
  ASSERT_TRUE(rows.Open(u"select name from arrays order by kod", Fwd, RO, Sql));
  // Read without MoveFirst: after Open the first row is already the current one. The order by kod
  // makes it the ASCII name.
  EXPECT_EQ(std::u16string(rows.GetText(0)), u"O'Neil");
  rows.MoveNext();
  EXPECT_EQ(std::u16string(rows.GetText(0)), u"Zo\u00eb \u0141\u00f3d\u017a");
}

TEST(DbTest, QueryMaxAndMinValue) {
  TestDevice device;
  // Both start at 99, so the zeros expected below must have been written by the call.
  int32_t value = 99, count = 99;
  // No "where" text: the statement has two blanks before "order"; the store takes it.
  ASSERT_TRUE(QueryMaxValue(u"arrays", u"kod", nullptr, value, &count));
  // An empty table is a success with the value 0. Only the count tells it from a table whose
  // largest value is 0.
  EXPECT_EQ(value, 0);
  EXPECT_EQ(count, 0);
  device.Exec("insert into anketa (KOD, ARRAY_KOD, FKEY) values (1, 1, 5), (2, 1, -3), (3, 2, 40)");
  // Array 1 has the keys 5 and -3; the 40 belongs to array 2 and must stay out. Sorted downwards,
  // 5 comes first, and the count is that of the matching rows, 2.
  ASSERT_TRUE(QueryMaxValue(u"anketa", u"fkey", u"where array_kod = 1", value, &count));
  EXPECT_EQ(value, 5);
  EXPECT_EQ(count, 2);
  ASSERT_TRUE(QueryMinValue(u"anketa", u"fkey", u"where array_kod = 1", value));
  EXPECT_EQ(value, -3);
  // The helper returns before it assigns the value, so a failed query leaves the caller's variable
  // as it was.
  EXPECT_FALSE(QueryMaxValue(u"nosuchtable", u"kod", nullptr, value));
}

// The literal is a number for the store whatever separator the device has:
// '1,50' would be kept as text and load as 0.
TEST(DbTest, FormatSqlDoubleIsAlwaysANumberForTheStore) {
  TestDevice device;
  // Rounded to two decimals the number is zero, yet the sign stays in the text.
  EXPECT_EQ(FormatSqlDouble(-0.004), u"'-0.00'");
  // The separator of three letters could not be mistaken for part of a number, so any use of the
  // device's setting would show.
  for (const char16_t* separator : {u".", u",", u"dec"}) {
    SetLocaleInfo(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, separator);
    EXPECT_EQ(FormatSqlDouble(1.5), u"'1.50'");
    DbConnection connection(DatabasePath);
    // The device, and with it the table, lasts over all three rounds; without this the query below
    // would meet the rows of earlier ones.
    ASSERT_TRUE(ExecuteSql(connection, u"delete from range"));
    ASSERT_TRUE(ExecuteSql(connection, FormatW(u"insert into range ( PASS_KOD, ITEM_KOD, NORDER, RNG_FROM, RNG_TO, "
                                               u"NAV_KOD )values ( 1, 1, 0, %s, '1000000000', 0 )",
                                               FormatSqlDouble(1.5).c_str())));
    // SQLite itself joins the type and the value into one text, so the device's separator has no
    // part in the check.
    EXPECT_EQ(device.Value("select typeof(RNG_FROM) || ' ' || RNG_FROM from range"), "real 1.5");
  }
}

TEST(DbTest, FailuresShowTheStoresDescriptionOwnedByTheMainWindow) {
  TestDevice device;
  // An arbitrary address that serves as a mark to compare with the box's owner below.
  Window* mainWindow = reinterpret_cast<Window*>(0x1234);
  MainWindow = mainWindow;
  DbConnection connection(DatabasePath);
  EXPECT_FALSE(ExecuteSql(connection, u"insert into nosuch ( a ) values ( 1 )"));
  ASSERT_EQ(device.ui().boxes.size(), 1u);
  EXPECT_EQ(device.ui().boxes[0].text, u"no such table: nosuch");
  EXPECT_EQ(device.ui().boxes[0].caption, u"Error");
  EXPECT_EQ(device.ui().boxes[0].owner, mainWindow);
  EXPECT_EQ(device.ui().boxes[0].flags, MB_OK);
  // The global outlives this test, so the made-up pointer must not stay behind for the next ones.
  MainWindow = nullptr;

  // A plain recordset reports nothing; a missing database fails to open.
  DbRecordset quiet(connection);
  EXPECT_FALSE(quiet.Open(u"select nothing from nowhere", Fwd, RO, Sql));
  // Still the one box from before: the failed open of the plain recordset added none.
  EXPECT_EQ(device.ui().boxes.size(), 1u);
  // The descriptions remain on the connection, where a caller of a plain recordset can fetch them.
  EXPECT_FALSE(connection.Errors().empty());
}

// The layer itself shows and logs nothing: the installed reporter is told,
// and the shell's one turns that into the boxes and log lines above.
TEST(DbTest, FailuresAndBackupsGoToTheInstalledReporter) {
  TestDevice device;
  RecordingDbReporter reporter;
  // Declared after the recorder and so destroyed before it: the installed pointer does not outlast
  // its object.
  ScopedDbReporter installed(reporter);
  {
    DbConnection connection(DatabasePath);
    EXPECT_FALSE(ExecuteSql(connection, u"select a from nowhere"));
  }
  ASSERT_EQ(reporter.messages.size(), 1u);
  EXPECT_EQ(reporter.messages[0].text, u"no such table: nowhere");
  // The caption arrives as an id; turning it into a text is left to the reporter.
  EXPECT_EQ(reporter.messages[0].captionId, 40013);
  EXPECT_EQ(reporter.messages[0].flags, MB_OK);
  // A connection made with a null path has no database file of its own and is used to create and
  // drop others.
  DbConnection none(nullptr);
  ASSERT_TRUE(ExecuteSql(none, FormatW(u"DROP DATABASE '%s'", DatabasePath)));
  ASSERT_EQ(reporter.logLines.size(), 1u);
  // Finding the prefix at position 0 means the line starts with it. The rest of the backup's name
  // varies and is not compared.
  EXPECT_EQ(reporter.logLines[0].rfind("Database \\My Documents\\Personal\\QERN\\QERN.cdb kept as "
                                       "\\My Documents\\Personal\\QERN\\QERN.cdb.",
                                       0),
            0u);
  // The device's own reporter was replaced, so neither a box nor, on the next line, a log file may
  // appear.
  EXPECT_TRUE(device.ui().boxes.empty());
  EXPECT_FALSE(HostFileExists(device.Path("My Documents/Personal/QERN/QERN.log")));
}

TEST(DbTest, MissingOrForeignFileLeavesTheConnectionClosed) {
  // With false the device starts without a database, so the connection below finds no file.
  TestDevice device(false);
  {
    DbConnection connection(DatabasePath);
    EXPECT_FALSE(connection.IsOpen());
    EXPECT_FALSE(ExecuteSql(connection, u"select * from options"));
    ASSERT_EQ(device.ui().boxes.size(), 1u);
    // This is the text ErrorText gives when there is no database handle to ask.
    EXPECT_EQ(device.ui().boxes[0].text, u"unable to open database file");
  }
  WriteHostFile(device.DatabaseFile(), "this is not a database at all, just some text.......................");
  DbConnection foreign(DatabasePath);
  // SQLite puts off reading a file's content until it is needed, so the connection can only be
  // closed here if the layer reads from the file while opening it.
  EXPECT_FALSE(foreign.IsOpen());
}

TEST(DbTest, CreateAndDropDatabaseKeepTheOldFileAsBackup) {
  TestDevice device(false);
  WriteHostFile(device.Path("My Documents/Personal/QERN/keep"), "");
  DbConnection none(nullptr);
  // Having no path counts as open, unlike a path whose file is missing.
  ASSERT_TRUE(none.IsOpen());
  ASSERT_TRUE(ExecuteSql(none, FormatW(u"CREATE DATABASE '%s'", DatabasePath)));
  EXPECT_FALSE(ExecuteSql(none, FormatW(u"CREATE DATABASE '%s'", DatabasePath)));  // exists already
  {
    // The inner scope closes this connection before the file is dropped.
    DbConnection db(DatabasePath);
    ASSERT_TRUE(db.IsOpen());
    ASSERT_TRUE(ExecuteSql(db, u"create table t (a INTEGER)"));
    ASSERT_TRUE(ExecuteSql(db, u"insert into t (a) values (42)"));
  }
  ASSERT_TRUE(ExecuteSql(none, FormatW(u"DROP DATABASE '%s'", DatabasePath)));
  EXPECT_FALSE(HostFileExists(device.DatabaseFile()));
  // The middle part of the backup's name is not fixed, hence the wildcard; exactly one backup must
  // exist.
  std::vector<FoundFile> backups = FindFiles(u"\\My Documents\\Personal\\QERN\\QERN.cdb.*.bak");
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_NE(ReadHostFile(device.Path("My Documents/Personal/QERN/QERN.log"))
                .find("Database \\My Documents\\Personal\\QERN\\QERN.cdb kept as "),
            std::string::npos);
  // The questionnaires of the old file are still there.
  std::string backup = device.Path("My Documents/Personal/QERN/" + WideToUtf8(backups[0].name));
  // Just this one file is put back under the old name, so the row must be in it and not in a
  // journal beside it.
  WriteHostFile(device.DatabaseFile(), ReadHostFile(backup));
  EXPECT_EQ(device.Value("select a from t"), "42");
}

TEST(DbTest, TransactionsAreWholeOrNothing) {
  TestDevice device;
  DbConnection connection(DatabasePath);
  ASSERT_TRUE(connection.BeginTransaction());
  // Transactions do not nest. The refused second call leaves the first one running, as the
  // Rollback below still succeeds.
  EXPECT_FALSE(connection.BeginTransaction());
  ExecuteSql(connection, u"insert into arrays ( pass_kod, kod, name ) values ( 1, 1, 'a' )");
  ASSERT_TRUE(connection.Rollback());
  // Read from the store after the rollback, where the inserted row must be gone.
  EXPECT_EQ(device.Value("select count(*) from arrays"), "0");
  ASSERT_TRUE(connection.BeginTransaction());
  ExecuteSql(connection, u"insert into arrays ( pass_kod, kod, name ) values ( 1, 1, 'a' )");
  ASSERT_TRUE(connection.Commit());
  EXPECT_EQ(device.Value("select count(*) from arrays"), "1");
}

TEST(DbTest, RepeatedInsertsWithLiteralsKeepTheirValues) {
  TestDevice device;
  DbConnection connection(DatabasePath);
  // Picked to trip the literal rewriter: a question mark and two dashes inside quotes are neither
  // a parameter nor a comment, quotes stand at both ends of a text, and the last text needs a
  // surrogate pair in UTF-16.
  const char16_t* values[] = {
      u"plain", u"O'Brien", u"", u"?", u"-- not a comment", u"'\u0141\u00f3d\u017a''", u"\U0001F600'\u00e9"};
  // The codes run from -5 to 1. The minus sign is not part of a literal, so -5 to -1 share the
  // shape `-?` with 5 to 1 bound, while 0 and 1 use a second shape with a plain `?`.
  int code = -5;
  for (const char16_t* v : values) {
    ASSERT_TRUE(ExecuteSql(connection, FormatW(u"insert into codetbl_value ( CODETBL_KOD, CODE, CODESTR, VALUE2 ) "
                                               u"values( %d, %d, '%d', '%s' )",
                                               21, code, code, EscapeSqlQuotes(std::u16string_view(v)).c_str())));
    ++code;
  }
  // The types are checked along with the values, because a number bound as text, or the reverse,
  // could print the same.
  EXPECT_EQ(
      device.Rows("select CODE, typeof(CODE), CODESTR, typeof(CODESTR), VALUE2 from codetbl_value"),
      (std::vector<std::string>{"-5|integer|-5|text|plain", "-4|integer|-4|text|O'Brien", "-3|integer|-3|text|",
                                "-2|integer|-2|text|?", "-1|integer|-1|text|-- not a comment",
                                "0|integer|0|text|'\u0141\u00f3d\u017a''", "1|integer|1|text|\U0001F600'\u00e9"}));
}

TEST(DbTest, ASavedRowSurvivesTheProcessBeingKilled) {
  TestDevice device;
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  // Forked before the parent opens a connection of its own: a SQLite connection must not be
  // carried across a fork.
  pid_t child = fork();
  if (child == 0) {
    DbConnection connection(DatabasePath);
    bool ok = ExecuteSql(connection, u"insert into arrays ( pass_kod, kod, name ) values ( 1, 1, 'kept' )");
    // The child reports by one byte, since an assertion failing in it would not reach the parent's
    // results.
    char c = ok ? '1' : '0';
    (void)!write(ready[1], &c, 1);
    pause();  // killed here, with the connection still open
    _exit(0);
  }
  char c = 0;
  // Blocks until the child has finished its insert, so the kill cannot come too early.
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  kill(child, SIGKILL);
  // Waits until the child is gone, so that its file locks no longer stand in the way of the read
  // below.
  waitpid(child, nullptr, 0);
  EXPECT_EQ(c, '1');
  EXPECT_EQ(device.Value("select name from arrays where kod = 1"), "kept");
}

// Queries stream their rows: the count, a jump by position and a read from
// the first row again stay exact however far the rows have been read.
TEST(DbTest, StreamedRowsCountJumpAndStartAgain) {
  TestDevice device;
  ASSERT_TRUE(
      device.Exec("with recursive n(k) as (select 1 union all select k + 1 from n where k < 50) "
                  "insert into anketa (KOD, ARRAY_KOD, ANS) select k, 1, randomblob(300) from n"));
  DbConnection connection(DatabasePath);
  ReportingRecordset rows(connection);
  ASSERT_TRUE(rows.Open(u"select KOD, ANS from anketa where array_kod = 1 order by kod", Fwd, RO, Sql));
  // Reads rows 1 to 10 and steps on once more, which leaves row 11 current for the checks below.
  for (int k = 1; k <= 10; ++k, rows.MoveNext()) ASSERT_EQ(rows.GetInt(0), k);
  const uint8_t* bytes = nullptr;
  size_t size = 0;
  ASSERT_TRUE(rows.GetBytes(1, bytes, size));
  EXPECT_EQ(size, 300u);
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + size), rows.GetValue(1).bytes());
  // KOD is an integer column, and GetBytes refuses it instead of handing out its digits.
  EXPECT_FALSE(rows.GetBytes(0, bytes, size));
  // 39 rows have not been read yet at this point; the count must include them.
  EXPECT_EQ(rows.GetRecordCount(), 50);
  EXPECT_EQ(rows.GetInt(0), 11);  // counting kept the current row
  rows.MoveNext();
  EXPECT_EQ(rows.GetInt(0), 12);
  EXPECT_TRUE(rows.MoveTo(3));  // behind: read again from the first row
  // Position 3, counted from 0, is the fourth row.
  EXPECT_EQ(rows.GetInt(0), 4);
  EXPECT_TRUE(rows.MoveTo(44));
  EXPECT_EQ(rows.GetInt(0), 45);
  // The last position is 49, so 50 is one past the end.
  EXPECT_FALSE(rows.MoveTo(50));
  EXPECT_TRUE(rows.IsEof());
  EXPECT_EQ(rows.GetRecordCount(), 50);
  // The recordset stands at its end here, and it must still be able to start over.
  ASSERT_TRUE(rows.MoveFirst());
  int n = 0;
  for (; !rows.IsEof(); rows.MoveNext()) ++n;
  EXPECT_EQ(n, 50);
  EXPECT_FALSE(rows.ReadFailed());
  // A query with a limit of its own is stepped to the row.
  ASSERT_TRUE(rows.Open(u"select KOD from anketa where array_kod = 1 order by kod desc limit 10", Fwd, RO, Sql));
  EXPECT_TRUE(rows.MoveTo(7));
  // From 50 downwards, position 7 holds 50 - 7 = 43.
  EXPECT_EQ(rows.GetInt(0), 43);
  // The limit leaves positions 0 to 9, although the table has 50 matching rows.
  EXPECT_FALSE(rows.MoveTo(10));
  EXPECT_EQ(rows.GetRecordCount(), 10);
  EXPECT_TRUE(device.ui().boxes.empty());
}

// A change made through the connection while one of its results is half read
// neither shows up in that result nor shifts it.
TEST(DbTest, AResultHalfReadIsNotChangedByWritesOnItsConnection) {
  TestDevice device;
  ASSERT_TRUE(
      device.Exec("with recursive n(k) as (select 1 union all select k + 1 from n where k < 20) "
                  "insert into anketa (KOD, ARRAY_KOD) select k, 1 from n"));
  DbConnection connection(DatabasePath);
  ReportingRecordset rows(connection);
  ASSERT_TRUE(rows.Open(u"select KOD from anketa where array_kod = 1 order by kod", Fwd, RO, Sql));
  std::vector<int32_t> read;
  for (rows.MoveFirst(); !rows.IsEof(); rows.MoveNext()) {
    read.push_back(rows.GetInt(0));
    // Stops with 15 rows unread, so the insert, the delete and the new table row all concern what
    // lies ahead of the reader. Prepare calls BeforeWrite for a statement that is not read-only
    // before handing it out.
    if (read.size() == 5) {
      ASSERT_TRUE(ExecuteSql(connection, u"insert into anketa ( KOD, ARRAY_KOD ) values ( 100, 1 )"));
      ASSERT_TRUE(ExecuteSql(connection, u"delete from anketa where kod = 15"));
      // Writes by the second path, field by field instead of by statement. The block closes this
      // recordset before the reading goes on.
      ReportingRecordset table(connection);
      ASSERT_TRUE(table.Open(u"anketa", DbCursorType::Static, DbLockType::Pessimistic, DbSourceKind::Table));
      ASSERT_TRUE(table.AddNew());
      ASSERT_TRUE(table.SetField(u"KOD", DbValue::Int32(101)));
      ASSERT_TRUE(table.SetField(u"ARRAY_KOD", DbValue::Int16(1)));
    }
  }
  std::vector<int32_t> expected;
  // The result as it was when opened: 15 is still in it, 100 and 101 are not.
  for (int k = 1; k <= 20; ++k) expected.push_back(k);
  EXPECT_EQ(read, expected);
  // The changes did reach the table: 20 rows, two added, one deleted.
  EXPECT_EQ(device.Value("select count(*) from anketa"), "21");
}

// Queries of one shape share a prepared statement: each run still gets its
// own values, and what a literal means outside the WHERE clause stays.
TEST(DbTest, RepeatedQueriesWithLiteralsKeepTheirMeaning) {
  TestDevice device;
  ASSERT_TRUE(
      device.Exec("insert into arrays values (1, 1, 'O''Neil'), (2, 2, 'Smith'), (1, 3, '?'), "
                  "(3, 1234567890123456789, 'digits19'), (3, 9223372036854775807, 'largest'), (3, 7, 'small')"));
  DbConnection connection(DatabasePath);
  ReportingRecordset rows(connection);
  // All queries go through one recordset, so each Open gives back the statement of the one before,
  // which can then be taken from the cache again. The SQL is printed when an Open fails.
  auto names = [&](const std::u16string& sql) {
    std::vector<std::u16string> out;
    EXPECT_TRUE(rows.Open(sql, Fwd, RO, Sql)) << WideToUtf8(sql);
    for (rows.MoveFirst(); !rows.IsEof(); rows.MoveNext()) out.push_back(rows.GetText(0));
    return out;
  };
  using Names = std::vector<std::u16string>;
  // The second round meets statements prepared in the first, still holding nothing of the earlier
  // values if the bindings are replaced properly.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(names(u"select name from arrays where name = 'O''Neil'"), Names{u"O'Neil"});
    EXPECT_EQ(names(u"select name from arrays where name = 'Smith'"), Names{u"Smith"});
    // Has the same shape as the two queries above, `where name = ?`; here the bound text happens
    // to be a question mark.
    EXPECT_EQ(names(u"select name from arrays where name = '?'"), Names{u"?"});
    // The 1 after `pass_kod =` becomes a parameter, the 1 after `order by` stays in the text. As a
    // parameter it would be a constant and sort nothing. The question mark sorts before the letter
    // O.
    EXPECT_EQ(names(u"select name from arrays where pass_kod = 1 order by 1"), (Names{u"?", u"O'Neil"}));
    EXPECT_EQ(names(u"select name from arrays where pass_kod = 1 order by 1 desc"), (Names{u"O'Neil", u"?"}));
    EXPECT_EQ(names(u"select name from arrays where pass_kod = 2 or name like '%Ne%' order by kod"),
              (Names{u"O'Neil", u"Smith"}));
    // Integers of 19 digits are 64-bit integers; past 64 bits the store reads
    // a real, as it does without the cache.
    EXPECT_EQ(names(u"select name from arrays where kod = 1234567890123456789"), Names{u"digits19"});
    // One less than the stored number. Doubles of this size are 256 apart, so a value passed
    // through a double could not tell the two apart.
    EXPECT_EQ(names(u"select name from arrays where kod = 1234567890123456788"), Names{});
    // The largest 64-bit integer. Before its last digit the value is 922337203685477580, exactly
    // the limit IntegerLiteralValue allows for a 7, so it is still bound as an integer.
    EXPECT_EQ(names(u"select name from arrays where kod = 9223372036854775807"), Names{u"largest"});
    // Also 19 digits but only the value 7: what counts is the value, not the length.
    EXPECT_EQ(names(u"select name from arrays where kod = 0000000000000000007"), Names{u"small"});
    // The twenty nines do not fit, so LiftLiterals gives up the whole statement and it is prepared
    // as written, with its 3 left in place too.
    EXPECT_EQ(names(u"select name from arrays where pass_kod = 3 and kod < 99999999999999999999 order by kod"),
              (Names{u"small", u"digits19", u"largest"}));
  }
  // The 7 stands before the WHERE and is not lifted. It names its column, and a parameter in its
  // place would change that name.
  ASSERT_TRUE(rows.Open(u"select 7, name from arrays where kod = 2", Fwd, RO, Sql));
  EXPECT_EQ(std::u16string(rows.GetFieldName(0)), u"7");
  EXPECT_EQ(rows.GetInt(0), 7);
}

// LIKE folds case for the letters of every code page the device uses, as it
// does for ASCII, and keeps its wildcards, its ESCAPE and its NULL.
TEST(DbTest, LikeFoldsCaseBeyondAscii) {
  TestDevice device;
  DbConnection connection(DatabasePath);
  const char16_t* names[] = {u"Біла Церква", u"БІЛОКУРАКИНЕ", u"Ёлкино",  u"Übach-Palenberg",
                             u"Łódź",        u"Ærø",          u"50%_off", u"Dover"};
  // Row i gets the code i + 1, and the expected lists below name rows by that code. None of the
  // names holds a quote, so they go in without escaping.
  for (int i = 0; i < 8; ++i)
    ASSERT_TRUE(ExecuteSql(connection, FormatW(u"insert into codetbl_value ( CODETBL_KOD, CODE, CODESTR, VALUE2 ) "
                                               u"values ( 1, %d, '%d', '%s' )",
                                               i + 1, i + 1, names[i])));
  auto codes = [&](const std::u16string& condition) {
    ReportingRecordset rows(connection);
    // The patterns stand in the WHERE clause, so they and the escape character reach LIKE as bound
    // values.
    EXPECT_TRUE(rows.Open(u"select code from codetbl_value where " + condition + u" order by code", Fwd, RO, Sql));
    std::u16string out;
    for (rows.MoveFirst(); !rows.IsEof(); rows.MoveNext()) out += FormatW(u"%d ", rows.GetInt(0));
    return out;
  };
  // The codes found, each followed by a blank. In `æ_ø` the underscore has to match one whole
  // character. The escaped `\_x` finds nothing, since an `o` follows the underscore in `50%_off`.
  // A NULL on the left is never true, so that case gives no rows.
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"value2 like '%біла%'", u"1 "},
      {u"value2 like '%БІЛА%'", u"1 "},
      {u"value2 like 'біл%'", u"1 2 "},
      {u"value2 like '%ёлк%'", u"3 "},
      {u"value2 like 'übach%'", u"4 "},
      {u"value2 like '%ŁÓDŹ'", u"5 "},
      {u"value2 like 'æ_ø'", u"6 "},
      {u"value2 like '%dover%'", u"8 "},
      {u"value2 like 'd_v%r'", u"8 "},
      {u"value2 like '%\\%\\_%' escape '\\'", u"7 "},
      {u"value2 like '%\\_x%' escape '\\'", u""},
      {u"value2 like '%ц%' and codestr like '%1%'", u"1 "},
      {u"null like value2", u""},
  };
  for (const auto& [condition, expected] : cases)
    EXPECT_EQ(codes(condition), expected) << WideToAnsiLossy(condition, 65001);
}
