// The conduit's classifier transfer onto an emulated handheld, beside writing
// the same records straight through the Sync Manager stand-in.
//
// A classifier file counts its values in a 16-bit word and a handheld
// database holds at most 65535 records, so the values are spread over
// classifier files of at most 50000 values, all transferred in one run.
//
//   conduit_transfer_bench [values] [rounds]     (default 200000, 3)
//
// Each half runs `rounds` times on a fresh device, the two in turns.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/bench_report.h"
#include "bench/classifier_rows.h"
#include "conduit/conduit.h"
#include "conduit/records/records.h"
#include "conduit/records/sync_calls.h"
#include "exchange/classifier_writer.h"
#include "exchange/primitives.h"
#include "platform/device/testing/temp_folder.h"
#include "platform/palm/sync.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr long PER_CLASSIFIER = 50000;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// The records as the transfer writes them, built and written directly.
bool WriteDirect(int number, long values) {
  uint8_t list = 0;
  if (OpenOrCreateQernDatabase(LIST_CLASSF_DB, &list)) return false;
  ListClassfRecord head;
  head.name = "Classifier " + std::to_string(number);
  head.valueCount = static_cast<uint16_t>(values);
  std::vector<uint8_t> bytes;
  if (!EncodeListClassfRecord(head, &bytes)) return false;
  uint32_t listId = 0;
  if (WriteQernRecord(list, 0, bytes, 0, &listId) || SyncCloseDatabase(list)) return false;

  uint8_t db = 0;
  if (OpenOrCreateQernDatabase(OwnDatabaseName(CLASSIFIER_DB_PREFIX, listId).c_str(), &db)) return false;
  // One value and one buffer for all records, as the transfer keeps them.
  ClassifierValueRecord value;
  value.listId = listId;
  char text[64];
  for (long code = 1; code <= values; ++code) {
    value.code = static_cast<int32_t>(code);
    int n = std::snprintf(text, sizeof text, "Settlement number %012ld", code);
    value.text.assign(text, static_cast<size_t>(n));
    if (!EncodeClassifierValueRecord(value, &bytes)) return false;
    if (WriteQernRecord(db, 0, bytes, CLASSIFIER_VALUE_CATEGORY, nullptr)) return false;
  }
  return SyncCloseDatabase(db) == 0;
}

// Runs `body` on a fresh, registered device; its time, or -1 on failure.
template <class Body>
double OnFreshDevice(const std::string& device, Body body) {
  std::filesystem::remove_all(device);
  std::filesystem::create_directories(device);
  uint32_t conduit = 0;
  if (SyncSetDeviceFolder(device.c_str()) || SyncRegister(&conduit)) return -1;
  auto start = Clock::now();
  bool ok = body();
  double seconds = Seconds(start);
  if (SyncUnregister(conduit)) ok = false;
  return ok ? seconds : -1;
}

}  // namespace

int main(int argc, char** argv) {
  long values = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 200000;
  if (values < 1) values = 200000;
  int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  if (rounds < 1) rounds = 3;

  // Not scoped: a failed run leaves the folder with its log behind.
  const std::string root = MakeTempFolder("conduit_bench");
  const std::string device = root + "/device", files = root + "/ToPalm/";
  std::filesystem::create_directories(files);
  SetConduitBaseFolder(root + "/");

  // The main PC's classifier files, written before anything is timed.
  std::vector<std::string> paths;
  for (long done = 0; done < values; done += PER_CLASSIFIER) {
    exchange::ClassifierDefinition c;
    c.name = "Classifier " + std::to_string(paths.size() + 1);
    for (long code = done + 1; code <= std::min(values, done + PER_CLASSIFIER); ++code)
      c.entries.push_back({static_cast<int32_t>(code), benchrows::SettlementValue(code)});
    paths.push_back(files + "c" + std::to_string(paths.size() + 1) + ".cls");
    if (!exchange::WriteClassifierFile(paths.back(), c)) return 1;
  }

  benchreport::Samples direct, transfer;
  bool failed = false;
  benchreport::Alternate(
      rounds,
      [&] {
        double t = OnFreshDevice(device, [&] {
          EmptyRunClassifierTable();
          for (const std::string& path : paths)
            if (TransferClassifierFile(path) != 0) return false;
          return true;
        });
        failed = failed || t < 0;
        return t;
      },
      [&] {
        double d = OnFreshDevice(device, [&] {
          for (long done = 0, n = 1; done < values; done += PER_CLASSIFIER, ++n)
            if (!WriteDirect(static_cast<int>(n), std::min(PER_CLASSIFIER, values - done))) return false;
          return true;
        });
        failed = failed || d < 0;
        return d;
      },
      transfer, direct);
  if (failed) {
    std::fprintf(stderr, "conduit_transfer_bench: a run failed (see %s)\n", ConduitLogPath().c_str());
    return 1;
  }
  CloseConduitLog();
  std::filesystem::remove_all(root);

  std::printf("classifier transfer of %ld values in %zu classifier file(s):\n", values, paths.size());
  benchreport::Print("conduit transfer from the files", transfer, "direct write through the stand-in", direct);
  std::printf("  %.0f records/s transferred, %.0f records/s written directly (min)\n", values / transfer.Min(),
              values / direct.Min());
  return 0;
}
