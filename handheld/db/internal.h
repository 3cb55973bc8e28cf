// What the files of the database layer share among themselves and nobody
// else sees: the store's header, the text helpers of the SQL scanner, the
// conversions of a store value, the error texts and the cached statement.
#pragma once

#define SQLITE_ENABLE_COLUMN_METADATA 1
#include <sqlite3.h>

#include <memory>
#include <string>
#include <string_view>

#include "handheld/db/db.h"

namespace db_internal {

// `s` without leading blanks and without trailing blanks and semicolons.
std::u16string Trimmed(std::u16string_view s);
bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix);
inline bool IsIdentStart(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_'; }
inline bool IsIdentChar(char16_t c) { return IsIdentStart(c) || (c >= u'0' && c <= u'9') || c == u'$'; }
inline bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Kind of a column read back, from its declared type and the stored value.
enum class Declared { None, Small, Integer, Real, Text, Bytes, Date };
Declared DeclaredKind(const char* decltype_);
DbValue ReadColumn(sqlite3_stmt* statement, int column, Declared declared);
int BindValue(sqlite3_stmt* statement, int index, const DbValue& value);

// The store's description of the last failure on `db` (a full disk said as such).
std::u16string ErrorText(sqlite3* db);

// LIKE on `db` folds case for the letters of every code page the device uses.
void RegisterFoldingLike(sqlite3* db);

}  // namespace db_internal

struct DbConnection::CachedStatement {
  std::u16string shape;
  sqlite3_stmt* statement = nullptr;
  bool inUse = false;
  std::shared_ptr<const DbRecordset::Columns> columns;  // described at its first run
};
