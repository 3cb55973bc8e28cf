// Text of the handheld: wide text is UTF-16 (std::u16string), 8-bit text is in
// the device's ANSI code page (std::string). This header holds the length and
// letter-case helpers and includes the rest, each in a header of its own:
// code_pages.h (ANSI code pages, UTF-8), format.h (the printf-style formatter
// of both widths), local_time.h (local time, OLE automation dates) and
// debug.h (the debug output, $QERN_DEBUG_LOG).
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/text/code_pages.h"
#include "platform/text/debug.h"
#include "platform/text/format.h"
#include "platform/text/local_time.h"

// Length of a terminated wide text.
size_t WideLength(const char16_t* text);

// Case-insensitive comparison of wide texts (letters of every script the
// code pages hold) and of 8-bit texts (ASCII letters).
bool WideEqualsNoCase(std::u16string_view a, std::u16string_view b);
bool AnsiEqualsNoCase(std::string_view a, std::string_view b);
char16_t WideToLower(char16_t c);
