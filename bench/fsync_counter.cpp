// The fsync and fdatasync wrappers that count a benchmark's syncs.
#include "bench/fsync_counter.h"

#include <dlfcn.h>

#include <atomic>

namespace {
std::atomic<long long> calls{0};
}  // namespace

long long FsyncCalls() { return calls.load(); }

// SQLite syncs through these; the wrappers count and pass on.
extern "C" int fsync(int fd) {
  static auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
  ++calls;
  return real(fd);
}
extern "C" int fdatasync(int fd) {
  static auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fdatasync"));
  ++calls;
  return real(fd);
}
