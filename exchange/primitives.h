// The field primitives of the exchange files: one function per field kind and
// direction. Fields lie end to end, little-endian, without framing. Every
// primitive checks that the whole field was transferred; on failure it writes
// one message to its deliverable's log, naming the call-site number `line`,
// and returns -1, and the caller abandons the file.
//
// Text bodies of a Palm-user file are scrambled with the Palm user name: the
// stream bound by SetScrambleKey has every text body transformed on the way in
// and out, by file offset, so the same call scrambles and restores.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>

// Where the primitives report, and in which words.
enum class ExchangeWording { Handheld, Conduit };
using ExchangeLogFunction = bool (*)(const char* format, va_list args);
// Installs the log of the deliverable. Without one, messages go to the debug output.
void SetExchangeLog(ExchangeLogFunction log, ExchangeWording wording);
ExchangeWording CurrentExchangeWording();
// Writes one line through the installed log.
void ExchangeLogPrintf(const char* format, ...);

// Reads a Text field into `buffer`, which must hold keep + 1 bytes. A text
// longer than `limit` (0: limit = keep) fails the file; of an acceptable text
// the first `keep` bytes are kept and the rest skipped. Carriage returns
// become blanks, and a zero byte ends the text (the rest of the field is
// skipped). Returns the number of bytes kept, or -1.
int ReadText(FILE* stream, char* buffer, uint16_t keep, uint16_t limit, int line);
int ReadByte(FILE* stream, uint8_t& value, int line);     // 1 or -1
int ReadWord(FILE* stream, uint16_t& value, int line);    // 2 or -1
int ReadShort(FILE* stream, int16_t& value, int line);    // 2 or -1
int ReadLong(FILE* stream, int32_t& value, int line);     // 4 or -1
int ReadFloat(FILE* stream, float& value, int line);      // 4 or -1

// Writers return 0, or -1. The caller's text is never changed.
int WriteText(FILE* stream, const char* text, int line);
int WriteText(FILE* stream, const std::string& text, int line);
// Converts to the ANSI code page first (handheld only): a text that has no
// exact form with one byte per character fails with
// "Error converting from unicode: %d".
int WriteWideText(FILE* stream, const char16_t* text, int line);
// The conversion of WriteWideText alone: false (logged) when `text` has no
// exact form with one byte per character.
bool WideFieldText(const char16_t* text, std::string& converted);
int WriteByte(FILE* stream, uint8_t value, int line);
int WriteWord(FILE* stream, uint16_t value, int line);
int WriteShort(FILE* stream, int16_t value, int line);
int WriteLong(FILE* stream, int32_t value, int line);
int WriteFloat(FILE* stream, float value, int line);

// Binds `key` (its first 32 bytes) to `stream`; null and "" unbind.
void SetScrambleKey(FILE* stream, const char* key);
// XORs each byte with (key byte (offset mod L) + addend): the byte at file
// offset P is combined with key byte P mod L. Its own inverse.
void ScrambleText(uint8_t* bytes, size_t count, long offset);

// True when the 4 bytes of `value` are all FF (an absent Float field).
bool IsAbsentFloat(float value);
// The Float whose bytes are all FF.
float AbsentFloat();

// Unbinds the scramble key on scope exit, whatever the outcome.
class ScrambleBinding {
 public:
  ScrambleBinding(FILE* stream, const char* key) { SetScrambleKey(stream, key); }
  ~ScrambleBinding() { SetScrambleKey(nullptr, ""); }
  ScrambleBinding(const ScrambleBinding&) = delete;
  ScrambleBinding& operator=(const ScrambleBinding&) = delete;
};
