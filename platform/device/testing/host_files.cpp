// Whole host files written, read and looked for in one call, for tests.
#include "platform/device/testing/host_files.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

void WriteHostFile(const std::string& path, const std::string& bytes) {
  // Folders that are already there are no error, so several files can go into one folder.
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool HostFileExists(const std::string& path) { return fs::exists(path); }
