// What deliver and collect share: the exchange folder of an emulated
// handheld, and copies that are either whole or absent.
#pragma once

#include <memory>
#include <string>

#include "platform/device/folder_lock.h"
#include "tools/qerndesk/cli.h"

// Makes `root` the device root of this process (as QERN_DEVICE_ROOT does for
// the handheld's programs) and gives the host path of its exchange folder.
// False with `error` set when the root is not a folder.
bool UseDeviceRoot(const std::string& root, std::string& syncFolder, std::string& error);

// Copies `from` to `to` through the temporary `.<name>.tmp` beside `to` that
// is created exclusively (never through a link put there), flushed to the
// disk and then renamed (the folder synced too), so that `to` is never seen
// half-written. An existing `to` is replaced.
bool CopyFileWhole(const std::string& from, const std::string& to, std::string& error);
// The same for `bytes`.
bool WriteFileWhole(const std::string& bytes, const std::string& to, std::string& error);
// ".<name>.tmp" in the folder of `path`.
std::string TemporaryPathOf(const std::string& path);
// Flushes the folder itself, so that a rename or removal in it survives a crash.
void SyncFolderEntry(const std::string& folder);
// True when both files can be read and hold the same bytes.
bool SameContent(const std::string& a, const std::string& b);

// The lock of the handheld's exchange folder `syncFolder` (a host path), which
// QERN holds while it imports or exports. Waits for it up to `waitSeconds`,
// saying so on stdout once; null with `error` set when it cannot be had (after
// the wait, `error` names the program that holds it).
std::unique_ptr<FolderLock> LockExchangeFolder(const std::string& syncFolder, double waitSeconds, std::string& error);
// --wait SECONDS of deliver and collect: how long they wait for the exchange
// folder, a minute when absent. False with `error` set for a value that is
// not a number of seconds from 0 on.
bool WaitOption(const CommandLine& line, double& seconds, std::string& error);

// The handheld's file names are matched in any letter case.
bool EqualsNoCase(const std::string& a, const std::string& b);
