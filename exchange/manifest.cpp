// The hand-over manifest beside each array file, written and read as JSON.
#include "exchange/manifest.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace exchange {

// Turns a hand-over manifest into JSON text and reads such text back under strict checks. Writing
// appends to one growing string: the Field helpers place the commas, Quote keeps texts valid, and
// a caller may pass questionnaire records it has already rendered with
// AppendManifestQuestionnaireJson. Reading has two phases: Scan takes a Scanner once across the
// text, putting values into the manifest and their kinds into a parallel ReadManifest, then
// ReadManifestJson and CheckQuestionnaire judge kinds and ranges through Checks. The values count
// only when both phases succeed, because Scan lets a field of the wrong kind pass and merely notes
// it.
std::string ManifestFileName(const std::string& arrayFileName) { return arrayFileName + ManifestSuffix; }

// Only the shape is tested, 14 ASCII digits, not whether they form a real date and time. A text of
// any other shape goes to `out` unchanged, so an empty or already formatted time passes through.
void ManifestTime(std::string_view t, std::string& out) {
  if (t.size() != 14 || !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    out.assign(t);
    return;
  }
  // The 14 digits are split 4-2-2-2-2-2 and gain five separators, which makes the 19 characters.
  // There is no terminating NUL, hence the explicit length in the assign below.
  const char iso[19] = {t[0], t[1], t[2], t[3], '-',   t[4],  t[5], '-',   t[6], t[7],
                        'T',  t[8], t[9], ':',  t[10], t[11], ':',  t[12], t[13]};
  out.assign(iso, sizeof iso);
}

std::string ManifestTime(std::string_view t) {
  std::string out;
  ManifestTime(t, out);
  return out;
}

namespace {

// The length of the UTF-8 sequence at `p` (at most `left` bytes), 0 when it is not one.
size_t Utf8Sequence(const unsigned char* p, size_t left) {
  // Reads p[0] before looking at `left`, so the caller must have at least one byte.
  const unsigned char c = p[0];
  size_t n = 0;
  uint32_t min = 0;
  // 0xC0 and 0xC1 are no valid lead bytes, since they could only start an overlong form of an
  // ASCII character. `min` is the smallest code point that needs n bytes.
  if (c >= 0xC2 && c <= 0xDF)
    n = 2, min = 0x80;
  else if (c >= 0xE0 && c <= 0xEF)
    n = 3, min = 0x800;
  else if (c >= 0xF0 && c <= 0xF4)
    n = 4, min = 0x10000;
  else
    return 0;
  if (n > left) return 0;
  // The mask keeps the payload bits of the lead byte: 0x1F for n = 2, 0x0F for 3, 0x07 for 4. For
  // E2 82 AC, v goes 0x2, 0x82, 0x20AC.
  uint32_t v = c & (0x7F >> n);
  for (size_t i = 1; i < n; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    v = (v << 6) | (p[i] & 0x3F);
  }
  // Refuses overlong forms (E0 80 AF decodes to 0x2F, below 0x800), values past the Unicode range
  // and UTF-16 surrogates such as ED A0 80.
  if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
  return n;
}

// A JSON string; bytes that are not UTF-8 become U+FFFD so that the file stays JSON.
void Quote(std::string& out, std::string_view text) {
  static const char hex[] = "0123456789abcdef";
  out += '"';
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t size = text.size();
  for (size_t i = 0; i < size;) {
    // Plain ASCII that needs no escape is copied as a whole run; the code after this handles one
    // special character or one UTF-8 sequence per turn.
    size_t run = i;
    while (run < size && p[run] >= 0x20 && p[run] < 0x80 && p[run] != '"' && p[run] != '\\') ++run;
    if (run > i) {
      out.append(text.substr(i, run - i));
      i = run;
      continue;
    }
    const unsigned char c = p[i];
    if (c >= 0x80) {
      const size_t n = Utf8Sequence(p + i, size - i);
      if (n) {
        out.append(text.substr(i, n));
        i += n;
      } else {
        // Only one byte is passed over, so the next one is tried as a new start. A sequence cut
        // short after E2 82 therefore yields two replacement characters.
        out += "\\ufffd";
        ++i;
      }
      continue;
    }
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20) {
      out += "\\u00";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
    ++i;
  }
  out += '"';
}

void Number(std::string& out, int64_t v) {
  // The longest int64_t, the minimum with its sign, takes 20 characters, so to_chars can't run out
  // of room and its error code needs no look.
  char digits[24];
  out.append(digits, static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, v).ptr - digits));
}

// The name is written without escaping, so it must be plain text with no quote or backslash. Pass
// `first` for the opening field of an object, or a stray comma breaks the JSON.
void Field(std::string& out, const char* name, const std::string& value, bool first = false) {
  if (!first) out += ',';
  out += '"';
  out += name;
  out += "\":";
  Quote(out, value);
}

void Field(std::string& out, const char* name, int64_t value, bool first = false) {
  if (!first) out += ',';
  out += '"';
  out += name;
  out += "\":";
  Number(out, value);
}

// The reading is one pass over the text that keeps, for each field this
// format knows, what kind of value it last had (a later duplicate wins, as in
// any JSON object); the checks run afterwards in a fixed order, so that the
// text must be JSON as a whole before a field is judged, and the first fault
// named does not depend on the order of the fields.
enum class Kind : unsigned char { Missing, Text, Integer, Object, List, Other };

// Kinds only; the values themselves go straight into the ManifestInterview being filled.
struct ReadInterview {
  Kind start = Kind::Missing, end = Kind::Missing, activeSeconds = Kind::Missing, corrections = Kind::Missing;
};

struct ReadQuestionnaire {
  Kind self = Kind::Missing, position = Kind::Missing, recordHash = Kind::Missing, kod = Kind::Missing,
       key = Kind::Missing, status = Kind::Missing, firstStored = Kind::Missing, lastStored = Kind::Missing,
       answers = Kind::Missing, rules = Kind::Missing, interview = Kind::Missing;
  // False once a list element was anything but a 64-bit whole number. Such an element isn't
  // stored, so this flag is the only trace it leaves for the later check.
  bool rulesWhole = true;
  // Held as text because the manifest keeps just a bool; the check turns it into `correct` after
  // ruling out other words.
  std::string statusText;
  ReadInterview timings;
};

struct ReadManifest {
  Kind root = Kind::Missing, format = Kind::Missing;
  // Kept at 64 bits until it is known to equal ManifestFormat; only then is it narrowed to the
  // manifest's int.
  int64_t formatNumber = 0;
  Kind device = Kind::Missing, deviceId = Kind::Missing, deviceKind = Kind::Missing, deviceName = Kind::Missing,
       palmUser = Kind::Missing;
  // Moved into the manifest only when the device kind turns out to be palm, which may stand after
  // this field in the text.
  std::string palmUserText;
  Kind handover = Kind::Missing, sequence = Kind::Missing, file = Kind::Missing, files = Kind::Missing,
       written = Kind::Missing;
  Kind arrayFile = Kind::Missing, arrayFileName = Kind::Missing, arrayFileSize = Kind::Missing,
       arrayFileSha256 = Kind::Missing, array = Kind::Missing;
  Kind templ = Kind::Missing, templateName = Kind::Missing, templateSha256 = Kind::Missing;
  Kind questionnaires = Kind::Missing;
  // Runs parallel to the manifest's questionnaires: entry i holds the kinds for questionnaire i,
  // so the two lists must be cleared and extended together.
  std::vector<ReadQuestionnaire> read;
  Kind collected = Kind::Missing, collectedAt = Kind::Missing, collectedTo = Kind::Missing;
};

// RFC 8259 JSON, UTF-8 checked in texts, a leading byte order mark allowed.
class Scanner {
 public:
  // Keeps pointers into the caller's text without copying it, so the text must outlive the
  // scanner.
  explicit Scanner(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {
    if (end_ - p_ >= 3 && std::memcmp(p_, "\xEF\xBB\xBF", 3) == 0) p_ += 3;
  }

  // The end of the text; a NUL byte ends it too, as it does for C readers.
  bool AtEnd() {
    Blanks();
    return p_ == end_ || *p_ == '\0';
  }
  // Passes over blanks and shows the next character without consuming it. The end of the text
  // gives NUL, which matches no JSON token, so callers can compare without a separate end test.
  char Peek() {
    Blanks();
    return p_ == end_ ? '\0' : *p_;
  }

  // A text at the current place, decoded into `out`.
  bool Text(std::string& out) {
    std::string_view view;
    if (!Text(view, out)) return false;
    // Without escapes the view points into the scanned text and has to be copied; with escapes
    // `out` was itself the scratch and already holds the result.
    if (view.data() != out.data()) out.assign(view);
    return true;
  }

  // A text; `view` is the raw bytes when it has no escapes, else `scratch` decoded.
  bool Text(std::string_view& view, std::string& scratch) {
    // No blanks are skipped here; the caller must already stand on the opening quote.
    if (p_ == end_ || *p_ != '"') return false;
    const char* start = ++p_;
    for (;;) {
      while (p_ != end_ && static_cast<unsigned char>(*p_) >= 0x20 && static_cast<unsigned char>(*p_) < 0x80 &&
             *p_ != '"' && *p_ != '\\')
        ++p_;
      if (p_ == end_) return false;
      const unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        // No escape was met, so the raw bytes are the value and `scratch` stays untouched. This
        // view lives as long as the scanned text.
        view = std::string_view(start, static_cast<size_t>(p_ - start));
        ++p_;
        return true;
      }
      // The first backslash ends the cheap pass. What was read so far is copied to `scratch`, and
      // the second loop goes on from the backslash, so nothing is scanned twice.
      if (c == '\\') break;
      if (c < 0x20) return false;
      const size_t n = Utf8Sequence(reinterpret_cast<const unsigned char*>(p_), static_cast<size_t>(end_ - p_));
      if (!n) return false;
      p_ += n;
    }
    scratch.assign(start, static_cast<size_t>(p_ - start));
    for (;;) {
      const char* run = p_;
      while (p_ != end_ && static_cast<unsigned char>(*p_) >= 0x20 && static_cast<unsigned char>(*p_) < 0x80 &&
             *p_ != '"' && *p_ != '\\')
        ++p_;
      scratch.append(run, static_cast<size_t>(p_ - run));
      if (p_ == end_) return false;
      const unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        // This view points into `scratch` and goes stale as soon as that string is changed or
        // reused.
        view = scratch;
        return true;
      }
      if (c < 0x20) return false;
      if (c >= 0x80) {
        const size_t n = Utf8Sequence(reinterpret_cast<const unsigned char*>(p_), static_cast<size_t>(end_ - p_));
        if (!n) return false;
        scratch.append(p_, n);
        p_ += n;
        continue;
      }
      // Steps over the backslash; a text that ends right there is refused before the switch reads
      // the escape letter.
      if (++p_ == end_) return false;
      switch (*p_++) {
        case '"': scratch += '"'; break;
        case '\\': scratch += '\\'; break;
        case '/': scratch += '/'; break;
        case 'b': scratch += '\b'; break;
        case 'f': scratch += '\f'; break;
        case 'n': scratch += '\n'; break;
        case 'r': scratch += '\r'; break;
        case 't': scratch += '\t'; break;
        case 'u': {
          uint32_t v = 0;
          if (!Hex4(v)) return false;
          // A low surrogate may only follow a high one; alone it has no code point and would give
          // invalid UTF-8.
          if (v >= 0xDC00 && v <= 0xDFFF) return false;
          if (v >= 0xD800 && v <= 0xDBFF) {
            uint32_t low = 0;
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
            p_ += 2;
            if (!Hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            v = 0x10000 + ((v - 0xD800) << 10) + (low - 0xDC00);
          }
          AppendUtf8(scratch, v);
          break;
        }
        default: return false;
      }
    }
  }

  // A number; `kind` is Integer (with its value) for a whole number that fits
  // 64 bits (one above the signed range is taken as unsigned and wraps, as a
  // JSON library's unsigned number does), else Other.
  bool Number(Kind& kind, int64_t& value) {
    // False means the text is not a JSON number and ends the whole scan; true with Kind::Other
    // means valid JSON that can't serve as a whole number. `value` is written only together with
    // Kind::Integer.
    const char* start = p_;
    const bool negative = p_ != end_ && *p_ == '-';
    if (negative) ++p_;
    if (p_ == end_ || *p_ < '0' || *p_ > '9') return false;
    // A leading zero stands alone in JSON. For 01 the number ends after the 0, and the caller then
    // refuses the 1 because it expects a comma or a closing bracket.
    if (*p_ == '0')
      ++p_;
    else
      while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    const char* digitsEnd = p_;
    // Decided by spelling, not by value: 5.0 and 5e0 are both Kind::Other although they equal 5.
    bool whole = true;
    if (p_ != end_ && *p_ == '.') {
      whole = false;
      if (++p_ == end_ || *p_ < '0' || *p_ > '9') return false;
      while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      whole = false;
      if (++p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_ || *p_ < '0' || *p_ > '9') return false;
      while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    }
    kind = Kind::Other;
    if (!whole) return Finite(start, p_);
    uint64_t magnitude = 0;
    const auto r = std::from_chars(start + (negative ? 1 : 0), digitsEnd, magnitude);
    // More than 64 bits: still sound JSON, so the scan goes on and the kind stays Other.
    if (r.ec != std::errc()) return true;
    if (negative) {
      // A negative number may reach a magnitude of 2^63, one more than the positive maximum.
      // Negating in unsigned arithmetic avoids signed overflow at that limit.
      if (magnitude > static_cast<uint64_t>(INT64_MAX) + 1) return true;
      value = static_cast<int64_t>(0 - magnitude);
    } else {
      // 18446744073709551615 becomes -1 here, so a field with a minimum of 0 or 1 refuses it
      // later.
      value = static_cast<int64_t>(magnitude);
    }
    kind = Kind::Integer;
    return true;
  }

  // Any value, checked and passed over (however deep it nests).
  bool Skip() {
    // The stack of open brackets, one character a level, takes the place of recursion, so deep
    // nesting costs heap and not call stack. For {"a":[1,{}]} it grows to "{[" and shrinks back to
    // empty; the inner {} is closed at once and never pushed.
    std::string open;
    for (;;) {
      Blanks();
      if (p_ == end_) return false;
      const char c = *p_;
      bool opened = false;
      if (c == '{' || c == '[') {
        ++p_;
        Blanks();
        if (p_ != end_ && *p_ == (c == '{' ? '}' : ']')) {
          ++p_;
        } else {
          open += c;
          opened = true;
          // In an object a key and its colon must come before the value, so they are consumed here
          // and again after each comma. The main loop then sees nothing but values.
          if (c == '{' && !Key()) return false;
        }
      } else if (!Scalar()) {
        return false;
      }
      // A container was just opened, so its first value comes next; commas and closing brackets
      // are looked at only after a complete value.
      if (opened) continue;
      for (;;) {
        if (open.empty()) return true;
        Blanks();
        if (p_ == end_) return false;
        if (*p_ == ',') {
          ++p_;
          // After a comma the outer loop demands another value, which is why a trailing comma as
          // in [1,] is refused.
          if (open.back() == '{' && !Key()) return false;
          break;
        }
        if (*p_ != (open.back() == '{' ? '}' : ']')) return false;
        ++p_;
        // The closed container is itself a finished value of the one around it, so the inner loop
        // goes on to look for that one's comma or bracket.
        open.pop_back();
      }
    }
  }

  // An object's members: `member(key)` reads each value.
  template <class Member>
  bool Members(Member&& member) {
    // The caller must have seen the '{'; it is stepped over without a test.
    ++p_;  // '{'
    if (Peek() == '}') {
      ++p_;
      return true;
    }
    for (;;) {
      std::string_view key;
      Blanks();
      // `key` may point into keyScratch_, which nested objects and Skip reuse. A member callback
      // must finish its comparisons before it reads the value.
      if (!Text(key, keyScratch_)) return false;
      if (Peek() != ':') return false;
      ++p_;
      Blanks();
      // The callback must consume exactly one value and return false only for broken JSON, since
      // that stops the whole scan. A wrong kind is noted for the checks instead.
      if (!member(key)) return false;
      const char next = Peek();
      if (next != ',' && next != '}') return false;
      ++p_;
      if (next == '}') return true;
      if (next != ',') return false;
    }
  }

  // A list's elements: `element()` reads each one.
  template <class Element>
  bool Elements(Element&& element) {
    // As with Members, the caller has already seen the opening bracket, and `element` must consume
    // one whole value.
    ++p_;  // '['
    if (Peek() == ']') {
      ++p_;
      return true;
    }
    for (;;) {
      Blanks();
      if (!element()) return false;
      const char next = Peek();
      if (next != ',' && next != ']') return false;
      ++p_;
      if (next == ']') return true;
      if (next != ',') return false;
    }
  }

  // A field meant to be a text: its kind, and the text when it is one.
  bool TextField(Kind& kind, std::string& out) {
    // Looks at the current character without skipping blanks; Members and Elements have already
    // moved to the value.
    if (p_ != end_ && *p_ == '"') {
      kind = Kind::Text;
      return Text(out);
    }
    return Other(kind);
  }
  // A field meant to be a whole number.
  bool IntegerField(Kind& kind, int64_t& out) {
    if (p_ != end_ && (*p_ == '-' || (*p_ >= '0' && *p_ <= '9'))) return Number(kind, out);
    return Other(kind);
  }
  // A field meant to be an object: `member` reads its members.
  template <class Member>
  bool ObjectField(Kind& kind, Member&& member) {
    if (p_ != end_ && *p_ == '{') {
      kind = Kind::Object;
      return Members(member);
    }
    return Other(kind);
  }
  // A field of another kind than meant (or one not known): its kind, passed over.
  bool Other(Kind& kind) {
    if (p_ == end_) return false;
    const char c = *p_;
    // null, true and false get Kind::Other, which differs from Missing: an optional field given as
    // null is therefore refused and not treated as absent.
    kind = c == '"' ? Kind::Text : c == '{' ? Kind::Object : c == '[' ? Kind::List : Kind::Other;
    if (c == '-' || (c >= '0' && c <= '9')) {
      int64_t ignored = 0;
      // Number sets the kind again, so a whole number standing where another kind was meant is
      // noted as Integer.
      return Number(kind, ignored);
    }
    return Skip();
  }

 private:
  void Blanks() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }
  // Reads a key and its colon for Skip, which has no use for the name; it stops before the value.
  bool Key() {
    std::string_view key;
    Blanks();
    if (!Text(key, keyScratch_)) return false;
    Blanks();
    if (p_ == end_ || *p_ != ':') return false;
    ++p_;
    return true;
  }
  bool Scalar() {
    const char c = *p_;
    if (c == '"') {
      std::string_view ignored;
      return Text(ignored, valueScratch_);
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      Kind kind = Kind::Other;
      int64_t ignored = 0;
      return Number(kind, ignored);
    }
    for (const char* word : {"true", "false", "null"}) {
      const size_t n = std::strlen(word);
      // Only the word itself is matched. In truex the x is left over and fails the caller's test
      // for a comma or closing bracket.
      if (static_cast<size_t>(end_ - p_) >= n && std::memcmp(p_, word, n) == 0) {
        p_ += n;
        return true;
      }
    }
    return false;
  }
  // A number too large for a double is refused (one too small is taken as 0).
  static bool Finite(const char* start, const char* end) {
    double v = 0;
    // Called for numbers with a fraction or exponent, whose syntax Number has already checked, so
    // out of range is the one failure to tell apart: too large or too small.
    const auto r = std::from_chars(start, end, v);
    if (r.ec != std::errc::result_out_of_range) return true;
    const char* e = std::find_if(start, end, [](char c) { return c == 'e' || c == 'E'; });
    if (e == end) return false;
    // Out of range with a negative exponent and no more whole digits than it takes away: too small.
    const char* digits = start + (*start == '-');
    // Without a decimal point this is `e`, so point - digits is the count of whole digits either
    // way.
    const char* point = std::find(digits, e, '.');
    int64_t exponent = 0;
    const char* x = e + 1 + (e[1] == '+' || e[1] == '-');
    std::from_chars(x, end, exponent);
    if (e[1] == '-') exponent = -exponent;
    const bool zeroWhole = point - digits == 1 && *digits == '0';
    // 1e-400 has one whole digit and 1 - 400 is below zero, so it is accepted as too small; 1e400
    // has a positive exponent and is refused.
    return exponent < 0 && (zeroWhole || exponent + (point - digits) < 0);
  }
  // Shifts four digits into `v`, which the caller must have set to 0. Both letter cases are
  // accepted.
  bool Hex4(uint32_t& v) {
    if (end_ - p_ < 4) return false;
    for (int i = 0; i < 4; ++i) {
      const char c = *p_++;
      v <<= 4;
      if (c >= '0' && c <= '9')
        v |= static_cast<uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f')
        v |= static_cast<uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        v |= static_cast<uint32_t>(c - 'A' + 10);
      else
        return false;
    }
    return true;
  }
  static void AppendUtf8(std::string& out, uint32_t v) {
    if (v < 0x80) {
      out += static_cast<char>(v);
    } else if (v < 0x800) {
      out += static_cast<char>(0xC0 | (v >> 6));
      out += static_cast<char>(0x80 | (v & 0x3F));
    } else if (v < 0x10000) {
      out += static_cast<char>(0xE0 | (v >> 12));
      out += static_cast<char>(0x80 | ((v >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (v & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (v >> 18));
      out += static_cast<char>(0x80 | ((v >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((v >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (v & 0x3F));
    }
  }

  // The next unread character; nothing moves it back, so what a failed read has consumed stays
  // consumed.
  const char* p_;
  const char* end_;
  // Separate buffers for escaped keys and for skipped text values, reused so that each one doesn't
  // need its own allocation.
  std::string keyScratch_, valueScratch_;
};

// Must be entered on the '{'. Values land in `q` and kinds in `r`; unknown names are passed over
// but still have to be valid JSON.
bool ReadQuestionnaireFields(Scanner& s, ManifestQuestionnaire& q, ReadQuestionnaire& r) {
  return s.Members([&](std::string_view key) {
    if (key == "position") return s.IntegerField(r.position, q.position);
    if (key == "record_hash") return s.TextField(r.recordHash, q.recordHash);
    if (key == "kod") return s.IntegerField(r.kod, q.kod);
    if (key == "key") return s.TextField(r.key, q.key);
    if (key == "status") return s.TextField(r.status, r.statusText);
    if (key == "first_stored") return s.TextField(r.firstStored, q.firstStored);
    if (key == "last_stored") return s.TextField(r.lastStored, q.lastStored);
    if (key == "answers") return s.IntegerField(r.answers, q.answers);
    if (key == "ignored_rules") {
      // A repeated ignored_rules must replace the earlier one, so both the list and its flag start
      // afresh, even when the new value is no list.
      q.ignoredRules.clear();
      r.rulesWhole = true;
      if (s.Peek() != '[') return s.Other(r.rules);
      r.rules = Kind::List;
      return s.Elements([&] {
        Kind kind = Kind::Missing;
        int64_t rule = 0;
        if (!s.IntegerField(kind, rule)) return false;
        if (kind == Kind::Integer)
          q.ignoredRules.push_back(rule);
        else
          r.rulesWhole = false;
        return true;
      });
    }
    if (key == "interview") {
      // Both the kinds and the values start over, so that a repeated interview can't borrow fields
      // from the one before it.
      r.timings = ReadInterview();
      ManifestInterview& i = q.interview.emplace();
      return s.ObjectField(r.interview, [&](std::string_view name) {
        if (name == "start") return s.TextField(r.timings.start, i.start);
        if (name == "end") return s.TextField(r.timings.end, i.end);
        if (name == "active_seconds") return s.IntegerField(r.timings.activeSeconds, i.activeSeconds);
        if (name == "corrections") return s.IntegerField(r.timings.corrections, i.corrections);
        Kind ignored;
        return s.Other(ignored);
      });
    }
    Kind ignored;
    return s.Other(ignored);
  });
}

bool Scan(std::string_view text, HandOverManifest& m, ReadManifest& r) {
  Scanner s(text);
  if (s.Peek() != '{') {
    // The rest is still scanned, so that [1] is reported as not being an object while [1 is
    // reported as not being JSON.
    r.root = Kind::Other;
    return s.Skip() && s.AtEnd();
  }
  r.root = Kind::Object;
  Kind ignored;
  const bool read = s.Members([&](std::string_view key) {
    if (key == "format") return s.IntegerField(r.format, r.formatNumber);
    if (key == "device") {
      // A repeated device replaces the whole object, so its members count as missing again. Only
      // the name is also cleared: it is optional, and an old value would slip past the checks,
      // while a missing required field is refused anyway.
      r.deviceId = r.deviceKind = r.deviceName = r.palmUser = Kind::Missing;
      m.deviceName.clear();
      return s.ObjectField(r.device, [&](std::string_view name) {
        if (name == "id") return s.TextField(r.deviceId, m.deviceId);
        if (name == "kind") return s.TextField(r.deviceKind, m.deviceKind);
        if (name == "name") return s.TextField(r.deviceName, m.deviceName);
        if (name == "palm_user") return s.TextField(r.palmUser, r.palmUserText);
        return s.Other(ignored);
      });
    }
    if (key == "handover") {
      r.sequence = r.file = r.files = r.written = Kind::Missing;
      return s.ObjectField(r.handover, [&](std::string_view name) {
        if (name == "sequence") return s.IntegerField(r.sequence, m.sequence);
        if (name == "file") return s.IntegerField(r.file, m.file);
        if (name == "files") return s.IntegerField(r.files, m.files);
        if (name == "written") return s.TextField(r.written, m.written);
        return s.Other(ignored);
      });
    }
    if (key == "array_file") {
      r.arrayFileName = r.arrayFileSize = r.arrayFileSha256 = Kind::Missing;
      return s.ObjectField(r.arrayFile, [&](std::string_view name) {
        if (name == "name") return s.TextField(r.arrayFileName, m.arrayFileName);
        if (name == "size") return s.IntegerField(r.arrayFileSize, m.arrayFileSize);
        if (name == "sha256") return s.TextField(r.arrayFileSha256, m.arrayFileSha256);
        return s.Other(ignored);
      });
    }
    if (key == "array") return s.TextField(r.array, m.array);
    if (key == "template") {
      r.templateName = r.templateSha256 = Kind::Missing;
      return s.ObjectField(r.templ, [&](std::string_view name) {
        if (name == "name") return s.TextField(r.templateName, m.templateName);
        if (name == "sha256") return s.TextField(r.templateSha256, m.templateSha256);
        return s.Other(ignored);
      });
    }
    if (key == "questionnaires") {
      // Cleared before the kind is known, so a later duplicate that isn't a list leaves no records
      // of the earlier one behind.
      m.questionnaires.clear();
      r.read.clear();
      if (s.Peek() != '[') return s.Other(r.questionnaires);
      r.questionnaires = Kind::List;
      // A record is some 300 bytes of manifest: room for all at once.
      m.questionnaires.reserve(text.size() / 256);
      r.read.reserve(m.questionnaires.capacity());
      return s.Elements([&] {
        // Both lists gain an entry even for an element that is no object, which keeps the indexes
        // paired. The references hold while the element is read, as nothing is appended in
        // between.
        ManifestQuestionnaire& q = m.questionnaires.emplace_back();
        ReadQuestionnaire& one = r.read.emplace_back();
        if (s.Peek() != '{') return s.Other(one.self);
        one.self = Kind::Object;
        return ReadQuestionnaireFields(s, q, one);
      });
    }
    if (key == "collected") {
      // `at` and `to` are both optional, so their texts are cleared along with their kinds.
      r.collectedAt = r.collectedTo = Kind::Missing;
      m.collectedAt.clear();
      m.collectedTo.clear();
      return s.ObjectField(r.collected, [&](std::string_view name) {
        if (name == "at") return s.TextField(r.collectedAt, m.collectedAt);
        if (name == "to") return s.TextField(r.collectedTo, m.collectedTo);
        return s.Other(ignored);
      });
    }
    return s.Other(ignored);
  });
  // After the closing brace only blanks may follow, up to the end or a NUL.
  return read && s.AtEnd();
}

// The checks of the strict reading: each names the field it refuses.
class Checks {
 public:
  // Keeps a reference to the caller's error text. Each check returns false once it has written its
  // message, so callers chain them with || and stop at the first refusal.
  explicit Checks(std::string& error) : error_(error) {}

  bool Present(Kind kind, const std::string& where, const char* name) {
    return kind != Kind::Missing || Fail(where + name + " is missing");
  }
  bool Object(Kind kind, const std::string& where, const char* name) {
    if (!Present(kind, where, name)) return false;
    return kind == Kind::Object || Fail(where + name + " must be an object");
  }
  bool Text(Kind kind, const std::string& where, const char* name, bool required = true) {
    if (kind == Kind::Missing) return !required || Present(kind, where, name);
    return kind == Kind::Text || Fail(where + name + " must be a text");
  }
  // `min` is inclusive; INT64_MIN as the minimum accepts every whole number.
  bool Integer(Kind kind, int64_t value, const std::string& where, const char* name, int64_t min) {
    if (!Present(kind, where, name)) return false;
    if (kind != Kind::Integer) return Fail(where + name + " must be a whole number");
    return value >= min || Fail(where + name + " must be at least " + std::to_string(min));
  }
  // Uppercase digits are refused too, so a hash or id has a single spelling and can be compared as
  // text.
  bool Hex(Kind kind, const std::string& value, const std::string& where, const char* name, size_t digits) {
    if (!Text(kind, where, name)) return false;
    if (value.size() != digits || !std::all_of(value.begin(), value.end(),
                                               [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
      return Fail(where + name + " must be " + std::to_string(digits) + " lowercase hexadecimal digits");
    return true;
  }
  bool Fail(const std::string& message) {
    error_ = "the manifest's " + message;
    return false;
  }

 private:
  std::string& error_;
};

bool CheckQuestionnaire(Checks& f, const ReadQuestionnaire& r, size_t index, ManifestQuestionnaire& q) {
  // Built only for a refusal: a manifest has thousands of them.
  auto where = [index](const char* tail = ".") { return "questionnaires[" + std::to_string(index) + "]" + tail; };
  // The path is built from the zero-based index, as in questionnaires[0], whereas the position
  // field counts from 1.
  if (r.self != Kind::Object) return f.Fail(where(" must be an object"));
  // One quick test of the required fields without building any text. It must accept no more than
  // the named checks below do; otherwise a bad record would pass with no message.
  const bool fields = r.position == Kind::Integer && q.position >= 1 && r.recordHash == Kind::Text &&
                      r.kod == Kind::Integer && r.key == Kind::Text && r.status == Kind::Text &&
                      r.firstStored == Kind::Text && r.lastStored == Kind::Text && r.answers == Kind::Integer &&
                      q.answers >= 0 && q.recordHash.size() == 64;
  if (!fields || !std::all_of(q.recordHash.begin(), q.recordHash.end(),
                              [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); })) {
    const std::string in = where();
    // Repeats the conditions one at a time to find the first field at fault and name it.
    if (!f.Integer(r.position, q.position, in, "position", 1) ||
        !f.Hex(r.recordHash, q.recordHash, in, "record_hash", 64) || !f.Integer(r.kod, q.kod, in, "kod", INT64_MIN) ||
        !f.Text(r.key, in, "key") || !f.Text(r.status, in, "status") || !f.Text(r.firstStored, in, "first_stored") ||
        !f.Text(r.lastStored, in, "last_stored") || !f.Integer(r.answers, q.answers, in, "answers", 0))
      return false;
  }
  // Records must stand in file order without gaps: the entry at index 0 has position 1, the next
  // 2. Duplicates and omissions are caught here as well.
  if (q.position != static_cast<int64_t>(index) + 1)
    return f.Fail(where() + "position must be " + std::to_string(index + 1) + ", the record's place in the file");
  if (r.statusText != "correct" && r.statusText != "ignored")
    return f.Fail(where() + "status must be \"correct\" or \"ignored\", not \"" + r.statusText + "\"");
  q.correct = r.statusText == "correct";
  // The list may be left out whatever the status is; an empty one is accepted even for a correct
  // questionnaire.
  if (r.rules != Kind::Missing) {
    if (r.rules != Kind::List) return f.Fail(where() + "ignored_rules must be a list");
    if (!r.rulesWhole) return f.Fail(where() + "ignored_rules must hold whole numbers");
    if (q.correct && !q.ignoredRules.empty())
      return f.Fail(where() + "ignored_rules must be empty for a correct questionnaire");
  }
  if (r.interview == Kind::Missing) {
    q.interview.reset();
  } else {
    if (r.interview != Kind::Object) return f.Fail(where() + "interview must be an object");
    const std::string in = where(".interview.");
    const ReadInterview& t = r.timings;
    // `q.interview` holds a value at this point, because the scan creates it whenever the field is
    // present.
    if (!f.Text(t.start, in, "start") || !f.Text(t.end, in, "end") ||
        !f.Integer(t.activeSeconds, q.interview->activeSeconds, in, "active_seconds", 0) ||
        !f.Integer(t.corrections, q.interview->corrections, in, "corrections", 0))
      return false;
  }
  return true;
}
}  // namespace

void AppendManifestQuestionnaireJson(std::string& out, const ManifestQuestionnaire& q, bool first) {
  // Each record starts on a line of its own. `first` leaves out the comma, so it belongs only to
  // the first record of the whole list, even when the list is put together from several pieces.
  out += first ? "\n{" : ",\n{";
  Field(out, "position", q.position, true);
  Field(out, "record_hash", q.recordHash);
  Field(out, "kod", q.kod);
  Field(out, "key", q.key);
  Field(out, "status", std::string(q.correct ? "correct" : "ignored"));
  // A correct questionnaire gets no ignored_rules at all, so rules left in `q` are not written;
  // the reader would refuse them beside that status.
  if (!q.correct) {
    out += ",\"ignored_rules\":[";
    for (size_t r = 0; r < q.ignoredRules.size(); ++r) {
      if (r) out += ',';
      Number(out, q.ignoredRules[r]);
    }
    out += ']';
  }
  Field(out, "first_stored", q.firstStored);
  Field(out, "last_stored", q.lastStored);
  Field(out, "answers", q.answers);
  if (q.interview) {
    out += ",\"interview\":{";
    Field(out, "start", q.interview->start, true);
    Field(out, "end", q.interview->end);
    Field(out, "active_seconds", q.interview->activeSeconds);
    Field(out, "corrections", q.interview->corrections);
    out += '}';
  }
  out += '}';
}

std::string WriteManifestJson(const HandOverManifest& m, std::string_view questionnairesJson) {
  std::string out;
  // 320 bytes a record and 512 for the rest are estimates that save regrowing the string; a longer
  // manifest still fits.
  out.reserve(512 + questionnairesJson.size() + m.questionnaires.size() * 320);
  out += '{';
  Field(out, "format", static_cast<int64_t>(m.format), true);
  out += ",\"device\":{";
  Field(out, "id", m.deviceId, true);
  Field(out, "kind", m.deviceKind);
  // Empty optional fields are left out and not written as empty texts; the reader then finds them
  // missing and leaves its own value empty.
  if (!m.palmUser.empty()) Field(out, "palm_user", m.palmUser);
  if (!m.deviceName.empty()) Field(out, "name", m.deviceName);
  out += "},\"handover\":{";
  Field(out, "sequence", m.sequence, true);
  Field(out, "file", m.file);
  Field(out, "files", m.files);
  Field(out, "written", m.written);
  out += "},\"array_file\":{";
  Field(out, "name", m.arrayFileName, true);
  Field(out, "size", m.arrayFileSize);
  Field(out, "sha256", m.arrayFileSha256);
  out += '}';
  Field(out, "array", m.array);
  out += ",\"template\":{";
  Field(out, "name", m.templateName, true);
  Field(out, "sha256", m.templateSha256);
  out += "},\"questionnaires\":[";
  // Ready-made records go in as they are and come before those in `m`. They must be joined by
  // commas with none at the front, and the positions must run on across both parts for the reader
  // to accept them.
  out += questionnairesJson;
  // The first record of `m` drops its comma only when no ready-made text stands before it.
  for (size_t i = 0; i < m.questionnaires.size(); ++i)
    AppendManifestQuestionnaireJson(out, m.questionnaires[i], i == 0 && questionnairesJson.empty());
  out += ']';
  // `collectedAt` decides for the whole object: without it `collectedTo` isn't written either.
  if (!m.collectedAt.empty()) {
    out += ",\"collected\":{";
    Field(out, "at", m.collectedAt, true);
    Field(out, "to", m.collectedTo);
    out += '}';
  }
  out += "}\n";
  return out;
}

std::string WriteManifestJson(const HandOverManifest& m) { return WriteManifestJson(m, {}); }

// Use `m` only when this returns true: a refusal by the later checks leaves the scanned values in
// it. `error` is empty on success and otherwise names the first fault.
bool ReadManifestJson(const std::string& text, HandOverManifest& m, std::string& error) {
  m = HandOverManifest();
  error.clear();
  ReadManifest r;
  if (!Scan(text, m, r)) {
    m = HandOverManifest();
    error = "the manifest is not JSON";
    return false;
  }
  if (r.root != Kind::Object) {
    error = "the manifest is not a JSON object";
    return false;
  }
  Checks f(error);
  // The format comes before every other field, so a manifest of another format is refused for that
  // and not for some field it happens to lack.
  if (!f.Integer(r.format, r.formatNumber, "", "format", INT64_MIN)) return false;
  if (r.formatNumber != ManifestFormat) {
    error = "the manifest's format " + std::to_string(r.formatNumber) + " is not known (this program reads format " +
            std::to_string(ManifestFormat) + ")";
    return false;
  }
  m.format = static_cast<int>(r.formatNumber);
  if (!f.Object(r.device, "", "device") || !f.Hex(r.deviceId, m.deviceId, "device.", "id", 32) ||
      !f.Text(r.deviceKind, "device.", "kind") || !f.Text(r.deviceName, "device.", "name", false))
    return false;
  // palm_user is required for a palm and judged only there; for a handheld it is ignored, whatever
  // its kind.
  if (m.deviceKind == "palm") {
    if (!f.Text(r.palmUser, "device.", "palm_user")) return false;
    m.palmUser = std::move(r.palmUserText);
  } else if (m.deviceKind != "handheld") {
    return f.Fail("device.kind must be \"handheld\" or \"palm\", not \"" + m.deviceKind + "\"");
  }
  if (!f.Object(r.handover, "", "handover") || !f.Integer(r.sequence, m.sequence, "handover.", "sequence", 1) ||
      !f.Integer(r.file, m.file, "handover.", "file", 1) || !f.Integer(r.files, m.files, "handover.", "files", 1) ||
      !f.Text(r.written, "handover.", "written"))
    return false;
  // Both numbers are already known to be at least 1, so file 2 of 2 passes and 3 of 2 is refused.
  if (m.file > m.files)
    return f.Fail("handover.file " + std::to_string(m.file) + " is past its files " + std::to_string(m.files));
  if (!f.Object(r.arrayFile, "", "array_file") || !f.Text(r.arrayFileName, "array_file.", "name") ||
      !f.Integer(r.arrayFileSize, m.arrayFileSize, "array_file.", "size", 0) ||
      !f.Hex(r.arrayFileSha256, m.arrayFileSha256, "array_file.", "sha256", 64) || !f.Text(r.array, "", "array") ||
      !f.Object(r.templ, "", "template") || !f.Text(r.templateName, "template.", "name") ||
      !f.Hex(r.templateSha256, m.templateSha256, "template.", "sha256", 64))
    return false;
  if (!f.Present(r.questionnaires, "", "questionnaires")) return false;
  if (r.questionnaires != Kind::List) return f.Fail("questionnaires must be a list");
  // `r.read` has an entry for each questionnaire because the scan extends both lists together.
  // This pass also sets `correct`, which the scan leaves open.
  for (size_t i = 0; i < m.questionnaires.size(); ++i)
    if (!CheckQuestionnaire(f, r.read[i], i, m.questionnaires[i])) return false;
  // The object may be absent, and so may either of its texts, but a value of the wrong kind is
  // still refused.
  if (r.collected != Kind::Missing) {
    if (r.collected != Kind::Object) return f.Fail("collected must be an object");
    if (!f.Text(r.collectedAt, "collected.", "at", false) || !f.Text(r.collectedTo, "collected.", "to", false))
      return false;
  }
  return true;
}

}  // namespace exchange
