// The exchange log of QERN: a plain text file beside the database that the
// import, the export and the exchange-file primitives append to, one line per
// event ended by "\r\n", in the device's ANSI code page. The log is open only
// while an import or export runs; the text it appended since it was opened is
// what the log viewer shows when that run fails.
#pragma once

#include <cstdarg>
#include <string>

#include "exchange/primitives.h"

inline constexpr const char16_t* LogFilePath = u"\\My Documents\\Personal\\QERN\\QERN.log";

// Opens the log for appending (creating it); notes where this run begins.
// An open log is closed and opened afresh.
bool OpenExchangeLog();
// Appends the formatted text and "\r\n", flushing at once; opens the log
// first when it is not open. "%s" takes 8-bit text, "%S" wide text.
bool LogPrintf(const char* format, ...);
bool LogPrintfV(const char* format, va_list args);
void CloseExchangeLog();
bool IsExchangeLogOpen();

// Size of the file when it was last opened: where the current run's text begins.
long LogRunStart();
// The text appended since the log was opened (converted from the code page);
// empty when the log is not open or nothing was written.
std::u16string CurrentRunLogText();

// The log that the exchange-file streams of the handheld report into: this one.
ExchangeLog HandheldExchangeLog();
