// The syntax files beside an export: a Stata do-file and an SPSS syntax file
// that give the data its variable labels, value labels, missing values and
// display formats. Beside a .dta or .sav they open the file and set them
// again (for data an analyst has recoded); beside a CSV written with the
// codes of missing answers they read the CSV and turn those codes into
// Stata's .d, .r, .s (and .a) or declare them user-missing for SPSS.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace exporter {

struct SyntaxVariable {
  std::string name, label;
  enum class Kind { Number, DateTime, Text } kind = Kind::Text;
  std::string stataFormat, spssFormat;  // display formats; empty: the program's own
  size_t width = 1;                     // texts: bytes
  int labels = -1;                      // index into the label sets
  // Missing by cause: the codes of don't know, refused and skipped; with
  // `notApplicable` also SPSS's code for a version without the variable.
  bool byCause = false;
  std::array<double, 3> causeCodes = {0, 0, 0};
  bool notApplicable = false;
  // SPSS: the user-missing values as the .sav declares them: up to three
  // codes, or a range (`range`, from `rangeFrom` to `rangeTo`) and one code.
  std::vector<double> missingCodes;
  bool range = false;
  double rangeFrom = 0, rangeTo = 0;
};

struct SyntaxDictionary {
  std::vector<SyntaxVariable> variables;
  std::vector<std::pair<std::string, std::vector<std::pair<int32_t, std::string>>>> labelSets;
  std::array<std::string, 3> causeLabels;  // don't know, refused, skipped
  std::string notApplicableLabel;
  double notApplicableCode = 0;  // SPSS's and the CSV's code of "not applicable"
};

enum class SyntaxData { Dta, Sav, Csv };

// The do-file for `data` (its file name, written beside it) at `path`.
// CSV: cells parted by `delimiter`, numbers with `decimalComma`.
bool WriteStataSyntax(const SyntaxDictionary& d, SyntaxData kind, const std::string& data, char delimiter,
                      bool decimalComma, const std::string& path, std::string& error);
bool WriteSpssSyntax(const SyntaxDictionary& d, SyntaxData kind, const std::string& data, char delimiter,
                     bool decimalComma, const std::string& path, std::string& error);

}  // namespace exporter
