// qerndesk codebook [--db URL] --template NAME[@VERSION] [--format html|md|json] [--classifier-values] -o FILE
//
// The codebook of a template: every version pooled as `export` pools them
// (one version: NAME@N), with the frequencies of the answers in the store.
#include <algorithm>
#include <cstdio>

#include "platform/device/durable_file.h"
#include "tools/qerndesk/codebook.h"
#include "tools/qerndesk/commands.h"
#include "tools/qerndesk/store_cli.h"

namespace {

const char* const Usage =
    "usage: qerndesk codebook [--db URL] --template NAME[@VERSION] [--format html|md|json] [--classifier-values] "
    "-o FILE";

// The size test comes first because s.size() - end.size() is unsigned and would wrap for a name
// shorter than the ending. Letter case counts: "book.md" matches ".md", "book.MD" does not and so
// ends up as HTML.
bool EndsWith(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

int CodebookCommand(int argc, char** argv) {
  std::vector<std::string> flags;
  CommandLine line;
  if (!ParseFlagsAndOptions("codebook", argc, argv, {"--classifier-values"},
                            {"--db", "--template", "--format", "-o", "--output"}, line, flags))
    return 2;
  // -o wins when both spellings are given; with neither, output is empty and the usage check below
  // refuses it.
  const std::string output = line.values.count("-o") ? line.values["-o"] : line.values["--output"];
  // The format: as given, else as the file's name ends, else HTML.
  std::string format = line.values.count("--format") ? line.values["--format"]
                       : EndsWith(output, ".md")     ? "md"
                       : EndsWith(output, ".json")   ? "json"
                                                     : "html";
  // Checked before the store is opened, so a wrong command line costs no connection and returns 2;
  // failures from here on return 1.
  if (!line.inputs.empty() || output.empty() || !line.values.count("--template") ||
      (format != "html" && format != "md" && format != "json")) {
    PrintErrors("codebook", {Usage});
    return 2;
  }
  std::unique_ptr<store::SurveyStore> s = OpenStoreFor("codebook", line);
  if (!s) return 1;
  std::string error;
  std::vector<store::TemplateVersion> versions;
  if (!s->Templates(versions, error)) {
    PrintErrors("codebook", {error});
    return 1;
  }
  // ChosenVersions fills name, which the closing message prints; wanted is not read again here.
  std::string name;
  int wanted = 0;
  std::vector<store::TemplateVersion*> chosen = ChosenVersions(versions, line.values["--template"], name, wanted);
  if (chosen.empty()) {
    PrintErrors("codebook", {"no registered template is named '" + line.values["--template"] + "'"});
    return 1;
  }
  codebook::Options options;
  options.classifierValues = HasFlag(flags, "--classifier-values");
  nlohmann::json book;
  // Every count from one moment of the store.
  if (!s->engine().BeginSnapshot(error)) {
    PrintErrors("codebook", {error});
    return 1;
  }
  const bool built = codebook::Build(*s, chosen, options, book, error);
  // Ends the snapshot before built is looked at, so a failed build leaves none open either. The
  // book is complete by then: rendering and writing need nothing more from the store.
  s->engine().Rollback();
  if (!built) {
    PrintErrors("codebook", {error});
    return 1;
  }
  // All three formats are made from the same book, so they cannot differ in their counts. JSON is
  // indented by two blanks and gets the final newline that dump leaves out.
  const std::string text = format == "json" ? book.dump(2) + "\n"
                           : format == "md" ? codebook::Markdown(book)
                                            : codebook::Html(book);
  // Any status but Done is a failure, and the success line below is then not printed.
  if (WriteFileDurably(output, text, true, error) != DurableFile::Status::Done) {
    PrintErrors("codebook", {output + ": " + error});
    return 1;
  }
  std::printf("wrote the codebook of '%s' (%zu variable%s, %zu version%s) to %s\n", name.c_str(),
              book["variables"].size(), book["variables"].size() == 1 ? "" : "s", chosen.size(),
              chosen.size() == 1 ? "" : "s", output.c_str());
  return 0;
}
