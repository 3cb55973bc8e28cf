// The exchange log file: opened around an import or export, each line in the
// device's code page, and the text written since it was opened.
#include "handheld/log/exchange_log.h"

#include <vector>

#include "exchange/primitives.h"
#include "platform/device/device.h"
#include "platform/text/text.h"

namespace {
// Null means closed. The handle is owned here, and only CloseExchangeLog releases it.
FILE* logStream = nullptr;
// Not reset on close, so it keeps the offset of the last successful open.
long runStart = 0;
}  // namespace

bool OpenExchangeLog() {
  CloseExchangeLog();
  logStream = OpenFile(LogFilePath, "ab+");
  if (!logStream) return false;
  // In append mode the position before the first write need not be the end; without this seek,
  // ftell could count older runs as part of this one.
  std::fseek(logStream, 0, SEEK_END);
  runStart = std::ftell(logStream);
  return true;
}

bool LogPrintfV(const char* format, va_list args) {
  // An implicit open starts a new run too, and after a failed open the next line tries again.
  if (!logStream && !OpenExchangeLog()) return false;
  std::string line = FormatAV(format, args);
  line += "\r\n";
  std::fseek(logStream, 0, SEEK_END);
  std::fwrite(line.data(), 1, line.size(), logStream);
  std::fflush(logStream);
  return true;
}

bool LogPrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  bool ok = LogPrintfV(format, args);
  va_end(args);
  return ok;
}

void CloseExchangeLog() {
  if (logStream) std::fclose(logStream);
  logStream = nullptr;
}

bool IsExchangeLogOpen() { return logStream != nullptr; }

long LogRunStart() { return runStart; }

std::u16string CurrentRunLogText() {
  if (!logStream) return std::u16string();
  std::fflush(logStream);
  std::fseek(logStream, 0, SEEK_END);
  long end = std::ftell(logStream);
  // Also keeps the buffer size below from being zero or negative.
  if (end <= runStart) return std::u16string();
  std::vector<char> buffer(static_cast<size_t>(end - runStart));
  std::fseek(logStream, runStart, SEEK_SET);
  size_t n = std::fread(buffer.data(), 1, buffer.size(), logStream);
  // C requires a repositioning between a read and a following write on an update stream.
  std::fseek(logStream, end, SEEK_SET);
  return AnsiToWide(std::string_view(buffer.data(), n));
}

ExchangeLog HandheldExchangeLog() { return ExchangeLog{&LogPrintfV, ExchangeWording::Handheld}; }
