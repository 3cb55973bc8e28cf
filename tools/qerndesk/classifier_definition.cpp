// The classifier definitions, as JSON or as CSV (code, value), read into a
// ClassifierDefinition in the code page, each entry checked.
#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "exchange/format.h"
#include "platform/text/text.h"
#include "tools/qerndesk/definition_checks.h"
#include "tools/qerndesk/definition_reader.h"

using namespace definition_checks;
using namespace exchange;

// Problems are gathered in d and reading goes on, so one run reports as many as it can; only text
// that does not parse or a root that fails its check ends it early. As out is filled along the
// way, it counts only when the result is true.
bool ReadClassifierJson(std::string_view text, int codePage, const std::optional<std::string>& name,
                        ClassifierDefinition& out, Diagnostics& d) {
  json root;
  if (!Parse(text, root, d)) return false;
  Checker c(codePage, d);
  out = ClassifierDefinition();
  if (!c.Object(root, "", {"name", "version", "entries"})) return false;
  // A name given by the caller takes the place of the one in the file, which is then not looked
  // at, and errors are labelled with the option instead of the field.
  if (name) {
    if (c.Convert(*name, "--name", out.name) && out.name.size() > ClassifierNameKeep)
      c.Error("--name", "at most " + std::to_string(ClassifierNameKeep) + " bytes fit");
  } else {
    c.Text(root, "name", "", ClassifierNameKeep, true, out.name);
  }
  // Asked only while nothing has failed, so a name already reported does not get a second message
  // for being empty.
  if (out.name.empty() && !c.Failed()) c.Error(name ? "--name" : "name", "must not be empty");
  int64_t version = ClassifierMaxVersion;
  c.Integer(root, "version", "", 0, ClassifierMaxVersion, false, version);
  out.version = static_cast<uint16_t>(version);

  const json* entries = Checker::Field(root, "entries");
  if (!entries) {
    c.Error("entries", "is missing");
  } else if (!entries->is_array()) {
    c.Error("entries", "must be a list");
  } else {
    // Maps each code to the index where it first stood. emplace leaves an existing entry alone, so
    // with code 5 in entries[0], [2] and [4] both later ones are reported against entries[0].
    std::map<int64_t, size_t> seen;
    for (size_t i = 0; i < entries->size(); ++i) {
      const json& e = (*entries)[i];
      std::string at = Checker::At("entries", i);
      if (!c.Object(e, at, {"code", "value"})) continue;
      ClassifierEntryDefinition entry;
      int64_t code = 0;
      if (c.Integer(e, "code", at, INT32_MIN, INT32_MAX, true, code)) {
        auto [it, fresh] = seen.emplace(code, i);
        if (!fresh)
          c.Error(Checker::At(at, "code"),
                  "code " + std::to_string(code) + " is given already in entries[" + std::to_string(it->second) + "]");
      }
      c.Text(e, "value", at, ClassifierValueKeep, false, entry.value);
      // An entry with a bad code is still added, with whatever code holds, so that the check of
      // the whole list sees it; the reported error already makes the result false.
      entry.code = static_cast<int32_t>(code);
      out.entries.push_back(std::move(entry));
    }
    CheckClassifierEntries(c, out, "entries");
  }
  return !c.Failed();
}

namespace {

// The fields of one CSV line; false for an unclosed quote.
bool SplitCsvLine(std::string_view line, std::vector<std::string>& fields) {
  // Starts with one empty field, which also clears what the last line left. Each comma adds
  // another, so "5," gives two fields, the second empty.
  fields.assign(1, std::string());
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    char ch = line[i];
    if (quoted) {
      // Inside quotes a doubled quote stands for one, and the second is skipped so that it does
      // not close the field: 7,"say ""hi"", ok" gives 7 and say "hi", ok.
      if (ch == '"' && i + 1 < line.size() && line[i + 1] == '"') {
        fields.back().push_back('"');
        ++i;
      } else if (ch == '"') {
        quoted = false;
      } else {
        fields.back().push_back(ch);
      }
    } else if (ch == '"') {
      quoted = true;
    } else if (ch == ',') {
      fields.emplace_back();
    } else {
      fields.back().push_back(ch);
    }
  }
  // The caller cuts the text at line breaks first, so a quoted value cannot run over two lines:
  // its first line ends up here as unclosed.
  return !quoted;
}

}  // namespace

bool ReadClassifierCsv(std::string_view csv, int codePage, const std::string& name, ClassifierDefinition& out,
                       Diagnostics& d) {
  Checker c(codePage, d);
  out = ClassifierDefinition();
  if (c.Convert(name, "name", out.name) && out.name.size() > ClassifierNameKeep)
    c.Error("name", "at most " + std::to_string(ClassifierNameKeep) + " bytes fit");
  if (out.name.empty() && !c.Failed()) c.Error("name", "must not be empty");
  // A UTF-8 byte order mark would otherwise stick to the first field and keep the heading "code"
  // from being recognized.
  if (csv.substr(0, 3) == "\xEF\xBB\xBF") csv.remove_prefix(3);

  std::map<int64_t, int> seen;
  int number = 0;
  size_t start = 0;
  std::vector<std::string> fields;
  while (start < csv.size()) {
    size_t end = csv.find('\n', start);
    std::string_view line = csv.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    start = end == std::string_view::npos ? csv.size() : end + 1;
    // Counted before blank lines are skipped, so the numbers in messages match those of a text
    // editor.
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
    std::string at = "line " + std::to_string(number);
    if (!SplitCsvLine(line, fields)) {
      c.Error(at, "a quote is not closed");
      continue;
    }
    if (number == 1 && fields.size() == 2 && EqualsNoCase(fields[0], "code") && EqualsNoCase(fields[1], "value"))
      continue;
    if (fields.size() != 2) {
      c.Error(at, "must be code,value (found " + std::to_string(fields.size()) + " fields)");
      continue;
    }
    ClassifierEntryDefinition entry;
    std::string digits = fields[0];
    while (!digits.empty() && digits.back() == ' ') digits.pop_back();
    while (!digits.empty() && digits.front() == ' ') digits.erase(0, 1);
    char* stop = nullptr;
    // strtoll sets errno on overflow but never clears it, so an old value would make a good code
    // look bad.
    errno = 0;
    long long code = std::strtoll(digits.c_str(), &stop, 10);
    // The empty test is needed because strtoll gives 0 for empty text with nothing left over.
    // "12x" fails on the rest at stop, and 3000000000 fits a long long but fails the range.
    if (digits.empty() || *stop || errno || code < INT32_MIN || code > INT32_MAX) {
      c.Error(at + ", code", "'" + fields[0] + "' is not a whole number from " + std::to_string(INT32_MIN) + " to " +
                                 std::to_string(INT32_MAX));
    } else {
      // Only valid codes are noted, with the line of their first use, so a rejected one never
      // counts as a duplicate.
      auto [it, fresh] = seen.emplace(code, number);
      if (!fresh)
        c.Error(at + ", code",
                "code " + std::to_string(code) + " is given already on line " + std::to_string(it->second));
    }
    if (c.Convert(fields[1], at + ", value", entry.value) && entry.value.size() > ClassifierValueKeep)
      c.Error(at + ", value", "is " + std::to_string(entry.value.size()) + " bytes long in code page " +
                                  std::to_string(codePage) + "; at most " + std::to_string(ClassifierValueKeep) +
                                  " fit");
    entry.code = static_cast<int32_t>(code);
    out.entries.push_back(std::move(entry));
  }
  CheckClassifierEntries(c, out, "entries");
  return !c.Failed();
}
