// The window layer: dialog templates, modal dialogs, message boxes and list
// controls, with the scripted user.
#include "platform/ui/ui.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QMouseEvent>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/ui/scripted_user.h"
#include "platform/ui/testing/offscreen.h"

namespace {

// Runs dialogs, message boxes, list controls and frame windows and checks what the programs built
// on them see. A dialog test usually queues an action for a dialog id and then calls
// DialogBoxParam; the checks inside the action run while the dialog is open, the rest after it has
// closed. DialogBoxParam takes the dialog object over, so whatever is needed afterwards is
// collected in variables of the test. UiTest registers two shared templates before each test and
// clears leftover messages after it, because the tests share one window system.
constexpr int kTestDialog = 900;
constexpr int kInner = 901;

void EnsureUi() { InitOffscreenUi(); }

// Measures are in dialog units: one across becomes 1.75 pixels and one down 2, so 136 by 100 gives
// a client area of 238 by 200. The order of the controls matters: it is the window order one test
// checks, and the up-down 1008 takes the edit listed just before it as its buddy.
DialogTemplate TestTemplate() {
  DialogTemplate t;
  t.id = kTestDialog;
  t.title = u"1>Test";
  t.cx = 136;
  t.cy = 100;
  t.style = WS_POPUP | WS_CAPTION;
  t.controls = {
      {1000, ControlClass::Static, u"&Name:", 4, 4, 40, 8, SS_NOTIFY},
      {1001, ControlClass::Edit, u"", 4, 14, 80, 12, WS_BORDER | ES_AUTOHSCROLL},
      {1002, ControlClass::Edit, u"", 4, 28, 80, 12, WS_BORDER | ES_NUMBER},
      {1003, ControlClass::Button, u"Hidden", 90, 4, 40, 14, WS_HIDDEN},
      {1004, ControlClass::Button, u"Box", 90, 20, 40, 10, BS_AUTOCHECKBOX | BS_PUSHLIKE},
      {1005, ControlClass::ListBox, u"", 4, 44, 80, 40, LBS_SORT | LBS_NOTIFY | WS_BORDER},
      {1006, ControlClass::Edit, u"", 90, 34, 40, 30, ES_MULTILINE | WS_VSCROLL},
      {1007, ControlClass::Edit, u"", 90, 66, 30, 12, ES_NUMBER},
      {1008, ControlClass::UpDown, u"", 120, 66, 10, 12, UDS_AUTOBUDDY | UDS_SETBUDDYINT | UDS_ALIGNRIGHT},
      {IDOK, ControlClass::Button, u"OK", 4, 86, 40, 12, BS_DEFPUSHBUTTON},
      {IDCANCEL, ControlClass::Button, u"Cancel", 50, 86, 40, 12, BS_PUSHBUTTON},
  };
  return t;
}

// A dialog that records what it is told and ends on OK / Cancel.
class RecordingDialog : public Dialog {
 public:
  // Belongs to the test and must outlive the dialog; null records nothing.
  std::vector<std::pair<int, int>>* commands = nullptr;
  std::vector<int>* activations = nullptr;
  std::function<void(RecordingDialog&)> onInit;
  std::function<void(RecordingDialog&, int)> onCommand;
  bool OnInitDialog(intptr_t param) override {
    // Stored before the hook runs, so that onInit can already read it and a later OK can add it to
    // the result.
    initParam = param;
    if (onInit) onInit(*this);
    return true;
  }
  // Records first, then runs the hook, then ends the dialog, so a hook still finds the dialog open
  // with its state intact. OK ends with 100 plus the parameter (105 for 5) and Cancel with 0,
  // which keeps both apart from the IDCANCEL that an unscripted dialog is expected to return.
  void OnCommand(int id, int code) override {
    if (commands) commands->push_back({id, code});
    if (onCommand) onCommand(*this, id);
    if (id == IDOK) EndDialog(100 + initParam);
    if (id == IDCANCEL) EndDialog(0);
  }
  void OnActivate(int state) override {
    if (activations) activations->push_back(state);
  }
  intptr_t initParam = 0;
};

class UiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureUi();
    RegisterDialogTemplate(TestTemplate());
    DialogTemplate inner;
    inner.id = kInner;
    inner.title = u"Inner";
    inner.cx = 80;
    inner.cy = 40;
    inner.style = WS_POPUP | WS_CAPTION | DS_CENTER;
    inner.controls = {{IDOK, ControlClass::Button, u"OK", 4, 20, 30, 12, BS_DEFPUSHBUTTON}};
    RegisterDialogTemplate(inner);
  }
  void TearDown() override {
    // Pumping comes first because a message still waiting may itself post a quit; only then is the
    // quit cleared, so that it cannot end a loop in the next test.
    PumpMessages();
    ClearQuitMessage();
  }
};

TEST_F(UiTest, TemplateBecomesControlsInPixels) {
  ScriptedUser user;
  // The action returns void, so a failing ASSERT inside it leaves only the lambda, not the test;
  // DialogBoxParam and the checks after it still run.
  user.OnDialog(kTestDialog, [](ScriptedDialog& d) {
    Dialog& dlg = d.dialog();
    EXPECT_EQ(dlg.ClientRect(), (Rect{0, 0, 238, 200}));
    Window* edit = dlg.Child(1001);
    ASSERT_NE(edit, nullptr);
    // The template's 4, 14, 80, 12 scaled: 4 * 1.75 = 7, 14 * 2 = 28, 80 * 1.75 = 140 and 12 * 2 =
    // 24.
    EXPECT_EQ(edit->WindowRect(), (Rect{7, 28, 7 + 140, 28 + 24}));
    EXPECT_EQ(edit->ClassName(), u"EDIT");
    EXPECT_EQ(dlg.Child(1000)->ClassName(), u"STATIC");
    EXPECT_EQ(dlg.Child(1005)->ClassName(), u"LISTBOX");
    EXPECT_EQ(dlg.Child(1008)->ClassName(), u"msctls_updown32");
    EXPECT_FALSE(d.IsVisible(1003));
    EXPECT_TRUE(d.IsVisible(1004));
    EXPECT_EQ(d.Text(1000), u"&Name:");  // the raw text, prefix and all
    EXPECT_EQ(d.Title(), u"1>Test");
    EXPECT_EQ(dlg.DefaultId(), IDOK);
    // Children in window order.
    std::vector<int> ids;
    for (Window* c : dlg.Children()) ids.push_back(c->Id());
    EXPECT_EQ(ids, (std::vector<int>{1000, 1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008, IDOK, IDCANCEL}));
    d.Press(IDOK);
  });
  EXPECT_EQ(DialogBoxParam(kTestDialog, nullptr, std::make_unique<RecordingDialog>(), 5), 105);
  EXPECT_TRUE(user.problems.empty());
}

TEST_F(UiTest, ModalDialogDisablesOwnerAndReturnsResult) {
  ScriptedUser user;
  std::vector<std::pair<int, int>> commands;
  // Starts as true so that the later check fails if the inner action never runs.
  bool ownerEnabledInside = true;
  Dialog* outer = nullptr;
  user.OnDialog(kTestDialog, [&](ScriptedDialog& d) {
    outer = &d.dialog();
    d.Type(1001, u"abc");
    d.Press(1004);
    EXPECT_TRUE(d.IsChecked(1004));  // the box changed before the command came
    d.Press(1003);                   // hidden: cannot be pressed
    // A nested modal dialog over this one.
    user.OnDialog(kInner, [&](ScriptedDialog& inner) {
      ownerEnabledInside = outer->AcceptsInput();
      inner.Press(IDOK);
    });
    // This dialog gets no commands vector, so its OK does not mix with the outer dialog's record.
    // Its action had to be queued before the call below, which returns only once the inner dialog
    // has closed.
    auto inner = std::make_unique<RecordingDialog>();
    EXPECT_EQ(DialogBoxParam(kInner, &d.dialog(), std::move(inner), 1), 101);
    // Checked after the nested call: the owner must take input again and be the active window, or
    // the user would be stuck behind a closed dialog.
    EXPECT_TRUE(outer->AcceptsInput());
    EXPECT_EQ(GetActiveWindow(), outer);
    d.Press(IDOK);
  });
  auto dlg = std::make_unique<RecordingDialog>();
  dlg->commands = &commands;
  EXPECT_EQ(DialogBoxParam(kTestDialog, nullptr, std::move(dlg), 7), 107);
  EXPECT_FALSE(ownerEnabledInside);
  // EN_CHANGE per typed character, then the box, then OK.
  ASSERT_GE(commands.size(), 5u);
  // "abc" fills places 0 to 2 with one change each, so the click on the box is at 3. The refused
  // press on the hidden button leaves no command.
  EXPECT_EQ(commands[0], std::make_pair(1001, EN_CHANGE));
  EXPECT_EQ(commands[3], std::make_pair(1004, BN_CLICKED));
  EXPECT_EQ(commands.back(), std::make_pair(IDOK, BN_CLICKED));
  ASSERT_EQ(user.problems.size(), 1u);  // the hidden button
  EXPECT_NE(user.problems[0].find("1003"), std::string::npos);
}

TEST_F(UiTest, EndDialogDuringInitialisationNeverShows) {
  ScriptedUser user;
  auto dlg = std::make_unique<RecordingDialog>();
  // Ending inside OnInitDialog means no action is taken and the opening is not recorded, so a user
  // with nothing queued still reports no problem.
  dlg->onInit = [](RecordingDialog& d) { d.EndDialog(42); };
  EXPECT_EQ(DialogBoxParam(kTestDialog, nullptr, std::move(dlg), 0), 42);
  EXPECT_TRUE(user.dialogsOpened.empty());
  EXPECT_TRUE(user.problems.empty());
  EXPECT_EQ(DialogBoxParam(12345, nullptr, 0), -1);  // no such dialog
}

TEST_F(UiTest, UnscriptedDialogsAndBoxesNeverWait) {
  ScriptedUser user;
  // The result is IDCANCEL and not 0, so the forced end does not pass through
  // RecordingDialog::OnCommand.
  EXPECT_EQ(DialogBoxParam(kTestDialog, nullptr, std::make_unique<RecordingDialog>(), 0), IDCANCEL);
  EXPECT_EQ(MessageBox(nullptr, u"Really?", u"Question", MB_YESNO), IDNO);
  EXPECT_EQ(MessageBox(nullptr, u"Done", u"", MB_OK), IDOK);
  EXPECT_EQ(user.problems.size(), 2u);  // an OK box has only one answer
}

TEST_F(UiTest, MessageBoxesAreRecordedAndAnswered) {
  ScriptedUser user;
  user.Answer(IDYES);
  user.Answer(IDNO);
  EXPECT_EQ(MessageBox(nullptr, u"Delete it?", u"Delete", MB_YESNO), IDYES);
  EXPECT_EQ(MessageBox(nullptr, u"Delete it?", u"Delete", MB_YESNO), IDNO);
  // Asked only once the two queued answers are used up, so it decides the third box alone.
  user.onMessageBox = [](const ShownMessageBox& b) { return b.flags == MB_OK ? IDOK : IDYES; };
  EXPECT_EQ(MessageBox(nullptr, u"A long message that needs more than one line on the small screen.", u"Error", MB_OK),
            IDOK);
  ASSERT_EQ(user.boxes.size(), 3u);
  EXPECT_EQ(user.boxes[0].caption, u"Delete");
  // The answer is written into the record too, not only returned to the caller.
  EXPECT_EQ(user.boxes[1].answer, IDNO);
  EXPECT_EQ(user.boxes[2].flags, MB_OK);
  EXPECT_TRUE(user.problems.empty());
  // Through the Qt-free host, as the core libraries call it.
  user.Answer(IDOK);
  // The queued answer is used before onMessageBox, which is still set from above.
  EXPECT_EQ(CurrentUiHost().MessageBox(nullptr, u"From the core", u"Error", MB_OK), IDOK);
  EXPECT_EQ(user.boxes.back().text, u"From the core");
}

TEST_F(UiTest, ListBoxSortsNotifiesUserOnlyAndBatches) {
  ScriptedUser user;
  std::vector<std::pair<int, int>> commands;
  user.OnDialog(kTestDialog, [&](ScriptedDialog& d) {
    auto* list = GetDlgItemAs<ListBoxControl>(&d.dialog(), 1005);
    ASSERT_NE(list, nullptr);
    // The list sorts while it is filled, so the data must go to the index AddString returns.
    // "beta" is added first at 0 and ends at 2, behind " <All>" and "Alpha", and its data moves
    // with it.
    list->SetItemData(list->AddString(u"beta"), 2);
    list->SetItemData(list->AddString(u"Alpha"), 1);
    list->SetItemData(list->AddString(u" <All>"), 0);
    list->SetItemData(list->AddString(u"gamma"), 3);
    EXPECT_EQ(d.Items(1005), (std::vector<std::u16string>{u" <All>", u"Alpha", u"beta", u"gamma"}));
    EXPECT_EQ(list->GetItemData(2), 2);
    EXPECT_EQ(list->GetItemData(9), LB_ERR);
    EXPECT_EQ(list->GetCurSel(), -1);
    EXPECT_EQ(list->SetCurSel(3), 3);
    // An index out of range does more than fail: it also removes the selection made just before.
    EXPECT_EQ(list->SetCurSel(7), LB_ERR);
    EXPECT_EQ(list->GetCurSel(), -1);
    // The count is kept so that the next checks see only what happens from here on, whatever was
    // recorded earlier.
    const size_t before = commands.size();
    list->SetCurSel(1);
    EXPECT_EQ(commands.size(), before);  // the program's selection notifies nobody
    d.DoubleClick(1005, 2);
    EXPECT_EQ(list->GetCurSel(), 2);
    // A double click reports two things in a fixed order: first the changed selection, then the
    // double click, so a handler of the second can rely on the selection.
    ASSERT_EQ(commands.size(), before + 2);
    EXPECT_EQ(commands[before], std::make_pair(1005, LBN_SELCHANGE));
    EXPECT_EQ(commands[before + 1], std::make_pair(1005, LBN_DBLCLK));
    // A refill with redrawing off shows once and keeps a selection made inside.
    list->SetRedraw(false);
    list->ResetContent();
    // The letters repeat every 26 items, so the refill holds many duplicates, and sorting must
    // keep all 500. Each text is "item " and one letter, hence the length of 6 checked below.
    for (int i = 0; i < 500; ++i) list->SetItemData(list->AddString(u"item " + std::u16string(1, u'a' + i % 26)), i);
    list->SetCurSel(4);
    EXPECT_EQ(list->GetCount(), 500);
    list->SetRedraw(true);
    EXPECT_EQ(list->GetCurSel(), 4);
    EXPECT_EQ(list->GetTextLen(0), 6);
    d.Press(IDCANCEL);
  });
  auto dlg = std::make_unique<RecordingDialog>();
  dlg->commands = &commands;
  DialogBoxParam(kTestDialog, nullptr, std::move(dlg), 0);
  EXPECT_TRUE(user.problems.empty());
}

TEST_F(UiTest, EditsFollowTheHandheldRules) {
  ScriptedUser user;
  std::vector<std::pair<int, int>> commands;
  user.OnDialog(kTestDialog, [&](ScriptedDialog& d) {
    auto* number = GetDlgItemAs<EditControl>(&d.dialog(), 1002);
    d.Type(1002, u"1a2b3");
    // The letters are dropped one by one and the digits around them stay; the whole input is not
    // rejected.
    EXPECT_EQ(d.Text(1002), u"123");  // letters cannot be typed into a number field
    number->SetText(u"x9");           // but the program may put anything there
    EXPECT_EQ(d.Text(1002), u"x9");
    // With the restriction lifted a letter can be typed, and the "x9" that the program put there
    // stays as it was.
    number->SetNumberOnly(false);
    d.TypeMore(1002, u"y");
    EXPECT_EQ(d.Text(1002), u"x9y");
    auto* name = GetDlgItemAs<EditControl>(&d.dialog(), 1001);
    name->SetLimitText(5);
    d.Type(1001, u"abcdefgh");
    // Typing stops at the limit of 5, so the first five of the eight characters remain.
    EXPECT_EQ(d.Text(1001), u"abcde");
    name->SetText(u"longer than five");  // the limit binds the user only
    EXPECT_EQ(d.Text(1001), u"longer than five");
    // Multi-line: CR LF line breaks; only the user's typing notifies.
    commands.clear();
    SetDlgItemText(&d.dialog(), 1006, u"one\r\n\r\ntwo");
    EXPECT_EQ(d.Text(1006), u"one\r\n\r\ntwo");
    EXPECT_TRUE(commands.empty());
    // One character typed gives exactly one notification, while the program's text above gave
    // none.
    d.TypeMore(1006, u"!");
    EXPECT_EQ(commands, (std::vector<std::pair<int, int>>{{1006, EN_CHANGE}}));
    auto* multi = GetDlgItemAs<EditControl>(&d.dialog(), 1006);
    // Reads the background colour the widget really uses, so the checks below compare what the
    // user sees and not a flag.
    auto base = [](Window* w) { return w->Widget()->palette().color(QPalette::Base); };
    const QColor writable = base(multi);
    multi->SetReadOnly(true);
    // The edit is visible, so the gesture itself goes through and records no problem; it is the
    // read-only edit that ignores the text.
    d.Type(1006, u"nothing");
    EXPECT_EQ(d.Text(1006), u"one\r\n\r\ntwo!");
    // What cannot be typed into does not look as if it could.
    EXPECT_EQ(base(multi), QApplication::palette().color(QPalette::Window));
    EXPECT_NE(base(multi), writable);
    multi->SetReadOnly(false);
    EXPECT_EQ(base(multi), writable);
    // A single-line edit notifies for the program's text too.
    commands.clear();
    SetDlgItemText(&d.dialog(), 1001, u"x");
    // The difference matters to handlers that set text themselves: doing so on a single-line edit
    // calls them again, on a multi-line one it does not.
    EXPECT_EQ(commands, (std::vector<std::pair<int, int>>{{1001, EN_CHANGE}}));
    d.Press(IDCANCEL);
  });
  auto dlg = std::make_unique<RecordingDialog>();
  dlg->commands = &commands;
  DialogBoxParam(kTestDialog, nullptr, std::move(dlg), 0);
  EXPECT_TRUE(user.problems.empty());
}

// Decides about each step of an up-down the way a program's dialog does. The control asks through
// OnNotify before it moves, then reports where it stands through OnScroll. The test changes
// refuseAbove and landOn between steps to pick the answer.
class SpinDialog : public RecordingDialog {
 public:
  int refuseAbove = 1000;
  int landOn = 0;
  std::vector<int> scrolls;
  intptr_t OnNotify(NotifyInfo& info) override {
    if (info.code != UDN_DELTAPOS) return 0;
    // A nonzero result refuses the step. With refuseAbove at 4, a step from 4 to 5 is refused and
    // the position stays at 4.
    if (info.pos + info.delta > refuseAbove) return 1;
    // info is passed by reference, so changing delta changes the step: from 4 with landOn 9 it
    // becomes 5. Zero switches this off, so 0 cannot be a target.
    if (landOn) info.delta = landOn - info.pos;
    return 0;
  }
  void OnScroll(Window*, int code, int pos) override {
    EXPECT_EQ(code, SB_THUMBPOSITION);
    scrolls.push_back(pos);
  }
};

TEST_F(UiTest, UpDownAsksBeforeEachStep) {
  ScriptedUser user;
  SpinDialog* spin = nullptr;
  user.OnDialog(kTestDialog, [&](ScriptedDialog& d) {
    auto* updown = GetDlgItemAs<UpDownControl>(&d.dialog(), 1008);
    // The buddy was never set by the test; the control picked the edit before it in the template.
    ASSERT_EQ(updown->Buddy(), d.dialog().Child(1007));
    // Aligned right, it takes the right end of its buddy.
    EXPECT_EQ(updown->WindowRect().right, d.dialog().Child(1007)->WindowRect().right + updown->WindowRect().Width());
    updown->SetRange(1, 10);
    updown->SetPos(3);
    // Setting the position also writes it into the buddy edit, so the number needs no code in the
    // dialog.
    EXPECT_EQ(d.Text(1007), u"3");
    d.Step(1008, +1);
    EXPECT_EQ(updown->GetPos(), 4);
    spin->refuseAbove = 4;
    d.Step(1008, +1);  // refused
    EXPECT_EQ(updown->GetPos(), 4);
    spin->refuseAbove = 1000;
    spin->landOn = 9;  // retargeted
    d.Step(1008, +1);
    EXPECT_EQ(updown->GetPos(), 9);
    EXPECT_EQ(d.Text(1007), u"9");
    spin->landOn = 0;
    d.Step(1008, +1);
    // The dialog allows this step, since 11 is below refuseAbove; it is the control's own range
    // that holds it at 10.
    d.Step(1008, +1);  // clamped at the maximum
    EXPECT_EQ(updown->GetPos(), 10);
    d.Type(1007, u"2");  // the buddy's number is the position
    EXPECT_EQ(updown->GetPos(), 2);
    d.Press(IDCANCEL);
  });
  auto dlg = std::make_unique<SpinDialog>();
  spin = dlg.get();
  SpinDialog* keep = spin;
  std::vector<int> scrolls;
  // The dialog is gone by the time DialogBoxParam returns, so its scrolls are copied out on
  // Cancel, the last moment when keep is still valid. OnCommand calls this hook before EndDialog.
  keep->onCommand = [&scrolls, keep](RecordingDialog&, int id) {
    if (id == IDCANCEL) scrolls = keep->scrolls;
  };
  DialogBoxParam(kTestDialog, nullptr, std::move(dlg), 0);
  // A scroll message follows every tap, refused or not.
  EXPECT_EQ(scrolls, (std::vector<int>{4, 4, 9, 10, 10}));
  EXPECT_TRUE(user.problems.empty());
}

// Control 1001 is a combo box here, although the same id is an edit in TestTemplate; the ids hold
// only within one dialog.
DialogTemplate ListViewTemplate() {
  DialogTemplate t;
  t.id = 902;
  t.title = u"Lists";
  t.cx = 118;
  t.cy = 136;
  t.style = WS_POPUP | WS_CAPTION | DS_CENTER;
  t.controls = {{1036, ControlClass::ListView, u"", 4, 20, 110, 96, LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS},
                {1001, ControlClass::ComboBox, u"", 4, 4, 80, 60, CBS_DROPDOWNLIST | CBS_SORT},
                {IDOK, ControlClass::Button, u"OK", 4, 118, 38, 14, BS_DEFPUSHBUTTON}};
  return t;
}

// Keeps a copy of each notification, since the reference is good only during the call, and returns
// 0 to let the control go on as usual.
class ListDialog : public RecordingDialog {
 public:
  std::vector<NotifyInfo> notes;
  intptr_t OnNotify(NotifyInfo& info) override {
    notes.push_back(info);
    return 0;
  }
};

TEST_F(UiTest, ListViewAndComboBehaveAsTheHandheldOnes) {
  RegisterDialogTemplate(ListViewTemplate());
  ScriptedUser user;
  ListDialog* ld = nullptr;
  std::vector<std::pair<int, int>> commands;
  user.OnDialog(902, [&](ScriptedDialog& d) {
    auto* combo = GetDlgItemAs<ComboBoxControl>(&d.dialog(), 1001);
    // "Zeta" starts at index 0 and moves to 1 when " <All>" sorts in front of it; its data 7 has
    // to move along, which the check after the selection confirms.
    combo->SetItemData(combo->AddString(u"Zeta"), 7);
    combo->SetItemData(combo->AddString(u" <All>"), 0);
    EXPECT_EQ(combo->GetCurSel(), -1);  // adding items selects nothing
    EXPECT_EQ(combo->GetItemText(0), u" <All>");
    // Choosing by the program must stay silent; only the user's choice below sends CBN_SELCHANGE.
    combo->SetCurSel(0);
    EXPECT_TRUE(commands.empty());
    d.Select(1001, 1);
    EXPECT_EQ(commands, (std::vector<std::pair<int, int>>{{1001, CBN_SELCHANGE}}));
    EXPECT_EQ(combo->GetItemData(combo->GetCurSel()), 7);

    auto* lv = GetDlgItemAs<ListViewControl>(&d.dialog(), 1036);
    lv->SetExtendedStyle(LVS_EX_FULLROWSELECT | LVS_EX_CHECKBOXES);
    EXPECT_EQ(lv->InsertColumn(0, u"Code", 80), 0);
    EXPECT_EQ(lv->InsertColumn(1, u"Value", 100), 1);
    EXPECT_EQ(lv->InsertItem(LV_APPEND, u"12", 12), 0);
    EXPECT_EQ(lv->InsertItem(LV_APPEND, u"112", 112), 1);
    // Inserting at 0 pushes the others down, so the rows are now 1, 12 and 112. That is why the
    // calls below find 112 in row 2 and 12 in row 1.
    EXPECT_EQ(lv->InsertItem(0, u"1", 1), 0);
    EXPECT_TRUE(lv->SetItemText(2, 1, u"Hundred and twelve"));
    // A row that does not exist is reported by false and must not be created by writing to it.
    EXPECT_FALSE(lv->SetItemText(5, 1, u"none"));
    EXPECT_EQ(lv->GetItemText(2, 1), u"Hundred and twelve");
    EXPECT_EQ(lv->GetItemData(2), 112);
    EXPECT_EQ(lv->GetItemData(3), -1);
    EXPECT_EQ(lv->FindItemByData(12), 1);
    // Check boxes: state image 1 unchecked, 2 checked.
    EXPECT_EQ(lv->GetItemState(1, LVIS_STATEIMAGEMASK), INDEXTOSTATEIMAGEMASK(1));
    // Done by the user, yet it appears in neither the selection mark checked next nor the
    // notifications compared at the end.
    d.ToggleItemCheck(1036, 1);
    EXPECT_EQ(lv->GetItemState(1, LVIS_STATEIMAGEMASK), INDEXTOSTATEIMAGEMASK(2));
    // Selection mark follows selection by the program and by the user.
    EXPECT_EQ(lv->GetSelectionMark(), -1);
    // The mask 0xFF takes in the selected and focused bits but not the state image bits above
    // them, so the check boxes stay as they are.
    lv->SetItemState(2, LVIS_SELECTED | LVIS_FOCUSED, 0xFF);
    EXPECT_EQ(lv->GetSelectionMark(), 2);
    EXPECT_EQ(lv->GetNextSelected(), 2);
    d.DoubleClick(1036, 0);
    EXPECT_EQ(lv->GetSelectionMark(), 0);
    d.ClickColumn(1036, 1);
    lv->SetColumnWidth(1, LVSCW_AUTOSIZE);
    EXPECT_GT(lv->GetColumnWidth(1), 60);
    // The width must follow the contents, so it may neither collapse nor stay at the 100 given on
    // insertion.
    EXPECT_NE(lv->GetColumnWidth(1), 100);
    EXPECT_TRUE(lv->DeleteColumn(1));
    EXPECT_EQ(lv->GetColumnCount(), 1);
    d.Press(IDOK);
  });
  auto dlg = std::make_unique<ListDialog>();
  ld = dlg.get();
  dlg->commands = &commands;
  std::vector<int> codes;
  // Runs while the dialog still exists and flattens the notes into plain numbers. A column click
  // becomes 1000 plus the column, so the click on column 1 shows as 1001 and its column is checked
  // along with its order.
  ld->onCommand = [&codes, ld](RecordingDialog&, int id) {
    if (id == IDOK)
      for (auto& n : ld->notes) codes.push_back(n.code == LVN_COLUMNCLICK ? 1000 + n.column : n.code);
  };
  DialogBoxParam(902, nullptr, std::move(dlg), 0);
  // The double click arrives as a click followed by a double click. The selection made by the
  // program and the toggled check box add nothing.
  EXPECT_EQ(codes, (std::vector<int>{NM_CLICK, NM_DBLCLK, 1001}));
  EXPECT_TRUE(user.problems.empty());
}

TEST_F(UiTest, LargeListViewFillIsOneBatch) {
  RegisterDialogTemplate(ListViewTemplate());
  ScriptedUser user;
  double seconds = 0;
  user.OnDialog(902, [&](ScriptedDialog& d) {
    auto* lv = GetDlgItemAs<ListViewControl>(&d.dialog(), 1036);
    lv->InsertColumn(0, u"Code", 80);
    lv->InsertColumn(1, u"Value", 120);
    auto start = std::chrono::steady_clock::now();
    // Redrawing stays off for the whole fill, the column sizing included, so that the view is
    // brought up to date once and not for each row.
    lv->SetRedraw(false);
    for (int r = 0; r < 200000; ++r) {
      // The digits are plain ASCII, so widening them one by one gives correct UTF-16.
      std::u16string code;
      for (char c : std::to_string(r)) code.push_back(static_cast<char16_t>(c));
      lv->InsertItem(r, code, r);
      lv->SetItemText(r, 1, u"Value of " + code);
    }
    lv->SetColumnWidth(1, LVSCW_AUTOSIZE);
    lv->SetRedraw(true);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(lv->GetItemCount(), 200000);
    EXPECT_EQ(lv->GetItemText(199999, 1), u"Value of 199999");
    // Selects and scrolls to a row far down, to show that the list works normally after the batch
    // and does not merely hold the rows.
    lv->SetItemState(150000, LVIS_SELECTED | LVIS_FOCUSED, 0xFF);
    EXPECT_TRUE(lv->EnsureVisible(150000));
    EXPECT_EQ(lv->GetSelectionMark(), 150000);
    d.Press(IDOK);
  });
  DialogBoxParam(902, nullptr, std::make_unique<RecordingDialog>(), 0);
  // The time is only printed; no limit is checked, because it depends on the machine.
  std::printf("200000-row list view fill: %.3f s\n", seconds);
}

// Notes each message before passing it on, and ends the message loop when the frame is destroyed.
// The default handling still has to run, because closing the frame depends on it.
class FrameRecorder : public FrameWindow {
 public:
  std::vector<unsigned>* messages = nullptr;
  intptr_t WindowProc(unsigned message, uintptr_t wParam, intptr_t lParam) override {
    // Commands are stored as 0x10000 plus their id, which keeps them apart from plain message
    // numbers; command 40003 becomes 0x10000 + 40003.
    if (messages) messages->push_back(message == WM_COMMAND ? 0x10000 + LOWORD(wParam) : message);
    if (message == WM_DESTROY) PostQuitMessage(3);
    return FrameWindow::WindowProc(message, wParam, lParam);
  }
};

TEST_F(UiTest, FrameMenuBarPostedMessagesAndQuit) {
  std::vector<unsigned> messages;
  auto frame = std::make_unique<FrameRecorder>();
  frame->messages = &messages;
  FrameWindow* f = CreateFrameWindow(std::move(frame), u"TEST_CLASS", u"Test frame");
  ASSERT_NE(f, nullptr);
  // Both the class and the title have to match; the next line has the right class with another
  // title and finds nothing.
  EXPECT_EQ(FindLocalWindow(u"TEST_CLASS", u"Test frame"), f);
  EXPECT_EQ(FindLocalWindow(u"TEST_CLASS", u"Other"), nullptr);
  MenuBarTemplate bar{108, {{40003, u"1>About", {}}, {40004, u"2>Options", {{40001, u"3>Preferences...", false}}}}};
  MenuBarWindow* m = CreateMenuBar(f, bar);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->ButtonCount(), 2);
  // A button without a menu gives -1, which differs from a menu that has no items.
  EXPECT_EQ(m->MenuItemCount(40003), -1);
  EXPECT_EQ(m->MenuItemCount(40004), 1);
  EXPECT_TRUE(m->SetMenuItemText(40004, 0, u"Preferences..."));
  // Filled by GetMenuItem on success. The second call asks for item 1 of a menu that holds one
  // item and must return false.
  MenuItemKind kind;
  std::u16string text;
  EXPECT_TRUE(m->GetMenuItem(40004, 0, kind, text));
  EXPECT_EQ(text, u"Preferences...");
  EXPECT_FALSE(m->GetMenuItem(40004, 1, kind, text));
  m->UserPress(0);
  m->UserPress(1);  // opens the menu: no command of its own
  m->UserChoose(40001);
  // The bar lies along the bottom edge over the full width, 320 - 294 = 26 pixels high.
  EXPECT_EQ(m->ScreenRect(), (Rect{0, 294, 240, 320}));

  // Drops what creating the frame and using the menu bar sent, so the exact comparison below sees
  // the posted message alone.
  messages.clear();
  PostMessage(f, WM_USER + 1, 0, 0);
  EXPECT_TRUE(messages.empty());  // posted: not yet
  PumpMessages();
  EXPECT_EQ(messages, (std::vector<unsigned>{WM_USER + 1}));
  // The default closes the frame; what is posted after that is dropped.
  PostMessage(f, WM_CLOSE, 0, 0);
  // Still in the queue when WM_CLOSE destroys its window, so it must never reach the window
  // procedure; the count below has to be 0.
  PostMessage(f, WM_USER + 2, 0, 0);
  int code = 0;
  // The 3 comes from PostQuitMessage in FrameRecorder: WM_CLOSE leads to WM_DESTROY, which posts
  // the quit that ends the loop.
  EXPECT_EQ(RunMessageLoop(), 3);
  EXPECT_EQ(std::count(messages.begin(), messages.end(), WM_USER + 2), 0);
  EXPECT_FALSE(IsWindow(f));
  // The loop has used up the quit message, so none may be left to end a later loop at once.
  EXPECT_FALSE(QuitMessagePosted(&code));
  EXPECT_FALSE(IsWindow(m));  // owned by the frame
}

// An exception out of a window procedure ends that message only.
class ThrowingFrame : public FrameWindow {
 public:
  intptr_t WindowProc(unsigned message, uintptr_t wParam, intptr_t lParam) override {
    // Thrown before the base class is called, so the message gets no further handling. The one
    // after it is counted to show that the loop survives.
    if (message == WM_USER + 7) throw std::runtime_error("a library gave up");
    if (message == WM_USER + 8) ++handled;
    return FrameWindow::WindowProc(message, wParam, lParam);
  }
  int handled = 0;
};

TEST_F(UiTest, AnExceptionInAHandlerEndsOnlyThatMessage) {
  auto frame = std::make_unique<ThrowingFrame>();
  // The frame is moved into the window layer on the next line; this pointer stays good until
  // DestroyWindow at the end.
  ThrowingFrame* raw = frame.get();
  FrameWindow* f = CreateFrameWindow(std::move(frame), u"THROW_CLASS", u"Throwing frame");
  ASSERT_NE(f, nullptr);
  // Both are queued before anything is pumped, so the second is already waiting when the first one
  // throws.
  PostMessage(f, WM_USER + 7, 0, 0);
  PostMessage(f, WM_USER + 8, 0, 0);
  PumpMessages();
  EXPECT_EQ(raw->handled, 1);
  DestroyWindow(f);
}

TEST_F(UiTest, ScreenshotsAndShellSizing) {
  ScriptedUser user;
  std::string path = ::testing::TempDir() + "/ui_test_dialog.png";
  user.OnDialog(kTestDialog, [&](ScriptedDialog& d) {
    // Taken first, before the calls below change the size of the dialog.
    EXPECT_TRUE(d.Screenshot(path));
    EXPECT_TRUE(SaveScreenshot(nullptr, path + ".screen.png"));
    ShellSizeDialog(&d.dialog(), SHIDIF_SIZEDLGFULLSCREEN | SHIDIF_SIPDOWN);
    EXPECT_EQ(d.dialog().WindowRect(), WorkArea());
    // With the input panel up, the same sizing request must leave room for it, so the height falls
    // by exactly INPUT_PANEL_HEIGHT.
    SetInputPanelState(true);
    ShellSizeDialog(&d.dialog(), SHIDIF_SIZEDLG);
    EXPECT_EQ(d.dialog().WindowRect().Height(), WorkArea().Height() - INPUT_PANEL_HEIGHT);
    // The panel state is set without naming a dialog, so it is put back here and does not carry
    // over to later tests.
    SetInputPanelState(false);
    d.Press(IDOK);
  });
  DialogBoxParam(kTestDialog, nullptr, std::make_unique<RecordingDialog>(), 0);
  FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  unsigned char sig[4] = {};
  EXPECT_EQ(std::fread(sig, 1, 4, f), 4u);
  std::fclose(f);
  // A PNG file begins with a non-text byte followed by the letters PNG, so the letters are looked
  // for from place 1 on.
  EXPECT_EQ(sig[1], 'P');
  EXPECT_EQ(sig[2], 'N');
}

}  // namespace

// Checks both sides of a text that is too long: it is reported as a problem, yet it can still be
// read back whole and shown in full by holding a finger on it. The dialog mixes texts that fit
// with texts that do not, so that false reports show up as well.
TEST_F(UiTest, TextsThatDoNotFitKeepTheFontAndStayReadable) {
  DialogTemplate t;
  t.id = 903;
  t.title = u"Fit";
  t.cx = 118;
  t.cy = 136;
  t.style = WS_POPUP | WS_CAPTION | DS_CENTER;
  t.controls = {{1000, ControlClass::Static, u"A label far too long for its place", 4, 4, 30, 8, 0},
                {1001, ControlClass::Static, u"Fits", 40, 4, 30, 8, 0},
                {1002, ControlClass::Button, u"&Much too long a caption", 4, 16, 40, 14, BS_PUSHBUTTON},
                {1005, ControlClass::ListBox, u"", 4, 34, 110, 30, WS_BORDER},
                {1036, ControlClass::ListView, u"", 4, 66, 110, 24, LVS_REPORT | LVS_SINGLESEL},
                {1037, ControlClass::ListView, u"", 4, 92, 110, 24, LVS_REPORT | LVS_NOCOLUMNHEADER},
                {IDOK, ControlClass::Button, u"OK", 4, 118, 38, 14, BS_DEFPUSHBUTTON}};
  RegisterDialogTemplate(t);
  const std::u16string longName = u"Household living conditions 2008, district of Krivky (west)";
  ScriptedUser user;
  user.OnDialog(903, [&](ScriptedDialog& d) {
    Dialog& dlg = d.dialog();
    const std::vector<std::string> problems = TextFitProblems();
    // Only the label 1000 and the button 1002 are too long, and they come in template order. Had
    // the font been shrunk to make room, a report would mention it, which the loop below rules
    // out.
    ASSERT_EQ(problems.size(), 2u);
    EXPECT_NE(problems[0].find("control 1000"), std::string::npos);
    EXPECT_NE(problems[1].find("control 1002"), std::string::npos);
    for (const std::string& p : problems) EXPECT_EQ(p.find("font"), std::string::npos) << p;
    // What the program reads back is the whole text, whatever is drawn.
    EXPECT_EQ(d.Text(1002), u"&Much too long a caption");
    EXPECT_EQ(UserPressAndHold(dlg.Child(1000)), u"A label far too long for its place");
    // A text that fits has nothing more to show, so holding it gives an empty string.
    EXPECT_EQ(UserPressAndHold(dlg.Child(1001)), u"");
    // Setting a text that fits clears the mark.
    dlg.Child(1000)->SetText(u"Short");
    // The count falls from 2 to 1: the shortened label drops out and the button remains.
    EXPECT_EQ(TextFitProblems().size(), 1u);

    auto* box = GetDlgItemAs<ListBoxControl>(&dlg, 1005);
    box->AddString(longName);
    EXPECT_EQ(UserPressAndHold(box, 0), longName);
    auto* lv = GetDlgItemAs<ListViewControl>(&dlg, 1036);
    lv->InsertColumn(0, u"Code", 40);
    lv->InsertColumn(1, u"Value", 60);
    lv->InsertItem(LV_APPEND, u"300732", 300732);
    lv->SetItemText(0, 1, longName);
    PumpMessages();
    // Holding the list box above left longName as the last text shown. Another control is held
    // here to replace it; otherwise the wait below would end at once without the gesture having
    // done anything.
    UserPressAndHold(dlg.Child(1002));
    ASSERT_NE(LastFullTextShown(), longName);
    // The real gesture: a finger held on the cell shows its whole text.
    QWidget* viewport = static_cast<QAbstractScrollArea*>(lv->Widget())->viewport();
    // In viewport coordinates: 20 pixels past the first column, so inside the second one, and 4
    // down, inside the only row.
    const QPoint cell(lv->GetColumnWidth(0) + 20, 4);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(cell), viewport->mapToGlobal(QPointF(cell)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    // Only the press is sent for now; the finger stays down until the release further below.
    QApplication::sendEvent(viewport, &press);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    // The full text appears after the finger has been held for a while, so messages are pumped
    // until it comes. The 3 seconds keep a failure from hanging the test, and the short sleep
    // keeps the loop from using a whole processor.
    while (LastFullTextShown() != longName && std::chrono::steady_clock::now() < until) {
      PumpMessages();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(LastFullTextShown(), longName);
    // Held far to the right, the whole text still stays on the handheld's screen, wrapped.
    Rect shown;
    // Fills shown with the place of the popup, so this has to hold before the edges are compared.
    ASSERT_TRUE(FullTextShown(&shown));
    EXPECT_GE(shown.left, 0);
    EXPECT_LE(shown.right, SCREEN_WIDTH);
    EXPECT_LE(shown.bottom, SCREEN_HEIGHT);
    // Hidden by the program while the finger is still down, so the check shows that no release is
    // needed for it.
    HideFullText();
    EXPECT_FALSE(FullTextShown());
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(cell), viewport->mapToGlobal(QPointF(cell)), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    // Completes the gesture, so the view is not left with a button it believes to be pressed.
    QApplication::sendEvent(viewport, &release);

    // A list without headers wraps a long item onto more lines.
    auto* alternatives = GetDlgItemAs<ListViewControl>(&dlg, 1037);
    // The column takes the full inner width, so a text longer than that has to wrap to be
    // readable.
    alternatives->InsertColumn(0, u"", alternatives->ClientRect().Width());
    alternatives->InsertItem(LV_APPEND, u"1. Wages", 1);
    alternatives->InsertItem(LV_APPEND, u"4. Money sent home by relatives who work abroad", 4);
    PumpMessages();
    auto* tree = static_cast<QAbstractItemView*>(alternatives->Widget());
    const int shortRow = tree->visualRect(tree->model()->index(0, 0)).height();
    // The first row is one line high and serves as the measure. More than one and a half times
    // that height can only mean a second line, while small differences in spacing stay below it.
    EXPECT_GT(tree->visualRect(tree->model()->index(1, 0)).height(), shortRow * 3 / 2);
    d.Press(IDOK);
  });
  DialogBoxParam(903, nullptr, std::make_unique<RecordingDialog>(), 0);
  EXPECT_TRUE(user.problems.empty());
}
