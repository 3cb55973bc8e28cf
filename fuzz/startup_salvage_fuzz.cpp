// The start-up of QERN on a damaged database: the input is the database file
// QERN.cdb; the start-up check sets it aside and the salvage reads what it
// still can into array files. Besides crashes, a salvage that runs longer
// than its input's size allows fails: it must end within a time proportional
// to the file, however the file is damaged. The device lives on the scratch
// folder's memory file system.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "exchange/array_reader.h"
#include "fuzz/fuzz_support.h"
#include "handheld/log/exchange_log.h"
#include "handheld/store/schema.h"
#include "handheld/sync/salvage.h"
#include "platform/device/device.h"
#include "platform/host/host.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

struct Device {
  std::string root = fuzz::ScratchFolder() + "/device";
  std::string qern = root + "/My Documents/Personal/QERN";
  RecordingUiHost ui;
  Device() {
    setenv("QERN_DEVICE_ROOT", root.c_str(), 1);
    InstallUiHost(&ui);
  }
};

// Ends the process when one input runs past its time: libFuzzer takes the
// abort for a crash and keeps the input.
class Watchdog {
 public:
  Watchdog() : thread_([this] { Watch(); }) { thread_.detach(); }
  void Arm(double seconds) {
    deadline_.store(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)).count() +
                    Clock::now().time_since_epoch().count());
  }
  void Disarm() { deadline_.store(0); }

 private:
  void Watch() {
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const auto deadline = deadline_.load();
      if (deadline != 0 && Clock::now().time_since_epoch().count() > deadline) {
        std::fprintf(stderr, "startup_salvage: the salvage of one input did not end in its time\n");
        std::abort();
      }
    }
  }
  std::atomic<Clock::rep> deadline_{0};
  std::thread thread_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Device device;
  static Watchdog watchdog;
  std::error_code ec;
  fs::remove_all(device.qern, ec);
  fs::create_directories(device.qern + "/Sync");
  fuzz::WriteBytes(device.qern + "/QERN.cdb", data, size);
  // Ten seconds, and one more per 8 KB of file: far beyond what a salvage
  // of that size takes, even under the sanitizers.
  watchdog.Arm(10.0 + static_cast<double>(size) / 8192.0);
  int32_t state = 0;
  if (OpenAndCheckDatabase(nullptr, state)) SalvageSetAsideDatabase(nullptr);
  watchdog.Disarm();
  CloseExchangeLog();
  // Whatever was handed over is a whole array file.
  for (const fs::directory_entry& entry : fs::directory_iterator(device.qern + "/Sync", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.size() != 12 || name.rfind("ARR", 0) != 0) continue;
    exchange::ArrayFile file;
    std::string error;
    if (!exchange::ReadArrayFile(entry.path().string(), "", {}, file, error)) {
      std::fprintf(stderr, "startup_salvage: %s cannot be read back: %s\n", name.c_str(), error.c_str());
      std::abort();
    }
  }
  device.ui.boxes.clear();
  device.ui.dialogRuns.clear();
  device.ui.progressTexts.clear();
  return 0;
}
