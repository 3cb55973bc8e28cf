/*
 * Imports a classifier file into the database: one CODETBLS row for the classifier and one
 * CODETBL_VALUE row per entry. ImportClassifierFile opens the file and passes a single
 * ClassifierRows object to the reader as both sink and reporter. The header must come first, since
 * it picks the KOD that the entries are stored under and starts the transaction. The imported
 * names and their count are shared state that outlives a call.
 */
#include "handheld/sync/classifier_file.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "exchange/classifier_reader.h"
#include "exchange/format.h"
#include "exchange/primitives.h"
#include "handheld/db/db.h"
#include "handheld/log/exchange_log.h"
#include "handheld/sync/file_transaction.h"
#include "handheld/sync/template_file.h"
#include "platform/device/device.h"
#include "platform/text/text.h"

namespace {

using namespace exchange;

void AppendDecimal(std::u16string& out, int32_t value) {
  // The longest int32_t, -2147483648, takes 11 characters; to_chars writes no terminator, so `end`
  // alone marks the length.
  char digits[16];
  char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

// The rows of one classifier file, inserted as the reader hands them over;
// the exchange log hears what is wrong.
class ClassifierRows : public ClassifierSink, public ClassifierReporter {
 public:
  explicit ClassifierRows(DbConnection& connection) : db_(connection) {}

  std::string name;
  std::optional<FileTransaction> transaction;  // from the CODETBLS row on

  bool Header(const ClassifierHeader& header) override {
    name = header.name;
    // The table of names has room for so many; more would give type codes that
    // the templates cannot tell apart.
    if (ImportedClassifierCount >= MaxImportedClassifiers) {
      LogPrintf("Too many classifier files: at most %d can be imported at once", MaxImportedClassifiers);
      return false;
    }
    // Cut to ClassifierNameKeep characters here, while the CODETBLS row gets the full name.
    std::snprintf(ImportedClassifiers[ImportedClassifierCount], ClassifierNameKeep + 1, "%s", name.c_str());
    ++ImportedClassifierCount;
    // Taken after the increment: the name in slot 0 gets Classifier + 1, so slot and KOD stay in
    // step.
    kod_ = QuestionType::Classifier + ImportedClassifierCount;
    transaction.emplace(db_);
    return ExecuteSql(db_, FormatW(u"insert into codetbls ( KOD, NAME ) values( %d, '%S' )", kod_,
                                   EscapeSqlQuotes(std::string_view(name)).c_str()));
  }
  bool Entry(int, int32_t code, const std::string& value) override {
    MakeClassifierEntryStatement(sql_, kod_, code, value);
    return ExecuteSql(db_, sql_);
  }

  void Problem(const std::string& message) override { LogPrintf("%s", message.c_str()); }

 private:
  DbConnection& db_;
  int32_t kod_ = 0;
  // Reused from entry to entry, so its capacity is kept.
  std::u16string sql_;
};

}  // namespace

// Replaces whatever `sql` held. KOD 7, code 12 and value O'Neil end in values( 7, 12, '12',
// 'O''Neil' ): the code goes in as number and as text.
void MakeClassifierEntryStatement(std::u16string& sql, int32_t kod, int32_t code, std::string_view value) {
  sql.assign(u"insert into codetbl_value ( CODETBL_KOD, CODE, CODESTR, VALUE2 ) values( ");
  AppendDecimal(sql, kod);
  sql.append(u", ");
  AppendDecimal(sql, code);
  sql.append(u", '");
  AppendDecimal(sql, code);
  sql.append(u"', '");
  bool ascii = true;
  // Where char is signed, bytes from 0x80 up are negative and would pass for ASCII without the
  // cast.
  for (char c : value) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    // Plain ASCII is the same in every code page: quoted in place.
    for (char c : value) {
      sql.push_back(static_cast<char16_t>(c));
      if (c == '\'') sql.push_back(u'\'');
    }
  } else {
    sql.append(AnsiToWide(EscapeSqlQuotes(value)));
  }
  sql.append(u"' )");
}

bool ImportClassifierFile(DbConnection& connection, const std::u16string& path) {
  std::unique_ptr<FILE, FileCloser> file(OpenFile(path, "rb"));
  if (!file) {
    LogPrintf("Cannot open file %S", path.c_str());
    return false;
  }
  ClassifierRows rows(connection);
  const bool read = ReadClassifier(file.get(), rows, rows, HandheldExchangeLog());
  // Still empty when no header arrived or the table of names was full: nothing was inserted.
  if (!rows.transaction) return false;
  if (!read) {
    rows.transaction->Keep();
    return false;
  }
  if (!rows.transaction->Commit()) return false;
  LogPrintf("Classifier '%s' was successfully imported", rows.name.c_str());
  return true;
}
