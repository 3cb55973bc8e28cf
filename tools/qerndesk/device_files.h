// What deliver and collect share: the exchange folder of an emulated
// handheld, and copies that are either whole or absent.
#pragma once

#include <string>

// Makes `root` the device root of this process (as QERN_DEVICE_ROOT does for
// the handheld's programs) and gives the host path of its exchange folder.
// False with `error` set when the root is not a folder.
bool UseDeviceRoot(const std::string& root, std::string& syncFolder, std::string& error);

// Copies `from` to `to` through a temporary file beside `to` that is flushed
// to the disk and then renamed, so that `to` is never seen half-written. An
// existing `to` is replaced.
bool CopyFileWhole(const std::string& from, const std::string& to, std::string& error);

// The handheld's file names are matched in any letter case.
bool EqualsNoCase(const std::string& a, const std::string& b);
