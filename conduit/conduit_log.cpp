// The conduit's own log, "qernpalm.log" in the base folder: appended to by
// every run, with a start and a stop line, flushed after every message so
// that a run that dies leaves what it logged.
#include <cstdio>
#include <string>

#include "conduit/conduit.h"
#include "platform/text/text.h"

namespace {

struct ConduitLogState {
  std::string baseFolder;
  FILE* file = nullptr;
};

ConduitLogState& LogState() {
  static ConduitLogState state;
  return state;
}

void WriteStamped(FILE* file, const char* format) {
  SystemTime now = GetLocalTime();
  std::fprintf(file, format, now.year, now.month, now.day, now.hour, now.minute, now.second);
}

}  // namespace

void SetConduitBaseFolder(const std::string& folder) { LogState().baseFolder = folder; }

std::string ConduitLogPath() { return LogState().baseFolder + CONDUIT_LOG_NAME; }

bool OpenConduitLog() {
  ConduitLogState& s = LogState();
  if (s.file) return true;
  if (s.baseFolder.empty()) return false;
  s.file = std::fopen(ConduitLogPath().c_str(), "a");
  if (!s.file) return false;
  WriteStamped(s.file, "Starting logging at %04d/%02d/%02d %02d:%02d:%02d\n");
  std::fflush(s.file);
  return true;
}

void CloseConduitLog() {
  ConduitLogState& s = LogState();
  if (!s.file) return;
  WriteStamped(s.file,
               "\nStopping logging at %04d/%02d/%02d %02d:%02d:%02d\n"
               "------------------------------------------\n");
  std::fclose(s.file);
  s.file = nullptr;
}

bool IsConduitLogOpen() { return LogState().file != nullptr; }

bool ConduitLogPrintfV(const char* format, va_list args) {
  if (!OpenConduitLog()) return false;
  FILE* file = LogState().file;
  std::vfprintf(file, format, args);
  std::fputc('\n', file);
  return std::fflush(file) == 0;
}

void ConduitLogPrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  ConduitLogPrintfV(format, args);
  va_end(args);
}
