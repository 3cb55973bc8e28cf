// The UI host in force, the RecordingUiHost that answers until the front end
// installs its own, and the calls that go through it.
#include "platform/host/host.h"

#include <cstdlib>
#include <string_view>

namespace {
RecordingUiHost& FallbackHost() {
  static RecordingUiHost host;
  return host;
}
UiHost* installedHost = nullptr;
bool inputPanelShown = false;
}  // namespace

UiHost& CurrentUiHost() { return installedHost ? *installedHost : FallbackHost(); }

void InstallUiHost(UiHost* host) { installedHost = host; }

// QERN_INPUT_PANEL=system: the machine has an on-screen keyboard of its own,
// so ours never comes up and the dialogs keep the whole screen.
bool SystemInputPanel() {
  const char* v = std::getenv("QERN_INPUT_PANEL");
  return v && std::string_view(v) == "system";
}

void SetInputPanelState(bool shown) {
  if (SystemInputPanel()) shown = false;
  inputPanelShown = shown;
  CurrentUiHost().SetInputPanel(shown);
}

bool InputPanelState() { return inputPanelShown; }

int RecordingUiHost::MessageBox(WindowHandle owner, const std::u16string& text, const std::u16string& caption,
                                unsigned flags) {
  // Testing the bit lets other flags be combined with it: MB_YESNO | MB_DEFBUTTON2 (0x104) still
  // defaults to IDYES.
  int answer = (flags & MB_YESNO) == MB_YESNO ? IDYES : IDOK;
  if (!answers.empty()) {
    answer = answers.front();
    answers.pop_front();
  }
  boxes.push_back(Box{owner, text, caption, flags, answer});
  return answer;
}

void RecordingUiHost::ShowWaitCursor(bool on) {
  if (on)
    ++waitCursorOn;
  else
    ++waitCursorOff;
  waitCursorShown = on;
}

void RecordingUiHost::SetProgressText(const std::u16string& text) { progressTexts.push_back(text); }

intptr_t RecordingUiHost::RunDialog(int dialogId, WindowHandle owner, intptr_t param) {
  intptr_t result = 0;
  auto it = dialogs.find(dialogId);
  if (it != dialogs.end()) result = it->second(owner, param);
  // Recorded after the handler returns, so a dialog opened from within a handler is listed before
  // the outer one.
  dialogRuns.push_back(DialogRun{dialogId, owner, param, result});
  return result;
}

void RecordingUiHost::SetInputPanel(bool) {}

ScopedRecordingUiHost::ScopedRecordingUiHost() : previous_(installedHost) { InstallUiHost(&host_); }

ScopedRecordingUiHost::~ScopedRecordingUiHost() { InstallUiHost(previous_); }
