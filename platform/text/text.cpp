/*
 * Carries text between UTF-16, the ANSI code pages and UTF-8, compares it without regard to case,
 * and adds printf-style formatting, OLE dates and debug output on top. The code page in force is
 * asked from a provider on first need and cached. Conversions fetch an iconv handle for their page
 * and direction from a shared table, while pure ASCII text bypasses both. The formatter relies on
 * these conversions for "%S", and the debug output relies on the formatter.
 */
#include "platform/text/text.h"

#include <iconv.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>

namespace {

int (*codePageProvider)() = nullptr;
// 0 means not asked yet; AnsiCodePage stores only page numbers above 0.
int cachedCodePage = 0;

std::string IconvName(int codePage) {
  // 65001 is the Windows number for UTF-8; other pages are named by number, 1251 as "CP1251".
  if (codePage == 65001) return "UTF-8";
  return "CP" + std::to_string(codePage);
}

// One converter per direction and code page, opened once: opening iconv is
// far dearer than a conversion, and the import converts every row.
// They are closed at exit, so that no handle outlives the program's state.
struct Converters {
  // The bool is the direction, true for code page to UTF-16. Failed opens are stored as well, so
  // an unknown page is not looked for again each time.
  std::map<std::pair<int, bool>, iconv_t> open;
  ~Converters() {
    for (auto& entry : open)
      if (entry.second != reinterpret_cast<iconv_t>(-1)) iconv_close(entry.second);
  }
};

// The handle returned stays owned by the table, so callers must not close it. It is (iconv_t)-1
// when iconv lacks the page, and callers have to check for that.
iconv_t Converter(int codePage, bool toWide) {
  static std::mutex lock;
  static Converters converters;
  // Held over both lookup and insertion, so that two threads cannot open the same entry twice.
  std::lock_guard<std::mutex> guard(lock);
  auto key = std::make_pair(codePage, toWide);
  auto it = converters.open.find(key);
  if (it != converters.open.end()) return it->second;
  // iconv_open takes the target first. Naming the byte order keeps iconv from writing a byte order
  // mark.
  iconv_t cd = toWide ? iconv_open("UTF-16LE", IconvName(codePage).c_str())
                      : iconv_open(IconvName(codePage).c_str(), "UTF-16LE");
  converters.open[key] = cd;
  return cd;
}

bool IsAscii(std::string_view text) {
  // The bytes are read as unsigned, since with a signed char none would ever reach 0x80. Empty
  // text counts as ASCII.
  for (unsigned char c : text)
    if (c >= 0x80) return false;
  return true;
}

bool IsAscii(std::u16string_view text) {
  for (char16_t c : text)
    if (c >= 0x80) return false;
  return true;
}

// Replaces only 0. An unknown page given explicitly passes through, and the conversions then take
// their path without a converter.
int Resolve(int codePage) { return codePage == 0 ? AnsiCodePage() : codePage; }

// Converts one wide character; false when the code page has no form for it.
bool ConvertWideChar(iconv_t cd, std::u16string_view units, std::string& out) {
  // Room for one unit or one surrogate pair, so callers must pass no more than two units.
  char in[4];
  std::memcpy(in, units.data(), units.size() * 2);
  char buffer[16];
  char* inPtr = in;
  size_t inLeft = units.size() * 2;
  char* outPtr = buffer;
  size_t outLeft = sizeof buffer;
  // Null buffers return the shared handle to its initial state, so that nothing left by an earlier
  // call affects this character.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  // On failure nothing has been added to `out`, which leaves the caller free to put a '?' there.
  if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1)) return false;
  out.append(buffer, sizeof buffer - outLeft);
  return true;
}

}  // namespace

int AnsiCodePage() {
  if (cachedCodePage == 0) {
    int codePage = codePageProvider ? codePageProvider() : 1252;
    // A page is accepted only if iconv converts it both ways; an answer such as 99999 ends as
    // 1252.
    cachedCodePage = IsKnownCodePage(codePage) ? codePage : 1252;
  }
  return cachedCodePage;
}

void SetAnsiCodePageProvider(int (*provider)()) {
  codePageProvider = provider;
  // Without this the page of the previous provider would stay in force.
  cachedCodePage = 0;
}

void ResetAnsiCodePage() { cachedCodePage = 0; }

bool IsKnownCodePage(int codePage) {
  // 0 stands for the page in force, so it is not a page of its own.
  if (codePage <= 0) return false;
  return Converter(codePage, true) != reinterpret_cast<iconv_t>(-1) &&
         Converter(codePage, false) != reinterpret_cast<iconv_t>(-1);
}

std::u16string AnsiToWide(std::string_view text, int codePage) {
  std::u16string out;
  // ASCII is taken to be the same in every code page. Such text needs neither the provider nor
  // iconv.
  if (IsAscii(text)) {
    out.assign(text.begin(), text.end());
    return out;
  }
  iconv_t cd = Converter(Resolve(codePage), true);
  out.reserve(text.size());
  // With no converter each byte becomes the unit of the same value, 0xE9 giving U+00E9.
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    for (unsigned char c : text) out.push_back(c);
    return out;
  }
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  const char* in = text.data();
  size_t inLeft = text.size();
  // A one-byte character normally needs 2 bytes of UTF-16, so 4 for each leaves room. Should the
  // buffer still fill up, the loop simply goes round again.
  std::string buffer(text.size() * 4 + 8, '\0');
  // Each round converts as far as iconv gets, collects the output and then deals with the byte
  // that stopped it.
  while (inLeft > 0) {
    char* outPtr = buffer.data();
    size_t outLeft = buffer.size();
    char* inPtr = const_cast<char*>(in);
    // Even when it fails, iconv moves the input pointer and count past what it has converted, so
    // those units must be collected before the error is looked at.
    size_t rc = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    size_t produced = buffer.size() - outLeft;
    // The low byte comes first: 0x16 0x04 makes U+0416.
    for (size_t i = 0; i + 1 < produced; i += 2)
      out.push_back(static_cast<char16_t>(static_cast<unsigned char>(buffer[i]) |
                                          (static_cast<unsigned char>(buffer[i + 1]) << 8)));
    in = inPtr;
    if (rc == static_cast<size_t>(-1)) {
      if (errno == E2BIG) continue;
      // A byte the code page leaves undefined keeps its value, as on the device.
      if (inLeft > 0) {
        // In 1252, 0x81 becomes U+0081. Stepping over exactly one byte also ensures that the loop
        // ends.
        out.push_back(static_cast<unsigned char>(*in));
        ++in;
        --inLeft;
      }
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  return out;
}

// Goes character by character, so that an unmappable one costs a single '?' and the rest still
// converts. `errorCode` is written only on failure; after a success it keeps its old value.
bool WideToAnsi(std::u16string_view text, std::string& out, int codePage, int* errorCode) {
  out.clear();
  if (IsAscii(text)) {
    out.reserve(text.size());
    for (char16_t c : text) out.push_back(static_cast<char>(c));
    return true;
  }
  iconv_t cd = Converter(Resolve(codePage), false);
  bool ok = true;
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    // A proper surrogate pair goes to iconv as one character, so an emoji missing from the page
    // gives one '?' and not two. A lone surrogate stays a single unit.
    size_t units = 1;
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] < 0xE000)
      units = 2;
    // Without a converter every character beyond ASCII ends as '?'.
    if (cd == reinterpret_cast<iconv_t>(-1) || !ConvertWideChar(cd, text.substr(i, units), out)) {
      out.push_back('?');
      ok = false;
    }
    // The loop's own step covers one unit; this adds the second half of a pair.
    i += units - 1;
  }
  if (!ok && errorCode) *errorCode = 1113;  // no mapping for the character in the code page
  return ok;
}

std::string WideToAnsiLossy(std::u16string_view text, int codePage) {
  std::string out;
  // The result can be ignored, as `out` is filled in either case.
  WideToAnsi(text, out, codePage);
  return out;
}

std::u16string Utf8ToWide(std::string_view text) {
  std::u16string out;
  if (IsAscii(text)) {
    out.assign(text.begin(), text.end());
    return out;
  }
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // Stands when the byte cannot start a sequence or the text ends inside one: that byte becomes
    // U+FFFD and decoding resumes at the next.
    char32_t cp = 0xFFFD;
    size_t len = 1;
    if (c < 0x80) {
      cp = c;
    } else if ((c >> 5) == 6 && i + 1 < text.size()) {
      // 0xC3 0xA9 gives (0x03 << 6) | 0x29 = 0xE9.
      cp = ((c & 0x1F) << 6) | (text[i + 1] & 0x3F);
      len = 2;
    } else if ((c >> 4) == 14 && i + 2 < text.size()) {
      cp = ((c & 0x0F) << 12) | ((text[i + 1] & 0x3F) << 6) | (text[i + 2] & 0x3F);
      len = 3;
    } else if ((c >> 3) == 30 && i + 3 < text.size()) {
      cp = ((c & 0x07) << 18) | ((text[i + 1] & 0x3F) << 12) | ((text[i + 2] & 0x3F) << 6) |
           (text[i + 3] & 0x3F);
      len = 4;
    }
    i += len;
    // Beyond 16 bits a surrogate pair is needed: U+1F600 less 0x10000 is 0xF600, whose upper bits
    // 0x3D give 0xD83D and whose lower ten bits 0x200 give 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string WideToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t cp = text[i];
    // Only a complete pair is joined. A lone surrogate keeps its value and takes the three-byte
    // branch, 0xD800 becoming ED A0 80.
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] < 0xE000) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      // U+0416 gives 0xC0 | 0x10 and 0x80 | 0x16, that is D0 96.
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

// Counts units, not characters, so a surrogate pair adds 2. Null text has length 0.
size_t WideLength(const char16_t* text) {
  size_t n = 0;
  if (text)
    while (text[n]) ++n;
  return n;
}

// Works from fixed ranges and not from the C library, so the result does not change with the
// process locale. A unit outside the ranges comes back unchanged.
char16_t WideToLower(char16_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? static_cast<char16_t>(c + 32) : c;
  // 0xD7 is the multiplication sign, which has no case although it lies among the letters.
  if ((c >= 0xC0 && c <= 0xDE && c != 0xD7)) return static_cast<char16_t>(c + 32);
  // The units left out have no small form right after them, so the pair rule would turn them into
  // other letters.
  if (c >= 0x100 && c <= 0x17F && c != 0x130 && c != 0x138 && c != 0x149 && c != 0x178) {
    // Latin Extended-A pairs: even upper, odd lower (with the shifted range).
    bool shifted = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    // U+0100 is even and lowers to U+0101; in the shifted ranges it is the odd one that is upper,
    // U+0141 lowering to U+0142.
    if (shifted ? (c % 2 == 1) : (c % 2 == 0)) return static_cast<char16_t>(c + 1);
    return c;
  }
  // The small form of this letter lies back in Latin-1, outside the pairs.
  if (c == 0x178) return 0xFF;
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return static_cast<char16_t>(c + 32);
  if (c >= 0x410 && c <= 0x42F) return static_cast<char16_t>(c + 32);
  // These capitals lie 80 below their small forms, U+0407 lowering to U+0457.
  if (c >= 0x400 && c <= 0x40F) return static_cast<char16_t>(c + 80);
  if (c == 0x490) return 0x491;
  return c;
}

bool WideEqualsNoCase(std::u16string_view a, std::u16string_view b) {
  // Lowering maps one unit to one unit, so texts of different lengths can never be equal.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (WideToLower(a[i]) != WideToLower(b[i])) return false;
  return true;
}

// Only ASCII letters are folded. Bytes from 0x80 up must match exactly, since what letter they are
// depends on the code page.
bool AnsiEqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Formatting

namespace {

template <typename Char>
void AppendAscii(std::basic_string<Char>& out, const char* s, size_t n) {
  for (size_t i = 0; i < n; ++i) out.push_back(static_cast<Char>(static_cast<unsigned char>(s[i])));
}

template <typename Char>
void AppendPadded(std::basic_string<Char>& out, const Char* s, size_t n, int width,
                  bool left) {
  // The check against n comes first because the unsigned subtraction would wrap for text longer
  // than the field.
  size_t pad = width > 0 && static_cast<size_t>(width) > n ? static_cast<size_t>(width) - n : 0;
  if (!left) out.append(pad, static_cast<Char>(' '));
  out.append(s, n);
  if (left) out.append(pad, static_cast<Char>(' '));
}

template <typename Char>
std::basic_string<Char> FormatImpl(const Char* format, va_list args) {
  std::basic_string<Char> out;
  if (!format) return out;
  out.reserve(128);
  // Plain text is copied in runs and each conversion is handled in one pass; either way p must end
  // on the last character used.
  for (const Char* p = format; *p; ++p) {
    if (*p != '%') {
      // Copy the run of plain text up to the next conversion at once.
      const Char* run = p;
      while (p[1] && p[1] != '%') ++p;
      out.append(run, static_cast<size_t>(p - run + 1));
      continue;
    }
    const Char* start = p;
    ++p;
    if (*p == '%') {
      out.push_back('%');
      continue;
    }
    // Collects what snprintf will be given, in char even for a wide format.
    std::string printfFormat = "%";
    bool left = false;
    while (*p == '-' || *p == '+' || *p == ' ' || *p == '#' || *p == '0') {
      if (*p == '-') left = true;
      printfFormat.push_back(static_cast<char>(*p));
      ++p;
    }
    int width = -1;
    if (*p == '*') {
      width = va_arg(args, int);
      // C gives a negative "*" width the meaning of a '-' flag, so "%*d" with -5 and 42 writes
      // "42" and three spaces.
      if (width < 0) {
        left = true;
        printfFormat.push_back('-');
        width = -width;
      }
      ++p;
    } else if (*p >= '0' && *p <= '9') {
      width = 0;
      while (*p >= '0' && *p <= '9') width = width * 10 + (*p++ - '0');
    }
    if (width >= 0) printfFormat += std::to_string(width);
    int precision = -1;
    if (*p == '.') {
      ++p;
      precision = 0;
      if (*p == '*') {
        precision = va_arg(args, int);
        ++p;
      } else {
        while (*p >= '0' && *p <= '9') precision = precision * 10 + (*p++ - '0');
      }
      // A negative precision from "*" counts as none and is left out.
      if (precision >= 0) printfFormat += "." + std::to_string(precision);
    }
    std::string length;
    while (*p == 'h' || *p == 'l' || *p == 'L' || *p == 'z' || *p == 'j' || *p == 't') {
      length.push_back(static_cast<char>(*p));
      ++p;
    }
    Char conv = *p;
    if (conv == 0) {
      // A lone '%' at the end: keep it as text.
      for (const Char* q = start; *q; ++q) out.push_back(*q);
      break;
    }
    char buffer[512];
    int n = 0;
    // A size of 1 means that only the '%' is there, so no option can be lost on this short way.
    if ((conv == 'd' || conv == 'i') && printfFormat.size() == 1 && length.empty()) {
      // The common plain "%d": no need for the C library's formatter.
      int value = va_arg(args, int);
      // The smallest int has no positive counterpart in int, hence the subtraction in unsigned
      // arithmetic.
      unsigned long long magnitude = value < 0 ? 0ULL - static_cast<unsigned long long>(value)
                                               : static_cast<unsigned long long>(value);
      char digits[24];
      int d = 0;
      // Tests at the end so that 0 still writes one digit.
      do {
        digits[d++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
      } while (magnitude);
      if (value < 0) out.push_back('-');
      while (d) out.push_back(static_cast<Char>(digits[--d]));
      continue;
    }
    switch (conv) {
      case 'd':
      case 'i': {
        // The letters must agree with the type read below. A short arrives as an int and is
        // narrowed by the casts, so it uses plain "d".
        printfFormat += length == "ll" ? "lld" : length == "l" ? "ld" : length == "z" ? "zd" : "d";
        if (length == "ll")
          n = std::snprintf(buffer, sizeof buffer, printfFormat.c_str(), va_arg(args, long long));
        else if (length == "l")
          n = std::snprintf(buffer, sizeof buffer, printfFormat.c_str(), va_arg(args, long));
        else if (length == "z")
          n = std::snprintf(buffer, sizeof buffer, printfFormat.c_str(), va_arg(args, ptrdiff_t));
        else if (length == "h")
          n = std::snprintf(buffer, sizeof buffer, printfFormat.c_str(),
                            static_cast<int>(static_cast<short>(va_arg(args, int))));
        else
          n = std::snprintf(buffer, sizeof buffer, printfFormat.c_str(), va_arg(args, int));
        break;
      }
      case 'u':
      case 'x':
      case 'X':
      case 'o': {
        char c = static_cast<char>(conv);
        printfFormat += length == "ll" ? std::string("ll") + c
                : length == "l" ? std::string("l") + c
                : length == "z" ? std::string("z") + c
                                : std::string(1, c);
        if (length == "ll")
          n = std::snprintf(buffer, sizeof buffer, printfFormat.c_str(), va_arg(args, unsigned long long));
        else if (length == "l")
          n = std::snprintf(buffer, sizeof buffer, printfFormat.c_str(), va_arg(args, unsigned long));
        else if (length == "z")
          n = std::snprintf(buffer, sizeof buffer, printfFormat.c_str(), va_arg(args, size_t));
        else if (length == "h")
          n = std::snprintf(buffer, sizeof buffer, printfFormat.c_str(),
                            static_cast<unsigned>(static_cast<unsigned short>(va_arg(args, unsigned))));
        else
          n = std::snprintf(buffer, sizeof buffer, printfFormat.c_str(), va_arg(args, unsigned));
        break;
      }
      case 'f':
      case 'F':
      case 'e':
      case 'E':
      case 'g':
      case 'G': {
        printfFormat.push_back(static_cast<char>(conv));
        n = std::snprintf(buffer, sizeof buffer, printfFormat.c_str(), va_arg(args, double));
        break;
      }
      case 'p': {
        n = std::snprintf(buffer, sizeof buffer, "%p", va_arg(args, void*));
        break;
      }
      case 'c': {
        Char c = static_cast<Char>(va_arg(args, int));
        // Precision plays no part for a character; width and alignment do.
        AppendPadded(out, &c, 1, width, left);
        continue;
      }
      case 's':
      case 'S': {
        bool own = conv == 's';
        std::basic_string<Char> text;
        if constexpr (sizeof(Char) == 1) {
          if (own) {
            const char* s = va_arg(args, const char*);
            text = s ? s : "(null)";
          } else {
            const char16_t* s = va_arg(args, const char16_t*);
            // A null pointer is caught before the conversion and shown as "(null)", which
            // precision may then shorten like other text.
            text = s ? WideToAnsiLossy(std::u16string_view(s, WideLength(s))) : "(null)";
          }
        } else {
          if (own) {
            const char16_t* s = va_arg(args, const char16_t*);
            text = s ? std::u16string(s) : u"(null)";
          } else {
            const char* s = va_arg(args, const char*);
            text = s ? AnsiToWide(s) : u"(null)";
          }
        }
        size_t len = text.size();
        // Cuts only, never extends: "%.50s" of "abc" stays "abc".
        if (precision >= 0 && static_cast<size_t>(precision) < len) len = static_cast<size_t>(precision);
        AppendPadded(out, text.data(), len, width, left);
        continue;
      }
      default:
        // Unknown conversion: written as it stands.
        for (const Char* q = start; q <= p; ++q) out.push_back(*q);
        continue;
    }
    // A failed snprintf adds nothing, and the text after the conversion is still written.
    if (n < 0) continue;
    // The returned count may exceed the buffer; only 511 characters and the terminator are really
    // there.
    if (static_cast<size_t>(n) >= sizeof buffer) n = sizeof buffer - 1;
    AppendAscii(out, buffer, static_cast<size_t>(n));
  }
  return out;
}

}  // namespace

std::string FormatAV(const char* format, va_list args) {
  va_list copy;
  // The template uses up the list it is given, so the caller's own stays usable only if a copy is
  // passed.
  va_copy(copy, args);
  std::string out = FormatImpl<char>(format, copy);
  va_end(copy);
  return out;
}

std::string FormatA(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string out = FormatImpl<char>(format, args);
  va_end(args);
  return out;
}

std::u16string FormatWV(const char16_t* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  std::u16string out = FormatImpl<char16_t>(format, copy);
  va_end(copy);
  return out;
}

std::u16string FormatW(const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  std::u16string out = FormatImpl<char16_t>(format, args);
  va_end(args);
  return out;
}

// ---------------------------------------------------------------------------
// Time

namespace {
// Days from 1970-01-01 of a proleptic Gregorian date.
long long DaysFromCivil(long long y, unsigned m, unsigned d) {
  // January and February count as months of the year before, which moves the leap day to the end
  // of the counted year.
  y -= m <= 2;
  // An era is 400 years or 146097 days. The adjustment for negative years makes the division round
  // down instead of toward zero.
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 1 January 2000 is year 399 of era 4, day 306 from March: 4 * 146097 + 146037 - 719468 = 10957.
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

void CivilFromDays(long long z, int& y, int& m, int& d) {
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days before dividing by 365, so that the last day of a leap year does not
  // spill into the next year.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long yy = static_cast<long long>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  // Months counted from March turn back into calendar months: 0 is March, 10 is January, which
  // belongs to the following year.
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yy + (m <= 2));
}

// Must stay below DaysFromCivil, whose result it holds: -25569.
const long long OleEpochDays = DaysFromCivil(1899, 12, 30);
}  // namespace

SystemTime GetLocalTime() {
  timespec now{};
  // One reading supplies both the seconds and the milliseconds, so they belong to the same
  // instant.
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  time_t seconds = now.tv_sec;
  localtime_r(&seconds, &local);
  SystemTime t;
  t.year = local.tm_year + 1900;
  t.month = local.tm_mon + 1;
  t.day = local.tm_mday;
  t.hour = local.tm_hour;
  t.minute = local.tm_min;
  t.second = local.tm_sec;
  t.milliseconds = static_cast<int>(now.tv_nsec / 1000000);
  return t;
}

double SystemTimeToOleDate(const SystemTime& time) {
  long long days = DaysFromCivil(time.year, static_cast<unsigned>(time.month),
                                 static_cast<unsigned>(time.day)) - OleEpochDays;
  // The time of day as a part of 86400 seconds: 12:00 is 0.5.
  double fraction = (time.hour * 3600.0 + time.minute * 60.0 + time.second +
                     time.milliseconds / 1000.0) / 86400.0;
  // Before the epoch the day counts down while the time of day still counts up.
  return days >= 0 ? static_cast<double>(days) + fraction : static_cast<double>(days) - fraction;
}

bool OleDateToSystemTime(double date, SystemTime& time) {
  // NaN fails both comparisons and is refused here. On failure `time` is left untouched.
  if (!(date >= -657434.0 && date < 2958466.0)) return false;
  // Truncating toward zero matches the way negative dates are built: -1.25 is day -1 and 0.25,
  // 06:00 on 29 December 1899.
  double dayPart = std::trunc(date);
  double fraction = std::fabs(date - dayPart);
  // Rounding to whole milliseconds absorbs the binary error of the fraction, which could otherwise
  // show 09:45:05 as 09:45:04.
  long long ms = std::llround(fraction * 86400000.0);
  long long days = static_cast<long long>(dayPart);
  if (ms >= 86400000LL) {
    ms -= 86400000LL;
    days += date >= 0 ? 1 : -1;
  }
  CivilFromDays(days + OleEpochDays, time.year, time.month, time.day);
  long long seconds = ms / 1000;
  time.milliseconds = static_cast<int>(ms % 1000);
  time.hour = static_cast<int>(seconds / 3600);
  time.minute = static_cast<int>((seconds / 60) % 60);
  time.second = static_cast<int>(seconds % 60);
  return true;
}

double LocalNowAsOleDate() {
  SystemTime now = GetLocalTime();
  // Cleared before the conversion, so that the stored time has whole seconds.
  now.milliseconds = 0;
  return SystemTimeToOleDate(now);
}

// ---------------------------------------------------------------------------
// Debug output

void DebugOutput(std::string_view text) {
  const char* path = std::getenv("QERN_DEBUG_LOG");
  // Opened in append mode, so that earlier output is kept. If this fails, the text goes to stderr.
  FILE* f = path && *path ? std::fopen(path, "ab") : nullptr;
  FILE* target = f ? f : stderr;
  std::fwrite(text.data(), 1, text.size(), target);
  std::fflush(target);
  // Closes only a file opened here; stderr must stay open for the process.
  if (f) std::fclose(f);
}

void DebugPrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The list belongs to this function, so it can be consumed without a copy.
  std::string text = FormatImpl<char>(format, args);
  va_end(args);
  DebugOutput(text);
}
