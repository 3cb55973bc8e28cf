// The one writer of an array file (*.arr): its header, and each record built
// in memory and written with one call (a big array is written at the speed
// of the disk, not of one call per field). The fields are exactly what the
// field primitives would write one by one; a Palm-user file has its texts
// scrambled with the user's name. How a file is handed over (temporary name,
// fsync, rename) stays with the callers.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "exchange/array_reader.h"
#include "exchange/primitives.h"

namespace exchange {

struct ArrayFileHeader {
  bool palmUserForm = false;
  std::string palmUser;   // the Palm-user form: the name it carries
  std::string arrayName;  // the plain form's array name, or "<user>_<array>" in the Palm-user form
  std::string templateName;
  uint16_t answerBytes = 0;  // the sum of the questions' field sizes (ArrayFieldSize)
  uint16_t questionCount = 0;
};

// Writes the header at the start of `stream` (made with the Palm user's name
// as its key in the Palm-user form). A failure is logged by the primitives; false.
bool WriteArrayHeader(ExchangeStream& stream, const ArrayFileHeader& header);

// One questionnaire's record: Begin, one answer field per question in
// template order, the text answers, then WriteTo.
class ArrayRecordWriter {
 public:
  // The three date texts ("YYYYMMDDhhmmss" or empty: created, changed,
  // changed again) and the three empty texts.
  void Begin(std::string_view created, std::string_view changed);

  // Answer fields, by what they carry.
  void Word(uint16_t v);  // a code (single choice, yes/no): AbsentWord for none
  void Byte(uint8_t v);   // a Text question: 1 answered, 0 not
  void Long(uint32_t v);  // a classifier code, or a Float's bits as they are
  void Float(float v);
  void Bytes(const uint8_t* bytes, size_t count);  // a multiple-choice set, already in the file's bit order
  // Room for a field of `count` bytes, all 0, filled in place.
  uint8_t* Field(size_t count);
  // A yes/no answer's code: 0 and 0xFF mean none.
  void YesNo(int32_t code, bool answered = true);
  // An integer answer goes in as a Float; none is all ones.
  void Integer(int32_t value, bool answered);

  // A text answer of question `index` (0-based); the body is the text up to
  // its first NUL.
  void TextAnswer(uint16_t index, std::string_view text);
  // The same for a text of ASCII characters without NUL (its own ANSI form).
  void TextAnswer(uint16_t index, std::u16string_view ascii);

  // Ends the record and writes it at the stream's position, scrambled with
  // the stream's key. False (nothing logged) when the stream refuses it.
  // With `read`, the record as a reader gives it back goes there: its bytes
  // before scrambling, a carriage return in a text as a blank, which are
  // RecordBytes of the record read (so that its record hash can be taken).
  // With `readOnlyWhenOther` as well, `read` is filled only when that form is
  // not the very bytes written (ReadBackIsWritten tells), which saves a copy.
  bool WriteTo(const ExchangeStream& stream, std::string* read = nullptr, bool readOnlyWhenOther = false);
  // The bytes the last WriteTo wrote, scrambled as they went into the file.
  std::string_view Written() const { return {bytes_.data(), size_}; }
  // Whether the last WriteTo with `read` found the read-back form to be
  // Written() itself: a stream that does not scramble, no carriage return in a text.
  bool ReadBackIsWritten() const { return readBackIsWritten_; }

 private:
  void Text(std::string_view text);
  char* Room(size_t n);
  void ReadBack(std::string& read) const;

  std::vector<char> bytes_;
  size_t size_ = 0;
  bool readBackIsWritten_ = false;
  std::vector<std::pair<size_t, uint16_t>> bodies_;  // where the text bodies lie, for the scrambling
};

// Appends the answer field of `question` holding `answer`, the inverse of
// DecodeArrayAnswer: a code, a yes/no code (0 and 0xFF stay as given), a
// Text's mark, a Real's Float, an Integer (its Float of its own when it is
// no whole number), the bits of a multiple choice's codes (answered or not:
// an empty set is none), a classifier's Long.
void EncodeArrayAnswer(ArrayRecordWriter& w, const ArrayQuestion& question, const ArrayAnswer& answer);

}  // namespace exchange
