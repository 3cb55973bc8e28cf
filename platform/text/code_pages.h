// 8-bit text in the device's ANSI code pages (through iconv), and UTF-8.
#pragma once

#include <cstddef>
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
bool WideToAnsi(std::u16string_view text, std::string& out, int codePage = 0, int* errorCode = nullptr);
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
