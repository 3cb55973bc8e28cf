// What tests and benchmarks export besides the hand-over: one array file, or
// every array, under the files' own names at once (the hand-over names them
// only once the arrays are gone from the database).
#pragma once

#include <cstdint>
#include <string>

#include "handheld/sync/array_file.h"

// Entry `index` of the list as the file `path`, through its temporary; an
// existing `path` is never replaced. True only when the file is complete
// under its name; otherwise nothing of it is left.
bool ExportArrayFile(const std::string& palmUser, const std::u16string& path, ArrayExportList& list, int32_t index);
// Every array into its own file in `folder`, under its name. True when every
// file was written; otherwise no file of this run is left. The database is
// not changed.
bool ExportAllArrays(const std::string& palmUser, const char16_t* folder);
