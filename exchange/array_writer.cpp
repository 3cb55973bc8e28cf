// The writer of array files: the header, and each record built in memory and
// written in one call; EncodeArrayAnswer writes one answer field.
#include "exchange/array_writer.h"

#include <algorithm>
#include <cstring>

#include "exchange/array_format.h"
#include "exchange/format.h"
#include "exchange/primitives.h"

namespace exchange {

// The chain stops at the first field that fails, so the fields before it may already be in the
// stream. The user's name follows the version in the Palm-user form only; the plain form goes
// straight on to the array name.
bool WriteArrayHeader(ExchangeStream& f, const ArrayFileHeader& h) {
  const bool palmUser = h.palmUserForm;
  if (WriteWord(f, palmUser ? ArrayMagicPalmUser : ArrayMagicPlain, __LINE__) < 0 ||
      WriteWord(f, ArrayVersion, __LINE__) < 0 || (palmUser && WriteText(f, h.palmUser, __LINE__) < 0) ||
      WriteText(f, h.arrayName, __LINE__) < 0 || WriteText(f, h.templateName, __LINE__) < 0 ||
      WriteWord(f, h.answerBytes, __LINE__) < 0 || WriteWord(f, h.questionCount, __LINE__) < 0)
    return false;
  return true;
}

// Appends n bytes and returns where they start. The pointer holds only until the next call,
// because growing the buffer may move it. Growth at least doubles the size: an empty buffer asked
// for 2 bytes becomes 258.
char* ArrayRecordWriter::Room(size_t n) {
  // The buffer keeps its size from record to record.
  if (size_ + n > bytes_.size()) bytes_.resize(std::max(bytes_.size() * 2, size_ + n + 256));
  char* p = &bytes_[size_];
  size_ += n;
  return p;
}

void ArrayRecordWriter::Byte(uint8_t v) { *Room(1) = static_cast<char>(v); }

// Shifts put the low byte first whatever the host's byte order: 0x8946 is stored as 46 89.
void ArrayRecordWriter::Word(uint16_t v) {
  char* p = Room(2);
  p[0] = static_cast<char>(v);
  p[1] = static_cast<char>(v >> 8);
}

void ArrayRecordWriter::Long(uint32_t v) {
  char* p = Room(4);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<char>(v >> (8 * i));
}

void ArrayRecordWriter::Float(float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, 4);
  Long(bits);
}

// The zeroing matters because the buffer still holds bytes of earlier records, and
// EncodeArrayAnswer only ORs bits into the field. Fill it before appending anything else, which
// may move the buffer.
uint8_t* ArrayRecordWriter::Field(size_t count) {
  char* p = Room(count);
  if (count) std::memset(p, 0, count);
  return reinterpret_cast<uint8_t*>(p);
}

void ArrayRecordWriter::Bytes(const uint8_t* bytes, size_t count) {
  if (count) std::memcpy(Room(count), bytes, count);
}

void ArrayRecordWriter::YesNo(int32_t code, bool answered) {
  const bool known = answered && !IsNoYesNoAnswer(static_cast<uint32_t>(code));
  Word(known ? static_cast<uint16_t>(code) : AbsentWord);
}

void ArrayRecordWriter::Integer(int32_t value, bool answered) {
  // The absent value is a NaN pattern, so it goes in as raw bits and never passes through a float.
  if (answered)
    Float(static_cast<float>(value));
  else
    Long(AbsentFloatBits);
}

// A Text field: the length Word and the body, up to the first NUL as
// WriteText counts it.
void ArrayRecordWriter::Text(std::string_view text) {
  const size_t end = text.find('\0');
  const uint16_t n = static_cast<uint16_t>(end == std::string_view::npos ? text.size() : end);
  Word(n);
  if (n == 0) return;
  // Noted after the length Word and before Room moves size_, so the pair covers the body alone and
  // lengths stay unscrambled. It is an offset, not a pointer, because the buffer may still move.
  bodies_.emplace_back(size_, n);
  std::memcpy(Room(n), text.data(), n);
}

// Drops the previous record but keeps the buffer's memory. With two 14-character dates the record
// starts with 3 * 16 + 3 * 2 = 54 bytes.
void ArrayRecordWriter::Begin(std::string_view created, std::string_view changed) {
  size_ = 0;
  bodies_.clear();
  Text(created);
  Text(changed);
  Text(changed);
  Text("");
  Text("");
  Text("");
}

void ArrayRecordWriter::TextAnswer(uint16_t index, std::string_view text) {
  Word(index);
  Text(text);
}

void ArrayRecordWriter::TextAnswer(uint16_t index, std::u16string_view ascii) {
  Word(index);
  const uint16_t n = static_cast<uint16_t>(ascii.size());
  Word(n);
  if (n == 0) return;
  bodies_.emplace_back(size_, n);
  char* p = Room(n);
  for (char16_t c : ascii) *p++ = static_cast<char>(c);
}

// A reader turns carriage returns in texts into blanks: the record it reads
// back is these bytes with them.
void ArrayRecordWriter::ReadBack(std::string& read) const {
  read.assign(bytes_.data(), size_);
  for (auto [at, n] : bodies_)
    if (std::memchr(&bytes_[at], '\r', n))
      std::replace(read.begin() + static_cast<std::ptrdiff_t>(at), read.begin() + static_cast<std::ptrdiff_t>(at + n),
                   '\r', ' ');
}

// Call it once per Begin: each call appends an end marker, and a scrambling stream changes the
// buffer in place.
bool ArrayRecordWriter::WriteTo(const ExchangeStream& stream, std::string* read, bool readOnlyWhenOther) {
  Word(ArrayRecordEnd);
  readBackIsWritten_ = false;
  if (read) {
    // Must run before the scrambling below, while the bodies are still plain text; the same holds
    // for ReadBack.
    readBackIsWritten_ = !stream.scrambled() && std::none_of(bodies_.begin(), bodies_.end(), [&](const auto& body) {
      return std::memchr(&bytes_[body.first], '\r', body.second) != nullptr;
    });
    if (readBackIsWritten_ && readOnlyWhenOther)
      read->clear();
    else
      ReadBack(*read);
  }
  if (stream.scrambled()) {
    // The scrambling depends on a body's place in the file, not in the record: a body at 20 in a
    // record written at 1000 is scrambled for offset 1020. The position must therefore be taken
    // before the write.
    const long offset = std::ftell(stream.file());
    if (offset < 0) return false;
    for (auto [at, n] : bodies_)
      stream.Scramble(reinterpret_cast<uint8_t*>(&bytes_[at]), n, offset + static_cast<long>(at));
  }
  return std::fwrite(bytes_.data(), 1, size_, stream.file()) == size_;
}

void EncodeArrayAnswer(ArrayRecordWriter& w, const ArrayQuestion& q, const ArrayAnswer& a) {
  switch (static_cast<QuestionType>(q.type)) {
    case QuestionType::SingleChoice:
    case QuestionType::YesNo:
    case QuestionType::YesNoDontKnow: w.Word(a.answered ? static_cast<uint16_t>(a.code) : AbsentWord); return;
    case QuestionType::Text: w.Byte(a.answered ? 1 : 0); return;
    case QuestionType::Real:
      if (a.answered)
        w.Float(a.number);
      else
        w.Long(AbsentFloatBits);
      return;
    case QuestionType::Integer:
      // A number that is not whole goes out as its own Float, since code does not hold it. An
      // unanswered question takes the other branch, which writes the absent bits.
      if (a.answered && !a.wholeNumber)
        w.Float(a.number);
      else
        w.Integer(a.code, a.answered);
      return;
    case QuestionType::MultipleChoice: {
      // Code 8j + 1 is the bit 0x80 of byte j, 8j + 8 its bit 0x01.
      const int32_t size = ArrayFieldSize(q.type, q.largestAlternativeKod);
      uint8_t* field = w.Field(static_cast<size_t>(size));
      // Code 10 gives byte 9 / 8 = 1 and bit 0x80 >> 1 = 0x40. Codes below 1 or beyond the field
      // are skipped, so they cannot write outside it.
      for (int32_t c : a.codes)
        if (c >= 1 && (c - 1) / 8 < size) field[(c - 1) / 8] |= static_cast<uint8_t>(0x80u >> ((c - 1) % 8));
      return;
    }
    default: w.Long(static_cast<uint32_t>(a.answered ? a.code : AbsentLong)); return;
  }
}

}  // namespace exchange
