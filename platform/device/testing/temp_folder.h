// Test support: fresh, empty folders in the system's temporary folder (or
// another one), named after their user so that one left behind by a killed
// run tells whose it was ("conduit" -> /tmp/conduit.Ab12Cd).
#pragma once

#include <string>

// A new folder `prefix`.XXXXXX under `parent` (the system's temporary folder
// when empty) that stays until its user removes it: for a program that keeps
// it past its own scopes, such as a benchmark leaving its files to look at.
// Aborts when the folder cannot be made: nothing after it could run.
std::string MakeTempFolder(const std::string& prefix, const std::string& parent = std::string());

// Such a folder for the lifetime of the object, removed with everything in
// it afterwards.
class ScopedTempFolder {
 public:
  explicit ScopedTempFolder(const std::string& prefix = "qern-test", const std::string& parent = std::string());
  ~ScopedTempFolder();
  ScopedTempFolder(const ScopedTempFolder&) = delete;
  ScopedTempFolder& operator=(const ScopedTempFolder&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};
