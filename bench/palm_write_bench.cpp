// Classifier value records written straight through the Sync Manager
// stand-in onto an emulated handheld: the direct half of the classifier
// transfer benchmark. A classifier database holds at most 65535 records, so
// the records are spread over classifiers of at most 50000 values.
//
// Beside it, the least the same write must do: the records encoded and the
// same number of bytes written as whole files, synced and put in place.
//
//   palm_write_bench [records] [runs]     (default 200000, 3)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/bench_report.h"
#include "conduit/records/records.h"
#include "conduit/records/sync_calls.h"
#include "platform/device/testing/temp_folder.h"
#include "platform/palm/sync.h"

namespace {

bool Check(long code, const char* what) {
  if (code == 0) return true;
  std::fprintf(stderr, "palm_write_bench: %s failed: 0x%lX\n", what, code);
  return false;
}

bool OpenOrCreate(const std::string& name, uint8_t* handle) {
  return Check(OpenOrCreateQernDatabase(name.c_str(), handle), "create");
}

bool Write(uint8_t handle, const std::vector<uint8_t>& bytes, int16_t category, uint32_t* id) {
  return Check(WriteQernRecord(handle, 0, bytes, category, id), "write");
}

// One classifier as the transfer writes it: its list record, then its values
// in their own database.
bool WriteClassifier(int number, int values) {
  uint8_t list = 0;
  if (!OpenOrCreate(LIST_CLASSF_DB, &list)) return false;
  std::vector<uint8_t> bytes;
  ListClassfRecord head;
  head.name = "Classifier " + std::to_string(number);
  head.valueCount = static_cast<uint16_t>(values);
  uint32_t listId = 0;
  if (!EncodeListClassfRecord(head, &bytes) || !Write(list, bytes, 0, &listId) ||
      !Check(SyncCloseDatabase(list), "close"))
    return false;

  uint8_t db = 0;
  if (!OpenOrCreate(OwnDatabaseName(CLASSIFIER_DB_PREFIX, listId), &db)) return false;
  char text[64];
  for (int code = 1; code <= values; ++code) {
    std::snprintf(text, sizeof text, "Settlement number %012d", code);  // 30 characters
    if (!EncodeClassifierValueRecord({listId, code, text}, &bytes) ||
        !Write(db, bytes, CLASSIFIER_VALUE_CATEGORY, nullptr))
      return false;
  }
  return Check(SyncCloseDatabase(db), "close");
}

// The least such a write must do: the same records encoded, and as many
// bytes as the stand-in leaves on the device written to one new file per
// database, flushed to the disk and put in place.
bool WriteBaseline(const std::string& folder, long records, long perClassifier, uintmax_t deviceBytes) {
  std::vector<uint8_t> bytes;
  std::string all;
  char text[64];
  for (long code = 1; code <= records; ++code) {
    std::snprintf(text, sizeof text, "Settlement number %012ld", code);
    if (!EncodeClassifierValueRecord({1, static_cast<int32_t>(code), text}, &bytes)) return false;
    all.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  // The rest of the bytes on the device: headers and record lists.
  if (deviceBytes > all.size()) all.append(deviceBytes - all.size(), '\0');
  const long files = (records + perClassifier - 1) / perClassifier + 1;
  const size_t share = all.size() / static_cast<size_t>(files);
  for (long f = 0; f < files; ++f) {
    const std::string path = folder + "/baseline" + std::to_string(f);
    FILE* out = std::fopen((path + ".tmp").c_str(), "wb");
    if (!out) return false;
    const size_t n = f + 1 == files ? all.size() - share * static_cast<size_t>(f) : share;
    bool ok = std::fwrite(all.data() + share * static_cast<size_t>(f), 1, n, out) == n && std::fflush(out) == 0 &&
              ::fsync(fileno(out)) == 0;
    ok = std::fclose(out) == 0 && ok;
    if (!ok || std::rename((path + ".tmp").c_str(), path.c_str()) != 0) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  long records = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 200000;
  if (records < 1) records = 200000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  const long perClassifier = 50000;

  benchreport::Samples direct, baseline;
  int classifiers = 0;
  uintmax_t bytes = 0;
  bool ok = true;
  benchreport::Alternate(
      runs,
      [&] {
        const ScopedTempFolder device("palm_write_bench");
        const std::string& folder = device.path();
        uint32_t conduit = 0;
        if (!Check(SyncSetDeviceFolder(folder.c_str()), "device") || !Check(SyncRegister(&conduit), "register"))
          std::exit(1);
        classifiers = 0;
        const double seconds = benchreport::Time([&] {
          for (long done = 0; ok && done < records; done += perClassifier)
            ok = WriteClassifier(++classifiers, static_cast<int>(std::min(perClassifier, records - done)));
        });
        SyncUnregister(conduit);
        bytes = 0;
        for (const auto& e : std::filesystem::directory_iterator(folder)) bytes += e.file_size();
        return seconds;
      },
      [&] {
        const ScopedTempFolder folder("palm_write_base");
        return benchreport::Time([&] { ok = WriteBaseline(folder.path(), records, perClassifier, bytes) && ok; });
      },
      direct, baseline);
  if (!ok) return 1;

  std::printf(
      "direct write through the stand-in: %ld classifier value records in %d classifier(s), %.1f MB on the "
      "device\n",
      records, classifiers, static_cast<double>(bytes) / 1e6);
  benchreport::Print("through the Sync Manager stand-in", direct, "encoded, written and synced as whole files",
                     baseline);
  std::printf("  %.0f records/s through the stand-in (min)\n", records / direct.Min());
  return 0;
}
