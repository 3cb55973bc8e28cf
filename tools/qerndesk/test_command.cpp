// qerndesk test WORKBOOK: runs the workbook's tests sheet through the
// handheld's own engine. The template is built, imported into a handheld
// database of its own (a device root in a temporary folder) by the handheld's
// import, and every test is one new questionnaire: its answers entered as the
// entry dialog enters them (AcceptAnswer decides each next question, as it
// does on the handheld), then the template's rules evaluated on it.
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>

#include "exchange/classifier_writer.h"
#include "exchange/template_writer.h"
#include "handheld/base/base.h"
#include "handheld/base/ids.h"
#include "handheld/db/db.h"
#include "handheld/engine/answer_entry.h"
#include "handheld/engine/questionnaire.h"
#include "handheld/engine/rules.h"
#include "handheld/engine/template.h"
#include "handheld/store/arrays.h"
#include "handheld/store/schema.h"
#include "handheld/sync/import.h"
#include "platform/host/host.h"
#include "platform/text/code_pages.h"
#include "platform/text/format.h"
#include "tools/qerndesk/cli.h"
#include "tools/qerndesk/commands.h"
#include "tools/qerndesk/workbook_cli.h"

namespace {

// A device root of its own for the run, removed at the end.
class ScratchDevice {
 public:
  ScratchDevice() {
    std::error_code ec;
    std::string pattern = (std::filesystem::temp_directory_path(ec) / "qerndesk-test-XXXXXX").string();
    // mkdtemp fills in the X's in place, so the pattern holds the real folder name afterwards. If
    // it fails, root_ stays empty and the environment is left as it was; TestCommand checks for
    // that.
    if (mkdtemp(pattern.data())) root_ = pattern;
    const char* old = std::getenv("QERN_DEVICE_ROOT");
    // Copied before setenv, which may invalidate the pointer getenv returned. The flag beside it
    // tells a variable set to "" from one not set at all, so that the destructor can put back
    // either state.
    if (old) previous_ = old;
    hadPrevious_ = old != nullptr;
    if (!root_.empty()) setenv("QERN_DEVICE_ROOT", root_.c_str(), 1);
  }
  ~ScratchDevice() {
    if (hadPrevious_)
      setenv("QERN_DEVICE_ROOT", previous_.c_str(), 1);
    else
      unsetenv("QERN_DEVICE_ROOT");
    std::error_code ec;
    // The error_code form does not throw for a file that cannot be removed, which matters in a
    // destructor.
    if (!root_.empty()) std::filesystem::remove_all(root_, ec);
  }
  // A copy would remove the same folder and restore the environment a second time.
  ScratchDevice(const ScratchDevice&) = delete;
  ScratchDevice& operator=(const ScratchDevice&) = delete;
  const std::string& root() const { return root_; }

 private:
  std::string root_, previous_;
  bool hadPrevious_ = false;
};

// Joins every box recorded since the host was installed, oldest first, so a later failure also
// shows the messages that came before it.
std::string Messages(const RecordingUiHost& host) {
  std::string all;
  for (const auto& box : host.boxes) all += (all.empty() ? "" : "; ") + WideToUtf8(box.text);
  return all;
}

std::string QuestionName(const workbook::BuiltForm& form, int index) {
  // The -1 that stands for the end in a path lands here, as does any index past the last question.
  // Index 2 without a variable name is written q3.
  if (index < 0 || static_cast<size_t>(index) >= form.variables.size()) return "end";
  const std::string& name = form.variables[static_cast<size_t>(index)];
  return name.empty() ? "q" + std::to_string(index + 1) : name;
}

std::string PathText(const workbook::BuiltForm& form, const std::vector<int>& path) {
  std::string text;
  for (int q : path) text += (text.empty() ? "" : ", ") + QuestionName(form, q);
  return text;
}

// The entry as the dialog's controls would hold it for the answer `value`.
AnswerEntry EntryFor(const Question& q, const std::string& value) {
  AnswerEntry entry;
  std::u16string wide = Utf8ToWide(value);
  if (q.type == TypeCode(QuestionType::Text)) {
    entry.textField = wide;
  } else if (q.type == TypeCode(QuestionType::YesNo) || q.type == TypeCode(QuestionType::YesNoDontKnow)) {
    // Choices are typed as 1, 2 or 3. Any other text, the empty answer included, leaves all three
    // unset, which is how a question left blank is entered.
    entry.yes = value == "1";
    entry.no = value == "2";
    entry.dontKnow = value == "3";
  } else {
    entry.answerField = wide;
  }
  return entry;
}

// The refusal's message in the handheld's English words.
std::string Refusal(const AnswerDecision& d) {
  if (d.messageId != IDS_OUT_OF_INTERVALS) return WideToUtf8(LoadTextFilled(d.messageId, {d.messageArgument}));
  // This message takes the list of allowed intervals as its argument, so each pair is worded on
  // its own and joined with commas first.
  std::u16string intervals;
  for (const auto& [from, to] : d.allowed)
    intervals += (intervals.empty() ? u"" : u", ") +
                 LoadTextFilled(IDS_INTERVAL, {Utf8ToWide(FormatA("%g", from)), Utf8ToWide(FormatA("%g", to))});
  return WideToUtf8(LoadTextFilled(d.messageId, {intervals}));
}

}  // namespace

int TestCommand(int argc, char** argv) {
  CommandLine line;
  std::string error;
  int codePage = 1252;
  if (!ParseCommandLine(argc, argv, {"--codepage", "--language"}, line, error) ||
      (line.values.count("--codepage") && !CodePageOption(line, codePage, error))) {
    PrintErrors("test", {error});
    return 2;
  }
  if (line.inputs.size() != 1) {
    PrintErrors("test", {"usage: qerndesk test WORKBOOK.xlsx|WORKBOOK.ods|FOLDER [--codepage CP] [--language L]"});
    return 2;
  }
  workbook::BuildOptions options;
  // Only options given on the command line are set; an unset one leaves the choice to the
  // workbook's settings.
  if (line.values.count("--codepage")) options.codePage = codePage;
  if (line.values.count("--language")) options.language = line.values["--language"];
  workbook::BuiltForm form;
  const std::string& path = line.inputs[0];
  if (!ReadAndCompileWorkbook("test", path, options, form)) return 1;
  if (form.tests.empty()) {
    std::printf("%s: no tests\n", path.c_str());
    return 0;
  }

  // The handheld: its database, its import, its template model.
  ScratchDevice device;
  RecordingUiHost host;
  InstallUiHost(&host);
  // Declared after the host and the device, so on every return the host is uninstalled while it
  // still exists, and the scratch folder is removed after that.
  struct Uninstall {
    ~Uninstall() { InstallUiHost(nullptr); }
  } uninstall;
  // Without a folder the environment still names the previous device root, so this has to come
  // before the database is opened.
  if (device.root().empty()) {
    PrintErrors("test", {"no temporary folder for the handheld's database"});
    return 1;
  }
  int32_t state = 0;
  std::filesystem::path sync = std::filesystem::path(device.root()) / "My Documents/Personal/QERN/Sync";
  std::error_code ec;
  std::filesystem::create_directories(sync, ec);
  // From here each step runs only if the ones before it succeeded, and a single check below
  // reports the failure. The template and the classifiers must all be in the sync folder before
  // the import reads it.
  bool ready = OpenAndCheckDatabase(nullptr, state) &&
               exchange::WriteTemplateFile((sync / "TEST.TMT").string(), form.form, StderrExchangeLog());
  for (size_t i = 0; ready && i < form.classifiers.size(); ++i)
    ready = exchange::WriteClassifierFile((sync / ("C" + std::to_string(i) + ".CLS")).string(),
                                          form.classifiers[i].classifier, StderrExchangeLog());
  int32_t templateKod = 0, arrayKod = 0;
  if (ready) {
    // What the handheld would tell its user goes into the messages below.
    ImportOutcome outcome;
    const HandheldResult imported = ImportExchangeFiles(SyncFolder, outcome);
    if (!imported && imported.textId != 0) MessageBoxById(nullptr, imported.textId, IDS_ERROR, MB_OK);
    ready = imported.ok();
  }
  // The database is new and only one template was imported, so the highest kod in passports is
  // that template's. The array that will hold the test questionnaires is created only once it is
  // known.
  ready = ready && QueryMaxValue(u"passports", u"kod", nullptr, templateKod) && templateKod > 0 &&
          (arrayKod = CreateArray(templateKod, u"Tests")) > 0;
  Template tmpl;
  if (!ready || !tmpl.Load(templateKod, true)) {
    PrintErrors("test", {path + ": the handheld did not take the template: " + Messages(host)});
    return 1;
  }

  int failed = 0;
  for (const workbook::FormTest& test : form.tests) {
    Questionnaire q;
    std::vector<std::string> problems;
    // Each test opens its own questionnaire in the shared array, so no answers carry over. Failing
    // to start one ends the whole run rather than counting as a failed test.
    if (!q.OpenArray(tmpl, arrayKod) || !q.StartNew()) {
      PrintErrors("test", {path + ": the handheld could not start a questionnaire: " + Messages(host)});
      return 1;
    }
    // Should a question be listed twice, the first answer stays. The map also puts the answers in
    // question order for the check after the walk.
    std::map<int, std::string> answers(test.answers.begin(), test.answers.end());
    std::vector<int> visited;
    int32_t at = 0, stoppedAt = -1;
    const int32_t count = tmpl.questionCount();
    for (int steps = 0; at < count; ++steps) {
      // A walk that only moves forward takes at most `count` steps, so going past that means a
      // question came up again. With 3 questions the fifth pass is stopped here.
      if (steps > count) {
        problems.push_back("the questionnaire goes round in a circle at " + QuestionName(form, at));
        break;
      }
      auto given = answers.find(at);
      const std::string value = given == answers.end() ? "" : given->second;
      // The test's answers end here: a question it leaves blank that must be answered.
      if (given == answers.end() && !(tmpl.questions[static_cast<size_t>(at)].flags & BlankAllowed)) {
        stoppedAt = at;
        // The unanswered question was still reached, so it belongs to the path and a test may name
        // it as the last one.
        visited.push_back(at);
        break;
      }
      visited.push_back(at);
      // A question that may be blank goes through here with an empty entry, so the engine still
      // decides where it leads.
      AnswerDecision d =
          AcceptAnswer(q, at, EntryFor(tmpl.questions[static_cast<size_t>(at)], value), EntryMode::Append);
      if (!d.accepted) {
        problems.push_back(QuestionName(form, at) + (value.empty() ? " is not answered" : " = " + value) +
                           ": the handheld refuses it (\"" + Refusal(d) + "\")");
        break;
      }
      at = d.next;
    }
    // Only a walk that ran past the last question gets the end mark; one stopped at a required
    // question does not.
    if (problems.empty() && at >= count) visited.push_back(-1);
    for (const auto& [question, value] : answers) {
      // Once one problem is recorded the rest are skipped, so only the first unused answer is
      // reported, and none after a refusal or a circle.
      if (!problems.empty() || std::find(visited.begin(), visited.end(), question) != visited.end()) continue;
      // Tells apart two reasons for an unused answer. With the walk stopped at index 3, an answer
      // for index 5 was never reached, while one for index 1 was jumped over.
      if (stoppedAt >= 0 && question > stoppedAt)
        problems.push_back(QuestionName(form, stoppedAt) + " must be answered and the test gives no answer, so " +
                           QuestionName(form, question) + " = " + value + " is never reached");
      else
        problems.push_back("the questionnaire passes over " + QuestionName(form, question) + ", so its answer " +
                           value + " is never asked for");
    }
    if (test.pathGiven && problems.empty()) {
      std::vector<int> expected = test.expectPath;
      // A path that stops before the end is compared as far as it goes.
      std::vector<int> shown(visited.begin(), visited.begin() + std::min(visited.size(), expected.size()));
      if (expected.back() == -1 || expected.size() > visited.size()) shown = visited;
      if (shown != expected)
        problems.push_back(test.pathCell + ": the path is " + PathText(form, shown) + ", not " +
                           PathText(form, expected));
    }
    if (test.rulesGiven && problems.empty()) {
      // Sets make the order and repeats in the rules cell irrelevant. Rules are numbered from 1
      // there, hence the r + 1 below. They are evaluated on the answers entered so far, even if
      // the walk stopped early.
      std::set<int> fired, expected(test.expectRules.begin(), test.expectRules.end());
      RuleEvaluator evaluator;
      for (int r = 0; r < tmpl.ruleCount(); ++r)
        if (evaluator.Evaluate(tmpl.rules[static_cast<size_t>(r)], q) == RuleOutcome::Fires) fired.insert(r + 1);
      // Rule 1 takes the first name; a number beyond the names is written as it is, and an empty
      // set reads "none".
      auto names = [&](const std::set<int>& rules) {
        std::string text;
        for (int r : rules)
          text += (text.empty() ? "" : ", ") + (static_cast<size_t>(r) <= form.ruleNames.size()
                                                    ? form.ruleNames[static_cast<size_t>(r) - 1]
                                                    : std::to_string(r));
        return text.empty() ? std::string("none") : text;
      };
      if (fired != expected)
        problems.push_back(test.rulesCell + ": the rules that fire are " + names(fired) + ", not " + names(expected));
    }
    // Results go to standard output and the reasons for a failure to standard error, each with the
    // row of the test. One failed test does not stop the others, but makes the exit status 1.
    if (problems.empty()) {
      std::printf("ok      %s\n", test.name.c_str());
      continue;
    }
    ++failed;
    std::printf("FAILED  %s\n", test.name.c_str());
    for (const std::string& p : problems)
      std::fprintf(stderr, "qerndesk test: %s: tests!%u: %s: %s\n", path.c_str(), test.row, test.name.c_str(),
                   p.c_str());
  }
  std::printf("%zu tests, %d failed\n", form.tests.size(), failed);
  return failed ? 1 : 0;
}
