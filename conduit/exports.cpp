// The conduit's entry points. Each one catches whatever the C++ code below
// it might throw (memory exhausted): no exception crosses into the HotSync
// Manager.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "conduit/conduit.h"
#include "conduit/export.h"
#include "exchange/primitives.h"
#include "platform/device/device.h"
#include "platform/device/folder_lock.h"
#include "platform/palm/sync.h"
#include "platform/registry/registry.h"

namespace {

// GetConduitInfo's answers to a bad request.
constexpr long INFO_ERR_BAD_KIND = 4208;
constexpr long INFO_ERR_NO_OUTPUT = 4209;
constexpr long INFO_ERR_BAD_OUTPUT_SIZE = 4211;
constexpr long INFO_ERR_NO_INPUT = 4212;
constexpr long INFO_ERR_BAD_INPUT = 4213;
constexpr long INFO_ERR_NO_OUTPUT_SIZE = 4215;

constexpr uint32_t CONDUIT_LIBRARY_VERSION = 0x500;
constexpr uint32_t CONDUIT_DEFAULT_ACTION = 2;
constexpr uint32_t SYNC_TYPE_FORCED = 3;
constexpr uint32_t NAME_REQUEST_VERSION = 1;
constexpr uint32_t NAME_REQUEST_SIZE = 80;

void CopyName(char* buffer, size_t size) {
  std::memset(buffer, 0, size);
  if (size == 0) return;
  size_t n = std::min(std::strlen(CONDUIT_NAME), size - 1);
  std::memcpy(buffer, CONDUIT_NAME, n);
}

void HotSyncLog(const std::string& text) { HotSyncLogAdd(text.c_str(), HOTSYNC_LOG_TEXT, 0); }

// Unregisters and closes the log at the end of the run, on every way out.
class Registration {
 public:
  explicit Registration(uint32_t handle) : handle_(handle) {}
  ~Registration() { End(); }
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;
  void End() {
    if (done_) return;
    done_ = true;
    SyncUnregister(handle_);
    CloseConduitLog();
  }

 private:
  uint32_t handle_;
  bool done_ = false;
};

// The user's folder is locked for the whole run: the main PC's tools that
// deliver into ToPalm or collect from FromPalm take the same lock, and so
// does a second HotSync of the same user. Waits while another holds it.
std::unique_ptr<FolderLock> LockUserFolder(const std::string& folder) {
  auto lock = FolderLock::Acquire(
      folder, true, [&folder]() { ConduitLogPrintf("Waiting for another program to finish with %s", folder.c_str()); });
  if (!lock) ConduitLogPrintf("Cannot lock the folder %s: %s", folder.c_str(), std::strerror(errno));
  return lock;
}

long RunConduit(HotSyncProperties* properties) {
  uint32_t handle = 0;
  if (long code = SyncRegister(&handle)) {
    HotSyncLog("Error registering conduit");
    return code;
  }
  Registration registration(handle);
  RegKey key;
  if (!key.Open(DesktopRegistry(), PALM_REGISTRY_KEY)) {
    HotSyncLog("Cannot find QERN registry key");
    return -1;  // unregistered on the way out
  }
  std::string pathSync;
  // A value longer than the conduit reads counts as unreadable: a cut path
  // would name another folder.
  if (!key.QueryString(PATH_SYNC_VALUE, pathSync) || pathSync.size() > PATH_SYNC_MAX) {
    HotSyncLog("Cannot find QERN registry key value");
    pathSync.clear();
  }
  key.Close();
  const std::string base = MakeBaseFolder(pathSync, DesktopRootPath());
  // The log's base folder is the run's even when the log cannot be opened.
  SetConduitBaseFolder(base);

  OpenConduitLog();

  const char* rawUser = properties->userName;
  std::string user(rawUser, strnlen(rawUser, sizeof properties->userName));
  uint32_t connection = properties->connectionKind;
  ConduitLogPrintf("Conduit version: 2.2\nUser Name: %s\nConnection Type: %s\n", user.c_str(),
                   connection != 0 ? "Modem" : "Direct cable");
  const std::string fromPalm = FromPalmFolderOf(base, user);
  const std::string toPalm = ToPalmFolderOf(base, user);

  properties->syncType = SYNC_TYPE_FORCED;
  ConduitLogPrintf("Synchronizing\n");
  long result = 0;
  // The user name becomes one folder below the base folder and no other.
  if (!IsFolderName(user)) {
    ConduitLogPrintf("The user name '%s' cannot name a folder", user.c_str());
    ConduitLogPrintf("Cannot create directories %s", fromPalm.c_str());
    result = -1;
  } else if (CreateFolderPath(fromPalm) != 0) {
    ConduitLogPrintf("Cannot create directories %s", fromPalm.c_str());
    result = -1;
  } else if (auto lock = LockUserFolder(base + user)) {
    TakeDiskFull();
    result = RunSession(user, toPalm, fromPalm);
    if (result == 0)
      ConduitLogPrintf("Finished successfully.");
    else
      // The codes are 32-bit: -1 is ffffffff, whatever the width of long.
      ConduitLogPrintf("Finished with error: %ld (%lx)", result,
                       static_cast<unsigned long>(static_cast<uint32_t>(result)));
  } else {
    result = -1;
  }
  registration.End();

  // The conduit's log may be on the full disk too.
  if (TakeDiskFull()) HotSyncLog("Cannot write the array files: disk is full");
  if (result != 0) {
    // The base folder as it is, with its own separator.
    HotSyncLog("Synchronization finished with errors. See log " + base + "/qernpalm.log");
  }
  return result;
}

}  // namespace

extern "C" {

long GetConduitName(char* buffer, uint16_t size) {
  if (!buffer) return INFO_ERR_NO_OUTPUT;
  CopyName(buffer, size);
  return 0;
}

uint32_t GetConduitVersion(void) { return CONDUIT_VERSION; }

long GetConduitInfo(int kind, void* input, void* output, uint32_t* outputSize) {
  if (!output) return INFO_ERR_NO_OUTPUT;
  if (!outputSize) return INFO_ERR_NO_OUTPUT_SIZE;
  switch (kind) {
    case CONDUIT_INFO_NAME: {
      if (!input) return INFO_ERR_NO_INPUT;
      uint32_t fields[2];
      std::memcpy(fields, input, sizeof fields);
      if (fields[0] != NAME_REQUEST_VERSION || fields[1] != NAME_REQUEST_SIZE) return INFO_ERR_BAD_INPUT;
      CopyName(static_cast<char*>(output), *outputSize);
      return 0;
    }
    case CONDUIT_INFO_LIBRARY_VERSION:
    case CONDUIT_INFO_DEFAULT_ACTION: {
      if (*outputSize != sizeof(uint32_t)) return INFO_ERR_BAD_OUTPUT_SIZE;
      uint32_t value = kind == CONDUIT_INFO_LIBRARY_VERSION ? CONDUIT_LIBRARY_VERSION : CONDUIT_DEFAULT_ACTION;
      std::memcpy(output, &value, sizeof value);
      return 0;
    }
    default: return INFO_ERR_BAD_KIND;
  }
}

long OpenConduit(ConduitProgressFunction /*progress*/, HotSyncProperties* properties) {
  if (!properties) return -1;
  try {
    return RunConduit(properties);
  } catch (...) {
    // The guards have unregistered and closed the log on the way out.
    return -1;
  }
}

}  // extern "C"
