// The handheld's file system is one host folder, the device root:
// $QERN_DEVICE_ROOT, or ~/.local/share/qern/device when unset. Inside the
// handheld code paths stay handheld paths ("\My Documents\Personal\QERN\QERN.cdb");
// only this layer turns them into host paths. Names match in any letter case,
// as on the handheld.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

// Host path of the device root (UTF-8, no trailing slash).
std::string DeviceRootPath();
// Host path of the desktop root ($QERN_DESKTOP_ROOT or ~/.local/share/qern/desktop).
std::string DesktopRootPath();

// Host path of a handheld path. Every existing component is matched without
// regard to case; components that do not exist yet keep the given spelling.
std::string HostPath(std::u16string_view handheldPath);

constexpr uint32_t INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;
constexpr uint32_t FILE_ATTRIBUTE_READONLY = 0x01;
constexpr uint32_t FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr uint32_t FILE_ATTRIBUTE_NORMAL = 0x80;

// INVALID_FILE_ATTRIBUTES when nothing of that name exists.
uint32_t GetFileAttributes(std::u16string_view handheldPath);
bool FileExists(std::u16string_view handheldPath);    // a file or a folder
bool FolderExists(std::u16string_view handheldPath);  // a folder
bool CreateDirectory(std::u16string_view handheldPath);
bool DeleteFile(std::u16string_view handheldPath);
bool MoveFile(std::u16string_view from, std::u16string_view to);
// Size of a file in bytes, -1 when it cannot be read.
long long GetFileSize(std::u16string_view handheldPath);

// fopen on the host path; modes as fopen's ("rb", "wb", "ab+").
FILE* OpenFile(std::u16string_view handheldPath, const char* mode);

struct FoundFile {
  std::u16string name;  // the name in the folder, as stored
  bool isFolder = false;
};
// The entries of a folder whose names match the last component of `pattern`
// ("\...\Sync\*.tmt"; '*' and '?' wildcards; any letter case), in the order
// of the folder listing. "." and ".." are never returned.
std::vector<FoundFile> FindFiles(std::u16string_view pattern);

// True when `name` matches the wildcard `pattern` without regard to case.
bool MatchesPattern(std::u16string_view name, std::u16string_view pattern);

// 32 lowercase hexadecimal digits of 128 random bits (the kernel's, else the
// library's): the identity of a handheld or of a Palm user.
std::string NewRandomId();

// Closes a FILE on scope exit.
struct FileCloser {
  void operator()(FILE* f) const {
    if (f) std::fclose(f);
  }
};
