// Test support: the import and the Synch as the main dialog runs them for
// tests, benches and fuzz targets that drive the handheld without it (no
// lock of their own held): a failure is reported to the user as the shell
// reports it.
#pragma once

#include <cstdint>
#include <string>

#include "handheld/shell/handover_report.h"
#include "handheld/sync/export.h"
#include "handheld/sync/import.h"

inline HandheldResult ImportAndReport(const std::u16string& folder, ImportOutcome& outcome) {
  HandheldResult result = ImportExchangeFiles(folder, outcome);
  ReportHandOverFailure(result);
  return result;
}

// As a program run's first import: its templates are numbered from 1.
inline HandheldResult ImportAndReport(const std::u16string& folder) {
  ImportOutcome outcome;
  return ImportAndReport(folder, outcome);
}

inline HandheldResult ExportAndReport(const char16_t* folder, int32_t* namesReplaced = nullptr) {
  HandheldResult result = ExportArrays(folder, namesReplaced);
  ReportHandOverFailure(result);
  return result;
}
