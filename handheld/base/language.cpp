// The user-interface language: the language file read into a sorted table,
// and the lookups of texts by id and of dialog and menu captions.
#include "handheld/base/language.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/text/text.h"

namespace {

// Reads one UTF-16LE language file into memory and answers lookups of numbered texts from it.
// LoadLanguage decodes the bytes into the buffer, passes each line to ParseLine, which appends
// entries to the table, and then sorts the table so that FindLanguageEntry can search it by
// halves. TranslateCaption builds a key from a caption's prefix and uses that search. The entries
// point into the buffer, so they hold only until the next load or FreeLanguage.
struct LanguageState {
  std::vector<char16_t> buffer;  // the whole file; entries point into it
  int current = 0;
  std::array<LanguageEntry, MaxLanguageEntries> table{};
  int count = 0;
  std::string folder;
};

LanguageState& State() {
  static LanguageState state;
  return state;
}

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }
bool IsLineEnd(char16_t c) { return c == u'\r' || c == u'\n'; }

// A decimal number as a whole, 1 to 4294967295.
bool ParseKey(const char16_t* begin, const char16_t* end, uint32_t& key) {
  if (begin == end) return false;
  uint64_t value = 0;
  for (const char16_t* p = begin; p != end; ++p) {
    if (*p < u'0' || *p > u'9') return false;
    value = value * 10 + static_cast<uint64_t>(*p - u'0');
    // Checked after every digit, so value is at most 4294967295 before the next step and value *
    // 10 + 9 stays far inside 64 bits, however many digits follow.
    if (value > 0xFFFFFFFFull) return false;
  }
  if (value == 0) return false;
  key = static_cast<uint32_t>(value);
  return true;
}

// Parses one line [begin, end); appends an entry when it is one.
void ParseLine(char16_t* begin, char16_t* end, LanguageState& s) {
  if (*begin == u';') return;
  char16_t* eq = std::find(begin, end, u'=');
  if (eq == end) return;
  // Blanks count too: 46 blanks and one digit make 47 and pass, 48 blanks and a digit make 49 and
  // drop the line.
  if (eq - begin > MaxLanguageKeyText) return;
  const char16_t* keyBegin = begin;
  const char16_t* keyEnd = eq;
  while (keyBegin < keyEnd && IsBlank(*keyBegin)) ++keyBegin;
  while (keyEnd > keyBegin && IsBlank(keyEnd[-1])) --keyEnd;
  uint32_t key = 0;
  if (!ParseKey(keyBegin, keyEnd, key)) return;

  char16_t* value = eq + 1;
  while (value < end && IsBlank(*value)) ++value;
  char16_t* text = value;
  int32_t length = 0;
  if (value < end && *value == u'"') {
    // Escapes are resolved in place; the text ends at an unescaped quote.
    text = value + 1;
    // write never gets ahead of read, since an escape takes two characters and gives one: a\nb is
    // four characters in the file and three in the text.
    char16_t* write = text;
    for (char16_t* read = text; read < end;) {
      char16_t c = *read;
      if (c == u'"') break;
      if (c == u'\\') {
        if (read + 1 >= end) break;  // a backslash ending the line is dropped
        char16_t n = read[1];
        switch (n) {
          case u'a': c = 7; break;
          case u'n': c = 10; break;
          case u'r': c = 13; break;
          case u't': c = 9; break;
          default: c = n; break;
        }
        read += 2;
      } else {
        ++read;
      }
      *write++ = c;
    }
    length = static_cast<int32_t>(write - text);
  } else {
    length = static_cast<int32_t>(end - value);
  }
  if (s.count >= MaxLanguageEntries) {
    DebugPrintf("language file: more than %d entries, key %u ignored\n", MaxLanguageEntries, key);
    return;
  }
  s.table[static_cast<size_t>(s.count++)] = LanguageEntry{key, text, length};
}

// Keeps the final slash because LoadLanguage appends the file name directly: /opt/q/app gives
// /opt/q/. When the link cannot be read the result is empty, and the file name is then relative to
// the working directory.
std::string ProgramFolder() {
  char path[4096];
  ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return {};
  std::string p(path, static_cast<size_t>(n));
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? std::string() : p.substr(0, slash + 1);
}

}  // namespace

int ReadLanguageSetting() {
  RegKey key;
  if (!key.Open(DeviceRegistry(), QERN_KEY)) return -1;
  uint32_t value = 0;
  int result = key.QueryDword("Lang", value) ? static_cast<int>(value) : -1;
  key.Close();
  return result;
}

const char* LanguageFileName(int language) {
  switch (language) {
    case LANG_ENGLISH: return "english.ini";
    case LANG_RUSSIAN: return "russian.ini";
    case LANG_UKRAINIAN: return "ukrainian.ini";
    case LANG_GERMAN: return "german.ini";
    default: return nullptr;
  }
}

void SetLanguageFolder(const std::string& hostFolder) {
  State().folder = hostFolder;
  if (!State().folder.empty() && State().folder.back() != '/') State().folder += '/';
}

std::string LanguageFolder() { return State().folder.empty() ? ProgramFolder() : State().folder; }

bool LoadLanguage(int language) {
  LanguageState& s = State();
  if (s.current > 0) FreeLanguage();
  s.current = language;
  const char* name = LanguageFileName(language);
  // Numbers without a file name, 0 and negatives included, end as -1, so current is above 0 only
  // for a loaded file.
  if (!name) {
    s.current = -1;
    return false;
  }
  const std::string path = LanguageFolder() + name;
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) {
    s.current = -1;
    return false;
  }
  std::vector<unsigned char> bytes;
  unsigned char chunk[8192];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
  file.reset();

  // Sized once, before parsing: the entries keep pointers into this buffer, and a later resize
  // could move it. The halving drops an odd last byte, so 5 bytes give 2 characters.
  s.buffer.assign(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < s.buffer.size(); ++i)
    s.buffer[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  s.count = 0;
  char16_t* p = s.buffer.data();
  char16_t* const end = p + s.buffer.size();
  while (p < end) {
    while (p < end && IsLineEnd(*p)) ++p;
    if (p == end) break;
    char16_t* lineEnd = p;
    while (lineEnd < end && !IsLineEnd(*lineEnd)) ++lineEnd;
    ParseLine(p, lineEnd, s);
    p = lineEnd;
  }
  // Only the first count slots are sorted; those behind them may hold default or older entries.
  // Equal keys stay in file order.
  std::stable_sort(s.table.begin(), s.table.begin() + s.count,
                   [](const LanguageEntry& a, const LanguageEntry& b) { return a.key < b.key; });
  return true;
}

// After a failed load this returns early and current stays -1. The table slots are not wiped;
// count 0 hides them, and entries looked up earlier no longer have valid text.
void FreeLanguage() {
  LanguageState& s = State();
  if (s.current <= 0) return;
  s.buffer.clear();
  s.buffer.shrink_to_fit();
  s.current = 0;
  s.count = 0;
}

int CurrentLanguage() { return State().current; }
const LanguageEntry* LanguageTable() { return State().table.data(); }
int LanguageEntryCount() { return State().count; }

const LanguageEntry* FindLanguageEntry(uint32_t key) {
  LanguageState& s = State();
  if (s.current <= 0) return nullptr;
  int low = 0, high = s.count;
  while (low < high) {
    int middle = (low + high) / 2;
    const LanguageEntry& e = s.table[static_cast<size_t>(middle)];
    if (key < e.key)
      high = middle;
    else if (key > e.key)
      low = middle + 1;
    else
      return &e;
  }
  return nullptr;
}

int TranslateCaption(int section, char16_t* text, int capacity) {
  if (!text || capacity <= 0) return 0;
  const int length = static_cast<int>(WideLength(text));
  char16_t* gt = std::find(text, text + length, u'>');
  const int before = static_cast<int>(gt - text);
  // Left as they are: a caption without '>', one that starts with it, such as >|, and one with
  // more than 10 characters before it, 10 being the digit count of the largest key, 4294967295.
  if (gt == text + length || before == 0 || before > 10) return length;

  if (CurrentLanguage() > 0) {
    uint32_t n = 0;
    if (ParseKey(text, gt, n)) {
      // Numbers below 1000 belong to the section: 3 in section 105 gives 105003. Larger ones, such
      // as 1001, are used as they are and so are shared between sections. The 64-bit sum lets the
      // next test reject a key that does not fit instead of wrapping.
      const uint64_t key = n < 1000 ? static_cast<uint64_t>(section) * 1000 + n : n;
      if (key <= 0xFFFFFFFFull)
        if (const LanguageEntry* e = FindLanguageEntry(static_cast<uint32_t>(key))) {
          // One place is kept for the terminator: with capacity 6, the 9 characters of Erstellen
          // are cut to Erste.
          const int copied = std::min(capacity - 1, static_cast<int>(e->length));
          std::copy(e->text, e->text + copied, text);
          text[copied] = 0;
          return copied;
        }
    }
  }
  // No entry (or no file): the prefix and the '>' go.
  const int rest = length - before - 1;
  std::copy(gt + 1, text + length, text);  // overlapping, moving left: copy is safe
  text[rest] = 0;
  return rest;
}

std::u16string TranslateCaption(int section, std::u16string_view text, int capacity) {
  if (capacity <= 0) return {};
  std::vector<char16_t> buffer(static_cast<size_t>(capacity), u'\0');
  // Copying at most capacity - 1 characters into the zeroed buffer leaves the terminator that the
  // in-place version relies on.
  const size_t n = std::min(text.size(), static_cast<size_t>(capacity - 1));
  std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n), buffer.begin());
  const int length = TranslateCaption(section, buffer.data(), capacity);
  return std::u16string(buffer.data(), static_cast<size_t>(length));
}
