#include "handheld/sync/classifier_file.h"

#include <charconv>
#include <cstring>
#include <memory>

#include "exchange/format.h"
#include "exchange/primitives.h"
#include "handheld/db/db.h"
#include "handheld/sync/file_transaction.h"
#include "handheld/sync/log/exchange_log.h"
#include "handheld/sync/template_file.h"
#include "platform/device/device.h"
#include "platform/text/text.h"

namespace {

using namespace exchange;

void AppendDecimal(std::u16string& out, int32_t value) {
  char digits[16];
  char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

// The entries of an open file, after its header and its CODETBLS row.
bool ReadEntries(DbConnection& connection, FILE* f, int32_t kod, uint16_t count) {
  char value[ClassifierValueKeep + 1];
  std::u16string sql;
  for (unsigned i = 0; i < count; ++i) {
    int32_t code = 0;
    if (ReadLong(f, code, __LINE__) < 0 || ReadText(f, value, ClassifierValueKeep, 0, __LINE__) < 0) return false;
    MakeClassifierEntryStatement(sql, kod, code, value);
    if (!ExecuteSql(connection, sql)) return false;
  }
  return true;
}

}  // namespace

void MakeClassifierEntryStatement(std::u16string& sql, int32_t kod, int32_t code, std::string_view value) {
  sql.assign(u"insert into codetbl_value ( CODETBL_KOD, CODE, CODESTR, VALUE2 ) values( ");
  AppendDecimal(sql, kod);
  sql.append(u", ");
  AppendDecimal(sql, code);
  sql.append(u", '");
  AppendDecimal(sql, code);
  sql.append(u"', '");
  bool ascii = true;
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
  FILE* f = file.get();
  uint16_t magic = 0, version = 0, count = 0;
  char name[ClassifierNameKeep + 1];
  if (ReadWord(f, magic, __LINE__) < 0 || ReadWord(f, version, __LINE__) < 0 ||
      ReadText(f, name, ClassifierNameKeep, 0, __LINE__) < 0 || ReadWord(f, count, __LINE__) < 0)
    return false;
  if (magic != ClassifierMagic || version > ClassifierMaxVersion || name[0] == 0) {
    LogPrintf("Invalid file header");
    return false;
  }
  // The table of names has room for so many; more would give type codes that
  // the templates cannot tell apart.
  if (ImportedClassifierCount >= MaxImportedClassifiers) {
    LogPrintf("Too many classifier files: at most %d can be imported at once", MaxImportedClassifiers);
    return false;
  }
  std::memcpy(ImportedClassifiers[ImportedClassifierCount], name, sizeof name);
  ++ImportedClassifierCount;
  int32_t kod = 20 + ImportedClassifierCount;

  FileTransaction transaction(connection);
  if (!ExecuteSql(connection, FormatW(u"insert into codetbls ( KOD, NAME ) values( %d, '%S' )", kod,
                                      EscapeSqlQuotes(std::string_view(name)).c_str())) ||
      !ReadEntries(connection, f, kod, count)) {
    transaction.Keep();
    return false;
  }
  uint16_t end = 0;
  if (ReadWord(f, end, __LINE__) < 0) {
    transaction.Keep();
    return false;
  }
  if (end != ClassifierEndMarker) {
    transaction.Keep();
    LogPrintf("Invalid file format");
    return false;
  }
  if (!transaction.Commit()) return false;
  LogPrintf("Classifier '%s' was successfully imported", name);
  return true;
}
