// The SQL text helpers: one statement run, the largest and smallest value
// of a column, quotes and FLOAT literals.
#include "handheld/db/db.h"
#include "platform/text/text.h"

// ---------------------------------------------------------------------------
// SQL text helpers

bool ExecuteSql(DbConnection& connection, const std::u16string& sql) {
  ReportingRecordset recordset(connection);
  return recordset.Open(sql, DbCursorType::ForwardOnly, DbLockType::ReadOnly, DbSourceKind::Text);
}

namespace {
bool QueryExtreme(const char16_t* format, const char16_t* table, const char16_t* column, const char16_t* where,
                  int32_t& value, int32_t* count) {
  DbConnection connection(DatabasePath);
  ReportingRecordset recordset(connection);
  std::u16string sql = FormatW(format, column, table, where ? where : u"", column);
  if (!recordset.Open(sql, DbCursorType::ForwardOnly, DbLockType::ReadOnly, DbSourceKind::Text) || !recordset.IsOpen())
    return false;
  if (count) *count = recordset.GetRecordCount();
  recordset.MoveFirst();
  value = recordset.IsEof() ? 0 : recordset.GetInt(0);
  recordset.Close();
  return true;
}
}  // namespace

bool QueryMaxValue(const char16_t* table, const char16_t* column, const char16_t* where, int32_t& value,
                   int32_t* count) {
  return QueryExtreme(u"select %s from %s %s order by %s desc", table, column, where, value, count);
}

bool QueryMinValue(const char16_t* table, const char16_t* column, const char16_t* where, int32_t& value,
                   int32_t* count) {
  return QueryExtreme(u"select %s from %s %s order by %s", table, column, where, value, count);
}

std::u16string EscapeSqlQuotes(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size() * 2);
  for (char16_t c : text) {
    out.push_back(c);
    if (c == u'\'') out.push_back(u'\'');
  }
  return out;
}

std::string EscapeSqlQuotes(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (char c : text) {
    out.push_back(c);
    if (c == '\'') out.push_back('\'');
  }
  return out;
}

// SQLite reads a quoted FLOAT literal as a number only with a ".": with the
// device's separator put in ('1,50') the value would stay text and load as 0.
std::u16string FormatSqlDouble(double value) { return FormatW(u"'%.2f'", value); }
