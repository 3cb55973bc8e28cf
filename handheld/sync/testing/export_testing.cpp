// Exports under the files' own names at once, for tests and benchmarks.
#include "handheld/sync/testing/export_testing.h"

#include <vector>

#include "handheld/log/exchange_log.h"
#include "handheld/sync/export.h"
#include "platform/device/device.h"

// Writes through a temporary file and gives it its own name by a durable rename as the last step,
// so an export that fails earlier leaves nothing under that name. The single export refuses a path
// already taken before it writes.
bool ExportArrayFile(const std::string& palmUser, const std::u16string& path, ArrayExportList& list, int32_t index) {
  if (FileExists(path)) {
    LogPrintf("Cannot open file '%S'", path.c_str());
    return false;
  }
  if (!ExportArrayFileTemporary(palmUser, path, list, index)) return false;
  const std::u16string temporary = TemporaryFilePath(path);
  if (RenameDurably(temporary, path)) return true;
  LogPrintf("Cannot rename file '%S'", path.c_str());
  DeleteFile(temporary);
  return false;
}

bool ExportAllArrays(const std::string& palmUser, const char16_t* folder) {
  std::vector<std::u16string> files;
  if (!ExportAllArraysTemporary(palmUser, folder, files)) return false;
  size_t named = 0;
  while (named < files.size() && RenameDurably(TemporaryFilePath(files[named]), files[named])) ++named;
  if (named == files.size()) return true;
  // Names below `named` are already final, the others still temporary: if the second of three
  // renames fails, `named` is 1, and files[0] goes with the temporaries of files[1] and files[2].
  for (size_t i = 0; i < files.size(); ++i) DeleteFile(i < named ? files[i] : TemporaryFilePath(files[i]));
  return false;
}
