/*
 * Offers Windows-style file functions on top of a POSIX file system. Handheld paths are translated
 * by HostPath into paths below the device root, and every function that takes such a path for file
 * access goes through it. Names are matched without regard to case, one component at a time. The
 * roots are read from the environment on each call and nothing is cached, so a changed variable
 * takes effect at once. NewRandomId stands apart and touches no files.
 */
#include "platform/device/device.h"

#include <dirent.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <random>

#include "platform/device/durable_file.h"
#include "platform/text/text.h"

namespace {

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  // An empty HOME counts as unset.
  return home && *home ? home : "/tmp";
}

std::string RootFromEnvironment(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  // An empty variable counts as unset too. Trailing slashes are then removed, since callers add
  // their own: "/data//" becomes "/data", while "/" stays.
  std::string root = value && *value ? value : HomeFolder() + fallback;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

std::vector<std::u16string> SplitComponents(std::u16string_view path) {
  std::vector<std::u16string> parts;
  std::u16string current;
  for (char16_t c : path) {
    if (c == u'\\' || c == u'/') {
      // Empty parts are skipped, so leading, doubled and trailing separators make no difference; a
      // path of separators alone names the root.
      if (!current.empty()) parts.push_back(current);
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  if (!current.empty()) parts.push_back(current);
  return parts;
}

// The name of the entry of `folder` that equals `name` without regard to case.
bool FindEntryNoCase(const std::string& folder, const std::u16string& name, std::string& found) {
  std::string exact = WideToUtf8(name);
  struct stat st;
  // The exact spelling is tried first. It saves reading the folder and decides which entry wins
  // when two differ only in case.
  if (::lstat((folder + "/" + exact).c_str(), &st) == 0) {
    found = exact;
    return true;
  }
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return false;
  bool ok = false;
  // Otherwise the first match counts, in whatever order readdir delivers the entries.
  while (dirent* entry = ::readdir(dir)) {
    if (WideEqualsNoCase(Utf8ToWide(entry->d_name), name)) {
      found = entry->d_name;
      ok = true;
      break;
    }
  }
  ::closedir(dir);
  return ok;
}

}  // namespace

std::string DeviceRootPath() { return RootFromEnvironment("QERN_DEVICE_ROOT", "/.local/share/qern/device"); }

std::string DesktopRootPath() { return RootFromEnvironment("QERN_DESKTOP_ROOT", "/.local/share/qern/desktop"); }

std::string HostPath(std::u16string_view handheldPath) {
  std::string path = DeviceRootPath();
  bool resolving = true;
  for (const std::u16string& part : SplitComponents(handheldPath)) {
    std::string name;
    // Such parts are dropped and not resolved: "a\..\b" becomes a/b below the root.
    if (part == u"." || part == u"..") continue;  // never leave the device root
    if (resolving && FindEntryNoCase(path, part, name)) {
      path += "/" + name;
    } else {
      // Nothing can exist below a missing component, so the rest is kept as written. With only
      // "data" on disk, "\Data\New\x.txt" becomes data/New/x.txt, ready for a file to be created.
      resolving = false;
      path += "/" + WideToUtf8(part);
    }
  }
  return path;
}

uint32_t GetFileAttributes(std::u16string_view handheldPath) {
  struct stat st;
  if (::stat(HostPath(handheldPath).c_str(), &st) != 0) return INVALID_FILE_ATTRIBUTES;
  uint32_t attributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : 0;
  if (!(st.st_mode & S_IWUSR)) attributes |= FILE_ATTRIBUTE_READONLY;
  // FILE_ATTRIBUTE_NORMAL is given only when no other attribute applies.
  return attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
}

bool FileExists(std::u16string_view handheldPath) { return GetFileAttributes(handheldPath) != INVALID_FILE_ATTRIBUTES; }

bool FolderExists(std::u16string_view handheldPath) {
  uint32_t a = GetFileAttributes(handheldPath);
  // The invalid value has all its bits set, the directory bit included, so it must be ruled out
  // first.
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool CreateDirectory(std::u16string_view handheldPath) {
  // The device root itself always exists for the handheld.
  std::string root = DeviceRootPath();
  std::string accumulated;
  // Creates the folders above the root one by one: for "/a/b/c" it makes "/a/" and "/a/b/".
  // Results are ignored because these folders usually exist.
  for (char c : root) {
    accumulated.push_back(c);
    if (c == '/' && accumulated.size() > 1) ::mkdir(accumulated.c_str(), 0755);
  }
  ::mkdir(root.c_str(), 0755);
  // Makes the last component only; its parent must exist. A folder that is already there gives
  // false.
  return ::mkdir(HostPath(handheldPath).c_str(), 0755) == 0;
}

bool DeleteFile(std::u16string_view handheldPath) {
  std::string path = HostPath(handheldPath);
  struct stat st;
  // Folders are refused, so only files can be deleted here.
  if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  return ::unlink(path.c_str()) == 0;
}

bool MoveFile(std::u16string_view from, std::u16string_view to) {
  // Never replaces a file, not even one that appears meanwhile.
  std::string error;
  return DurableFile::Rename(HostPath(from), HostPath(to), false, error, false) == DurableFile::Status::Done;
}

long long GetFileSize(std::u16string_view handheldPath) {
  struct stat st;
  if (::stat(HostPath(handheldPath).c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return -1;
  return static_cast<long long>(st.st_size);
}

FILE* OpenFile(std::u16string_view handheldPath, const char* mode) {
  std::string path = HostPath(handheldPath);
  struct stat st;
  // On Linux fopen can open a folder for reading, so folders are turned away beforehand. The
  // caller closes the returned file.
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return nullptr;
  return std::fopen(path.c_str(), mode);
}

bool MatchesPattern(std::u16string_view name, std::u16string_view pattern) {
  // Iterative wildcard match with backtracking to the last '*'.
  size_t n = 0, p = 0, star = std::u16string_view::npos, mark = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == u'?' || WideToLower(pattern[p]) == WideToLower(name[n]))) {
      ++n;
      ++p;
    } else if (p < pattern.size() && pattern[p] == u'*') {
      star = p++;
      mark = n;
    } else if (star != std::u16string_view::npos) {
      // Lets the last '*' take one more character and tries again. For "aab" against "*ab" the
      // first try fails at the second 'a'; the star then takes one 'a' and "ab" matches.
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*') ++p;
  if (p == pattern.size()) return true;
  // "*.*" matches names without a dot too, as the handheld's listing does.
  return pattern.substr(p) == u".*";
}

std::vector<FoundFile> FindFiles(std::u16string_view pattern) {
  std::vector<FoundFile> found;
  size_t cut = pattern.find_last_of(u"\\/");
  // A pattern without a separator searches the device root itself.
  std::u16string_view folder = cut == std::u16string_view::npos ? std::u16string_view() : pattern.substr(0, cut);
  std::u16string_view mask = cut == std::u16string_view::npos ? pattern : pattern.substr(cut + 1);
  std::string hostFolder = HostPath(folder);
  DIR* dir = ::opendir(hostFolder.c_str());
  if (!dir) return found;
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::u16string wide = Utf8ToWide(name);
    if (!MatchesPattern(wide, mask)) continue;
    struct stat st;
    // An entry that cannot be examined is still listed, as a file.
    bool isFolder = ::stat((hostFolder + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    found.push_back(FoundFile{wide, isFolder});
  }
  ::closedir(dir);
  return found;
}

std::string NewRandomId() {
  unsigned char bytes[16];
  size_t got = 0;
  // getrandom may deliver fewer bytes than asked for, so the loop continues behind those already
  // received.
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  if (got < sizeof bytes) {  // no kernel source: the library's
    // Fills all 16 bytes anew, including any the loop had received.
    std::random_device device;
    for (unsigned char& b : bytes) b = static_cast<unsigned char>(device());
  }
  static const char digits[] = "0123456789abcdef";
  std::string id;
  for (unsigned char b : bytes) {
    // High half first, so 0x3F becomes "3f" and the id always has 32 lowercase digits.
    id += digits[b >> 4];
    id += digits[b & 15];
  }
  return id;
}
