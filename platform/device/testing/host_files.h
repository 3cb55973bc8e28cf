// Test support: whole host files written, read and looked for in one call.
#pragma once

#include <string>

// Writes `bytes` to a host file, making its folders.
void WriteHostFile(const std::string& path, const std::string& bytes);
// Whole content of a host file ("" when missing).
std::string ReadHostFile(const std::string& path);
bool HostFileExists(const std::string& path);
