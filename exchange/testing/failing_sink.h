// Test support: a stream that accepts `room` bytes and refuses the rest, to
// see how writers handle a device that fills up.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <cstdio>
#include <string>

struct FailingSink {
  size_t room;
  std::string written;
};

inline ssize_t FailingSinkWrite(void* cookie, const char* buf, size_t size) {
  auto* sink = static_cast<FailingSink*>(cookie);
  size_t n = std::min(size, sink->room - std::min(sink->room, sink->written.size()));
  sink->written.append(buf, n);
  return n == 0 ? -1 : static_cast<ssize_t>(n);
}

// With `unbuffered`, every refusal reaches the writing call at once.
inline FILE* OpenSink(FailingSink& sink, bool unbuffered = false) {
  cookie_io_functions_t io{};
  io.write = FailingSinkWrite;
  FILE* f = fopencookie(&sink, "wb", io);
  if (f && unbuffered) setvbuf(f, nullptr, _IONBF, 0);
  return f;
}
