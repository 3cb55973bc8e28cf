// The program's reporter for the database layer: its messages become message
// boxes with texts by id (owned by the main window, the main dialog or the
// window the caller named), its log lines go into the exchange log.
#pragma once

#include "handheld/db/reporter.h"

class ShellDbReporter : public DbReporter {
 public:
  void ShowError(const std::u16string& text, int captionId) override;
  int ShowMessage(WindowHandle owner, int textId, int captionId, unsigned flags) override;
  WindowHandle MainDialogWindow() override;
  void Log(const std::string& line) override;
  void SetWaitCursor(bool on) override;
};

// Installs the program-wide ShellDbReporter (at start-up).
void InstallShellDbReporter();
