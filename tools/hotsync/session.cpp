// One HotSync: the conduit is loaded with dlopen and called as the HotSync
// Manager calls it.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/palm/sync.h"
#include "tools/hotsync/hotsync.h"

namespace {

// unique_ptr calls this for a non-null handle only, so a failed dlopen never reaches dlclose.
// Function pointers taken from the library are valid just as long as the handle is held, which in
// RunHotSync is until it returns.
struct LibraryCloser {
  void operator()(void* handle) const { dlclose(handle); }
};
using Library = std::unique_ptr<void, LibraryCloser>;

// Gives null after printing the missing name. RunHotSync looks up all four functions before it
// tests them, so one run reports every missing export.
template <class Function>
Function Symbol(void* library, const char* name, const std::string& path) {
  dlerror();
  void* address = dlsym(library, name);
  if (!address) {
    std::fprintf(stderr, "hotsync: conduit %s does not export %s\n", path.c_str(), name);
    return nullptr;
  }
  return reinterpret_cast<Function>(address);
}

// Handed to the conduit as its progress callback. The text goes to stderr, which keeps stdout for
// the report and the log.
long Progress(const char* text) {
  if (text) std::fprintf(stderr, "hotsync: %s\n", text);
  return 0;
}

struct OperationName {
  const char* name;
  int operation;
};
// The words accepted before the first colon of --fail. InjectFailure starts from -1 and takes a
// negative operation as an unknown name, so the SYNC_OP values listed here must not be negative.
const OperationName OPERATIONS[] = {
    {"any", SYNC_OP_ANY},
    {"register", SYNC_OP_REGISTER},
    {"unregister", SYNC_OP_UNREGISTER},
    {"open", SYNC_OP_OPEN_DATABASE},
    {"create", SYNC_OP_CREATE_DATABASE},
    {"close", SYNC_OP_CLOSE_DATABASE},
    {"delete", SYNC_OP_DELETE_DATABASE},
    {"write", SYNC_OP_WRITE_RECORD},
    {"read", SYNC_OP_READ_RECORD},
    {"delete-all", SYNC_OP_DELETE_ALL_RECORDS},
    {"count", SYNC_OP_RECORD_COUNT},
    {"max-size", SYNC_OP_MAX_RECORD_SIZE},
    {"read-pref", SYNC_OP_READ_PREFERENCE},
    {"write-pref", SYNC_OP_WRITE_PREFERENCE},
};

// "write:3:0x4001": the third record write fails with 0x4001.
bool InjectFailure(const std::string& failure) {
  // With no colon at all, second takes over npos from first, so the one test below refuses both
  // "write" and "write:3".
  size_t first = failure.find(':');
  size_t second = first == std::string::npos ? first : failure.find(':', first + 1);
  if (second == std::string::npos) return false;
  std::string name = failure.substr(0, first);
  int operation = -1;
  for (const OperationName& o : OPERATIONS)
    if (name == o.name) operation = o.operation;
  std::string countText = failure.substr(first + 1, second - first - 1);
  std::string codeText = failure.substr(second + 1);
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so it is zeroed before the two
  // conversions that test it.
  errno = 0;
  long n = std::strtol(countText.c_str(), &end, 10);
  // The empty text needs its own test: strtol then stops at the terminator, and *end alone would
  // look like a complete number.
  if (operation < 0 || countText.empty() || *end || n < 1 || errno) return false;
  // Base 0 takes decimal, 0x and octal forms with a sign, so "-9" and "0x4001" both pass. Zero is
  // refused because it means success. In "write:1:5:6" the rest ":6" stops the conversion, and the
  // text is refused.
  long code = std::strtol(codeText.c_str(), &end, 0);
  if (codeText.empty() || *end || code == 0 || errno) return false;
  SyncFailOperation(operation, n, code);
  return true;
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A process status keeps only eight bits, so the low byte is used: 0x4003 gives 3 and -1 gives
// 255. 0x4000 has a low byte of 0 and becomes 1.
int ExitStatus(long result) {
  if (result == 0) return 0;
  int low = static_cast<int>(static_cast<unsigned long>(result) & 0xFF);
  return low == 0 ? 1 : low;  // a failure never exits as success
}

}  // namespace

std::string DefaultConduitPath() {
  char self[4096];
  // readlink writes no terminator; one byte is held back so that self[n] stays inside the array.
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    self[n] = 0;
    std::string path(self);
    // The slash is kept by the + 1: "/opt/bin/hotsync" gives "/opt/bin/libqernpalm.so".
    path = path.substr(0, path.rfind('/') + 1) + "libqernpalm.so";
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return path;
  }
#ifdef QERN_BUILT_CONDUIT
  return QERN_BUILT_CONDUIT;
#else
  return "libqernpalm.so";
#endif
}

// Checks the options and sets up the Sync Manager before any conduit code is loaded. Refusals by
// the host return 1, the same status as a conduit result of 1; the message on stderr tells them
// apart.
int RunHotSync(const HotSyncOptions& options) {
  if (options.user.empty() || options.user.size() > sizeof(HotSyncProperties::userName) - 1) {
    std::fprintf(stderr, "hotsync: the user name must have 1 to %zu bytes\n", sizeof(HotSyncProperties::userName) - 1);
    return 1;
  }
  if (!IsDirectory(options.device)) {
    std::fprintf(stderr, "hotsync: no device folder %s\n", options.device.c_str());
    return 1;
  }
  if (SyncSetDeviceFolder(options.device.c_str()) != 0) {
    std::fprintf(stderr, "hotsync: cannot select the device %s\n", options.device.c_str());
    return 1;
  }
  for (const std::string& failure : options.failures) {
    if (!InjectFailure(failure)) {
      std::fprintf(stderr, "hotsync: bad --fail %s (want OPERATION:N:CODE)\n", failure.c_str());
      return 1;
    }
  }

  const std::string& path = options.conduit;
  // RTLD_NOW resolves every function reference at load time, so an unresolved one fails here with
  // a message and not in the middle of a sync.
  Library library(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL));
  if (!library) {
    std::fprintf(stderr, "hotsync: cannot load conduit %s: %s\n", path.c_str(), dlerror());
    return 1;
  }
  auto openConduit = Symbol<OpenConduitFunction>(library.get(), "OpenConduit", path);
  auto getName = Symbol<GetConduitNameFunction>(library.get(), "GetConduitName", path);
  auto getVersion = Symbol<GetConduitVersionFunction>(library.get(), "GetConduitVersion", path);
  auto getInfo = Symbol<GetConduitInfoFunction>(library.get(), "GetConduitInfo", path);
  if (!openConduit || !getName || !getVersion || !getInfo) return 1;

  char name[64] = {};
  if (long code = getName(name, sizeof name); code != 0)
    std::fprintf(stderr, "hotsync: GetConduitName returned %ld\n", code);
  // A conduit that fills the whole buffer may leave no terminator; this one keeps the printing and
  // strcmp below within bounds.
  name[sizeof name - 1] = 0;

  char infoName[256] = {};
  ConduitNameRequest request{};
  request.version = 1;
  request.size = sizeof request;
  uint32_t size = sizeof infoName;
  if (long code = getInfo(CONDUIT_INFO_NAME, &request, infoName, &size); code != 0)
    std::fprintf(stderr, "hotsync: GetConduitInfo (name) returned %ld\n", code);
  infoName[sizeof infoName - 1] = 0;

  uint32_t libraryVersion = 0;
  // The size is passed by address and the conduit may change it, so it is set again before each
  // call.
  size = sizeof libraryVersion;
  if (long code = getInfo(CONDUIT_INFO_LIBRARY_VERSION, nullptr, &libraryVersion, &size); code != 0)
    std::fprintf(stderr, "hotsync: GetConduitInfo (library version) returned %ld\n", code);
  // Stays 0 if the query fails, and the run goes on; the value becomes the sync type given to
  // OpenConduit.
  uint32_t defaultAction = 0;
  size = sizeof defaultAction;
  if (long code = getInfo(CONDUIT_INFO_DEFAULT_ACTION, nullptr, &defaultAction, &size); code != 0)
    std::fprintf(stderr, "hotsync: GetConduitInfo (default action) returned %ld\n", code);

  std::printf("Conduit: %s (%s), version 0x%X, library version 0x%X, default action %u\n", name, path.c_str(),
              getVersion(), libraryVersion, defaultAction);
  if (std::strcmp(name, infoName) != 0) std::printf("Conduit name from GetConduitInfo: %s\n", infoName);
  std::printf("User: %s, connection: %s, device: %s\n", options.user.c_str(), options.modem ? "Modem" : "Direct cable",
              options.device.c_str());

  auto properties = std::make_unique<HotSyncProperties>();
  // Zeroes the whole structure, so the name copied below, at most one byte shorter than its field,
  // is terminated.
  std::memset(properties.get(), 0, sizeof *properties);
  properties->syncType = defaultAction;
  std::memcpy(properties->userName, options.user.data(), options.user.size());
  properties->connectionKind = options.modem ? 1 : 0;

  // Drops whatever the queries above may have logged, so the printed log belongs to OpenConduit.
  // The flush puts the report out before the conduit's own messages, and keeps it if an injected
  // -9 kills the process.
  HotSyncLogClear();
  std::fflush(stdout);
  long result = openConduit(Progress, properties.get());

  std::printf("HotSync log:\n");
  for (long i = 0; i < HotSyncLogEntryCount(); ++i) {
    const char* entry = HotSyncLogEntry(i);
    size_t length = std::strlen(entry);
    // The length is tested first, so an empty entry prints as a blank line without reading before
    // its start.
    std::printf("%s%s", entry, length && entry[length - 1] == '\n' ? "" : "\n");
  }
  std::fflush(stdout);
  if (result != 0) std::fprintf(stderr, "hotsync: the conduit returned %ld (0x%lX)\n", result, result);
  return ExitStatus(result);
}
