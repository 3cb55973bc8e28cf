// The database access layer of QERN: one SQL database file on the handheld,
// reached through a connection class, a recordset class with an
// error-reporting variant, and a few functions that build SQL text. The store
// is SQLite; this is the only code that includes its header.
//
// Every operation of the other modules constructs its own DbConnection,
// makes the recordsets it needs and destroys both before it returns
// (recordset before connection: a recordset must not outlive its connection).
//
// The layer's files: connection.cpp (opening, transactions), statements.cpp
// (the SQL literal rewriter and the statement cache), value.h/.cpp (DbValue
// and the store's values), recordset.cpp (streamed queries, tables),
// fields.cpp (the current row's fields), reporting.cpp (error texts,
// ReportingRecordset), reporter.h/.cpp (DbReporter: where messages and log
// lines go), sql_helpers.cpp (ExecuteSql and the SQL text helpers),
// backup.cpp (CREATE and DROP DATABASE, the kept-aside backups); internal.h
// is what they share.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "handheld/db/value.h"

inline constexpr const char16_t* DatabasePath = u"\\My Documents\\Personal\\QERN\\QERN.cdb";

enum class DbCursorType { ForwardOnly = 0, Static = 3 };
enum class DbLockType { ReadOnly = 1, Pessimistic = 2 };
enum class DbSourceKind { Text = 1, Table = 2 };

struct sqlite3;
struct sqlite3_stmt;
class DbRecordset;

class DbConnection {
 public:
  // Opens the database file `dataSource` (a handheld path). Null opens a
  // connection without a database, which only runs "CREATE DATABASE '%s'"
  // and "DROP DATABASE '%s'". Never fails visibly: see IsOpen.
  explicit DbConnection(const char16_t* dataSource);
  ~DbConnection();
  DbConnection(const DbConnection&) = delete;
  DbConnection& operator=(const DbConnection&) = delete;

  bool IsOpen() const { return open_; }

  // A transaction for the operations that must be whole (saving a
  // questionnaire, copying an array, one imported file). Not nestable.
  bool BeginTransaction();
  bool Commit();
  bool Rollback();
  bool InTransaction() const { return inTransaction_; }

  // The ordered error list of the last failure.
  const std::vector<std::u16string>& Errors() const { return errors_; }

  // A number that changes whenever another connection (of this process or
  // any other) has committed a change since it was last read on this one;
  // this connection's own changes leave it as it is. -1 when it cannot be read.
  int64_t DataVersion();

  // Statements and changes run through this connection so far (for the benchmarks).
  long long statementCount() const { return statements_; }
  // From now on every statement the store itself starts on this connection is
  // counted, re-reads and cached statements included (for the benchmarks).
  void TraceStatements();
  long long tracedCount() const { return traced_; }

 private:
  friend class DbRecordset;
  struct CachedStatement;
  // Prepares `sql`; an INSERT's literals are bound as parameters of a cached
  // statement, so that bulk inserts of literal SQL text stay fast.
  sqlite3_stmt* Prepare(const std::u16string& sql, int* status, bool* cached);
  sqlite3_stmt* PrepareStatement(const std::u16string& sql, int* status, bool* cached);
  CachedStatement* Cached(sqlite3_stmt* statement);
  void Release(sqlite3_stmt* statement, bool cached);
  void SetError(int status, const std::u16string& message);
  bool RunSimple(const char* sql);
  // Reads the rest of every result still being stepped on this connection
  // into its recordset before a statement that writes: a change then never
  // shows up in, or shifts, a result half read.
  void BeforeWrite();

  sqlite3* db_ = nullptr;
  bool open_ = false;
  bool hasDatabase_ = false;
  bool inTransaction_ = false;
  long long statements_ = 0;
  std::vector<std::u16string> errors_;
  std::vector<std::unique_ptr<CachedStatement>> cache_;
  std::vector<DbRecordset*> streams_;  // recordsets with a statement being stepped
  sqlite3_stmt* dataVersion_ = nullptr;
  long long traced_ = 0;
};

class DbRecordset {
 public:
  // `connection` must outlive the recordset.
  explicit DbRecordset(DbConnection& connection);
  virtual ~DbRecordset();
  DbRecordset(const DbRecordset&) = delete;
  DbRecordset& operator=(const DbRecordset&) = delete;

  // Called with the store's status code when Open or AddNew fails.
  virtual void OnError(long status);

  // Runs a statement (Text) or opens a table (Table). A query's rows are read
  // from the store as they become current, in one read transaction, without a
  // copy of the result; GetRecordCount reads the rest of the result, and
  // MoveTo steps over the rows before its target without reading them, so
  // both stay exact. A statement that returns no rows succeeds with zero fields.
  bool Open(const std::u16string& source, DbCursorType cursor, DbLockType lock, DbSourceKind kind);
  bool Close();
  bool IsOpen() const { return open_; }
  bool MoveFirst();
  bool MoveNext();
  // Makes the row n places after the first current (n = 0: the first row).
  bool MoveTo(int32_t n);
  bool IsEof() const;
  int32_t GetRecordCount();
  int32_t GetFieldCount() const { return fieldCount_; }
  // The field's name as declared in CREATE TABLE; null when there is no field i.
  // The text belongs to the recordset until the next name read.
  const char16_t* GetFieldName(int index);
  // The field's value in the current row; Int32 0 when there is no open
  // result or no field i.
  DbValue GetValue(int index);
  // The value as text ("Empty" for NULL). Valid until the next text read.
  const char16_t* GetText(int index);
  int32_t GetInt(int index);
  double GetDouble(int index);
  // Views of a byte array or a text of the current row, without a copy; valid
  // while the row stays current. False when the field holds no such value.
  bool GetBytes(int index, const uint8_t*& data, size_t& size);
  bool GetTextView(int index, std::u16string_view& text);
  // True when the store failed while the rows were read after Open (the
  // failure has been passed to OnError; the rows after it are missing).
  bool ReadFailed() const { return readFailed_; }
  // Tables: moves to the first row meeting `criterion` ("kod = %d"); true when
  // the search ran, IsEof tells whether a row was found.
  bool Find(const std::u16string& criterion);
  // Tables: appends a row of NULLs and makes it current.
  bool AddNew();
  // Tables: sets the field declared exactly `name` (letter case included) of
  // the current row and stores the row at once.
  bool SetField(const std::u16string& name, const DbValue& value);

 protected:
  DbConnection& connection() { return connection_; }

 private:
  // What a field of the current row holds, without copying it.
  struct FieldView {
    DbValueKind kind = DbValueKind::Empty;
    int64_t integer = 0;
    double real = 0;
    const char16_t* text = nullptr;  // terminated
    size_t length = 0;               // characters of text, or bytes
    const uint8_t* bytes = nullptr;
  };
  bool Field(int index, FieldView& view);
  void StoreColumn(sqlite3_stmt* statement, int column, int declared, bool copyBytes = true);
  bool Fail(int status, const std::u16string& message);
  bool OpenTable(const std::u16string& table);
  bool OpenSpecial(const std::u16string& source, bool* handled);
  bool LoadTableRow();
  void Reset();
  // The statement being stepped (a query result not yet read to its end).
  bool StartStream(bool restart, const std::u16string* sql = nullptr);
  void StoreRow(bool copyBytes);
  bool Step();
  void ReadRest();
  void ReleaseStream();
  void StepFailed(int status);
  friend class DbConnection;

  DbConnection& connection_;
  DbValue value_;
  DbValue name_;
  bool open_ = false;
  bool tableMode_ = false;
  int32_t fieldCount_ = 0;
  // The names and declared kinds of a result's columns, kept with a cached
  // statement so that a query run again does not describe them again.
  struct Columns {
    std::vector<std::u16string> names;
    std::vector<int> declared;
  };
  std::shared_ptr<const Columns> columns_;
  std::vector<std::u16string> fieldNames_;  // table mode
  // The rows of a query held: one compact cell per field of each row
  // (row-major), texts (each terminated) and byte arrays in pools of their
  // own, so that reading many rows costs no allocation per value.
  struct Cell {
    DbValueKind kind;
    uint32_t length;  // Text: characters; ByteArray: bytes
    union {
      int64_t integer;
      double real;
      size_t offset;  // into the text or byte pool; InStatement: a byte array of the current row
    };
  };
  static constexpr size_t InStatement = static_cast<size_t>(-1);
  // While a statement is stepped the cells hold its current row only, and a
  // byte array stays where the store keeps it.
  std::vector<Cell> cells_;
  std::u16string textPool_;
  std::vector<uint8_t> bytePool_;
  int64_t rowCount_ = 0;  // rows held in the cells
  int64_t current_ = 0;   // index of the current row among them; rowCount_ = none
  int64_t passed_ = 0;    // rows of the result before the first row held
  sqlite3_stmt* stream_ = nullptr;
  bool streamCached_ = false;
  bool readFailed_ = false;
  std::u16string source_;  // the query, for reading it again from its first row
  std::u16string table_;
  int64_t tableRowId_ = 0;  // table mode: the current row, 0 = none
  std::vector<DbValue> tableRow_;
  bool tableRowStale_ = false;  // written since it was read
};

// Reports the store's errors to the user: every error description in a
// message box captioned "Error", owned by the main window, or
// "SQL Error code: %d" when there is none.
class ReportingRecordset : public DbRecordset {
 public:
  explicit ReportingRecordset(DbConnection& connection) : DbRecordset(connection) {}
  ~ReportingRecordset() override;
  void OnError(long status) override;
};

// Runs one statement; a failing one has been reported to the user.
bool ExecuteSql(DbConnection& connection, const std::u16string& sql);
// The largest (smallest) value of `column` in `table` with an optional
// "where" text; 0 when no row matched; `count` receives the row count.
bool QueryMaxValue(const char16_t* table, const char16_t* column, const char16_t* where, int32_t& value,
                   int32_t* count = nullptr);
bool QueryMinValue(const char16_t* table, const char16_t* column, const char16_t* where, int32_t& value,
                   int32_t* count = nullptr);
// Every single quote doubled.
std::u16string EscapeSqlQuotes(std::u16string_view text);
std::string EscapeSqlQuotes(std::string_view text);
// "'%.2f'" with a "." whatever the device's separator: the SQL literal of a
// FLOAT, which the store reads back as a number.
std::u16string FormatSqlDouble(double value);
// A free name "<path>.YYYYMMDD-HHMMSS[-n].bak" for a backup of the database
// file `handheldPath`, made now.
std::u16string FreeBackupName(const std::u16string& handheldPath);
// Moves the database file `handheldPath` and its -wal, -shm and -journal files
// aside as `backup` (logged). A file that may hold questionnaires is never
// destroyed.
bool KeepDatabaseAsBackup(const std::u16string& handheldPath, const std::u16string& backup);
// Renames the database file `from` to `to`, with its -wal, -shm and -journal
// files, durably (the folder is synced). False when the file itself stays.
bool MoveDatabaseFiles(const std::u16string& from, const std::u16string& to);
