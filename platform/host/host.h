// The small, Qt-free face of the user interface that the core libraries use:
// message boxes, the wait cursor, the progress text, modal dialogs opened by
// id, and the input-panel state. The Qt front end installs its own UiHost at
// start-up; until then (and in the core libraries' tests) a RecordingUiHost
// answers, so database, engine and sync code run without a display.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

// An opaque window: the Qt layer's window object, or null for "no owner".
class Window;
using WindowHandle = Window*;

// Message-box flags and answers, as the system uses them.
constexpr unsigned MB_OK = 0;
constexpr unsigned MB_YESNO = 4;
// No is the default button: Enter must never confirm a question that loses data.
constexpr unsigned MB_DEFBUTTON2 = 0x100;
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

class UiHost {
 public:
  virtual ~UiHost() = default;
  // Shows a standard message box and returns the id of the button pressed.
  virtual int MessageBox(WindowHandle owner, const std::u16string& text, const std::u16string& caption,
                         unsigned flags) = 0;
  // Switches the wait cursor on or restores the cursor it replaced. The
  // nesting is counted by SetWaitCursor; this is called only at 0->1 and 1->0.
  virtual void ShowWaitCursor(bool on) = 0;
  // Sets the text of the progress window, when one exists (already localized).
  virtual void SetProgressText(const std::u16string& text) = 0;
  // Runs the modal dialog with resource id `dialogId` over `owner`, passing
  // `param` to its initialisation; returns the dialog's result.
  virtual intptr_t RunDialog(int dialogId, WindowHandle owner, intptr_t param) = 0;
  // Shows or hides the input panel.
  virtual void SetInputPanel(bool shown) = 0;
  // The window that is active now (owner of dialogs "owned by the active window").
  virtual WindowHandle ActiveWindow() = 0;
};

// The host in force; a RecordingUiHost until another is installed.
UiHost& CurrentUiHost();
// Installs `host` (not owned; it must outlive its installation). Null puts
// the built-in recording host back.
void InstallUiHost(UiHost* host);

// Input-panel state: dialogs set it, tests read it.
// Shows or hides the input panel (never shown with QERN_INPUT_PANEL=system).
void SetInputPanelState(bool shown);
bool SystemInputPanel();
bool InputPanelState();

// Answers like a user who is told in advance what to do, and remembers what it
// was shown. Used by the core libraries' tests and as the host of last resort.
class RecordingUiHost : public UiHost {
 public:
  struct Box {
    WindowHandle owner;
    std::u16string text;
    std::u16string caption;
    unsigned flags;
    int answer;
  };
  struct DialogRun {
    int dialogId;
    WindowHandle owner;
    intptr_t param;
    intptr_t result;
  };

  int MessageBox(WindowHandle owner, const std::u16string& text, const std::u16string& caption,
                 unsigned flags) override;
  void ShowWaitCursor(bool on) override;
  void SetProgressText(const std::u16string& text) override;
  intptr_t RunDialog(int dialogId, WindowHandle owner, intptr_t param) override;
  void SetInputPanel(bool shown) override;
  WindowHandle ActiveWindow() override { return nullptr; }

  // Answers for the next message boxes, in order. Without a queued answer a
  // box is answered with IDOK (flags 0) or IDYES (flags 4).
  std::deque<int> answers;
  // Handlers for dialogs by id; without one a dialog returns 0.
  std::map<int, std::function<intptr_t(WindowHandle owner, intptr_t param)>> dialogs;

  std::vector<Box> boxes;
  std::vector<DialogRun> dialogRuns;
  std::vector<std::u16string> progressTexts;
  int waitCursorOn = 0;   // times the wait cursor was switched on
  int waitCursorOff = 0;  // times it was restored
  bool waitCursorShown = false;
};

// Installs a fresh RecordingUiHost for the lifetime of this object.
class ScopedRecordingUiHost {
 public:
  ScopedRecordingUiHost();
  ~ScopedRecordingUiHost();
  ScopedRecordingUiHost(const ScopedRecordingUiHost&) = delete;
  ScopedRecordingUiHost& operator=(const ScopedRecordingUiHost&) = delete;
  RecordingUiHost* operator->() { return &host_; }
  RecordingUiHost& operator*() { return host_; }

 private:
  RecordingUiHost host_;
  UiHost* previous_;
};
