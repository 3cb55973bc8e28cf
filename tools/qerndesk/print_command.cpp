// qerndesk print WORKBOOK|FILE.tmt -o FILE.html: the paper form of a
// questionnaire, for training and as the back-up when a handheld fails:
// questions numbered, alternatives with their codes, the valid intervals, the
// jumps in words, and the rules.
#include <cstdio>
#include <filesystem>
#include <string>

#include "exchange/format.h"
#include "exchange/template_reader.h"
#include "platform/device/durable_file.h"
#include "platform/text/code_pages.h"
#include "platform/text/format.h"
#include "tools/qerndesk/cli.h"
#include "tools/qerndesk/commands.h"
#include "tools/qerndesk/template_words.h"
#include "tools/qerndesk/workbook_cli.h"

namespace {

using exchange::QuestionType;
using words::Interval;

// Works byte by byte on UTF-8: the bytes of a multi-byte character are 0x80 or above, so they
// match no case here and pass through whole. Text that is already escaped must not come in again,
// or its entities would show on the page as typed.
std::string Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\n': out += "<br>"; break;
      default: out += c;
    }
  }
  return out;
}

// Builds the page in out_, to which Question and Rule append in document order. The template and
// the variable names are held by reference, so both must outlive the Printer; PrintCommand uses it
// as a temporary over its own locals.
class Printer {
 public:
  Printer(const exchange::TemplateDefinition& t, int codePage, const std::vector<std::string>& variables)
      : t_(t), codePage_(codePage), variables_(variables) {}

  std::string Html() {
    std::string title = Text(t_.name);
    // Assigned, not appended, so a second call of Html starts the page afresh. The charset named
    // here has to stay UTF-8, since Text converts the template's strings to it.
    out_ = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" + title +
           "</title>\n<style>\n"
           "body { font-family: 'DejaVu Sans', sans-serif; font-size: 11pt; margin: 2em; }\n"
           "h1 { font-size: 16pt; border-bottom: 2px solid #000; }\n"
           ".question { page-break-inside: avoid; border-bottom: 1px solid #999; padding: 0.5em 0; }\n"
           ".number { font-weight: bold; }\n .variable { color: #555; font-size: 9pt; }\n"
           ".hint { font-style: italic; color: #333; }\n .box { display: inline-block; width: 1em; height: 1em; "
           "border: 1px solid #000; margin-right: 0.4em; vertical-align: middle; }\n"
           ".line { display: inline-block; width: 12em; border-bottom: 1px solid #000; }\n"
           ".jump { font-weight: bold; }\n .rules li { margin-bottom: 0.4em; }\n"
           "table.choices td { padding: 0.1em 0.6em 0.1em 0; }\n</style>\n</head>\n<body>\n<h1>" +
           title + "</h1>\n";
    for (size_t i = 0; i < t_.questions.size(); ++i) Question(i);
    if (!t_.rules.empty()) {
      out_ += "<h2>Checks when the questionnaire is saved</h2>\n<ol class=\"rules\">\n";
      for (const exchange::RuleDefinition& r : t_.rules) Rule(r);
      out_ += "</ol>\n";
    }
    out_ += "<p>End of the questionnaire.</p>\n</body>\n</html>\n";
    return out_;
  }

 private:
  const exchange::TemplateDefinition& t_;
  int codePage_;
  const std::vector<std::string>& variables_;
  std::string out_;

  // The template's strings are in the code page codePage_; they go through wide characters to
  // UTF-8 and are escaped last. Strings not in that code page, such as the variable names, go to
  // Escape directly.
  std::string Text(const std::string& ansi) const { return Escape(WideToUtf8(AnsiToWide(ansi, codePage_))); }

  // from is the zero-based index of the question the jump leaves. An empty result means there is
  // nothing to print, and each caller in this class tests for it.
  std::string Target(uint16_t code, size_t from) const { return words::Target(code, from, t_.questions.size()); }

  void Question(size_t i) {
    const exchange::QuestionDefinition& q = t_.questions[i];
    uint32_t flags = exchange::FlagBits(q.flags);
    out_ += "<div class=\"question\" id=\"q" + std::to_string(i + 1) + "\">\n<p><span class=\"number\">" +
            std::to_string(i + 1) + ".</span> " + Text(q.text);
    // There may be fewer names than questions: for a .tmt file PrintCommand leaves the list empty,
    // and then no question shows a name.
    if (i < variables_.size() && !variables_[i].empty())
      out_ += " <span class=\"variable\">(" + Escape(variables_[i]) + ")</span>";
    out_ += "</p>\n";
    if (!q.comment.empty()) out_ += "<p class=\"hint\">" + Text(q.comment) + "</p>\n";
    std::vector<std::string> notes;
    // AutoKey has an effect only together with Key. One of the two notes on blanks is added in any
    // case, so the joined line is never empty: a key question that may not be blank reads "the
    // questionnaire's number; must be answered".
    if (flags & exchange::QuestionFlag::Key)
      notes.push_back(flags & exchange::QuestionFlag::AutoKey ? "the questionnaire's number (given in turn)"
                                                              : "the questionnaire's number");
    if (flags & exchange::QuestionFlag::CarryOver) notes.push_back("as in the previous questionnaire");
    notes.push_back(flags & exchange::QuestionFlag::BlankAllowed ? "may be left blank" : "must be answered");
    std::string n;
    for (const std::string& s : notes) n += (n.empty() ? "" : "; ") + s;
    out_ += "<p class=\"variable\">" + Escape(n) + "</p>\n";

    // The space for the answer depends on the type, and the first branch that matches wins. A type
    // that matches none gets no space here, but still its notes and jumps.
    if (exchange::HasAlternatives(q.type)) {
      bool multiple = exchange::IsType(q.type, QuestionType::MultipleChoice);
      out_ += std::string("<p>") + (multiple ? "Mark every answer that applies:" : "Mark one answer:") +
              "</p>\n<table class=\"choices\">\n";
      for (const exchange::AlternativeDefinition& a : q.alternatives) {
        out_ += "<tr><td><span class=\"box\"></span>" + std::to_string(a.kod) + "</td><td>" + Text(a.name);
        // A textFlag of 0 prints no line for words, 2 asks for them with "specify", and other
        // values print "may specify".
        if (a.textFlag)
          out_ += std::string(" (") + (a.textFlag == 2 ? "specify" : "may specify") + ": <span class=\"line\"></span>)";
        out_ += "</td><td>";
        std::string target = Target(a.navItemCode, i);
        if (!target.empty()) out_ += "<span class=\"jump\">&rarr; " + target + "</span>";
        out_ += "</td></tr>\n";
      }
      out_ += "</table>\n";
    } else if (exchange::HasIntervals(q.type)) {
      bool whole = exchange::IsType(q.type, QuestionType::Integer);
      out_ += std::string("<p>") + (whole ? "Whole number" : "Number") + ": <span class=\"line\"></span>";
      if (!q.validRanges.empty()) {
        std::string valid;
        for (const auto& r : q.validRanges) valid += (valid.empty() ? "" : ", ") + Interval(r);
        out_ += " (valid: " + valid + ")";
      }
      out_ += "</p>\n";
      for (const auto& r : q.navigationRanges) {
        std::string target = Target(r.navItemCode, i);
        if (!target.empty()) out_ += "<p class=\"jump\">If the answer is " + Interval(r) + ": " + target + ".</p>\n";
      }
    } else if (exchange::IsType(q.type, QuestionType::Text)) {
      out_ += "<p>Answer: <span class=\"line\"></span><span class=\"line\"></span></p>\n";
    } else if (exchange::HasClassifier(q.type)) {
      out_ += "<p>Code from the list &ldquo;" + Text(q.classifier) + "&rdquo;: <span class=\"line\"></span></p>\n";
    }
    if (flags & exchange::QuestionFlag::Comment) out_ += "<p>Comment: <span class=\"line\"></span></p>\n";
    // The jumps that hold for the question as a whole come after those of single alternatives or
    // intervals. Either line is left out when its text is empty.
    std::string blank = Target(q.blankJump, i), then = Target(q.jump, i);
    if (!blank.empty()) out_ += "<p class=\"jump\">If left blank: " + blank + ".</p>\n";
    if (!then.empty()) out_ += "<p class=\"jump\">Then " + then + ".</p>\n";
    out_ += "</div>\n";
  }

  void Rule(const exchange::RuleDefinition& r) {
    out_ += "<li>";
    if (!r.message.empty()) out_ += "<strong>" + Text(r.message) + "</strong><br>";
    out_ += "When " + Escape(words::RuleText(r, t_.questions.size())) + "</li>\n";
  }
};

// Only s is folded to lower case, so end must be given in lower case: "FORM.TMT" matches ".tmt",
// but no name would match ".TMT". The cast keeps bytes above 0x7F from reaching std::tolower as
// negative values.
bool EndsWith(const std::string& s, const std::string& end) {
  if (s.size() < end.size()) return false;
  for (size_t i = 0; i < end.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[s.size() - end.size() + i])) != end[i]) return false;
  return true;
}

}  // namespace

int PrintCommand(int argc, char** argv) {
  CommandLine line;
  std::string error;
  // The code page for a .tmt file when --codepage is not given. A workbook replaces it below with
  // the one of its form.
  int codePage = 1252;
  if (!ParseCommandLine(argc, argv, {"-o", "--output", "--codepage", "--language", "--palm-user"}, line, error) ||
      (line.values.count("--codepage") && !CodePageOption(line, codePage, error))) {
    PrintErrors("print", {error});
    return 2;
  }
  // -o wins when both spellings are given. With neither, the lookup yields an empty string, which
  // the next test turns into the usage message.
  std::string output = line.values.count("-o") ? line.values["-o"] : line.values["--output"];
  if (line.inputs.size() != 1 || output.empty()) {
    PrintErrors("print", {"usage: qerndesk print WORKBOOK.xlsx|WORKBOOK.ods|FOLDER|FILE.tmt -o FILE.html "
                          "[--codepage CP] [--language L] [--palm-user NAME]"});
    return 2;
  }
  const std::string& input = line.inputs[0];
  exchange::TemplateDefinition definition;
  std::vector<std::string> variables;
  workbook::BuiltForm form;
  if (EndsWith(input, ".tmt")) {
    std::string user = line.values.count("--palm-user") ? line.values["--palm-user"] : "";
    if (!exchange::ReadTemplateFile(input, user, definition, error, StderrExchangeLog())) {
      PrintErrors("print", {input + ": " + error});
      return 1;
    }
  } else {
    workbook::BuildOptions options;
    // Set only when given on the command line, so that otherwise the defaults of BuildOptions
    // hold.
    if (line.values.count("--codepage")) options.codePage = codePage;
    if (line.values.count("--language")) options.language = line.values["--language"];
    if (!ReadAndCompileWorkbook("print", input, options, form)) return 1;
    definition = form.form;
    variables = form.variables;
    // Printer has to decode the texts with the code page of this form, which need not be the 1252
    // set above.
    codePage = form.codePage;
  }
  std::string html = Printer(definition, codePage, variables).Html();
  if (WriteFileDurably(output, html, true, error) != DurableFile::Status::Done) {
    PrintErrors("print", {"'" + output + "' was not written"});
    return 1;
  }
  return 0;
}
