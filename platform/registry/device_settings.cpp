// The handheld's code page and its locale's separators, kept in the registry.
#include "platform/registry/device_settings.h"

#include <cstdlib>

#include "platform/registry/registry.h"
#include "platform/text/text.h"

namespace {

// Each call opens its registry key again and holds nothing between calls; reading and writing a
// separator share one item table, so both accept the same items.
const char* LocaleValueName(unsigned item, const char16_t** fallback) {
  switch (item) {
    case LOCALE_SDECIMAL: *fallback = u"."; return "sDecimal";
    case LOCALE_STHOUSAND: *fallback = u","; return "sThousand";
    case LOCALE_SLIST: *fallback = u","; return "sList";
  }
  return nullptr;
}

}  // namespace

int DeviceCodePage() {
  RegKey key;
  std::string value;
  if (key.Open(DeviceRegistry(), CODEPAGE_KEY) && key.QueryString("ACP", value)) {
    char* end = nullptr;
    long cp = std::strtol(value.c_str(), &end, 10);
    // The whole text must be a number from 1 to 65535: "1251x" stops at the x, and an empty text
    // parses as 0, so both give 1252.
    if (end && *end == 0 && cp > 0 && cp < 65536) return static_cast<int>(cp);
  }
  return 1252;
}

std::u16string GetLocaleInfo(unsigned, unsigned item) {
  const char16_t* fallback = nullptr;
  const char* name = LocaleValueName(item, &fallback);
  if (!name) return std::u16string();
  RegKey key;
  std::string value;
  // A value of a type other than REG_SZ also ends in the fallback.
  if (key.Open(DeviceRegistry(), LOCALE_KEY) && key.QueryString(name, value)) return Utf8ToWide(value);
  return fallback;
}

bool SetLocaleInfo(unsigned, unsigned item, std::u16string_view value) {
  const char16_t* fallback = nullptr;
  const char* name = LocaleValueName(item, &fallback);
  if (!name) return false;
  RegKey key;
  // The key is written before the value, so a failed SetString can leave an empty key, which still
  // reads as the fallback.
  return key.OpenOrCreate(DeviceRegistry(), LOCALE_KEY) && key.SetString(name, WideToUtf8(value));
}
