// The synchronisation run and the desktop folders it works in.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "conduit/conduit.h"
#include "conduit/records/records.h"
#include "conduit/records/sync_calls.h"
#include "platform/palm/sync.h"

namespace {

bool EndsWithNoCase(const std::string& name, const std::string& ending) {
  if (name.size() < ending.size()) return false;
  for (size_t i = 0; i < ending.size(); ++i) {
    char a = name[name.size() - ending.size() + i], b = ending[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a + 32);
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b + 32);
    if (a != b) return false;
  }
  return true;
}

// Names of the entries of `folder` that are not folders, sorted. Names that
// begin with "." are our own (the folder lock, temporary files of a hand-over
// in progress) and never taken for the main PC's files.
std::vector<std::string> FileNames(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return names;
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name.empty() || name[0] == '.') continue;
    struct stat st {};
    if (::lstat((folder + name).c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    names.push_back(std::move(name));
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

long WriteSyncState(const std::array<uint8_t, SYNC_STATE_PREFERENCE_SIZE>& bytes) {
  std::array<uint8_t, SYNC_STATE_PREFERENCE_SIZE> copy = bytes;
  SyncPreferenceDescriptor preference = SyncStateDescriptor(copy.data(), static_cast<uint16_t>(copy.size()));
  return SyncWriteAppPreference(&preference);
}

// Runs the transfer over each file of the list; ends at the first failure.
// 0 when every file went through (or there was none).
template <class Transfer>
long TransferFiles(const std::vector<std::string>& files, const char* noneMessage, Transfer transfer) {
  long result = 0;
  for (const std::string& path : files) {
    ConduitLogPrintf("Processing file %s", path.c_str());
    result = transfer(path);
    // A Sync Manager error ends the loop as -1 does: a later file that goes
    // through must not hide it.
    if (result != 0) break;
    ConduitLogPrintf("%s", "");
  }
  if (files.empty()) ConduitLogPrintf("%s", noneMessage);
  ConduitLogPrintf("%s", "");
  return result;
}

}  // namespace

std::string MakeBaseFolder(const std::string& pathSync, const std::string& fallback) {
  std::string base = pathSync.empty() ? fallback : pathSync;
  if (base.empty() || base.back() != '/') base += '/';
  return base;
}

std::string FromPalmFolderOf(const std::string& base, const std::string& user) { return base + user + "/FromPalm/"; }

std::string ToPalmFolderOf(const std::string& base, const std::string& user) { return base + user + "/ToPalm/"; }

bool IsFolderName(const std::string& user) {
  return !user.empty() && user != "." && user != ".." && user.find('/') == std::string::npos;
}

int CreateFolderPath(const std::string& path) {
  // A leading "/" is the root, which is not a piece to create.
  size_t start = path.empty() || path[0] != '/' ? 0 : 1;
  size_t pieceStart = start;
  for (size_t at = start; at < path.size(); ++at) {
    if (path[at] != '/') continue;
    if (at == pieceStart) break;  // an empty piece between two separators
    std::string folder = path.substr(0, at);
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) {
      if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) return -1;
    } else if (!S_ISDIR(st.st_mode)) {
      return -1;
    }
    pieceStart = at + 1;
  }
  return 0;
}

void DeleteFolderFiles(const std::string& folder) {
  for (const std::string& name : FileNames(folder)) ::unlink((folder + name).c_str());
}

std::vector<std::string> FolderFiles(const std::string& folder, const std::string& extension) {
  std::vector<std::string> paths;
  for (const std::string& name : FileNames(folder))
    if (EndsWithNoCase(name, extension)) paths.push_back(folder + name);
  return paths;
}

long RunSession(const std::string& user, const std::string& toPalmFolder, const std::string& fromPalmFolder) {
  // No preference, or a shorter one: a synchronisation is due.
  std::array<uint8_t, SYNC_STATE_PREFERENCE_SIZE> state{1, 1};
  SyncPreferenceDescriptor preference = SyncStateDescriptor(state.data(), static_cast<uint16_t>(state.size()));
  long code = SyncReadAppPreference(&preference);
  if (code != SYNC_ERR_NONE && code != SYNC_ERR_NOT_FOUND) return code;

  ConduitLogPrintf("State: %d", state[SYNC_STATE_BYTE]);
  if (state[SYNC_STATE_BYTE] == SYNC_STATE_NOTHING_TO_DO) {
    ConduitLogPrintf("Synchronization is not needed");
    return 0;
  }

  // An array that fails alone stays on the handheld.
  bool arraysOnly = false;
  int needingTemplates = 0;
  long arrays = CopyArrays(user, fromPalmFolder, &arraysOnly, &needingTemplates);
  if (arrays != 0 && !arraysOnly) return arrays;

  std::vector<std::string> templates = FolderFiles(toPalmFolder, ".tmt");
  if (!templates.empty() && needingTemplates > 0) {
    // Replacing the templates would leave those arrays without the layout
    // of their answers for good: the new ones wait, and the state stays due.
    char text[128];
    std::snprintf(text, sizeof text,
                  "Templates not replaced: %d array(s) that need the handheld's templates stay on it",
                  needingTemplates);
    ConduitLogPrintf("%s", text);
    HotSyncLogAdd(text, HOTSYNC_LOG_TEXT, 0);
    return arrays;
  }
  if (!templates.empty()) {
    state[SYNC_STATE_BYTE] = SYNC_STATE_TRANSFER_BEGUN;
    if (long result = WriteSyncState(state)) return result;

    DeleteAllOnHandheld();  // what it could not delete does not stop the transfer

    EmptyRunClassifierTable();
    long result = TransferFiles(FolderFiles(toPalmFolder, ".cls"), "No classifiers found to import",
                                [](const std::string& path) { return TransferClassifierFile(path); });
    if (result != 0) return result;

    // Listed again: the templates as they are now.
    result = TransferFiles(FolderFiles(toPalmFolder, ".tmt"), "No templates found to import",
                           [&](const std::string& path) { return TransferTemplateFile(user, path); });
    if (result != 0) return result;
  }

  state[SYNC_STATE_BYTE] = SYNC_STATE_NOTHING_TO_DO;
  if (long result = WriteSyncState(state)) return result;
  DeleteFolderFiles(toPalmFolder);
  return arrays;
}
