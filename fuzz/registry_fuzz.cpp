// The device's registry file (REGEDIT4 text), read by every open and query as
// the handheld's settings read it; then one value written, which must read
// back as written.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/registry/device_settings.h"
#include "platform/registry/registry.h"

namespace {

void ReadKey(const RegistryFile& file, const char* path, std::initializer_list<const char*> names) {
  RegKey key;
  if (!key.Open(file, path)) return;
  for (const char* name : names) {
    RegValue value;
    key.QueryValue(name, value);
    uint32_t number = 0;
    key.QueryDword(name, number);
    std::string text;
    key.QueryString(name, text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The device's own file, so that the settings functions read it too.
  static const std::string root = fuzz::ScratchFolder() + "/device";
  static bool made =
      (setenv("QERN_DEVICE_ROOT", root.c_str(), 1) == 0 && std::filesystem::create_directories(root + "/Windows"));
  (void)made;
  const RegistryFile file = DeviceRegistry();
  fuzz::WriteBytes(file.path(), data, size);
  ReadKey(file, QERN_KEY, {"DBState", "Lang", "ConfirmNewAnketa", ""});
  ReadKey(file, CODEPAGE_KEY, {"ACP"});
  ReadKey(file, LOCALE_KEY, {"sDecimal", "sThousand", "sList", "Binary"});
  ReadKey(file, "HKEY_LOCAL_MACHINE\\Software\\Brenik\\QERN\\Palm", {"PathSync"});
  DeviceCodePage();
  GetLocaleInfo(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL);

  RegKey key;
  if (key.OpenOrCreate(file, QERN_KEY)) {
    const std::string written = "C:\\a \"quoted\" = [value]";
    std::string read;
    if (key.SetString("FuzzValue", written) && (!key.QueryString("FuzzValue", read) || read != written)) std::abort();
  }
  return 0;
}
