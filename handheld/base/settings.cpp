// QERN's one user setting (ConfirmNewAnketa) read from and written to the
// device registry.
#include "handheld/base/settings.h"

#include "platform/registry/registry.h"

// Keeps the flag in memory and mirrors it in the device registry, opening and closing the key
// within each call.
int32_t ConfirmNewAnketa = 0;

void ReadConfirmSetting() {
  RegKey key;
  bool existed = false;
  if (!key.OpenOrCreate(DeviceRegistry(), QERN_KEY, &existed)) return;
  // Set only once the key is open, so a failed open leaves the earlier value standing.
  ConfirmNewAnketa = 1;
  uint32_t value = 0;
  if (existed && key.QueryDword("ConfirmNewAnketa", value)) ConfirmNewAnketa = static_cast<int32_t>(value);
  key.Close();
}

void WriteConfirmSetting(int32_t value) {
  ConfirmNewAnketa = value;
  RegKey key;
  if (!key.OpenOrCreate(DeviceRegistry(), QERN_KEY)) return;
  key.SetDword("ConfirmNewAnketa", static_cast<uint32_t>(value));
  key.Close();
}
