// The platform's debug output: stderr, or the file named by $QERN_DEBUG_LOG
// (appended to, opened for each write so that a crash loses nothing).
#pragma once

#include <string_view>

void DebugOutput(std::string_view text);
// Formats as FormatA does.
void DebugPrintf(const char* format, ...);
