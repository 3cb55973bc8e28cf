// The application shell of QERN: the entry point, the main window with its
// menu bar, the modeless main dialog with the array-name and template
// dialogs, Preferences and About, and the log viewer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "handheld/base/base.h"
#include "platform/text/text.h"
#include "platform/ui/ui.h"

// The menu bar of the main window, or null (program-wide, with MainWindow,
// MainDialog and EntryDialog of base.h).
extern WindowHandle MenuBar;

// ---- start-up (the entry point, in its order)

// Forces the device's decimal separator to "." (and the thousands and list
// separators to ",") when the decimal separator is something else.
void AdjustDecimalSeparator();
// Registers the resources and the shell's dialog classes with the window
// layer, and sends the host's progress text to the progress window.
void RegisterShellDialogs();
// True when this process owns the main window; false when another copy runs
// (it is brought to the front) or the window cannot be made. The single
// running copy is the lock ".qern-instance.lock" on the device root, taken
// before any window. `exitCode` is 0, or ExitCannotListen.
bool InitInstance(int* exitCode = nullptr);
// The whole program: locale, language, setting, single copy, main window,
// message loop. `registerMoreDialogs` adds the dialog classes of other
// modules (the entry and selection dialogs). Returns the process exit code.
// Tells the user when the device's registry file is too large to be read (it
// is then neither read nor replaced, and QERN runs on its defaults).
void WarnWhenTheSettingsCannotBeRead();
int QernMain(int argc, char** argv, void (*registerMoreDialogs)() = nullptr);

// While a questionnaire is being entered or an import or export runs, the
// nested loops of their dialogs must not open another main dialog or start an
// import: WM_SHOWMAINDIALOG, WM_STARTIMPORT and the Import command wait, and
// are posted again once the outermost scope ends.
class ShellBusyScope {
 public:
  ShellBusyScope();
  ~ShellBusyScope();
  ShellBusyScope(const ShellBusyScope&) = delete;
  ShellBusyScope& operator=(const ShellBusyScope&) = delete;
};
bool ShellIsBusy();
// The Import command of `mainDialog` runs once the shell is no longer busy.
void DeferImport(WindowHandle mainDialog);

// Exit code of a copy that could not make its window reachable by other
// processes (it would run blind to deliveries and to a second start).
constexpr int ExitCannotListen = 1;

WindowHandle CreateMainMenuBar(WindowHandle mainWindow);
// Creates one more main dialog (the newest is MainDialog).
bool CreateMainDialog();

// ---- main dialog (105)

void RefillTemplateCombo(WindowHandle dialog);
// Refills the arrays list; `index` to select, or -1 to keep the selection.
void RefillArraysList(WindowHandle dialog, int index);
void UpdateMainButtons(WindowHandle dialog);

// What the buttons show: Create when not pressed; the six array buttons
// when not pressed and arrays are listed.
struct MainButtons {
  bool create = false;
  bool arrayButtons = false;
};
MainButtons DecideMainButtons(bool synchPressed, bool listEmpty);

// "%.50s_%02d.%02d.%04d[%02d-%02d]": the template's name (first 50
// characters), day, month, year, hour and minute.
std::u16string DefaultArrayName(std::u16string_view templateName, const SystemTime& time);

// Dialog 109: true on OK with the new name in `name` (at most 80
// characters, blanks normalised); false on Cancel (name unchanged).
bool EnterArrayNameDialog(std::u16string& name);
// Dialog 110: true with the chosen template's key and name (at most 81 characters).
bool SelectTemplateDialog(int32_t& templateKod, std::u16string& name);

// ---- the interrupted interview (the interview journal)

struct InterviewJournal;
enum class InterviewOffer {
  None,       // there is no interrupted interview (or none of that array)
  Continued,  // the entry dialog was opened on it and has been closed again
  Discarded,  // the interviewer discarded it, and confirmed that
  Kept,       // the interviewer withdrew the discard: it stays as it was
};
// Asks whether to continue the interrupted interview (of array `arrayKod`
// only, or of any with -1): Yes opens the entry dialog on it, No asks once
// more and then drops it.
InterviewOffer OfferInterruptedInterview(WindowHandle owner, int32_t arrayKod = -1);
// The question's text: array, questionnaire number or key, when last
// written, and how many answers it holds.
std::u16string InterruptedInterviewText(const InterviewJournal& journal);
