// qerndesk array FILE --template FILE.tmt [--palm-user NAME] [--csv|--json] [--codepage CP]
//
// Prints the questionnaires of an array file: CSV (the default) with one row
// per questionnaire, the two dates and then one column per question headed by
// its number, plus a "<number> text" column after each question that can
// carry a comment; or JSON with every field of the file. Texts are converted
// from the file's code page to UTF-8.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "exchange/array_reader.h"
#include "exchange/definitions.h"
#include "exchange/template_reader.h"
#include "platform/text/text.h"
#include "tools/qerndesk/cli.h"
#include "tools/qerndesk/commands.h"

namespace {

const char* const Usage =
    "usage: qerndesk array FILE --template FILE.tmt [--palm-user NAME] [--csv|--json] [--codepage CP]";

// The shortest decimal text that reads back as the same single-precision number.
std::string FloatText(float v) {
  for (int precision = 6; precision <= 9; ++precision) {
    std::string text = FormatA("%.*g", precision, static_cast<double>(v));
    if (std::strtof(text.c_str(), nullptr) == v) return text;
  }
  return FormatA("%.9g", static_cast<double>(v));
}

std::string Utf8(const std::string& ansi, int codePage) { return WideToUtf8(AnsiToWide(ansi, codePage)); }

std::string Codes(const std::vector<int32_t>& codes) {
  std::string text;
  for (int32_t c : codes) text += (text.empty() ? "" : " ") + std::to_string(c);
  return text;
}

// The answer as one text (empty when unanswered).
std::string AnswerText(uint8_t type, const exchange::ArrayAnswer& a, int codePage) {
  if (!a.answered) return std::string();
  switch (type) {
    case 2: return Utf8(a.text, codePage);
    case 3: return FloatText(a.number);
    case 5: return Codes(a.codes);
    case 6: return a.wholeNumber ? std::to_string(a.code) : FloatText(a.number);
    default: return std::to_string(a.code);
  }
}

nlohmann::json AnswerJson(uint8_t type, const exchange::ArrayAnswer& a, int codePage) {
  if (!a.answered) return nullptr;
  switch (type) {
    case 2: return Utf8(a.text, codePage);
    case 3: return a.number;
    case 5: return a.codes;
    case 6: return a.wholeNumber ? nlohmann::json(a.code) : nlohmann::json(a.number);
    default: return a.code;
  }
}

std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

// A question other than Text that can carry a comment: by its flags, by an
// alternative that asks for one, or because the file holds one for it.
std::vector<bool> CommentColumns(const exchange::TemplateDefinition& t, const exchange::ArrayFile& file) {
  std::vector<bool> columns(t.questions.size(), false);
  for (size_t i = 0; i < t.questions.size(); ++i) {
    const exchange::QuestionDefinition& q = t.questions[i];
    if (q.type == 2) continue;
    if (exchange::FlagBits(q.flags) & exchange::FlagComment) columns[i] = true;
    for (const exchange::AlternativeDefinition& a : q.alternatives)
      if (q.type == 1 && a.textFlag != 0) columns[i] = true;
  }
  for (const exchange::ArrayRecord& r : file.records)
    for (const exchange::ArrayTextAnswer& text : r.textAnswers)
      if (text.question < columns.size() && t.questions[text.question].type != 2) columns[text.question] = true;
  return columns;
}

void PrintCsv(const exchange::TemplateDefinition& t, const exchange::ArrayFile& file, int codePage) {
  const std::vector<exchange::ArrayQuestion> layout = exchange::ArrayQuestionsOf(t);
  const std::vector<bool> comments = CommentColumns(t, file);
  std::string line = "first stored,last stored";
  for (size_t i = 0; i < t.questions.size(); ++i) {
    line += "," + std::to_string(i + 1);
    if (comments[i]) line += "," + std::to_string(i + 1) + " text";
  }
  std::printf("%s\r\n", line.c_str());
  for (const exchange::ArrayRecord& r : file.records) {
    line = CsvField(r.firstStored) + "," + CsvField(r.lastStored);
    for (size_t i = 0; i < t.questions.size(); ++i) {
      line += "," + CsvField(AnswerText(layout[i].type, r.answers[i], codePage));
      if (comments[i]) line += "," + CsvField(r.answers[i].hasText ? Utf8(r.answers[i].text, codePage) : "");
    }
    std::printf("%s\r\n", line.c_str());
  }
}

void PrintJson(const exchange::TemplateDefinition& t, const exchange::ArrayFile& file, int codePage) {
  const std::vector<exchange::ArrayQuestion> layout = exchange::ArrayQuestionsOf(t);
  nlohmann::json out;
  out["form"] = file.magic == 0x8949 ? "palm-user" : "plain";
  if (file.magic == 0x8949) out["user"] = Utf8(file.user, codePage);
  out["array"] = Utf8(file.arrayName, codePage);
  out["template"] = Utf8(file.templateName, codePage);
  out["questionCount"] = file.questionCount;
  out["answerBytes"] = file.answerBytes;
  out["questionnaires"] = nlohmann::json::array();
  for (const exchange::ArrayRecord& r : file.records) {
    nlohmann::json q;
    q["firstStored"] = r.firstStored;
    q["lastStored"] = r.lastStored;
    nlohmann::json answers = nlohmann::json::array();
    nlohmann::json texts = nlohmann::json::object();
    for (size_t i = 0; i < layout.size(); ++i) {
      answers.push_back(AnswerJson(layout[i].type, r.answers[i], codePage));
      if (r.answers[i].hasText && layout[i].type != 2)
        texts[std::to_string(i + 1)] = Utf8(r.answers[i].text, codePage);
    }
    q["answers"] = answers;
    q["texts"] = texts;
    out["questionnaires"].push_back(q);
  }
  std::printf("%s\n", out.dump(2).c_str());
}

}  // namespace

int ArrayCommand(int argc, char** argv) {
  // --csv and --json take no value: the shared parser sees the rest.
  bool csv = false, json = false;
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--csv")) {
      csv = true;
    } else if (!std::strcmp(argv[i], "--json")) {
      json = true;
    } else {
      rest.push_back(argv[i]);
    }
  }
  CommandLine line;
  std::string error;
  int codePage = 1252;
  if (!ParseCommandLine(static_cast<int>(rest.size()), rest.data(), {"--template", "--palm-user", "--codepage"}, line,
                        error) ||
      !CodePageOption(line, codePage, error)) {
    PrintErrors("array", {error});
    return 2;
  }
  if (line.inputs.size() != 1 || !line.values.count("--template") || (csv && json)) {
    PrintErrors("array", {Usage});
    return 2;
  }
  const std::string user = line.values.count("--palm-user") ? line.values["--palm-user"] : std::string();
  const std::string& templatePath = line.values["--template"];

  ReportWriterMessagesOnStderr();
  // The template file may be in either form; a Palm-user one is read with the user.
  exchange::TemplateDefinition definition;
  if (!exchange::ReadTemplateFile(templatePath, std::string(), definition, error) &&
      (user.empty() || !exchange::ReadTemplateFile(templatePath, user, definition, error))) {
    PrintErrors("array", {templatePath + ": " + error});
    return 1;
  }
  exchange::ArrayFile file;
  if (!exchange::ReadArrayFile(line.inputs[0], user, exchange::ArrayQuestionsOf(definition), file, error)) {
    PrintErrors("array", {line.inputs[0] + ": " + error});
    return 1;
  }
  if (json) {
    PrintJson(definition, file, codePage);
  } else {
    PrintCsv(definition, file, codePage);
  }
  return 0;
}
