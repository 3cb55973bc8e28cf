// The import's sink of a classifier file: its entries into the classifier
// tables, in the file's transaction.
#include "handheld/sync/classifier_file.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "exchange/classifier_reader.h"
#include "exchange/format.h"
#include "exchange/primitives.h"
#include "handheld/db/db.h"
#include "handheld/log/exchange_log.h"
#include "handheld/store/classifier_store.h"
#include "handheld/sync/file_transaction.h"
#include "handheld/sync/template_file.h"
#include "platform/device/device.h"
#include "platform/text/text.h"

namespace {

using namespace exchange;

// The rows of one classifier file, inserted as the reader hands them over;
// the exchange log hears what is wrong.
class ClassifierRows : public ClassifierSink, public ClassifierReporter {
 public:
  ClassifierRows(DbConnection& connection, ImportOutcome& outcome) : db_(connection), outcome_(outcome) {}

  std::string name;
  std::optional<FileTransaction> transaction;  // from the CODETBLS row on

  bool Header(const ClassifierHeader& header) override {
    name = header.name;
    // The table of names has room for so many; more would give type codes that
    // the templates cannot tell apart.
    std::vector<std::string>& names = outcome_.classifiers;
    if (names.size() >= static_cast<size_t>(MaxImportedClassifiers)) {
      LogPrintf("Too many classifier files: at most %d can be imported at once", MaxImportedClassifiers);
      return false;
    }
    names.push_back(name.substr(0, ClassifierNameKeep));
    kod_ = QuestionType::Classifier + static_cast<int32_t>(names.size());
    transaction.emplace(db_);
    return InsertClassifier(db_, kod_, name);
  }
  bool Entry(int, int32_t code, const std::string& value) override {
    MakeClassifierEntryStatement(sql_, kod_, code, value);
    return ExecuteSql(db_, sql_);
  }

  void Problem(const std::string& message) override { LogPrintf("%s", message.c_str()); }

 private:
  DbConnection& db_;
  ImportOutcome& outcome_;
  int32_t kod_ = 0;
  // Reused from entry to entry, so its capacity is kept.
  std::u16string sql_;
};

}  // namespace

bool ImportClassifierFile(DbConnection& connection, ImportOutcome& outcome, const std::u16string& path) {
  std::unique_ptr<FILE, FileCloser> file(OpenFile(path, "rb"));
  if (!file) {
    LogPrintf("Cannot open file %S", path.c_str());
    return false;
  }
  ClassifierRows rows(connection, outcome);
  const bool read = ReadClassifier(file.get(), rows, rows, HandheldExchangeLog());
  if (!rows.transaction) return false;
  if (!read) {
    rows.transaction->Keep();
    return false;
  }
  if (!rows.transaction->Commit()) return false;
  LogPrintf("Classifier '%s' was successfully imported", rows.name.c_str());
  return true;
}
