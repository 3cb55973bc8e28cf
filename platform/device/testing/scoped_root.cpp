// A fresh device root (and desktop root) in a temporary folder for one test.
#include "platform/device/testing/scoped_root.h"

#include <cstdlib>
#include <filesystem>

#include "platform/text/text.h"

namespace fs = std::filesystem;

namespace {
// Points the two root variables of the environment at empty temporary folders and puts the former
// values back on destruction. The environment belongs to the whole process, so objects alive
// together must end in reverse order of creation.
void Remember(const char* name, std::string& old, bool& had) {
  const char* v = std::getenv(name);
  // Unset and empty differ: Restore removes the variable for the one and sets it for the other.
  had = v != nullptr;
  if (v) old = v;
}
void Restore(const char* name, const std::string& old, bool had) {
  if (had)
    setenv(name, old.c_str(), 1);
  else
    unsetenv(name);
}
}  // namespace

ScopedDeviceRoot::ScopedDeviceRoot() {
  root_ = base_.path() + "/device";
  desktop_ = base_.path() + "/desktop";
  fs::create_directories(root_);
  fs::create_directories(desktop_);
  Remember("QERN_DEVICE_ROOT", oldRoot_, hadRoot_);
  Remember("QERN_DESKTOP_ROOT", oldDesktop_, hadDesktop_);
  setenv("QERN_DEVICE_ROOT", root_.c_str(), 1);
  setenv("QERN_DESKTOP_ROOT", desktop_.c_str(), 1);
  ResetAnsiCodePage();
}

ScopedDeviceRoot::~ScopedDeviceRoot() {
  Restore("QERN_DEVICE_ROOT", oldRoot_, hadRoot_);
  Restore("QERN_DESKTOP_ROOT", oldDesktop_, hadDesktop_);
  ResetAnsiCodePage();
}
