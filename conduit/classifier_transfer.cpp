// Clearing the handheld's templates and classifiers, and the transfer of one
// classifier file into its list record and its own value database.
#include <cstdio>
#include <cstring>
#include <memory>

#include "conduit/conduit.h"
#include "conduit/records/records.h"
#include "conduit/remote.h"
#include "exchange/classifier_reader.h"
#include "exchange/format.h"
#include "exchange/primitives.h"
#include "platform/palm/sync.h"

namespace {

using File = std::unique_ptr<FILE, int (*)(FILE*)>;

// A failed fopen gives an empty File, which the caller tests; unique_ptr calls fclose only on a
// stream that was opened.
File OpenForReading(const std::string& path) { return File(std::fopen(path.c_str(), "rb"), &std::fclose); }

}  // namespace

// The table lives as long as the process, so its entries carry over from one file's transfer to
// the next until EmptyRunClassifierTable is called.
RunClassifierTable& RunClassifiers() {
  static RunClassifierTable table;
  return table;
}

// Only the count is reset. Old names and ids stay in the entries until they are overwritten, so a
// reader must stop at count.
void EmptyRunClassifierTable() { RunClassifiers().count = 0; }

long DeleteAllOnHandheld() {
  ConduitLogPrintf("Deleting all arrays, templates, classifiers...");
  ClearRemoteDatabase(LIST_TEMPLATE_DB);
  ClearRemoteDatabase(TEMPLATE_DB);

  RemoteDatabase list(RemoteDatabase::CloseOnly);
  // Any failure to open the list ends the step with 0; the two template databases have been
  // cleared by then.
  if (list.Open(LIST_CLASSF_DB) != SYNC_ERR_NONE) {
    ConduitLogPrintf("%s", "");
    return 0;
  }
  uint16_t count = 0;
  long code = list.Count(&count);
  uint8_t record[LIST_CLASSF_SIZE];
  // If Count fails, the loop is not entered and its error is handled below.
  for (uint16_t i = 0; code == SYNC_ERR_NONE && i < count; ++i) {
    uint32_t id = 0;
    // Only the record id matters here: it is what names the classifier's own database.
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
  // The list is emptied last because its record ids are the only way here to find the value
  // databases. After an error above it stays whole, and the next run can go through it again.
  code = SyncDeleteAllRecords(list.handle());
  long closed = list.Close();
  ConduitLogPrintf("%s", "");
  // An error from deleting the records takes precedence over one from closing.
  return code != SYNC_ERR_NONE ? code : closed;
}

namespace {

// The records of one classifier file, written as the reader hands over its
// entries; the conduit's log hears what is wrong. `code` is what the
// transfer returns when the reading stops.
class ClassifierRecords : public exchange::ClassifierSink, public exchange::ClassifierReporter {
 public:
  // Stays -1 when the failure has no Sync Manager code, such as a full table or a record that
  // cannot be encoded; Failed replaces it otherwise.
  long code = -1;
  std::string name;

  bool Header(const exchange::ClassifierHeader& header) override {
    name = header.name;
    RunClassifierTable& table = RunClassifiers();
    // Tested before anything is written, so a refused classifier leaves no list record. With count
    // at 99 the last entry is still filled; at 100 the file is refused.
    if (table.count >= RUN_CLASSIFIER_MAX) {
      ConduitLogPrintf(
          "Classifier %s: more than %d classifiers in one run, the rest cannot be "
          "transferred",
          name.c_str(), RUN_CLASSIFIER_MAX);
      return false;
    }
    ListClassfRecord head;
    head.name = name;
    head.valueCount = header.count;
    if (!EncodeListClassfRecord(head, &bytes_, &why_)) {
      ConduitLogPrintf("Classifier %s cannot be stored on the handheld: %s", name.c_str(), why_.c_str());
      return false;
    }
    RemoteDatabase list(RemoteDatabase::EmptyOnFailure);
    if (long result = list.OpenOrCreate(LIST_CLASSF_DB)) {
      ConduitLogPrintf("Cannot open remote database %s", LIST_CLASSF_DB);
      return Failed(result);
    }
    uint32_t listId = 0;
    // The handheld assigns the id here, and the run table, the value database's name and each
    // value record need it, so this write comes first.
    if (long result = list.WriteNew(bytes_, 0, &listId)) {
      ConduitLogPrintf("Error writing record into %s", LIST_CLASSF_DB);
      return Failed(result);
    }
    RunClassifier& entry = table.entries[static_cast<size_t>(table.count++)];
    // A name longer than LIST_CLASSF_NAME_MAX bytes would be cut, and the result is terminated
    // either way.
    std::snprintf(entry.name.data(), entry.name.size(), "%s", name.c_str());
    entry.recordId = listId;
    if (long result = list.Close()) {
      ConduitLogPrintf("Error closing remote database %s", LIST_CLASSF_DB);
      return Failed(result);
    }
    // Must be built exactly as in DeleteAllOnHandheld, which finds the database again by this
    // name.
    valuesName_ = OwnDatabaseName(CLASSIFIER_DB_PREFIX, listId);
    if (long result = values_.OpenOrCreate(valuesName_.c_str())) {
      ConduitLogPrintf("Cannot open remote database %s", valuesName_.c_str());
      return Failed(result);
    }
    // Set once for the whole file; Entry changes only the code and the text.
    value_.listId = listId;
    return true;
  }

  // The index i serves the log messages only and is not stored.
  bool Entry(int i, int32_t valueCode, const std::string& text) override {
    value_.code = valueCode;
    value_.text = text;
    if (!EncodeClassifierValueRecord(value_, &bytes_, &why_)) {
      ConduitLogPrintf("Classifier %s, value %d cannot be stored on the handheld: %s", name.c_str(), i, why_.c_str());
      return false;
    }
    if (long result = values_.WriteNew(bytes_, CLASSIFIER_VALUE_CATEGORY, nullptr)) {
      ConduitLogPrintf("Error writing record %d into %s", i, valuesName_.c_str());
      return Failed(result);
    }
    return true;
  }

  void Problem(const std::string& message) override { ConduitLogPrintf("%s", message.c_str()); }

  // After the end marker.
  bool Finish() {
    if (long result = values_.Close()) {
      ConduitLogPrintf("Error closing remote database %s", valuesName_.c_str());
      return Failed(result);
    }
    return true;
  }

 private:
  // Keeps the error for TransferClassifierFile and gives the false that stops the reading, in one
  // expression.
  bool Failed(long result) { return code = result, false; }

  // Opened by Header, written by Entry and closed by Finish, so it stays open across the reader's
  // calls.
  RemoteDatabase values_{RemoteDatabase::EmptyOnFailure};
  std::string valuesName_;
  ClassifierValueRecord value_;
  std::vector<uint8_t> bytes_;
  std::string why_;
};

}  // namespace

long TransferClassifierFile(const std::string& path) {
  File file = OpenForReading(path);
  if (!file) {
    ConduitLogPrintf("Cannot open file %s", path.c_str());
    return 0;
  }
  // A new object for each file, so code starts at -1 and no database or name carries over.
  ClassifierRecords records;
  // Finish runs only after a complete read. If either fails, code holds the Sync Manager's error
  // or the initial -1.
  if (!exchange::ReadClassifier(file.get(), records, records, ConduitExchangeLog()) || !records.Finish())
    return records.code;
  ConduitLogPrintf("Classifier %s was successfully transferred", records.name.c_str());
  return 0;
}
