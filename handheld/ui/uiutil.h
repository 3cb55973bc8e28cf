// The user-interface utilities every dialog of QERN uses: the progress
// window, list boxes, combo boxes and report lists that keep one 32-bit
// value per item (the key of the row shown) and fill themselves from SQL,
// the input panel and the dialog shape, and the translation of dialogs and
// the menu bar. Message boxes by text id, the wait cursor, the progress text
// and ShowInputPanel are in handheld/base/base.h.
//
// Controls are passed as window handles (GetDlgItem(dialog, id)).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "handheld/base/base.h"
#include "platform/ui/ui.h"

// The handheld's dialog resources, the progress window as the host's
// progress text, and the texts the window layer shows itself (message-box
// buttons, the digits-only hint) in the user-interface language: what every
// window of QERN stands on, registered once before the first one.
void RegisterHandheldUi();

// ---- localization on windows

// Translates the dialog's title and the texts of its buttons and statics
// (section = the dialog's resource id).
void LocalizeDialog(WindowHandle dialog, int section);
// Translates the menu bar's button texts and their drop-down items (section 100).
void LocalizeMenuBar(WindowHandle menuBar);

// The input panel's keyboards for the interface language `language`: its own
// letters first, then the other alphabet the device's code page holds (Latin
// beside Cyrillic, Russian beside Latin on a Cyrillic code page), each without
// the letters the code page cannot carry to the main PC.
void SetInputPanelForLanguage(int language);

// ---- progress window (dialog 118, modeless, at most one)

WindowHandle ShowProgressWindow(WindowHandle parent, int textId);
void CloseProgressWindow();
WindowHandle ProgressWindow();
// Puts `text` into the progress window and repaints it at once (what the
// host's progress text does while a progress window exists).
void ShowProgressText(const std::u16string& text);

// ---- list boxes

// Fills with "kod, name" rows (field 1 shown, field 0 as data); true when the
// query ran. A failing query has been shown to the user.
bool ListBoxFillFromQuery(WindowHandle listBox, const std::u16string& sql);
bool ListBoxAddItem(WindowHandle listBox, std::u16string_view text, int32_t data);
int ListBoxSetCurSel(WindowHandle listBox, int index);
int ListBoxGetCount(WindowHandle listBox);
// Index of the first item with that data, then selected; -1 when none (the
// selection is cleared when asked).
int ListBoxSelectByData(WindowHandle listBox, int32_t data, bool clearWhenMissing);
int ListBoxGetCurSel(WindowHandle listBox);
int32_t ListBoxGetItemData(WindowHandle listBox, int index);
int32_t ListBoxGetSelectedData(WindowHandle listBox);
// Copies at most `limit` characters and terminates at position `limit`
// (`buffer` holds limit + 1); returns the item's full length.
int ListBoxGetItemText(WindowHandle listBox, int index, char16_t* buffer, int limit);
void ListBoxReset(WindowHandle listBox);

// ---- combo boxes

// With `withAll`, the first entry is " <All>" (IDS_ALL) with data 0.
bool ComboFillFromQuery(WindowHandle combo, const std::u16string& sql, bool withAll);
bool ComboAddItemById(WindowHandle combo, int textId, int32_t data);
int ComboSetCurSel(WindowHandle combo, int index);
int ComboSelectByData(WindowHandle combo, int32_t data, bool clearWhenMissing);
int32_t ComboGetSelectedData(WindowHandle combo);

// ---- report lists

bool ListViewInit(WindowHandle list, int itemCount, bool checkBoxes);
// `columns` ("Code, Value") makes one column per piece, filled from the
// fields in order, item data = field 0; without it the items show field 1.
bool ListViewFillFromQuery(WindowHandle list, const std::u16string& sql, const char16_t* columns);
// LV_APPEND (100000) appends; the new index or -1.
int ListViewInsertItem(WindowHandle list, std::u16string_view text, int32_t data, int index);
bool ListViewSetSubItemText(WindowHandle list, int item, int column, std::u16string_view text);
int ListViewSelectByData(WindowHandle list, int32_t data);
bool ListViewSetCheckByData(WindowHandle list, int32_t data, bool checked);
bool ListViewIsCheckedByData(WindowHandle list, int32_t data);
int32_t ListViewGetItemData(WindowHandle list, int index);
int32_t ListViewGetSelectedData(WindowHandle list);

// ---- input panel and dialog shape

// The shell's flags for a panel state (1 up, 0 down, -1 ask the system).
unsigned ShellInitDialogFlags(int panelState, bool doneButton);
int ShellInitDialog(WindowHandle dialog, int panelState, bool doneButton);

// How one control follows the dialog's size: fractions of the change.
struct LayoutEntry {
  int32_t id;
  int32_t left, top, right, bottom;  // at capture, in the parent's client coordinates
  int32_t moveXNum, moveXDen;
  int32_t moveYNum, moveYDen;
  int32_t widthNum, widthDen;
  int32_t heightNum, heightDen;
};

struct DialogLayout {
  bool captured = false;
  LayoutEntry* entries = nullptr;
  int32_t count = 0;
  int32_t left = 0, top = 0, right = 0, bottom = 0;  // client rectangle at capture
};

void CaptureDialogLayout(WindowHandle dialog, DialogLayout& layout);
void ApplyDialogLayout(WindowHandle dialog, DialogLayout& layout);
