// The main job from start to end, as a person does it: the main PC delivers
// the sample survey, QERN starts and imports it, an array is created and
// three questionnaires are entered (jumps, every kind of refused answer, a
// classifier code found with a filter, rules that fire, carry-over and the
// automatic key), one is edited, another viewed, the arrays are synchronised,
// and the main PC collects the array file and finds exactly what was entered.
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "handheld/base/language.h"
#include "handheld/base/resource_ids.h"
#include "handheld/base/settings.h"
#include "handheld/entry/dialogs.h"
#include "handheld/shell/app.h"
#include "handheld/store/schema.h"
#include "handheld/store/testing/store_testing.h"
#include "handheld/ui/uiutil.h"
#include "platform/device/testing/program.h"
#include "platform/device/testing/scoped_root.h"
#include "platform/registry/registry.h"
#include "platform/text/text.h"
#include "platform/ui/scripted_user.h"
#include "platform/ui/testing/offscreen.h"

namespace {

using Texts = std::vector<std::u16string>;
using nlohmann::json;

constexpr int Questions = 36;

// The rule of the sample survey without a message: it is shown in words, with
// the questions' texts cut to fit.
const char16_t* const IncomeSourcesRule =
    u"How many household memb\u2026 (13) is more than 0 and (Sources of household in\u2026 (18) is not answered or "
    u"Sources of household in\u2026 (18) is none of 1, 6) and Total monthly income of\u2026 (17) is answered";
const char16_t* const ChildrenRule =
    u"A household of at most two people has two or more children under 16 and no adult. Please check.";

int Shell(const std::string& command) { return RunShell(command).status; }

std::u16string At(ScriptedDialog& d) { return d.Text(IDC_QUESTION_NUMBER); }

// The user's moves on the entry dialog, on a template of `questions`.
class Interviewer {
 public:
  Interviewer(ScriptedDialog& d, ScriptedUser& user, int questions = Questions)
      : d_(d), user_(user), questions_(questions) {}

  void Answer(int question, const std::u16string& text) {
    ExpectAt(question);
    d_.Type(IDC_ANSWER, text);
    d_.Press(IDC_NEXT);
  }
  void Radio(int question, int id) {
    ExpectAt(question);
    d_.SetCheck(id, true);
    d_.Press(IDC_NEXT);
  }
  void Text(int question, const std::u16string& text) {
    ExpectAt(question);
    d_.Type(IDC_TEXT, text);
    d_.Press(IDC_NEXT);
  }
  // What is there already (a carried-over answer) is accepted as it stands.
  void Keep(int question, const std::u16string& shown) {
    ExpectAt(question);
    EXPECT_EQ(d_.Text(IDC_ANSWER), shown) << "question " << question;
    d_.Press(IDC_NEXT);
  }
  // The entry is refused with `message` and the dialog stays on the question.
  void Refused(int question, const std::u16string& text, const std::u16string& message, int field = IDC_ANSWER) {
    ExpectAt(question);
    const size_t boxes = user_.boxes.size();
    d_.Type(field, text);
    d_.Press(IDC_NEXT);
    ASSERT_EQ(user_.boxes.size(), boxes + 1) << "question " << question;
    EXPECT_EQ(user_.boxes.back().text, message);
    EXPECT_EQ(user_.boxes.back().caption, u"Error");
    ExpectAt(question);
  }
  // Next over stored answers until `question` is shown.
  void NextUntil(int question) {
    for (int i = 0; i < questions_ && At(d_) != Q(question); ++i) {
      Shown();
      d_.Press(IDC_NEXT);
    }
    ExpectAt(question);
  }
  void ExpectAt(int question) {
    EXPECT_EQ(At(d_), Q(question));
    Shown();
  }
  // The questions the dialog shows from now on go into `shown`: the path the
  // handheld's navigation took.
  void Record(std::set<int>& shown) { shown_ = &shown; }

 private:
  std::u16string Q(int n) const { return FormatW(u"%d/%d", n, questions_); }
  void Shown() {
    if (shown_) shown_->insert(std::atoi(WideToUtf8(At(d_)).c_str()));
  }

  ScriptedDialog& d_;
  ScriptedUser& user_;
  int questions_;
  std::set<int>* shown_ = nullptr;
};

class EndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Run again under a desktop locale that writes "," as decimal point.
    if (const char* desktop = std::getenv("QERN_DESKTOP_LOCALE")) {
      locale_t installed = newlocale(LC_ALL_MASK, desktop, nullptr);
      if (!installed) GTEST_SKIP() << desktop << " is not installed (generate it with localedef)";
      freelocale(installed);
    }
    // The entry point's steps, in its order, up to the main window.
    AdjustDecimalSeparator();
    LoadLanguage(ReadLanguageSetting());
    ReadConfirmSetting();
    InitOffscreenUi();
    RegisterShellDialogs();
    RegisterEntryDialogs();
    InstallUiHost(&QtHost());
    user = std::make_unique<ScriptedUser>();
  }
  void TearDown() override {
    if (!user) return;  // skipped
    if (IsWindow(MainDialog)) DestroyWindow(MainDialog);
    if (IsWindow(MainWindow)) DestroyWindow(MainWindow);
    MainDialog = MainWindow = nullptr;
    PumpMessages();
    ClearQuitMessage();
    FreeLanguage();
    EXPECT_TRUE(user->problems.empty()) << Problems();
    user.reset();
  }
  std::string Problems() const {
    std::string all;
    for (const auto& p : user->problems) all += p + "\n";
    return all;
  }
  std::string Qerndesk(const std::string& arguments) const {
    return std::string("'") + QERNDESK_PROGRAM + "' " + arguments;
  }
  static std::string Sample(const std::string& file) { return std::string("'") + SAMPLES_FOLDER + "/" + file + "'"; }
  std::string InDevice(const std::string& name) const { return "'" + device.Path(name) + "'"; }

  // The main PC's replay of each questionnaire's path agrees with the
  // dialog's: in the Stata export of `store`, a question variable is .s
  // (skipped) exactly where the questionnaire (row) never showed the
  // question. `question` gives a column's question number, 0 for no question.
  void ExpectSkippedWhereNotShown(const std::string& store, const std::string& templateName,
                                  const std::vector<std::set<int>>& paths,
                                  const std::function<int(const std::string&)>& question) {
    const std::string dta = device.Path("replay.dta");
    ASSERT_EQ(Shell(Qerndesk("export --db " + store + " --template '" + templateName + "' --format dta -o '" + dta +
                             "' --quiet >/dev/null")),
              0);
    const ProgramRun run =
        RunProgram({QERN_SYSTEM_PYTHON, "-c",
                    "import json, sys, pandas\n"
                    "f = pandas.read_stata(sys.argv[1], convert_missing=True, convert_categoricals=False)\n"
                    "print(json.dumps({'columns': list(f.columns), 'skipped': [[c for c, v in zip(f.columns, r)\n"
                    "    if isinstance(v, pandas.io.stata.StataMissingValue) and v.string == '.s']\n"
                    "    for r in f.itertuples(index=False)]}))",
                    dta});
    ASSERT_EQ(run.status, 0) << run.err;
    const json got = json::parse(run.out);
    ASSERT_EQ(got["skipped"].size(), paths.size());
    int compared = 0;
    for (size_t r = 0; r < paths.size(); ++r) {
      const std::set<std::string> skipped(got["skipped"][r].begin(), got["skipped"][r].end());
      for (const std::string column : got["columns"]) {
        const int q = question(column);
        if (q == 0) continue;
        ++compared;
        EXPECT_EQ(skipped.count(column) == 1, paths[r].count(q) == 0)
            << "questionnaire " << r + 1 << ", " << column << " (question " << q << ")";
      }
    }
    EXPECT_GT(compared, 0);
  }

  void EnterFirstQuestionnaire(ScriptedDialog& d);
  void EnterSecondQuestionnaire(ScriptedDialog& d);
  void EnterThirdQuestionnaire(ScriptedDialog& d);

  // The device has no database yet: QERN makes it at its first start.
  TestDevice device{false};
  std::unique_ptr<ScriptedUser> user;
  int32_t settlement = 0;
  std::vector<std::set<int>> shown;  // by questionnaire: the questions its entry showed
};

void EndToEndTest::EnterFirstQuestionnaire(ScriptedDialog& d) {
  Interviewer i(d, *user);
  i.Record(shown.emplace_back());
  EXPECT_EQ(d.Text(IDC_ANKETA_NUMBER), u"1/1");  // the automatic key
  i.Refused(1, u"", u"No answer is not allowed");
  i.Answer(1, u"1");
  i.Refused(2, u"1000", u"The number does not fit into the intervals: 1 to 999");
  i.Answer(2, u"17");
  i.Refused(3, u"7", u"Wrong code");
  d.Type(IDC_ANSWER, u"2");
  EXPECT_EQ(d.Text(IDC_ALTERNATIVE_NAME), u"South");
  d.Press(IDC_NEXT);

  // The settlement, found in the classifier of 5,200 with both filters.
  i.ExpectAt(4);
  user->OnDialog(IDD_SELECT_CLASSIFIER, [&](ScriptedDialog& s) {
    EXPECT_EQ(s.Items(IDC_CLASSIFIER_LIST).size(), 5200u);
    s.Type(IDC_VALUE_FILTER, u"krivky");
    s.Type(IDC_CODE_FILTER, u"2");
    auto* list = GetDlgItemAs<ListViewControl>(&s.dialog(), IDC_CLASSIFIER_LIST);
    const Texts codes = s.Items(IDC_CLASSIFIER_LIST);
    ASSERT_FALSE(codes.empty());
    EXPECT_LT(codes.size(), 100u);
    int row = -1;
    for (int r = 0; r < static_cast<int>(codes.size()); ++r) {
      EXPECT_NE(codes[static_cast<size_t>(r)].find(u'2'), std::u16string::npos);
      EXPECT_NE(WideToUtf8(list->GetItemText(r, 1)).find("Krivky"), std::string::npos);
      if (list->GetItemText(r, 1) == u"Krivky") row = r;
    }
    ASSERT_GE(row, 0);
    s.Select(IDC_CLASSIFIER_LIST, row);
    s.Press(IDOK);
  });
  d.Press(IDC_SELECT);
  EXPECT_EQ(d.Text(IDC_ANSWER), u"200001");
  settlement = 200001;
  d.Press(IDC_NEXT);

  i.ExpectAt(5);
  d.Type(IDC_ANSWER, u"9");
  EXPECT_TRUE(d.IsVisible(IDC_TEXT));  // "Other (specify)"
  i.Refused(5, u"", u"Please enter text comment", IDC_TEXT);
  i.Text(5, u"Hamlet by the lake");
  i.Radio(6, IDC_YES);
  user->OnDialog(IDD_SELECT_ALTERNATIVE, [](ScriptedDialog& s) {
    EXPECT_EQ(s.Items(IDC_ALTERNATIVE_LIST), (Texts{u"1. Male", u"2. Female"}));
    s.Select(IDC_ALTERNATIVE_LIST, 1);
    s.Press(IDOK);
  });
  i.ExpectAt(7);
  d.Press(IDC_SELECT);
  d.Press(IDC_NEXT);
  i.Answer(8, u"16");  // 15 to 17 skip the marital status
  i.Answer(10, u"5");
  i.Answer(11, u"1");  // a household of one skips the children
  i.Answer(13, u"1");
  i.Radio(14, IDC_YES);
  i.Text(15, u"Teacher");
  i.Refused(16, u"38,5", u"Invalid number. The decimal separator is a point: 38.5");
  i.Answer(16, u"38.5");
  i.Answer(17, u"1200.75");
  user->OnDialog(IDD_SELECT_ALTERNATIVES, [](ScriptedDialog& s) {
    EXPECT_EQ(s.Items(IDC_ALTERNATIVES_LIST).size(), 8u);
    s.ToggleItemCheck(IDC_ALTERNATIVES_LIST, 2);  // social benefits
    s.ToggleItemCheck(IDC_ALTERNATIVES_LIST, 4);  // farming
    s.Press(IDOK);
  });
  i.ExpectAt(18);
  d.Press(IDC_SELECT);
  EXPECT_EQ(d.Text(IDC_ANSWER), u"3 5 ");
  d.Press(IDC_NEXT);
  i.Answer(19, u"2");
  i.Answer(20, u"1");
  i.ExpectAt(21);
  d.Type(IDC_ANSWER, u"3");
  d.Type(IDC_TEXT, u"One room is a summer kitchen");
  d.Press(IDC_NEXT);
  i.Answer(22, u"");  // the floor area may stay empty
  i.Answer(23, u"1 2 4");
  i.Answer(24, u"4");
  i.Radio(25, IDC_NO);
  i.Refused(26, u"9999999999", u"Invalid integer number");  // beyond 32 bits
  i.Answer(26, u"2");
  i.Radio(27, IDC_DONT_KNOW);
  i.Answer(28, u"2");
  i.Answer(29, u"3");
  i.Radio(30, IDC_NO);
  i.Radio(31, IDC_NO);  // no doctor: the number of visits is skipped
  i.Text(33, u"Heating costs");
  i.Radio(34, IDC_YES);
  i.Text(35, u"0441 23 45 67");
  i.ExpectAt(36);

  // The rule over the income sources fires: correct it once.
  user->OnDialog(IDD_ERRORS, [](ScriptedDialog& e) {
    EXPECT_EQ(e.Items(IDC_ERROR_LIST), Texts{IncomeSourcesRule});
    e.Press(IDC_CORRECT);
  });
  d.Press(IDC_NEXT);
  i.ExpectAt(13);  // the rule's first question
  i.NextUntil(18);
  i.Answer(18, u"1 3 5");  // wages too
  i.NextUntil(36);
  user->Answer(IDYES);  // another questionnaire
  d.Press(IDC_NEXT);
}

void EndToEndTest::EnterSecondQuestionnaire(ScriptedDialog& d) {
  Interviewer i(d, *user);
  i.Record(shown.emplace_back());
  i.ExpectAt(1);
  EXPECT_EQ(d.Text(IDC_ANKETA_NUMBER), u"2/2");
  i.Refused(1, u"1", u"This key already exists");
  i.Answer(1, u"2");
  // Interviewer, region and settlement are carried over.
  i.Keep(2, u"17");
  EXPECT_EQ(d.Text(IDC_ALTERNATIVE_NAME), u"South");
  i.Keep(3, u"2");
  i.Keep(4, u"200001");
  i.Answer(5, u"1");
  user->Answer(IDYES);
  i.Radio(6, IDC_NO);  // refused the interview: the end of the questionnaire
}

void EndToEndTest::EnterThirdQuestionnaire(ScriptedDialog& d) {
  Interviewer i(d, *user);
  i.Record(shown.emplace_back());
  i.Answer(1, u"3");
  i.Keep(2, u"17");
  i.Keep(3, u"2");
  i.Keep(4, u"200001");
  i.Answer(5, u"3");
  i.Radio(6, IDC_YES);
  i.Answer(7, u"1");
  i.Answer(8, u"45");
  i.Answer(9, u"2");
  i.Answer(10, u"9");  // "Other": a comment may be given, none is
  i.Answer(11, u"2");
  i.Answer(12, u"2");
  i.Answer(13, u"0");
  i.Radio(14, IDC_NO);
  i.Answer(17, u"");  // income refused: on to the dwelling
  i.Answer(19, u"1");
  i.Answer(20, u"2");
  i.Answer(21, u"4");
  i.Answer(22, u"48.25");
  i.Answer(23, u"10");  // none of these
  i.Radio(25, IDC_YES);
  i.Answer(26, u"1");
  i.Radio(27, IDC_YES);
  i.Answer(28, u"4");
  i.Answer(29, u"2");
  i.Radio(30, IDC_YES);
  i.Radio(31, IDC_YES);
  i.Answer(32, u"3");
  i.Text(33, u"");
  i.Radio(34, IDC_NO);
  i.ExpectAt(36);
  d.Type(IDC_TEXT, u"Respondent was in a hurry");
  // Two children in a household of two: ignore the rule once.
  user->OnDialog(IDD_ERRORS, [](ScriptedDialog& e) {
    EXPECT_EQ(e.Items(IDC_ERROR_LIST), Texts{ChildrenRule});
    e.Press(IDC_IGNORE);
  });
  user->Answer(IDNO);  // no more questionnaires
  d.Press(IDC_NEXT);
}

TEST_F(EndToEndTest, DeliverEnterEditViewSynchAndCollect) {
  // The main PC delivers the sample survey; QERN is not running yet.
  ASSERT_EQ(Shell(Qerndesk("deliver --device '" + device.root() + "' " + Sample("HOUSEHOLD.TMT") + " " +
                           Sample("SETTLEMENTS.CLS") + " >/dev/null")),
            0);

  // QERN starts: the database is made, the import runs.
  ASSERT_TRUE(InitInstance());
  PumpMessages();
  ASSERT_NE(MainDialog, nullptr);
  ScriptedDialog main(dynamic_cast<Dialog*>(MainDialog));
  EXPECT_EQ(CurrentDbState, DbStateReady);
  EXPECT_EQ(main.Items(IDC_TEMPLATE_FILTER), (Texts{u" <All>", u"Household living conditions 2027"}));
  EXPECT_EQ(device.Value("select count(*) from codetbl_value"), "5200");
  // The interviewer is told what the delivery brought.
  EXPECT_EQ(user->BoxTexts(), std::vector<std::u16string>{u"Templates imported: 1\nClassifiers imported: 1"});
  user->boxes.clear();

  // Create an array and enter three questionnaires.
  user->OnDialog(IDD_SELECT_TEMPLATE, [](ScriptedDialog& s) { s.Press(IDOK); });
  user->OnDialog(IDD_ARRAY_NAME, [](ScriptedDialog& s) {
    s.Type(IDC_ARRAY_NAME, u"Rivne district, week 12");
    s.Press(IDOK);
  });
  user->OnDialog(IDD_ENTRY, [&](ScriptedDialog& d) {
    EXPECT_EQ(d.Title(), u"Appending array Rivne district, week 12");
    EnterFirstQuestionnaire(d);
    EnterSecondQuestionnaire(d);
    EnterThirdQuestionnaire(d);
  });
  main.Press(IDC_CREATE);
  EXPECT_EQ(main.Items(IDC_ARRAYS), Texts{u"Rivne district, week 12"});
  EXPECT_EQ(device.Rows("select fkey, status from anketa order by kod"),
            (std::vector<std::string>{"1|0", "2|0", "3|1"}));

  // Edit the second questionnaire: it is reached with the number prompt.
  user->OnDialog(IDD_ENTRY, [&](ScriptedDialog& d) {
    EXPECT_EQ(d.Title(), u"Editing array Rivne district, week 12");
    EXPECT_EQ(d.Text(IDC_ANKETA_NUMBER), u"1/3");
    user->OnDialog(IDD_ASK_NUMBER, [](ScriptedDialog& n) {
      n.Type(IDC_NUMBER, u"2");
      n.Press(IDOK);
    });
    d.Tap(IDC_ANKETA_NUMBER);
    EXPECT_EQ(d.Text(IDC_ANKETA_NUMBER), u"2/3");
    Interviewer i(d, *user);
    i.NextUntil(5);
    EXPECT_EQ(d.Text(IDC_ANSWER), u"1");
    d.Type(IDC_ANSWER, u"2");  // a town, not a city
    EXPECT_EQ(d.Text(IDC_ALTERNATIVE_NAME), u"Town");
    d.Press(IDC_ENTRY_CLOSE);
  });
  main.Select(IDC_ARRAYS, 0);
  main.Press(IDC_EDIT);

  // View the third one: everything as entered, nothing changeable.
  user->OnDialog(IDD_ENTRY, [&](ScriptedDialog& d) {
    EXPECT_EQ(d.Title(), u"Viewing array Rivne district, week 12");
    d.Step(IDC_ANKETA_SPIN, +1);
    d.Step(IDC_ANKETA_SPIN, +1);
    EXPECT_EQ(d.Text(IDC_ANKETA_NUMBER), u"3/3");
    EXPECT_EQ(d.Text(IDC_ANSWER), u"3");
    d.Type(IDC_ANSWER, u"4");
    EXPECT_EQ(d.Text(IDC_ANSWER), u"3");
    EXPECT_FALSE(InputPanelState());
    Interviewer i(d, *user);
    i.NextUntil(10);
    EXPECT_EQ(d.Text(IDC_ALTERNATIVE_NAME), u"Other");
    EXPECT_FALSE(d.IsVisible(IDC_SELECT));
    i.NextUntil(36);
    EXPECT_EQ(d.Text(IDC_TEXT), u"Respondent was in a hurry");
    d.Press(IDC_ENTRY_CLOSE);
  });
  main.Press(IDC_VIEW);
  EXPECT_EQ(device.Rows("select fkey, status from anketa order by kod"),
            (std::vector<std::string>{"1|0", "2|0", "3|1"}));

  // Synch: the array goes into its file and off the handheld.
  user->Answer(IDYES);
  main.Press(IDC_SYNCH);
  EXPECT_EQ(CurrentDbState, DbStateSynchronized);
  EXPECT_TRUE(main.Items(IDC_ARRAYS).empty());
  EXPECT_EQ(device.Value("select count(*) from anketa"), "0");
  const std::vector<std::u16string> expectedBoxes = {
      u"No answer is not allowed",
      u"The number does not fit into the intervals: 1 to 999",
      u"Wrong code",
      u"Please enter text comment",
      u"Invalid number. The decimal separator is a point: 38.5",
      u"Invalid integer number",
      u"Do you want to enter a new questionnaire?",
      u"This key already exists",
      u"Do you want to enter a new questionnaire?",
      u"Do you want to enter a new questionnaire?",
      u"All entered arrays will be prepared for copying to the main PC and then deleted from the handheld. \n"
      u"Are you sure you want to continue?",
      u"Prepared for the main PC:\nArrays: 1\nQuestionnaires: 3"};
  EXPECT_EQ(user->BoxTexts(), expectedBoxes);

  // The main PC collects the file and reads it back.
  const std::string collected = device.Path("collected");
  ASSERT_EQ(Shell(Qerndesk("collect --device '" + device.root() + "' --to '" + collected + "' >/dev/null")), 0);
  const std::string jsonFile = device.Path("array.json");
  ASSERT_EQ(Shell(Qerndesk("array '" + collected + "/ARR00001.ARR' --template " + Sample("HOUSEHOLD.TMT") +
                           " --json >'" + jsonFile + "'")),
            0);
  const json file = json::parse(ReadHostFile(jsonFile));
  EXPECT_EQ(file["array"], "Rivne district, week 12");
  EXPECT_EQ(file["template"], "Household living conditions 2027");
  ASSERT_EQ(file["questionnaires"].size(), 3u);

  const json null;
  std::map<int, json> expected;  // by the questionnaire number, question 1
  expected[1] = {1,
                 17,
                 2,
                 settlement,
                 9,
                 1,
                 2,
                 16,
                 null,
                 5,
                 1,
                 null,
                 1,
                 1,
                 "Teacher",
                 38.5,
                 1200.75,
                 json::array({1, 3, 5}),
                 2,
                 1,
                 3,
                 null,
                 json::array({1, 2, 4}),
                 4,
                 2,
                 2,
                 3,
                 2,
                 3,
                 2,
                 2,
                 null,
                 "Heating costs",
                 1,
                 "0441 23 45 67",
                 null};
  expected[2] = {2,    17,   2,    settlement, 2,    2,    null, null, null, null, null, null,
                 null, null, null, null,       null, null, null, null, null, null, null, null,
                 null, null, null, null,       null, null, null, null, null, null, null, null};
  expected[3] = {3,
                 17,
                 2,
                 settlement,
                 3,
                 1,
                 1,
                 45,
                 2,
                 9,
                 2,
                 2,
                 0,
                 2,
                 null,
                 null,
                 null,
                 null,
                 1,
                 2,
                 4,
                 48.25,
                 json::array({10}),
                 null,
                 1,
                 1,
                 1,
                 4,
                 2,
                 1,
                 1,
                 3,
                 null,
                 2,
                 null,
                 "Respondent was in a hurry"};
  std::map<int, json> texts;
  texts[1] = {{"5", "Hamlet by the lake"}, {"21", "One room is a summer kitchen"}};
  texts[2] = json::object();
  texts[3] = json::object();
  for (const json& q : file["questionnaires"]) {
    ASSERT_EQ(q["answers"].size(), static_cast<size_t>(Questions));
    const int number = q["answers"][0].get<int>();
    ASSERT_TRUE(expected.count(number)) << number;
    for (int a = 0; a < Questions; ++a)
      EXPECT_EQ(q["answers"][a], expected[number][a]) << "questionnaire " << number << ", question " << a + 1;
    EXPECT_EQ(q["texts"], texts[number]) << "questionnaire " << number;
    expected.erase(number);
  }

  // Loaded into a store, the replay of the paths agrees with what the dialog showed.
  const std::string store = InDevice("survey.db");
  ASSERT_EQ(Shell(Qerndesk("register --db " + store + " " + Sample("HOUSEHOLD.TMT") + " " + Sample("SETTLEMENTS.CLS") +
                           " >/dev/null")),
            0);
  ASSERT_EQ(Shell(Qerndesk("load --db " + store + " '" + collected + "' >/dev/null")), 0);
  // Columns q1 to q36, multiple choice as q18_1 ...; texts cannot be .s and are left out.
  const std::set<int> textQuestions = {15, 33, 35, 36};
  ExpectSkippedWhereNotShown(store, "Household living conditions 2027", shown, [&](const std::string& column) {
    if (column.size() < 2 || column[0] != 'q' || !std::isdigit(static_cast<unsigned char>(column[1])) ||
        column.find("_text") != std::string::npos)
      return 0;
    const int q = std::atoi(column.c_str() + 1);
    return textQuestions.count(q) ? 0 : q;
  });
}

// A questionnaire written in a spreadsheet goes the whole way: the workbook
// is built into a template, delivered, imported by QERN at its start, filled
// in on the entry dialog, synchronised, collected into a fresh store and
// exported; the exported cells are what the interviewer entered.
TEST_F(EndToEndTest, WorkbookBuiltDeliveredEnteredCollectedAndExported) {
  const std::string built = device.Path("built");
  ASSERT_EQ(Shell(Qerndesk("build '" WORKBOOKS_FOLDER "/readme' -o '" + built + "' >/dev/null")), 0);
  // The definition built beside the template gives the store the workbook's
  // variable names; the template file has no place for them.
  const std::string store = InDevice("survey.db");
  ASSERT_EQ(Shell(Qerndesk("register --db " + store + " '" + built + "/readme.json' >/dev/null")), 0);
  ASSERT_EQ(Shell(Qerndesk("deliver --device '" + device.root() + "' --db " + store + " '" + built +
                           "/readme.tmt' >/dev/null")),
            0);

  ASSERT_TRUE(InitInstance());
  PumpMessages();
  ASSERT_NE(MainDialog, nullptr);
  ScriptedDialog main(dynamic_cast<Dialog*>(MainDialog));
  EXPECT_EQ(main.Items(IDC_TEMPLATE_FILTER), (Texts{u" <All>", u"Health"}));
  EXPECT_EQ(user->BoxTexts(), std::vector<std::u16string>{u"Templates imported: 1\nClassifiers imported: 0"});

  user->OnDialog(IDD_SELECT_TEMPLATE, [](ScriptedDialog& s) { s.Press(IDOK); });
  user->OnDialog(IDD_ARRAY_NAME, [](ScriptedDialog& s) {
    s.Type(IDC_ARRAY_NAME, u"Clinic");
    s.Press(IDOK);
  });
  user->OnDialog(IDD_ENTRY, [&](ScriptedDialog& d) {
    Interviewer i(d, *user, 4);
    i.Record(shown.emplace_back());
    i.Refused(1, u"", u"No answer is not allowed");
    i.Answer(1, u"2");
    i.Refused(2, u"14", u"The number does not fit into the intervals: 15 to 110");
    i.Answer(2, u"40");
    i.Radio(3, IDC_YES);
    i.ExpectAt(4);
    user->Answer(IDYES);  // another questionnaire
    i.Answer(4, u"12");
    i.Record(shown.emplace_back());
    i.Answer(1, u"1");
    i.Answer(2, u"30");
    user->Answer(IDNO);  // a non-smoker ends the questionnaire
    i.Radio(3, IDC_NO);
  });
  main.Press(IDC_CREATE);
  EXPECT_EQ(device.Value("select count(*) from anketa"), "2");

  user->Answer(IDYES);
  main.Press(IDC_SYNCH);
  EXPECT_EQ(CurrentDbState, DbStateSynchronized);

  ASSERT_EQ(Shell(Qerndesk("collect --device '" + device.root() + "' --to " + InDevice("collected") + " --load --db " +
                           store + " --quiet >/dev/null")),
            0);
  const std::string csv = device.Path("health.csv");
  ASSERT_EQ(
      Shell(Qerndesk("export --db " + store + " --template Health --format csv -o '" + csv + "' --quiet >/dev/null")),
      0);
  // The rows by their columns' names, in the order entered.
  const std::string exported = ReadHostFile(csv);
  std::vector<std::vector<std::string>> rows;
  for (size_t at = 0, end; (end = exported.find("\r\n", at)) != std::string::npos; at = end + 2) {
    std::vector<std::string>& cells = rows.emplace_back();
    const std::string line = exported.substr(at, end - at);
    for (size_t from = 0;;) {
      const size_t comma = line.find(',', from);
      cells.push_back(line.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
      if (comma == std::string::npos) break;
      from = comma + 1;
    }
  }
  ASSERT_EQ(rows.size(), 3u) << exported;
  std::vector<std::string> got;
  for (size_t r = 1; r < rows.size(); ++r) {
    ASSERT_EQ(rows[r].size(), rows[0].size()) << exported;
    std::string row;
    for (const char* column : {"array", "status", "sex", "age", "smokes", "cigarettes"}) {
      const auto at = std::find(rows[0].begin(), rows[0].end(), column);
      ASSERT_NE(at, rows[0].end()) << column << " in " << exported;
      row += std::string(row.empty() ? "" : "|") + rows[r][static_cast<size_t>(at - rows[0].begin())];
    }
    got.push_back(row);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"Clinic|correct|2|40|1|12", "Clinic|correct|1|30|2|"})) << exported;
  const std::map<std::string, int> questions = {{"sex", 1}, {"age", 2}, {"smokes", 3}, {"cigarettes", 4}};
  ExpectSkippedWhereNotShown(store, "Health", shown, [&](const std::string& column) {
    auto found = questions.find(column);
    return found == questions.end() ? 0 : found->second;
  });
}

}  // namespace
