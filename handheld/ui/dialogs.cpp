// QERN's dialog templates, menu bar and icon as data for the window layer.
#include "handheld/ui/dialogs.h"

#include "handheld/base/resource_ids.h"
#include "handheld/base/strings.h"

// PNG bytes of icon 101, made by the build from icon101.png.
extern const unsigned char kIcon101Png[];
// The size has to come with the bytes, because sizeof cannot be applied to an array declared
// without its length.
extern const unsigned long kIcon101PngSize;

namespace {

using C = ControlClass;

// Shared by the dialogs that have a caption and are centred. The others spell out their styles
// because they lack the caption or the centring.
constexpr uint32_t kCentredPopup = WS_POPUP | WS_CAPTION | DS_MODALFRAME | DS_CENTER;

// The templates are tables, one control a line, as a resource file lays them out.
// clang-format off
std::vector<DialogTemplate> MakeDialogs() {
  // Entries are filled by position: id, title, width, height, style, then the controls as id,
  // class, text, x, y, width, height, style. Swapping two numbers still compiles and only shows on
  // the screen.
  std::vector<DialogTemplate> d;

  // The icon control names its picture by the text 101, the number of the icon whose bytes are
  // declared above. The version line has SS_NOPREFIX, so an ampersand in it is shown instead of
  // underlining the next letter.
  d.push_back({IDD_ABOUT, u"1>About Brenik QERN", 140, 134, WS_POPUP | WS_CAPTION,
               {
                   {IDC_STATIC, C::Icon, u"101", 6, 10, 20, 20, 0},
                   {IDC_VERSION, C::Static, u"2>Brenik QERN Version", 32, 10, 98, 8, SS_NOPREFIX},
                   {IDC_ABOUT_LINE, C::Static, u"3>Survey data collection", 32, 26, 104, 8, 0},
                   {IDOK, C::Button, u"OK", 47, 101, 48, 14, BS_DEFPUSHBUTTON | WS_TABSTOP},
               }});

  // Hidden controls share space with visible ones: IDC_SYNCH_NOTE lies inside IDC_ARRAYS, and the
  // status row crosses its top edge. Code that shows one has to hide or move the other. The combo
  // boxes' heights include their dropped-down lists, so 143 does not cover the list box while
  // closed. Sorted lists order entries by text, so an index does not tell when an entry was added.
  d.push_back({IDD_MAIN, u"", 136, 150, WS_POPUP | DS_SETFOREGROUND,
               {
                   {IDC_TEMPLATE_LABEL, C::Static, u"1>Template:", 6, 4, 33, 8, 0},
                   {IDC_TEMPLATE_FILTER, C::ComboBox, u"", 5, 14, 84, 143,
                    CBS_DROPDOWNLIST | CBS_SORT | WS_VSCROLL | WS_TABSTOP},
                   {IDC_ARRAYS, C::ListBox, u"", 4, 32, 85, 118,
                    LBS_SORT | LBS_NOTIFY | WS_BORDER | WS_VSCROLL | WS_TABSTOP},
                   {IDC_SYNCH_NOTE, C::Static, u"", 6, 34, 81, 80, SS_NOPREFIX | WS_HIDDEN},
                   {IDC_STATUS_LABEL, C::Static, u"2>Status:", 5, 31, 24, 8, WS_HIDDEN},
                   {IDC_STATUS_FILTER, C::ComboBox, u"", 33, 31, 55, 124, CBS_DROPDOWNLIST | CBS_SORT | WS_HIDDEN},
                   {IDC_SYNCH, C::Button, u"12>Synch", 92, 2, 38, 10, BS_AUTOCHECKBOX | BS_PUSHLIKE | WS_TABSTOP},
                   {IDC_IMPORT, C::Button, u"11>Import", 50, 2, 34, 10, BS_PUSHBUTTON | WS_HIDDEN},
                   {IDC_CREATE, C::Button, u"3>Create", 93, 15, 39, 14, BS_PUSHBUTTON | WS_TABSTOP},
                   {IDC_APPEND, C::Button, u"4>Append", 93, 31, 39, 14, BS_PUSHBUTTON | WS_TABSTOP},
                   {IDC_EDIT, C::Button, u"5>Edit", 93, 47, 39, 14, BS_PUSHBUTTON | WS_TABSTOP},
                   {IDC_VIEW, C::Button, u"6>View", 93, 63, 39, 14, BS_PUSHBUTTON | WS_TABSTOP},
                   {IDC_COPY, C::Button, u"7>Copy", 93, 82, 39, 14, BS_PUSHBUTTON | WS_TABSTOP},
                   {IDC_RENAME, C::Button, u"8>Rename", 93, 98, 39, 14, BS_PUSHBUTTON | WS_TABSTOP},
                   {IDC_DELETE, C::Button, u"9>Delete", 93, 114, 39, 14, BS_PUSHBUTTON | WS_TABSTOP},
                   {IDC_QUIT, C::Button, u"10>Quit", 93, 132, 39, 14, BS_PUSHBUTTON | WS_TABSTOP},
               }});

  // ES_AUTOHSCROLL lets a name grow past the visible width of the field; without it typing would
  // stop at the right edge. OK is the default button, so Enter accepts the name.
  d.push_back({IDD_ARRAY_NAME, u"1>Enter array name", 118, 42, kCentredPopup,
               {
                   {IDC_ARRAY_NAME, C::Edit, u"", 4, 4, 110, 14, ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP},
                   {IDOK, C::Button, u"1001>OK", 8, 23, 48, 14, BS_DEFPUSHBUTTON | WS_TABSTOP},
                   {IDCANCEL, C::Button, u"1002>Cancel", 62, 23, 48, 14, BS_PUSHBUTTON | WS_TABSTOP},
               }});

  d.push_back({IDD_SELECT_TEMPLATE, u"1>Select template", 108, 137, kCentredPopup,
               {
                   {IDC_TEMPLATE_LIST, C::ListBox, u"", 4, 4, 100, 112,
                    LBS_SORT | LBS_NOTIFY | WS_BORDER | WS_VSCROLL | WS_TABSTOP},
                   {IDOK, C::Button, u"1001>OK", 4, 120, 48, 14, BS_DEFPUSHBUTTON | WS_TABSTOP},
                   {IDCANCEL, C::Button, u"1002>Cancel", 56, 120, 48, 14, BS_PUSHBUTTON | WS_TABSTOP},
               }});

  // Answer controls for different kinds of question overlap: the radio buttons at y 50 and 62
  // cross the answer field (40 to 52) and the text label (60 to 68), so the entry code has to
  // choose which are shown. WS_GROUP on IDC_YES opens the radio group, and the three buttons after
  // it belong to it by order alone; a radio button added later without its own WS_GROUP would join
  // them. The number labels need SS_NOTIFY to report clicks.
  d.push_back({IDD_ENTRY, u"", 140, 150, WS_POPUP,
               {
                   {IDC_QUESTION_NUMBER, C::Static, u"", 2, 0, 30, 8, SS_NOTIFY},
                   {IDC_QUESTION_SPIN, C::UpDown, u"", 32, 0, 14, 8, UDS_HORZ | UDS_ARROWKEYS | WS_HIDDEN},
                   {IDC_ANKETA_NUMBER, C::Static, u"", 70, 0, 30, 8, SS_NOTIFY},
                   {IDC_ANKETA_SPIN, C::UpDown, u"", 100, 0, 15, 8, UDS_HORZ | UDS_ARROWKEYS},
                   {IDC_S_BOX, C::Button, u"S", 127, 0, 8, 8, BS_AUTOCHECKBOX | BS_PUSHLIKE | WS_HIDDEN},
                   {IDC_QUESTION_TEXT, C::Edit, u"", 2, 8, 133, 30, ES_MULTILINE | ES_READONLY | WS_VSCROLL | WS_BORDER},
                   {IDC_ANSWER_LABEL, C::Static, u"1>Answer:", 2, 42, 26, 8, 0},
                   {IDC_ANSWER, C::Edit, u"", 30, 40, 67, 12, ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP},
                   {IDC_YES, C::Button, u"2>Yes", 2, 50, 31, 10, BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP},
                   {IDC_NO, C::Button, u"3>No", 40, 50, 28, 10, BS_AUTORADIOBUTTON},
                   {IDC_DONT_KNOW, C::Button, u"4>Don't know", 70, 50, 52, 10, BS_AUTORADIOBUTTON},
                   {IDC_NO_ANSWER, C::Button, u"5>No answer", 2, 62, 50, 10, BS_AUTORADIOBUTTON},
                   {IDC_CLEAR, C::Button, u"X", 101, 40, 16, 12, BS_PUSHBUTTON | WS_TABSTOP},
                   {IDC_SELECT, C::Button, u"V", 119, 40, 16, 12, BS_PUSHBUTTON | WS_TABSTOP},
                   {IDC_ALTERNATIVE_NAME, C::Static, u"", 30, 52, 105, 8, SS_NOPREFIX | WS_HIDDEN},
                   {IDC_TEXT_LABEL, C::Static, u"6>Text:", 2, 60, 98, 8, 0},
                   {IDC_TEXT, C::Edit, u"", 2, 68, 133, 64, ES_MULTILINE | ES_AUTOVSCROLL | WS_VSCROLL | WS_BORDER | WS_TABSTOP},
                   {IDC_PREV, C::Button, u"7>Prev", 2, 134, 26, 12, BS_PUSHBUTTON | WS_TABSTOP},
                   {IDC_NEXT, C::Button, u"8>Next", 30, 134, 27, 12, BS_DEFPUSHBUTTON | WS_TABSTOP},
                   {IDC_NNEXT, C::Button, u"9>NNext", 58, 134, 32, 12, BS_PUSHBUTTON | WS_HIDDEN},
                   {IDC_ENTRY_CLOSE, C::Button, u"10>Close", 101, 134, 34, 12, BS_PUSHBUTTON | WS_TABSTOP},
               }});

  // Used by both alternative lists. A report view shows its rows only once a column has been
  // inserted, even though the header is hidden here. LVS_SHOWSELALWAYS keeps the selected row
  // marked when the focus moves to a button.
  const uint32_t alternativeList = LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | LVS_NOCOLUMNHEADER | WS_BORDER | WS_TABSTOP;
  d.push_back({IDD_SELECT_ALTERNATIVE, u"1>Select alternative", 118, 138, kCentredPopup,
               {
                   {IDC_ALTERNATIVE_LIST, C::ListView, u"", 4, 4, 110, 112, alternativeList},
                   {IDOK, C::Button, u"1001>OK", 4, 120, 38, 14, BS_DEFPUSHBUTTON | WS_TABSTOP},
                   {IDCANCEL, C::Button, u"1002>Cancel", 76, 120, 38, 14, BS_PUSHBUTTON | WS_TABSTOP},
               }});
  // Close to the dialog above, but with its own dialog and list ids, so the two can be handled
  // apart. The list still allows one selected row at a time, so a set of several choices cannot be
  // read from the selection alone.
  d.push_back({IDD_SELECT_ALTERNATIVES, u"1>Select alternative", 118, 138, kCentredPopup,
               {
                   {IDC_ALTERNATIVES_LIST, C::ListView, u"", 4, 6, 110, 112, alternativeList},
                   {IDOK, C::Button, u"1001>OK", 4, 120, 38, 14, BS_DEFPUSHBUTTON | WS_TABSTOP},
                   {IDCANCEL, C::Button, u"1002>Cancel", 74, 120, 38, 14, BS_PUSHBUTTON | WS_TABSTOP},
               }});
  // ES_NUMBER restricts typing in the code filter to digits but does not stop other text from
  // being pasted in. Unlike the alternative lists, this one shows its column header.
  d.push_back({IDD_SELECT_CLASSIFIER, u"1>Select classifier", 118, 136, kCentredPopup,
               {
                   {IDC_CODE_FILTER, C::Edit, u"", 4, 4, 42, 12, ES_NUMBER | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP},
                   {IDC_VALUE_FILTER, C::Edit, u"", 48, 4, 66, 12, ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP},
                   {IDC_CLASSIFIER_LIST, C::ListView, u"", 4, 20, 110, 96,
                    LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | WS_BORDER | WS_TABSTOP},
                   {IDOK, C::Button, u"OK", 4, 118, 38, 14, BS_DEFPUSHBUTTON | WS_TABSTOP},
                   {IDCANCEL, C::Button, u"Cancel", 76, 118, 38, 14, BS_PUSHBUTTON | WS_TABSTOP},
               }});
  // UDS_AUTOBUDDY ties the spin control to the control just before it, so IDC_NUMBER has to stay
  // directly above IDC_NUMBER_SPIN; a control put between them would become the buddy and receive
  // the number instead. Both end at x 92, as UDS_ALIGNRIGHT sets the arrows at the field's right
  // edge. The title is empty until code sets one.
  d.push_back({IDD_ASK_NUMBER, u"", 108, 42, kCentredPopup,
               {
                   {IDC_FIRST_VALUE, C::Button, u"|<", 4, 4, 12, 14, BS_PUSHBUTTON | WS_TABSTOP},
                   {IDC_NUMBER, C::Edit, u"", 16, 4, 76, 14, ES_NUMBER | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP},
                   // The number is written without thousands separators, so
                   // that reading its leading digits gives it back whole.
                   {IDC_NUMBER_SPIN, C::UpDown, u"", 80, 4, 12, 14,
                    UDS_AUTOBUDDY | UDS_SETBUDDYINT | UDS_ALIGNRIGHT | UDS_ARROWKEYS | UDS_NOTHOUSANDS},
                   {IDC_LAST_VALUE, C::Button, u">|", 92, 4, 12, 14, BS_PUSHBUTTON | WS_TABSTOP},
                   {IDOK, C::Button, u"1001>OK", 4, 24, 40, 14, BS_DEFPUSHBUTTON | WS_TABSTOP},
                   {IDCANCEL, C::Button, u"1002>Cancel", 64, 24, 40, 14, BS_PUSHBUTTON | WS_TABSTOP},
               }});
  // The list has no LBS_SORT, unlike the template and array lists, so errors stay in the order
  // they are added and an index can stand for an error. Neither button uses IDOK or IDCANCEL, so
  // the dialog's code has to handle IDC_CORRECT and IDC_IGNORE itself.
  d.push_back({IDD_ERRORS, u"1>Errors", 136, 130, kCentredPopup,
               {
                   {IDC_ERROR_LIST, C::ListBox, u"", 4, 4, 128, 96, LBS_NOTIFY | WS_BORDER | WS_VSCROLL | WS_TABSTOP},
                   {IDC_SHOW_MESSAGE, C::Button, u"2>Show message", 4, 103, 128, 10, BS_AUTOCHECKBOX | WS_TABSTOP},
                   {IDC_CORRECT, C::Button, u"3>Correct", 4, 115, 60, 14, BS_DEFPUSHBUTTON | WS_TABSTOP},
                   {IDC_IGNORE, C::Button, u"4>Ignore", 72, 115, 60, 14, BS_PUSHBUTTON | WS_TABSTOP},
               }});
  // Has no button at all, so the user cannot dismiss it with one: the code that opens it must also
  // close it, on failure too. SS_NOPREFIX keeps ampersands in the text as they are.
  d.push_back({IDD_PROGRESS, u"", 114, 36, WS_POPUP | WS_BORDER | DS_CENTER | DS_SETFOREGROUND,
               {
                   {IDC_PROGRESS_TEXT, C::Static, u"", 4, 12, 106, 10, SS_CENTER | SS_NOPREFIX},
               }});
  // The only button is captioned OK but carries IDCANCEL, so pressing it and pressing Escape
  // arrive as the same command and one handler is enough. With ES_AUTOHSCROLL and WS_HSCROLL long
  // log lines scroll sideways instead of wrapping.
  d.push_back({IDD_LOG_VIEWER, u"1>Log", 136, 137, WS_POPUP | WS_CAPTION | DS_MODALFRAME,
               {
                   {IDC_LOG_TEXT, C::Edit, u"", 2, 2, 132, 114,
                    ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | ES_AUTOHSCROLL | WS_VSCROLL | WS_HSCROLL | WS_BORDER | WS_TABSTOP},
                   {IDCANCEL, C::Button, u"1001>OK", 44, 120, 48, 14, BS_DEFPUSHBUTTON | WS_TABSTOP},
               }});
  d.push_back({IDD_PREFERENCES, u"1>Preferences", 126, 54, kCentredPopup,
               {
                   {IDC_CONFIRM_NEW, C::Button, u"2>Confirm new questionnaire", 7, 10, 109, 15, BS_AUTOCHECKBOX | WS_TABSTOP},
                   {IDOK, C::Button, u"1001>OK", 7, 33, 50, 14, BS_DEFPUSHBUTTON | WS_TABSTOP},
                   {IDCANCEL, C::Button, u"1002>Cancel", 69, 33, 50, 14, BS_PUSHBUTTON | WS_TABSTOP},
               }});
  return d;
}
// clang-format on

}  // namespace

// The table is built on the first call and kept until the program ends, so references to its
// entries stay valid. Going through this function also avoids building the whole table again.
const std::vector<DialogTemplate>& DialogResources() {
  static const std::vector<DialogTemplate> dialogs = MakeDialogs();
  return dialogs;
}

// Built anew on each call and returned by value, so the captions are the strings ResourceString
// gives at that moment, and the caller may change its copy freely.
MenuBarTemplate MenuBarResource() {
  auto text = [](int id) {
    const char16_t* t = ResourceString(id);
    // A missing string becomes an empty caption; constructing a std::u16string from a null pointer
    // would be undefined behaviour.
    return std::u16string(t ? t : u"");
  };
  MenuBarTemplate bar;
  bar.id = IDR_MENUBAR;
  // The empty list means the About button has no menu and stands for its own command, whereas
  // Options below opens a menu with one entry.
  bar.buttons.push_back({IDM_ABOUT, text(IDS_ABOUT), {}});
  bar.buttons.push_back({IDM_OPTIONS, text(IDS_OPTIONS), {{IDM_PREFERENCES, u"3>Preferences...", false}}});
  return bar;
}

// Hands the window layer the dialog templates and the icon, so it has to run before a dialog is
// opened by its id. The table and the PNG bytes both have static lifetime, so nothing registered
// here refers to memory that goes away.
void RegisterShellResources() {
  for (const DialogTemplate& t : DialogResources()) RegisterDialogTemplate(t);
  RegisterIcon(IDI_APP, kIcon101Png, kIcon101PngSize);
}
