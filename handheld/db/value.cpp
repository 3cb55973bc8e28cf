// DbValue, and how a value of the store becomes one and back.
#include <cctype>

#include "handheld/db/db.h"
#include "handheld/db/internal.h"
#include "platform/text/text.h"

namespace db_internal {

// Sorts a column's declared type by the words in it, whatever their case, and the first match
// wins. "LONG VARBINARY" gives Bytes, "datetime" gives Date and "VARCHAR(254)" gives Text. SQLite
// has no declared type for an expression such as count(*), so null gives None.
Declared DeclaredKind(const char* decltype_) {
  if (!decltype_) return Declared::None;
  std::string t;
  // toupper is undefined for negative values, hence the step through unsigned char.
  for (const char* p = decltype_; *p; ++p) t.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(*p))));
  // Must come before the search for INT, which SMALLINT also contains. It is an exact match, so a
  // longer declaration holding this word ends as Integer.
  if (t == "SMALLINT") return Declared::Small;
  if (t.find("DATE") != std::string::npos || t.find("TIME") != std::string::npos) return Declared::Date;
  if (t.find("BINARY") != std::string::npos || t.find("BLOB") != std::string::npos) return Declared::Bytes;
  if (t.find("INT") != std::string::npos) return Declared::Integer;
  if (t.find("FLOA") != std::string::npos || t.find("REAL") != std::string::npos || t.find("DOUB") != std::string::npos)
    return Declared::Real;
  if (t.find("CHAR") != std::string::npos || t.find("TEXT") != std::string::npos) return Declared::Text;
  return Declared::None;
}

// SQLite stores a type with each value, not with the column. That stored type picks the branch,
// and the declared kind only refines numbers, so text in an INTEGER column still arrives as Text.
DbValue ReadColumn(sqlite3_stmt* statement, int column, Declared declared) {
  switch (sqlite3_column_type(statement, column)) {
    case SQLITE_NULL: return DbValue::Null();
    case SQLITE_INTEGER: {
      sqlite3_int64 v = sqlite3_column_int64(statement, column);
      if (declared == Declared::Small) return DbValue::Int16(static_cast<int16_t>(v));
      if (declared == Declared::Real) return DbValue::Float64(static_cast<double>(v));
      // SQLite may keep a whole number such as 45000.0 in a DATETIME column as an integer, so a
      // date at midnight can arrive here.
      if (declared == Declared::Date) return DbValue::Date(static_cast<double>(v));
      return DbValue::Int32(static_cast<int32_t>(v));
    }
    case SQLITE_FLOAT: {
      double v = sqlite3_column_double(statement, column);
      if (declared == Declared::Date) return DbValue::Date(v);
      return DbValue::Float64(v);
    }
    case SQLITE_TEXT: {
      // The file keeps UTF-8: widening it here is cheaper than asking for UTF-16.
      const unsigned char* t = sqlite3_column_text(statement, column);
      // Asked after the text, so that the count is that of the UTF-8 form just fetched.
      int bytes = sqlite3_column_bytes(statement, column);
      return DbValue::Text(Utf8ToWide(std::string_view(reinterpret_cast<const char*>(t), static_cast<size_t>(bytes))));
    }
    default: {
      // SQLite returns a null pointer for a blob of length zero; with n at 0 the range is empty
      // and so is the vector.
      const void* b = sqlite3_column_blob(statement, column);
      int n = sqlite3_column_bytes(statement, column);
      const uint8_t* p = static_cast<const uint8_t*>(b);
      return DbValue::Bytes(std::vector<uint8_t>(p, p + n));
    }
  }
}

// Index counts from 1, as SQLite numbers parameters, and the result is SQLite's code. A Date goes
// in as a plain double; only the column's declaration makes it a Date again in ReadColumn.
int BindValue(sqlite3_stmt* statement, int index, const DbValue& value) {
  switch (value.kind()) {
    case DbValueKind::Int8:
    case DbValueKind::Int16:
    case DbValueKind::Int32: return sqlite3_bind_int64(statement, index, value.integer());
    case DbValueKind::Float32:
    case DbValueKind::Float64:
    case DbValueKind::Date: return sqlite3_bind_double(statement, index, value.real());
    case DbValueKind::Text:
      // The length is in bytes, two for each UTF-16 unit: "abc" passes 6. SQLITE_TRANSIENT makes
      // SQLite copy the text, so the value may go away before the statement runs.
      return sqlite3_bind_text16(statement, index, value.text().data(), static_cast<int>(value.text().size() * 2),
                                 SQLITE_TRANSIENT);
    case DbValueKind::ByteArray:
      return sqlite3_bind_blob(statement, index, value.bytes().data(), static_cast<int>(value.bytes().size()),
                               SQLITE_TRANSIENT);
    // Null, Empty and Missing all end up as a database NULL.
    default: return sqlite3_bind_null(statement, index);
  }
}

}  // namespace db_internal

DbValue DbValue::Of(DbValueKind kind, int64_t integer, double real) {
  DbValue v;
  v.kind_ = kind;
  v.integer_ = integer;
  v.real_ = real;
  return v;
}

DbValue DbValue::Null() { return Of(DbValueKind::Null); }
// Whole numbers fill both fields, so real() works on them too; Float64 and Date leave integer() at
// 0.
DbValue DbValue::Int16(int16_t x) { return Of(DbValueKind::Int16, x, x); }
DbValue DbValue::Int32(int32_t x) { return Of(DbValueKind::Int32, x, x); }
DbValue DbValue::Float64(double x) { return Of(DbValueKind::Float64, 0, x); }
DbValue DbValue::Date(double x) { return Of(DbValueKind::Date, 0, x); }
DbValue DbValue::Missing() { return Of(DbValueKind::Missing); }

DbValue DbValue::Text(std::u16string text) {
  DbValue v = Of(DbValueKind::Text);
  v.text_ = std::move(text);
  return v;
}

DbValue DbValue::Bytes(std::vector<uint8_t> bytes) {
  DbValue v = Of(DbValueKind::ByteArray);
  v.bytes_ = std::move(bytes);
  return v;
}

int DbValue::VariantType() const {
  switch (kind_) {
    case DbValueKind::Empty: return 0;
    case DbValueKind::Null: return 1;
    case DbValueKind::Int16: return 2;
    case DbValueKind::Int32: return 3;
    case DbValueKind::Float32: return 4;
    case DbValueKind::Float64: return 5;
    case DbValueKind::Date: return 7;
    case DbValueKind::Text: return 8;
    case DbValueKind::Missing: return 10;
    case DbValueKind::Int8: return 16;
    // The array flag 0x2000 combined with 0x11, the type of an unsigned byte.
    case DbValueKind::ByteArray: return 0x2011;
  }
  // Reached only if kind_ holds none of the listed kinds.
  return 0;
}
