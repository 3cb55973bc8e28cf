// Recordsets: a query's result streamed from its statement, and tables
// opened for new rows and changed fields.
#include <algorithm>
#include <string>

#include "handheld/db/db.h"
#include "handheld/db/internal.h"
#include "platform/text/text.h"

using namespace db_internal;

namespace {

// OpenTable pastes the name into its SQL unquoted and the other table methods reuse it, so
// anything but a plain identifier is refused here. The empty test must come first, because name[0]
// is read right after it.
bool ValidTableName(std::u16string_view name) {
  if (name.empty() || !IsIdentStart(name[0])) return false;
  return std::all_of(name.begin(), name.end(), IsIdentChar);
}

}  // namespace

// ---------------------------------------------------------------------------
// DbRecordset

DbRecordset::DbRecordset(DbConnection& connection) : connection_(connection) {}

// Reset hands the statement back and takes this recordset off the connection's list of streams.
// Both go through connection_, a reference, so the connection must outlive its recordsets.
DbRecordset::~DbRecordset() { Reset(); }

void DbRecordset::OnError(long) {}

// ReleaseStream has to run before the cells and pools are cleared: it still walks cells_ to copy
// byte arrays out of the statement.
void DbRecordset::Reset() {
  ReleaseStream();
  passed_ = 0;
  readFailed_ = false;
  source_.clear();
  columns_.reset();
  open_ = false;
  tableMode_ = false;
  fieldCount_ = 0;
  fieldNames_.clear();
  cells_.clear();
  textPool_.clear();
  bytePool_.clear();
  rowCount_ = 0;
  current_ = 0;
  table_.clear();
  tableRowId_ = 0;
  tableRow_.clear();
}

// The failure path for opening and restarting: the error goes to the connection, the recordset is
// closed, and OnError runs last, so a handler finds it already closed. The result is false so that
// callers can return the call itself.
bool DbRecordset::Fail(int status, const std::u16string& message) {
  connection_.SetError(status, message);
  Reset();
  OnError(status);
  return false;
}

// The cursor and lock types are accepted but have no effect. OpenSpecial sees the source before
// any SQL is prepared, and it is the one kind of source that can open without a database; its
// result counts only when it sets handled.
bool DbRecordset::Open(const std::u16string& source, DbCursorType, DbLockType, DbSourceKind kind) {
  if (open_) Close();
  Reset();
  if (!connection_.open_)
    return Fail(SQLITE_CANTOPEN,
                connection_.errors_.empty() ? u"unable to open database file" : connection_.errors_.front());
  if (!connection_.hasDatabase_) {
    bool handled = false;
    bool ok = OpenSpecial(source, &handled);
    if (handled) return ok;
    return Fail(SQLITE_MISUSE, u"no database is open on this connection");
  }
  bool handled = false;
  bool ok = OpenSpecial(source, &handled);
  if (handled) return ok;
  if (kind == DbSourceKind::Table) return OpenTable(Trimmed(source));

  // Kept for the life of the recordset: MoveFirst and MoveTo run this text again once rows have
  // been passed.
  source_ = source;
  return StartStream(false);
}

// Prepares the query and makes its first row current. The statement stays
// with the recordset while rows remain: that is what streams the result.
bool DbRecordset::StartStream(bool restart, const std::u16string* sql) {
  int status = 0;
  bool cached = false;
  // A jump passes its own SQL, while source_ keeps the original query, so a later restart begins
  // again at the query's first row.
  sqlite3_stmt* statement = connection_.Prepare(sql ? *sql : source_, &status, &cached);
  if (!statement) return Fail(status, connection_.errors_.empty() ? u"" : connection_.errors_.front());
  const int columns = sqlite3_column_count(statement);
  // A restart has the same columns, so their description is kept. On a first open it may come from
  // the cached statement, but only if its number of names equals the statement's column count now;
  // otherwise it is built anew and stored for the next open.
  if (!restart) {
    DbConnection::CachedStatement* entry = cached ? connection_.Cached(statement) : nullptr;
    if (entry && entry->columns && entry->columns->names.size() == static_cast<size_t>(columns)) {
      columns_ = entry->columns;
    } else {
      auto described = std::make_shared<Columns>();
      for (int c = 0; c < columns; ++c) {
        described->declared.push_back(static_cast<int>(DeclaredKind(sqlite3_column_decltype(statement, c))));
        // The origin is the table's own column name: "select NAME as n" gives the field NAME, not
        // n. An expression such as count(*) has no origin and falls back to its result name.
        const void* origin = sqlite3_column_origin_name16(statement, c);
        if (!origin) origin = sqlite3_column_name16(statement, c);
        described->names.push_back(origin ? std::u16string(static_cast<const char16_t*>(origin)) : std::u16string());
      }
      columns_ = described;
      if (entry) entry->columns = columns_;
    }
  }
  cells_.clear();
  textPool_.clear();
  bytePool_.clear();
  rowCount_ = 0;
  current_ = 0;
  passed_ = 0;
  int rc;
  // A statement without result columns, such as an update, has nothing to stream: it is run to its
  // end here, and the recordset opens with no rows.
  if (columns == 0) {
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
    }
  } else {
    rc = sqlite3_step(statement);
  }
  if (rc == SQLITE_ROW) {
    // stream_ and fieldCount_ must be set before StoreRow, which reads through both. ReleaseStream
    // undoes the entry in streams_.
    stream_ = statement;
    streamCached_ = cached;
    connection_.streams_.push_back(this);
    fieldCount_ = columns;
    StoreRow(false);
    rowCount_ = 1;
  } else if (rc != SQLITE_DONE) {
    // The text is taken before the statement is released, since later calls on the database handle
    // may replace it.
    std::u16string message = ErrorText(connection_.db_);
    connection_.Release(statement, cached);
    return Fail(rc, message);
  } else {
    // An empty result is not an error: the recordset opens with rowCount_ 0, IsEof is true at once
    // and no statement is held.
    connection_.Release(statement, cached);
  }
  fieldCount_ = columns;
  open_ = true;
  return true;
}

// Replaces whatever the cells held with the row the statement stands on. Without copyBytes a byte
// array may stay in the statement's memory, which lasts only until the next step or release.
void DbRecordset::StoreRow(bool copyBytes) {
  cells_.clear();
  textPool_.clear();
  bytePool_.clear();
  for (int c = 0; c < fieldCount_; ++c) StoreColumn(stream_, c, columns_->declared[static_cast<size_t>(c)], copyBytes);
}

// Makes the next row of the statement current; false at the end or on failure.
bool DbRecordset::Step() {
  if (!stream_) return false;
  const int rc = sqlite3_step(stream_);
  if (rc == SQLITE_ROW) return true;
  if (rc != SQLITE_DONE) StepFailed(rc);
  ReleaseStream();
  return false;
}

// Unlike Fail this leaves the recordset open. Step returns false both at the end and on a failure;
// readFailed_ marks the difference until the next Reset.
void DbRecordset::StepFailed(int status) {
  readFailed_ = true;
  connection_.SetError(status, ErrorText(connection_.db_));
  OnError(status);
}

// Holds the current row and every row after it, and lets the statement go.
void DbRecordset::ReadRest() {
  if (!stream_) return;
  // The current row is read again from the statement, which still stands on it. passed_ is left
  // alone, so row n of the query is now held at n - passed_: called on row 2 of 5, counted from 0,
  // this holds 3 rows and passed_ stays 2.
  const bool hasRow = current_ < rowCount_;
  cells_.clear();
  textPool_.clear();
  bytePool_.clear();
  rowCount_ = 0;
  current_ = 0;
  if (hasRow) {
    for (int c = 0; c < fieldCount_; ++c) StoreColumn(stream_, c, columns_->declared[static_cast<size_t>(c)]);
    rowCount_ = 1;
    while (Step()) {
      for (int c = 0; c < fieldCount_; ++c) StoreColumn(stream_, c, columns_->declared[static_cast<size_t>(c)]);
      ++rowCount_;
    }
  }
  // Needed when there was no current row; after the loop Step has already released the statement
  // and this does nothing.
  ReleaseStream();
}

void DbRecordset::ReleaseStream() {
  if (!stream_) return;
  // A byte array the store kept goes with the statement: keep a copy.
  for (size_t i = 0; i < cells_.size(); ++i) {
    Cell& cell = cells_[i];
    if (cell.kind != DbValueKind::ByteArray || cell.offset != InStatement) continue;
    // The cell's index serves as the column number, which holds because a streaming recordset
    // keeps the cells of one row only.
    const uint8_t* b = static_cast<const uint8_t*>(sqlite3_column_blob(stream_, static_cast<int>(i)));
    cell.offset = bytePool_.size();
    if (b && cell.length) bytePool_.insert(bytePool_.end(), b, b + cell.length);
  }
  auto& streams = connection_.streams_;
  streams.erase(std::remove(streams.begin(), streams.end(), this), streams.end());
  sqlite3_stmt* statement = stream_;
  stream_ = nullptr;
  connection_.Release(statement, streamCached_);
}

// The query is prepared for its column names and never stepped. The table opens without a current
// row: IsEof is true until MoveFirst, Find or AddNew sets a rowid.
bool DbRecordset::OpenTable(const std::u16string& table) {
  if (!ValidTableName(table)) return Fail(SQLITE_ERROR, u"no such table: " + table);
  std::u16string sql = u"select * from " + table + u" limit 0";
  sqlite3_stmt* statement = nullptr;
  // The length is in bytes, two for each UTF-16 unit.
  int rc = sqlite3_prepare16_v2(connection_.db_, sql.data(), static_cast<int>(sql.size() * 2), &statement, nullptr);
  if (rc != SQLITE_OK) {
    std::u16string message = ErrorText(connection_.db_);
    sqlite3_finalize(statement);
    return Fail(rc, message);
  }
  int columns = sqlite3_column_count(statement);
  for (int c = 0; c < columns; ++c) {
    const void* origin = sqlite3_column_origin_name16(statement, c);
    if (!origin) origin = sqlite3_column_name16(statement, c);
    fieldNames_.push_back(origin ? std::u16string(static_cast<const char16_t*>(origin)) : std::u16string());
  }
  sqlite3_finalize(statement);
  fieldCount_ = columns;
  table_ = table;
  tableMode_ = true;
  tableRowId_ = 0;
  open_ = true;
  return true;
}

// Table mode reads the current row only when it is asked for: a table may
// hold every questionnaire of the handheld.
bool DbRecordset::LoadTableRow() {
  // Cleared before the read, so a read that fails is not tried again for every field.
  tableRowStale_ = false;
  tableRow_.clear();
  // Rowid 0 stands for "no current row" throughout table mode.
  if (tableRowId_ == 0) return false;
  std::u16string sql = u"select * from " + table_ + u" where rowid = ?";
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare16_v2(connection_.db_, sql.data(), static_cast<int>(sql.size() * 2), &statement, nullptr) !=
      SQLITE_OK) {
    sqlite3_finalize(statement);
    return false;
  }
  sqlite3_bind_int64(statement, 1, tableRowId_);
  bool ok = false;
  if (sqlite3_step(statement) == SQLITE_ROW) {
    for (int c = 0; c < fieldCount_; ++c)
      tableRow_.push_back(ReadColumn(statement, c, DeclaredKind(sqlite3_column_decltype(statement, c))));
    ok = true;
  }
  sqlite3_finalize(statement);
  return ok;
}

bool DbRecordset::Close() {
  Reset();
  return true;
}

namespace {
// The lowest rowid above `after`, or 0 when there is none or the query fails. With rows 3 and 7, 3
// leads to 7 and 7 leads to 0: min() over no rows still returns one row, holding NULL, hence the
// type test.
int64_t StepRowId(sqlite3* db, const std::u16string& sql, int64_t after) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare16_v2(db, sql.data(), static_cast<int>(sql.size() * 2), &statement, nullptr) != SQLITE_OK) {
    sqlite3_finalize(statement);
    return 0;
  }
  sqlite3_bind_int64(statement, 1, after);
  int64_t id = 0;
  if (sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_type(statement, 0) != SQLITE_NULL)
    id = sqlite3_column_int64(statement, 0);
  sqlite3_finalize(statement);
  return id;
}
}  // namespace

// True means the move was made, not that there is a row: on an empty table or result it still
// returns true and IsEof tells.
bool DbRecordset::MoveFirst() {
  if (!open_) return false;
  if (tableMode_) {
    tableRowId_ = StepRowId(connection_.db_, u"select min(rowid) from " + table_ + u" where rowid > ?", 0);
    LoadTableRow();
    return true;
  }
  // Nothing has been stepped past, so the first row is still the one held at index 0.
  if (passed_ == 0) {
    current_ = 0;
    return true;
  }
  // The rows before are gone: the query runs again.
  ReleaseStream();
  return StartStream(true);
}

// Moving off the last row also returns true; false means the recordset was closed or already at
// its end.
bool DbRecordset::MoveNext() {
  if (!open_ || IsEof()) return false;
  if (tableMode_) {
    tableRowId_ = StepRowId(connection_.db_, u"select min(rowid) from " + table_ + u" where rowid > ?", tableRowId_);
    LoadTableRow();
    return true;
  }
  if (stream_) {
    // Step may release the statement, and ReleaseStream would then look for the byte arrays of a
    // row that is gone; with no cells there is nothing to copy.
    cells_.clear();  // the row goes with the step
    // Counted before the step, so at the end passed_ is the full number of rows: leaving the last
    // of 3 gives passed_ 3 and rowCount_ 0.
    ++passed_;
    if (Step()) {
      StoreRow(false);
    } else {
      rowCount_ = 0;
    }
    return true;
  }
  ++current_;
  return true;
}

namespace {
// A query that an OFFSET may be appended to: a SELECT without a LIMIT of its own.
bool TakesOffset(const std::u16string& sql) {
  std::u16string text = Trimmed(sql);
  if (!StartsWithNoCase(text, u"select")) return false;
  // Only the whole word counts: "limits" does not match. A "limit" inside a subquery or a quoted
  // text does, which merely sends MoveTo the slower way.
  for (size_t i = 0; i + 5 <= text.size(); ++i) {
    if ((i == 0 || !IsIdentChar(text[i - 1])) && WideEqualsNoCase(std::u16string_view(text).substr(i, 5), u"limit") &&
        (i + 5 == text.size() || !IsIdentChar(text[i + 5])))
      return false;
  }
  return text.find(u';') == std::u16string::npos;
}
}  // namespace

// Goes to row n of the query, counted from 0, trying the cheapest way first: rows already held,
// the current row, a jump by OFFSET, then stepping.
bool DbRecordset::MoveTo(int32_t n) {
  if (!open_ || tableMode_ || n < 0) return false;
  if (!stream_ && n >= passed_) {
    // Past the end the index stops at rowCount_, so that IsEof holds. With passed_ 2 and 3 rows
    // held, n = 4 gives index 2, while n = 9 gives 3 and false.
    current_ = std::min<int64_t>(n - passed_, rowCount_);
    return current_ < rowCount_;
  }
  if (stream_ && n == passed_) return true;
  // A jump: the store runs the query again from row n, passing over the rows
  // before it inside its own loop, before it has read any of their fields.
  if (n > 0 && TakesOffset(source_)) {
    ReleaseStream();
    // SQLite takes OFFSET only after a LIMIT; -1 means no limit.
    std::u16string jump = Trimmed(source_) + u" limit -1 offset ";
    for (char c : std::to_string(n)) jump.push_back(static_cast<char16_t>(c));
    if (!StartStream(true, &jump)) return false;
    if (rowCount_ > 0) {
      // StartStream set passed_ to 0 for the shortened query; n puts the row numbers back on those
      // of source_.
      passed_ = n;
      return true;
    }
    // Fewer rows than that: count them the plain way below.
  }
  // Runs source_ from its start when the target lies behind or no statement is left, as after a
  // jump that found no row. Otherwise stepping goes on from the current row.
  if (n < passed_ || !stream_) {
    ReleaseStream();
    if (!StartStream(true)) return false;
  }
  // The rows before n are stepped over, never read.
  cells_.clear();
  while (stream_ && passed_ < n) {
    // Asked for row 10 of a 4-row result, passed_ ends at 4, so GetRecordCount is still right
    // after the failed move.
    ++passed_;
    if (!Step()) {
      rowCount_ = 0;
      return false;
    }
  }
  if (!stream_) return false;
  StoreRow(false);
  return true;
}

bool DbRecordset::IsEof() const {
  if (!open_) return true;
  if (tableMode_) return tableRowId_ == 0;
  return current_ >= rowCount_;
}

// In a query this reads all remaining rows into memory, though the current row stays current. A
// table is counted afresh on each call, and 0 also stands for a failed count.
int32_t DbRecordset::GetRecordCount() {
  if (!open_) return 0;
  if (tableMode_) {
    std::u16string sql = u"select count(*) from " + table_;
    sqlite3_stmt* statement = nullptr;
    int32_t count = 0;
    if (sqlite3_prepare16_v2(connection_.db_, sql.data(), static_cast<int>(sql.size() * 2), &statement, nullptr) ==
            SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
      count = sqlite3_column_int(statement, 0);
    sqlite3_finalize(statement);
    return count;
  }
  ReadRest();
  return static_cast<int32_t>(passed_ + rowCount_);
}

// The pointer leads into name_, so it holds only until the next call. A column without a name is
// reported as "Empty".
const char16_t* DbRecordset::GetFieldName(int index) {
  if (!open_ || index < 0 || index >= fieldCount_) return nullptr;
  const std::vector<std::u16string>& names = tableMode_ || !columns_ ? fieldNames_ : columns_->names;
  if (static_cast<size_t>(index) >= names.size()) return nullptr;
  name_ = DbValue::Text(names[static_cast<size_t>(index)].empty() ? u"Empty" : names[static_cast<size_t>(index)]);
  return name_.text_.c_str();
}

// Searches the whole table from its start, not from the current row, and stops at the lowest
// matching rowid. No match still returns true, with IsEof set; false means a failed query or no
// open table.
bool DbRecordset::Find(const std::u16string& criterion) {
  if (!open_ || !tableMode_) return false;
  std::u16string sql =
      u"select rowid from " + table_ + u" where (" + criterion + u") and rowid > ? order by rowid limit 1";
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare16_v2(connection_.db_, sql.data(), static_cast<int>(sql.size() * 2), &statement, nullptr) !=
      SQLITE_OK) {
    connection_.SetError(SQLITE_ERROR, ErrorText(connection_.db_));
    sqlite3_finalize(statement);
    return false;
  }
  sqlite3_bind_int64(statement, 1, 0);
  int rc = sqlite3_step(statement);
  tableRowId_ = rc == SQLITE_ROW ? sqlite3_column_int64(statement, 0) : 0;
  sqlite3_finalize(statement);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return false;
  LoadTableRow();
  return true;
}

// The row is written at once with the columns' defaults, and SetField then fills it. A failed
// insert keeps the recordset open on its old row, whereas a call outside table mode closes it
// through Fail.
bool DbRecordset::AddNew() {
  if (!open_ || !tableMode_) return Fail(SQLITE_MISUSE, u"the recordset is not open on a table");
  connection_.BeforeWrite();
  std::u16string sql = u"insert into " + table_ + u" default values";
  sqlite3_stmt* statement = nullptr;
  int rc = sqlite3_prepare16_v2(connection_.db_, sql.data(), static_cast<int>(sql.size() * 2), &statement, nullptr);
  // Success is SQLITE_DONE alone, so a failed prepare and a failed step end in the same branch
  // below.
  if (rc == SQLITE_OK) rc = sqlite3_step(statement);
  sqlite3_finalize(statement);
  ++connection_.statements_;
  if (rc != SQLITE_DONE) {
    std::u16string message = ErrorText(connection_.db_);
    connection_.SetError(rc, message);
    OnError(rc);
    return false;
  }
  // Must be read before another insert on this connection replaces it.
  tableRowId_ = sqlite3_last_insert_rowid(connection_.db_);
  // Read when a field of it is asked for: a save writes field after field
  // and reads none of them back.
  tableRow_.clear();
  tableRowStale_ = true;
  return true;
}

// Each call is an update of its own on the current row, written at once.
bool DbRecordset::SetField(const std::u16string& name, const DbValue& value) {
  if (!open_ || !tableMode_ || tableRowId_ == 0) return false;
  int index = -1;
  for (int i = 0; i < fieldCount_; ++i) {
    // The match is exact, case included, and only a name found here goes into the SQL text; the
    // value is bound.
    if (fieldNames_[static_cast<size_t>(i)] == name) {
      index = i;
      break;
    }
  }
  if (index < 0) return false;
  connection_.BeforeWrite();
  std::u16string sql = u"update " + table_ + u" set \"" + name + u"\" = ? where rowid = ?";
  sqlite3_stmt* statement = nullptr;
  int rc = sqlite3_prepare16_v2(connection_.db_, sql.data(), static_cast<int>(sql.size() * 2), &statement, nullptr);
  if (rc == SQLITE_OK) rc = BindValue(statement, 1, value);
  if (rc == SQLITE_OK) rc = sqlite3_bind_int64(statement, 2, tableRowId_);
  if (rc == SQLITE_OK) rc = sqlite3_step(statement);
  sqlite3_finalize(statement);
  ++connection_.statements_;
  if (rc != SQLITE_DONE) {
    connection_.SetError(rc, ErrorText(connection_.db_));
    return false;
  }
  // The row as the store holds it now is read when a field of it is asked for.
  tableRowStale_ = true;
  return true;
}
