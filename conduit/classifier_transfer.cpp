// Clearing the handheld's templates and classifiers, and the transfer of one
// classifier file into its list record and its own value database.
#include <cstdio>
#include <cstring>
#include <memory>

#include "conduit/conduit.h"
#include "conduit/records/records.h"
#include "conduit/remote.h"
#include "exchange/format.h"
#include "exchange/primitives.h"
#include "platform/palm/sync.h"

namespace {

using File = std::unique_ptr<FILE, int (*)(FILE*)>;

File OpenForReading(const std::string& path) {
  return File(std::fopen(path.c_str(), "rb"), &std::fclose);
}

}  // namespace

RunClassifierTable& RunClassifiers() {
  static RunClassifierTable table;
  return table;
}

void EmptyRunClassifierTable() { RunClassifiers().count = 0; }

long DeleteAllOnHandheld() {
  ConduitLogPrintf("Deleting all arrays, templates, classifiers...");
  ClearRemoteDatabase(LIST_TEMPLATE_DB);
  ClearRemoteDatabase(TEMPLATE_DB);

  RemoteDatabase list(RemoteDatabase::CloseOnly);
  if (list.Open(LIST_CLASSF_DB) != SYNC_ERR_NONE) {
    ConduitLogPrintf("%s", "");
    return 0;
  }
  uint16_t count = 0;
  long code = list.Count(&count);
  uint8_t record[LIST_CLASSF_SIZE];
  for (uint16_t i = 0; code == SYNC_ERR_NONE && i < count; ++i) {
    uint32_t id = 0;
    code = list.Read(i, record, sizeof record, nullptr, &id);
    if (code != SYNC_ERR_NONE) break;
    code = SyncDeleteDatabase(OwnDatabaseName(CLASSIFIER_DB_PREFIX, id).c_str(), 0);
    // A classifier whose values are already gone is deleted as well: it must
    // not keep the list from being emptied at every later run.
    if (code == SYNC_ERR_NOT_FOUND) code = SYNC_ERR_NONE;
  }
  if (code != SYNC_ERR_NONE) {
    list.Close();
    ConduitLogPrintf("%s", "");
    return code;
  }
  code = SyncDeleteAllRecords(list.handle());
  long closed = list.Close();
  ConduitLogPrintf("%s", "");
  return code != SYNC_ERR_NONE ? code : closed;
}

long TransferClassifierFile(const std::string& path) {
  File file = OpenForReading(path);
  if (!file) {
    ConduitLogPrintf("Cannot open file %s", path.c_str());
    return 0;
  }
  FILE* f = file.get();
  uint16_t magic = 0, version = 0, valueCount = 0;
  char name[exchange::ClassifierNameKeep + 1];
  if (ReadWord(f, magic, __LINE__) < 0 || ReadWord(f, version, __LINE__) < 0 ||
      ReadText(f, name, exchange::ClassifierNameKeep, 0, __LINE__) < 0 ||
      ReadWord(f, valueCount, __LINE__) < 0)
    return -1;
  if (magic != exchange::ClassifierMagic || version > exchange::ClassifierMaxVersion ||
      name[0] == 0) {
    ConduitLogPrintf("Invalid file header");
    return -1;
  }
  RunClassifierTable& table = RunClassifiers();
  if (table.count >= RUN_CLASSIFIER_MAX) {
    ConduitLogPrintf("Classifier %s: more than %d classifiers in one run, the rest cannot be "
                     "transferred",
                     name, RUN_CLASSIFIER_MAX);
    return -1;
  }

  std::vector<uint8_t> bytes;
  std::string why;
  ListClassfRecord head;
  head.name = name;
  head.valueCount = valueCount;
  if (!EncodeListClassfRecord(head, &bytes, &why)) {
    ConduitLogPrintf("Classifier %s cannot be stored on the handheld: %s", name, why.c_str());
    return -1;
  }
  RemoteDatabase list(RemoteDatabase::EmptyOnFailure);
  if (long code = list.OpenOrCreate(LIST_CLASSF_DB)) {
    ConduitLogPrintf("Cannot open remote database %s", LIST_CLASSF_DB);
    return code;
  }
  uint32_t listId = 0;
  if (long code = list.WriteNew(bytes, 0, &listId)) {
    ConduitLogPrintf("Error writing record into %s", LIST_CLASSF_DB);
    return code;
  }
  RunClassifier& entry = table.entries[static_cast<size_t>(table.count++)];
  std::snprintf(entry.name.data(), entry.name.size(), "%s", name);
  entry.recordId = listId;
  if (long code = list.Close()) {
    ConduitLogPrintf("Error closing remote database %s", LIST_CLASSF_DB);
    return code;
  }

  std::string valuesName = OwnDatabaseName(CLASSIFIER_DB_PREFIX, listId);
  RemoteDatabase values(RemoteDatabase::EmptyOnFailure);
  if (long code = values.OpenOrCreate(valuesName.c_str())) {
    ConduitLogPrintf("Cannot open remote database %s", valuesName.c_str());
    return code;
  }
  ClassifierValueRecord value;
  value.listId = listId;
  char text[exchange::ClassifierValueKeep + 1];
  for (int i = 0; i < valueCount; ++i) {
    int n = 0;
    if (ReadLong(f, value.code, __LINE__) < 0 ||
        (n = ReadText(f, text, exchange::ClassifierValueKeep, 0, __LINE__)) < 0)
      return -1;
    value.text.assign(text, static_cast<size_t>(n));
    if (!EncodeClassifierValueRecord(value, &bytes, &why)) {
      ConduitLogPrintf("Classifier %s, value %d cannot be stored on the handheld: %s", name, i,
                       why.c_str());
      return -1;
    }
    if (long code = values.WriteNew(bytes, CLASSIFIER_VALUE_CATEGORY, nullptr)) {
      ConduitLogPrintf("Error writing record %d into %s", i, valuesName.c_str());
      return code;
    }
  }
  uint16_t end = 0;
  if (ReadWord(f, end, __LINE__) < 0) return -1;
  if (end != exchange::ClassifierEndMarker) {
    ConduitLogPrintf("Invalid file format");
    return -1;
  }
  if (long code = values.Close()) {
    ConduitLogPrintf("Error closing remote database %s", valuesName.c_str());
    return code;
  }
  ConduitLogPrintf("Classifier %s was successfully transferred", name);
  return 0;
}
