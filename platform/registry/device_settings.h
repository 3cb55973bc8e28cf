// Settings of the handheld that live in its registry: the ANSI code page and
// the locale's separators.
#pragma once

#include <string>
#include <string_view>

// The ACP value (REG_SZ, e.g. "1251") under CODEPAGE_KEY; 1252 when missing.
int DeviceCodePage();

// Locale ids and items, with the platform's numbers.
constexpr unsigned LOCALE_USER_DEFAULT = 0x0400;
constexpr unsigned LOCALE_SYSTEM_DEFAULT = 0x0800;
constexpr unsigned LOCALE_SLIST = 12;
constexpr unsigned LOCALE_SDECIMAL = 14;
constexpr unsigned LOCALE_STHOUSAND = 15;

// The user and system default locales are one locale, as on the handheld;
// values are REG_SZ sDecimal, sThousand and sList under LOCALE_KEY, with
// "." / "," / "," when unset. Unknown items give the empty text / false.
std::u16string GetLocaleInfo(unsigned locale, unsigned item);
bool SetLocaleInfo(unsigned locale, unsigned item, std::u16string_view value);
