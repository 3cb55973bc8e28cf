// Registry keys kept in a text file in the REGEDIT4 format, so that people
// and other programs can read and edit them:
//
//   REGEDIT4
//
//   [HKEY_LOCAL_MACHINE\Software\Brenik\QERN]
//   "DBState"=dword:00000004
//   "PathSync"="/srv/sync"
//
// Every open and every query reads the file afresh, so values set from
// outside (such as DBState 4) are seen at once. Every write rewrites the file
// atomically (temporary file, fsync, rename) under an advisory lock, so two
// processes never lose each other's values and a crash leaves the old or the
// new file. Key and value names match in any letter case.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

constexpr uint32_t REG_NONE = 0;
constexpr uint32_t REG_SZ = 1;
constexpr uint32_t REG_BINARY = 3;
constexpr uint32_t REG_DWORD = 4;

struct RegValue {
  uint32_t type = REG_NONE;
  std::vector<uint8_t> data;  // REG_SZ: UTF-8 text without terminator
};

// One registry file.
class RegistryFile {
 public:
  explicit RegistryFile(std::string hostPath) : path_(std::move(hostPath)) {}
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The handheld's registry: <device root>/Windows/registry.reg.
RegistryFile DeviceRegistry();
// True when the file is too large to be a registry file: it is then neither
// read (every key looks empty) nor replaced.
bool IsTooLargeToRead(const RegistryFile& file);

// The desktop's registry (for the conduit): <desktop root>/registry.reg.
RegistryFile DesktopRegistry();

// An open key. Key paths name their root: "HKEY_LOCAL_MACHINE\Software\Brenik\QERN".
class RegKey {
 public:
  RegKey() = default;
  // Opens an existing key; false when it does not exist.
  bool Open(const RegistryFile& file, std::string_view keyPath);
  // Opens the key, creating it (and writing the file) when it does not exist;
  // `existed` tells whether it was there before. False when it could not be made.
  bool OpenOrCreate(const RegistryFile& file, std::string_view keyPath, bool* existed = nullptr);
  bool IsOpen() const { return open_; }
  void Close() { open_ = false; }

  // False when the value is missing (or the key has gone).
  bool QueryValue(std::string_view name, RegValue& value) const;
  // True only when the value exists and has the type REG_DWORD / REG_SZ.
  bool QueryDword(std::string_view name, uint32_t& value) const;
  bool QueryString(std::string_view name, std::string& utf8) const;

  bool SetValue(std::string_view name, const RegValue& value);
  bool SetDword(std::string_view name, uint32_t value);
  bool SetString(std::string_view name, std::string_view utf8);
  bool DeleteValue(std::string_view name);

 private:
  std::string filePath_;
  std::string key_;
  bool open_ = false;
};

// Registry keys and values the handheld's own settings use.
inline constexpr const char* QERN_KEY = "HKEY_LOCAL_MACHINE\\Software\\Brenik\\QERN";
inline constexpr const char* CODEPAGE_KEY = "HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\Nls\\CodePage";
inline constexpr const char* LOCALE_KEY = "HKEY_CURRENT_USER\\Control Panel\\International";
