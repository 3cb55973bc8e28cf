// The UI utilities on real controls: query fills, selection by data, the
// report lists' columns and check boxes, the dialog layout.
#include "handheld/shell/tests/shell_testing.h"

namespace {

using Texts = std::vector<std::u16string>;

// A dialog made for these tests: a list box, a combo box, a report list.
constexpr int kListsDialog = 950;

void RegisterListsDialog() {
  DialogTemplate t;
  t.id = kListsDialog;
  t.title = u"Lists";
  t.cx = 120;
  t.cy = 140;
  t.style = WS_POPUP | WS_CAPTION | DS_CENTER;
  t.controls = {{1, ControlClass::ListBox, u"", 4, 4, 60, 40, LBS_NOTIFY | WS_BORDER},
                {2, ControlClass::ComboBox, u"", 66, 4, 50, 60, CBS_DROPDOWNLIST},
                {3, ControlClass::ListView, u"", 4, 48, 112, 60, LVS_REPORT | LVS_SINGLESEL},
                {4, ControlClass::Button, u"Bottom", 4, 120, 40, 14, BS_PUSHBUTTON},
                {5, ControlClass::Edit, u"", 50, 112, 60, 20, ES_MULTILINE | WS_BORDER}};
  RegisterDialogTemplate(t);
}

class UiUtilTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    RegisterListsDialog();
    ASSERT_TRUE(
        device->Exec("insert into codetbl_value values (7, 12, '12', 'Twelve'), (7, 112, '112', 'One hundred twelve'),"
                     " (7, 3, '3', 'Three'), (8, 1, '1', 'Other')"));
  }
  // Runs `body` inside the dialog on the screen.
  void InDialog(const std::function<void(Dialog&)>& body) {
    user->OnDialog(kListsDialog, [&](ScriptedDialog& d) {
      body(d.dialog());
      d.dialog().EndDialog(0);
    });
    DialogBoxParam(kListsDialog, nullptr, std::make_unique<Dialog>(), 0);
  }
};

TEST_F(UiUtilTest, ListBoxFillsSelectsAndCuts) {
  InDialog([&](Dialog& d) {
    WindowHandle list = GetDlgItem(&d, 1);
    EXPECT_EQ(ListBoxSelectByData(list, 5, true), -1);  // empty list
    ASSERT_TRUE(
        ListBoxFillFromQuery(list, u"select code, value2 from codetbl_value where codetbl_kod = 7 order by code"));
    EXPECT_EQ(ListBoxGetCount(list), 3);
    EXPECT_EQ(ListBoxGetCurSel(list), -1);  // a fill selects nothing
    EXPECT_EQ(ListBoxGetItemData(list, 1), 12);
    EXPECT_EQ(ListBoxSelectByData(list, 112, false), 2);
    EXPECT_EQ(ListBoxGetSelectedData(list), 112);
    EXPECT_EQ(ListBoxSelectByData(list, 999, false), -1);
    EXPECT_EQ(ListBoxGetCurSel(list), 2);  // kept when not asked to clear
    EXPECT_EQ(ListBoxSelectByData(list, 999, true), -1);
    EXPECT_EQ(ListBoxGetSelectedData(list), -1);
    // Equal data: the lowest index wins.
    ListBoxAddItem(list, u"Twelve again", 12);
    EXPECT_EQ(ListBoxSelectByData(list, 12, true), 1);
    char16_t buffer[6];
    EXPECT_EQ(ListBoxGetItemText(list, 2, buffer, 5), 18);
    EXPECT_EQ(std::u16string(buffer), u"One h");
    ListBoxReset(list);
    EXPECT_EQ(ListBoxGetCount(list), 0);
    // A query the store refuses is shown to the user; the list stays empty.
    user->Answer(IDOK);
    EXPECT_FALSE(ListBoxFillFromQuery(list, u"select kod, name from no_such_table"));
    EXPECT_EQ(ListBoxGetCount(list), 0);
  });
  ASSERT_EQ(user->boxes.size(), 1u);
  EXPECT_EQ(user->boxes[0].caption, u"Error");
  EXPECT_FALSE(WaitCursorShown());
}

TEST_F(UiUtilTest, ComboWithTheAllEntry) {
  InDialog([&](Dialog& d) {
    WindowHandle combo = GetDlgItem(&d, 2);
    ASSERT_TRUE(ComboFillFromQuery(combo, u"select kod, name from passports", true));
    auto* c = GetDlgItemAs<ComboBoxControl>(&d, 2);
    EXPECT_EQ(c->GetCount(), 1);
    EXPECT_EQ(c->GetItemText(0), u" <All>");
    EXPECT_EQ(ComboGetSelectedData(combo), 0);
    ASSERT_TRUE(ComboFillFromQuery(combo, u"select code, value2 from codetbl_value where codetbl_kod = 7", false));
    EXPECT_EQ(c->GetCurSel(), 0);
    EXPECT_EQ(ComboSelectByData(combo, 3, true), 2);
    EXPECT_EQ(ComboSelectByData(combo, 77, true), -1);
    EXPECT_EQ(ComboGetSelectedData(combo), -1);
    user->Answer(IDOK);
    EXPECT_FALSE(ComboFillFromQuery(combo, u"select nothing from nowhere", true));
    EXPECT_EQ(c->GetCount(), 1);  // the "all" entry stays, nothing selected
    EXPECT_EQ(c->GetCurSel(), -1);
  });
}

TEST_F(UiUtilTest, ReportListColumnsFillAndChecks) {
  InDialog([&](Dialog& d) {
    WindowHandle list = GetDlgItem(&d, 3);
    auto* lv = GetDlgItemAs<ListViewControl>(&d, 3);
    const int windowWidth = lv->WindowRect().Width();
    ASSERT_TRUE(ListViewFillFromQuery(
        list, u"select code, value2 from codetbl_value where CODETBL_KOD = 7 order by code", u"Code, Value"));
    ASSERT_EQ(lv->GetColumnCount(), 2);
    EXPECT_EQ(lv->GetColumnText(0), u"Code");
    EXPECT_EQ(lv->GetColumnText(1), u"Value");
    EXPECT_EQ(lv->GetColumnWidth(0), 80);
    EXPECT_NE(lv->GetColumnWidth(1), windowWidth - 82);  // re-fitted to "One hundred twelve"
    EXPECT_GT(lv->GetColumnWidth(1), 40);
    EXPECT_EQ(lv->GetItemCount(), 3);
    EXPECT_EQ(lv->GetItemText(2, 0), u"112");
    EXPECT_EQ(lv->GetItemText(2, 1), u"One hundred twelve");
    EXPECT_EQ(ListViewGetItemData(list, 1), 12);
    EXPECT_EQ(ListViewGetItemData(list, 7), -1);
    EXPECT_EQ(ListViewGetSelectedData(list), -1);
    EXPECT_EQ(ListViewSelectByData(list, 112), 2);
    EXPECT_EQ(ListViewGetSelectedData(list), 112);
    EXPECT_EQ(ListViewSelectByData(list, 5), -1);

    // A column list without a comma: one column as wide as the window less 2.
    ASSERT_TRUE(ListViewFillFromQuery(list, u"select code, value2 from codetbl_value where CODETBL_KOD = 8", u"Code"));
    ASSERT_EQ(lv->GetColumnCount(), 1);
    EXPECT_EQ(lv->GetItemText(0, 0), u"1");

    // Alternatives with check boxes, appended one by one.
    lv->DeleteAllItems();
    lv->DeleteColumn(0);
    ASSERT_TRUE(ListViewInit(list, 3, true));
    EXPECT_EQ(ListViewInsertItem(list, u"1. Yes", 1, LV_APPEND), 0);
    EXPECT_EQ(ListViewInsertItem(list, u"2. No", 2, LV_APPEND), 1);
    EXPECT_FALSE(ListViewIsCheckedByData(list, 2));
    EXPECT_TRUE(ListViewSetCheckByData(list, 2, true));
    EXPECT_TRUE(ListViewIsCheckedByData(list, 2));
    EXPECT_FALSE(ListViewSetCheckByData(list, 9, true));
    EXPECT_FALSE(ListViewIsCheckedByData(list, 9));  // no item has it
    lv->UserToggleCheck(0);
    EXPECT_TRUE(ListViewIsCheckedByData(list, 1));
  });
}

LayoutEntry Entry(int32_t id, int32_t mx, int32_t my, int32_t gw, int32_t gh) {
  return LayoutEntry{id, 0, 0, 0, 0, mx, 1, my, 1, gw, 1, gh, 1};
}

TEST_F(UiUtilTest, LayoutFollowsTheSizeChange) {
  InDialog([&](Dialog& d) {
    LayoutEntry entries[] = {Entry(4, 0, 1, 0, 0), Entry(5, 0, 0, 0, 1)};
    DialogLayout layout{false, entries, 2};
    Window* button = d.Child(4);
    Window* edit = d.Child(5);
    const Rect buttonBefore = button->WindowRect(), editBefore = edit->WindowRect();
    ApplyDialogLayout(&d, layout);  // not captured: nothing
    EXPECT_EQ(button->WindowRect(), buttonBefore);
    CaptureDialogLayout(&d, layout);
    EXPECT_TRUE(layout.captured);
    EXPECT_EQ(entries[0].top, buttonBefore.top);
    ApplyDialogLayout(&d, layout);  // at the captured size: as it was
    EXPECT_EQ(button->WindowRect(), buttonBefore);
    EXPECT_EQ(edit->WindowRect(), editBefore);
    // 30 pixels shorter: the button moves up, the edit gives up the height.
    Rect r = d.WindowRect();
    d.Move(r.left, r.top, r.Width() + 10, r.Height() - 30);
    ApplyDialogLayout(&d, layout);
    EXPECT_EQ(button->WindowRect().top, buttonBefore.top - 30);
    EXPECT_EQ(button->WindowRect().left, buttonBefore.left);  // horizontal changes move nothing
    EXPECT_EQ(edit->WindowRect().top, editBefore.top);
    EXPECT_EQ(edit->WindowRect().Height(), editBefore.Height() - 30);
  });
}

TEST_F(UiUtilTest, ShellInitDialogFlagsAndWaitCursorNesting) {
  SetInputPanelState(true);
  EXPECT_EQ(ShellInitDialogFlags(-1, false), 2u);
  EXPECT_EQ(ShellInitDialogFlags(-1, true), 3u);
  SetInputPanelState(false);
  EXPECT_EQ(ShellInitDialogFlags(-1, false), 12u);
  EXPECT_EQ(ShellInitDialogFlags(1, false), 2u);
  EXPECT_EQ(ShellInitDialogFlags(0, true), 13u);

  SetWaitCursor(false);  // an off without an on changes nothing
  EXPECT_FALSE(WaitCursorShown());
  SetWaitCursor(true);
  SetWaitCursor(true);
  EXPECT_TRUE(WaitCursorShown());
  SetWaitCursor(false);
  EXPECT_TRUE(WaitCursorShown());
  SetWaitCursor(false);
  EXPECT_FALSE(WaitCursorShown());
}

}  // namespace
