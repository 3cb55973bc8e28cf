// Exports the questionnaires of one template version from the survey store
// into the files analysts open: CSV, Excel (.xlsx), Stata (.dta) and SPSS
// (.sav). One row per questionnaire; the provenance first (file, Palm user,
// array, dates), then the answers: codes with their value labels
// (alternatives, yes/no/don't know, classifier values), a multiple-choice
// question as one 0/1 variable per alternative, texts and comments as
// strings, numbers as numbers. Variable labels are the question texts.
// Texts are UTF-8 (the store converted them from the template's code page);
// the labels the export adds itself are in the template's language.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "desktop/store/store.h"

namespace exporter {

enum class Format { Csv, Xlsx, Dta, Sav };
bool ParseFormat(const std::string& text, Format& format);

// What an export had to change to fit its format; all 0 for most exports.
struct ExportSummary {
  int64_t textsCut = 0;       // texts cut to the longest a cell of the format holds
  int64_t labelsCut = 0;      // variable and value labels cut to the longest the format holds
  int64_t labelsDropped = 0;  // value labels of codes the format cannot label (Stata: beyond its long range)
  int64_t textsTrimmed = 0;   // SPSS: texts whose trailing blanks the format cannot keep
  int64_t notDates = 0;       // first/last stored texts that are no date-time, written as missing
  // "2 texts cut to fit the format, 1 date that is not a date left missing"; "" when nothing.
  std::string Text() const;
  // The questionnaires the export took, for the store to remember, and how
  // many: by version id.
  std::map<int64_t, std::vector<store::TakenRun>> taken;
  std::map<int64_t, int64_t> rowsOf;
  // Pooled versions: the variables whose label (question text) differs between
  // them; the latest version's is the label.
  std::vector<std::string> textsChanged;
  // The file's variables, and those named otherwise before: "age (earlier q1)".
  int64_t variables = 0;
  std::vector<std::string> renamed;
  // The syntax files written beside the file.
  std::vector<std::string> syntaxFiles;
};

struct Options {
  // CSV: every text as it is, also one a spreadsheet would take for a formula
  // (by default such a text gets a leading "'").
  bool csvRaw = false;
  // CSV: the character between cells; numbers with a decimal comma; a UTF-8
  // byte order mark first (for spreadsheets that take the ANSI code page otherwise).
  char delimiter = ',';
  bool decimalComma = false;
  bool bom = false;
  // CSV and Excel: the labels of codes (alternatives, yes/no, classifier
  // values, chosen) in place of the codes; a code without a label stays a code.
  bool labels = false;
  // Multiple choice as one text of the chosen codes ("1 4 7") in place of a
  // 0/1 variable per alternative.
  bool choiceCodes = false;
  // Which questionnaires to take.
  store::QuestionnaireFilter filter;
  // Missing answers by cause, from each questionnaire's path through the
  // template (missing.h): Stata's .d, .r and .s, SPSS user-missing codes with
  // their labels. Off: every missing answer is one plain missing value, and a
  // "don't know" code is a value like any other.
  bool missingByCause = true;
  // CSV and Excel: missing answers as the codes SPSS gets in place of empty cells.
  bool missingCodes = false;
  // Beside the file, the syntax that labels it and sets its missing values
  // and formats: FILE.do for Stata (dta, csv), FILE.sps for SPSS (sav, csv).
  bool syntax = false;
};

// Writes `path` whole or not at all (a failed export leaves no file).
// `progress` is called now and then with the rows written.
bool ExportTemplate(store::SurveyStore& s, store::TemplateVersion& version, Format format, const std::string& path,
                    const std::function<void(int64_t)>& progress, int64_t& rows, std::string& error,
                    const Options& options = {}, ExportSummary* summary = nullptr);

// Every version of one template in one dataset, the oldest version's rows
// first: a variable of one name in several versions is one column (whole
// numbers and numbers meet as numbers, value labels join), a variable a
// version has not is missing as not applicable in its rows (Stata .a, an
// SPSS user-missing code with its label, an empty cell in CSV and Excel).
// Versions that give a name other kinds of values, or one code other
// labels, are refused: `error` lists each conflict, and no file is written.
bool ExportTemplates(store::SurveyStore& s, const std::vector<store::TemplateVersion*>& versions, Format format,
                     const std::string& path, const std::function<void(int64_t)>& progress, int64_t& rows,
                     std::string& error, const Options& options = {}, ExportSummary* summary = nullptr);

// The paradata file: one CSV row per questionnaire that came with a
// hand-over manifest (of template version `versionId`; 0: of every version),
// with its hand-over and the interview journal's timings. A questionnaire
// whose file arrived twice has the row of its first arrival.
bool ExportParadata(store::SurveyStore& s, int64_t versionId, const std::string& path, int64_t& rows,
                    std::string& error, const Options& options = {});

}  // namespace exporter
