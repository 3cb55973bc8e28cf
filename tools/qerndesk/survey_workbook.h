// A questionnaire written as a workbook (sheets survey, choices, rules,
// classifiers, settings, tests) turned into the JSON definitions that
// `qerndesk template` and `classifier` read, and through their readers into
// the exchange definitions. Every problem names its cell ("survey!F12: ...")
// and, for a misspelt name, the nearest one; all of them are reported at once.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "exchange/definitions.h"
#include "tools/qerndesk/workbook.h"

namespace workbook {

struct BuildOptions {
  std::optional<int> codePage;          // --codepage, over the settings' code_page
  std::optional<std::string> language;  // --language, over the settings' default_language
  std::optional<std::string> palmUser;  // --palm-user
};

struct BuiltClassifier {
  nlohmann::ordered_json definition;  // as `qerndesk classifier` reads it
  exchange::ClassifierDefinition classifier;
};

// One row of the tests sheet, its names resolved against the survey.
struct FormTest {
  uint32_t row = 0;
  std::string name;
  std::vector<std::pair<int, std::string>> answers;  // question index (0 up), the answer as typed
  std::vector<int> expectPath;                       // question indexes, or -1 for the end
  bool pathGiven = false;
  std::vector<int> expectRules;  // rule numbers, 1 up
  bool rulesGiven = false;
  std::string answersCell, pathCell, rulesCell;
};

struct BuiltForm {
  std::string baseName;  // the output's file names: the workbook's name without its extension
  std::string language;  // the language written ("" for the columns without one)
  int codePage = 1252;
  nlohmann::ordered_json definition;  // as `qerndesk template` reads it
  exchange::TemplateDefinition form;
  std::vector<std::string> variables;  // per question
  std::vector<std::string> ruleNames;  // per rule
  std::vector<BuiltClassifier> classifiers;
  std::vector<FormTest> tests;
};

// False when the workbook was refused: `errors` then holds every problem,
// each beginning with the workbook's file name.
bool CompileWorkbook(const Workbook& workbook, const BuildOptions& options, BuiltForm& out,
                     std::vector<std::string>& errors, std::vector<std::string>& warnings);

}  // namespace workbook
