// The database connection: opening the SQLite file, transactions, and the
// error of the last statement.
#include <sys/stat.h>

#include "handheld/db/db.h"
#include "handheld/db/internal.h"
#include "platform/device/device.h"

using namespace db_internal;

namespace {
constexpr int kBusyTimeoutMs = 10000;
}  // namespace

DbConnection::DbConnection(const char16_t* dataSource) {
  // Memory statistics cost a global lock on every allocation; nothing reads them.
  static const bool configured = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;
  (void)configured;
  if (!dataSource) {
    open_ = true;  // only for CREATE DATABASE and DROP DATABASE
    return;
  }
  std::string host = HostPath(dataSource);
  struct stat st;
  if (::stat(host.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    SetError(SQLITE_CANTOPEN, u"unable to open database file");
    return;
  }
  // One connection serves one operation on one thread: SQLite need not lock it.
  int rc = sqlite3_open_v2(host.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    sqlite3_extended_result_codes(db_, 1);
    RegisterFoldingLike(db_);
    // Reading the schema tells a database from any other file.
    rc = sqlite3_exec(db_, "select count(*) from sqlite_master", nullptr, nullptr, nullptr);
  }
  if (rc != SQLITE_OK) {
    SetError(rc, ErrorText(db_));
    sqlite3_close(db_);
    db_ = nullptr;
    return;
  }
  // A questionnaire saved survives a crash or power loss right after the save.
  sqlite3_exec(db_, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
  sqlite3_exec(db_, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
  hasDatabase_ = true;
  open_ = true;
}

DbConnection::~DbConnection() {
  // A recordset should not outlive its connection; if one does, it keeps no
  // statement of it.
  for (DbRecordset* r : std::vector<DbRecordset*>(streams_)) r->ReleaseStream();
  if (inTransaction_) Rollback();
  sqlite3_finalize(dataVersion_);
  for (auto& c : cache_) sqlite3_finalize(c->statement);
  cache_.clear();
  if (db_) sqlite3_close(db_);
}

void DbConnection::SetError(int status, const std::u16string& message) {
  errors_.clear();
  if (!message.empty()) errors_.push_back(message);
  (void)status;
}

void DbConnection::TraceStatements() {
  if (!db_) return;
  sqlite3_trace_v2(
      db_, SQLITE_TRACE_STMT,
      [](unsigned, void* context, void*, void* sql) {
        // Statements of triggers come as comments ("--"): count what is run.
        const char* text = static_cast<const char*>(sql);
        if (!text || text[0] != '-' || text[1] != '-') ++static_cast<DbConnection*>(context)->traced_;
        return 0;
      },
      this);
}

int64_t DbConnection::DataVersion() {
  if (!db_) return -1;
  if (!dataVersion_ && sqlite3_prepare_v2(db_, "PRAGMA data_version", -1, &dataVersion_, nullptr) != SQLITE_OK) {
    sqlite3_finalize(dataVersion_);
    dataVersion_ = nullptr;
    return -1;
  }
  int64_t version = -1;
  if (sqlite3_step(dataVersion_) == SQLITE_ROW) version = sqlite3_column_int64(dataVersion_, 0);
  sqlite3_reset(dataVersion_);
  return version;
}

void DbConnection::BeforeWrite() {
  for (DbRecordset* r : std::vector<DbRecordset*>(streams_)) r->ReadRest();
}

bool DbConnection::RunSimple(const char* sql) {
  if (!db_) return false;
  BeforeWrite();
  int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    SetError(rc, ErrorText(db_));
    return false;
  }
  return true;
}

bool DbConnection::BeginTransaction() {
  if (!hasDatabase_ || inTransaction_) return false;
  // IMMEDIATE takes the write lock at once, so a transaction never fails half way
  // for want of it.
  if (!RunSimple("BEGIN IMMEDIATE")) return false;
  inTransaction_ = true;
  return true;
}

bool DbConnection::Commit() {
  if (!inTransaction_) return false;
  if (!RunSimple("COMMIT")) {
    // The store may have rolled back already (a full disk): the commit's own
    // error is what the user must read, not the refusal of a second rollback.
    if (!sqlite3_get_autocommit(db_)) {
      std::vector<std::u16string> failure = errors_;
      RunSimple("ROLLBACK");
      errors_ = failure;
    }
    inTransaction_ = false;
    return false;
  }
  inTransaction_ = false;
  return true;
}

bool DbConnection::Rollback() {
  if (!inTransaction_) return false;
  inTransaction_ = false;
  if (db_ && sqlite3_get_autocommit(db_)) return true;  // the store has rolled it back already
  return RunSimple("ROLLBACK");
}
