/*
 * Opens the log dialog, so callers must come before CloseExchangeLog, else nothing appears.
 */
#include "handheld/sync/log_viewer.h"

#include "handheld/base/ids.h"
#include "handheld/log/exchange_log.h"
#include "platform/host/host.h"

void ShowExchangeLog() {
  if (!IsExchangeLogOpen()) return;
  UiHost& host = CurrentUiHost();
  host.RunDialog(IDD_LOG_VIEWER, host.ActiveWindow(), 0);
}
