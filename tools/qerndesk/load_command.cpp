// qerndesk load [--db URL] [--jobs N] [--palm-user NAME] [--template NAME@N] [--quiet] FILE|DIR...
//
// Loads collected array files into the survey store, each file whole or not
// at all, into the template version it was filled from. A file loaded before
// is skipped; a questionnaire already in the store is not added again. N
// workers take the files from one queue (one per core on PostgreSQL).
#include "tools/qerndesk/commands.h"
#include "tools/qerndesk/store_cli.h"

int LoadCommand(int argc, char** argv) {
  std::vector<std::string> flags;
  CommandLine line;
  if (!ParseFlagsAndOptions("load", argc, argv, {"--quiet"}, {"--db", "--jobs", "--palm-user", "--template"}, line,
                            flags))
    return 2;
  store::VersionChoice version;
  const std::string url = StoreUrlOf(line);
  int jobs = 1;
  if (line.inputs.empty() ||
      (line.values.count("--template") &&
       !ParseTemplateChoice(line.values["--template"], version.name, version.number)) ||
      !LoadJobsOf(line, url, jobs)) {
    PrintErrors("load", {"usage: qerndesk load [--db URL] [--jobs N] [--palm-user NAME] [--template NAME@N] [--quiet] "
                         "FILE|DIR..."});
    return 2;
  }
  std::unique_ptr<store::SurveyStore> s = OpenStoreFor("load", line);
  if (!s) return 1;
  const std::string user = line.values.count("--palm-user") ? line.values["--palm-user"] : std::string();
  return LoadFiles(*s, line.inputs, user, HasFlag(flags, "--quiet"), "load", version, jobs, url) ? 0 : 1;
}
