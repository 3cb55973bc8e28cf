// Test support: a fresh, empty folder in the system's temporary folder for
// the lifetime of the object, removed with everything in it afterwards.
#pragma once

#include <string>

class ScopedTempFolder {
 public:
  // `prefix` names the folder ("conduit" -> /tmp/conduit.Ab12Cd), so that a
  // folder left behind by a killed test tells whose it was.
  explicit ScopedTempFolder(const std::string& prefix = "qern-test");
  ~ScopedTempFolder();
  ScopedTempFolder(const ScopedTempFolder&) = delete;
  ScopedTempFolder& operator=(const ScopedTempFolder&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};
