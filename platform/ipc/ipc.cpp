// Window messages between the processes of one device root: windows
// published by class and title, messages sent or posted to them.
#include "platform/ipc/ipc.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/device/device.h"
#include "platform/device/durable_file.h"
#include "platform/text/text.h"

namespace {

// Gives each window class under a device root a Unix stream socket at a path computed from both,
// so processes find one another without a registry. A sender connects, writes one Request and, for
// a send only, blocks until a Response comes back. The owner of the window calls
// WindowServer::Listen first and then OnReadable when a connection waits, which runs the matching
// handler on the calling thread. Being able to connect is also the test that a window is alive.
// The title lies in a file beside the socket, where FindWindow reads it.
constexpr uint32_t kMagic = 0x534D5751;  // "QWMS"
constexpr uint32_t kSend = 2, kPost = 3, kActivate = 4;
constexpr size_t kMaxClassName = 40;

// Goes over the socket as raw bytes, so the layout is the protocol: four 32-bit fields and two
// 64-bit ones make 32 bytes without padding. The fixed widths let 32-bit and 64-bit processes
// agree.
struct Request {
  uint32_t magic;
  uint32_t kind;
  uint32_t message;
  uint32_t reserved;
  uint64_t wParam;
  int64_t lParam;
};
static_assert(sizeof(Request) == 32);

struct Response {
  uint32_t magic;
  uint32_t ok;
  int64_t result;
};
static_assert(sizeof(Response) == 16);

// Socket names contain this value, so all processes must compute it alike. The unsigned loop
// variable keeps bytes above 0x7F from being sign-extended.
uint64_t Fnv1a(std::string_view text) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// A folder that only this user can enter, made when missing.
bool PrivateFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st;
  // An existing entry passes mkdir, so it is judged here. lstat does not follow a symbolic link,
  // which therefore fails the directory test; a mode such as 0750 fails too, since 0750 & 077 is
  // 050.
  if (::lstat(path.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

std::string SocketFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime && runtime[0] == '/') {
    std::string folder = std::string(runtime) + "/qern";
    if (folder.size() < 60 && PrivateFolder(folder)) return folder;
  }
  // Used when the runtime folder is unset, relative, too long or not private. An empty result
  // makes WindowSocketPath return an empty path.
  std::string folder = "/tmp/qern-" + std::to_string(::getuid());
  return PrivateFolder(folder) ? folder : std::string();
}

std::string CanonicalDeviceRoot() {
  std::string root = DeviceRootPath();
  char buffer[PATH_MAX];
  // Two spellings of one root, say through a symbolic link, must hash alike. A root that cannot be
  // resolved is used as given.
  if (::realpath(root.c_str(), buffer)) return buffer;
  return root;
}

// Class names become part of a file name: keep letters, digits, '_' and '-'.
std::string SafeClassName(std::u16string_view className) {
  std::string out;
  for (char16_t c : className) {
    const bool keep =
        (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_' || c == u'-';
    out.push_back(keep ? static_cast<char>(c) : '_');
  }
  // 31 characters, a dash and 8 hex digits make exactly 40. The hash is taken from the unaltered
  // name, so long names with the same beginning still differ.
  if (out.size() > kMaxClassName) {
    char hash[20];
    std::snprintf(hash, sizeof hash, "%08llx",
                  static_cast<unsigned long long>(Fnv1a(WideToUtf8(className)) & 0xFFFFFFFFull));
    out = out.substr(0, kMaxClassName - 9) + "-" + hash;
  }
  return out;
}

bool FillAddress(const std::string& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  // The size must stay below the array's, so that a zero byte from memset ends the path. The empty
  // path of a failed WindowSocketPath is refused here as well.
  if (path.empty() || path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.data(), path.size());
  return true;
}

// A connected socket to the window, or -1 (ECONNREFUSED: nobody listens).
int Connect(const std::string& path) {
  sockaddr_un address;
  if (!FillAddress(path, address)) return -1;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool WriteAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    // May take only part of the data, hence the loop. MSG_NOSIGNAL turns a vanished peer into an
    // error instead of a SIGPIPE that would end the process.
    ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Reads exactly `size` bytes; `timeoutMs` < 0 waits for ever.
bool ReadAll(int fd, void* data, size_t size, int timeoutMs) {
  char* p = static_cast<char*>(data);
  while (size > 0) {
    pollfd pfd{fd, POLLIN, 0};
    // The timeout applies to each wait, not to the whole read. A timeout gives 0 here, and a peer
    // that closed gives 0 from recv; both count as failure.
    int r = ::poll(&pfd, 1, timeoutMs);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    ssize_t n = ::recv(fd, p, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// For a post or an activation, true means only that the request was written, not that a handler
// ran. A send must not come from the thread that runs the target's OnReadable, as it would wait
// for itself.
bool Deliver(const RemoteWindow& window, uint32_t kind, unsigned message, uintptr_t wParam, intptr_t lParam,
             intptr_t* result) {
  if (!window) return false;
  int fd = Connect(window.socketPath);
  if (fd < 0) return false;
  Request request{kMagic, kind, message, 0, static_cast<uint64_t>(wParam), static_cast<int64_t>(lParam)};
  bool ok = WriteAll(fd, &request, sizeof request);
  if (ok && kind == kSend) {
    // A send waits as long as the window procedure runs.
    Response response{};
    // The endless wait still ends if the receiver dies, because its closed socket makes ReadAll
    // fail. `result` is left untouched on failure.
    ok = ReadAll(fd, &response, sizeof response, -1) && response.magic == kMagic && response.ok;
    if (ok && result) *result = static_cast<intptr_t>(response.result);
  }
  ::close(fd);
  return ok;
}

std::string TitlePath(const std::string& socketPath) { return socketPath + ".title"; }

std::u16string ReadTitle(const std::string& socketPath) {
  std::string bytes;
  if (FILE* f = std::fopen(TitlePath(socketPath).c_str(), "rb")) {
    // At most 4096 bytes are kept: after four full chunks a fifth is read but dropped. A missing
    // file gives an empty title.
    char buffer[1024];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0 && bytes.size() < 4096) bytes.append(buffer, n);
    std::fclose(f);
  }
  return Utf8ToWide(bytes);
}

void WriteTitle(const std::string& socketPath, std::u16string_view title) {
  // Read by other processes at any moment: never half a title.
  std::string error;
  // The status is dropped, so Listen succeeds even if the title could not be stored.
  WriteFileDurably(TitlePath(socketPath), WideToUtf8(title), true, error);
}

}  // namespace

std::string WindowSocketPath(std::u16string_view className) {
  const std::string folder = SocketFolder();
  if (folder.empty()) return {};
  char hash[20];
  std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(Fnv1a(CanonicalDeviceRoot())));
  std::string path = folder + "/" + hash + "-" + SafeClassName(className) + ".sock";
  // Linux allows 107 characters and a zero. The fixed parts take 23, so a 40-character class
  // leaves 44 for the folder.
  return path.size() < sizeof(sockaddr_un{}.sun_path) ? path : std::string();
}

RemoteWindow FindWindow(std::u16string_view className, const char16_t* title) {
  const std::string path = WindowSocketPath(className);
  if (path.empty()) return {};
  int fd = Connect(path);
  // A socket file left by a dead process refuses the connection, so it is not reported as a
  // window.
  if (fd < 0) return {};
  ::close(fd);
  if (title && !WideEqualsNoCase(ReadTitle(path), title)) return {};
  return RemoteWindow{path};
}

bool SendMessage(const RemoteWindow& window, unsigned message, uintptr_t wParam, intptr_t lParam, intptr_t* result) {
  return Deliver(window, kSend, message, wParam, lParam, result);
}

bool PostMessage(const RemoteWindow& window, unsigned message, uintptr_t wParam, intptr_t lParam) {
  return Deliver(window, kPost, message, wParam, lParam, nullptr);
}

bool SetForegroundWindow(const RemoteWindow& window) { return Deliver(window, kActivate, 0, 0, 0, nullptr); }

// ---------------------------------------------------------------------------

WindowServer::WindowServer(Handlers handlers) : handlers_(std::move(handlers)) {}

WindowServer::~WindowServer() {
  // Set only once Listen has succeeded, so a server that lost the name to another process does not
  // delete that one's files.
  if (fd_ >= 0) {
    ::close(fd_);
    ::unlink(path_.c_str());
    ::unlink(TitlePath(path_).c_str());
  }
}

bool WindowServer::Listen(std::u16string_view className, std::u16string_view title) {
  if (fd_ >= 0) return true;
  const std::string path = WindowSocketPath(className);
  sockaddr_un address;
  if (!FillAddress(path, address)) return false;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EADDRINUSE) {
      ::close(fd);
      return false;
    }
    // A socket file that nobody listens on was left by a process that died.
    if (int probe = Connect(path); probe >= 0) {
      ::close(probe);
      ::close(fd);
      // Another process answers under this name and keeps it.
      return false;
    }
    ::unlink(path.c_str());
    // bind never replaces an existing file, so the stale one had to be unlinked first.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd);
      return false;
    }
  }
  if (::listen(fd, 16) != 0) {
    ::close(fd);
    ::unlink(path.c_str());
    return false;
  }
  fd_ = fd;
  path_ = path;
  // Written only after the name is won, so a failed Listen cannot overwrite a live window's title.
  WriteTitle(path_, title);
  return true;
}

void WindowServer::SetTitle(std::u16string_view title) {
  if (fd_ >= 0) WriteTitle(path_, title);
}

void WindowServer::OnReadable() {
  if (fd_ < 0) return;
  // The listening socket is non-blocking, so this returns at once if the client has gone. On Linux
  // the accepted socket does not inherit that, and writes to it block normally.
  int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (c < 0) return;
  // Only processes of this user may talk to the window.
  ucred peer{};
  socklen_t length = sizeof peer;
  if (::getsockopt(c, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::getuid()) {
    ::close(c);
    return;
  }
  Request request{};
  // A client writes its request right after connecting; never hang the UI on one that does not.
  if (!ReadAll(c, &request, sizeof request, 2000) || request.magic != kMagic) {
    ::close(c);
    return;
  }
  const auto wParam = static_cast<uintptr_t>(request.wParam);
  const auto lParam = static_cast<intptr_t>(request.lParam);
  switch (request.kind) {
    case kSend: {
      // The sender stays blocked while this runs. Without a handler it gets a successful answer
      // with result 0.
      intptr_t result = handlers_.send ? handlers_.send(request.message, wParam, lParam) : 0;
      Response response{kMagic, 1, static_cast<int64_t>(result)};
      WriteAll(c, &response, sizeof response);
      break;
    }
    case kPost:
      if (handlers_.post) handlers_.post(request.message, wParam, lParam);
      break;
    case kActivate:
      if (handlers_.activate) handlers_.activate();
      break;
    default: break;
  }
  ::close(c);
}
