// The UI utilities of QERN's dialogs: lists and combo boxes filled from
// queries, the localisation of dialogs and the menu bar, the input panel,
// the progress window and dialog layouts.
#include "handheld/ui/uiutil.h"

#include <algorithm>
#include <vector>

#include "handheld/base/language.h"
#include "handheld/base/resource_ids.h"
#include "handheld/db/db.h"
#include "handheld/ui/dialogs.h"
#include "platform/text/code_pages.h"
#include "platform/text/text.h"

namespace {

// Capacity handed to LoadText and TranslateCaption. Window texts are cut to one less, 299
// characters, before they are translated.
constexpr int kTextBuffer = 300;

// Turns the key field of a row into the 32-bit item data. Reals and dates lose their fraction
// toward zero, so 7.9 becomes 7. Null, empty and text values give 0, the same value the "All"
// entry of a combo box carries.
int32_t ValueAsInt32(const DbValue& v) {
  if (v.IsInteger()) return static_cast<int32_t>(v.integer());
  if (v.kind() == DbValueKind::Float64 || v.kind() == DbValueKind::Float32 || v.kind() == DbValueKind::Date)
    return static_cast<int32_t>(v.real());
  return 0;
}

// Text fields are taken directly and nulls become an empty string; other kinds go through the
// recordset's own text form. The last check matters because a std::u16string must not be built
// from a null pointer.
std::u16string FieldText(DbRecordset& rs, int index) {
  DbValue v = rs.GetValue(index);
  if (v.kind() == DbValueKind::Text) return v.text();
  if (v.kind() == DbValueKind::Null || v.kind() == DbValueKind::Empty) return {};
  const char16_t* t = rs.GetText(index);
  return t ? std::u16string(t) : std::u16string();
}

// Strips spaces and tabs only. For an all-blank piece the first loop brings b up to e, the second
// has nothing left to do, and the result is empty.
std::u16string Trimmed(std::u16string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == u' ' || s[b] == u'\t')) ++b;
  while (e > b && (s[e - 1] == u' ' || s[e - 1] == u'\t')) --e;
  return std::u16string(s.substr(b, e - b));
}

// Switches a list's redrawing off for a scope.
template <class List>
class RedrawOff {
 public:
  explicit RedrawOff(List* l) : list_(l) {
    if (list_) list_->SetRedraw(false);
  }
  // Runs on every way out of a fill function, so a failed query cannot leave the list with its
  // redrawing off.
  ~RedrawOff() {
    if (list_) list_->SetRedraw(true);
  }
  // A copy would switch redrawing back on when it dies, while the original scope is still filling
  // the list.
  RedrawOff(const RedrawOff&) = delete;
  RedrawOff& operator=(const RedrawOff&) = delete;

 private:
  // Not owned; the control must outlive the scope.
  List* list_;
};

// Ties the wait cursor to a scope, so the early returns of the fill functions switch it off as
// well.
class WaitCursor {
 public:
  WaitCursor() { SetWaitCursor(true); }
  ~WaitCursor() { SetWaitCursor(false); }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;
};

// The cast gives null both for a null handle and for a control of another class, so callers need
// one check to cover the two cases.
ListBoxControl* AsListBox(WindowHandle w) { return dynamic_cast<ListBoxControl*>(w); }
ComboBoxControl* AsCombo(WindowHandle w) { return dynamic_cast<ComboBoxControl*>(w); }

// Selects the first item holding `data` in a list or combo box; -1 when none
// does (the selection cleared when asked).
template <typename Control>
int SelectByData(Control* control, int32_t data, bool clearWhenMissing) {
  if (!control) return -1;
  // The search goes up from index 0, so among items with equal data the lowest index is selected.
  for (int i = 0; i < control->GetCount(); ++i)
    if (control->GetItemData(i) == data) {
      control->SetCurSel(i);
      return i;
    }
  // Without this the earlier selection stays in place although -1 is returned.
  if (clearWhenMissing) control->SetCurSel(-1);
  return -1;
}

ListViewControl* AsListView(WindowHandle w) { return dynamic_cast<ListViewControl*>(w); }

// ---- the progress window

WindowHandle progressWindow = nullptr;

// The modeless window behind the progress functions. Its text id travels from CreateDialogParam to
// OnInitDialog, on to OnUserMessage as WM_USER, and ends in SetText; ready-made strings from
// ShowProgressText enter at SetText directly.
class ProgressDialog : public Dialog {
 public:
  bool OnInitDialog(intptr_t textId) override {
    ShowInputPanel(false);
    // Translation comes before the text is set, so the progress text itself does not pass through
    // TranslateCaption.
    LocalizeDialog(this, IDD_PROGRESS);
    SendMessage(this, WM_USER, 0, textId);
    return true;
  }
  intptr_t OnUserMessage(unsigned message, uintptr_t, intptr_t textId) override {
    if (message != WM_USER) return 0;
    // Id 0 clears the line instead of loading a text.
    SetText(textId ? LoadText(static_cast<int>(textId), kTextBuffer) : std::u16string());
    return 0;
  }
  // The long operation does not return to the loop: paint at once.
  void SetText(const std::u16string& text) {
    SetDlgItemText(this, IDC_PROGRESS_TEXT, text);
    Update();
  }
  void OnDestroy() override {
    // Covers a window destroyed by some other way than CloseProgressWindow. The comparison keeps a
    // dying window from wiping the handle of a different one.
    if (progressWindow == this) progressWindow = nullptr;
  }
};

}  // namespace

// ---------------------------------------------------------------------------
// Localization on windows.

void LocalizeDialog(WindowHandle dialog, int section) {
  if (!IsWindow(dialog)) return;
  // The title is translated in place: the current text is the input, and what TranslateCaption
  // makes of it replaces it.
  dialog->SetText(TranslateCaption(section, dialog->Text().substr(0, kTextBuffer - 1), kTextBuffer));
  for (Window* child : dialog->Children()) {
    const std::u16string cls = child->ClassName();
    // Other classes are passed over, so the contents of edit fields, lists and combo boxes are not
    // treated as captions. Only the children that Children() returns are visited; there is no
    // descent into them.
    if (!WideEqualsNoCase(cls, u"BUTTON") && !WideEqualsNoCase(cls, u"STATIC")) continue;
    std::u16string text = child->Text().substr(0, kTextBuffer - 1);
    child->SetText(TranslateCaption(section, text, kTextBuffer));
  }
}

void LocalizeMenuBar(WindowHandle menuBar) {
  auto* bar = dynamic_cast<MenuBarWindow*>(menuBar);
  if (!bar) return;
  // Looks at no more than ten positions and stops at the first one without a button, so buttons
  // must stand without gaps.
  for (int position = 0; position < 10; ++position) {
    int command = 0;
    std::u16string text;
    if (!bar->GetButton(position, command, text)) break;
    bar->SetButtonText(position, TranslateCaption(MENU_SECTION, text.substr(0, kTextBuffer - 1), kTextBuffer));
    // A negative count marks a button without a drop-down menu; its caption is already translated
    // by now.
    if (bar->MenuItemCount(command) < 0) continue;
    MenuItemKind kind;
    // Entries that are not strings are skipped but still counted, because item is the position
    // within the menu. The loop ends when GetMenuItem finds no entry at that position.
    for (int item = 0; bar->GetMenuItem(command, item, kind, text); ++item)
      if (kind == MenuItemKind::String)
        bar->SetMenuItemText(command, item,
                             TranslateCaption(MENU_SECTION, text.substr(0, kTextBuffer - 1), kTextBuffer));
  }
}

// ---------------------------------------------------------------------------
// Progress window.

WindowHandle ShowProgressWindow(WindowHandle parent, int textId) {
  // Closing the previous window first keeps the number of progress windows at one. The global is
  // set only once CreateDialogParam returns, so during OnInitDialog ProgressWindow() still gives
  // null.
  CloseProgressWindow();
  progressWindow = CreateDialogParam(IDD_PROGRESS, parent, std::make_unique<ProgressDialog>(), textId);
  if (progressWindow) progressWindow->Update();
  return progressWindow;
}

void CloseProgressWindow() {
  // The global is emptied before the window is destroyed. Code that runs during the destruction
  // then finds no progress window, and OnDestroy has nothing to clear. Calling this with no window
  // open does nothing.
  WindowHandle w = progressWindow;
  progressWindow = nullptr;
  if (w) DestroyWindow(w);
}

// The stored handle is checked each time, so callers get null and not a handle whose window is
// gone.
WindowHandle ProgressWindow() { return IsWindow(progressWindow) ? progressWindow : nullptr; }

// The progress text set through the host (SetProgressText of base) lands here.
void ShowProgressText(const std::u16string& text) {
  // With no progress window the cast yields null and the text is dropped.
  if (auto* p = dynamic_cast<ProgressDialog*>(ProgressWindow())) p->SetText(text);
}

// ---------------------------------------------------------------------------
// List boxes.

bool ListBoxFillFromQuery(WindowHandle listBox, const std::u16string& sql) {
  ListBoxControl* list = AsListBox(listBox);
  if (!list) return false;
  // The order of declaration counts: locals die in reverse, so the recordset goes before the
  // connection it was built on.
  DbConnection connection(DatabasePath);
  ReportingRecordset rs(connection);
  RedrawOff<ListBoxControl> redraw(list);
  // Emptied before the query runs, so a failing query leaves an empty list and not the old rows. A
  // query that yields no rows also leaves it empty, but returns true.
  list->ResetContent();
  WaitCursor wait;
  if (!rs.Open(sql, DbCursorType::ForwardOnly, DbLockType::ReadOnly, DbSourceKind::Text) || !rs.IsOpen()) return false;
  for (rs.MoveFirst(); !rs.IsEof(); rs.MoveNext()) {
    const int32_t data = ValueAsInt32(rs.GetValue(0));
    // The key is attached at the index AddString returns, not at a running counter, so it stays
    // with its text wherever the box places the new item.
    list->SetItemData(list->AddString(FieldText(rs, 1)), data);
  }
  rs.Close();
  return true;
}

bool ListBoxAddItem(WindowHandle listBox, std::u16string_view text, int32_t data) {
  ListBoxControl* list = AsListBox(listBox);
  if (!list) return false;
  list->SetItemData(list->AddString(text), data);
  return true;
}

// Returns the index it was given, whether or not a selection was made, so the result does not
// confirm anything.
int ListBoxSetCurSel(WindowHandle listBox, int index) {
  if (ListBoxControl* list = AsListBox(listBox)) list->SetCurSel(index);
  return index;
}

// A handle that is not a list box counts as an empty one.
int ListBoxGetCount(WindowHandle listBox) {
  ListBoxControl* list = AsListBox(listBox);
  return list ? list->GetCount() : 0;
}

int ListBoxSelectByData(WindowHandle listBox, int32_t data, bool clearWhenMissing) {
  return SelectByData(AsListBox(listBox), data, clearWhenMissing);
}

int ListBoxGetCurSel(WindowHandle listBox) {
  ListBoxControl* list = AsListBox(listBox);
  return list ? list->GetCurSel() : -1;
}

int32_t ListBoxGetItemData(WindowHandle listBox, int index) {
  ListBoxControl* list = AsListBox(listBox);
  return list ? list->GetItemData(index) : LB_ERR;
}

// -1 means nothing is selected, so a row whose key is -1 cannot be told apart from that.
int32_t ListBoxGetSelectedData(WindowHandle listBox) {
  const int sel = ListBoxGetCurSel(listBox);
  return sel < 0 ? -1 : ListBoxGetItemData(listBox, sel);
}

// On LB_ERR the buffer holds an empty string, except when it is null or the limit is negative;
// then nothing is written. A limit of 0 stores just the terminator and still returns the item's
// length.
int ListBoxGetItemText(WindowHandle listBox, int index, char16_t* buffer, int limit) {
  ListBoxControl* list = AsListBox(listBox);
  if (!buffer || limit < 0) return LB_ERR;
  buffer[limit] = 0;
  if (!list) {
    buffer[0] = 0;
    return LB_ERR;
  }
  const int length = list->GetTextLen(index);
  if (length < 0) {
    buffer[0] = 0;
    return LB_ERR;
  }
  const std::u16string text = list->GetItemText(index);
  // Item "Paper" with limit 3 stores "Pap" and a terminator but returns 5; a result above the
  // limit tells the caller that the text was cut.
  const int n = std::min(limit, length);
  std::copy(text.begin(), text.begin() + n, buffer);
  buffer[n] = 0;
  return length;
}

void ListBoxReset(WindowHandle listBox) {
  if (ListBoxControl* list = AsListBox(listBox)) list->ResetContent();
}

// ---------------------------------------------------------------------------
// Combo boxes.

bool ComboFillFromQuery(WindowHandle comboBox, const std::u16string& sql, bool withAll) {
  ComboBoxControl* combo = AsCombo(comboBox);
  if (!combo) return false;
  DbConnection connection(DatabasePath);
  ReportingRecordset rs(connection);
  combo->ResetContent();
  // Added before the query runs, so the entry is there even when the query then fails.
  if (withAll) combo->SetItemData(combo->AddString(LoadText(IDS_ALL, 100)), 0);
  if (!rs.Open(sql, DbCursorType::ForwardOnly, DbLockType::ReadOnly, DbSourceKind::Text) || !rs.IsOpen()) return false;
  for (rs.MoveFirst(); !rs.IsEof(); rs.MoveNext()) {
    const int32_t data = ValueAsInt32(rs.GetValue(0));
    combo->SetItemData(combo->AddString(FieldText(rs, 1)), data);
  }
  rs.Close();
  // The "All" entry is looked up by its data 0 and not by position, so it is found wherever the
  // box put it. Without it the first row becomes the selection.
  if (withAll)
    ComboSelectByData(comboBox, 0, true);
  else
    combo->SetCurSel(0);
  return true;
}

bool ComboAddItemById(WindowHandle comboBox, int textId, int32_t data) {
  ComboBoxControl* combo = AsCombo(comboBox);
  if (!combo) return false;
  combo->SetItemData(combo->AddString(LoadText(textId, kTextBuffer)), data);
  return true;
}

// As with list boxes, the argument comes back unchanged and says nothing about the selection.
int ComboSetCurSel(WindowHandle comboBox, int index) {
  if (ComboBoxControl* combo = AsCombo(comboBox)) combo->SetCurSel(index);
  return index;
}

int ComboSelectByData(WindowHandle comboBox, int32_t data, bool clearWhenMissing) {
  return SelectByData(AsCombo(comboBox), data, clearWhenMissing);
}

int32_t ComboGetSelectedData(WindowHandle comboBox) {
  ComboBoxControl* combo = AsCombo(comboBox);
  if (!combo) return -1;
  const int sel = combo->GetCurSel();
  // The check keeps a missing selection from being used as an index; -1 stands for both no
  // selection and a wrong control.
  return sel < 0 ? -1 : combo->GetItemData(sel);
}

// ---------------------------------------------------------------------------
// Report lists.

bool ListViewInit(WindowHandle listView, int itemCount, bool checkBoxes) {
  ListViewControl* list = AsListView(listView);
  if (!list) return false;
  list->SetExtendedStyle(LVS_EX_FULLROWSELECT | (checkBoxes ? LVS_EX_CHECKBOXES : 0));
  // Only a hint for the expected size; no items are created here.
  if (itemCount > 0) list->SetItemCountHint(itemCount);
  // One column with an empty header across the whole client width, so the list shows plain lines.
  // A fill with named columns deletes it again.
  list->InsertColumn(0, u"", list->ClientRect().Width());
  return true;
}

bool ListViewFillFromQuery(WindowHandle listView, const std::u16string& sql, const char16_t* columns) {
  ListViewControl* list = AsListView(listView);
  if (!list) return false;
  DbConnection connection(DatabasePath);
  ReportingRecordset rs(connection);
  list->DeleteAllItems();
  RedrawOff<ListViewControl> redraw(list);
  WaitCursor wait;
  // Sets the style and the single default column. When columns are named, the block below replaces
  // that column.
  ListViewInit(listView, 0, false);
  int columnCount = 0;
  if (columns) {
    // The remaining columns move down after each deletion, so index 0 is deleted every time. Ten
    // rounds remove the default column and those of an earlier fill, which limits a list to ten
    // columns.
    for (int i = 0; i < 10; ++i) list->DeleteColumn(0);
    const int windowWidth = list->WindowRect().Width();
    std::vector<std::u16string> pieces;
    std::u16string_view rest(columns);
    for (;;) {
      size_t comma = rest.find(u',');
      // When no comma is left, substr with npos takes the rest of the string. There is always one
      // more piece than commas: "Code, Value" gives "Code" and "Value", and a trailing comma adds
      // an empty header.
      pieces.push_back(Trimmed(rest.substr(0, comma)));
      if (comma == std::u16string_view::npos) break;
      rest = rest.substr(comma + 1);
    }
    int used = 0;
    for (size_t i = 0; i < pieces.size(); ++i) {
      const bool last = i + 1 == pieces.size();
      // Every column but the last is 80 wide. In a window 240 wide with three columns the last
      // gets 240 - 160 - 2 = 78.
      const int width = last ? windowWidth - used - 2 : 80;
      list->InsertColumn(static_cast<int>(i), pieces[i], width);
      used += width;
    }
    columnCount = static_cast<int>(pieces.size());
  }
  // Headers are already in place here, so a failing query leaves a list with columns and no rows.
  if (!rs.Open(sql, DbCursorType::ForwardOnly, DbLockType::ReadOnly, DbSourceKind::Text) || !rs.IsOpen()) return false;
  int row = 0;
  for (rs.MoveFirst(); !rs.IsEof(); rs.MoveNext(), ++row) {
    if (columns) {
      const char16_t* text0 = rs.GetText(0);
      // Copied into a string before the next call on the recordset, so the text does not depend on
      // how long the returned pointer stays valid.
      const std::u16string itemText = text0 ? text0 : u"";
      const int item = list->InsertItem(row, itemText, ValueAsInt32(rs.GetValue(0)));
      for (int i = 1; i < columnCount; ++i) {
        const char16_t* t = rs.GetText(i);
        // Field i goes to column i. If the row was not inserted or a cell is refused, the rest of
        // this row is skipped and the fill goes on with the next one.
        if (item < 0 || !list->SetItemText(item, i, t ? t : u"")) break;
      }
    } else {
      list->InsertItem(LV_APPEND, FieldText(rs, 1), ValueAsInt32(rs.GetValue(0)));
    }
  }
  rs.Close();
  // The last column takes its values' width, never less than its header's or
  // the room left: with no row matching, "Value" must not shrink to "V".
  if (columns && columnCount > 0) list->SetColumnWidth(columnCount - 1, LVSCW_AUTOSIZE_USEHEADER);
  return true;
}

int ListViewInsertItem(WindowHandle listView, std::u16string_view text, int32_t data, int index) {
  ListViewControl* list = AsListView(listView);
  if (!list) return -1;
  const int item = list->InsertItem(index, text, data);
  // The column is fitted again after each insertion, so a longer text added later is not cut off.
  if (item >= 0) list->SetColumnWidth(0, LVSCW_AUTOSIZE);
  return item;
}

bool ListViewSetSubItemText(WindowHandle listView, int item, int column, std::u16string_view text) {
  ListViewControl* list = AsListView(listView);
  return list && list->SetItemText(item, column, text);
}

int ListViewSelectByData(WindowHandle listView, int32_t data) {
  ListViewControl* list = AsListView(listView);
  if (!list) return -1;
  const int item = list->FindItemByData(data);
  if (item < 0) return -1;
  // The mask covers the low eight state bits: focus and selection are set and the others among
  // them cleared. The check mark lies from bit 12 up and is left alone.
  list->SetItemState(item, LVIS_FOCUSED | LVIS_SELECTED, 0xFF);
  list->EnsureVisible(item);
  return item;
}

bool ListViewSetCheckByData(WindowHandle listView, int32_t data, bool checked) {
  ListViewControl* list = AsListView(listView);
  if (!list) return false;
  const int item = list->FindItemByData(data);
  if (item < 0) return false;
  // A check box is kept as a state image: 1 is unchecked (0x1000) and 2 is checked (0x2000). The
  // mask limits the change to these bits, so the selection stays.
  return list->SetItemState(item, INDEXTOSTATEIMAGEMASK(checked ? 2 : 1), LVIS_STATEIMAGEMASK);
}

bool ListViewIsCheckedByData(WindowHandle listView, int32_t data) {
  ListViewControl* list = AsListView(listView);
  if (!list) return false;
  const int item = list->FindItemByData(data);
  if (item < 0) return false;
  // Shifting by 12 brings the image number back: 0x2000 gives 2, which is checked, and 0x1000
  // gives 1, which is not.
  return (list->GetItemState(item, LVIS_STATEIMAGEMASK) >> 12) != 1;
}

int32_t ListViewGetItemData(WindowHandle listView, int index) {
  ListViewControl* list = AsListView(listView);
  int32_t data = -1;
  return list && list->GetItemData(index, data) ? data : -1;
}

int32_t ListViewGetSelectedData(WindowHandle listView) {
  ListViewControl* list = AsListView(listView);
  if (!list) return -1;
  // Goes by the list's selection mark; a negative mark means there is none.
  const int mark = list->GetSelectionMark();
  return mark < 0 ? -1 : ListViewGetItemData(listView, mark);
}

// ---------------------------------------------------------------------------
// Input panel and dialog shape.

unsigned ShellInitDialogFlags(int panelState, bool doneButton) {
  const bool up = panelState < 0 ? InputPanelState() : panelState != 0;
  // With the panel up the dialog is sized to the room beside it; with the panel down it takes the
  // full screen and the panel is lowered.
  unsigned flags = up ? SHIDIF_SIZEDLG : (SHIDIF_SIZEDLGFULLSCREEN | SHIDIF_SIPDOWN);
  if (doneButton) flags |= SHIDIF_DONEBUTTON;
  return flags;
}

int ShellInitDialog(WindowHandle dialog, int panelState, bool doneButton) {
  return ShellSizeDialog(dialog, ShellInitDialogFlags(panelState, doneButton)) ? 1 : 0;
}

// Records the starting shape that ApplyDialogLayout works from. The caller owns the entries array
// and must have filled in ids, fractions and count beforehand. A control that is not found keeps
// the rectangle its entry already had.
void CaptureDialogLayout(WindowHandle dialog, DialogLayout& layout) {
  if (!IsWindow(dialog)) return;
  Rect client = dialog->ClientRect();
  layout.left = client.left;
  layout.top = client.top;
  layout.right = client.right;
  layout.bottom = client.bottom;
  for (int32_t i = 0; i < layout.count; ++i) {
    LayoutEntry& e = layout.entries[i];
    Window* control = dialog->Child(e.id);
    if (!control) continue;
    Rect r = control->ScreenRect();
    int ox = 0, oy = 0;
    // Move takes positions relative to the parent, so the parent's client origin is subtracted:
    // screen left 30 with an origin of 10 is stored as 20.
    control->Parent()->ClientOrigin(ox, oy);
    e.left = r.left - ox;
    e.top = r.top - oy;
    e.right = r.right - ox;
    e.bottom = r.bottom - oy;
  }
  layout.captured = true;
}

// Places each control from its captured rectangle and not from where it is now, so repeated
// resizing does not pile up rounding errors. Does nothing until a layout has been captured.
void ApplyDialogLayout(WindowHandle dialog, DialogLayout& layout) {
  if (!layout.captured || !IsWindow(dialog)) return;
  Rect client = dialog->ClientRect();
  // Negative when the dialog has become smaller than at capture, for example after the input panel
  // came up.
  const int32_t dw = client.Width() - (layout.right - layout.left);
  const int32_t dh = client.Height() - (layout.bottom - layout.top);
  for (int32_t i = 0; i < layout.count; ++i) {
    const LayoutEntry& e = layout.entries[i];
    Window* control = dialog->Child(e.id);
    if (!control) continue;
    // Integer division truncates toward zero, as the platform's does.
    const int32_t x = e.left + (e.moveXNum * dw) / e.moveXDen;
    const int32_t y = e.top + (e.moveYNum * dh) / e.moveYDen;
    const int32_t w = (e.right - e.left) + (e.widthNum * dw) / e.widthDen;
    // With dh = -45 and a fraction of 1/2 the change is -22, so a control 100 high becomes 78.
    // Multiplying comes first because 1/2 alone would be 0. Every denominator must be nonzero,
    // even for a part that does not change; use 0/1 there.
    const int32_t h = (e.bottom - e.top) + (e.heightNum * dh) / e.heightDen;
    control->Move(x, y, w, h, false);
  }
  // One repaint after all the moves.
  dialog->Invalidate();
}

void SetInputPanelForLanguage(int language) {
  const InputPanelLayout english{u"abc", {u"qwertyuiop[]", u"asdfghjkl;'", u"zxcvbnm?!/"}};
  const InputPanelLayout german{u"abc", {u"qwertzuiop\u00FC+", u"asdfghjkl\u00F6\u00E4", u"yxcvbnm\u00DF?!"}};
  const InputPanelLayout russian{u"\u0430\u0431\u0432",
                                 {u"\u0439\u0446\u0443\u043A\u0435\u043D\u0433\u0448\u0449\u0437\u0445\u044A",
                                  u"\u0444\u044B\u0432\u0430\u043F\u0440\u043E\u043B\u0434\u0436\u044D",
                                  u"\u044F\u0447\u0441\u043C\u0438\u0442\u044C\u0431\u044E\u0451"}};
  const InputPanelLayout ukrainian{u"\u0430\u0431\u0432",
                                   {u"\u0439\u0446\u0443\u043A\u0435\u043D\u0433\u0448\u0449\u0437\u0445\u0457",
                                    u"\u0444\u0456\u0432\u0430\u043F\u0440\u043E\u043B\u0434\u0436\u0454",
                                    u"\u044F\u0447\u0441\u043C\u0438\u0442\u044C\u0431\u044E\u0491'"}};
  std::vector<InputPanelLayout> wanted;
  switch (language) {
    case LANG_RUSSIAN: wanted = {russian, english}; break;
    case LANG_UKRAINIAN: wanted = {ukrainian, english}; break;
    case LANG_GERMAN: wanted = {german, russian}; break;
    default: wanted = {english, russian}; break;
  }
  std::vector<InputPanelLayout> layouts;
  // A copy on purpose: the rows are thinned out below.
  for (InputPanelLayout layout : wanted) {
    bool letters = false;
    for (std::u16string& row : layout.rows) {
      // Keys are tested one at a time, so a single letter missing from the code page costs that
      // key and not the whole row.
      std::u16string kept;
      for (char16_t c : row)
        if (FindCharacterOutsideCodePage(std::u16string(1, c)) == std::u16string::npos) kept += c;
      row = kept;
      for (char16_t c : row) letters = letters || c > 0x7F || (c >= u'a' && c <= u'z');
    }
    // A layout with nothing but punctuation left is dropped. On a code page without Cyrillic, the
    // Ukrainian one keeps only its apostrophe and is not offered.
    if (letters) layouts.push_back(layout);
  }
  SetInputPanelLayouts(layouts);
}

void RegisterHandheldUi() {
  // Dialogs are created from these templates, so they must be registered before the first one
  // opens.
  RegisterShellResources();
  SetProgressTextHandler(&ShowProgressText);
  // Message-box buttons speak the user-interface language too (shared texts).
  SetMessageBoxButtonTexts([](int id) {
    // The texts are looked up when the window layer asks for them, not at registration, so they
    // follow the language loaded at that moment.
    switch (id) {
      case IDYES: return TranslateCaption(0, u"1003>Yes");
      case IDNO: return TranslateCaption(0, u"1004>No");
      default: return TranslateCaption(0, u"1001>OK");
    }
  });
  SetDigitsOnlyText([] { return LoadText(IDS_DIGITS_ONLY); });
}
