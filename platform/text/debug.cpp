// The platform's debug output, to stderr or to the file $QERN_DEBUG_LOG names.
#include "platform/text/debug.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "platform/text/format.h"

void DebugOutput(std::string_view text) {
  const char* path = std::getenv("QERN_DEBUG_LOG");
  // An unset or empty path, or a file that cannot be opened, falls back to stderr.
  FILE* f = path && *path ? std::fopen(path, "ab") : nullptr;
  FILE* target = f ? f : stderr;
  std::fwrite(text.data(), 1, text.size(), target);
  std::fflush(target);
  if (f) std::fclose(f);
}

void DebugPrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormatAV(format, args);
  va_end(args);
  DebugOutput(text);
}
