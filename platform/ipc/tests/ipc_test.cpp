// Window messages between processes: find, send, post, and windows that die.
#include "platform/ipc/ipc.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "platform/device/testing/scoped_root.h"

namespace {

// Serves a WindowServer on its own thread, as a UI loop would.
class ServingThread {
 public:
  // The thread starts inside this initializer list, so Run may already be polling before the
  // constructor returns.
  explicit ServingThread(WindowServer& server) : server_(server), thread_([this] { Run(); }) {}
  ~ServingThread() {
    // The flag has to be set before the join, since Run leaves its loop only when it sees it.
    stop_ = true;
    thread_.join();
  }

 private:
  void Run() {
    while (!stop_) {
      pollfd p{server_.Fd(), POLLIN, 0};
      // The 20 ms timeout lets the loop look at stop_ again when no connection arrives. OnReadable
      // serves one connection a call, so further ones are picked up by the next poll.
      if (::poll(&p, 1, 20) > 0) server_.OnReadable();
    }
  }
  WindowServer& server_;
  std::atomic<bool> stop_{false};
  // Declared last because members are initialized in declaration order: stop_ must exist before
  // Run reads it.
  std::thread thread_;
};

// The handlers keep references to the counters, so the tests declare the counters before the
// server that holds the handlers.
WindowServer::Handlers Recording(std::atomic<int>& posted, std::atomic<int>& activated) {
  WindowServer::Handlers h;
  h.send = [](unsigned message, uintptr_t wParam, intptr_t lParam) -> intptr_t {
    // The three arguments carry different weights, so a lost or swapped one changes the result:
    // 0x0401, 2 and -5 give 1025 + 20 - 5 = 1040.
    return static_cast<intptr_t>(message) + static_cast<intptr_t>(wParam) * 10 + lParam;
  };
  h.post = [&posted](unsigned message, uintptr_t, intptr_t) { posted = static_cast<int>(message); };
  h.activate = [&activated] { ++activated; };
  return h;
}

TEST(Ipc, FindSendPostAndActivate) {
  ScopedDeviceRoot root;
  EXPECT_FALSE(FindWindow(u"QERN_CLASS", nullptr));
  std::atomic<int> posted{0}, activated{0};
  WindowServer server(Recording(posted, activated));
  ASSERT_TRUE(server.Listen(u"QERN_CLASS", u"Brenik QERN"));
  ServingThread serving(server);

  EXPECT_TRUE(FindWindow(u"QERN_CLASS", nullptr));
  EXPECT_TRUE(FindWindow(u"QERN_CLASS", u"brenik qern"));  // titles match in any case
  EXPECT_FALSE(FindWindow(u"QERN_CLASS", u"Another title"));
  EXPECT_FALSE(FindWindow(u"OTHER_CLASS", nullptr));

  RemoteWindow w = FindWindow(u"QERN_CLASS", u"Brenik QERN");
  intptr_t result = 0;
  ASSERT_TRUE(SendMessage(w, 0x0401, 2, -5, &result));
  EXPECT_EQ(result, 0x0401 + 20 - 5);
  EXPECT_TRUE(PostMessage(w, 0x0402, 0, 0));
  EXPECT_TRUE(SetForegroundWindow(w));
  // Posting and activating do not wait for the handlers, which run on the serving thread. The loop
  // allows them up to 200 x 5 ms, about a second.
  for (int i = 0; i < 200 && (posted != 0x0402 || activated != 1); ++i) usleep(5000);
  EXPECT_EQ(posted, 0x0402);
  EXPECT_EQ(activated, 1);

  server.SetTitle(u"Renamed");
  EXPECT_TRUE(FindWindow(u"QERN_CLASS", u"Renamed"));
  // A second live window of the class cannot take the name.
  std::atomic<int> p2{0}, a2{0};
  WindowServer second(Recording(p2, a2));
  EXPECT_FALSE(second.Listen(u"QERN_CLASS", u"Brenik QERN"));
}

TEST(Ipc, DeviceRootsAreSeparateAndLongPathsFit) {
  std::string first;
  {
    ScopedDeviceRoot root;
    first = WindowSocketPath(u"QERN_CLASS");
  }
  ScopedDeviceRoot other;
  EXPECT_NE(WindowSocketPath(u"QERN_CLASS"), first);
  // However deep the device root, the socket name fits an address.
  std::string deep = other.root();
  // Each step adds 26 characters, 312 in all, far more than a socket address holds.
  for (int i = 0; i < 12; ++i) deep += "/a-rather-long-folder-name";
  setenv("QERN_DEVICE_ROOT", deep.c_str(), 1);
  std::string path = WindowSocketPath(std::u16string(80, u'X'));
  EXPECT_FALSE(path.empty());
  // Strictly less, so that a terminating zero fits too.
  EXPECT_LT(path.size(), sizeof(sockaddr_un{}.sun_path));
  setenv("QERN_DEVICE_ROOT", other.root().c_str(), 1);
}

TEST(Ipc, SocketLeftByADeadProcessIsReplaced) {
  ScopedDeviceRoot root;
  const std::string path = WindowSocketPath(u"QERN_CLASS");
  ASSERT_FALSE(path.empty());
  // A bound socket that nobody listens on any more, as after a crash.
  {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    // bind creates the socket file and close does not remove it, so the path stays while
    // connections to it are refused.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
  }
  EXPECT_FALSE(FindWindow(u"QERN_CLASS", nullptr));
  EXPECT_FALSE(SendMessage(RemoteWindow{path}, 1, 0, 0));
  std::atomic<int> posted{0}, activated{0};
  WindowServer server(Recording(posted, activated));
  EXPECT_TRUE(server.Listen(u"QERN_CLASS", u"Brenik QERN"));
  EXPECT_TRUE(FindWindow(u"QERN_CLASS", nullptr));
}

TEST(Ipc, SendToAWindowThatDiesFails) {
  ScopedDeviceRoot root;
  std::atomic<int> posted{0}, activated{0};
  // Held by pointer so that the other thread can destroy it while this one waits in SendMessage.
  // No ServingThread runs, so nothing answers.
  auto server = std::make_unique<WindowServer>(Recording(posted, activated));
  ASSERT_TRUE(server->Listen(u"QERN_CLASS", u"T"));
  RemoteWindow w = FindWindow(u"QERN_CLASS", nullptr);
  ASSERT_TRUE(w);
  // The request is queued; the window goes away without answering.
  std::thread killer([&] {
    usleep(50000);
    server.reset();
  });
  EXPECT_FALSE(SendMessage(w, 1, 0, 0));
  // SendMessage may return before the destructor has finished; joining first makes the last lookup
  // see its full effect.
  killer.join();
  EXPECT_FALSE(FindWindow(u"QERN_CLASS", nullptr));
}

}  // namespace
