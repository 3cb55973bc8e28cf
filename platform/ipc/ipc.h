// Window messages between processes of the same device root. A process
// publishes a window of a class (WindowServer); others find it by class and
// title and send it a message number with two parameters, synchronously
// (the sender waits for the window procedure's result) or posted.
//
// Each published window is a Unix-domain socket in a folder that only this
// user can enter ($XDG_RUNTIME_DIR/qern, else /tmp/qern-<uid>), named after
// a hash of the device root and the class, so that the name always fits the
// 108 bytes of a socket address. The title sits in a file beside it, so that
// finding a window never waits for its process. A server serves only peers
// of its own user. Plain POSIX: the owner of a server calls OnReadable from
// its event loop when Fd() is readable.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// A window of another process (or of this one, through its socket).
struct RemoteWindow {
  std::string socketPath;
  bool IsValid() const { return !socketPath.empty(); }
  explicit operator bool() const { return IsValid(); }
};

// The socket path for windows of `className` on the current device root
// (empty when no private folder can be had).
std::string WindowSocketPath(std::u16string_view className);

// The live window of that class whose title equals `title` without regard to
// case, or of any title when `title` is null. Invalid when there is none (a
// socket left by a process that died counts as none).
RemoteWindow FindWindow(std::u16string_view className, const char16_t* title);

// Delivers the message and waits until the window procedure has returned;
// false when the window is gone. `result` gets the procedure's result.
bool SendMessage(const RemoteWindow& window, unsigned message, uintptr_t wParam, intptr_t lParam,
                 intptr_t* result = nullptr);
// Queues the message and returns at once.
bool PostMessage(const RemoteWindow& window, unsigned message, uintptr_t wParam, intptr_t lParam);
// Brings the window's process to the front.
bool SetForegroundWindow(const RemoteWindow& window);

class WindowServer {
 public:
  struct Handlers {
    std::function<intptr_t(unsigned message, uintptr_t wParam, intptr_t lParam)> send;
    std::function<void(unsigned message, uintptr_t wParam, intptr_t lParam)> post;
    std::function<void()> activate;
  };

  explicit WindowServer(Handlers handlers);
  ~WindowServer();
  WindowServer(const WindowServer&) = delete;
  WindowServer& operator=(const WindowServer&) = delete;

  // Publishes the window. A socket left by a dead process is replaced; false
  // when a live window of the class already listens there, or on failure.
  bool Listen(std::u16string_view className, std::u16string_view title);
  void SetTitle(std::u16string_view title);
  int Fd() const { return fd_; }
  const std::string& Path() const { return path_; }
  // Serves one waiting connection on the calling thread (a send runs its
  // handler before this returns). Safe to re-enter from a nested loop.
  void OnReadable();

 private:
  Handlers handlers_;
  int fd_ = -1;
  std::string path_;
};
