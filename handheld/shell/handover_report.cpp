// The shell's report of a failed import or Synch: the sync layer returns
// what went wrong and leaves the exchange log open; this shows both.
#include "handheld/shell/handover_report.h"

#include "handheld/base/base.h"
#include "handheld/base/ids.h"
#include "handheld/log/exchange_log.h"
#include "handheld/sync/log_viewer.h"

void ReportHandOverFailure(const HandheldResult& result) {
  if (result) return;
  if (result.textId != 0) MessageBoxById(MainDialog, result.textId, IDS_ERROR, MB_OK);
  ShowExchangeLog();
  CloseExchangeLog();
}
