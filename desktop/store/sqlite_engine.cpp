// The SQLite engine: one file, WAL journal, a long busy timeout so that
// loaders queue behind each other instead of failing.
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "desktop/store/engine.h"

namespace store {

namespace {

// Runs the store's SQL on one SQLite connection, which OpenSqliteEngine sets up and the engine
// closes. Queries hand their rows to a callback; new rows go in either through a writer that skips
// duplicates or by statements of several rows that fail on them. Begin, Commit and Rollback act on
// a whole transaction, or on a savepoint inside it while a batch is open. A Statement ties a
// prepared statement to a scope, so that an early return releases it too.
class Statement {
 public:
  Statement(sqlite3* db, const std::string& sql, std::string& error) {
    if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &s_, nullptr) != SQLITE_OK) {
      error = sqlite3_errmsg(db);
      s_ = nullptr;
    }
  }
  ~Statement() { sqlite3_finalize(s_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  sqlite3_stmt* get() const { return s_; }

 private:
  sqlite3_stmt* s_ = nullptr;
};

// Parameter numbers start at 1. Text is bound without a copy, so `v` must stay alive and unchanged
// until the statement has been stepped.
void Bind(sqlite3_stmt* s, int i, const Value& v) {
  switch (v.kind) {
    case Value::Kind::Null: sqlite3_bind_null(s, i); break;
    case Value::Kind::Integer: sqlite3_bind_int64(s, i, v.integer); break;
    case Value::Kind::Real: sqlite3_bind_double(s, i, v.real); break;
    case Value::Kind::Text:
      sqlite3_bind_text(s, i, v.text.data(), static_cast<int>(v.text.size()), SQLITE_STATIC);
      break;
  }
}

class SqliteEngine : public Engine {
 public:
  explicit SqliteEngine(sqlite3* db) : db_(db) {}
  // With close_v2 a statement not yet finalized delays the closing instead of making it fail.
  ~SqliteEngine() override { sqlite3_close_v2(db_); }

  bool IsPostgres() const override { return false; }
  // In SQLite a column of exactly this type is the rowid itself, so an insert that leaves it out
  // gets a number.
  const char* IdColumn() const override { return "INTEGER PRIMARY KEY"; }
  // length() of a text counts characters; of a blob it counts bytes. The column goes in as given,
  // so the caller quotes it.
  std::string ByteLength(const std::string& column) const override { return "length(CAST(" + column + " AS BLOB))"; }

  bool Execute(const std::string& sql, std::string& error) override {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return true;
    error = message ? message : sqlite3_errmsg(db_);
    sqlite3_free(message);
    return false;
  }

  // Without a sink the statement still runs to its end, as an UPDATE needs. A sink that returns
  // false stops the reading, and that counts as success.
  bool Query(const std::string& sql, const std::vector<Value>& parameters, const RowSink& sink,
             std::string& error) override {
    Statement s(db_, sql, error);
    if (!s.get()) return false;
    for (size_t i = 0; i < parameters.size(); ++i) Bind(s.get(), static_cast<int>(i) + 1, parameters[i]);
    // One Row serves the whole result, so a sink must copy what it wants to keep.
    Row row;
    for (;;) {
      int rc = sqlite3_step(s.get());
      if (rc == SQLITE_DONE) return true;
      if (rc != SQLITE_ROW) {
        error = sqlite3_errmsg(db_);
        return false;
      }
      const int n = sqlite3_column_count(s.get());
      row.resize(static_cast<size_t>(n));
      for (int c = 0; c < n; ++c) {
        Value& v = row[static_cast<size_t>(c)];
        // The kind follows the value stored in this row, not the column's declared type, since
        // SQLite lets the two differ.
        switch (sqlite3_column_type(s.get(), c)) {
          case SQLITE_INTEGER: v = Value::Int(sqlite3_column_int64(s.get(), c)); break;
          case SQLITE_FLOAT: v = Value::Real(sqlite3_column_double(s.get(), c)); break;
          case SQLITE_NULL: v = Value::Null(); break;
          default: {
            // The text is fetched before its size: the fetch may convert the value, and the byte
            // count must be that of the converted one.
            const unsigned char* text = sqlite3_column_text(s.get(), c);
            v = Value::Text(
                std::string(reinterpret_cast<const char*>(text ? text : reinterpret_cast<const unsigned char*>("")),
                            static_cast<size_t>(sqlite3_column_bytes(s.get(), c))));
          }
        }
      }
      if (sink && !sink(row)) return true;
    }
  }

  // IMMEDIATE takes the write lock at once, so the wait for another writer happens here under the
  // busy timeout, not at the first write after a read, where SQLite can refuse without waiting.
  bool Begin(std::string& error) override {
    if (!batch_) return Execute("BEGIN IMMEDIATE", error);
    unit_ = Execute("SAVEPOINT unit", error);
    return unit_;
  }
  // Takes no write lock; under WAL the reads that follow all see the store as it was at the first
  // of them, while a writer goes on.
  bool BeginSnapshot(std::string& error) override { return Execute("BEGIN DEFERRED", error); }
  bool Commit(std::string& error) override {
    if (!batch_) return Execute("COMMIT", error);
    unit_ = false;
    return Execute("RELEASE SAVEPOINT unit", error);
  }
  // In a batch this undoes the current unit alone and keeps the units before it. ROLLBACK TO
  // leaves the savepoint standing, hence the RELEASE after it.
  void Rollback() override {
    std::string ignored;
    if (batch_) {
      if (unit_) Execute("ROLLBACK TO SAVEPOINT unit; RELEASE SAVEPOINT unit", ignored);
      unit_ = false;
      return;
    }
    // SQLite ends the transaction by itself on some errors, and a ROLLBACK with none open would be
    // an error.
    if (!sqlite3_get_autocommit(db_)) Execute("ROLLBACK", ignored);
  }
  bool InTransaction() const override { return !sqlite3_get_autocommit(db_); }
  bool BeginBatch(std::string& error) override {
    batch_ = Execute("BEGIN IMMEDIATE", error);
    unit_ = false;
    return batch_;
  }
  bool CommitBatch(std::string& error) override {
    // Cleared first, so that the Rollback below ends the whole transaction and not a savepoint: a
    // COMMIT that fails can leave it open.
    batch_ = unit_ = false;
    if (Execute("COMMIT", error)) return true;
    Rollback();
    return false;
  }
  void RollbackBatch() override {
    batch_ = unit_ = false;
    Rollback();
  }
  bool Retryable(const std::string&) const override { return false; }
  bool LockSchema(std::string&) override { return true; }  // BEGIN IMMEDIATE already serialises writers

  // The conflict clause names no columns, so a clash with any unique key skips the row, while a
  // broken NOT NULL still fails. The writer owns the statement from here on.
  std::unique_ptr<RowWriter> InsertIgnoringDuplicates(const std::string& table, const std::vector<std::string>& columns,
                                                      const std::vector<std::string>&, std::string& error) override {
    sqlite3_stmt* s = nullptr;
    const std::string sql = InsertSql(table, columns, " ON CONFLICT DO NOTHING");
    if (sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &s, nullptr) !=
        SQLITE_OK) {
      error = sqlite3_errmsg(db_);
      sqlite3_finalize(s);
      return nullptr;
    }
    return std::make_unique<Writer>(db_, s);
  }
  // A duplicate here is an error. Statements that went in before a failing one stay until the
  // caller rolls its transaction back.
  bool InsertPlain(const std::string& table, const std::vector<std::string>& columns, const std::vector<Row>& rows,
                   std::string& error) override {
    // Several rows to a statement: a statement's step costs more than its
    // row's values (a load adds a row for each of its questionnaires).
    constexpr size_t Batch = 32;
    const std::string one = InsertSql(table, columns, "");
    auto sql = [&](size_t count) {
      std::string text = one;
      // The last " (" opens the list of marks, so two rows of two columns end in "VALUES (?, ?),
      // (?, ?)".
      const std::string values = one.substr(one.rfind(" ("));
      for (size_t i = 1; i < count; ++i) text += "," + values;
      return text;
    };
    // Prepared at the first full run and used again: 70 rows go in as 32, 32 and 6, with two
    // statements prepared.
    std::unique_ptr<Statement> batch;
    for (size_t at = 0; at < rows.size();) {
      const size_t count = std::min(Batch, rows.size() - at);
      std::unique_ptr<Statement> rest;
      if (count == Batch && !batch) batch = std::make_unique<Statement>(db_, sql(Batch), error);
      if (count < Batch) rest = std::make_unique<Statement>(db_, sql(count), error);
      sqlite3_stmt* s = (count == Batch ? batch : rest)->get();
      if (!s) return false;
      // Marks are numbered across the rows: with 3 columns, r = 2 and i = 1 give mark 8. Each row
      // must therefore have as many values as there are columns.
      for (size_t r = 0; r < count; ++r)
        for (size_t i = 0; i < rows[at + r].size(); ++i)
          Bind(s, static_cast<int>(r * columns.size() + i) + 1, rows[at + r][i]);
      if (sqlite3_step(s) != SQLITE_DONE) {
        error = sqlite3_errmsg(db_);
        return false;
      }
      sqlite3_reset(s);
      at += count;
    }
    return true;
  }

 private:
  // Binds each value as it comes and steps the one prepared statement at the
  // end of each row; the texts are bound without a copy.
  class Writer : public RowWriter {
   public:
    Writer(sqlite3* db, sqlite3_stmt* s) : db_(db), s_(s) {}
    ~Writer() override { sqlite3_finalize(s_); }
    void Null() override { sqlite3_bind_null(s_, ++next_); }
    void Int(int64_t v) override { sqlite3_bind_int64(s_, ++next_, v); }
    void Real(double v) override { sqlite3_bind_double(s_, ++next_, v); }
    void Text(const char* text, size_t size) override {
      // A null pointer would bind NULL, not the empty text.
      sqlite3_bind_text(s_, ++next_, text ? text : "", static_cast<int>(size), SQLITE_STATIC);
    }
    // Texts must live until this call. Bindings survive the reset, so every column needs a value
    // for each row, in column order.
    bool End(std::string& error) override {
      next_ = 0;
      const int rc = sqlite3_step(s_);
      if (rc != SQLITE_DONE) error = sqlite3_errmsg(db_);
      sqlite3_reset(s_);
      if (rc != SQLITE_DONE) return false;
      // 1 for a row that went in, 0 for one skipped as a duplicate.
      inserted_ += sqlite3_changes(db_);
      return true;
    }
    // Each row went in at its End, so nothing is left to send and only the count is handed over.
    bool Finish(int64_t& inserted, std::string&) override {
      inserted = inserted_;
      return true;
    }

   private:
    sqlite3* db_;
    sqlite3_stmt* s_;
    int next_ = 0;
    int64_t inserted_ = 0;
  };

  static std::string InsertSql(const std::string& table, const std::vector<std::string>& columns, const char* tail) {
    std::string sql = "INSERT INTO " + QuoteIdentifier(table) + " (";
    std::string marks;
    for (size_t i = 0; i < columns.size(); ++i) {
      sql += (i ? ", " : "") + QuoteIdentifier(columns[i]);
      marks += i ? ", ?" : "?";
    }
    return sql + ") VALUES (" + marks + ")" + tail;
  }

  sqlite3* db_;
  // batch_: a batch's transaction is open. unit_: the savepoint inside it exists, so Rollback may
  // name it.
  bool batch_ = false, unit_ = false;
};

}  // namespace

// A folder that cannot be made shows as the failure to open. NOMUTEX leaves out the connection's
// own lock, so two threads must not use one engine at the same time.
std::unique_ptr<Engine> OpenSqliteEngine(const std::string& path, std::string& error) {
  std::error_code ec;
  std::filesystem::path folder = std::filesystem::path(path).parent_path();
  if (!folder.empty()) std::filesystem::create_directories(folder, ec);
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr) !=
      SQLITE_OK) {
    // A failed open usually still gives a handle, which holds the message and has to be closed
    // after it is read.
    error = "cannot open the store '" + path + "': " + (db ? sqlite3_errmsg(db) : "out of memory");
    sqlite3_close_v2(db);
    return nullptr;
  }
  // Loaders of other processes wait for each other; a minute is generous.
  sqlite3_busy_timeout(db, 120000);
  // The engine owns the connection from here, so the return below closes it. The journal mode
  // stays with the file; the other settings hold for this connection only and are made at each
  // opening.
  auto engine = std::make_unique<SqliteEngine>(db);
  // A checkpoint every 40 MB of journal rather than every 4 MB: a load of
  // many files, a transaction each, then writes the pages that every file
  // touches (the unique key's) to the database file far fewer times. A page
  // cache of up to 256 MB keeps the unique key's pages, which every load
  // touches at random, in memory as the store grows (the default 2 MB holds
  // a few thousand questionnaires' worth, after which each load reads back
  // more of the index than the one before).
  if (!engine->Execute("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON; "
                       "PRAGMA wal_autocheckpoint=10000; PRAGMA cache_size=-262144",
                       error)) {
    error = "cannot open the store '" + path + "': " + error;
    return nullptr;
  }
  return engine;
}

// The shortest of 15 to 17 digits that reads back as the same double: 0.1 stays "0.1", while 0.1 +
// 0.2 needs all 17, "0.30000000000000004".
std::string FormatReal(double value) {
  char text[40];
  for (int precision = 15; precision <= 17; ++precision) {
    std::snprintf(text, sizeof text, "%.*g", precision, value);
    if (std::strtod(text, nullptr) == value) break;
  }
  return text;
}

// A quote inside the name is doubled, so a"b becomes "a""b" and cannot end the identifier early.
std::string QuoteIdentifier(const std::string& name) {
  std::string quoted = "\"";
  for (char c : name) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace store
