// The field primitives of the exchange files: one function per field kind and
// direction. Fields lie end to end, little-endian, without framing. Every
// primitive checks that the whole field was transferred; on failure it writes
// one message to its deliverable's log, naming the call-site number `line`,
// and returns -1, and the caller abandons the file.
//
// Text bodies of a Palm-user file are scrambled with the Palm user name: a
// stream made with a key has every text body transformed on the way in and
// out, by file offset, so the same call scrambles and restores.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "exchange/format.h"

// Where a stream's primitives report, and in which words. Without a
// function, messages go to the debug output.
enum class ExchangeWording { Handheld, Conduit };
using ExchangeLogFunction = bool (*)(const char* format, va_list args);
struct ExchangeLog {
  ExchangeLogFunction function = nullptr;
  ExchangeWording wording = ExchangeWording::Handheld;
  // Writes one line.
  void Printf(const char* format, ...) const __attribute__((format(printf, 2, 3)));
};

// A file being read or written: its FILE, the log its primitives report to,
// and the scramble key of a Palm-user file (its first 32 bytes; empty: the
// texts go as they are). Each caller makes its own; nothing is left set
// behind it.
class ExchangeStream {
 public:
  explicit ExchangeStream(FILE* file, ExchangeLog log = {}, std::string_view scrambleKey = {});
  FILE* file() const { return file_; }
  const ExchangeLog& log() const { return log_; }
  bool scrambled() const { return keyLength_ > 0; }
  // XORs each byte with (key byte (offset mod L) + addend): the byte at file
  // offset P is combined with key byte P mod L. Its own inverse; nothing
  // without a key.
  void Scramble(uint8_t* bytes, size_t count, long offset) const;

 private:
  FILE* file_;
  ExchangeLog log_;
  char key_[exchange::ScrambleKeyMax];
  size_t keyLength_ = 0;
};

// Reads a Text field into `buffer`, which must hold keep + 1 bytes. A text
// longer than `limit` (0: limit = keep) fails the file; of an acceptable text
// the first `keep` bytes are kept and the rest skipped. Carriage returns
// become blanks, and a zero byte ends the text (the rest of the field is
// skipped). Returns the number of bytes kept, or -1.
int ReadText(ExchangeStream& stream, char* buffer, uint16_t keep, uint16_t limit, int line);
int ReadByte(ExchangeStream& stream, uint8_t& value, int line);   // 1 or -1
int ReadWord(ExchangeStream& stream, uint16_t& value, int line);  // 2 or -1
int ReadShort(ExchangeStream& stream, int16_t& value, int line);  // 2 or -1
int ReadLong(ExchangeStream& stream, int32_t& value, int line);   // 4 or -1
int ReadFloat(ExchangeStream& stream, float& value, int line);    // 4 or -1

// Writers return 0, or -1. The caller's text is never changed.
int WriteText(ExchangeStream& stream, const char* text, int line);
int WriteText(ExchangeStream& stream, const std::string& text, int line);
// Converts to the ANSI code page first (handheld only): a text that has no
// exact form with one byte per character fails with
// "Error converting from unicode: %d".
int WriteWideText(ExchangeStream& stream, const char16_t* text, int line);
// The conversion of WriteWideText alone: false (logged) when `text` has no
// exact form with one byte per character.
bool WideFieldText(const char16_t* text, std::string& converted, const ExchangeLog& log);
int WriteByte(ExchangeStream& stream, uint8_t value, int line);
int WriteWord(ExchangeStream& stream, uint16_t value, int line);
int WriteShort(ExchangeStream& stream, int16_t value, int line);
int WriteLong(ExchangeStream& stream, int32_t value, int line);
int WriteFloat(ExchangeStream& stream, float value, int line);

// Opens the file at the host path `path` for reading and runs `read` on it;
// a file that cannot be opened sets `error` to "Cannot open file '<path>'"
// and gives false.
bool ReadFileAt(const std::string& path, std::string& error, const std::function<bool(FILE*)>& read);

// True when the 4 bytes of `value` are all FF (an absent Float field).
bool IsAbsentFloat(float value);
// The Float whose bytes are all FF.
float AbsentFloat();
