// The handheld's import on a device of its own: the input goes into the
// exchange folder as a classifier file when it begins with the classifier
// magic, else as a template file, beside a sound file of the other kind
// (the seeds' classifier, or a template naming it), and ImportExchangeFiles
// reads them into a real database. The device lives on the scratch folder's
// memory file system, so that the database's syncs cost little.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "exchange/classifier_writer.h"
#include "exchange/format.h"
#include "exchange/template_writer.h"
#include "fuzz/fuzz_seeds.h"
#include "fuzz/fuzz_support.h"
#include "handheld/log/exchange_log.h"
#include "handheld/store/schema.h"
#include "handheld/sync/import.h"
#include "platform/device/device.h"
#include "platform/host/host.h"

namespace fs = std::filesystem;

namespace {

struct Device {
  std::string root = fuzz::ScratchFolder() + "/device";
  std::string sync = root + "/My Documents/Personal/QERN/Sync";
  RecordingUiHost ui;
  Device() {
    setenv("QERN_DEVICE_ROOT", root.c_str(), 1);
    fs::create_directories(sync);
    InstallUiHost(&ui);
    int32_t state = 0;
    if (!OpenAndCheckDatabase(nullptr, state)) std::abort();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Device device;
  uint16_t magic = 0;
  if (size >= 2) std::memcpy(&magic, data, 2);
  const bool classifier = magic == exchange::ClassifierMagic;
  fuzz::WriteBytes(device.sync + (classifier ? "/INPUT.CLS" : "/INPUT.TMT"), data, size);
  const bool companion =
      classifier ? exchange::WriteTemplateFile(device.sync + "/SURVEY.TMT", fuzz::EveryTypeTemplate(""))
                 : exchange::WriteClassifierFile(device.sync + "/SETTLEMENTS.CLS", fuzz::SettlementsClassifier());
  if (!companion) std::abort();
  WriteDbState(DbStateImportPending);
  ImportOutcome imports;
  ImportExchangeFiles(SyncFolder, imports);

  // What one run leaves must not pile up over millions of runs.
  CloseExchangeLog();
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(device.sync, ec)) fs::remove(entry.path(), ec);
  fs::remove(HostPath(LogFilePath), ec);
  device.ui.boxes.clear();
  device.ui.dialogRuns.clear();
  device.ui.progressTexts.clear();
  return 0;
}
