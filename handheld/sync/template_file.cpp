// The import's sink of a template file: its questions, alternatives,
// intervals and rules into the template tables, numbered as the rest of the
// system expects.
#include "handheld/sync/template_file.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

#include "exchange/definitions.h"
#include "exchange/primitives.h"
#include "exchange/record_hash.h"
#include "exchange/template_reader.h"
#include "handheld/db/db.h"
#include "handheld/log/exchange_log.h"
#include "handheld/store/identity.h"
#include "handheld/store/template_store.h"
#include "handheld/sync/file_transaction.h"
#include "platform/device/device.h"
#include "platform/text/text.h"

namespace {

using namespace exchange;

// PASSPORT.QUESTION holds the first part of a question text, QUESTION2 the rest.
constexpr size_t QuestionPartBytes = 254;

// The SQL literal of an interval bound: an absent bound is open.
std::u16string BoundLiteral(uint32_t bits, const char16_t* open) {
  // The marker is compared as a bit pattern, before the bits are taken for a number.
  if (bits == AbsentFloatBits) return std::u16string(open);
  float value;
  // The bits are the float itself, not an integer to convert: 0x3F800000 becomes 1.0.
  std::memcpy(&value, &bits, 4);
  return FormatSqlDouble(static_cast<double>(value));
}

// The rows of one template file, inserted as the reader hands them over; the
// exchange log hears what is wrong.
class TemplateRows : public TemplateSink, public TemplateReporter {
 public:
  TemplateRows(DbConnection& connection, ImportOutcome& outcome) : db_(connection), outcome_(outcome) {}

  int32_t kod = 0;  // the KOD given, 0 before
  std::string name;

  bool Header(const TemplateHeader& header) override {
    name = header.name;
    kod = ++outcome_.lastTemplateKod;
    outcome_.templateKods.push_back(kod);
    LogPrintf("Template: '%s'", name.c_str());
    return db_.Template(kod, name);
  }
  bool QuestionStart(int, const std::string& text, uint8_t type, const std::string& comment) override {
    text_ = text;
    type_ = type;
    comment_ = comment;
    norder_ = 0;
    return true;
  }
  bool Alternative(int q, const AlternativeDefinition& a) override {
    // Only a single choice can ask for a comment with its alternative.
    const uint8_t textFlag = type_ == QuestionType::SingleChoice ? a.textFlag : 0;
    // Accepted as a peer may write them, but no answer can hold these codes.
    if (const char* reason = exchange::UnchoosableCodeReason(type_, a.kod))
      LogPrintf("Question %d: alternative code %d cannot be chosen, %s", q, a.kod, reason);
    return db_.Alternative(kod, q, a.kod, a.name, a.navItemCode, textFlag);
  }
  bool Interval(int q, bool navigation, uint32_t from, uint32_t to, uint16_t nav) override {
    // A text question's intervals are read and dropped.
    if (type_ == QuestionType::Text) return true;
    std::u16string fromLiteral = BoundLiteral(from, u"'-1000000000'");
    std::u16string toLiteral = BoundLiteral(to, u"'1000000000'");
    bool ok = db_.Interval(kod, q, norder_, fromLiteral, toLiteral, navigation ? nav : 0);
    ++norder_;
    return ok;
  }
  bool Classifier(int, const std::string& classifier) override {
    return FindImportedClassifier(outcome_, classifier.c_str(), type_) >= 0;
  }
  bool QuestionEnd(int q, const std::string& flagText, uint16_t blankJump, uint16_t jump) override {
    uint32_t flags = FlagBits(flagText);
    std::string first = text_.substr(0, std::min(text_.size(), QuestionPartBytes));
    std::string rest = text_.size() > QuestionPartBytes ? text_.substr(QuestionPartBytes) : std::string();
    return db_.Question(kod, q, q + kod * 65536, first, type_, comment_, static_cast<int>(flags), rest, blankJump,
                        jump);
  }
  bool Condition(int, int, const ConditionDefinition& condition, uint16_t) override {
    condition_ = condition;
    return true;
  }
  bool ListedValue(int r, int c, uint16_t listed) override { return db_.RuleValue(kod, r, CondKod(r, c), listed); }
  bool ConditionEnd(int r, int c) override {
    return db_.Condition(kod, r, condition_.itemCode, condition_.op, static_cast<double>(condition_.value),
                         condition_.itemCode2, CondKod(r, c));
  }
  bool RuleEnd(int r, const std::string& message) override { return db_.RuleMessage(kod, r, message); }

  void Problem(const std::string& message) override { LogPrintf("%s", message.c_str()); }
  void SeekFailed(int line) override { LogPrintf("Line %d: Cannot read file", line); }

 private:
  static int CondKod(int r, int c) { return c + r * 65536; }
  TemplateTableWriter db_;
  ImportOutcome& outcome_;
  std::string text_, comment_;
  uint8_t type_ = 0;
  int norder_ = 0;
  ConditionDefinition condition_;
};

// The hash of the template's plain form, as the main PC names its version:
// read once more as a definition (the rows are read in a stream).
bool RecordVersionHash(DbConnection& connection, FILE* file, const std::string& user, int32_t kod) {
  TemplateDefinition definition;
  std::string error;
  std::string hash;
  if (std::fseek(file, 0, SEEK_SET) == 0 && ReadTemplate(file, user, definition, error))
    hash = TemplateVersionHash(definition);
  if (hash.empty()) {
    LogPrintf("Cannot compute the version of template '%s': %s", definition.name.c_str(), error.c_str());
    return false;
  }
  return RecordTemplateHash(connection, kod, hash);
}

}  // namespace

int FindImportedClassifier(const ImportOutcome& outcome, const char* name, uint8_t& typeCode) {
  const size_t count = std::min(outcome.classifiers.size(), static_cast<size_t>(MaxImportedClassifiers));
  for (size_t i = 0; i < count; ++i) {
    if (AnsiEqualsNoCase(outcome.classifiers[i].c_str(), name)) {
      typeCode = static_cast<uint8_t>(QuestionType::Classifier + 1 + i);
      return 0;
    }
  }
  LogPrintf("Classifier '%s' is not found", name);
  return -1;
}

bool ImportTemplateFile(DbConnection& connection, ImportOutcome& outcome, const std::string& expectedUser,
                        const std::u16string& path) {
  std::unique_ptr<FILE, FileCloser> file(OpenFile(path, "rb"));
  if (!file) {
    LogPrintf("Cannot open file '%S'", path.c_str());
    return false;
  }
  TemplateReadOptions options;
  options.form = expectedUser.empty() ? TemplateForm::Plain : TemplateForm::PalmUser;
  options.user = expectedUser;
  options.log = HandheldExchangeLog();

  FileTransaction transaction(connection);
  TemplateRows rows(connection, outcome);
  if (ReadTemplate(file.get(), options, rows, rows) &&
      RecordVersionHash(connection, file.get(), expectedUser, rows.kod) && transaction.Commit()) {
    LogPrintf("Template '%s' was successfully imported", rows.name.c_str());
    return true;
  }
  if (rows.kod != 0) TemplateTableWriter(connection).DeleteTemplate(rows.kod);
  transaction.Keep();
  LogPrintf("Error importing template");
  return false;
}

bool ImportTemplateFile(ImportOutcome& outcome, const std::string& expectedUser, const std::u16string& path) {
  DbConnection connection(DatabasePath);
  return ImportTemplateFile(connection, outcome, expectedUser, path);
}
