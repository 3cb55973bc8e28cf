// qerndesk classifier DEF.json|DEF.csv -o FILE.cls [--name NAME] [--codepage CP]
#include <cstdio>

#include "exchange/classifier_writer.h"
#include "platform/text/text.h"
#include "tools/qerndesk/cli.h"
#include "tools/qerndesk/commands.h"
#include "tools/qerndesk/definition_reader.h"

namespace {

// The size test must come first: for a text shorter than `end` the subtraction would wrap around
// and substr would throw.
bool EndsWithNoCase(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && AnsiEqualsNoCase(std::string_view(text).substr(text.size() - end.size()), end);
}

// The CSV's classifier name when none is given: its file name without folder and ".csv".
std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // Drops the four characters of ".csv" in whatever case they stand: "lists/Codes.CSV" gives
  // "Codes", while "lists/codes.txt" gives "codes.txt".
  return EndsWithNoCase(name, ".csv") ? name.substr(0, name.size() - 4) : name;
}

}  // namespace

int ClassifierCommand(int argc, char** argv) {
  CommandLine line;
  std::string error;
  int codePage = 1252;
  if (!ParseCommandLine(argc, argv, {"-o", "--output", "--name", "--codepage"}, line, error) ||
      !CodePageOption(line, codePage, error)) {
    PrintErrors("classifier", {error});
    return 2;
  }
  // The two spellings are separate keys, so the parser's check for repeats does not catch one of
  // each; the condition below does. The lookup may add an empty "--output", but only when "-o" is
  // absent, so it cannot be mistaken for both being given.
  std::string output = line.values.count("-o") ? line.values["-o"] : line.values["--output"];
  if (line.inputs.size() != 1 || output.empty() || (line.values.count("-o") && line.values.count("--output"))) {
    PrintErrors("classifier", {"usage: qerndesk classifier DEF.json|DEF.csv -o FILE.cls [--name NAME] "
                               "[--codepage CP]"});
    return 2;
  }
  const std::string& input = line.inputs[0];
  std::string text;
  if (!ReadWholeFile(input, text, error)) {
    PrintErrors("classifier", {error});
    return 1;
  }
  std::optional<std::string> name;
  if (line.values.count("--name")) name = line.values["--name"];

  exchange::ClassifierDefinition definition;
  Diagnostics diagnostics;
  // Any ending but ".csv" is read as JSON. The JSON reader gets the optional itself, because
  // without --name it takes the name from the definition.
  bool sound = EndsWithNoCase(input, ".csv")
                   ? ReadClassifierCsv(text, codePage, name.value_or(BaseName(input)), definition, diagnostics)
                   : ReadClassifierJson(text, codePage, name, definition, diagnostics);
  // Warnings are printed whether or not the definition is accepted; only errors stop the writing.
  PrintErrors("classifier", diagnostics.warnings);
  if (!sound) {
    std::vector<std::string> errors;
    for (const std::string& e : diagnostics.errors) errors.push_back(input + ": " + e);
    PrintErrors("classifier", errors);
    return 1;
  }
  if (!exchange::WriteClassifierFile(output, definition, StderrExchangeLog())) {
    PrintErrors("classifier", {"'" + output + "' was not written"});
    return 1;
  }
  return 0;
}
