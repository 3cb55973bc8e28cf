// Text of the handheld: wide text is UTF-16 (std::u16string), 8-bit text is in
// the device's ANSI code page (std::string). One printf-style formatter serves
// both widths, so the system's formats ("%d", "%s", "%S", "%.2f", "%05d",
// "%.50s", "%ld (%lx)" ...) are used as they stand: "%s" takes text of the
// format's own width, "%S" text of the other width (converted through the
// code page).
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>
#include <string_view>

// The ANSI code page in force (code page 0 of the conversions below). It is
// asked once from the provider that the device-settings layer installs (the
// device's ACP registry value) and 1252 without one.
int AnsiCodePage();
void SetAnsiCodePageProvider(int (*provider)());
// Forgets the code page asked before, so that the next conversion asks again.
void ResetAnsiCodePage();
// True when iconv knows the code page.
bool IsKnownCodePage(int codePage);

// Conversions through a code page (0 = the one in force). Bytes the code page does
// not define map to the UTF-16 unit of the same value, as the handheld does.
std::u16string AnsiToWide(std::string_view text, int codePage = 0);
// Strict: fails (returns false, `errorCode` = 1113, no unicode translation)
// when a character has no form in the code page; `out` then holds the text
// converted with '?' in place of those characters.
bool WideToAnsi(std::u16string_view text, std::string& out, int codePage = 0,
                int* errorCode = nullptr);
// Lenient form for messages: unconvertible characters become '?'.
std::string WideToAnsiLossy(std::u16string_view text, int codePage = 0);
// The index of the first character of `text` that has no one-byte form in the
// code page (0 = the one in force), and in `units` its length (2 for a
// surrogate pair); npos when every character has one. Such a character
// cannot be carried by an exchange file.
size_t FindCharacterOutsideCodePage(std::u16string_view text, size_t* units = nullptr, int codePage = 0);

std::u16string Utf8ToWide(std::string_view text);
std::string WideToUtf8(std::u16string_view text);
// Appends the UTF-8 form of `text` to `out` (a lone surrogate as its own three bytes).
void AppendUtf8(std::u16string_view text, std::string& out);

// Length of a terminated wide text.
size_t WideLength(const char16_t* text);

// printf-style formatting. Conversions: d i u x X o c s S f F e E g G p %,
// with flags, width, precision (also "*") and the length modifiers h l ll z.
// "%s" takes `const char*` in FormatA and `const char16_t*` in FormatW; "%S"
// the other. "%c" takes a character of the format's width.
std::string FormatA(const char* format, ...);
std::string FormatAV(const char* format, va_list args);
std::u16string FormatW(const char16_t* format, ...);
std::u16string FormatWV(const char16_t* format, va_list args);

// Case-insensitive comparison of wide texts (letters of every script the
// code pages hold) and of 8-bit texts (ASCII letters).
bool WideEqualsNoCase(std::u16string_view a, std::u16string_view b);
bool AnsiEqualsNoCase(std::string_view a, std::string_view b);
char16_t WideToLower(char16_t c);

// Local time and OLE automation dates (days since 30 December 1899, the time
// of day as the fraction).
struct SystemTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, milliseconds = 0;
};
SystemTime GetLocalTime();
double SystemTimeToOleDate(const SystemTime& time);
// False when the value lies outside the dates the platform can show.
bool OleDateToSystemTime(double date, SystemTime& time);
double LocalNowAsOleDate();

// The platform's debug output (stderr, or the file named by $QERN_DEBUG_LOG).
void DebugOutput(std::string_view text);
void DebugPrintf(const char* format, ...);
