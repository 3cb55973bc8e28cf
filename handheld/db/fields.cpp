// The fields of a recordset's current row: held as compact cells, read as
// values, texts and numbers.
#include "handheld/db/db.h"
#include "handheld/db/internal.h"
#include "platform/text/text.h"

using namespace db_internal;

// Appends exactly one cell, so a row's columns must be stored in order, one call each: Field finds
// a cell by its position alone. The type of the stored value picks the branch, and the declared
// kind only decides how a number is labelled.
void DbRecordset::StoreColumn(sqlite3_stmt* statement, int column, int declaredKind, bool copyBytes) {
  Declared declared = static_cast<Declared>(declaredKind);
  Cell cell{};
  switch (sqlite3_column_type(statement, column)) {
    case SQLITE_NULL: cell.kind = DbValueKind::Null; break;
    case SQLITE_INTEGER: {
      sqlite3_int64 v = sqlite3_column_int64(statement, column);
      // The store can hand back a whole number for a column declared as real or date. A 3 stored
      // there becomes 3.0 here, so GetDouble, which accepts floating kinds only, still returns it.
      if (declared == Declared::Real || declared == Declared::Date) {
        cell.kind = declared == Declared::Real ? DbValueKind::Float64 : DbValueKind::Date;
        cell.real = static_cast<double>(v);
      } else {
        cell.kind = declared == Declared::Small ? DbValueKind::Int16 : DbValueKind::Int32;
        // The cast keeps the low 16 or 32 bits: 70000 in a Small column reads as 4464.
        cell.integer = declared == Declared::Small ? static_cast<int16_t>(v) : static_cast<int32_t>(v);
      }
      break;
    }
    case SQLITE_FLOAT:
      cell.kind = declared == Declared::Date ? DbValueKind::Date : DbValueKind::Float64;
      cell.real = sqlite3_column_double(statement, column);
      break;
    case SQLITE_TEXT: {
      // The file keeps UTF-8: widening it here is cheaper than asking for UTF-16.
      const char* t = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
      // Asked for after the text, so that the count is that of the UTF-8 form just fetched.
      size_t bytes = static_cast<size_t>(sqlite3_column_bytes(statement, column));
      cell.kind = DbValueKind::Text;
      cell.offset = textPool_.size();
      std::string_view utf8(t, bytes);
      // One pass for ASCII, the common case; anything else is converted whole.
      textPool_.resize(cell.offset + bytes + 1);
      // Taken after the resize, which may move the pool. Cells keep offsets instead of pointers
      // for the same reason.
      char16_t* out = &textPool_[cell.offset];
      size_t k = 0;
      while (k < bytes && static_cast<unsigned char>(t[k]) < 0x80) {
        out[k] = static_cast<char16_t>(t[k]);
        ++k;
      }
      if (k == bytes) {
        out[k] = u'\0';
      } else {
        // Drops the partly widened copy and starts again from the first byte.
        textPool_.resize(cell.offset);
        textPool_ += Utf8ToWide(utf8);
        textPool_.push_back(u'\0');
      }
      // Counted from the pool, since UTF-8 bytes and characters differ outside ASCII. With offset
      // 10 and "abc" the pool ends at 14, and 14 - 1 - 10 gives 3.
      cell.length = static_cast<uint32_t>(textPool_.size() - 1 - cell.offset);
      break;
    }
    default: {
      const uint8_t* b = static_cast<const uint8_t*>(sqlite3_column_blob(statement, column));
      size_t n = static_cast<size_t>(sqlite3_column_bytes(statement, column));
      cell.kind = DbValueKind::ByteArray;
      cell.length = static_cast<uint32_t>(n);
      if (!copyBytes) {
        cell.offset = InStatement;  // read where the store keeps it while the row is current
        break;
      }
      cell.offset = bytePool_.size();
      // SQLite returns a null pointer for an empty blob, so nothing is added and the cell keeps
      // length 0.
      if (n) bytePool_.insert(bytePool_.end(), b, b + n);
      break;
    }
  }
  cells_.push_back(cell);
}

// All the getters below go through here. The view only borrows: its pointers lead into the table
// row, the pools or the statement, and go stale when those change.
bool DbRecordset::Field(int index, FieldView& view) {
  if (!open_ || index < 0 || index >= fieldCount_) return false;
  if (tableMode_) {
    if (tableRowStale_) {
      tableRowStale_ = false;
      // A row written since it was read is loaded again only when a field is asked for. The size
      // check below refuses a row that does not have one value per field.
      LoadTableRow();
    }
    if (tableRow_.size() != static_cast<size_t>(fieldCount_)) return false;
    const DbValue& v = tableRow_[static_cast<size_t>(index)];
    view.kind = v.kind_;
    view.integer = v.integer_;
    view.real = v.real_;
    view.text = v.text_.c_str();
    view.length = v.kind_ == DbValueKind::ByteArray ? v.bytes_.size() : v.text_.size();
    view.bytes = v.bytes_.data();
    return true;
  }
  if (current_ >= rowCount_) return false;
  // With 5 fields, field 3 of held row 2 is cell 2 * 5 + 3 = 13.
  const Cell& c = cells_[static_cast<size_t>(current_ * fieldCount_ + index)];
  view.kind = c.kind;
  view.length = c.length;
  switch (c.kind) {
    case DbValueKind::Int16:
    case DbValueKind::Int32:
      view.integer = c.integer;
      view.real = static_cast<double>(c.integer);
      break;
    case DbValueKind::Float64:
    case DbValueKind::Date: view.real = c.real; break;
    case DbValueKind::Text: view.text = textPool_.data() + c.offset; break;
    case DbValueKind::ByteArray:
      // Works only while stream_ still stands on this row; stepping or resetting the statement
      // ends the life of the pointer.
      view.bytes = c.offset == InStatement ? static_cast<const uint8_t*>(sqlite3_column_blob(stream_, index))
                                           : bytePool_.data() + c.offset;
      break;
    default: break;
  }
  return true;
}

// On false, `data` and `size` are left untouched. An empty array gives true with size 0, and
// `data` may then be null.
bool DbRecordset::GetBytes(int index, const uint8_t*& data, size_t& size) {
  FieldView f;
  if (!Field(index, f) || f.kind != DbValueKind::ByteArray) return false;
  data = f.bytes;
  size = f.length;
  return true;
}

bool DbRecordset::GetTextView(int index, std::u16string_view& text) {
  FieldView f;
  if (!Field(index, f) || f.kind != DbValueKind::Text) return false;
  text = std::u16string_view(f.text, f.length);
  return true;
}

// Texts and byte arrays are copied, so the result may outlive the row, unlike the views above.
DbValue DbRecordset::GetValue(int index) {
  FieldView f;
  if (!Field(index, f)) return DbValue::Int32(0);
  switch (f.kind) {
    case DbValueKind::Null: return DbValue::Null();
    case DbValueKind::Int16: return DbValue::Int16(static_cast<int16_t>(f.integer));
    case DbValueKind::Int32: return DbValue::Int32(static_cast<int32_t>(f.integer));
    case DbValueKind::Float64: return DbValue::Float64(f.real);
    case DbValueKind::Date: return DbValue::Date(f.real);
    case DbValueKind::Text: return DbValue::Text(std::u16string(f.text, f.length));
    case DbValueKind::ByteArray: return DbValue::Bytes(std::vector<uint8_t>(f.bytes, f.bytes + f.length));
    // StoreColumn makes no other kinds, so this serves values held by a table row.
    default: {
      DbValue v;
      v.kind_ = f.kind;
      v.integer_ = f.integer;
      v.real_ = f.real;
      return v;
    }
  }
}

const char16_t* DbRecordset::GetText(int index) {
  FieldView f;
  if (!Field(index, f)) {
    // The text counterpart of the Int32 0 that GetValue returns for a missing field.
    value_ = DbValue::Text(u"0");
    return value_.text_.c_str();
  }
  // A text is handed out where the result keeps it: a list of many rows reads
  // every text once, and copying each would cost as much as the query.
  if (f.kind == DbValueKind::Text) return f.text;
  std::u16string& text = value_.text_;
  value_.kind_ = DbValueKind::Text;
  // Stays for NULL, for byte arrays and for a date that cannot be converted.
  text = u"Empty";
  switch (f.kind) {
    case DbValueKind::Int8:
    case DbValueKind::Int16:
    case DbValueKind::Int32: {
      char16_t digits[24];
      int n = 0;
      long long x = f.integer;
      // Negating as unsigned keeps the smallest 64-bit value from overflowing.
      unsigned long long magnitude =
          x < 0 ? 0ULL - static_cast<unsigned long long>(x) : static_cast<unsigned long long>(x);
      // The body runs at least once, so 0 gives "0". Digits come out lowest first, 120 as 0, 2, 1,
      // and are appended in reverse.
      do {
        digits[n++] = static_cast<char16_t>(u'0' + magnitude % 10);
        magnitude /= 10;
      } while (magnitude);
      text.clear();
      if (x < 0) text.push_back(u'-');
      while (n) text.push_back(digits[--n]);
      break;
    }
    case DbValueKind::Float32:
    // Fifteen significant digits hide binary rounding: 0.1 gives "0.1" and 2.0 gives "2".
    case DbValueKind::Float64: text = FormatW(u"%.15g", f.real); break;
    case DbValueKind::Date: {
      SystemTime t;
      if (OleDateToSystemTime(f.real, t))
        text = FormatW(u"%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
      break;
    }
    default: break;
  }
  return text.c_str();
}

// Nothing is converted: a text "12" or a real 7.0 gives 0, which the caller cannot tell from a
// stored 0.
int32_t DbRecordset::GetInt(int index) {
  FieldView f;
  if (!Field(index, f)) return 0;
  bool integer = f.kind == DbValueKind::Int8 || f.kind == DbValueKind::Int16 || f.kind == DbValueKind::Int32;
  return integer ? static_cast<int32_t>(f.integer) : 0;
}

// An integer kind gives 0.0 too, although Field fills `real` for it.
double DbRecordset::GetDouble(int index) {
  FieldView f;
  if (!Field(index, f)) return 0.0;
  return f.kind == DbValueKind::Float32 || f.kind == DbValueKind::Float64 ? f.real : 0.0;
}
