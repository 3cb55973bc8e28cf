// The printf-style formatter of both widths: the system's formats ("%d", "%s",
// "%S", "%.2f", "%05d", "%.50s", "%ld (%lx)" ...) are used as they stand. "%s"
// takes text of the format's own width, "%S" text of the other width
// (converted through the code page). Numbers never depend on the process
// locale.
#pragma once

#include <cstdarg>
#include <string>

// printf-style formatting. Conversions: d i u x X o c s S f F e E g G p %,
// with flags, width, precision (also "*") and the length modifiers h l ll z.
// "%s" takes `const char*` in FormatA and `const char16_t*` in FormatW; "%S"
// the other. "%c" takes a character of the format's width.
std::string FormatA(const char* format, ...);
std::string FormatAV(const char* format, va_list args);
std::u16string FormatW(const char16_t* format, ...);
