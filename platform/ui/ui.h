// Our small window system on Qt Widgets, in the vocabulary the handheld code
// uses: dialog templates as data, controls addressed by id, dialogs as
// objects with message handlers, modal and modeless dialogs, message boxes,
// the Pocket PC menu bar, the input panel and the wait cursor.
//
// Every window lives on one emulated handheld screen (240 x 320 pixels, one
// top-level Qt window that scales with Qt's scale factor). Coordinates are
// screen pixels; dialog units turn into pixels as on the handheld's System 8
// font: x px = du * 7 / 4, y px = du * 2.
//
// All functions run on the user-interface thread. This header includes no Qt.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/host.h"

class QWidget;

// ---------------------------------------------------------------------------
// Messages, notification codes and flags (the platform's numbers).

constexpr unsigned WM_CREATE = 0x0001;
constexpr unsigned WM_DESTROY = 0x0002;
constexpr unsigned WM_SIZE = 0x0005;
constexpr unsigned WM_ACTIVATE = 0x0006;
constexpr unsigned WM_CLOSE = 0x0010;
constexpr unsigned WM_SETTINGCHANGE = 0x001A;
constexpr unsigned WM_NOTIFY = 0x004E;
constexpr unsigned WM_INITDIALOG = 0x0110;
constexpr unsigned WM_COMMAND = 0x0111;
constexpr unsigned WM_HSCROLL = 0x0114;
constexpr unsigned WM_VSCROLL = 0x0115;
constexpr unsigned WM_USER = 0x0400;

constexpr int WA_INACTIVE = 0;
constexpr int WA_ACTIVE = 1;
constexpr int WA_CLICKACTIVE = 2;

// WM_COMMAND notification codes (high word of the first parameter).
constexpr int BN_CLICKED = 0;
constexpr int STN_CLICKED = 0;
constexpr int LBN_SELCHANGE = 1;
constexpr int LBN_DBLCLK = 2;
constexpr int CBN_SELCHANGE = 1;
constexpr int EN_CHANGE = 0x0300;

// WM_NOTIFY codes.
constexpr int NM_CLICK = -2;
constexpr int NM_DBLCLK = -3;
constexpr int LVN_ITEMCHANGED = -101;
constexpr int LVN_COLUMNCLICK = -108;
constexpr int UDN_DELTAPOS = -722;

// Scroll codes of WM_HSCROLL / WM_VSCROLL.
constexpr int SB_THUMBPOSITION = 4;

constexpr int LB_ERR = -1;

// Virtual keys the scripted user can press.
constexpr int VK_TAB = 0x09;
constexpr int VK_RETURN = 0x0D;
constexpr int VK_ESCAPE = 0x1B;
constexpr int VK_LEFT = 0x25;
constexpr int VK_UP = 0x26;
constexpr int VK_RIGHT = 0x27;
constexpr int VK_DOWN = 0x28;

constexpr uintptr_t MAKEWPARAM(unsigned low, unsigned high) {
  return (static_cast<uintptr_t>(high & 0xFFFF) << 16) | (low & 0xFFFF);
}
constexpr unsigned LOWORD(uintptr_t value) { return static_cast<unsigned>(value & 0xFFFF); }
constexpr unsigned HIWORD(uintptr_t value) { return static_cast<unsigned>((value >> 16) & 0xFFFF); }

// ---------------------------------------------------------------------------
// Styles. Controls are visible unless WS_HIDDEN is given.

// Common window styles.
constexpr uint32_t WS_POPUP = 0x80000000;   // dialogs
constexpr uint32_t WS_HIDDEN = 0x40000000;  // controls: created hidden
constexpr uint32_t WS_DISABLED = 0x08000000;
constexpr uint32_t WS_CAPTION = 0x00C00000;  // dialogs: a title bar is drawn
constexpr uint32_t WS_BORDER = 0x00800000;
constexpr uint32_t WS_VSCROLL = 0x00200000;
constexpr uint32_t WS_HSCROLL = 0x00100000;
constexpr uint32_t WS_GROUP = 0x00020000;
constexpr uint32_t WS_TABSTOP = 0x00010000;

// Dialog styles.
constexpr uint32_t DS_MODALFRAME = 0x0080;
constexpr uint32_t DS_SETFOREGROUND = 0x0200;
constexpr uint32_t DS_CENTER = 0x0800;

// Buttons (the low four bits are the kind).
constexpr uint32_t BS_PUSHBUTTON = 0x0000;
constexpr uint32_t BS_DEFPUSHBUTTON = 0x0001;
constexpr uint32_t BS_AUTOCHECKBOX = 0x0003;
constexpr uint32_t BS_AUTORADIOBUTTON = 0x0009;
constexpr uint32_t BS_TYPEMASK = 0x000F;
constexpr uint32_t BS_PUSHLIKE = 0x1000;

// Statics.
constexpr uint32_t SS_LEFT = 0x0000;
constexpr uint32_t SS_CENTER = 0x0001;
constexpr uint32_t SS_RIGHT = 0x0002;
constexpr uint32_t SS_NOPREFIX = 0x0080;  // '&' shown as it is
constexpr uint32_t SS_NOTIFY = 0x0100;    // STN_CLICKED on a tap

// Edits.
constexpr uint32_t ES_MULTILINE = 0x0004;
constexpr uint32_t ES_AUTOVSCROLL = 0x0040;
constexpr uint32_t ES_AUTOHSCROLL = 0x0080;
constexpr uint32_t ES_READONLY = 0x0800;
constexpr uint32_t ES_WANTRETURN = 0x1000;
constexpr uint32_t ES_NUMBER = 0x2000;

// List boxes.
constexpr uint32_t LBS_NOTIFY = 0x0001;
constexpr uint32_t LBS_SORT = 0x0002;

// Combo boxes.
constexpr uint32_t CBS_DROPDOWNLIST = 0x0003;
constexpr uint32_t CBS_SORT = 0x0100;

// List views (report view only).
constexpr uint32_t LVS_REPORT = 0x0001;
constexpr uint32_t LVS_SINGLESEL = 0x0004;
constexpr uint32_t LVS_SHOWSELALWAYS = 0x0008;
constexpr uint32_t LVS_NOCOLUMNHEADER = 0x4000;
constexpr uint32_t LVS_NOSORTHEADER = 0x8000;
// Extended list-view styles.
constexpr uint32_t LVS_EX_CHECKBOXES = 0x0004;
constexpr uint32_t LVS_EX_FULLROWSELECT = 0x0020;
// Item states.
constexpr unsigned LVIS_FOCUSED = 0x0001;
constexpr unsigned LVIS_SELECTED = 0x0002;
constexpr unsigned LVIS_STATEIMAGEMASK = 0xF000;
constexpr unsigned INDEXTOSTATEIMAGEMASK(unsigned index) { return index << 12; }
// Column widths for SetColumnWidth.
constexpr int LVSCW_AUTOSIZE = -1;
constexpr int LVSCW_AUTOSIZE_USEHEADER = -2;
// InsertItem at this index (or any index past the end) appends.
constexpr int LV_APPEND = 100000;

// Up-down controls.
constexpr uint32_t UDS_WRAP = 0x0001;
constexpr uint32_t UDS_SETBUDDYINT = 0x0002;
constexpr uint32_t UDS_ALIGNRIGHT = 0x0004;
constexpr uint32_t UDS_ALIGNLEFT = 0x0008;
constexpr uint32_t UDS_AUTOBUDDY = 0x0010;
constexpr uint32_t UDS_ARROWKEYS = 0x0020;
constexpr uint32_t UDS_HORZ = 0x0040;
constexpr uint32_t UDS_NOTHOUSANDS = 0x0080;

// ---------------------------------------------------------------------------
// Dialog templates: resources as data.

enum class ControlClass { Static, Button, Edit, ListBox, ComboBox, ListView, UpDown, Icon };

struct ControlTemplate {
  int id = 0;
  ControlClass kind = ControlClass::Static;
  std::u16string text;               // for Icon: the icon resource id as decimal text
  int x = 0, y = 0, cx = 0, cy = 0;  // dialog units
  uint32_t style = 0;
};

struct DialogTemplate {
  int id = 0;
  std::u16string title;
  int cx = 0, cy = 0;  // dialog units
  uint32_t style = 0;
  std::vector<ControlTemplate> controls;  // in window (tab) order
};

constexpr int DialogUnitsToPixelsX(int du) { return du * 7 / 4; }
constexpr int DialogUnitsToPixelsY(int du) { return du * 2; }

// Templates by resource id (a later registration replaces an earlier one).
void RegisterDialogTemplate(const DialogTemplate& dialogTemplate);
const DialogTemplate* FindDialogTemplate(int id);

// Icons by resource id: PNG bytes (not copied: they must live for the run).
void RegisterIcon(int id, const unsigned char* png, size_t size);

// ---------------------------------------------------------------------------
// Windows.

struct Rect {
  int left = 0, top = 0, right = 0, bottom = 0;
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  bool operator==(const Rect&) const = default;
};

// What a WM_NOTIFY carries. For UDN_DELTAPOS the handler may change `delta`
// (the step about to be made from `pos`) and refuses the step by returning
// non-zero.
struct NotifyInfo {
  int code = 0;
  int idFrom = 0;
  Window* from = nullptr;
  int item = -1;                        // NM_CLICK, NM_DBLCLK, LVN_ITEMCHANGED: the item (-1 none)
  int column = -1;                      // LVN_COLUMNCLICK: the column; NM_*: the sub-item
  int pos = 0;                          // UDN_DELTAPOS: the current position
  int delta = 0;                        // UDN_DELTAPOS: the step
  unsigned oldState = 0, newState = 0;  // LVN_ITEMCHANGED
};

struct WindowImpl;

// A window: a frame window, a dialog, a control or the menu bar. Windows are
// created and destroyed by this layer (CreateFrameWindow, DialogBoxParam,
// CreateDialogParam, DestroyWindow); a destroyed window's object lives on
// until control returns to the event loop in which it was destroyed, so a
// handler may destroy its own window and return normally.
class Window {
 public:
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;
  virtual ~Window();

  // Every message sent or posted to the window arrives here. The default
  // answers 0 and handles nothing.
  virtual intptr_t WindowProc(unsigned message, uintptr_t wParam, intptr_t lParam);

  int Id() const;
  // "STATIC", "BUTTON", "EDIT", "LISTBOX", "COMBOBOX", "SysListView32",
  // "msctls_updown32", "menu_worker", "Dialog", or a frame window's class.
  std::u16string ClassName() const;
  uint32_t Style() const;
  Window* Parent() const;  // a control's dialog; null for top windows
  Window* Owner() const;   // a top window's owner
  // Direct children in window order.
  std::vector<Window*> Children() const;
  // The first direct child with that id (GetDlgItem), or null.
  Window* Child(int id) const;

  std::u16string Text() const;
  void SetText(std::u16string_view text);

  // The window's own visibility flag (WS_VISIBLE), whatever its parent's.
  bool IsVisible() const;
  void Show(bool show);
  bool IsEnabled() const;
  void Enable(bool enable);
  // Whether the user can reach the window now: enabled, and not the owner of
  // a modal dialog or message box that is open.
  bool AcceptsInput() const;
  void SetFocus();
  bool HasFocus() const;

  // In the parent's client coordinates (screen coordinates for top windows).
  Rect WindowRect() const;
  // In screen coordinates.
  Rect ScreenRect() const;
  // Size of the client area (origin 0, 0).
  Rect ClientRect() const;
  // Screen position of the client area's origin.
  void ClientOrigin(int& x, int& y) const;
  // Moves and sizes the window; a size change sends WM_SIZE.
  void Move(int x, int y, int width, int height, bool repaint = true);

  void Invalidate();
  // Repaints now, without returning to the event loop.
  void Update();
  bool IsDestroyed() const;

  // The Qt widget: for the Qt layer and screenshots only.
  QWidget* Widget() const;
  WindowImpl& Impl() const { return *impl_; }

 protected:
  Window();

 private:
  std::unique_ptr<WindowImpl> impl_;
};

bool IsWindow(WindowHandle window);
// Destroys the window: WM_DESTROY to it and then to its children; gone from
// the screen at once.
void DestroyWindow(WindowHandle window);

// Synchronous: the window procedure runs before this returns. 0 for a
// destroyed or null window.
intptr_t SendMessage(WindowHandle window, unsigned message, uintptr_t wParam = 0, intptr_t lParam = 0);
// Queued: delivered from the event loop; dropped when the window is gone.
bool PostMessage(WindowHandle window, unsigned message, uintptr_t wParam = 0, intptr_t lParam = 0);

WindowHandle GetActiveWindow();
// Activates a top window (WM_ACTIVATE to the old and the new one).
void SetActiveWindow(WindowHandle window);
WindowHandle GetFocusWindow();

// ---------------------------------------------------------------------------
// Controls.

// The first direct child of `dialog` with `id`, when it is of type T.
template <class T>
T* GetDlgItemAs(WindowHandle dialog, int id) {
  return dialog ? dynamic_cast<T*>(dialog->Child(id)) : nullptr;
}
inline Window* GetDlgItem(WindowHandle dialog, int id) { return dialog ? dialog->Child(id) : nullptr; }
// Text of a control, cut to `maxChars` characters.
std::u16string GetDlgItemText(WindowHandle dialog, int id, int maxChars = 0x7FFFFFFF);
void SetDlgItemText(WindowHandle dialog, int id, std::u16string_view text);
bool IsDlgButtonChecked(WindowHandle dialog, int id);
void CheckDlgButton(WindowHandle dialog, int id, bool checked);
void ShowDlgItem(WindowHandle dialog, int id, bool show);
void EnableDlgItem(WindowHandle dialog, int id, bool enable);

class StaticControl : public Window {
 public:
  // A tap, as the user's: STN_CLICKED when the style has SS_NOTIFY.
  void UserClick();
};

class IconControl : public Window {};

class ButtonControl : public Window {
 public:
  bool IsChecked() const;
  // No notification (BM_SETCHECK).
  void SetCheck(bool checked);
  bool IsDefault() const;
  // As a tap by the user: toggles an automatic box, then BN_CLICKED
  // (nothing when the button is hidden or disabled).
  void UserClick();
};

class EditControl : public Window {
 public:
  bool IsMultiLine() const;
  // Limit of what the user can type, in characters (EM_LIMITTEXT; 0 = none).
  void SetLimitText(int chars);
  int LimitText() const;
  void SetReadOnly(bool readOnly);
  bool IsReadOnly() const;
  // Digits only (ES_NUMBER), set or removed at run time.
  void SetNumberOnly(bool numberOnly);
  bool IsNumberOnly() const;
  // The grey hint shown while the edit is empty (EM_SETCUEBANNER).
  void SetCueBanner(std::u16string_view cue);
  std::u16string CueBanner() const;
  void SelectAll();
  // Selects characters start..end (EM_SETSEL); -1 as the end means the end
  // of the text, and start -1 removes the selection.
  void SetSel(int start, int end);
  // Types `text` at the caret as the user would: refused characters
  // (digits only, limit, read-only) are dropped; EN_CHANGE follows.
  void UserType(std::u16string_view text);
  // Replaces the whole text as the user would (select all, then type).
  void UserSetText(std::u16string_view text);
};

// A list box: items with text and a 32-bit value each. Sorted list boxes
// insert in case-insensitive text order.
class ListBoxControl : public Window {
 public:
  int AddString(std::u16string_view text);                // index of the new item
  int InsertString(int index, std::u16string_view text);  // -1 appends
  bool DeleteString(int index);
  void ResetContent();
  int GetCount() const;
  bool SetItemData(int index, int32_t data);
  int32_t GetItemData(int index) const;  // LB_ERR when out of range
  // A second line shown under the item's text (not part of its text).
  bool SetItemDetail(int index, std::u16string_view detail);
  int GetTextLen(int index) const;  // LB_ERR when out of range
  std::u16string GetItemText(int index) const;
  int GetCurSel() const;  // LB_ERR when none
  // Selects `index` (-1 clears) without notifying; LB_ERR when out of range
  // (the selection is then cleared), else the index.
  int SetCurSel(int index);
  // WM_SETREDRAW: while off, changes are gathered and shown at once when on.
  void SetRedraw(bool redraw);
  // The user's tap on an item (LBN_SELCHANGE) and double tap (then LBN_DBLCLK).
  void UserSelect(int index);
  void UserDoubleClick(int index);
};

// A drop-down list (CBS_DROPDOWNLIST).
class ComboBoxControl : public Window {
 public:
  int AddString(std::u16string_view text);
  void ResetContent();
  int GetCount() const;
  bool SetItemData(int index, int32_t data);
  int32_t GetItemData(int index) const;  // LB_ERR when out of range
  std::u16string GetItemText(int index) const;
  int GetCurSel() const;
  int SetCurSel(int index);  // -1 clears; LB_ERR when out of range
  // The user's choice of an item: CBN_SELCHANGE.
  void UserSelect(int index);
};

// A report-view list: rows of texts (one per column) with a 32-bit value and
// a state image (check box) each. Built on a model so that fills of hundreds
// of thousands of rows stay fast; with redrawing off they go in as one batch.
class ListViewControl : public Window {
 public:
  void SetExtendedStyle(uint32_t exStyle);  // LVS_EX_*
  uint32_t ExtendedStyle() const;
  // Room for `count` items (LVM_SETITEMCOUNT).
  void SetItemCountHint(int count);
  // Inserts a column (sub-item = index) and returns its index, -1 on failure.
  int InsertColumn(int index, std::u16string_view header, int width);
  bool DeleteColumn(int index);
  int GetColumnCount() const;
  std::u16string GetColumnText(int index) const;
  int GetColumnWidth(int index) const;
  // Width in pixels, or LVSCW_AUTOSIZE (to the contents) or
  // LVSCW_AUTOSIZE_USEHEADER (to contents and header).
  bool SetColumnWidth(int index, int width);

  // Inserts an item at `index` (LV_APPEND or past the end appends) and
  // returns its index, -1 on failure.
  int InsertItem(int index, std::u16string_view text, int32_t data);
  bool SetItemText(int item, int subItem, std::u16string_view text);
  std::u16string GetItemText(int item, int subItem) const;
  int32_t GetItemData(int item) const;  // -1 when the item cannot be read
  bool GetItemData(int item, int32_t& data) const;
  bool DeleteAllItems();
  int GetItemCount() const;
  // The first item whose data equals `data`, or -1.
  int FindItemByData(int32_t data) const;
  // LVIS_SELECTED, LVIS_FOCUSED and the state image under `mask`.
  bool SetItemState(int item, unsigned state, unsigned mask);
  unsigned GetItemState(int item, unsigned mask) const;
  int GetSelectionMark() const;  // -1 when there is none
  int GetNextSelected() const;   // the selected item, or -1
  bool EnsureVisible(int item);
  void SetRedraw(bool redraw);

  // The user's actions: a tap on an item (selects it; NM_CLICK), a double
  // tap (NM_DBLCLK), a tap on a column header (LVN_COLUMNCLICK), a tap on an
  // item's check box.
  void UserClick(int item);
  void UserDoubleClick(int item);
  void UserClickColumn(int column);
  void UserToggleCheck(int item);
};

class UpDownControl : public Window {
 public:
  void SetRange(int minimum, int maximum);
  void GetRange(int& minimum, int& maximum) const;
  // Sets the position (clamped to the range) and the buddy's number.
  int SetPos(int pos);
  // The position; with UDS_SETBUDDYINT read from the buddy's text first.
  int GetPos() const;
  Window* Buddy() const;
  void SetBuddy(Window* buddy);
  // A tap on an arrow: +1 up (right when horizontal), -1 down (left):
  // UDN_DELTAPOS, the step, then WM_HSCROLL / WM_VSCROLL to the dialog.
  void UserStep(int direction);
};

// ---------------------------------------------------------------------------
// Dialogs.

// A dialog: override the handlers the dialog needs. Unhandled commands and
// notifications do nothing; WM_CLOSE (and the Escape key) send the command
// IDCANCEL; the Enter key sends the default button's command.
class Dialog : public Window {
 public:
  Dialog();
  // WM_INITDIALOG; true puts the focus on the first control that takes it.
  virtual bool OnInitDialog(intptr_t param);
  virtual void OnCommand(int id, int code);
  virtual intptr_t OnNotify(NotifyInfo& info);
  // WM_HSCROLL / WM_VSCROLL from an up-down control.
  virtual void OnScroll(Window* control, int code, int pos);
  virtual void OnActivate(int state);
  virtual void OnSize(int width, int height);
  virtual void OnSettingChange();
  virtual void OnClose();
  virtual void OnDestroy();
  // Messages from WM_USER on.
  virtual intptr_t OnUserMessage(unsigned message, uintptr_t wParam, intptr_t lParam);

  // Ends a modal dialog with `result` once the current handler returns.
  void EndDialog(intptr_t result);
  int TemplateId() const;
  bool IsModal() const;
  // Id of the default push button (IDOK when the template has none).
  int DefaultId() const;

  intptr_t WindowProc(unsigned message, uintptr_t wParam, intptr_t lParam) override;
};

using DialogFactory = std::function<std::unique_ptr<Dialog>()>;
// The dialog class that runs a resource id (a later registration replaces).
void RegisterDialogClass(int id, DialogFactory factory);
bool HasDialogClass(int id);

// Runs the dialog of resource `id` modally over `owner` (disabled while it
// runs), with a nested event loop. -1 when it cannot be created.
intptr_t DialogBoxParam(int id, WindowHandle owner, intptr_t param);
intptr_t DialogBoxParam(int id, WindowHandle owner, std::unique_ptr<Dialog> dialog, intptr_t param);
// Creates the dialog modeless; it joins the main loop. Null when it cannot be
// created (or when it destroyed itself during its initialisation).
Dialog* CreateDialogParam(int id, WindowHandle owner, std::unique_ptr<Dialog> dialog, intptr_t param);

// The texts of a message box's buttons (IDOK, IDYES, IDNO) come from here
// when set, so that they follow the user-interface language.
void SetMessageBoxButtonTexts(std::function<std::u16string(int buttonId)> texts);
// A standard message box: flags MB_OK or MB_YESNO; returns IDOK, IDYES or IDNO.
int MessageBox(WindowHandle owner, std::u16string_view text, std::u16string_view caption, unsigned flags);

// ---------------------------------------------------------------------------
// Frame windows (the application's main window).

// A top window with a class name: found by other processes of the same
// device root (platform/ipc) by its class and title, messages sent to it
// from there arrive in WindowProc on the user-interface thread.
class FrameWindow : public Window {
 public:
  FrameWindow();
  // The default processing: WM_CLOSE destroys the window.
  intptr_t WindowProc(unsigned message, uintptr_t wParam, intptr_t lParam) override;
  // Whether other processes can reach the window (its socket listens).
  bool IsReachable() const;
};

// Creates the frame window with WM_CREATE sent during the call; it covers the
// whole screen. The layer owns `window` from now on. Null when it fails.
FrameWindow* CreateFrameWindow(std::unique_ptr<FrameWindow> window, std::u16string_view className,
                               std::u16string_view title, int iconId = 0);
// A frame window of this process with that class (and title, when not null).
FrameWindow* FindLocalWindow(std::u16string_view className, const char16_t* title);

// ---------------------------------------------------------------------------
// The Pocket PC menu bar: a 26-pixel strip at the bottom of the screen with
// buttons that send WM_COMMAND to the owner, some with a drop-down menu.

constexpr int MENU_BAR_HEIGHT = 26;

struct MenuItemTemplate {
  int command = 0;
  std::u16string text;
  bool separator = false;
};
struct MenuBarButtonTemplate {
  int command = 0;
  std::u16string text;
  std::vector<MenuItemTemplate> popup;  // empty: a plain button
};
struct MenuBarTemplate {
  int id = 0;
  std::vector<MenuBarButtonTemplate> buttons;
};

enum class MenuItemKind { String, Separator };

class MenuBarWindow : public Window {
 public:
  int ButtonCount() const;
  // False when there is no button at `position`.
  bool GetButton(int position, int& command, std::u16string& text) const;
  bool SetButtonText(int position, std::u16string_view text);
  // Items of the drop-down menu of the button with `command` (-1 / false
  // when it has none or the position is past the end).
  int MenuItemCount(int command) const;
  bool GetMenuItem(int command, int position, MenuItemKind& kind, std::u16string& text) const;
  bool SetMenuItemText(int command, int position, std::u16string_view text);
  // The user's tap on a button (a drop-down button opens its menu) and the
  // choice of a menu item by its command.
  void UserPress(int position);
  void UserChoose(int command);
};

// Null when the template has no buttons.
MenuBarWindow* CreateMenuBar(WindowHandle owner, const MenuBarTemplate& menuBar);

// ---------------------------------------------------------------------------
// The screen, the input panel and the Pocket PC dialog sizing.

constexpr int SCREEN_WIDTH = 240;
constexpr int SCREEN_HEIGHT = 320;
constexpr int INPUT_PANEL_HEIGHT = 80;

// The input panel's keyboards: a name (shown on the key that switches to it)
// and three rows of letter keys. Above them the panel has a row of digits,
// "-" and "."; beside them shift, the switch between keyboards, ",", space,
// "." and backspace. The panel starts with the first keyboard; with none set
// it has the Latin letters.
struct InputPanelLayout {
  std::u16string name;
  std::u16string rows[3];
};
void SetInputPanelLayouts(const std::vector<InputPanelLayout>& layouts);
// A tap on the panel's key that shows `label` ("a", "\u21E7" shift, "\u232B"
// backspace, " " space, or the next keyboard's name); false when the panel
// is not shown or has no such key.
bool TapInputPanelKey(std::u16string_view label);

Rect ScreenRect();
// The screen above the menu bar strip.
Rect WorkArea();
// The work area above the input panel when it is shown.
Rect VisibleArea();

// Flags of the shell's dialog initialisation.
constexpr unsigned SHIDIF_DONEBUTTON = 0x0001;
constexpr unsigned SHIDIF_SIZEDLG = 0x0002;            // to the visible area
constexpr unsigned SHIDIF_SIZEDLGFULLSCREEN = 0x0004;  // to the work area
constexpr unsigned SHIDIF_SIPDOWN = 0x0008;
// Sizes the dialog as the flags say; false for a bad window.
bool ShellSizeDialog(WindowHandle dialog, unsigned flags);
unsigned LastShellDialogFlags(WindowHandle dialog);

// The shell's activation and setting-change handling for a dialog: the
// input-panel state is remembered when the dialog loses the activation and
// given back when it gets it again.
struct ShellActivateInfo {
  bool remembered = false;
  bool panelShown = false;
};
void ShellHandleActivate(WindowHandle dialog, ShellActivateInfo& info, int state);
void ShellHandleSettingChange(WindowHandle dialog, ShellActivateInfo& info);

// ---------------------------------------------------------------------------
// Application, loop, cursor, screenshots.

// Makes the Qt application (once per process) and installs the Qt UiHost
// (message boxes, wait cursor, dialogs by id, input panel).
void InitUi(int& argc, char** argv);
bool UiInitialised();
// The Qt UiHost that InitUi installs (to put it back after a test host).
UiHost& QtHost();
// Runs the main loop until PostQuitMessage; returns its code.
int RunMessageLoop();
// Queues the quit message: the loops end when it is taken.
void PostQuitMessage(int code);
// Handles everything queued (posted messages, paints, deferred deletions).
void PumpMessages();
// True when a loop took the quit message and no outer loop has consumed it
// yet (so new modal loops end at once); `code` gets its code.
bool QuitMessagePosted(int* code = nullptr);
void ClearQuitMessage();

// The Qt override cursor.
void ShowWaitCursor(bool on);
bool WaitCursorShown();

// Progress text shown through the UiHost goes here (the progress window).
void SetProgressTextHandler(std::function<void(const std::u16string&)> handler);

// Saves a PNG of the window (null: the whole screen with everything on it).
bool SaveScreenshot(WindowHandle window, const std::string& pngPath);

// What a digits-only edit tells the user who types anything else, asked for
// each time (nothing is said while there is none).
void SetDigitsOnlyText(std::function<std::u16string()> text);

// Texts that do not fit their controls. A control whose text is cut keeps
// the dialog's font and shows its whole text on press-and-hold; list items
// do the same. What the user saw last that way:
std::u16string LastFullTextShown();
// The whole text shown that way goes when the screen moves on (a question
// changes); it also goes by itself once there was time to read it.
void HideFullText();
// Whether it is on the screen now, and where (screen coordinates, always
// inside the screen).
bool FullTextShown(Rect* where = nullptr);
// As the user's press-and-hold on a control (for lists: on `item`, and for
// list views on its `column`): shows and returns the whole text of a list
// item, or of a label or button whose text is cut ("" when it fits).
std::u16string UserPressAndHold(Window* control, int item = -1, int column = 0);
// Problems of the visible windows' texts, one line each: a control drawn in a
// font smaller than the dialog font, or a label or button whose text is cut.
std::vector<std::string> TextFitProblems();

// Text of a window title bar shown for the active window (the screen's title).
std::u16string ScreenTitle();
