// DbValue: the tagged value in which the database layer reads and writes
// fields. Its kinds are those the handheld's store carried in variants.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class DbValueKind {
  Empty,      // not yet set
  Null,       // a database NULL
  Int16,      // SMALLINT
  Int32,      // INTEGER; a row index; the result of a failed field read
  Float32,    // read only
  Float64,    // FLOAT
  Date,       // datetime: an OLE automation date kept as a double
  Text,       // VARCHAR, field names, SQL text
  Missing,    // an optional argument left out
  Int8,       // read only
  ByteArray,  // LONG VARBINARY (the answer block)
};

// A tagged value, the unit in which fields are read and written.
class DbValue {
 public:
  DbValue() = default;
  static DbValue Null();
  static DbValue Int16(int16_t v);
  static DbValue Int32(int32_t v);
  static DbValue Float64(double v);
  static DbValue Date(double oleDate);
  static DbValue Text(std::u16string text);
  static DbValue Bytes(std::vector<uint8_t> bytes);
  static DbValue Missing();

  DbValueKind kind() const { return kind_; }
  // The variant type number that carried the kind on the handheld (VT_I2 = 2 ...).
  int VariantType() const;
  bool IsInteger() const {
    return kind_ == DbValueKind::Int8 || kind_ == DbValueKind::Int16 || kind_ == DbValueKind::Int32;
  }
  int64_t integer() const { return integer_; }
  double real() const { return real_; }
  const std::u16string& text() const { return text_; }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  friend class DbRecordset;
  static DbValue Of(DbValueKind kind, int64_t integer = 0, double real = 0);
  DbValueKind kind_ = DbValueKind::Empty;
  int64_t integer_ = 0;
  double real_ = 0;
  std::u16string text_;
  std::vector<uint8_t> bytes_;
};
