// Test support: a fresh, empty device root (and desktop root) in a temporary
// folder for the lifetime of the object, removed afterwards.
#pragma once

#include <string>

#include "platform/device/testing/host_files.h"
#include "platform/device/testing/temp_folder.h"

class ScopedDeviceRoot {
 public:
  ScopedDeviceRoot();
  ~ScopedDeviceRoot();
  ScopedDeviceRoot(const ScopedDeviceRoot&) = delete;
  ScopedDeviceRoot& operator=(const ScopedDeviceRoot&) = delete;

  const std::string& root() const { return root_; }        // device root
  const std::string& desktop() const { return desktop_; }  // desktop root
  // Host path below the device root ("My Documents/Personal/QERN").
  std::string Path(const std::string& relative) const { return root_ + "/" + relative; }

 private:
  ScopedTempFolder base_{"qern-test"};
  std::string root_, desktop_;
  std::string oldRoot_, oldDesktop_;
  bool hadRoot_ = false, hadDesktop_ = false;
};
