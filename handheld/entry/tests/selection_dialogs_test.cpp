// The selection dialogs and the Errors dialog on their own, opened by their
// launchers as the entry dialog and the rule check open them.
#include "handheld/base/ids.h"
#include "handheld/engine/rules.h"
#include "handheld/entry/tests/dialog_testing.h"

namespace {

using namespace dialogtest;

// Sets just the code and the name; the dialog shows the two together, so Alt(5, u"Farming")
// appears as "5. Farming".
Alternative Alt(int32_t kod, const char16_t* name) {
  Alternative a;
  a.kod = kod;
  a.name = name;
  return a;
}

// Runs the alternative and number dialogs against a question built in memory, with no survey
// imported. The codes 1, 2, 5, 7 have gaps on purpose: row 2 holds code 5 and row 3 holds code 7,
// so a mix-up of row position and code shows up in the results.
class SelectionTest : public DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    question.type = MultipleChoice;
    question.alternatives = {Alt(1, u"Wages"), Alt(2, u"Pension"), Alt(5, u"Farming"), Alt(7, u"Other")};
    // The launchers take no question as an argument; they work on the one set here, so this has to
    // come before a dialog is opened.
    SetEntryCurrentQuestion(&question);
  }
  Question question;
};

TEST_F(SelectionTest, AlternativesStartCheckedFromTheCodesAndReturnTheChecked) {
  std::u16string codes = u"2 5";
  // The script is registered first because the launcher returns only once the dialog has closed,
  // with the result already in its argument.
  user->OnDialog(IDD_SELECT_ALTERNATIVES, [](ScriptedDialog& d) {
    EXPECT_EQ(d.Title(), u"Select alternative");
    EXPECT_EQ(d.Items(IDC_ALTERNATIVES_LIST), (Texts{u"1. Wages", u"2. Pension", u"5. Farming", u"7. Other"}));
    WindowHandle list = GetDlgItem(&d.dialog(), IDC_ALTERNATIVES_LIST);
    // Rows are looked up by the code stored with them, not by position. From "2 5" exactly the
    // rows of codes 2 and 5 are ticked.
    for (int32_t code : {1, 2, 5, 7}) EXPECT_EQ(ListViewIsCheckedByData(list, code), code == 2 || code == 5) << code;
    // These numbers are row positions: rows 1 and 2 are codes 2 and 5, the two that started
    // ticked, so nothing stays ticked.
    d.ToggleItemCheck(IDC_ALTERNATIVES_LIST, 1);
    d.ToggleItemCheck(IDC_ALTERNATIVES_LIST, 2);
    d.Press(IDOK);
  });
  EXPECT_TRUE(SelectAlternatives(nullptr, codes));
  EXPECT_EQ(codes, u"");  // all unchecked: the answer field becomes empty

  // A code no alternative has is ignored; a comma ends the list.
  for (const char16_t* start : {u"9 7", u"1 5,7"}) {
    // For "9 7" the 9 is dropped and 7 is ticked, which gives "7 ". For "1 5,7" the 5 that touches
    // the comma is lost along with the 7, which gives "1 ". The result has a blank after each
    // code, the last one included.
    codes = start;
    user->OnDialog(IDD_SELECT_ALTERNATIVES, [](ScriptedDialog& d) { d.Press(IDOK); });
    EXPECT_TRUE(SelectAlternatives(nullptr, codes));
    EXPECT_EQ(codes, start[0] == u'9' ? u"7 " : u"1 ");
  }
  // A finger on a row's text ticks it as the box does; a tap on the box ticks once.
  codes = u"5";
  user->OnDialog(IDD_SELECT_ALTERNATIVES, [](ScriptedDialog& d) {
    // Starting from "5", the tap on row 0 ticks code 1, the tap on row 2 clears code 5, and the
    // tap on the box of row 3 ticks code 7. A box tap handled twice would leave 7 unticked and the
    // result would be "1 ".
    d.TapItem(IDC_ALTERNATIVES_LIST, 0);
    d.TapItem(IDC_ALTERNATIVES_LIST, 2);
    d.TapItem(IDC_ALTERNATIVES_LIST, 3, true);
    d.Press(IDOK);
  });
  EXPECT_TRUE(SelectAlternatives(nullptr, codes));
  EXPECT_EQ(codes, u"1 7 ");
  // Cancel leaves the codes as they were.
  codes = u"1 2";
  user->OnDialog(IDD_SELECT_ALTERNATIVES, [](ScriptedDialog& d) {
    d.ToggleItemCheck(IDC_ALTERNATIVES_LIST, 3);
    d.Press(IDCANCEL);
  });
  EXPECT_FALSE(SelectAlternatives(nullptr, codes));
  EXPECT_EQ(codes, u"1 2");
}

// A starting code without a row leaves the list unselected, and OK then shows a message and keeps
// the dialog open. The caller's code changes on OK alone: row 2 gives 5, and the later choice of
// row 0 is dropped by Cancel.
TEST_F(SelectionTest, OneAlternativeNeedsASelectionAndOnlyOkAccepts) {
  question.type = SingleChoice;
  int32_t code = 4;  // no alternative has it
  user->OnDialog(IDD_SELECT_ALTERNATIVE, [&](ScriptedDialog& d) {
    EXPECT_EQ(d.Selection(IDC_ALTERNATIVE_LIST), -1);
    d.Press(IDOK);
    EXPECT_EQ(user->boxes.back().text, u"Please select an alternative");
    EXPECT_EQ(user->boxes.back().caption, u"Error");
    EXPECT_TRUE(d.IsOpen());
    d.DoubleClick(IDC_ALTERNATIVE_LIST, 2);  // selects, and the dialog stays
    EXPECT_TRUE(d.IsOpen());
    d.Press(IDOK);
  });
  EXPECT_TRUE(SelectAlternative(nullptr, code));
  EXPECT_EQ(code, 5);

  user->OnDialog(IDD_SELECT_ALTERNATIVE, [](ScriptedDialog& d) {
    // The code 5 accepted above is now the starting code, so its row is selected on opening.
    EXPECT_EQ(d.Selection(IDC_ALTERNATIVE_LIST), 2);
    d.Select(IDC_ALTERNATIVE_LIST, 0);
    d.Press(IDCANCEL);
  });
  EXPECT_FALSE(SelectAlternative(nullptr, code));
  EXPECT_EQ(code, 5);
}

// A dialog sets the input panel the first time it becomes active, and the launcher restores the
// state from before the opening. Both directions are covered: a list puts a raised panel down, the
// number prompt raises a lowered one.
TEST_F(SelectionTest, EachDialogSetsThePanelOnceAndTheLauncherGivesItBack) {
  SetInputPanelState(true);
  user->OnDialog(IDD_SELECT_ALTERNATIVE, [](ScriptedDialog& d) {
    EXPECT_FALSE(InputPanelState());  // put down when it became active
    SetInputPanelState(true);         // then left to the user
    // A second activation, as when the user comes back from another window, must not put down the
    // panel the user has raised.
    SendMessage(&d.dialog(), WM_ACTIVATE, WA_ACTIVE);
    EXPECT_TRUE(InputPanelState());
    // Left down at closing, so the check after the launcher can pass only if the earlier state was
    // restored.
    SetInputPanelState(false);
    d.Press(IDCANCEL);
  });
  int32_t code = 0;
  SelectAlternative(nullptr, code);
  EXPECT_TRUE(InputPanelState());

  SetInputPanelState(false);
  user->OnDialog(IDD_ASK_NUMBER, [](ScriptedDialog& d) {
    EXPECT_TRUE(InputPanelState());  // typing is expected
    d.Press(IDOK);
  });
  int32_t value = 3;
  EXPECT_TRUE(AskNumber(nullptr, IDS_ENTER_QUESTIONNAIRE_NUMBER, 1, 10, value));
  EXPECT_FALSE(InputPanelState());

  // Without a current question there is nothing to choose from.
  SetEntryCurrentQuestion(nullptr);
  std::u16string codes;
  EXPECT_FALSE(SelectAlternatives(nullptr, codes));
  EXPECT_FALSE(SelectAlternative(nullptr, code));
}

// With the focus on the end button, Enter must act as OK. If it pressed the focused button again,
// the field would still say 10 but the dialog would stay open.
TEST_F(SelectionTest, EnterAfterAnEndButtonConfirmsTheNumber) {
  int32_t value = 4;
  user->OnDialog(IDD_ASK_NUMBER, [](ScriptedDialog& d) {
    GetDlgItem(&d.dialog(), IDC_LAST_VALUE)->SetFocus();  // the tap's focus
    d.Press(IDC_LAST_VALUE);
    d.PressKey(VK_RETURN);
    EXPECT_FALSE(d.IsOpen());
  });
  EXPECT_TRUE(AskNumber(nullptr, IDS_ENTER_QUESTIONNAIRE_NUMBER, 1, 10, value));
  EXPECT_EQ(value, 10);
}

TEST_F(SelectionTest, NumberPromptTakesAnyNumberTheRangeBoundsOnlyTheArrows) {
  int32_t value = 4;
  user->OnDialog(IDD_ASK_NUMBER, [](ScriptedDialog& d) {
    EXPECT_EQ(d.Title(), u"Enter new questionnaire No");
    EXPECT_EQ(d.Text(IDC_NUMBER), u"4");
    EXPECT_TRUE(GetDlgItem(&d.dialog(), IDC_NUMBER)->HasFocus());
    d.Press(IDC_FIRST_VALUE);
    EXPECT_EQ(d.Text(IDC_NUMBER), u"1");
    d.Press(IDC_LAST_VALUE);
    EXPECT_EQ(d.Text(IDC_NUMBER), u"10");
    // The arrow stops at the upper bound, so 10 stays 10, and one step down gives 9.
    d.Step(IDC_NUMBER_SPIN, +1);
    EXPECT_EQ(d.Text(IDC_NUMBER), u"10");
    d.Step(IDC_NUMBER_SPIN, -1);
    EXPECT_EQ(d.Text(IDC_NUMBER), u"9");
    d.Type(IDC_NUMBER, u"  ");
    d.Press(IDOK);
    EXPECT_EQ(d.Text(IDC_NUMBER), u"");  // digits only: the blanks never went in
    EXPECT_TRUE(d.IsOpen());
    d.Type(IDC_NUMBER, u"25");
    d.Press(IDOK);
  });
  EXPECT_TRUE(AskNumber(nullptr, IDS_ENTER_QUESTIONNAIRE_NUMBER, 1, 10, value));
  EXPECT_EQ(value, 25);
  // One box in total: the empty field caused it, while 25 went through without a message although
  // the range ends at 10.
  EXPECT_EQ(BoxTexts(), Texts{u"Please enter the number"});

  user->OnDialog(IDD_ASK_NUMBER, [](ScriptedDialog& d) {
    d.Type(IDC_NUMBER, u"7");
    d.Press(IDCANCEL);
  });
  EXPECT_FALSE(AskNumber(nullptr, IDS_ENTER_QUESTIONNAIRE_NUMBER, 1, 10, value));
  EXPECT_EQ(value, 25);
}

// The classifier "Towns" (KOD 21) in the database through the import.
class ClassifierTest : public DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    exchange::ClassifierDefinition towns;
    towns.name = "Towns";
    // The entries are in neither number, text nor name order, so a list in stored order can be
    // told from a sorted one. The name with an apostrophe is there for the filter test.
    towns.entries = {{101, "Aberdeen"},        {12, "Dover"},   {112, "Bristol"}, {120, "Cardiff"},
                     {130, "O'Brien's Cross"}, {200, "Exeter"}, {5, "Ashby"}};
    exchange::TemplateDefinition t;
    t.name = "Towns survey";
    auto q = Ask(21, "Town");
    q.classifier = "Towns";
    t.questions = {q};
    Import({t}, {towns});
    // The launcher wants the classifier's key in the database, so it is read back after the
    // import.
    kod = std::stoi(device->Value("select kod from codetbls where name = 'Towns'"));
  }
  Texts Codes(ScriptedDialog& d) { return d.Items(IDC_CLASSIFIER_LIST); }
  int32_t kod = 0;
};

// Each filter looks for its text anywhere in its column, and a row must pass both. One remaining
// row is selected by itself; with several, the user has to choose before OK is accepted.
TEST_F(ClassifierTest, FiltersSearchTheCodeTextAndTheValue) {
  int32_t code = 120;
  user->OnDialog(IDD_SELECT_CLASSIFIER, [&](ScriptedDialog& d) {
    EXPECT_EQ(d.Title(), u"Select classifier");
    auto* list = GetDlgItemAs<ListViewControl>(&d.dialog(), IDC_CLASSIFIER_LIST);
    EXPECT_EQ(list->GetColumnCount(), 2);
    EXPECT_EQ(list->GetColumnText(0), u"Code");
    EXPECT_EQ(list->GetColumnText(1), u"Value");
    EXPECT_EQ(list->GetColumnWidth(0), 80);
    EXPECT_EQ(Codes(d).size(), 7u);
    EXPECT_EQ(d.Selection(IDC_CLASSIFIER_LIST), 3);  // the starting code
    EXPECT_EQ(list->GetItemText(3, 1), u"Cardiff");
    // The focus starts in the value filter (names are what is typed), and
    // each empty filter says what it filters. The panel stays down: it would
    // cover the dialog's buttons.
    EXPECT_FALSE(InputPanelState());
    EXPECT_EQ(GetFocusWindow(), GetDlgItem(&d.dialog(), IDC_VALUE_FILTER));
    EXPECT_EQ(GetDlgItemAs<EditControl>(&d.dialog(), IDC_CODE_FILTER)->CueBanner(), u"Code");
    EXPECT_EQ(GetDlgItemAs<EditControl>(&d.dialog(), IDC_VALUE_FILTER)->CueBanner(), u"Value");
    EXPECT_EQ(d.Text(IDCANCEL), u"Cancel");
    // Letters typed into the code filter are refused, and the user is told so.
    d.Type(IDC_CODE_FILTER, u"ab");
    EXPECT_EQ(d.Text(IDC_CODE_FILTER), u"");
    EXPECT_EQ(LastFullTextShown(), u"Only digits can be typed here");

    d.Type(IDC_CODE_FILTER, u"12");
    // "12" is found at the start, the middle or the end of a code, and the matches keep their
    // stored order.
    EXPECT_EQ(Codes(d), (Texts{u"12", u"112", u"120"}));
    // Emptied first, because the code filter would otherwise go on narrowing the value search.
    d.Type(IDC_CODE_FILTER, u"");
    d.Type(IDC_VALUE_FILTER, u"'");  // an apostrophe is searched for
    EXPECT_EQ(Codes(d), Texts{u"130"});
    const int valueWidth = list->GetColumnWidth(1);
    // The whole text is searched for literally. No town contains it, so the list must be empty;
    // read as a condition it would let all seven rows through.
    d.Type(IDC_VALUE_FILTER, u"x' or '1'='1");
    EXPECT_TRUE(Codes(d).empty());
    EXPECT_EQ(list->GetColumnWidth(1), valueWidth);  // no row: the header keeps its width
    d.Type(IDC_VALUE_FILTER, u"DOVER");              // any case, and the one row left is selected
    EXPECT_EQ(Codes(d), Texts{u"12"});
    EXPECT_EQ(d.Selection(IDC_CLASSIFIER_LIST), 0);
    // Exeter contains "er" too, but its code 200 has no 1, so the code filter removes it.
    d.Type(IDC_VALUE_FILTER, u"er");
    d.TypeMore(IDC_CODE_FILTER, u"1");
    EXPECT_EQ(Codes(d), (Texts{u"101", u"12"}));  // both filters: Aberdeen, Dover
    d.Press(IDOK);                                // the refill left nothing selected
    EXPECT_EQ(user->boxes.back().text, u"Please select one other values from list");
    EXPECT_TRUE(d.IsOpen());
    d.DoubleClick(IDC_CLASSIFIER_LIST, 1);  // a double tap is OK
    EXPECT_FALSE(d.IsOpen());
  });
  EXPECT_TRUE(SelectClassifierCode(nullptr, kod, code));
  EXPECT_EQ(code, 12);
  // The single box is the one for OK without a selection; the refused letters were reported
  // without a message box.
  EXPECT_EQ(user->boxes.size(), 1u);
}

TEST_F(ClassifierTest, ItsButtonsSpeakTheLanguage) {
  SetLanguageFolder(QERN_LANG_DIR);
  ASSERT_TRUE(LoadLanguage(LANG_GERMAN));
  int32_t code = 0;
  user->OnDialog(IDD_SELECT_CLASSIFIER, [&](ScriptedDialog& d) {
    EXPECT_EQ(d.Text(IDOK), u"OK");
    EXPECT_EQ(d.Text(IDCANCEL), u"Abbrechen");
    EXPECT_EQ(GetDlgItemAs<EditControl>(&d.dialog(), IDC_VALUE_FILTER)->CueBanner(), u"Wert");
    EXPECT_TRUE(TextFitProblems().empty());
    d.Press(IDCANCEL);
  });
  EXPECT_FALSE(SelectClassifierCode(nullptr, kod, code));
  // The loaded language is not tied to the dialog or the fixture, so it is released here before
  // other tests compare English texts.
  FreeLanguage();
}

// The first column sorts by number, so 5 comes before 12 and 101; the second sorts by name, so
// Ashby (5) follows Aberdeen (101). A second tap on the same header does not reverse the order.
TEST_F(ClassifierTest, HeaderTapsSortAndTheOrderIsKeptForTheNextOpening) {
  int32_t code = 0;
  user->OnDialog(IDD_SELECT_CLASSIFIER, [&](ScriptedDialog& d) {
    EXPECT_EQ(Codes(d), (Texts{u"101", u"12", u"112", u"120", u"130", u"200", u"5"}));  // as stored
    d.ClickColumn(IDC_CLASSIFIER_LIST, 0);
    EXPECT_EQ(Codes(d), (Texts{u"5", u"12", u"101", u"112", u"120", u"130", u"200"}));
    d.Select(IDC_CLASSIFIER_LIST, 2);
    d.ClickColumn(IDC_CLASSIFIER_LIST, 0);  // the same order: no refill, the selection stays
    EXPECT_EQ(d.Selection(IDC_CLASSIFIER_LIST), 2);
    d.ClickColumn(IDC_CLASSIFIER_LIST, 1);
    EXPECT_EQ(Codes(d), (Texts{u"101", u"5", u"112", u"120", u"12", u"200", u"130"}));
    d.Press(IDCANCEL);
  });
  EXPECT_FALSE(SelectClassifierCode(nullptr, kod, code));
  // 2 stands for the order by value. It is kept outside the dialog, so it outlasts even a
  // cancelled one, and the next opening starts with it.
  EXPECT_EQ(ClassifierSortOrder, 2);
  user->OnDialog(IDD_SELECT_CLASSIFIER, [&](ScriptedDialog& d) {
    EXPECT_EQ(Codes(d), (Texts{u"101", u"5", u"112", u"120", u"12", u"200", u"130"}));
    d.Select(IDC_CLASSIFIER_LIST, 0);
    d.Press(IDOK);
  });
  EXPECT_TRUE(SelectClassifierCode(nullptr, kod, code));
  EXPECT_EQ(code, 101);
}

// Two fired rules as the rule check hands them over.
RuleErrorList TwoErrors() {
  RuleErrorList list;
  list.capacity = 3;
  // The first number is what the dialog returns when this entry is corrected. The two texts are
  // the message and the rule's wording; they are equal here and differ in the next entry, where
  // the switch between them can be seen.
  list.entries.push_back({3, 1, u"If #3 equal 1.00", u"If #3 equal 1.00"});
  list.entries.push_back({5, 3, u"Age below 16", u"If #5 less 16.00"});
  return list;
}

// The dialog's result tells the caller where to go: the first number of the chosen entry for
// Correct, or 0 when the errors are ignored.
TEST_F(DialogTest, ErrorsDialogListsTheFiredRules) {
  RuleErrorList list = TwoErrors();
  SetInputPanelState(true);
  user->OnDialog(IDD_ERRORS, [](ScriptedDialog& d) {
    EXPECT_FALSE(InputPanelState());
    EXPECT_EQ(d.Title(), u"Errors");
    EXPECT_EQ(d.Text(IDC_SHOW_MESSAGE), u"Show message");
    EXPECT_EQ(d.Text(IDC_CORRECT), u"Correct");
    EXPECT_EQ(d.Text(IDC_IGNORE), u"Ignore");
    EXPECT_TRUE(d.IsChecked(IDC_SHOW_MESSAGE));
    EXPECT_EQ(d.Items(IDC_ERROR_LIST), (Texts{u"If #3 equal 1.00", u"Age below 16"}));
    EXPECT_EQ(d.Selection(IDC_ERROR_LIST), 0);
    // Unticking the box refills the list with the rules' wording and drops the selection, so the
    // Correct that follows meets an empty selection and only shows a message.
    d.SetCheck(IDC_SHOW_MESSAGE, false);
    EXPECT_EQ(d.Items(IDC_ERROR_LIST), (Texts{u"If #3 equal 1.00", u"If #5 less 16.00"}));
    EXPECT_EQ(d.Selection(IDC_ERROR_LIST), -1);
    d.Press(IDC_CORRECT);
    EXPECT_EQ(d.Items(IDC_ERROR_LIST).size(), 2u);
    EXPECT_TRUE(d.IsOpen());
    d.Select(IDC_ERROR_LIST, 1);
    d.Press(IDC_CORRECT);
  });
  // The list is passed by address as the dialog's parameter, so it has to live until RunDialog
  // returns. Row 1 was chosen, which gives 5.
  EXPECT_EQ(CurrentUiHost().RunDialog(IDD_ERRORS, MainDialog, reinterpret_cast<intptr_t>(&list)), 5);
  EXPECT_EQ(BoxTexts(), Texts{u"Please select error from the list"});
  EXPECT_EQ(user->boxes[0].caption, u"Error");

  // A double tap corrects at once, without the button: row 0 gives 3.
  user->OnDialog(IDD_ERRORS, [](ScriptedDialog& d) { d.DoubleClick(IDC_ERROR_LIST, 0); });
  EXPECT_EQ(CurrentUiHost().RunDialog(IDD_ERRORS, MainDialog, reinterpret_cast<intptr_t>(&list)), 3);
  user->OnDialog(IDD_ERRORS, [](ScriptedDialog& d) { d.Press(IDC_IGNORE); });
  EXPECT_EQ(CurrentUiHost().RunDialog(IDD_ERRORS, MainDialog, reinterpret_cast<intptr_t>(&list)), 0);
  // Closing the window counts as Ignore and also returns 0.
  user->OnDialog(IDD_ERRORS, [](ScriptedDialog& d) { d.Close(); });
  EXPECT_EQ(CurrentUiHost().RunDialog(IDD_ERRORS, MainDialog, reinterpret_cast<intptr_t>(&list)), 0);
}

}  // namespace
