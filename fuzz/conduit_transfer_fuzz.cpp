// The conduit's readers of the files the main PC leaves in a ToPalm folder:
// the input is transferred onto an emulated Palm handheld as a classifier
// file when it begins with the classifier magic, else as a Palm-user template
// file (after the seeds' classifier, which templates may name). The handheld
// is cleared after each run.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "conduit/conduit.h"
#include "exchange/classifier_writer.h"
#include "exchange/format.h"
#include "exchange/primitives.h"
#include "fuzz/fuzz_seeds.h"
#include "fuzz/fuzz_support.h"
#include "platform/palm/sync.h"

namespace fs = std::filesystem;

namespace {

struct Handheld {
  std::string device = fuzz::ScratchFolder() + "/palm";
  std::string base = fuzz::ScratchFolder() + "/base/";
  std::string input = base + "input";
  std::string classifier = base + "settlements.cls";
  Handheld() {
    fs::create_directories(device);
    fs::create_directories(base);
    SetConduitBaseFolder(base);
    if (!exchange::WriteClassifierFile(classifier, fuzz::SettlementsClassifier())) std::abort();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Handheld handheld;
  uint16_t magic = 0;
  if (size >= 2) std::memcpy(&magic, data, 2);
  fuzz::WriteBytes(handheld.input, data, size);
  if (SyncSetDeviceFolder(handheld.device.c_str()) != 0) std::abort();
  uint32_t conduit = 0;
  if (SyncRegister(&conduit) != 0) std::abort();
  EmptyRunClassifierTable();
  if (magic == exchange::ClassifierMagic) {
    TransferClassifierFile(handheld.input);
  } else {
    TransferClassifierFile(handheld.classifier);
    TransferTemplateFile(fuzz::PalmUser, handheld.input);
  }
  DeleteAllOnHandheld();
  SyncUnregister(conduit);
  CloseConduitLog();
  std::error_code ec;
  fs::remove(ConduitLogPath(), ec);
  return 0;
}
