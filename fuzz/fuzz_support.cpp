// What the fuzz targets share: input as a stream or a file, a quiet exchange
// log, a scratch folder in memory.
#include "fuzz/fuzz_support.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <filesystem>

#include "exchange/primitives.h"
#include "platform/device/testing/temp_folder.h"

namespace fuzz {

namespace {

// An empty buffer for fmemopen, which refuses a null one.
char emptyInput[1];

bool DropLine(const char*, va_list) { return true; }

// A run that crashes leaves its folder behind: scripts/fuzz gives each run a
// base of its own and removes it afterwards.
std::string ScratchBase() {
  const char* given = std::getenv("QERN_FUZZ_SCRATCH");
  if (given && *given) return given;
  return std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : std::string();
}

}  // namespace

std::unique_ptr<FILE, int (*)(FILE*)> OpenInput(const uint8_t* data, size_t size) {
  void* bytes = size ? const_cast<uint8_t*>(data) : static_cast<void*>(emptyInput);
  FILE* f = ::fmemopen(bytes, size, "rb");
  if (!f) ::abort();
  return {f, &std::fclose};
}

ExchangeLog QuietLog() { return ExchangeLog{&DropLine, ExchangeWording::Handheld}; }

const std::string& ScratchFolder() {
  static const ScopedTempFolder scratch("qern-fuzz", ScratchBase());
  return scratch.path();
}

void WriteBytes(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) ::abort();
  if (size && std::fwrite(data, 1, size, f) != size) ::abort();
  std::fclose(f);
}

}  // namespace fuzz
