// qerndesk template DEF.json -o FILE.tmt [--palm-user NAME] [--version N] [--codepage CP]
#include <cstdio>

#include "exchange/template_writer.h"
#include "tools/qerndesk/cli.h"
#include "tools/qerndesk/commands.h"
#include "tools/qerndesk/definition_reader.h"

// Exits with 2 for a wrong command line and 1 when the definition cannot be read or used or the
// output is not written.
int TemplateCommand(int argc, char** argv) {
  CommandLine line;
  std::string error;
  int codePage = 1252;
  long version = 0;
  bool versionGiven = false;
  if (!ParseCommandLine(argc, argv, {"-o", "--output", "--palm-user", "--version", "--codepage"}, line, error) ||
      !CodePageOption(line, codePage, error) ||
      !IntegerOption(line, "--version", 0, exchange::TemplateMaxVersion, version, versionGiven, error)) {
    PrintErrors("template", {error});
    return 2;
  }
  // Looking up "--output" with [] adds an empty entry when it is absent. That does not disturb the
  // test for both options below, because the lookup happens only when -o is missing.
  std::string output = line.values.count("-o") ? line.values["-o"] : line.values["--output"];
  if (line.inputs.size() != 1 || output.empty() || (line.values.count("-o") && line.values.count("--output"))) {
    PrintErrors("template", {"usage: qerndesk template DEF.json -o FILE.tmt [--palm-user NAME] [--version N] "
                             "[--codepage CP]"});
    return 2;
  }
  std::string text;
  if (!ReadWholeFile(line.inputs[0], text, error)) {
    PrintErrors("template", {error});
    return 1;
  }
  TemplateOverrides overrides;
  // An explicit --version 0 differs from no --version, hence the separate flag. The range handed
  // to IntegerOption ends at TemplateMaxVersion, ahead of this narrowing to 16 bits.
  if (versionGiven) overrides.version = static_cast<uint16_t>(version);
  if (line.values.count("--palm-user")) {
    overrides.palmUser = line.values["--palm-user"];
    if (overrides.palmUser->empty()) {
      PrintErrors("template", {"--palm-user: must not be empty"});
      return 2;
    }
  }
  exchange::TemplateDefinition definition;
  Diagnostics diagnostics;
  bool sound = ReadTemplateDefinition(text, codePage, overrides, definition, diagnostics);
  // Warnings are printed even for a sound definition and do not change the exit status.
  PrintErrors("template", diagnostics.warnings);
  if (!sound) {
    std::vector<std::string> errors;
    for (const std::string& e : diagnostics.errors) errors.push_back(line.inputs[0] + ": " + e);
    PrintErrors("template", errors);
    return 1;
  }
  if (!exchange::WriteTemplateFile(output, definition, StderrExchangeLog())) {
    PrintErrors("template", {"'" + output + "' was not written"});
    return 1;
  }
  return 0;
}
