// Test support: an exchange log that keeps every line it is given, for the
// test to compare (clear `logLines` in SetUp).
#pragma once

#include <cstdarg>
#include <string>
#include <vector>

#include "platform/text/format.h"

namespace exchangetest {

inline std::vector<std::string> logLines;

inline bool CaptureLog(const char* format, va_list args) {
  logLines.push_back(FormatAV(format, args));
  return true;
}

}  // namespace exchangetest
