// qerndesk collect --device ROOT --to DIR
//
// What the main PC does after a synchronisation: the array files QERN left in
// the device's exchange folder ("ARR%05d.ARR", any letter case) are moved into
// DIR. A name already taken in DIR is never overwritten: the file gets the
// next free number there instead (QERN numbers its files afresh from 1 at
// every synchronisation).
//
// Exactly once, whatever moment a kill comes at: each file is copied into DIR
// under a temporary name, flushed and renamed (DIR synced), and only then
// removed from the device. A rerun that finds a device file whose bytes a
// file in DIR already holds has been killed between those two steps: it only
// removes the device's copy. Temporaries of a killed run are removed. While
// QERN imports or exports, collect waits for the exchange folder's lock, so
// it never takes a file QERN is writing; after --wait seconds (a minute by
// default) it gives up and names the program that holds the folder.
//
// A file's hand-over manifest ("<file>.manifest") moves with it, under the
// file's new name, stamped with the main PC's time and the place it was
// collected to (the device's clock may be wrong; and a file collected twice
// arrives with two stamps). It is put in place after its file and removed
// from the device before it, so a kill leaves a device file whose manifest is
// already in DIR, never a manifest without its file.
#include <sys/time.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "exchange/manifest.h"
#include "platform/text/text.h"
#include "tools/qerndesk/cli.h"
#include "tools/qerndesk/commands.h"
#include "tools/qerndesk/device_files.h"
#include "tools/qerndesk/store_cli.h"

namespace {

const char* const Usage =
    "usage: qerndesk collect --device ROOT --to DIR [--wait SECONDS] [--load [--db URL] [--quiet]]";

// "ARR" five digits ".ARR", in any letter case.
bool IsArrayFileName(const std::string& name) {
  if (name.size() != 12 || !EqualsNoCase(name.substr(0, 3), "ARR") || !EqualsNoCase(name.substr(8), ".ARR"))
    return false;
  for (size_t i = 3; i < 8; ++i)
    if (name[i] < '0' || name[i] > '9') return false;
  return true;
}

// Names are compared in any letter case, as the main PC's file system does;
// a temporary holds its name too.
bool Taken(const std::filesystem::path& folder, const std::string& name) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const std::string present = entry.path().filename().string();
    for (const std::string& n : {name, exchange::ManifestFileName(name)})
      if (EqualsNoCase(present, n) || EqualsNoCase(present, "." + n + ".tmp")) return true;
  }
  return false;
}

// ".ARR00001.ARR.tmp" and ".ARR00001.ARR.manifest.tmp": what a killed collect left in DIR.
bool IsTemporaryName(const std::string& name) {
  if (name.size() < 17 || name[0] != '.' || !EqualsNoCase(name.substr(name.size() - 4), ".tmp") ||
      !IsArrayFileName(name.substr(1, 12)))
    return false;
  return name.size() == 17 || EqualsNoCase(name.substr(13, name.size() - 17), exchange::ManifestSuffix);
}

// The manifest for DIR: the device's, with the collect stamped into it. One
// that is not JSON is taken as it is (load refuses it, saying why).
std::string StampedManifest(const std::string& bytes, const std::filesystem::path& target) {
  nlohmann::ordered_json json = nlohmann::ordered_json::parse(bytes, nullptr, false);
  if (!json.is_object()) return bytes;
  timeval now{};
  ::gettimeofday(&now, nullptr);
  std::tm tm{};
  gmtime_r(&now.tv_sec, &tm);
  char at[40];
  const size_t n = std::strftime(at, sizeof at, "%Y-%m-%dT%H:%M:%S", &tm);
  std::snprintf(at + n, sizeof at - n, ".%03dZ", static_cast<int>(now.tv_usec / 1000));
  std::error_code ec;
  json["collected"] = {{"at", at}, {"to", std::filesystem::absolute(target, ec).lexically_normal().string()}};
  return json.dump() + "\n";
}

// The array file of DIR that holds the same bytes as `file`, or empty.
std::string CollectedAlready(const std::filesystem::path& to, const std::filesystem::path& file) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  if (ec) return std::string();
  for (const auto& entry : std::filesystem::directory_iterator(to, ec)) {
    const std::string name = entry.path().filename().string();
    std::error_code sizeError;
    if (!IsArrayFileName(name) || !entry.is_regular_file(sizeError) || entry.file_size(sizeError) != size) continue;
    if (SameContent(file.string(), entry.path().string())) return name;
  }
  return std::string();
}

// `name` when it is free in `folder`, else the smallest free "ARR%05d.ARR";
// empty when every number is taken.
std::string FreeName(const std::filesystem::path& folder, const std::string& name) {
  if (!Taken(folder, name)) return name;
  for (int n = 1; n <= 99999; ++n) {
    std::string candidate = FormatA("ARR%05d.ARR", n);
    if (!Taken(folder, candidate)) return candidate;
  }
  return std::string();
}

// Moves the array files of the exchange folder `sync` into `to` under the
// folder's lock; the number of files that could not be moved.
int MoveArrayFiles(const std::string& sync, const std::filesystem::path& to, double waitSeconds) {
  std::error_code ec;
  std::string error;
  // A device that never had an exchange folder has nothing to collect.
  if (!std::filesystem::is_directory(sync, ec)) {
    std::printf("no array files in %s\n", sync.c_str());
    return 0;
  }
  auto lock = LockExchangeFolder(sync, waitSeconds, error);
  if (!lock) {
    PrintErrors("collect", {error});
    return 1;
  }
  for (const auto& entry : std::filesystem::directory_iterator(to, ec))
    if (IsTemporaryName(entry.path().filename().string())) std::filesystem::remove(entry.path(), ec);

  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(sync, ec))
    if (entry.is_regular_file(ec) && IsArrayFileName(entry.path().filename().string()))
      names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  if (names.empty()) std::printf("no array files in %s\n", sync.c_str());

  int failures = 0;
  for (const std::string& name : names) {
    const std::filesystem::path from = std::filesystem::path(sync) / name;
    std::filesystem::path target;
    if (const std::string already = CollectedAlready(to, from); !already.empty()) {
      target = to / already;
    } else {
      const std::string free = FreeName(to, name);
      if (free.empty()) {
        PrintErrors("collect", {"no free array file name left in '" + to.string() + "' for " + name});
        ++failures;
        continue;
      }
      target = to / free;
      // A copy that is whole on the disk first; only then the original goes.
      if (!CopyFileWhole(from.string(), target.string(), error)) {
        PrintErrors("collect", {error});
        ++failures;
        continue;
      }
    }
    // The manifest beside DIR's file, unless a killed run put it there already.
    const std::string manifest = exchange::ManifestFileName(from.string());
    const bool withManifest = std::filesystem::is_regular_file(manifest, ec);
    ec.clear();
    const std::string targetManifest = exchange::ManifestFileName(target.string());
    if (withManifest && !std::filesystem::exists(targetManifest, ec)) {
      std::string bytes;
      if (!ReadWholeFile(manifest, bytes, error) ||
          !WriteFileWhole(StampedManifest(bytes, target), targetManifest, error)) {
        PrintErrors("collect", {error});
        ++failures;
        continue;
      }
    }
    if (withManifest) std::filesystem::remove(manifest, ec);
    if (!ec) std::filesystem::remove(from, ec);
    if (ec) {
      PrintErrors("collect", {"copied " + name + " but cannot remove it from the device: " + ec.message()});
      ++failures;
      continue;
    }
    SyncFolderEntry(sync);
    std::printf("collected %s -> %s\n", from.string().c_str(), target.string().c_str());
  }
  return failures;
}

}  // namespace

int CollectCommand(int argc, char** argv) {
  std::vector<std::string> flags;
  CommandLine line;
  if (!ParseFlagsAndOptions("collect", argc, argv, {"--load", "--quiet"}, {"--device", "--to", "--db", "--wait"}, line,
                            flags))
    return 2;
  std::string error;
  double waitSeconds = 0;
  if (!line.inputs.empty() || !line.values.count("--device") || !line.values.count("--to") ||
      !WaitOption(line, waitSeconds, error)) {
    PrintErrors("collect", {error.empty() ? Usage : error});
    return 2;
  }
  std::string sync;
  if (!UseDeviceRoot(line.values["--device"], sync, error)) {
    PrintErrors("collect", {error});
    return 1;
  }
  const std::filesystem::path to = line.values["--to"];
  std::error_code ec;
  std::filesystem::create_directories(to, ec);
  if (ec || !std::filesystem::is_directory(to, ec)) {
    PrintErrors("collect", {"cannot make the folder '" + to.string() + "'"});
    return 1;
  }
  const int failures = MoveArrayFiles(sync, to, waitSeconds);
  // --load: every array file of the folder goes into the store, also those a
  // killed or failed run collected earlier (the store skips what it holds),
  // and also when the device had nothing new or could not be reached.
  if (HasFlag(flags, "--load") && LoadCollected(line, to.string(), HasFlag(flags, "--quiet")) != 0) return 1;
  return failures ? 1 : 0;
}
