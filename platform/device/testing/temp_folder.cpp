// Fresh temporary folders for tests, named after their user.
#include "platform/device/testing/temp_folder.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

std::string MakeTempFolder(const std::string& prefix, const std::string& parent) {
  const fs::path base = parent.empty() ? fs::temp_directory_path() : fs::path(parent);
  std::string pattern = (base / (prefix + ".XXXXXX")).string();
  // mkdtemp replaces the X's in place, so pattern must be writable and holds the real name
  // afterwards.
  if (!::mkdtemp(pattern.data())) {
    // Every user of the folder would fail on it missing; say why once.
    std::perror(("mkdtemp " + pattern).c_str());
    std::abort();
  }
  return pattern;
}

ScopedTempFolder::ScopedTempFolder(const std::string& prefix, const std::string& parent)
    : path_(MakeTempFolder(prefix, parent)) {}

ScopedTempFolder::~ScopedTempFolder() {
  // With an error_code, a failed removal does not throw out of the destructor.
  std::error_code ec;
  fs::remove_all(path_, ec);
}
