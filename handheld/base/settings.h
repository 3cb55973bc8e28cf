// QERN's one user setting and its version. The settings live under
// HKEY_LOCAL_MACHINE\Software\Brenik\QERN in the device registry.
#pragma once

#include <cstdint>

inline constexpr const char16_t* AppVersion = u"1.2.2";

// Whether to ask before a new questionnaire is started after a saved one
// (0: start without asking). 0 until ReadConfirmSetting has run.
extern int32_t ConfirmNewAnketa;

// Reads ConfirmNewAnketa (1 when the key is new or the value is missing or
// not a DWORD; 0 when the key cannot be had).
void ReadConfirmSetting();
// Sets the flag at once and stores it; a failed write is not reported.
void WriteConfirmSetting(int32_t value);
