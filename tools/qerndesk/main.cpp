// qerndesk: prepares the files the main PC delivers to handhelds.
#include <cstdio>
#include <cstring>

#include "platform/host/guarded_main.h"
#include "tools/qerndesk/commands.h"
#include "tools/qerndesk/store_cli.h"

namespace {

// Starts qerndesk and hands the command line to the subcommand named by its first argument. main
// runs everything inside RunGuarded: the arguments are first cleared of passwords, then Dispatch
// looks the name up in a table of Command entries and returns what the entry's function returns.
// The same table prints the usage, so a new subcommand needs one entry to be both found and
// listed.
struct Command {
  const char* name;
  int (*run)(int argc, char** argv);
  const char* usage;
};

// Searched from the top, so a name must occur once; the usage lists the entries in this order.
const Command commands[] = {
    {"template", TemplateCommand, "template DEF.json -o FILE.tmt [--palm-user NAME] [--version N] [--codepage CP]"},
    {"classifier", ClassifierCommand, "classifier DEF.json|DEF.csv -o FILE.cls [--name NAME] [--codepage CP]"},
    {"array", ArrayCommand, "array FILE --template FILE.tmt [--palm-user NAME] [--csv|--json] [--codepage CP]"},
    {"deliver", DeliverCommand, "deliver --device ROOT [--db URL] [--codepage CP] FILE..."},
    {"collect", CollectCommand, "collect --device ROOT --to DIR [--load [--db URL] [--quiet]]"},
    {"register", RegisterCommand,
     "register [--db URL] [--codepage CP] [--palm-user NAME] FILE.tmt|FILE.cls|DEF.json..."},
    {"load", LoadCommand, "load [--db URL] [--palm-user NAME] [--quiet] FILE|DIR..."},
    {"export", ExportCommand,
     "export [--db URL] --template NAME --format csv|xlsx|dta|sav -o FILE [--csv-raw] [--quiet]"},
    {"codebook", CodebookCommand,
     "codebook [--db URL] --template NAME[@VERSION] [--format html|md|json] [--classifier-values] -o FILE"},
    {"report", ReportCommand, "report [--db URL] [--json]"},
    {"user", UserCommand, "user add NAME --role supervisor|hq [--devices ID,...] [--db URL] | list | remove NAME"},
    {"serve", ServeCommand, "serve [--db URL] [--listen ADDR:PORT] [--tls-cert FILE --tls-key FILE]"},
    {"build", BuildCommand,
     "build WORKBOOK.xlsx|WORKBOOK.ods|FOLDER [-o DIR] [--codepage CP] [--palm-user NAME] [--language L]"},
    {"check", CheckCommand, "check WORKBOOK.xlsx|WORKBOOK.ods|FOLDER [--codepage CP] [--language L]"},
    {"test", TestCommand, "test WORKBOOK.xlsx|WORKBOOK.ods|FOLDER [--codepage CP] [--language L]"},
    {"print", PrintCommand,
     "print WORKBOOK.xlsx|WORKBOOK.ods|FOLDER|FILE.tmt -o FILE.html [--codepage CP] [--language L] [--palm-user NAME]"},
};

int Usage(FILE* out) {
  std::fprintf(out, "usage:\n");
  for (const Command& c : commands) std::fprintf(out, "  qerndesk %s\n", c.usage);
  // The stream decides the exit code: help that was asked for goes to stdout and succeeds, while
  // help after a mistake goes to stderr and returns 2.
  return out == stdout ? 0 : 2;
}

int Dispatch(int argc, char** argv) {
  if (argc < 2) return Usage(stderr);
  if (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h") || !std::strcmp(argv[1], "help"))
    return Usage(stdout);
  // A command gets only what follows its name. For "qerndesk load --quiet DIR" argc is 4 here and
  // 2 in LoadCommand, whose argv[0] is "--quiet" and not a program name.
  for (const Command& c : commands)
    if (!std::strcmp(argv[1], c.name)) return c.run(argc - 2, argv + 2);
  std::fprintf(stderr, "qerndesk: unknown command '%s'\n", argv[1]);
  return Usage(stderr);
}

}  // namespace

int main(int argc, char** argv) {
  return RunGuarded("qerndesk", [&] {
    // Has to come before Dispatch, which returns only when the command has finished.
    HidePasswordsInArguments(argc, argv);
    return Dispatch(argc, argv);
  });
}
