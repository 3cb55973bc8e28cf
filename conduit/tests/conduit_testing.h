// What the conduit's tests share, whether they call its operations directly
// or load the built library: the names in a folder, the device's sync state,
// and a desktop whose registry points the conduit at its base folder.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "conduit/testing/handheld_app.h"
#include "platform/registry/registry.h"

// The names of the entries of `folder`, sorted; without the manifests beside
// the array files (ManifestFiles lists those) unless `manifests`.
inline std::vector<std::string> Files(const std::string& folder, bool manifests = false) {
  std::vector<std::string> names;
  const std::string suffix = ".manifest";
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    const bool manifest =
        name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
    if (manifests || !manifest) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The sync state the device holds (a failed read fails the test).
inline SyncStatePreference DeviceSyncState(const std::string& device) {
  SyncStatePreference state;
  bool exists = false;
  std::string why;
  EXPECT_TRUE(ReadSyncState(device, &state, &exists, &why)) << why;
  return state;
}

// Makes `desktop` the desktop root (QERN_DESKTOP_ROOT) with a registry of its
// own, in which QERN's Palm key names `pathSync` as the conduit's base
// folder; without `pathSync` the key is there without the value.
inline void UseDesktop(const std::string& desktop, const std::optional<std::string>& pathSync) {
  ::setenv("QERN_DESKTOP_ROOT", desktop.c_str(), 1);
  std::filesystem::remove(desktop + "/registry.reg");
  RegKey key;
  ASSERT_TRUE(key.OpenOrCreate(DesktopRegistry(), "HKEY_LOCAL_MACHINE\\Software\\Brenik\\QERN\\Palm"));
  if (pathSync) {
    ASSERT_TRUE(key.SetString("PathSync", *pathSync));
  }
}
