// The Stata do-file and SPSS syntax file written beside an export: variable
// and value labels, missing values and display formats.
#include "desktop/export/syntax.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/device/durable_file.h"

namespace exporter {

namespace {

// A code as the syntax writes it: a whole number as such ("-98"), else its shortest decimal.
std::string Number(double v) {
  char text[64];
  // Infinity and NaN both fail this test, and the 1e18 bound keeps the cast within a long long,
  // which ends near 9.2e18. A code of -98.0 comes out as "-98", without a decimal point.
  if (v == std::trunc(v) && std::fabs(v) < 1e18) {
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(v));
    return text;
  }
  // Adds one significant digit at a time until the text reads back as the same double, so 61.1
  // stops at three digits. Seventeen are enough for a double, so the last round needs no check
  // after it.
  for (int digits = 1; digits <= 17; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, v);
    if (std::strtod(text, nullptr) == v) break;
  }
  return text;
}

// At most `bytes` bytes, not splitting a UTF-8 character.
std::string Cut(const std::string& text, size_t bytes) {
  if (text.size() <= bytes) return text;
  // text[n] is the first byte to go. While it is a continuation byte the cut lies inside a
  // character, so n moves back. With two-byte letters and a limit of 255, byte 255 is the second
  // half of a letter, and 254 bytes (127 letters) stay.
  size_t n = bytes;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return text.substr(0, n);
}

// Stata's compound quotes hold any text but their own closing `"'`; line breaks end a command.
std::string StataText(const std::string& text, size_t bytes) {
  std::string t = Cut(text, bytes);
  // The replacement puts a blank between the two characters and so holds no closing pair itself.
  // Each round removes one pair and the loop ends.
  for (size_t at; (at = t.find("\"'")) != std::string::npos;) t.replace(at, 2, "\" '");
  for (char& c : t)
    if (c == '\n' || c == '\r') c = ' ';
  return "`\"" + t + "\"'";
}

// SPSS: a text in apostrophes, each of its own doubled; no line breaks.
std::string SpssText(const std::string& text, size_t bytes) {
  std::string out = "'";
  // The cut comes before the doubling, so `bytes` counts the text's own bytes and a doubled
  // apostrophe is never split. "it's" becomes 'it''s'.
  for (char c : Cut(text, bytes)) {
    if (c == '\'') out += '\'';
    out += c == '\n' || c == '\r' ? ' ' : c;
  }
  return out + "'";
}

// A file name inside the syntax's quotes.
std::string StataPath(const std::string& name) { return "`\"" + name + "\"'"; }

// In the order of SyntaxVariable::causeCodes and SyntaxDictionary::causeLabels (don't know,
// refused, skipped): one index i serves all three.
const char CauseTags[3] = {'d', 'r', 's'};

bool Write(const std::string& path, const std::string& text, std::string& error) {
  return WriteFileDurably(path, text, true, error) == DurableFile::Status::Done;
}

}  // namespace

bool WriteStataSyntax(const SyntaxDictionary& d, SyntaxData kind, const std::string& data, char delimiter,
                      bool decimalComma, const std::string& path, std::string& error) {
  std::string s = "* The labels, missing values and formats of " + data + ".\n";
  if (kind == SyntaxData::Csv) {
    std::string cut = delimiter == '\t' ? "tab" : std::string(1, delimiter);
    // varnames(1) takes the header row as names, and case(preserve) keeps their capitals: Stata
    // tells case apart, and the commands below use v.name as it stands. A tab is written as
    // backslash and t.
    s += "import delimited using " + StataPath(data) + ", clear varnames(1) case(preserve) encoding(\"utf-8\") " +
         "delimiters(\"" + (delimiter == '\t' ? std::string("\\t") : cut) + "\")" +
         (decimalComma ? " decimalseparator(,)" : "") + " bindquote(strict)\n";
    // The codes the CSV writes for missing answers become Stata's missing values.
    for (const SyntaxVariable& v : d.variables) {
      // Only numbers are recoded: comparing a string variable with a numeric code is a type
      // mismatch that would stop the do-file.
      if (v.kind != SyntaxVariable::Kind::Number) continue;
      for (size_t i = 0; v.byCause && i < 3; ++i)
        s += "quietly replace " + v.name + " = ." + CauseTags[i] + " if " + v.name + " == " + Number(v.causeCodes[i]) +
             "\n";
      if (v.notApplicable)
        s += "quietly replace " + v.name + " = .a if " + v.name + " == " + Number(d.notApplicableCode) + "\n";
    }
  } else {
    s += "use " + StataPath(data) + ", clear\n";
  }
  for (const SyntaxVariable& v : d.variables) s += "label variable " + v.name + " " + StataText(v.label, 80) + "\n";
  // Each label set once, with the labels of the missing values its variables can hold.
  std::vector<int> tags(d.labelSets.size(), 0);  // bit 1: causes, bit 2: not applicable
  // Variables may share a label set, so it gathers what any of them needs: one with causes (1) and
  // another with "not applicable" (2) give 3. An index of -1 means no set and must not reach the
  // vector.
  for (const SyntaxVariable& v : d.variables)
    if (v.labels >= 0) tags[static_cast<size_t>(v.labels)] |= (v.byCause ? 1 : 0) | (v.notApplicable ? 2 : 0);
  for (size_t k = 0; k < d.labelSets.size(); ++k) {
    std::string line = "label define " + d.labelSets[k].first;
    for (const auto& [code, text] : d.labelSets[k].second) {
      if (code < -2147483647 || code > 2147483620) continue;  // beyond what Stata labels
      line += " " + std::to_string(code) + " " + StataText(text, 32000);
    }
    for (size_t i = 0; (tags[k] & 1) && i < 3; ++i)
      line += std::string(" .") + CauseTags[i] + " " + StataText(d.causeLabels[i], 32000);
    if (tags[k] & 2) line += " .a " + StataText(d.notApplicableLabel, 32000);
    s += line + ", replace\n";
  }
  // Numbers without labels of their own: one set for the missing values' labels.
  bool unlabelled = false, notApplicable = false;
  for (const SyntaxVariable& v : d.variables) {
    if (v.kind != SyntaxVariable::Kind::Number || v.labels >= 0) continue;
    unlabelled = unlabelled || v.byCause || v.notApplicable;
    notApplicable = notApplicable || v.notApplicable;
  }
  // The set for unlabelled numbers needs a name no other set has, since "label define ...,
  // replace" would overwrite that set. It tries "missing", then "missing_2", "missing_3" and so
  // on.
  std::string missingSet = "missing";
  for (int n = 2;; ++n) {
    bool taken = false;
    for (const auto& set : d.labelSets) taken = taken || set.first == missingSet;
    if (!taken) break;
    missingSet = "missing_" + std::to_string(n);
  }
  if (unlabelled) {
    std::string line = "label define " + missingSet;
    for (size_t i = 0; i < 3; ++i) line += std::string(" .") + CauseTags[i] + " " + StataText(d.causeLabels[i], 32000);
    if (notApplicable) line += " .a " + StataText(d.notApplicableLabel, 32000);
    s += line + ", replace\n";
  }
  for (const SyntaxVariable& v : d.variables) {
    if (v.labels >= 0)
      s += "label values " + v.name + " " + d.labelSets[static_cast<size_t>(v.labels)].first + "\n";
    else if (v.kind == SyntaxVariable::Kind::Number && (v.byCause || v.notApplicable))
      s += "label values " + v.name + " " + missingSet + "\n";
  }
  // From a CSV only numbers get a format: its dates are imported as texts, and Stata refuses a
  // date format on a string variable.
  for (const SyntaxVariable& v : d.variables)
    if (!v.stataFormat.empty() && (kind != SyntaxData::Csv || v.kind == SyntaxVariable::Kind::Number))
      s += "format " + v.name + " " + v.stataFormat + "\n";
  return Write(path, s, error);
}

bool WriteSpssSyntax(const SyntaxDictionary& d, SyntaxData kind, const std::string& data, char delimiter,
                     bool decimalComma, const std::string& path, std::string& error) {
  std::string s = "* The labels, missing values and formats of " + data + ".\n";
  if (kind == SyntaxData::Csv) {
    // Stands before GET DATA so that the decimal comma is already in force when the cells are
    // read.
    if (decimalComma) s += "SET DECIMAL=COMMA.\n";
    s += "GET DATA /TYPE=TXT /FILE=" + SpssText(data, 100000) +
         " /ENCODING='UTF8' /ARRANGEMENT=DELIMITED /DELCASE=LINE /FIRSTCASE=2 /DELIMITERS=" +
         (delimiter == '\t' ? std::string("'\\t'") : SpssText(std::string(1, delimiter), 2)) +
         " /QUALIFIER='\"'\n  /VARIABLES=";
    // F40.0 implies no decimals, but a decimal mark written in the cell still counts. Dates are
    // read as texts, like any other kind but Number, and the width is at least 1 because SPSS has
    // no A0.
    for (const SyntaxVariable& v : d.variables)
      s += "\n    " + v.name + " " +
           (v.kind == SyntaxVariable::Kind::Number ? std::string("F40.0")
                                                   : "A" + std::to_string(std::max<size_t>(v.width, 1)));
    s += ".\n";
  } else {
    s += "GET FILE=" + SpssText(data, 100000) + ".\n";
  }
  s += "VARIABLE LABELS";
  for (size_t i = 0; i < d.variables.size(); ++i)
    s += std::string(i ? "\n  /" : " ") + d.variables[i].name + " " + SpssText(d.variables[i].label, 255);
  s += ".\n";
  std::string values;
  for (const SyntaxVariable& v : d.variables) {
    if (v.kind != SyntaxVariable::Kind::Number) continue;
    std::string labels;
    std::vector<double> labelled;
    if (v.labels >= 0)
      for (const auto& [code, text] : d.labelSets[static_cast<size_t>(v.labels)].second) {
        labels += " " + std::to_string(code) + " " + SpssText(text, 120);
        labelled.push_back(code);
      }
    // `labelled` holds the codes of the variable's own set. If that set already names -98, the
    // general "don't know" label is left out, so that no value is labelled twice in one command.
    auto add = [&](double code, const std::string& text) {
      for (double l : labelled)
        if (l == code) return;  // a named code keeps its own label
      labels += " " + Number(code) + " " + SpssText(text, 120);
    };
    for (size_t i = 0; v.byCause && i < 3; ++i) add(v.causeCodes[i], d.causeLabels[i]);
    if (v.notApplicable) add(d.notApplicableCode, d.notApplicableLabel);
    if (!labels.empty()) values += std::string(values.empty() ? " " : "\n  /") + v.name + labels;
  }
  if (!values.empty()) s += "VALUE LABELS" + values + ".\n";
  std::string missing;
  for (const SyntaxVariable& v : d.variables) {
    if (v.kind != SyntaxVariable::Kind::Number || (!v.range && v.missingCodes.empty())) continue;
    std::string list;
    // The range comes first and a single code after it: -99 to -97 with the code -95 gives "(-99
    // THRU -97, -95)". Without a range the codes stand alone, parted by commas.
    if (v.range) list = Number(v.rangeFrom) + " THRU " + Number(v.rangeTo);
    for (double code : v.missingCodes) list += (list.empty() ? "" : ", ") + Number(code);
    missing += std::string(missing.empty() ? " " : "\n  /") + v.name + " (" + list + ")";
  }
  if (!missing.empty()) s += "MISSING VALUES" + missing + ".\n";
  std::string formats;
  for (const SyntaxVariable& v : d.variables)
    if (!v.spssFormat.empty() && (kind != SyntaxData::Csv || v.kind == SyntaxVariable::Kind::Number))
      formats += std::string(formats.empty() ? " " : "\n  /") + v.name + " (" + v.spssFormat + ")";
  if (!formats.empty()) s += "FORMATS" + formats + ".\n";
  // SPSS puts off reading the data until something needs it; EXECUTE makes it happen when the
  // syntax is run.
  s += "EXECUTE.\n";
  return Write(path, s, error);
}

}  // namespace exporter
