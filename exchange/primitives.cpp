// The field primitives of the exchange files, one per field kind and
// direction, each logging a failed transfer with its call site.
#include "exchange/primitives.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "exchange/format.h"
#include "platform/text/text.h"

namespace {

// Moves single fields between a stdio file and memory. Numbers are built from, or split into,
// single bytes with the low byte first, so the host's byte order plays no part; a text is a 16-bit
// length followed by its body. Numeric fields go through ReadExact and WriteExact, which log a
// short transfer and give -1 without moving the file position back, so a failed field cannot
// simply be tried again. Text bodies also pass through ExchangeStream::Scramble, which finds its
// place in the key from the file offset of the body's first byte.
int ReadExact(ExchangeStream& stream, void* data, size_t size, int line) {
  if (!stream.file() || std::fread(data, 1, size, stream.file()) != size) {
    stream.log().Printf("Line %d: Cannot read file", line);
    return -1;
  }
  return static_cast<int>(size);
}

int WriteExact(ExchangeStream& stream, const void* data, size_t size, int line) {
  if (!stream.file() || std::fwrite(data, 1, size, stream.file()) != size) {
    stream.log().Printf("Line %d: Cannot write file", line);
    return -1;
  }
  return 0;
}

}  // namespace

void ExchangeLog::Printf(const char* format, ...) const {
  va_list args;
  va_start(args, format);
  if (function) {
    function(format, args);
  } else {
    // Only the debug output gets a newline added here; a log function receives the format and
    // arguments without one.
    DebugOutput(FormatAV(format, args) + "\n");
  }
  va_end(args);
}

ExchangeStream::ExchangeStream(FILE* file, ExchangeLog log, std::string_view scrambleKey)
    : file_(file), log_(log), key_{} {
  // The cut comes first, so neither the search nor the copy below can pass the end of key_. A
  // longer key is shortened, not refused, and a full key_ has no terminator: keyLength_ alone says
  // where it ends.
  keyLength_ = std::min(scrambleKey.size(), sizeof key_);
  // A key ends at its first zero byte, as a C string would.
  const size_t zero = scrambleKey.substr(0, keyLength_).find('\0');
  // A key that begins with a zero byte gets length 0, which turns scrambling off.
  if (zero != std::string_view::npos) keyLength_ = zero;
  if (keyLength_ > 0) std::memcpy(key_, scrambleKey.data(), keyLength_);
}

void ExchangeStream::Scramble(uint8_t* bytes, size_t count, long offset) const {
  if (keyLength_ == 0 || !bytes) return;
  // A negative offset counts as 0. With a 5-byte key and offset 12 the first byte meets key byte 2
  // (12 % 5), the next ones 3, 4 and then 0 again.
  size_t i = static_cast<size_t>(offset < 0 ? 0 : offset) % keyLength_;
  for (size_t b = 0; b < count; ++b) {
    // The sum is cut to 8 bits before the XOR, so the mask depends only on key and offset, and a
    // second pass at the same offset restores the byte.
    bytes[b] ^= static_cast<uint8_t>(static_cast<uint8_t>(key_[i]) + exchange::ScrambleAddend);
    if (++i == keyLength_) i = 0;
  }
}

int ReadText(ExchangeStream& stream, char* buffer, uint16_t keep, uint16_t limit, int line) {
  uint8_t lengthBytes[2];
  FILE* f = stream.file();
  if (!f || std::fread(lengthBytes, 1, 2, f) != 2) {
    stream.log().Printf("Line %d: Cannot read file, line", line);
    return -1;
  }
  unsigned n = lengthBytes[0] | (lengthBytes[1] << 8);
  // With keep 10 and limit 20, a text of 15 bytes passes: 10 are read and 5 skipped. One of 21
  // fails before any of its body is read.
  unsigned inForce = limit != 0 ? limit : keep;
  if (n > inForce) {
    stream.log().Printf(stream.log().wording == ExchangeWording::Conduit
                            ? "Line %d: Wrong string format - %d instead of %d"
                            : "Line %d: Wrong string length - %d instead of %d",
                        line, static_cast<int>(n), static_cast<int>(inForce));
    return -1;
  }
  // Only a scrambled text needs its offset; ftell costs a system call.
  long start = stream.scrambled() ? std::ftell(f) : 0;
  unsigned k = n < keep ? n : keep;
  if (k > 0 && std::fread(buffer, 1, k, f) != k) {
    stream.log().Printf("Line %d: Cannot read file", line);
    return -1;
  }
  // The next field starts after the whole body, so the part that is not kept must still be passed
  // over.
  if (n > keep && std::fseek(f, static_cast<long>(n - keep), SEEK_CUR) != 0) {
    stream.log().Printf("Line %d: Cannot read file", line);
    return -1;
  }
  // Scramble gets k and not k + 1, so this terminator stays zero and the strlen below stops inside
  // the buffer.
  buffer[k] = 0;
  stream.Scramble(reinterpret_cast<uint8_t*>(buffer), k, start);
  // Done after unscrambling, because a scrambled byte can equal a carriage return by chance.
  for (unsigned i = 0; i < k; ++i)
    if (buffer[i] == '\r') buffer[i] = ' ';
  // A text ends at a zero byte, as the terminated texts of every reader do:
  // what follows it in the field is skipped, not kept behind the terminator.
  const unsigned kept = static_cast<unsigned>(std::strlen(buffer));
  return static_cast<int>(kept);
}

int ReadByte(ExchangeStream& stream, uint8_t& value, int line) { return ReadExact(stream, &value, 1, line); }

int ReadWord(ExchangeStream& stream, uint16_t& value, int line) {
  uint8_t b[2];
  if (ReadExact(stream, b, 2, line) < 0) return -1;
  value = static_cast<uint16_t>(b[0] | (b[1] << 8));
  return 2;
}

int ReadShort(ExchangeStream& stream, int16_t& value, int line) {
  uint16_t w;
  if (ReadWord(stream, w, line) < 0) return -1;
  value = static_cast<int16_t>(w);
  return 2;
}

int ReadLong(ExchangeStream& stream, int32_t& value, int line) {
  uint8_t b[4];
  if (ReadExact(stream, b, 4, line) < 0) return -1;
  // The top byte is widened to unsigned before its shift, since as an int a byte from 0x80 up
  // would reach the sign bit. FF FF FF FF gives -1.
  value = static_cast<int32_t>(b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24));
  return 4;
}

int ReadFloat(ExchangeStream& stream, float& value, int line) {
  uint8_t b[4];
  if (ReadExact(stream, b, 4, line) < 0) return -1;
  uint32_t bits = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
  std::memcpy(&value, &bits, 4);
  return 4;
}

int WriteText(ExchangeStream& stream, const char* text, int line) {
  size_t length = text ? std::strlen(text) : 0;
  uint16_t n = static_cast<uint16_t>(length);
  uint8_t lengthBytes[2] = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8)};
  if (!stream.file() || std::fwrite(lengthBytes, 1, 2, stream.file()) != 2) {
    stream.log().Printf("Line %d: Cannot write file, line", line);
    return -1;
  }
  // An empty or null text is just its two zero length bytes.
  if (n == 0) return 0;
  if (stream.scrambled()) {
    // Scramble a copy: the caller's text stays as it was.
    const long start = std::ftell(stream.file());
    std::vector<uint8_t> copy(text, text + n);
    // `start` was taken after the length went out, so it is the offset of the body's first byte,
    // the same one ReadText unscrambles from.
    stream.Scramble(copy.data(), n, start);
    return WriteExact(stream, copy.data(), n, line);
  }
  return WriteExact(stream, text, n, line);
}

int WriteText(ExchangeStream& stream, const std::string& text, int line) {
  return WriteText(stream, text.c_str(), line);
}

bool WideFieldText(const char16_t* text, std::string& converted, const ExchangeLog& log) {
  size_t units = WideLength(text);
  uint16_t n = static_cast<uint16_t>(units);
  int error = 0;
  if (!WideToAnsi(std::u16string_view(text ? text : u"", n), converted, 0, &error)) {
    log.Printf("Error converting from unicode: %d", error);
    return false;
  }
  if (converted.size() != n) {
    // More bytes than characters (a double-byte code page): no room in the field.
    log.Printf("Error converting from unicode: %d", 122);
    return false;
  }
  return true;
}

int WriteWideText(ExchangeStream& stream, const char16_t* text, int line) {
  std::string converted;
  // Converted before anything is written, so a refused text leaves the file as it was.
  if (!WideFieldText(text, converted, stream.log())) return -1;
  return WriteText(stream, converted.c_str(), line);
}

int WriteByte(ExchangeStream& stream, uint8_t value, int line) { return WriteExact(stream, &value, 1, line); }

int WriteWord(ExchangeStream& stream, uint16_t value, int line) {
  uint8_t b[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
  return WriteExact(stream, b, 2, line);
}

int WriteShort(ExchangeStream& stream, int16_t value, int line) {
  return WriteWord(stream, static_cast<uint16_t>(value), line);
}

int WriteLong(ExchangeStream& stream, int32_t value, int line) {
  uint32_t v = static_cast<uint32_t>(value);
  uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                  static_cast<uint8_t>(v >> 24)};
  return WriteExact(stream, b, 4, line);
}

int WriteFloat(ExchangeStream& stream, float value, int line) {
  uint32_t bits;
  // The bits are copied, not converted, so the absent pattern passes through unchanged.
  std::memcpy(&bits, &value, 4);
  return WriteLong(stream, static_cast<int32_t>(bits), line);
}

bool ReadFileAt(const std::string& path, std::string& error, const std::function<bool(FILE*)>& read) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    error = FormatA("Cannot open file '%s'", path.c_str());
    return false;
  }
  // `read` borrows the FILE and must not close it, as that happens here whatever it returns. When
  // it gives false, setting `error` is its own task.
  const bool ok = read(f);
  std::fclose(f);
  return ok;
}

bool IsAbsentFloat(float value) {
  uint8_t b[4];
  std::memcpy(b, &value, 4);
  // Compared byte by byte because the all-FF pattern is a NaN, which is unequal even to itself.
  return b[0] == 0xFF && b[1] == 0xFF && b[2] == 0xFF && b[3] == 0xFF;
}

float AbsentFloat() {
  uint32_t bits = exchange::AbsentFloatBits;
  float value;
  std::memcpy(&value, &bits, 4);
  return value;
}
