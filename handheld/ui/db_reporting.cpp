// The program's reporter for the database layer: message boxes by text id
// and lines in the exchange log.
#include "handheld/ui/db_reporting.h"

#include "handheld/base/base.h"
#include "handheld/log/exchange_log.h"

void ShellDbReporter::ShowError(const std::u16string& text, int captionId) {
  MessageBoxText(MainWindow, text, captionId, MB_OK);
}

int ShellDbReporter::ShowMessage(WindowHandle owner, int textId, int captionId, unsigned flags) {
  return MessageBoxById(owner, textId, captionId, flags);
}

WindowHandle ShellDbReporter::MainDialogWindow() { return MainDialog; }

void ShellDbReporter::Log(const std::string& line) {
  // The log is open only while an import or export runs: a line written
  // outside one leaves it closed again.
  const bool wasOpen = IsExchangeLogOpen();
  LogPrintf("%s", line.c_str());
  if (!wasOpen) CloseExchangeLog();
}

void ShellDbReporter::SetWaitCursor(bool on) { ::SetWaitCursor(on); }

void InstallShellDbReporter() {
  static ShellDbReporter reporter;
  InstallDbReporter(&reporter);
}
