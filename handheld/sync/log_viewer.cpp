#include "handheld/sync/log_viewer.h"

#include "handheld/sync/log/exchange_log.h"
#include "platform/host/host.h"

namespace {
constexpr int LogViewerDialogId = 119;
}

void ShowExchangeLog() {
  if (!IsExchangeLogOpen()) return;
  UiHost& host = CurrentUiHost();
  host.RunDialog(LogViewerDialogId, host.ActiveWindow(), 0);
}
