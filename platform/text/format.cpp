// The printf-style formatter of both text widths, independent of the locale.
#include "platform/text/format.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/text/code_pages.h"
#include "platform/text/text.h"

namespace {

// Formats printf-style text for char and char16_t with a single template, FormatImpl, which walks
// the format once and takes the arguments in the order the conversions name them. Integers and
// pointers are handed to snprintf through a rebuilt narrow format, floating-point numbers go to
// FormatFloating, and characters and strings are padded here. Narrow results are widened byte by
// byte, which suits them because they are ASCII. The public functions differ only in width and in
// who owns the argument list. As with printf, an argument whose type does not match its conversion
// is undefined behaviour.
template <typename Char>
void AppendAscii(std::basic_string<Char>& out, const char* s, size_t n) {
  for (size_t i = 0; i < n; ++i) out.push_back(static_cast<Char>(static_cast<unsigned char>(s[i])));
}

// Pads with spaces only. A width of -1 (none given) or one not larger than the text adds nothing,
// and longer text is never cut here.
template <typename Char>
void AppendPadded(std::basic_string<Char>& out, const Char* s, size_t n, int width, bool left) {
  size_t pad = width > 0 && static_cast<size_t>(width) > n ? static_cast<size_t>(width) - n : 0;
  if (!left) out.append(pad, static_cast<Char>(' '));
  out.append(s, n);
  if (left) out.append(pad, static_cast<Char>(' '));
}

// "%f", "%e" and "%g" as printf writes them in the C locale, whatever locale
// the process was given: a "." as decimal point, no grouping. Stored numbers
// (SQL literals, files) must not change with the desktop's language.
std::string FormatFloating(double value, char conv, int precision, bool plus, bool space, bool alternate) {
  const bool upper = conv == 'F' || conv == 'E' || conv == 'G';
  // Setting bit 0x20 turns an ASCII capital into its small letter, so the branches below test one
  // case and the capitals are restored at the end.
  const char lower = static_cast<char>(conv | 0x20);
  if (precision < 0) precision = 6;
  // The limit keeps the longest fixed form inside the buffer below. If to_chars ran out of room,
  // print would return an empty string.
  if (precision > 300) precision = 300;
  // The sign is taken from the sign bit, so -0.0 keeps its "-", and the digits are then made from
  // the magnitude alone. "+" wins over a space when both flags are given.
  std::string sign = std::signbit(value) ? "-" : plus ? "+" : space ? " " : "";
  const double magnitude = std::fabs(value);
  std::string body;
  if (std::isnan(value) || std::isinf(value)) {
    body = std::isnan(value) ? "nan" : "inf";
  } else {
    char buffer[1024];  // 309 integer digits, the point and 300 decimals fit
    auto print = [&](std::chars_format how, int digits) {
      std::to_chars_result r = std::to_chars(buffer, buffer + sizeof buffer, magnitude, how, digits);
      return std::string(buffer, r.ec == std::errc() ? r.ptr : buffer);
    };
    bool trimZeros = false;
    if (lower == 'f') {
      body = print(std::chars_format::fixed, precision);
    } else if (lower == 'e') {
      body = print(std::chars_format::scientific, precision);
    } else {
      // %g: the exponent the number has at this precision decides the form.
      const int p = precision == 0 ? 1 : precision;
      // The exponent is read from the printed text, after rounding. For 999999.5 at precision 6
      // the text is 1.00000e+06, so the exponent is 6 and the scientific form is chosen, although
      // the value itself is below a million.
      const std::string e = print(std::chars_format::scientific, p - 1);
      const size_t at = e.find('e');
      const int exponent = at == std::string::npos ? 0 : std::atoi(e.c_str() + at + 1);
      // p counts significant digits, so the fixed form gets p - 1 - exponent decimals: 1234.5 at
      // precision 6 has exponent 3, is printed with 2 decimals as 1234.50 and then trimmed to
      // 1234.5.
      body = (exponent < p && exponent >= -4) ? print(std::chars_format::fixed, p - 1 - exponent) : e;
      trimZeros = !alternate;
    }
    const size_t exponentAt = body.find('e');
    // The exponent is split off first, so that trimming and the added point touch only the
    // mantissa: 1.50000e+10 must become 1.5e+10 and keep the zero of its exponent.
    std::string mantissa = body.substr(0, exponentAt);
    std::string exponent = exponentAt == std::string::npos ? std::string() : body.substr(exponentAt);
    if (trimZeros && mantissa.find('.') != std::string::npos) {
      while (mantissa.back() == '0') mantissa.pop_back();
      if (mantissa.back() == '.') mantissa.pop_back();
    }
    if (alternate && mantissa.find('.') == std::string::npos) mantissa.push_back('.');
    // printf writes at least two exponent digits.
    if (exponent.size() == 3) exponent.insert(2, "0");
    body = mantissa + exponent;
  }
  if (upper)
    for (char& c : body) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return sign + body;
}

// The list is used up as the format is read, so each branch must take exactly the arguments its
// conversion names; one too few or too many would shift all that follow. A null format gives an
// empty text.
template <typename Char>
std::basic_string<Char> FormatImpl(const Char* format, va_list args) {
  std::basic_string<Char> out;
  if (!format) return out;
  out.reserve(128);
  for (const Char* p = format; *p; ++p) {
    if (*p != '%') {
      // Copy the run of plain text up to the next conversion at once.
      const Char* run = p;
      while (p[1] && p[1] != '%') ++p;
      // p stops on the last plain character, not after it, because the loop's own ++p then lands
      // on the '%' or the terminator.
      out.append(run, static_cast<size_t>(p - run + 1));
      continue;
    }
    const Char* start = p;
    ++p;
    if (*p == '%') {
      out.push_back('%');
      continue;
    }
    // Collects flags, width and precision as narrow text for snprintf. The separate variables
    // serve the conversions that are padded here.
    std::string printfFormat = "%";
    bool left = false, plus = false, space = false, alternate = false, zero = false;
    while (*p == '-' || *p == '+' || *p == ' ' || *p == '#' || *p == '0') {
      if (*p == '-') left = true;
      if (*p == '+') plus = true;
      if (*p == ' ') space = true;
      if (*p == '#') alternate = true;
      if (*p == '0') zero = true;
      printfFormat.push_back(static_cast<char>(*p));
      ++p;
    }
    int width = -1;
    if (*p == '*') {
      width = va_arg(args, int);
      // A negative "*" width means left-aligned, as in printf: "%*d" with -5 is rebuilt as "%-5d".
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
      // A point without digits means precision 0. A negative "*" precision stays negative and
      // counts as not given: strings are not cut, and floating-point numbers get 6.
      precision = 0;
      if (*p == '*') {
        precision = va_arg(args, int);
        ++p;
      } else {
        while (*p >= '0' && *p <= '9') precision = precision * 10 + (*p++ - '0');
      }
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
    if ((conv == 'd' || conv == 'i') && printfFormat.size() == 1 && length.empty()) {
      // The common plain "%d": no need for the C library's formatter.
      int value = va_arg(args, int);
      // Negating in unsigned arithmetic also works for the smallest int, whose magnitude,
      // 2147483648, does not fit an int.
      unsigned long long magnitude =
          value < 0 ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
      char digits[24];
      int d = 0;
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
        // Only the length is translated here. For "h" the argument arrives promoted to int and is
        // narrowed before printing, so "%hd" of 70000 gives 4464.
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
        // The letter is kept because it selects base and case. With "h" the value is cut to 16
        // bits first: "%hx" of -1 gives ffff.
        char c = static_cast<char>(conv);
        printfFormat += length == "ll"  ? std::string("ll") + c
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
        const double value = va_arg(args, double);
        std::string number = FormatFloating(value, static_cast<char>(conv), precision, plus, space, alternate);
        size_t pad =
            width > 0 && static_cast<size_t>(width) > number.size() ? static_cast<size_t>(width) - number.size() : 0;
        // Zeros go between sign and digits: "%08.2f" of -3.14159 turns -3.14 into -0003.14.
        // Infinity and NaN are padded with spaces instead, and "-" overrides "0".
        if (pad && zero && !left && std::isfinite(value)) {
          const size_t signs = (number[0] == '-' || number[0] == '+' || number[0] == ' ') ? 1 : 0;
          number.insert(signs, pad, '0');
          pad = 0;
        }
        if (!left) out.append(pad, static_cast<Char>(' '));
        AppendAscii(out, number.data(), number.size());
        if (left) out.append(pad, static_cast<Char>(' '));
        continue;
      }
      case 'p': {
        n = std::snprintf(buffer, sizeof buffer, "%p", va_arg(args, void*));
        break;
      }
      case 'c': {
        // A character arrives promoted to int. It is appended by length, so a zero character is
        // written too and does not end the result.
        Char c = static_cast<Char>(va_arg(args, int));
        AppendPadded(out, &c, 1, width, left);
        continue;
      }
      case 's':
      case 'S': {
        bool own = conv == 's';
        std::basic_string<Char> text;
        // The branch is chosen at compile time, because the assignments for one width would not
        // compile for the other.
        if constexpr (sizeof(Char) == 1) {
          if (own) {
            const char* s = va_arg(args, const char*);
            text = s ? s : "(null)";
          } else {
            const char16_t* s = va_arg(args, const char16_t*);
            // The code page in force is used, and a character it lacks becomes '?' rather than
            // making the formatting fail.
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
        // Precision counts units of the output text, after any conversion by "%S". The source is
        // read up to its terminator before the cut, so even "%.50s" needs a terminated string.
        if (precision >= 0 && static_cast<size_t>(precision) < len) len = static_cast<size_t>(precision);
        AppendPadded(out, text.data(), len, width, left);
        continue;
      }
      default:
        // Unknown conversion: written as it stands.
        for (const Char* q = start; q <= p; ++q) out.push_back(*q);
        continue;
    }
    if (n < 0) continue;
    // snprintf reports the length it wanted, not what it stored. An integer padded beyond the
    // buffer is limited to the 511 characters present.
    if (static_cast<size_t>(n) >= sizeof buffer) n = sizeof buffer - 1;
    AppendAscii(out, buffer, static_cast<size_t>(n));
  }
  return out;
}

// The V forms leave the caller's list as it was: they work on a copy.
template <class Char>
std::basic_string<Char> FormatCopy(const Char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  std::basic_string<Char> out = FormatImpl<Char>(format, copy);
  va_end(copy);
  return out;
}

}  // namespace

// Works on a copy, so the caller may use its list again and must still end it itself.
std::string FormatAV(const char* format, va_list args) { return FormatCopy(format, args); }

// Owns its list and uses it once, so no copy is needed.
std::string FormatA(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string out = FormatImpl<char>(format, args);
  va_end(args);
  return out;
}

std::u16string FormatW(const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  std::u16string out = FormatImpl<char16_t>(format, args);
  va_end(args);
  return out;
}
