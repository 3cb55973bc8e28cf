#include "handheld/sync/log_viewer.h"

#include "handheld/base/base.h"
#include "handheld/base/ids.h"
#include "handheld/log/exchange_log.h"
#include "handheld/sync/array_file.h"
#include "platform/host/host.h"

void ShowExchangeLog() {
  if (!IsExchangeLogOpen()) return;
  UiHost& host = CurrentUiHost();
  host.RunDialog(IDD_LOG_VIEWER, host.ActiveWindow(), 0);
}

void ReportHandOverFailure() {
  if (HandOverDiskFull) MessageBoxById(MainDialog, IDS_DISK_FULL, IDS_ERROR, MB_OK);
  ShowExchangeLog();
  CloseExchangeLog();
}
