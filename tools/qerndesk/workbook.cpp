// A spreadsheet (.xlsx, .ods or a folder of CSV files) read as sheets of text
// cells.
#include "tools/qerndesk/workbook.h"

#include <expat.h>
#include <zip.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string_view>
#include <system_error>

namespace workbook {

// Binary search: this works only while cells stays in ascending column order, which the readers
// below ensure as they append. An empty cell is not stored, so nullptr also means "empty here".
// The pointer leads into cells and dangles once that vector changes.
const Cell* Row::At(uint32_t column) const {
  auto it =
      std::lower_bound(cells.begin(), cells.end(), column, [](const Cell& c, uint32_t col) { return c.column < col; });
  return it != cells.end() && it->column == column ? &*it : nullptr;
}

namespace {

// Compares one byte at a time, so a letter that takes several bytes in UTF-8 is not folded as one
// letter. The casts matter: std::tolower is undefined for a negative char, which any byte above
// 0x7F can be where char is signed.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// No sheet of a questionnaire comes near this; a bigger entry is a damaged or
// hostile file, not one to unpack into memory.
constexpr zip_uint64_t MaxEntryBytes = 1ull << 30;
// Columns repeated past this are the empty rest of a row that a writer
// stored as one repeated cell.
constexpr uint32_t MaxColumns = 16384;
// An .xlsx row number above this is an error that ends the sheet, while .ods rows past it are left
// out. The CSV reader applies neither limit.
constexpr uint32_t MaxRows = 1048576;

}  // namespace

// When two names differ only in letter case, the first sheet in file order wins. The pointer leads
// into sheets, so it lasts only until that vector changes.
const Sheet* Workbook::Find(const std::string& name) const {
  for (const Sheet& s : sheets)
    if (EqualsNoCase(s.name, name)) return &s;
  return nullptr;
}

// Counts in base 26 with digits A to Z and no zero, hence the 1 taken off before each remainder
// and division. Column 27 gives n = 28: 27 % 26 = 1 is 'B', then n = 27 / 26 = 1 gives 'A', so the
// name is "AB".
std::string ColumnName(uint32_t column) {
  std::string name;
  // Widened before adding 1, so that the largest uint32_t does not wrap to 0 and come out as an
  // empty name.
  uint64_t n = static_cast<uint64_t>(column) + 1;
  while (n > 0) {
    name.insert(name.begin(), static_cast<char>('A' + (n - 1) % 26));
    n = (n - 1) / 26;
  }
  return name;
}

// The column counts from 0 but the row from 1, as in Cell and Row: ("survey", 12, 5) gives
// "survey!F12".
std::string CellName(const std::string& sheet, uint32_t row, uint32_t column) {
  return sheet + "!" + ColumnName(column) + std::to_string(row);
}

namespace {

// The shortest text that reads back as the same double: "15", "0.3", "1e+21".
bool NumberText(std::string_view raw, std::string& out) {
  while (!raw.empty() && (raw.front() == ' ' || raw.front() == '+')) raw.remove_prefix(1);
  while (!raw.empty() && raw.back() == ' ') raw.remove_suffix(1);
  double value = 0;
  // from_chars takes no leading plus sign or blank, which is why both were stripped above, and it
  // ignores the locale, so the decimal mark is a point on every machine.
  auto [end, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), value);
  // The whole text must be used up: "12abc" stops early and fails, an empty text is an invalid
  // argument, and "1e999" is out of range. On each of these `out` keeps its old content.
  if (ec != std::errc() || end != raw.data() + raw.size()) return false;
  if (value == 0) value = 0;  // no "-0"
  char buffer[64];
  // With no precision given, to_chars picks the shortest form that reads back exactly, so "15.0"
  // becomes "15" and "1.50" becomes "1.5".
  auto [stop, ec2] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (ec2 != std::errc()) return false;
  out.assign(buffer, stop);
  return true;
}

// ---- XML through expat, by local names (namespaces resolved and dropped).

constexpr char NsSeparator = '\x01';

// A namespace-aware expat parser hands over names as URI, separator, local name, or as the bare
// name when there is no namespace. Cutting after the last separator covers both, so handlers need
// not care which prefix or namespace URI a writer chose.
std::string_view Local(const XML_Char* name) {
  std::string_view n(name);
  size_t sep = n.rfind(NsSeparator);
  return sep == std::string_view::npos ? n : n.substr(sep + 1);
}

// Attribute `local` of an element, or nullptr.
const char* Attribute(const XML_Char** attrs, std::string_view local) {
  // expat passes names and values in turn, ended by a null pointer, hence the step of 2.
  // Namespaces are ignored, so the first attribute with this local name wins.
  for (size_t i = 0; attrs[i]; i += 2)
    if (Local(attrs[i]) == local) return attrs[i + 1];
  return nullptr;
}

// The receiver of ParseXml's events. Each subclass keeps its own state flags between calls, since
// expat gives no tree and no parent. A handler object is meant for one document, as nothing resets
// that state.
class XmlHandler {
 public:
  virtual ~XmlHandler() = default;
  virtual void Start(std::string_view name, const XML_Char** attrs) = 0;
  virtual void End(std::string_view name) = 0;
  // One run of text may arrive in several calls, split at entities, line ends or buffer borders,
  // so an override must append and not assign.
  virtual void Text(std::string_view) {}
  // Checked after Start and End, but not after Text: an error set in Text would be noticed only at
  // the next tag.
  std::string error;  // set to stop with a message of the reader's own
};

// False with `error` set when the XML is not well formed (or a handler stopped).
bool ParseXml(const std::string& bytes, XmlHandler& handler, std::string& error) {
  std::unique_ptr<std::remove_pointer_t<XML_Parser>, decltype(&XML_ParserFree)> parser(
      XML_ParserCreateNS(nullptr, NsSeparator), &XML_ParserFree);
  if (!parser) {
    error = "out of memory";
    return false;
  }
  // expat takes plain function pointers, so the lambdas below cannot capture anything and reach
  // their state through this struct. It carries the parser as well because stopping needs it, and
  // it must outlive the parse.
  struct Context {
    XML_Parser parser;
    XmlHandler* handler;
  } context{parser.get(), &handler};
  XML_SetUserData(parser.get(), &context);
  XML_SetElementHandler(
      parser.get(),
      [](void* data, const XML_Char* name, const XML_Char** attrs) {
        auto* c = static_cast<Context*>(data);
        c->handler->Start(Local(name), attrs);
        // XML_FALSE makes the stop final, so the running XML_Parse returns XML_STATUS_ERROR. That
        // is how a handler's own message gets to the error branch below.
        if (!c->handler->error.empty()) XML_StopParser(c->parser, XML_FALSE);
      },
      [](void* data, const XML_Char* name) {
        auto* c = static_cast<Context*>(data);
        c->handler->End(Local(name));
        if (!c->handler->error.empty()) XML_StopParser(c->parser, XML_FALSE);
      });
  XML_SetCharacterDataHandler(parser.get(), [](void* data, const XML_Char* s, int len) {
    static_cast<Context*>(data)->handler->Text(std::string_view(s, static_cast<size_t>(len)));
  });
  // In pieces: XML_Parse takes an int length.
  constexpr size_t piece = 1 << 24;
  size_t at = 0;
  // Runs at least once, so an empty input still reaches expat with the last flag set and is
  // reported as having no root element, where a plain while loop would call it well formed.
  do {
    size_t n = std::min(piece, bytes.size() - at);
    bool last = at + n == bytes.size();
    if (XML_Parse(parser.get(), bytes.data() + at, static_cast<int>(n), last) == XML_STATUS_ERROR) {
      // The handler's message comes first: after a stop, expat's own text would only say that
      // parsing was aborted.
      if (!handler.error.empty()) {
        error = handler.error;
      } else {
        error = std::string("damaged XML (") + XML_ErrorString(XML_GetErrorCode(parser.get())) + " at line " +
                std::to_string(XML_GetCurrentLineNumber(parser.get())) + ")";
      }
      return false;
    }
    at += n;
  } while (at < bytes.size());
  return true;
}

// ---- Zip entries through libzip.

class Zip {
 public:
  explicit Zip(const std::string& path) {
    int code = 0;
    archive_ = zip_open(path.c_str(), ZIP_RDONLY, &code);
    if (!archive_) {
      zip_error_t e;
      zip_error_init_with_code(&e, code);
      // The message belongs to `e`, so it is copied into error_ before zip_error_fini releases it.
      error_ = zip_error_strerror(&e);
      zip_error_fini(&e);
    }
  }
  ~Zip() {
    // Discard closes the archive without writing anything, which fits an archive that was opened
    // read-only.
    if (archive_) zip_discard(archive_);
  }
  // The object owns the archive handle. A copy would discard the same handle twice.
  Zip(const Zip&) = delete;
  Zip& operator=(const Zip&) = delete;
  bool open() const { return archive_ != nullptr; }
  const std::string& error() const { return error_; }
  // Answers false for an archive that did not open. Read has no such check and must be called only
  // when open() is true.
  bool Has(const std::string& name) const { return archive_ && zip_name_locate(archive_, name.c_str(), 0) >= 0; }

  // The whole entry; false with `error` set when it is missing or damaged.
  bool Read(const std::string& name, std::string& bytes, std::string& error) const {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat(archive_, name.c_str(), 0, &st) != 0) {
      error = "it has no part " + name;
      return false;
    }
    // The size is tested before the buffer is allocated, so an entry that claims too much costs no
    // memory. An entry whose size libzip cannot tell is turned down in the same way.
    if (!(st.valid & ZIP_STAT_SIZE) || st.size > MaxEntryBytes) {
      error = "its part " + name + " is too large";
      return false;
    }
    zip_file_t* file = zip_fopen(archive_, name.c_str(), 0);
    if (!file) {
      error = "its part " + name + " cannot be opened: " + zip_strerror(archive_);
      return false;
    }
    bytes.resize(st.size);
    zip_int64_t got = st.size ? zip_fread(file, bytes.data(), st.size) : 0;
    // Fetched before zip_fclose, because the text belongs to the open file handle.
    std::string damage = got < 0 ? zip_file_strerror(file) : "";
    zip_fclose(file);
    // A short read counts as damage too. Otherwise the tail of `bytes` would stay as the zeros
    // that resize put there.
    if (got < 0 || static_cast<zip_uint64_t>(got) != st.size) {
      error = "its part " + name + " is damaged" + (damage.empty() ? "" : ": " + damage);
      return false;
    }
    return true;
  }

 private:
  zip_t* archive_ = nullptr;
  std::string error_;
};

// Cells are gathered per sheet and refused cells reported with their place.
struct SheetBuilder {
  // The two pointers are borrowed: the error list and the file name must outlive the builder.
  // Callers take `sheet` out by moving it once the sheet is complete.
  Sheet sheet;
  std::vector<std::string>* errors;
  const std::string* file;

  void Add(uint32_t row, uint32_t column, CellKind kind, std::string text) {
    // Dropping empty texts here, before a row is made, keeps Cell::text non-empty and leaves rows
    // without content out of the sheet.
    if (text.empty()) return;
    if (sheet.rows.empty() || sheet.rows.back().number != row) {
      // Rows must arrive in ascending order, with the cells of one row together. With row 7 last,
      // a cell for row 5 is refused, since appending it would break the order that Sheet promises.
      if (!sheet.rows.empty() && sheet.rows.back().number > row) {
        Refuse(row, column, "rows out of order");
        return;
      }
      sheet.rows.push_back(Row{row, {}});
    }
    auto& cells = sheet.rows.back().cells;
    // Equal columns are refused as well, so a cell given twice keeps its first content and the
    // second is reported. Row::At relies on this strict order.
    if (!cells.empty() && cells.back().column >= column) {
      Refuse(row, column, "cells out of order");
      return;
    }
    cells.push_back(Cell{column, kind, std::move(text)});
  }
  // Records the problem and lets reading go on, so one pass can report many bad cells. The readers
  // notice a refusal by the error list having grown.
  void Refuse(uint32_t row, uint32_t column, const std::string& why) {
    errors->push_back(*file + ": " + CellName(sheet.name, row, column) + ": " + why);
  }
};

// ---- .xlsx

std::string JoinPath(const std::string& base, const std::string& target) {
  // A leading slash means the path starts at the root of the package. Zip entry names carry no
  // such slash, so it is cut off and the base is not used.
  if (!target.empty() && target[0] == '/') return target.substr(1);
  // Keeps everything up to the last slash. With no slash, find_last_of gives npos, and npos + 1 is
  // 0, so the folder is empty. Base "xl/workbook.xml" with target "../custom/a.xml" becomes
  // "xl/../custom/a.xml" and then "custom/a.xml".
  std::string folder = base.substr(0, base.find_last_of('/') + 1);
  std::string path = folder + target;
  // Resolve "../" steps.
  std::vector<std::string> parts;
  std::stringstream in(path);
  std::string part;
  while (std::getline(in, part, '/')) {
    if (part == "..") {
      // A ".." with nothing left to remove is ignored, so the result never climbs above the root
      // of the package.
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
  }
  std::string joined;
  for (const std::string& p : parts) joined += (joined.empty() ? "" : "/") + p;
  return joined;
}

// Maps the ids used inside a part to the parts they stand for. Targets are kept as written; the
// caller resolves them with JoinPath against the part that owns the relationships.
struct Relationships : XmlHandler {
  std::map<std::string, std::pair<std::string, std::string>> byId;  // id -> (type, target)
  void Start(std::string_view name, const XML_Char** attrs) override {
    if (name != "Relationship") return;
    const char* id = Attribute(attrs, "Id");
    const char* type = Attribute(attrs, "Type");
    const char* target = Attribute(attrs, "Target");
    // An entry without an id or a target is skipped, a missing type is kept as "", and a repeated
    // id takes the later entry.
    if (id && target) byId[id] = {type ? type : "", target};
  }
  void End(std::string_view) override {}
  // Compares only the end of the type URI, since the part before it differs between the variants
  // of the format. If several match, the first in id order is returned; "" means there is none.
  std::string OfType(std::string_view suffix) const {
    for (const auto& [id, rel] : byId)
      if (rel.first.size() >= suffix.size() &&
          rel.first.compare(rel.first.size() - suffix.size(), suffix.size(), suffix) == 0)
        return rel.second;
    return "";
  }
};

struct WorkbookSheets : XmlHandler {
  // In file order, which becomes the order of the sheets in the result.
  std::vector<std::pair<std::string, std::string>> sheets;  // name, relationship id
  void Start(std::string_view name, const XML_Char** attrs) override {
    if (name != "sheet") return;
    const char* n = Attribute(attrs, "name");
    // This is the namespaced relationship id with its prefix dropped. The separate "sheetId"
    // attribute has another local name and does not match.
    const char* id = Attribute(attrs, "id");
    if (n && id) sheets.emplace_back(n, id);
  }
  void End(std::string_view) override {}
};

// Cells name these strings by position, so every <si> must add exactly one entry, even an empty
// one. Skipping one would shift all later indexes. A string with mixed formatting has several <t>
// runs, which are joined in order.
struct SharedStrings : XmlHandler {
  std::vector<std::string> strings;
  std::string current;
  bool inItem = false, inText = false;
  int phonetic = 0;  // inside <rPh>: a reading aid, not the text
  void Start(std::string_view name, const XML_Char**) override {
    if (name == "si") {
      inItem = true;
      current.clear();
    } else if (name == "rPh") {
      ++phonetic;
    } else if (name == "t" && inItem && !phonetic) {
      inText = true;
    }
  }
  void End(std::string_view name) override {
    if (name == "si") {
      strings.push_back(std::move(current));
      // A moved-from string has an unspecified value, so it is cleared explicitly.
      current.clear();
      inItem = false;
    } else if (name == "rPh") {
      --phonetic;
    } else if (name == "t") {
      inText = false;
    }
  }
  void Text(std::string_view s) override {
    if (inText) current.append(s);
  }
};

// Which cell styles show a number as a date or a time.
struct Styles : XmlHandler {
  // Format codes by numFmtId, for formats that the file defines itself.
  std::map<int, std::string> customFormats;
  std::vector<int> cellFormats;  // numFmtId per cellXfs entry
  // Only the xf entries inside cellXfs are numbered by a cell's style. Those in other lists, such
  // as cellStyleXfs, would shift the positions.
  bool inCellXfs = false;
  void Start(std::string_view name, const XML_Char** attrs) override {
    if (name == "numFmt") {
      const char* id = Attribute(attrs, "numFmtId");
      const char* code = Attribute(attrs, "formatCode");
      if (id && code) customFormats[std::atoi(id)] = code;
    } else if (name == "cellXfs") {
      inCellXfs = true;
    } else if (name == "xf" && inCellXfs) {
      const char* id = Attribute(attrs, "numFmtId");
      // An entry without an id is stored as 0 and not skipped, to keep each position equal to its
      // style number.
      cellFormats.push_back(id ? std::atoi(id) : 0);
    }
  }
  void End(std::string_view name) override {
    if (name == "cellXfs") inCellXfs = false;
  }
  // Scans a number format code for date letters that would really be shown. "yyyy-mm-dd" is a date
  // at its first letter, while in 0.0" days" the letters are quoted and do not count.
  static bool DateCode(const std::string& code) {
    // Letters of dates and times outside quoted texts, escapes and [colour] parts.
    bool quoted = false;
    int bracket = 0;
    for (size_t i = 0; i < code.size(); ++i) {
      char c = code[i];
      if (quoted) {
        quoted = c != '"';
      } else if (c == '"') {
        quoted = true;
      } else if (c == '\\' || c == '_' || c == '*') {
        // Each of these marks applies to the character after it, which is therefore skipped: in
        // "0\d" the d is literal.
        ++i;
      } else if (c == '[') {
        // [h] [mm] [ss] are elapsed times; other brackets are colours and conditions.
        size_t close = code.find(']', i);
        // Elapsed times repeat a single letter: "[hh]" passes, but "[Magenta]" begins with M and
        // goes on with other letters, so it is taken as a colour and skipped whole.
        std::string inside = code.substr(i + 1, close == std::string::npos ? std::string::npos : close - i - 1);
        if (!inside.empty() && std::strchr("hHmMsS", inside[0]) &&
            inside.find_first_not_of(inside[0]) == std::string::npos)
          return true;
        if (close == std::string::npos) break;
        i = close;
        (void)bracket;
      } else if (std::strchr("dDmMyYhHsS", c)) {
        return true;
      }
    }
    return false;
  }
  // Goes from the cell's style to a format id, and from there to a verdict: by the id ranges
  // alone, or else by the format code the file gives for that id. A style outside the list, or an
  // id without a code, counts as no date.
  bool IsDate(int style) const {
    if (style < 0 || static_cast<size_t>(style) >= cellFormats.size()) return false;
    int id = cellFormats[static_cast<size_t>(style)];
    if ((id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) || (id >= 50 && id <= 58))
      return true;
    auto it = customFormats.find(id);
    return it != customFormats.end() && !EqualsNoCase(it->second, "General") && DateCode(it->second);
  }
};

// "F12" -> column 5, row 12; false when it is no cell reference.
bool ParseReference(const char* ref, uint32_t& row, uint32_t& column) {
  uint64_t col = 0, r = 0;
  const char* p = ref;
  while (*p >= 'A' && *p <= 'Z') {
    // Letters are digits from 1 to 26: "AA" gives 1, then 1 * 26 + 1 = 27, which is column 26
    // counted from 0. Testing the limit after each letter also keeps a long run from overflowing.
    col = col * 26 + static_cast<uint64_t>(*p - 'A' + 1);
    if (col > MaxColumns) return false;
    ++p;
  }
  if (p == ref) return false;
  const char* digits = p;
  while (*p >= '0' && *p <= '9') {
    r = r * 10 + static_cast<uint64_t>(*p - '0');
    if (r > MaxRows) return false;
    ++p;
  }
  // Requires at least one digit, nothing after the digits, and a row of 1 or more. The outputs are
  // written only after this, so on failure the caller's values are unchanged.
  if (p == digits || *p || r == 0) return false;
  row = static_cast<uint32_t>(r);
  column = static_cast<uint32_t>(col - 1);
  return true;
}

// Follows one worksheet part. Start notes the place, type and style of a cell, Text gathers its
// content, and the closing tag of the cell calls Finish to judge it. Setting `error` ends the
// whole sheet, while a refusal through `out` costs only that cell. The three pointers must be set
// before parsing.
struct XlsxSheet : XmlHandler {
  SheetBuilder* out;
  const std::vector<std::string>* shared;
  const Styles* styles;
  uint32_t row = 0, column = 0;
  bool inCell = false, inValue = false, inInline = false, inInlineText = false;
  int phonetic = 0;
  std::string type, value, inlineText;
  int style = 0;

  void Start(std::string_view name, const XML_Char** attrs) override {
    if (name == "row") {
      const char* r = Attribute(attrs, "r");
      // The row number is optional; without it a row follows the one before, and the first is 1.
      long n = r ? std::atol(r) : static_cast<long>(row) + 1;
      if (n < 1 || n > static_cast<long>(MaxRows)) {
        error = "row number " + std::string(r ? r : "") + " is out of range";
        return;
      }
      row = static_cast<uint32_t>(n);
      column = UINT32_MAX;  // the next cell without a reference is A
    } else if (name == "c") {
      const char* ref = Attribute(attrs, "r");
      // The place of a cell without a reference: one to the right of the last. At the start of a
      // row column is UINT32_MAX, and adding 1 wraps it to 0. A reference overrides both values.
      uint32_t r = row, c = column + 1;
      if (ref && !ParseReference(ref, r, c)) {
        error = std::string("cell reference ") + ref + " is not valid";
        return;
      }
      if (c >= MaxColumns) {
        error = "a cell lies beyond the last column";
        return;
      }
      // Stored back so that a following cell without a reference carries on from here.
      row = r;
      column = c;
      const char* t = Attribute(attrs, "t");
      const char* s = Attribute(attrs, "s");
      // A cell without a type holds a number.
      type = t ? t : "n";
      style = s ? std::atoi(s) : 0;
      value.clear();
      inlineText.clear();
      inCell = true;
    } else if (inCell && name == "v") {
      inValue = true;
    } else if (inCell && name == "is") {
      inInline = true;
    } else if (inInline && name == "rPh") {
      ++phonetic;
    } else if (inInline && name == "t" && !phonetic) {
      inInlineText = true;
    }
  }
  void End(std::string_view name) override {
    if (name == "v") {
      inValue = false;
    } else if (name == "t") {
      inInlineText = false;
    } else if (name == "rPh") {
      --phonetic;
    } else if (name == "is") {
      inInline = false;
    } else if (name == "c" && inCell) {
      inCell = false;
      // Judged only at the closing tag, because the value may have come in pieces.
      Finish();
    }
  }
  void Text(std::string_view s) override {
    if (inValue) value.append(s);
    if (inInlineText) inlineText.append(s);
  }
  void Finish() {
    if (type == "s") {
      char* stop = nullptr;
      unsigned long index = std::strtoul(value.c_str(), &stop, 10);
      // The index must be all digits and inside the table. "12x" leaves `stop` on the x, and an
      // empty value would otherwise read as index 0 and pick up the first string.
      if (value.empty() || *stop || index >= shared->size()) {
        out->Refuse(row, column, "names a shared string the file does not have");
        return;
      }
      out->Add(row, column, CellKind::Text, (*shared)[index]);
    } else if (type == "inlineStr") {
      out->Add(row, column, CellKind::Text, inlineText);
    } else if (type == "str") {
      out->Add(row, column, CellKind::Text, value);  // a formula's text result
    } else if (type == "b") {
      // A boolean cell without a value is taken as empty, not as false.
      if (!value.empty()) out->Add(row, column, CellKind::Boolean, value == "1" || value == "true" ? "true" : "false");
    } else if (type == "e") {
      out->Refuse(row, column, "holds the error value " + value + "; give a value");
    } else if (type == "d") {
      out->Refuse(row, column,
                  "holds a date (" + value +
                      "); a questionnaire takes texts and numbers: format the "
                      "cell as text");
    } else if (!value.empty()) {
      std::string text;
      // The number is checked before the style, so a broken value is reported as such even in a
      // date cell, and the date message can quote the tidied number.
      if (!NumberText(value, text)) {
        out->Refuse(row, column, "holds '" + value + "', which is no number");
      } else if (styles->IsDate(style)) {
        out->Refuse(row, column,
                    "holds a date or time (the serial number " + text +
                        "); a questionnaire takes texts and numbers: format the cell as text or "
                        "as a number");
      } else {
        out->Add(row, column, CellKind::Number, text);
      }
    }
  }
};

// Follows the package from part to part: root relationships, workbook, the workbook's
// relationships, shared strings and styles, then the sheets. Strings and styles must come first,
// since cells refer to both by index. A failure before the sheets ends the read.
bool ReadXlsx(const Zip& zip, Workbook& out, std::vector<std::string>& errors) {
  const std::string& file = out.path;
  std::string error, bytes;
  auto fail = [&](const std::string& why) {
    errors.push_back(file + ": " + why);
    return false;
  };
  // The usual place, used when the root relationships are absent or name no workbook.
  std::string workbookPart = "xl/workbook.xml";
  if (zip.Has("_rels/.rels")) {
    Relationships root;
    if (!zip.Read("_rels/.rels", bytes, error) || !ParseXml(bytes, root, error)) return fail(error);
    std::string target = root.OfType("/officeDocument");
    if (!target.empty()) workbookPart = JoinPath("", target);
  }
  WorkbookSheets sheets;
  if (!zip.Read(workbookPart, bytes, error) || !ParseXml(bytes, sheets, error)) return fail(error);
  Relationships rels;
  // The relationships of a part lie in a _rels folder beside it: "xl/workbook.xml" has
  // "xl/_rels/workbook.xml.rels".
  std::string relsPart =
      JoinPath(workbookPart, "_rels/" + workbookPart.substr(workbookPart.find_last_of('/') + 1) + ".rels");
  if (!zip.Read(relsPart, bytes, error) || !ParseXml(bytes, rels, error)) return fail(error);

  SharedStrings shared;
  std::string sharedTarget = rels.OfType("/sharedStrings");
  // Both this part and the styles are optional. Without shared strings any cell that names one is
  // refused, and without styles no number is taken for a date.
  if (!sharedTarget.empty()) {
    if (!zip.Read(JoinPath(workbookPart, sharedTarget), bytes, error) || !ParseXml(bytes, shared, error))
      return fail(error);
  }
  Styles styles;
  std::string stylesTarget = rels.OfType("/styles");
  if (!stylesTarget.empty()) {
    if (!zip.Read(JoinPath(workbookPart, stylesTarget), bytes, error) || !ParseXml(bytes, styles, error))
      return fail(error);
  }
  bool ok = true;
  for (const auto& [name, id] : sheets.sheets) {
    auto rel = rels.byId.find(id);
    if (rel == rels.byId.end()) return fail("sheet " + name + " has no part");
    if (rel->second.first.find("/worksheet") == std::string::npos) continue;  // a chart sheet
    SheetBuilder builder{Sheet{name, {}}, &errors, &file};
    XlsxSheet handler;
    handler.out = &builder;
    handler.shared = &shared.strings;
    handler.styles = &styles;
    // Refused cells do not make ParseXml fail, so they are found by comparing the length of the
    // error list.
    size_t before = errors.size();
    if (!zip.Read(JoinPath(workbookPart, rel->second.second), bytes, error) || !ParseXml(bytes, handler, error)) {
      errors.push_back(file + ": sheet " + name + ": " + error);
      ok = false;
      // A sheet that cannot be parsed is dropped with its partial cells, yet the rest are still
      // read so that their problems are reported too. A sheet with refused cells only is kept, but
      // the result is false.
      continue;
    }
    ok = ok && errors.size() == before;
    out.sheets.push_back(std::move(builder.sheet));
  }
  return ok;
}

// ---- .ods

struct OdsContent : XmlHandler {
  std::vector<std::string>* errors;
  const std::string* file;
  std::vector<Sheet> sheets;
  std::unique_ptr<SheetBuilder> builder;
  // 0 outside any sheet, 1 inside one, and more inside a table nested in a cell. Rows and cells
  // are handled only at depth 1, so a nested table does not move the position in the sheet.
  int tableDepth = 0;
  // `row` is the number of the last finished row, so the row being read is row + 1. `column` is
  // the position, from 0, of the cell being read.
  uint32_t row = 0, column = 0, rowRepeat = 1, cellRepeat = 1;
  bool inCell = false;
  // Counts of open elements. Text is collected only while a paragraph is open and no annotation
  // is, which keeps notes out of the cell text.
  int paragraph = 0, annotation = 0;
  std::string text, valueType, value;
  size_t paragraphs = 0;
  // A row's cells wait until the row's repeat count is known.
  std::vector<Cell> rowCells;

  void Start(std::string_view name, const XML_Char** attrs) override {
    if (name == "table") {
      if (tableDepth++ == 0) {
        const char* n = Attribute(attrs, "name");
        builder = std::make_unique<SheetBuilder>(SheetBuilder{Sheet{n ? n : "", {}}, errors, file});
        row = 0;
      }
    } else if (tableDepth != 1) {
      return;
    } else if (name == "table-row") {
      const char* r = Attribute(attrs, "number-rows-repeated");
      long n = r ? std::atol(r) : 1;
      // Capped before the cast, so a huge count cannot be cut to a small one by the narrower type,
      // and the sums with `row` stay far below overflow.
      rowRepeat = n < 1 ? 1 : static_cast<uint32_t>(std::min<long>(n, MaxRows));
      column = 0;
      rowCells.clear();
    } else if (name == "table-cell" || name == "covered-table-cell") {
      const char* c = Attribute(attrs, "number-columns-repeated");
      long n = c ? std::atol(c) : 1;
      cellRepeat = n < 1 ? 1 : static_cast<uint32_t>(std::min<long>(n, MaxColumns));
      // A covered cell lies under a merged one: its content, if any, is ignored.
      inCell = name == "table-cell";
      const char* t = Attribute(attrs, "value-type");
      valueType = t ? t : "";
      // Each value type has its own attribute for the exact value; the paragraphs hold only the
      // displayed form, which may be rounded or localized.
      const char* v = nullptr;
      if (valueType == "boolean")
        v = Attribute(attrs, "boolean-value");
      else if (valueType == "date")
        v = Attribute(attrs, "date-value");
      else if (valueType == "time")
        v = Attribute(attrs, "time-value");
      else
        v = Attribute(attrs, "value");
      value = v ? v : "";
      text.clear();
      paragraphs = 0;
    } else if (inCell && name == "annotation") {
      ++annotation;
    } else if (inCell && !annotation && name == "p") {
      // A line break goes between paragraphs, not before the first: "a" and "b" become "a\nb".
      if (paragraphs++) text.push_back('\n');
      ++paragraph;
    } else if (paragraph && !annotation) {
      // The format collapses runs of blanks and stores them as elements with a count, so spaces,
      // tabs and breaks must be put back here.
      if (name == "s") {
        const char* c = Attribute(attrs, "c");
        long n = c ? std::atol(c) : 1;
        text.append(static_cast<size_t>(std::clamp<long>(n, 1, 1000)), ' ');
      } else if (name == "tab") {
        text.push_back('\t');
      } else if (name == "line-break") {
        text.push_back('\n');
      }
    }
  }
  void End(std::string_view name) override {
    if (name == "table") {
      if (--tableDepth == 0 && builder) {
        sheets.push_back(std::move(builder->sheet));
        builder.reset();
      }
    } else if (tableDepth != 1) {
      return;
    } else if (name == "annotation") {
      --annotation;
    } else if (name == "p" && paragraph) {
      // Paragraphs in covered cells were not counted when they opened; the test on `paragraph`
      // keeps the count from going below zero.
      --paragraph;
    } else if (name == "table-cell" || name == "covered-table-cell") {
      if (inCell) Finish();
      inCell = false;
      // Moves on for covered and empty cells too, else the cells after them would land too far
      // left. Three repeats at column 2 fill 2 to 4, and the next cell is at 5.
      column = column + cellRepeat > MaxColumns ? MaxColumns : column + cellRepeat;
    } else if (name == "table-row") {
      // A repeated row is written out once for each number: with row = 4 and rowRepeat = 3, the
      // cells go to rows 5, 6 and 7. An empty row only advances the count.
      if (!rowCells.empty()) {
        for (uint32_t r = 0; r < rowRepeat && row < MaxRows; ++r) {
          ++row;
          for (const Cell& c : rowCells) builder->Add(row, c.column, c.kind, c.text);
        }
      } else {
        row = row + rowRepeat > MaxRows ? MaxRows : row + rowRepeat;
      }
    }
  }
  void Text(std::string_view s) override {
    if (paragraph && !annotation) text.append(s);
  }
  void Finish() {
    CellKind kind = CellKind::Text;
    std::string shown;
    // The row is counted when it closes, so for now its number is one ahead. A refused cell is
    // reported once, at its first place, however often it repeats.
    uint32_t here = row + 1;
    if (valueType == "float" || valueType == "percentage" || valueType == "currency") {
      if (!NumberText(value, shown)) {
        builder->Refuse(here, column, "holds '" + value + "', which is no number");
        return;
      }
      kind = CellKind::Number;
    } else if (valueType == "boolean") {
      shown = value == "true" || value == "1" ? "true" : "false";
      kind = CellKind::Boolean;
    } else if (valueType == "date" || valueType == "time") {
      builder->Refuse(here, column,
                      "holds a " + valueType + " (" + value +
                          "); a questionnaire takes texts and numbers: format the cell as text");
      return;
    } else {
      shown = text;
    }
    // Comes before the column check on purpose: the empty rest of a row often repeats past the
    // limit and is no error.
    if (shown.empty()) return;
    if (column + cellRepeat > MaxColumns) {
      builder->Refuse(here, column, "a cell lies beyond the last column");
      return;
    }
    for (uint32_t c = 0; c < cellRepeat; ++c) rowCells.push_back(Cell{column + c, kind, shown});
  }
};

bool ReadOds(const Zip& zip, Workbook& out, std::vector<std::string>& errors) {
  std::string bytes, error;
  OdsContent content;
  content.errors = &errors;
  content.file = &out.path;
  // As with .xlsx, refused cells leave the parse successful and show only as new entries in the
  // error list. The sheets are then handed over, but the result is false.
  size_t before = errors.size();
  if (!zip.Read("content.xml", bytes, error) || !ParseXml(bytes, content, error)) {
    errors.push_back(out.path + ": " + error);
    return false;
  }
  out.sheets = std::move(content.sheets);
  return errors.size() == before;
}

// ---- a folder of CSV files

bool ReadCsvSheet(const std::filesystem::path& path, Sheet& sheet, std::vector<std::string>& errors) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The iterators read from the stream buffer directly, so what shows here is chiefly a file that
  // did not open, which sets the fail bit without the end bit.
  if (!in && !in.eof()) {
    errors.push_back(path.string() + ": cannot be read");
    return false;
  }
  std::string_view csv(bytes);
  // A byte order mark would otherwise become part of the first cell, and would keep a quote there
  // from being seen as an opening one.
  if (csv.substr(0, 3) == "\xEF\xBB\xBF") csv.remove_prefix(3);
  uint32_t row = 1, column = 0, startRow = 1;
  std::string field;
  // `quoted` is true between the quotes; `wasQuoted` remembers that this field has had its quoted
  // part, so a later quote in it is plain text.
  bool quoted = false, wasQuoted = false;
  Row current{1, {}};
  auto endField = [&] {
    // An empty field adds no cell, but the column still advances: "a,,b" gives cells at 0 and 2.
    if (!field.empty()) current.cells.push_back(Cell{column, CellKind::Text, field});
    field.clear();
    wasQuoted = false;
    ++column;
  };
  auto endRow = [&] {
    endField();
    if (!current.cells.empty()) sheet.rows.push_back(std::move(current));
    // Uses row + 1 because the caller raises `row` only after this. Swapping the two would number
    // the next row one too high.
    current = Row{row + 1, {}};
    column = 0;
  };
  for (size_t i = 0; i < csv.size(); ++i) {
    char c = csv[i];
    if (quoted) {
      // Two quotes inside a quoted field stand for one. This test must come before the one for a
      // closing quote, or the pair would end the field.
      if (c == '"' && i + 1 < csv.size() && csv[i + 1] == '"') {
        field.push_back('"');
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        if (c == '\n') ++row;
        // Turns CR LF inside quotes into a single LF by leaving out the CR; a CR on its own stays.
        if (!(c == '\r' && i + 1 < csv.size() && csv[i + 1] == '\n')) field.push_back(c);
      }
    } else if (c == '"' && field.empty() && !wasQuoted) {
      quoted = wasQuoted = true;
      startRow = row;
    } else if (c == ',') {
      endField();
    } else if (c == '\n') {
      endRow();
      ++row;
    } else if (c != '\r') {
      field.push_back(c);
    }
  }
  // An open quote swallows the rest of the file, so the message gives the line where the quote
  // began, not the end of the file.
  if (quoted) {
    errors.push_back(path.string() + ": " + CellName(sheet.name, startRow, column) + ": a quote is not closed");
    return false;
  }
  // Closes a last line that has no line break. After a final line break this row is empty and
  // endRow drops it.
  endRow();
  return true;
}

bool ReadCsvFolder(const std::string& folder, Workbook& out, std::vector<std::string>& errors) {
  std::error_code ec;
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    std::string ext = entry.path().extension().string();
    if (entry.is_regular_file(ec) && EqualsNoCase(ext, ".csv")) files.push_back(entry.path());
  }
  // If the folder cannot be opened, the iterator starts out at its end, so the loop does not run
  // and the reason is left in `ec`.
  if (ec) {
    errors.push_back(folder + ": cannot be read: " + ec.message());
    return false;
  }
  // Directories are listed in no fixed order; sorting gives the sheets the same order on every
  // run.
  std::sort(files.begin(), files.end());
  bool ok = true;
  for (const auto& f : files) {
    Sheet sheet{f.stem().string(), {}};
    if (ReadCsvSheet(f, sheet, errors))
      out.sheets.push_back(std::move(sheet));
    else
      ok = false;
  }
  // A file that fails is left out while the others are still read. A folder without CSV files
  // gives a workbook with no sheets and counts as success.
  return ok;
}

}  // namespace

bool ReadWorkbook(const std::string& path, Workbook& out, std::vector<std::string>& errors) {
  // Clears whatever the caller's object held, so sheets of an earlier read do not mix with these.
  // `errors` is only added to.
  out = Workbook();
  out.path = path;
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    out.folder = path;
    return ReadCsvFolder(path, out, errors);
  }
  out.folder = std::filesystem::path(path).parent_path().string();
  // A bare file name has an empty parent path; "." makes it usable as a folder.
  if (out.folder.empty()) out.folder = ".";
  if (!std::filesystem::exists(path, ec)) {
    errors.push_back(path + ": no such file or folder");
    return false;
  }
  Zip zip(path);
  if (!zip.open()) {
    errors.push_back(path + ": not an .xlsx or .ods workbook (" + zip.error() + ")");
    return false;
  }
  std::string mimetype, error;
  // Only the beginning is compared, so longer types that start this way, such as the one for
  // templates, count as .ods too. If the entry is absent or unreadable, the part names decide
  // next.
  if (zip.Has("mimetype") && zip.Read("mimetype", mimetype, error) &&
      mimetype.rfind("application/vnd.oasis.opendocument.spreadsheet", 0) == 0)
    return ReadOds(zip, out, errors);
  // An .ods file can lack its mimetype entry, so its content part is enough, unless the .xlsx
  // workbook part is there as well. Anything else goes to ReadXlsx, which reports the parts it
  // does not find.
  if (zip.Has("content.xml") && !zip.Has("xl/workbook.xml")) return ReadOds(zip, out, errors);
  return ReadXlsx(zip, out, errors);
}

}  // namespace workbook
