// The entry dialog as the user drives it: what each question shows, Next and
// Prev with the jumps, the saves, Close in its three modes, the questionnaire
// spinner and number prompt, the selections and the rule check.
#include "handheld/entry/tests/dialog_testing.h"
#include "platform/registry/device_settings.h"
#include "platform/registry/registry.h"
#include "platform/text/code_pages.h"

namespace {

using namespace dialogtest;

// Item codes 1 to 9.
exchange::TemplateDefinition Household() {
  exchange::TemplateDefinition t;
  t.name = "Household";
  auto number = Ask(6, "Questionnaire number", "k");
  number.validRanges = {Interval(1, 32000)};
  auto settlement = Ask(1, "Settlement type");
  settlement.alternatives = {Alt(1, "City", 0, 5), Alt(2, "Village", 1), Alt(9, "Other", 2)};
  auto income = Ask(5, "Sources of income");
  income.alternatives = {Alt(1, "Wages"), Alt(2, "Pension", 0, 6), Alt(3, "Farming", 0, 5), Alt(4, "Other")};
  auto amount = Ask(3, "Monthly income", "N");
  amount.validRanges = {Interval(0, 1000)};
  auto car = Ask(7, "Own a car?");
  car.alternatives = {Alt(1, "Yes"), Alt(2, "No", 0, 6000)};
  auto internet = Ask(8, "Internet?");
  auto town = Ask(25, "Town");
  town.classifier = "Towns";
  auto rooms = Ask(6, "Rooms", "T");
  rooms.comment = "Note anything unusual";
  rooms.validRanges = {Interval(1, 20)};
  auto remarks = Ask(2, "Remarks", "N");
  t.questions = {number, settlement, income, amount, car, internet, town, rooms, remarks};
  return t;
}

exchange::ClassifierDefinition Towns() {
  exchange::ClassifierDefinition c;
  c.name = "Towns";
  c.entries = {{101, "Aberdeen"}, {112, "Bristol"},         {120, "Cardiff"},
               {12, "Dover"},     {130, "O'Brien's Cross"}, {200, "Exeter"}};
  return c;
}

class EntryDialogTest : public DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    Import({Household()}, {Towns()});
    arrayKod = NewArray(firstTemplateKod, u"Households");
  }
  int32_t arrayKod = 0;
};

// Where the dialog stands: "question/count".
std::u16string At(ScriptedDialog& d) { return d.Text(IDC_QUESTION_NUMBER); }

// One whole questionnaire from question 1, with the given key.
void EnterQuestionnaire(ScriptedDialog& d, const std::u16string& key) {
  d.Type(IDC_ANSWER, key);
  d.Press(IDC_NEXT);
  d.Type(IDC_ANSWER, u"2");  // Village: on to 3
  d.Press(IDC_NEXT);
  d.Type(IDC_ANSWER, u"1 4");
  d.Press(IDC_NEXT);
  d.Type(IDC_ANSWER, u"250.5");
  d.Press(IDC_NEXT);
  d.SetCheck(IDC_YES, true);
  d.Press(IDC_NEXT);
  d.SetCheck(IDC_NO, true);
  d.Press(IDC_NEXT);
  d.Type(IDC_ANSWER, u"12");
  d.Press(IDC_NEXT);
  d.Type(IDC_ANSWER, u"4");
  d.Press(IDC_NEXT);
  d.Press(IDC_NEXT);  // no remarks
}

TEST_F(EntryDialogTest, EveryQuestionTypeShowsItsControls) {
  Append(arrayKod, [&](ScriptedDialog& d) {
    EXPECT_EQ(d.Title(), u"Appending array Households");
    EXPECT_EQ(EntryDialog, &d.dialog());
    EXPECT_FALSE(d.IsVisible(IDC_ANKETA_SPIN));
    EXPECT_FALSE(d.IsVisible(IDC_QUESTION_SPIN));
    EXPECT_FALSE(d.IsVisible(IDC_NNEXT));
    EXPECT_FALSE(d.IsVisible(IDC_S_BOX));
    EXPECT_EQ(d.Text(IDC_ANSWER_LABEL), u"Answer:");  // localized without a language file

    // 1: an integer key question, numbered automatically.
    EXPECT_EQ(At(d), u"1/9");
    EXPECT_EQ(d.Text(IDC_ANKETA_NUMBER), u"1/1");
    EXPECT_EQ(d.Text(IDC_QUESTION_TEXT), u"Questionnaire number\r\n\r\n");
    EXPECT_FALSE(d.IsVisible(IDC_PREV));
    EXPECT_TRUE(d.IsVisible(IDC_ANSWER));
    EXPECT_TRUE(d.IsVisible(IDC_CLEAR));
    EXPECT_FALSE(d.IsVisible(IDC_SELECT));
    EXPECT_FALSE(d.IsVisible(IDC_TEXT));
    EXPECT_FALSE(d.IsVisible(IDC_YES));
    EXPECT_TRUE(InputPanelState());
    auto* answer = GetDlgItemAs<EditControl>(&d.dialog(), IDC_ANSWER);
    EXPECT_TRUE(answer->IsNumberOnly());
    EXPECT_EQ(answer->LimitText(), 10);
    EXPECT_TRUE(answer->HasFocus());
    d.Type(IDC_ANSWER, u"12a");  // the letter cannot be typed
    EXPECT_EQ(d.Text(IDC_ANSWER), u"12");
    d.Type(IDC_ANSWER, u"1");
    d.Press(IDC_NEXT);

    // 2: single choice: V, the alternative's name, digits only.
    EXPECT_EQ(At(d), u"2/9");
    EXPECT_TRUE(d.IsVisible(IDC_PREV));
    EXPECT_TRUE(d.IsVisible(IDC_SELECT));
    EXPECT_TRUE(d.IsVisible(IDC_ALTERNATIVE_NAME));
    EXPECT_FALSE(d.IsVisible(IDC_TEXT));
    EXPECT_EQ(answer->LimitText(), 5);
    d.Type(IDC_ANSWER, u"2");
    EXPECT_EQ(d.Text(IDC_ALTERNATIVE_NAME), u"Village");
    EXPECT_TRUE(d.IsVisible(IDC_TEXT));
    EXPECT_TRUE(d.IsVisible(IDC_TEXT_LABEL));
    d.TypeMore(IDC_ANSWER, u"x");  // refused: name and text field stay
    EXPECT_EQ(d.Text(IDC_ALTERNATIVE_NAME), u"Village");
    d.Type(IDC_ANSWER, u"1");
    EXPECT_EQ(d.Text(IDC_ALTERNATIVE_NAME), u"City");
    EXPECT_FALSE(d.IsVisible(IDC_TEXT));
    d.Type(IDC_ANSWER, u"2");
    d.Type(IDC_TEXT, u"by the river");
    d.Press(IDC_NEXT);

    // 3: multiple choice: V, no digits-only style (blanks separate the codes).
    EXPECT_EQ(At(d), u"3/9");
    EXPECT_TRUE(d.IsVisible(IDC_SELECT));
    EXPECT_FALSE(answer->IsNumberOnly());
    EXPECT_EQ(answer->LimitText(), 50);
    EXPECT_FALSE(d.IsVisible(IDC_ALTERNATIVE_NAME));
    d.Type(IDC_ANSWER, u"1 4");
    d.Press(IDC_NEXT);

    // 4: real.
    EXPECT_EQ(At(d), u"4/9");
    EXPECT_FALSE(d.IsVisible(IDC_SELECT));
    EXPECT_EQ(answer->LimitText(), 20);
    d.Type(IDC_ANSWER, u"250.5");
    d.Press(IDC_NEXT);

    // 5: yes/no: three radio buttons, No answer checked, no fields, panel down.
    EXPECT_EQ(At(d), u"5/9");
    EXPECT_TRUE(d.IsVisible(IDC_YES));
    EXPECT_TRUE(d.IsVisible(IDC_NO));
    EXPECT_FALSE(d.IsVisible(IDC_DONT_KNOW));
    EXPECT_TRUE(d.IsVisible(IDC_NO_ANSWER));
    EXPECT_TRUE(d.IsChecked(IDC_NO_ANSWER));
    EXPECT_FALSE(d.IsVisible(IDC_ANSWER));
    EXPECT_FALSE(d.IsVisible(IDC_ANSWER_LABEL));
    EXPECT_FALSE(d.IsVisible(IDC_CLEAR));
    EXPECT_FALSE(d.IsVisible(IDC_TEXT));
    EXPECT_TRUE(InputPanelState());  // kept, so that Prev and Next do not move
    d.SetCheck(IDC_YES, true);
    EXPECT_FALSE(d.IsChecked(IDC_NO_ANSWER));
    d.Press(IDC_NEXT);

    // 6: yes/no/don't know. The arrow keys go through the answers in their
    // order (not by where they stand: "No answer" sits under "Yes").
    EXPECT_EQ(At(d), u"6/9");
    EXPECT_TRUE(d.IsVisible(IDC_DONT_KNOW));
    EXPECT_TRUE(d.IsChecked(IDC_NO_ANSWER));
    EXPECT_EQ(GetFocusWindow(), GetDlgItem(&d.dialog(), IDC_NO_ANSWER));
    d.PressKey(VK_UP);
    EXPECT_TRUE(d.IsChecked(IDC_DONT_KNOW));
    EXPECT_FALSE(d.IsChecked(IDC_NO_ANSWER));
    d.PressKey(VK_LEFT);
    EXPECT_TRUE(d.IsChecked(IDC_NO));
    d.PressKey(VK_DOWN);
    d.PressKey(VK_DOWN);
    EXPECT_TRUE(d.IsChecked(IDC_NO_ANSWER));
    d.PressKey(VK_DOWN);  // round the group
    EXPECT_TRUE(d.IsChecked(IDC_YES));
    EXPECT_EQ(GetFocusWindow(), GetDlgItem(&d.dialog(), IDC_YES));
    d.SetCheck(IDC_DONT_KNOW, true);
    d.Press(IDC_NEXT);

    // 7: classifier: V, digits only.
    EXPECT_EQ(At(d), u"7/9");
    EXPECT_TRUE(d.IsVisible(IDC_SELECT));
    EXPECT_TRUE(answer->IsNumberOnly());
    EXPECT_EQ(answer->LimitText(), 10);
    d.Type(IDC_ANSWER, u"12");
    d.Press(IDC_NEXT);

    // 8: integer with a comment field.
    EXPECT_EQ(At(d), u"8/9");
    EXPECT_EQ(d.Text(IDC_QUESTION_TEXT), u"Rooms\r\n\r\nNote anything unusual");
    EXPECT_TRUE(d.IsVisible(IDC_ANSWER));
    EXPECT_TRUE(d.IsVisible(IDC_TEXT));
    EXPECT_EQ(GetDlgItemAs<EditControl>(&d.dialog(), IDC_TEXT)->LimitText(), 254);
    d.Type(IDC_ANSWER, u"4");
    d.Type(IDC_TEXT, u"one is a kitchen");
    d.Press(IDC_NEXT);

    // 9: text: only the text field, which has the focus.
    EXPECT_EQ(At(d), u"9/9");
    EXPECT_FALSE(d.IsVisible(IDC_ANSWER));
    EXPECT_FALSE(d.IsVisible(IDC_CLEAR));
    EXPECT_TRUE(d.IsVisible(IDC_TEXT));
    EXPECT_TRUE(GetDlgItem(&d.dialog(), IDC_TEXT)->HasFocus());
    EXPECT_TRUE(InputPanelState());
    d.Type(IDC_TEXT, u"It's fine");

    // Back through the history: every answer is shown as stored.
    d.Press(IDC_PREV);
    EXPECT_EQ(d.Text(IDC_ANSWER), u"4");
    EXPECT_EQ(d.Text(IDC_TEXT), u"one is a kitchen");
    d.Press(IDC_PREV);
    EXPECT_EQ(d.Text(IDC_ANSWER), u"12");
    d.Press(IDC_PREV);
    EXPECT_TRUE(d.IsChecked(IDC_DONT_KNOW));
    d.Press(IDC_PREV);
    EXPECT_TRUE(d.IsChecked(IDC_YES));
    d.Press(IDC_PREV);
    EXPECT_EQ(d.Text(IDC_ANSWER), u"250.50");
    d.Press(IDC_PREV);
    EXPECT_EQ(d.Text(IDC_ANSWER), u"1 4");
    d.Press(IDC_PREV);
    EXPECT_EQ(d.Text(IDC_ANSWER), u"2");
    EXPECT_EQ(d.Text(IDC_ALTERNATIVE_NAME), u"Village");
    EXPECT_TRUE(d.IsVisible(IDC_TEXT));
    EXPECT_EQ(d.Text(IDC_TEXT), u"by the river");

    // X empties both fields.
    d.Press(IDC_CLEAR);
    EXPECT_EQ(d.Text(IDC_ANSWER), u"");
    EXPECT_EQ(d.Text(IDC_TEXT), u"");
    EXPECT_TRUE(GetDlgItem(&d.dialog(), IDC_ANSWER)->HasFocus());
    user->Answer(IDYES);  // "not finished yet": leave it
    d.Press(IDC_ENTRY_CLOSE);
  });
  EXPECT_EQ(BoxTexts(), Texts{u"The questionnaire is not finished yet. You will lose all entered data. Continue?"});
  EXPECT_EQ(user->boxes[0].caption, u"Warning");
  EXPECT_EQ(CountArrays(), 0);  // nothing stored: the array goes
  EXPECT_FALSE(InputPanelState());
}

TEST_F(EntryDialogTest, NextAndPrevFollowTheJumpsAndTheHistory) {
  Append(arrayKod, [&](ScriptedDialog& d) {
    // Prev on question 1 (its button is hidden there; the command still
    // comes from the keys) with an acceptable answer stays there.
    d.Type(IDC_ANSWER, u"1");
    EXPECT_FALSE(d.IsVisible(IDC_PREV));
    SendMessage(&d.dialog(), WM_COMMAND, MAKEWPARAM(IDC_PREV, BN_CLICKED));
    EXPECT_EQ(At(d), u"1/9");
    d.Press(IDC_NEXT);
    d.Type(IDC_ANSWER, u"1");  // City jumps to 5
    d.Press(IDC_NEXT);
    EXPECT_EQ(At(d), u"5/9");
    d.Press(IDC_PREV);  // No answer is no answer: refused
    EXPECT_EQ(At(d), u"5/9");
    d.SetCheck(IDC_YES, true);
    d.Press(IDC_PREV);
    EXPECT_EQ(At(d), u"2/9");  // back where the jump came from, not to 4

    // Prev, like Next, accepts the answer first.
    d.Press(IDC_CLEAR);
    d.Press(IDC_PREV);
    EXPECT_EQ(At(d), u"2/9");
    EXPECT_EQ(user->boxes.back().text, u"No answer is not allowed");
    EXPECT_EQ(user->boxes.back().caption, u"Error");

    // Several chosen alternatives: the smallest target beyond the question.
    d.Type(IDC_ANSWER, u"2");
    d.Press(IDC_NEXT);
    d.Type(IDC_ANSWER, u"3 2");
    d.Press(IDC_NEXT);
    EXPECT_EQ(At(d), u"5/9");
    // A refused answer keeps the question and puts the focus where it says.
    d.Press(IDC_PREV);
    EXPECT_EQ(At(d), u"3/9");
    d.Press(IDC_PREV);
    EXPECT_EQ(At(d), u"2/9");
    d.Type(IDC_ANSWER, u"9");  // Other needs a comment
    d.Press(IDC_NEXT);
    EXPECT_EQ(user->boxes.back().text, u"Please enter text comment");
    EXPECT_TRUE(GetDlgItem(&d.dialog(), IDC_TEXT)->HasFocus());
    d.Type(IDC_TEXT, u"\u0416");  // code page 1252 has no form for it
    d.Press(IDC_NEXT);
    EXPECT_EQ(user->boxes.back().text,
              u"The character \"\u0416\" cannot be sent to the main PC: this handheld writes code page 1252 "
              u"(the value ACP under HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\Nls\\CodePage)");
    EXPECT_TRUE(GetDlgItem(&d.dialog(), IDC_TEXT)->HasFocus());
    d.Type(IDC_TEXT, u"hamlet");
    d.Press(IDC_NEXT);
    d.Type(IDC_ANSWER, u"1,3");
    d.Press(IDC_NEXT);
    EXPECT_EQ(user->boxes.back().text, u"Wrong code");
    EXPECT_TRUE(GetDlgItem(&d.dialog(), IDC_ANSWER)->HasFocus());
    EXPECT_EQ(At(d), u"3/9");
    d.Type(IDC_ANSWER, u"1");
    d.Press(IDC_NEXT);
    d.Type(IDC_ANSWER, u"1000.5");
    d.Press(IDC_NEXT);
    EXPECT_EQ(user->boxes.back().text, u"The number does not fit into the intervals: 0 to 1000");
    // A blank answer where it is allowed goes on.
    d.Type(IDC_ANSWER, u"   ");
    d.Press(IDC_NEXT);
    EXPECT_EQ(At(d), u"5/9");
    user->Answer(IDYES);
    d.Press(IDC_ENTRY_CLOSE);
  });
}

TEST_F(EntryDialogTest, NextAfterTheLastQuestionSavesAndStartsTheNextQuestionnaire) {
  Append(arrayKod, [&](ScriptedDialog& d) {
    user->Answer(IDYES);
    EnterQuestionnaire(d, u"1");
    // Saved; asked; the next one starts at question 1 with the next key.
    EXPECT_EQ(BoxTexts(), Texts{u"Do you want to enter a new questionnaire?"});
    EXPECT_EQ(At(d), u"1/9");
    EXPECT_EQ(d.Text(IDC_ANKETA_NUMBER), u"2/2");
    EXPECT_EQ(d.Text(IDC_ANSWER), u"");
    EXPECT_FALSE(d.IsVisible(IDC_PREV));
    SendMessage(&d.dialog(), WM_COMMAND, MAKEWPARAM(IDC_PREV, BN_CLICKED));  // accepts first
    EXPECT_EQ(user->boxes.back().text, u"No answer is not allowed");
    d.Type(IDC_ANSWER, u"1");
    d.Press(IDC_NEXT);
    EXPECT_EQ(user->boxes.back().text, u"This key already exists");
    EXPECT_EQ(At(d), u"1/9");
    d.Type(IDC_ANSWER, u"2");
    d.Press(IDC_NEXT);
    d.Type(IDC_ANSWER, u"1");
    d.Press(IDC_NEXT);
    EXPECT_EQ(At(d), u"5/9");
    d.SetCheck(IDC_NO, true);  // a jump to the end code behaves as the last question
    user->Answer(IDNO);
    d.Press(IDC_NEXT);  // saved, and No ends the dialog
  });
  EXPECT_EQ(device->Rows("select kod, fkey, status from anketa order by kod"),
            (std::vector<std::string>{"1|1|0", "2|2|0"}));
  EXPECT_EQ(device->Rows("select ank_kod, item_kod, text2 from anketa_text order by ank_kod, item_kod"),
            (std::vector<std::string>{"1|2|"}));
  EXPECT_EQ(BoxTexts().back(), u"Do you want to enter a new questionnaire?");

  // Without the confirmation the next questionnaire starts at once.
  ConfirmNewAnketa = 0;
  user->boxes.clear();
  Append(arrayKod, [&](ScriptedDialog& d) {
    EXPECT_EQ(d.Text(IDC_ANKETA_NUMBER), u"3/3");
    EnterQuestionnaire(d, u"3");
    EXPECT_EQ(d.Text(IDC_ANKETA_NUMBER), u"4/4");
    EXPECT_EQ(At(d), u"1/9");
    d.Press(IDC_ENTRY_CLOSE);  // nothing accepted yet: no warning
  });
  EXPECT_TRUE(user->boxes.empty());
  EXPECT_EQ(device->Value("select count(*) from anketa"), "3");
  EXPECT_EQ(CountArrays(), 1);
}

// An answer kept for the next questionnaire is kept across a closed dialog and
// a restart too: the next Append starts from the array's last questionnaire.
TEST_F(DialogTest, CarriedOverAnswersStartFromTheArraysLastQuestionnaire) {
  exchange::TemplateDefinition t;
  t.name = "Visits";
  auto region = Ask(1, "Region", "C");
  region.alternatives = {Alt(1, "North"), Alt(2, "South")};
  auto street = Ask(2, "Street", "C");
  auto persons = Ask(6, "Persons");
  t.questions = {region, street, persons};
  Import({t}, {});
  const int32_t array = NewArray(firstTemplateKod, u"Visits");
  ConfirmNewAnketa = 0;
  auto enter = [&](const char16_t* code, const char16_t* text, const char16_t* n) {
    Append(array, [&](ScriptedDialog& d) {
      d.Type(IDC_ANSWER, code);
      d.Press(IDC_NEXT);
      d.Type(IDC_TEXT, text);
      d.Press(IDC_NEXT);
      d.Type(IDC_ANSWER, n);
      d.Press(IDC_NEXT);
      d.Press(IDC_ENTRY_CLOSE);
    });
  };
  enter(u"2", u"Mill Lane", u"4");
  enter(u"1", u"High Street", u"3");
  Append(array, [&](ScriptedDialog& d) {
    EXPECT_EQ(d.Text(IDC_ANSWER), u"1");  // from the last one, not the first
    d.Press(IDC_NEXT);
    EXPECT_EQ(d.Text(IDC_TEXT), u"High Street");
    d.Press(IDC_NEXT);
    EXPECT_EQ(d.Text(IDC_ANSWER), u"");  // not carried
    user->Answer(IDYES);
    d.Press(IDC_ENTRY_CLOSE);
  });
  EXPECT_EQ(device->Value("select count(*) from anketa"), "2");
}

TEST_F(EntryDialogTest, CloseInAppendWithoutAnswersEndsAtOnceAndTheWarningCanKeepTheDialog) {
  Append(arrayKod, [&](ScriptedDialog& d) { d.Press(IDC_ENTRY_CLOSE); });
  EXPECT_TRUE(user->boxes.empty());
  EXPECT_EQ(CountArrays(), 0);

  arrayKod = NewArray(firstTemplateKod, u"Second");
  Append(arrayKod, [&](ScriptedDialog& d) {
    d.Type(IDC_ANSWER, u"5");
    d.Press(IDC_NEXT);
    user->Answer(IDNO);
    d.Close();  // the system's close request is Close
    EXPECT_TRUE(d.IsOpen());
    EXPECT_EQ(At(d), u"2/9");
    user->Answer(IDYES);
    d.Press(IDC_ENTRY_CLOSE);
  });
  EXPECT_EQ(user->boxes.size(), 2u);
  EXPECT_EQ(device->Value("select count(*) from anketa"), "0");
}

// Three stored questionnaires with the keys 2, 5 and 9.
class StoredQuestionnairesTest : public EntryDialogTest {
 protected:
  void SetUp() override {
    EntryDialogTest::SetUp();
    ConfirmNewAnketa = 0;
    Append(arrayKod, [&](ScriptedDialog& d) {
      for (const char16_t* key : {u"2", u"5", u"9"}) EnterQuestionnaire(d, key);
      d.Press(IDC_ENTRY_CLOSE);
    });
    ASSERT_EQ(device->Rows("select fkey from anketa order by kod"), (std::vector<std::string>{"2", "5", "9"}));
    ConfirmNewAnketa = 1;
  }
  std::string LastDates() const { return device->Value("select group_concat(lastdate) from anketa"); }
};

TEST_F(StoredQuestionnairesTest, EditSpinnerLandsOnlyOnStoredKeysAndSavesOnTheWay) {
  Browse(arrayKod, false, [&](ScriptedDialog& d) {
    EXPECT_EQ(d.Title(), u"Editing array Households");
    EXPECT_TRUE(d.IsVisible(IDC_ANKETA_SPIN));
    EXPECT_EQ(d.Text(IDC_ANKETA_NUMBER), u"2/9");
    EXPECT_EQ(d.Text(IDC_ANSWER), u"2");
    d.Step(IDC_ANKETA_SPIN, -1);  // below the smallest key: refused
    EXPECT_EQ(d.Text(IDC_ANKETA_NUMBER), u"2/9");
    d.Step(IDC_ANKETA_SPIN, +1);
    EXPECT_EQ(d.Text(IDC_ANKETA_NUMBER), u"5/9");
    EXPECT_EQ(d.Text(IDC_ANSWER), u"5");
    // The current question stays as it was.
    d.Press(IDC_NEXT);
    EXPECT_EQ(At(d), u"2/9");
    d.Type(IDC_ANSWER, u"1");  // City now
    d.Step(IDC_ANKETA_SPIN, +1);
    EXPECT_EQ(d.Text(IDC_ANKETA_NUMBER), u"9/9");
    EXPECT_EQ(At(d), u"2/9");
    EXPECT_EQ(d.Text(IDC_ALTERNATIVE_NAME), u"Village");
    d.Press(IDC_PREV);  // the history went with the questionnaire
    EXPECT_EQ(At(d), u"1/9");
    d.Step(IDC_ANKETA_SPIN, +1);  // above the largest: refused
    EXPECT_EQ(d.Text(IDC_ANKETA_NUMBER), u"9/9");
    d.Step(IDC_ANKETA_SPIN, -1);
    EXPECT_EQ(d.Text(IDC_ANKETA_NUMBER), u"5/9");
    d.Press(IDC_NEXT);
    EXPECT_EQ(d.Text(IDC_ANSWER), u"1");
    // Next on the last question only tells.
    for (int i = 0; i < 5; ++i) d.Press(IDC_NEXT);
    EXPECT_EQ(At(d), u"9/9");
    d.Press(IDC_NEXT);
    EXPECT_EQ(user->boxes.back().text, u"This is the last question of the questionnaire");
    EXPECT_EQ(user->boxes.back().caption, u"Brenik QERN");  // never a box without a caption
    EXPECT_EQ(At(d), u"9/9");
    d.Press(IDC_ENTRY_CLOSE);
  });
  EXPECT_EQ(device->Rows("select fkey, hex(substr(ans, 5, 2)) from anketa order by kod"),
            (std::vector<std::string>{"2|0200", "5|0100", "9|0200"}));
  EXPECT_EQ(user->boxes.size(), 1u);
}

TEST_F(StoredQuestionnairesTest, NumberPromptFindsKeysAndKeyNotFoundSavesNothing) {
  auto settlementOfKey2 = [&] { return device->Value("select hex(substr(ans, 5, 2)) from anketa where fkey = 2"); };
  Browse(arrayKod, false, [&](ScriptedDialog& d) {
    d.Press(IDC_NEXT);
    d.Type(IDC_ANSWER, u"1");  // City instead of Village
    user->OnDialog(IDD_ASK_NUMBER, [](ScriptedDialog& n) {
      EXPECT_EQ(n.Title(), u"Enter new questionnaire No");
      EXPECT_EQ(n.Text(IDC_NUMBER), u"2");
      EXPECT_TRUE(InputPanelState());
      n.Type(IDC_NUMBER, u"4");
      n.Press(IDOK);
    });
    d.Tap(IDC_ANKETA_NUMBER);
    EXPECT_EQ(user->boxes.back().text, u"Key not found");
    EXPECT_EQ(d.Text(IDC_ANKETA_NUMBER), u"2/9");
    EXPECT_EQ(settlementOfKey2(), "0200");  // not saved
    user->OnDialog(IDD_ASK_NUMBER, [](ScriptedDialog& n) { n.Press(IDCANCEL); });
    d.Tap(IDC_ANKETA_NUMBER);
    EXPECT_EQ(settlementOfKey2(), "0200");
    user->OnDialog(IDD_ASK_NUMBER, [](ScriptedDialog& n) {
      n.Press(IDC_LAST_VALUE);
      EXPECT_EQ(n.Text(IDC_NUMBER), u"9");
      n.Press(IDOK);
    });
    d.Tap(IDC_ANKETA_NUMBER);
    EXPECT_EQ(d.Text(IDC_ANKETA_NUMBER), u"9/9");
    EXPECT_EQ(At(d), u"2/9");
    d.Press(IDC_ENTRY_CLOSE);
  });
  EXPECT_EQ(settlementOfKey2(), "0100");  // saved on the way to 9
  EXPECT_EQ(user->boxes.size(), 1u);
}

TEST_F(StoredQuestionnairesTest, ViewChangesNothing) {
  const std::string before = LastDates();
  Browse(arrayKod, true, [&](ScriptedDialog& d) {
    EXPECT_EQ(d.Title(), u"Viewing array Households");
    EXPECT_FALSE(InputPanelState());
    EXPECT_FALSE(d.IsVisible(IDC_CLEAR));
    d.Type(IDC_ANSWER, u"7");  // read-only
    EXPECT_EQ(d.Text(IDC_ANSWER), u"2");
    d.Press(IDC_NEXT);
    EXPECT_FALSE(d.IsVisible(IDC_SELECT));
    EXPECT_FALSE(InputPanelState());
    d.Step(IDC_ANKETA_SPIN, +1);
    EXPECT_EQ(d.Text(IDC_ANKETA_NUMBER), u"5/9");
    for (int i = 0; i < 3; ++i) d.Press(IDC_NEXT);
    EXPECT_EQ(At(d), u"5/9");
    EXPECT_TRUE(d.IsChecked(IDC_YES));
    EXPECT_FALSE(d.IsEnabled(IDC_YES));
    EXPECT_FALSE(d.IsEnabled(IDC_NO_ANSWER));
    d.Press(IDC_ENTRY_CLOSE);
  });
  EXPECT_EQ(LastDates(), before);
  EXPECT_TRUE(user->boxes.empty());
}

TEST_F(EntryDialogTest, SelectionsFillTheAnswerField) {
  Append(arrayKod, [&](ScriptedDialog& d) {
    d.Type(IDC_ANSWER, u"1");
    d.Press(IDC_NEXT);
    d.Type(IDC_ANSWER, u"9");
    user->OnDialog(IDD_SELECT_ALTERNATIVE, [](ScriptedDialog& s) {
      EXPECT_EQ(s.Items(IDC_ALTERNATIVE_LIST), (Texts{u"1. City", u"2. Village", u"9. Other"}));
      EXPECT_EQ(s.Selection(IDC_ALTERNATIVE_LIST), 2);
      s.Select(IDC_ALTERNATIVE_LIST, 1);
      s.Press(IDOK);
    });
    d.Press(IDC_SELECT);
    EXPECT_EQ(d.Text(IDC_ANSWER), u"2");
    EXPECT_EQ(d.Text(IDC_ALTERNATIVE_NAME), u"Village");
    EXPECT_TRUE(GetDlgItem(&d.dialog(), IDC_ANSWER)->HasFocus());
    EXPECT_TRUE(InputPanelState());  // given back after the selection
    d.Press(IDC_NEXT);

    d.Type(IDC_ANSWER, u"2  4");
    user->OnDialog(IDD_SELECT_ALTERNATIVES, [](ScriptedDialog& s) {
      EXPECT_EQ(s.Items(IDC_ALTERNATIVES_LIST), (Texts{u"1. Wages", u"2. Pension", u"3. Farming", u"4. Other"}));
      EXPECT_FALSE(InputPanelState());
      s.ToggleItemCheck(IDC_ALTERNATIVES_LIST, 1);  // Pension off
      s.ToggleItemCheck(IDC_ALTERNATIVES_LIST, 0);  // Wages on
      s.Press(IDOK);
    });
    d.Press(IDC_SELECT);
    EXPECT_EQ(d.Text(IDC_ANSWER), u"1 4 ");
    // The caret stands after the chosen codes: typing goes on there.
    GetDlgItemAs<EditControl>(&d.dialog(), IDC_ANSWER)->UserType(u"2");
    EXPECT_EQ(d.Text(IDC_ANSWER), u"1 4 2");
    d.Type(IDC_ANSWER, u"1 4 ");
    d.Press(IDC_NEXT);
    EXPECT_EQ(At(d), u"4/9");
    d.Press(IDC_PREV);
    EXPECT_EQ(d.Text(IDC_ANSWER), u"1 4");
    user->OnDialog(IDD_SELECT_ALTERNATIVES, [](ScriptedDialog& s) { s.Press(IDCANCEL); });
    d.Press(IDC_SELECT);
    EXPECT_EQ(d.Text(IDC_ANSWER), u"1 4");
    d.Press(IDC_NEXT);
    d.Press(IDC_NEXT);
    d.SetCheck(IDC_YES, true);
    d.Press(IDC_NEXT);
    d.Press(IDC_NEXT);
    EXPECT_EQ(user->boxes.back().text, u"No answer is not allowed");
    EXPECT_EQ(GetFocusWindow(), GetDlgItem(&d.dialog(), IDC_NO_ANSWER));  // the refused choice keeps the focus
    d.SetCheck(IDC_NO, true);
    d.Press(IDC_NEXT);

    EXPECT_EQ(At(d), u"7/9");
    user->OnDialog(IDD_SELECT_CLASSIFIER, [](ScriptedDialog& s) {
      s.Type(IDC_VALUE_FILTER, u"o'b");
      EXPECT_EQ(s.Items(IDC_CLASSIFIER_LIST), Texts{u"130"});
      s.Select(IDC_CLASSIFIER_LIST, 0);
      s.Press(IDOK);
    });
    d.Press(IDC_SELECT);
    EXPECT_EQ(d.Text(IDC_ANSWER), u"130");
    // The interviewer sees what the code stands for, also when typed.
    EXPECT_TRUE(d.IsVisible(IDC_ALTERNATIVE_NAME));
    EXPECT_EQ(d.Text(IDC_ALTERNATIVE_NAME), u"O'Brien's Cross");
    d.Type(IDC_ANSWER, u"12");
    EXPECT_EQ(d.Text(IDC_ALTERNATIVE_NAME), u"Dover");
    d.Type(IDC_ANSWER, u"130");
    d.Press(IDC_NEXT);
    EXPECT_EQ(At(d), u"8/9");
    user->Answer(IDYES);
    d.Press(IDC_ENTRY_CLOSE);
  });
}

// What keeps an answer from going wrong unseen: a stored answer is replaced by
// the first key typed over it (not added to), and a classifier code the
// classifier lacks is named as such under the field before it is accepted.
TEST_F(EntryDialogTest, TypingOverAStoredAnswerReplacesItAndCodesOutsideTheClassifierShow) {
  Append(arrayKod, [&](ScriptedDialog& d) {
    d.Type(IDC_ANSWER, u"17");
    d.Press(IDC_NEXT);
    d.Type(IDC_ANSWER, u"9");
    d.Type(IDC_TEXT, u"hamlet");
    d.Press(IDC_NEXT);
    d.Type(IDC_ANSWER, u"1");
    d.Press(IDC_PREV);
    EXPECT_EQ(At(d), u"2/9");
    EXPECT_EQ(d.Text(IDC_ANSWER), u"9");
    EXPECT_EQ(d.Text(IDC_TEXT), u"hamlet");
    d.PressKeys(u"2");
    EXPECT_EQ(d.Text(IDC_ANSWER), u"2");
    EXPECT_EQ(d.Text(IDC_ALTERNATIVE_NAME), u"Village");
    d.Press(IDC_PREV);
    EXPECT_EQ(At(d), u"1/9");
    d.PressKeys(u"1");
    EXPECT_EQ(d.Text(IDC_ANSWER), u"1");  // not "117"
    d.PressKeys(u"8");
    EXPECT_EQ(d.Text(IDC_ANSWER), u"18");  // then typing goes on
    d.Press(IDC_NEXT);
    d.Press(IDC_NEXT);
    EXPECT_EQ(At(d), u"3/9");
    d.Press(IDC_NEXT);
    d.Type(IDC_ANSWER, u"5");
    d.Press(IDC_NEXT);
    d.SetCheck(IDC_YES, true);
    d.Press(IDC_NEXT);
    d.SetCheck(IDC_NO, true);
    d.Press(IDC_NEXT);
    EXPECT_EQ(At(d), u"7/9");
    d.PressKeys(u"999999");
    EXPECT_EQ(d.Text(IDC_ALTERNATIVE_NAME), u"not in the classifier Towns");
    d.Type(IDC_ANSWER, u"12");
    EXPECT_EQ(d.Text(IDC_ALTERNATIVE_NAME), u"Dover");
    d.Type(IDC_ANSWER, u"999999");
    d.Press(IDC_NEXT);  // still accepted: the code is not looked up
    EXPECT_EQ(At(d), u"8/9");
    d.Type(IDC_ANSWER, u"4");
    d.Press(IDC_PREV);
    EXPECT_EQ(At(d), u"7/9");
    EXPECT_EQ(d.Text(IDC_ALTERNATIVE_NAME), u"not in the classifier Towns");
    user->Answer(IDYES);
    d.Press(IDC_ENTRY_CLOSE);
  });
}

// The input panel types: its keys send the key events of a hardware keyboard
// to the field with the focus, so every check of the field applies; its
// keyboards follow the interface language and the device's code page.
TEST_F(EntryDialogTest, TheInputPanelTypesIntoTheField) {
  auto tap = [](std::u16string_view keys) {
    for (char16_t k : keys) EXPECT_TRUE(TapInputPanelKey(std::u16string(1, k))) << static_cast<int>(k);
  };
  SetInputPanelForLanguage(LANG_ENGLISH);
  Append(arrayKod, [&](ScriptedDialog& d) {
    ASSERT_TRUE(InputPanelState());
    tap(u"17");
    EXPECT_EQ(d.Text(IDC_ANSWER), u"17");
    tap(u"\u232B");  // backspace
    EXPECT_EQ(d.Text(IDC_ANSWER), u"1");
    tap(u"q");  // digits only: refused, and the interviewer is told
    EXPECT_EQ(d.Text(IDC_ANSWER), u"1");
    EXPECT_EQ(LastFullTextShown(), u"Only digits can be typed here");
    // The balloon stays on the handheld's screen, and goes with the question.
    Rect balloon;
    ASSERT_TRUE(FullTextShown(&balloon));
    const Rect screen = ScreenRect();
    EXPECT_TRUE(balloon.left >= screen.left && balloon.right <= screen.right && balloon.top >= screen.top &&
                balloon.bottom <= screen.bottom);
    EXPECT_FALSE(TapInputPanelKey(u"\u0430\u0431\u0432"));  // code page 1252: no Cyrillic keyboard
    d.Press(IDC_NEXT);
    EXPECT_FALSE(FullTextShown());
    d.Type(IDC_ANSWER, u"9");
    GetDlgItem(&d.dialog(), IDC_TEXT)->SetFocus();
    tap(u"\u21E7");  // shift: the keys show capitals, for one key
    tap(u"H");
    EXPECT_FALSE(TapInputPanelKey(u"A"));
    tap(u" am");
    EXPECT_EQ(d.Text(IDC_TEXT), u"H am");
    user->Answer(IDYES);
    d.Press(IDC_ENTRY_CLOSE);
  });

  // A Russian interface on a Cyrillic device starts with the Cyrillic keys,
  // and the switch gives the Latin ones.
  RegKey key;
  ASSERT_TRUE(key.OpenOrCreate(DeviceRegistry(), CODEPAGE_KEY));
  ASSERT_TRUE(key.SetString("ACP", "1251"));
  ResetAnsiCodePage();
  SetInputPanelForLanguage(LANG_RUSSIAN);
  Append(arrayKod, [&](ScriptedDialog& d) {
    d.Type(IDC_ANSWER, u"2");
    d.Press(IDC_NEXT);
    d.Type(IDC_ANSWER, u"9");
    GetDlgItem(&d.dialog(), IDC_TEXT)->SetFocus();
    tap(u"\u21E7\u0425\u0443\u0442\u043E\u0440 ");
    EXPECT_FALSE(TapInputPanelKey(u"q"));
    tap(u"abc");  // the switch names the keyboard it gives
    tap(u"ok");
    EXPECT_EQ(d.Text(IDC_TEXT), u"\u0425\u0443\u0442\u043E\u0440 ok");
    user->Answer(IDYES);
    d.Press(IDC_ENTRY_CLOSE);
  });
  SetInputPanelForLanguage(LANG_ENGLISH);

  // A machine with an on-screen keyboard of its own keeps ours down.
  setenv("QERN_INPUT_PANEL", "system", 1);
  Append(arrayKod, [&](ScriptedDialog& d) {
    EXPECT_FALSE(InputPanelState());
    EXPECT_FALSE(TapInputPanelKey(u"1"));
    EXPECT_EQ(d.dialog().ScreenRect().bottom, WorkArea().bottom);
    d.Press(IDC_ENTRY_CLOSE);
  });
  unsetenv("QERN_INPUT_PANEL");
}

TEST_F(EntryDialogTest, TheInputPanelReshapesTheDialog) {
  Append(arrayKod, [&](ScriptedDialog& d) {
    Window* next = GetDlgItem(&d.dialog(), IDC_NEXT);
    Window* prev = GetDlgItem(&d.dialog(), IDC_PREV);
    Window* text = GetDlgItem(&d.dialog(), IDC_TEXT);
    // Question 1 has an answer field: the panel is up, the dialog above it.
    EXPECT_TRUE(InputPanelState());
    const Rect withPanel = d.dialog().ClientRect();
    const Rect nextWithPanel = next->WindowRect();
    const Rect textWithPanel = text->WindowRect();
    EXPECT_EQ(d.dialog().ScreenRect().bottom, VisibleArea().bottom);
    d.Type(IDC_ANSWER, u"1");
    d.Press(IDC_NEXT);
    const Rect prevWithPanel = prev->WindowRect();
    for (const char16_t* a : {u"2", u"1", u"1"}) {
      d.Type(IDC_ANSWER, a);
      d.Press(IDC_NEXT);
    }
    // A yes/no question keeps the panel: Prev and Next stay where the finger is.
    EXPECT_EQ(At(d), u"5/9");
    EXPECT_TRUE(InputPanelState());
    PumpMessages();
    EXPECT_EQ(next->WindowRect(), nextWithPanel);
    EXPECT_EQ(prev->WindowRect(), prevWithPanel);
    // Lowered by hand, the panel gives its room to the dialog.
    SetInputPanelState(false);
    PumpMessages();
    const int grown = d.dialog().ClientRect().Height() - withPanel.Height();
    EXPECT_EQ(grown, INPUT_PANEL_HEIGHT);
    EXPECT_EQ(next->WindowRect().top, nextWithPanel.top + grown);
    EXPECT_EQ(next->WindowRect().left, nextWithPanel.left);
    EXPECT_EQ(text->WindowRect().Height(), textWithPanel.Height() + grown);
    EXPECT_EQ(text->WindowRect().top, textWithPanel.top);
    user->Answer(IDYES);
    d.Press(IDC_ENTRY_CLOSE);
  });
}

TEST_F(EntryDialogTest, AQuestionThatJumpsToItselfKeepsTheHistoryBounded) {
  exchange::TemplateDefinition t;
  t.name = "Loop";
  auto first = Ask(6, "Count");
  auto loop = Ask(6, "Again");
  loop.jump = 2;  // to itself
  t.questions = {first, loop};
  Import({t});
  const int32_t loopArray = NewArray(firstTemplateKod, u"Loop");
  Append(loopArray, [&](ScriptedDialog& d) {
    d.Type(IDC_ANSWER, u"1");
    d.Press(IDC_NEXT);
    d.Type(IDC_ANSWER, u"2");
    for (int i = 0; i < 1500; ++i) d.Press(IDC_NEXT);
    EXPECT_EQ(At(d), u"2/2");
    // Prev walks back through the latest 1000 moves, then to the question before.
    for (int i = 0; i < 1000; ++i) d.Press(IDC_PREV);
    EXPECT_EQ(At(d), u"2/2");
    d.Press(IDC_PREV);
    EXPECT_EQ(At(d), u"1/2");
    user->Answer(IDYES);
    d.Press(IDC_ENTRY_CLOSE);
  });
  EXPECT_EQ(user->boxes.size(), 1u);
}

TEST_F(EntryDialogTest, TheDialogNeverStaysOpenWithoutTemplateOrQuestionnaire) {
  // An empty array opened for viewing, an array without a template row.
  BrowseArray(arrayKod, true);
  ASSERT_TRUE(device->Exec("insert into arrays values (77, 50, 'Orphan')"));
  AppendToArray(50);
  // A template without questions (the import takes none such; the table may
  // hold one all the same) counts as one that cannot be loaded.
  ASSERT_TRUE(device->Exec("insert into passports values (90, 'Empty', 0)"));
  const int32_t emptyArray = NewArray(90, u"Empty");
  AppendToArray(emptyArray);
  BrowseArray(emptyArray, false);
  EXPECT_EQ(BoxTexts(), (Texts{u"Error opening questionnaire", u"Error loading template", u"Error loading template",
                               u"Error loading template"}));
  for (const ShownMessageBox& b : user->boxes) EXPECT_EQ(b.caption, u"Error");
  EXPECT_TRUE(user->dialogsOpened.empty());  // none of them reached the screen
}

// One rule over questions 1 and 8: it fires for key 13 with more than 10 rooms.
exchange::TemplateDefinition HouseholdWithRule() {
  exchange::TemplateDefinition t = Household();
  t.name = "Household with rule";
  exchange::RuleDefinition r;
  r.message = "Too many rooms";
  r.conditions = {Condition(8, 2, 10)};
  exchange::RuleDefinition unnamed;  // no message: its rule text is shown
  unnamed.conditions = {Condition(4, 1, 100), Condition(2, 14, 0, {2})};
  t.rules = {r, unnamed};
  return t;
}

TEST_F(EntryDialogTest, FiredRulesAreCorrectedOrIgnored) {
  // The rule without a message, in words.
  const std::u16string Income = u"Monthly income (4) is less than 100 and Settlement type (2) is one of 2";
  Import({HouseholdWithRule()}, {Towns()});
  const int32_t ruled = NewArray(firstTemplateKod, u"Ruled");
  Append(ruled, [&](ScriptedDialog& d) {
    user->OnDialog(IDD_ERRORS, [&](ScriptedDialog& e) {
      EXPECT_EQ(e.Title(), u"Errors");
      EXPECT_TRUE(e.IsChecked(IDC_SHOW_MESSAGE));
      EXPECT_EQ(e.Items(IDC_ERROR_LIST), (Texts{u"Too many rooms", Income}));
      EXPECT_EQ(e.Selection(IDC_ERROR_LIST), 0);
      EXPECT_FALSE(EntryDialog->IsEnabled());  // one save at a time
      e.Press(IDC_CORRECT);
    });
    d.Type(IDC_ANSWER, u"1");
    d.Press(IDC_NEXT);
    d.Type(IDC_ANSWER, u"2");
    d.Press(IDC_NEXT);
    d.Type(IDC_ANSWER, u"4");
    d.Press(IDC_NEXT);
    d.Type(IDC_ANSWER, u"50");
    d.Press(IDC_NEXT);
    d.SetCheck(IDC_YES, true);
    d.Press(IDC_NEXT);
    d.SetCheck(IDC_YES, true);
    d.Press(IDC_NEXT);
    d.Type(IDC_ANSWER, u"12");
    d.Press(IDC_NEXT);
    d.Type(IDC_ANSWER, u"11");
    d.Press(IDC_NEXT);
    d.Press(IDC_NEXT);
    // Correct: to the rule's first question, nothing stored, and the screen
    // says again which array is being appended to.
    EXPECT_TRUE(EntryDialog->IsEnabled());
    EXPECT_EQ(GetActiveWindow(), EntryDialog);
    EXPECT_EQ(ScreenTitle(), u"Appending array Ruled");
    EXPECT_EQ(At(d), u"8/9");
    EXPECT_EQ(device->Value("select count(*) from anketa"), "0");
    d.Type(IDC_ANSWER, u"3");
    d.Press(IDC_NEXT);
    user->OnDialog(IDD_ERRORS, [&](ScriptedDialog& e) {
      EXPECT_EQ(e.Items(IDC_ERROR_LIST), Texts{Income});
      e.Press(IDC_IGNORE);
    });
    user->Answer(IDNO);  // no further questionnaire
    d.Press(IDC_NEXT);   // stored with errors; No ends the dialog
  });
  EXPECT_EQ(device->Rows("select fkey, status from anketa"), std::vector<std::string>{"1|1"});
  EXPECT_EQ(BoxTexts(), Texts{u"Do you want to enter a new questionnaire?"});
}

}  // namespace

namespace {

// A template without a key question: questionnaires are numbered by position.
class PositionsTest : public DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    exchange::TemplateDefinition t;
    t.name = "Plain";
    t.questions = {Ask(6, "Persons"), Ask(2, "Remarks", "N")};
    Import({t});
    arrayKod = NewArray(firstTemplateKod, u"Plain");
    ConfirmNewAnketa = 0;
    Append(arrayKod, [&](ScriptedDialog& d) {
      for (const char16_t* persons : {u"11", u"22", u"33"}) {
        d.Type(IDC_ANSWER, persons);
        d.Press(IDC_NEXT);
        d.Press(IDC_NEXT);
      }
      d.Press(IDC_ENTRY_CLOSE);
    });
    ASSERT_EQ(device->Value("select count(*) from anketa"), "3");
  }
  int32_t arrayKod = 0;
};

TEST_F(PositionsTest, SpinnerAndPromptMoveByPosition) {
  Browse(arrayKod, false, [&](ScriptedDialog& d) {
    EXPECT_EQ(d.Text(IDC_ANKETA_NUMBER), u"1/3");
    EXPECT_EQ(d.Text(IDC_ANSWER), u"11");
    d.Step(IDC_ANKETA_SPIN, -1);  // nothing below the first
    EXPECT_EQ(d.Text(IDC_ANKETA_NUMBER), u"1/3");
    d.Step(IDC_ANKETA_SPIN, +1);
    EXPECT_EQ(d.Text(IDC_ANKETA_NUMBER), u"2/3");
    EXPECT_EQ(d.Text(IDC_ANSWER), u"22");
    // Numbers that no questionnaire has change nothing.
    for (const char16_t* number : {u"4", u"0"}) {
      user->OnDialog(IDD_ASK_NUMBER, [number](ScriptedDialog& n) {
        EXPECT_EQ(n.Text(IDC_NUMBER), u"2");
        n.Type(IDC_NUMBER, number);
        n.Press(IDOK);
      });
      d.Tap(IDC_ANKETA_NUMBER);
      EXPECT_EQ(d.Text(IDC_ANKETA_NUMBER), u"2/3");
    }
    user->OnDialog(IDD_ASK_NUMBER, [](ScriptedDialog& n) {
      n.Press(IDC_FIRST_VALUE);
      n.Press(IDOK);
    });
    d.Tap(IDC_ANKETA_NUMBER);
    EXPECT_EQ(d.Text(IDC_ANKETA_NUMBER), u"1/3");
    d.Press(IDC_ENTRY_CLOSE);
  });
  EXPECT_TRUE(user->boxes.empty());
}

TEST_F(PositionsTest, AQuestionnaireThatCannotBeLoaded) {
  // The second questionnaire lost its answers (ANS is null).
  ASSERT_TRUE(device->Exec("update anketa set ans = null where kod = 2"));
  Browse(arrayKod, false, [&](ScriptedDialog& d) {
    // From the prompt: nothing happens, and the questionnaire shown is still
    // the one in memory, so that a later save writes what the screen shows.
    user->OnDialog(IDD_ASK_NUMBER, [](ScriptedDialog& n) {
      n.Type(IDC_NUMBER, u"2");
      n.Press(IDOK);
    });
    d.Tap(IDC_ANKETA_NUMBER);
    EXPECT_EQ(d.Text(IDC_ANKETA_NUMBER), u"1/3");
    EXPECT_EQ(d.Text(IDC_ANSWER), u"11");
    EXPECT_EQ(LaunchQuestionnaire().kod, 1);
    d.Type(IDC_ANSWER, u"12");
    d.Press(IDC_NEXT);
    // From the spinner: "Error opening questionnaire", and the dialog ends.
    d.Step(IDC_ANKETA_SPIN, +1);
    EXPECT_FALSE(d.IsOpen());
  });
  EXPECT_EQ(BoxTexts(), Texts{u"Error opening questionnaire"});
  EXPECT_EQ(device->Rows("select kod, hex(substr(ans, 1, 4)) from anketa where kod <> 2 order by kod"),
            (std::vector<std::string>{"1|0C000000", "3|21000000"}));
}

}  // namespace
