// Shared pieces of the fuzz targets: the input as a read-only stream or a
// file, a quiet exchange log, and a scratch folder on a memory file system
// (so that the targets that write files and databases stay fast).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "exchange/primitives.h"

namespace fuzz {

// The input as a stream opened "rb"; the bytes must outlive it. Never null
// (an empty input is an empty stream).
std::unique_ptr<FILE, int (*)(FILE*)> OpenInput(const uint8_t* data, size_t size);

// An exchange log that drops every line, for the readers that take one: their
// messages are not what a fuzz run looks at, and printing them costs most of
// a run.
ExchangeLog QuietLog();

// A fresh folder for this process, made once and removed at exit: under
// $QERN_FUZZ_SCRATCH when set, else /dev/shm when there is one, else the
// temporary folder. No trailing slash.
const std::string& ScratchFolder();

// Replaces the file at `path` with the bytes.
void WriteBytes(const std::string& path, const uint8_t* data, size_t size);

// The "Palm user" of every Palm-user seed and of the targets that need one.
inline constexpr const char* PalmUser = "Fuzz User";

}  // namespace fuzz
