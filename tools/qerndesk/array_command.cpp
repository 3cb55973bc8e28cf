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
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "exchange/array_format.h"
#include "exchange/array_reader.h"
#include "exchange/definitions.h"
#include "exchange/template_reader.h"
#include "platform/text/text.h"
#include "tools/qerndesk/cli.h"
#include "tools/qerndesk/commands.h"

namespace {

const char* const Usage =
    "usage: qerndesk array FILE --template FILE.tmt [--palm-user NAME] [--csv|--json] [--codepage CP]";

std::string Utf8(const std::string& ansi, int codePage) { return WideToUtf8(AnsiToWide(ansi, codePage)); }

std::string Codes(const std::vector<int32_t>& codes) {
  std::string text;
  for (int32_t c : codes) text += (text.empty() ? "" : " ") + std::to_string(c);
  return text;
}

// The answer as one text (empty when unanswered).
std::string AnswerText(uint8_t type, const exchange::ArrayAnswer& a, int codePage) {
  if (!a.answered) return std::string();
  switch (static_cast<exchange::QuestionType>(type)) {
    case exchange::QuestionType::Text: return Utf8(a.text, codePage);
    case exchange::QuestionType::Real: return exchange::FloatDecimal(a.number);
    case exchange::QuestionType::MultipleChoice: return Codes(a.codes);
    case exchange::QuestionType::Integer:
      return a.wholeNumber ? std::to_string(a.code) : exchange::FloatDecimal(a.number);
    default: return std::to_string(a.code);
  }
}

nlohmann::json AnswerJson(uint8_t type, const exchange::ArrayAnswer& a, int codePage) {
  if (!a.answered) return nullptr;
  switch (static_cast<exchange::QuestionType>(type)) {
    case exchange::QuestionType::Text: return Utf8(a.text, codePage);
    case exchange::QuestionType::Real: return exchange::FloatDecimalValue(a.number);
    case exchange::QuestionType::MultipleChoice: return a.codes;
    case exchange::QuestionType::Integer:
      return a.wholeNumber ? nlohmann::json(a.code) : nlohmann::json(exchange::FloatDecimalValue(a.number));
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

// Reads the file record by record; `each` sees every record. False with
// `error` set when the file is not sound.
template <typename Each>
bool ForEachRecord(const std::string& path, const std::string& user, const std::vector<exchange::ArrayQuestion>& layout,
                   exchange::ArrayFile& header, std::string& error, Each each) {
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!f) {
    error = FormatA("Cannot open file '%s'", path.c_str());
    return false;
  }
  exchange::ArrayFileReader reader;
  if (!reader.Open(f.get(), user, layout, header, error, StderrExchangeLog())) return false;
  exchange::ArrayRecord record;
  while (reader.Next(record)) each(record);
  return error.empty();
}

// A question other than Text that can carry a comment: by its flags, by an
// alternative that asks for one, or because a record holds one for it.
std::vector<bool> CommentColumns(const exchange::TemplateDefinition& t) {
  std::vector<bool> columns(t.questions.size(), false);
  for (size_t i = 0; i < t.questions.size(); ++i) {
    const exchange::QuestionDefinition& q = t.questions[i];
    if (exchange::IsType(q.type, exchange::QuestionType::Text)) continue;
    if (exchange::FlagBits(q.flags) & exchange::QuestionFlag::Comment) columns[i] = true;
    for (const exchange::AlternativeDefinition& a : q.alternatives)
      if (exchange::IsType(q.type, exchange::QuestionType::SingleChoice) && a.textFlag != 0) columns[i] = true;
  }
  return columns;
}

void NoteComments(const exchange::TemplateDefinition& t, const exchange::ArrayRecord& r, std::vector<bool>& columns) {
  for (const exchange::ArrayTextAnswer& text : r.textAnswers)
    if (text.question < columns.size() &&
        !exchange::IsType(t.questions[text.question].type, exchange::QuestionType::Text))
      columns[text.question] = true;
}

void PrintCsvHeader(const exchange::TemplateDefinition& t, const std::vector<bool>& comments) {
  std::string line = "first stored,last stored";
  for (size_t i = 0; i < t.questions.size(); ++i) {
    line += "," + std::to_string(i + 1);
    if (comments[i]) line += "," + std::to_string(i + 1) + " text";
  }
  std::printf("%s\r\n", line.c_str());
}

void PrintCsvRecord(const exchange::TemplateDefinition& t, const std::vector<exchange::ArrayQuestion>& layout,
                    const std::vector<bool>& comments, const exchange::ArrayRecord& r, int codePage) {
  std::string line = CsvField(Utf8(r.firstStored, codePage)) + "," + CsvField(Utf8(r.lastStored, codePage));
  for (size_t i = 0; i < t.questions.size(); ++i) {
    line += "," + CsvField(AnswerText(layout[i].type, r.answers[i], codePage));
    if (comments[i]) line += "," + CsvField(r.answers[i].hasText ? Utf8(r.answers[i].text, codePage) : "");
  }
  std::printf("%s\r\n", line.c_str());
}

nlohmann::json RecordJson(const std::vector<exchange::ArrayQuestion>& layout, const exchange::ArrayRecord& r,
                          int codePage) {
  nlohmann::json q;
  q["firstStored"] = Utf8(r.firstStored, codePage);
  q["lastStored"] = Utf8(r.lastStored, codePage);
  nlohmann::json answers = nlohmann::json::array();
  nlohmann::json texts = nlohmann::json::object();
  for (size_t i = 0; i < layout.size(); ++i) {
    answers.push_back(AnswerJson(layout[i].type, r.answers[i], codePage));
    if (r.answers[i].hasText && !exchange::IsType(layout[i].type, exchange::QuestionType::Text))
      texts[std::to_string(i + 1)] = Utf8(r.answers[i].text, codePage);
  }
  q["answers"] = answers;
  q["texts"] = texts;
  return q;
}

// The document as one dump(2) of it would print it, with the questionnaires
// printed one by one as they are read: the rest of the document is dumped
// with a mark in their place, and each questionnaire is dumped on its own and
// indented to its depth.
class JsonPrinter {
 public:
  JsonPrinter(const exchange::ArrayFile& header, int codePage) {
    nlohmann::json out;
    const exchange::ArrayFileForm form = exchange::ArrayFormOfMagic(header.magic);
    out["form"] = exchange::ArrayFormName(form);
    if (form == exchange::ArrayFileForm::PalmUser) out["user"] = Utf8(header.user, codePage);
    out["array"] = Utf8(header.arrayName, codePage);
    out["template"] = Utf8(header.templateName, codePage);
    out["questionCount"] = header.questionCount;
    out["answerBytes"] = header.answerBytes;
    out["questionnaires"] = Mark;
    const std::string text = out.dump(2);
    const std::string marked = std::string("\"questionnaires\": \"") + Mark + "\"";
    const size_t at = text.find(marked);
    prefix_ = text.substr(0, at) + "\"questionnaires\": [";
    suffix_ = text.substr(at + marked.size());
  }
  void Record(const nlohmann::json& q) {
    std::string text = q.dump(2);
    std::string indented = count_ == 0 ? prefix_ + "\n    " : std::string(",\n    ");
    for (char c : text) {
      indented += c;
      if (c == '\n') indented += "    ";
    }
    std::fwrite(indented.data(), 1, indented.size(), stdout);
    ++count_;
  }
  void Finish() {
    const std::string end = count_ == 0 ? prefix_ + "]" + suffix_ : "\n  ]" + suffix_;
    std::printf("%s\n", end.c_str());
  }

 private:
  static constexpr const char* Mark = "@questionnaires@";
  std::string prefix_, suffix_;
  long count_ = 0;
};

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

  // The template file may be in either form; a Palm-user one is read with the user.
  exchange::TemplateDefinition definition;
  if (!exchange::ReadTemplateFile(templatePath, std::string(), definition, error, StderrExchangeLog()) &&
      (user.empty() || !exchange::ReadTemplateFile(templatePath, user, definition, error, StderrExchangeLog()))) {
    PrintErrors("array", {templatePath + ": " + error});
    return 1;
  }
  // Two passes over the file, each in the memory of one record: the first
  // checks it whole (nothing is printed of a file that is not sound) and finds
  // the comment columns, the second prints.
  const std::vector<exchange::ArrayQuestion> layout = exchange::ArrayQuestionsOf(definition);
  const std::string& path = line.inputs[0];
  exchange::ArrayFile header;
  std::vector<bool> comments = CommentColumns(definition);
  if (!ForEachRecord(path, user, layout, header, error,
                     [&](const exchange::ArrayRecord& r) { NoteComments(definition, r, comments); })) {
    PrintErrors("array", {path + ": " + error});
    return 1;
  }
  bool ok = true;
  if (json) {
    std::optional<JsonPrinter> printer;
    ok = ForEachRecord(path, user, layout, header, error, [&](const exchange::ArrayRecord& r) {
      if (!printer) printer.emplace(header, codePage);
      printer->Record(RecordJson(layout, r, codePage));
    });
    if (ok) {
      if (!printer) printer.emplace(header, codePage);
      printer->Finish();
    }
  } else {
    bool headed = false;
    ok = ForEachRecord(path, user, layout, header, error, [&](const exchange::ArrayRecord& r) {
      if (!headed) PrintCsvHeader(definition, comments);
      headed = true;
      PrintCsvRecord(definition, layout, comments, r, codePage);
    });
    if (ok && !headed) PrintCsvHeader(definition, comments);
  }
  // Changed between the passes.
  if (!ok) {
    PrintErrors("array", {path + ": " + error});
    return 1;
  }
  return 0;
}
