// qerndesk register [--db URL] [--codepage CP] [--palm-user NAME] FILE.tmt|FILE.cls|DEF.json|DEF.csv...
//
// Enters template and classifier versions made elsewhere into the survey
// store, so that the array files filled from them can be loaded.
#include "tools/qerndesk/commands.h"
#include "tools/qerndesk/store_cli.h"

int RegisterCommand(int argc, char** argv) {
  std::vector<std::string> flags;
  CommandLine line;
  if (!ParseFlagsAndOptions("register", argc, argv, {}, {"--db", "--codepage", "--palm-user"}, line, flags)) return 2;
  std::string error;
  int codePage = 1252;
  if (!CodePageOption(line, codePage, error)) {
    PrintErrors("register", {error});
    return 2;
  }
  if (line.inputs.empty()) {
    PrintErrors("register", {"usage: qerndesk register [--db URL] [--codepage CP] [--palm-user NAME] "
                             "FILE.tmt|FILE.cls|DEF.json..."});
    return 2;
  }
  std::unique_ptr<store::SurveyStore> s = OpenStoreFor("register", line);
  if (!s) return 1;
  const std::string user = line.values.count("--palm-user") ? line.values["--palm-user"] : std::string();
  return RegisterFiles(*s, line.inputs, codePage, user, "register", std::string(), StderrExchangeLog()) ? 0 : 1;
}
