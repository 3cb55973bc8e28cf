// 8-bit text in the device's ANSI code pages (through iconv), and UTF-8.
#include "platform/text/code_pages.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <map>

namespace {

// Converts UTF-16 text to and from 8-bit code pages through iconv, and to and from UTF-8 with its
// own bit arithmetic. AnsiToWide and WideToAnsi copy pure ASCII directly; other text goes through
// a converter that belongs to the calling thread, with code page 0 first resolved to the cached
// one in force. That cached number is shared by the whole process, and installing a provider or
// resetting clears it, so that the next conversion in need of it asks again. A converter that
// cannot be opened makes the conversions fall back to a substitute instead of stopping.
int (*codePageProvider)() = nullptr;
// 0 means "not asked yet". An accepted answer cannot be mistaken for it, because IsKnownCodePage
// rejects 0 and negative numbers.
int cachedCodePage = 0;

std::string IconvName(int codePage) {
  if (codePage == 65001) return "UTF-8";
  return "CP" + std::to_string(codePage);
}

// One converter per direction and code page, opened once per thread: opening
// iconv is far dearer than a conversion, and the import converts every row;
// a converter keeps the state of its conversion, so threads never share one.
// They are closed when their thread ends, so that no handle outlives it.
struct Converters {
  // The key is the code page and the direction (true = to UTF-16). Failed openings are stored too,
  // as (iconv_t)-1, which is why the destructor tests for that value.
  std::map<std::pair<int, bool>, iconv_t> open;
  ~Converters() {
    for (auto& entry : open)
      if (entry.second != reinterpret_cast<iconv_t>(-1)) iconv_close(entry.second);
  }
};

// Remembering a failure keeps an unknown code page from calling iconv_open for every text. Callers
// must compare the result with (iconv_t)-1 before using it.
iconv_t Converter(int codePage, bool toWide) {
  thread_local Converters converters;
  auto key = std::make_pair(codePage, toWide);
  auto it = converters.open.find(key);
  if (it != converters.open.end()) return it->second;
  // Naming the byte order keeps iconv from writing a byte order mark, and AnsiToWide relies on it
  // when it joins each unit low byte first.
  iconv_t cd = toWide ? iconv_open("UTF-16LE", IconvName(codePage).c_str())
                      : iconv_open(IconvName(codePage).c_str(), "UTF-16LE");
  converters.open[key] = cd;
  return cd;
}

bool IsAscii(std::string_view text) {
  for (unsigned char c : text)
    if (c >= 0x80) return false;
  return true;
}

bool IsAscii(std::u16string_view text) {
  for (char16_t c : text)
    if (c >= 0x80) return false;
  return true;
}

int Resolve(int codePage) { return codePage == 0 ? AnsiCodePage() : codePage; }

// Converts one wide character; false when the code page has no form for it.
bool ConvertWideChar(iconv_t cd, std::u16string_view units, std::string& out) {
  // Room for two units, so callers pass one unit or one surrogate pair, never more. The units are
  // copied as they lie in memory, which matches UTF-16LE on a little-endian machine.
  char in[4];
  std::memcpy(in, units.data(), units.size() * 2);
  char buffer[16];
  char* inPtr = in;
  size_t inLeft = units.size() * 2;
  char* outPtr = buffer;
  size_t outLeft = sizeof buffer;
  // Returns the shared converter to its initial state, so nothing left by an earlier failed call
  // affects this character.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1)) return false;
  out.append(buffer, sizeof buffer - outLeft);
  return true;
}

}  // namespace

int AnsiCodePage() {
  if (cachedCodePage == 0) {
    // The cache is still 0 while the provider runs, so a provider that converts non-ASCII text
    // with code page 0 would call itself without end.
    int codePage = codePageProvider ? codePageProvider() : 1252;
    cachedCodePage = IsKnownCodePage(codePage) ? codePage : 1252;
  }
  return cachedCodePage;
}

void SetAnsiCodePageProvider(int (*provider)()) {
  codePageProvider = provider;
  cachedCodePage = 0;
}

void ResetAnsiCodePage() { cachedCodePage = 0; }

bool IsKnownCodePage(int codePage) {
  if (codePage <= 0) return false;
  // Both directions must open. The converters stay in this thread's map, ready for the conversions
  // that follow.
  return Converter(codePage, true) != reinterpret_cast<iconv_t>(-1) &&
         Converter(codePage, false) != reinterpret_cast<iconv_t>(-1);
}

std::u16string AnsiToWide(std::string_view text, int codePage) {
  std::u16string out;
  // ASCII text, the empty text included, returns before the code page is resolved, so it never
  // triggers the provider.
  if (IsAscii(text)) {
    out.assign(text.begin(), text.end());
    return out;
  }
  iconv_t cd = Converter(Resolve(codePage), true);
  out.reserve(text.size());
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    for (unsigned char c : text) out.push_back(c);
    return out;
  }
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  const char* in = text.data();
  size_t inLeft = text.size();
  std::string buffer(text.size() * 4 + 8, '\0');
  // Each pass converts as far as iconv gets and keeps those units before looking at the error.
  // With bytes 41 81 42 and 81 undefined, the first pass gives U+0041, the error branch adds
  // U+0081, and the second pass gives U+0042.
  while (inLeft > 0) {
    char* outPtr = buffer.data();
    size_t outLeft = buffer.size();
    char* inPtr = const_cast<char*>(in);
    size_t rc = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    size_t produced = buffer.size() - outLeft;
    for (size_t i = 0; i + 1 < produced; i += 2)
      out.push_back(static_cast<char16_t>(static_cast<unsigned char>(buffer[i]) |
                                          (static_cast<unsigned char>(buffer[i + 1]) << 8)));
    in = inPtr;
    if (rc == static_cast<size_t>(-1)) {
      // The output buffer was emptied above, so the rest of the input can simply go on.
      if (errno == E2BIG) continue;
      // A byte the code page leaves undefined keeps its value, as on the device.
      if (inLeft > 0) {
        out.push_back(static_cast<unsigned char>(*in));
        ++in;
        --inLeft;
      }
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  return out;
}

bool WideToAnsi(std::u16string_view text, std::string& out, int codePage, int* errorCode) {
  out.clear();
  if (IsAscii(text)) {
    out.reserve(text.size());
    for (char16_t c : text) out.push_back(static_cast<char>(c));
    return true;
  }
  iconv_t cd = Converter(Resolve(codePage), false);
  bool ok = true;
  // Characters go through one at a time, so that a failure costs exactly one '?' and the text
  // after it is still converted.
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    size_t units = 1;
    // A surrogate pair is one character and yields at most one '?'. An unpaired surrogate is
    // passed on alone.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) units = 2;
    if (cd == reinterpret_cast<iconv_t>(-1) || !ConvertWideChar(cd, text.substr(i, units), out)) {
      out.push_back('?');
      ok = false;
    }
    i += units - 1;
  }
  if (!ok && errorCode) *errorCode = 1113;  // no mapping for the character in the code page
  return ok;
}

std::string WideToAnsiLossy(std::u16string_view text, int codePage) {
  std::string out;
  WideToAnsi(text, out, codePage);
  return out;
}

size_t FindCharacterOutsideCodePage(std::u16string_view text, size_t* units, int codePage) {
  std::string one;
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c < 0x80) continue;
    const size_t n =
        (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) ? 2 : 1;
    // The size test also rejects characters that convert to several bytes: U+00E9 passes in 1252,
    // where it is one byte, but is reported in 65001, where it takes two.
    if (!WideToAnsi(text.substr(i, n), one, codePage) || one.size() != 1) {
      if (units) *units = n;
      return i;
    }
    i += n - 1;
  }
  return std::u16string_view::npos;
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
    // A stray or cut-off lead byte leaves these defaults in place: one U+FFFD is written and
    // decoding resumes at the next byte.
    char32_t cp = 0xFFFD;
    size_t len = 1;
    if (c < 0x80) {
      cp = c;
    } else if ((c >> 5) == 6 && i + 1 < text.size()) {
      cp = ((c & 0x1F) << 6) | (text[i + 1] & 0x3F);
      len = 2;
    } else if ((c >> 4) == 14 && i + 2 < text.size()) {
      cp = ((c & 0x0F) << 12) | ((text[i + 1] & 0x3F) << 6) | (text[i + 2] & 0x3F);
      len = 3;
    } else if ((c >> 3) == 30 && i + 3 < text.size()) {
      cp = ((c & 0x07) << 18) | ((text[i + 1] & 0x3F) << 12) | ((text[i + 2] & 0x3F) << 6) | (text[i + 3] & 0x3F);
      len = 4;
    }
    i += len;
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600: the upper ten bits, 0x3D, give D83D and the lower ten, 0x200, give
      // DE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

void AppendUtf8(std::u16string_view text, std::string& out) {
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t cp = text[i];
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      // U+20AC becomes E2 82 AC: the top 4 bits, then two groups of 6.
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
}

std::string WideToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendUtf8(text, out);
  return out;
}
