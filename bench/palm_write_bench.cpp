// Classifier value records written straight through the Sync Manager
// stand-in onto an emulated handheld: the direct half of the classifier
// transfer benchmark. A classifier database holds at most 65535 records, so
// the records are spread over classifiers of at most 50000 values.
//
//   palm_write_bench [records]     (default 200000)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "conduit/records/records.h"
#include "platform/palm/sync.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

bool Check(long code, const char* what) {
  if (code == 0) return true;
  std::fprintf(stderr, "palm_write_bench: %s failed: 0x%lX\n", what, code);
  return false;
}

bool OpenOrCreate(const std::string& name, uint8_t* handle) {
  if (SyncOpenDatabase(name.c_str(), 0, handle, QERN_OPEN_MODE) == 0) return true;
  SyncCreationRecord c{};
  c.creator = QERN_CREATOR;
  c.type = QERN_DB_TYPE;
  c.version = QERN_DB_VERSION;
  std::snprintf(c.name, sizeof c.name, "%s", name.c_str());
  bool ok = Check(SyncCreateDatabase(&c), "create");
  *handle = c.dbHandle;
  return ok;
}

bool Write(uint8_t handle, std::vector<uint8_t>& bytes, int16_t category, uint32_t* id) {
  SyncRecordDescriptor d{};
  d.dbHandle = handle;
  d.category = category;
  d.buffer = bytes.data();
  d.bufferSize = static_cast<uint16_t>(bytes.size());
  d.recordSize = static_cast<uint32_t>(bytes.size());
  if (!Check(SyncWriteRecord(&d), "write")) return false;
  if (id) *id = d.recordId;
  return true;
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

}  // namespace

int main(int argc, char** argv) {
  long records = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 200000;
  if (records < 1) records = 200000;
  const long perClassifier = 50000;

  std::string folder = (std::filesystem::temp_directory_path() / "palm_write_bench.XXXXXX").string();
  if (!::mkdtemp(folder.data())) return 1;
  uint32_t conduit = 0;
  if (!Check(SyncSetDeviceFolder(folder.c_str()), "device") || !Check(SyncRegister(&conduit), "register"))
    return 1;

  auto start = Clock::now();
  bool ok = true;
  int classifiers = 0;
  for (long done = 0; ok && done < records; done += perClassifier)
    ok = WriteClassifier(++classifiers, static_cast<int>(std::min(perClassifier, records - done)));
  double seconds = Seconds(start);
  SyncUnregister(conduit);

  uintmax_t bytes = 0;
  for (const auto& e : std::filesystem::directory_iterator(folder)) bytes += e.file_size();
  std::filesystem::remove_all(folder);
  if (!ok) return 1;

  std::printf("direct write through the stand-in: %ld classifier value records in %d classifier(s)\n",
              records, classifiers);
  std::printf("  %.3f s, %.0f records/s, %.1f MB on the device\n", seconds, records / seconds,
              static_cast<double>(bytes) / 1e6);
  return 0;
}
