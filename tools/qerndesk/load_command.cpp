// qerndesk load [--db URL] [--palm-user NAME] [--quiet] FILE|DIR...
//
// Loads collected array files into the survey store, each file whole or not
// at all. A file loaded before is skipped; a questionnaire already in the
// store is not added again.
#include "tools/qerndesk/commands.h"
#include "tools/qerndesk/store_cli.h"

int LoadCommand(int argc, char** argv) {
  std::vector<std::string> flags;
  std::vector<char*> rest = TakeFlags(argc, argv, {"--quiet"}, flags);
  CommandLine line;
  std::string error;
  if (!ParseCommandLine(static_cast<int>(rest.size()), rest.data(), {"--db", "--palm-user"}, line, error)) {
    PrintErrors("load", {error});
    return 2;
  }
  if (line.inputs.empty()) {
    PrintErrors("load", {"usage: qerndesk load [--db URL] [--palm-user NAME] [--quiet] FILE|DIR..."});
    return 2;
  }
  std::unique_ptr<store::SurveyStore> s = OpenStoreOf(line, error);
  if (!s) {
    PrintErrors("load", {error});
    return 1;
  }
  const std::string user = line.values.count("--palm-user") ? line.values["--palm-user"] : std::string();
  return LoadFiles(*s, line.inputs, user, HasFlag(flags, "--quiet"), "load") ? 0 : 1;
}
