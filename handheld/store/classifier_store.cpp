// The classifier tables written for the import and read for the dialogs.
#include "handheld/store/classifier_store.h"

#include <charconv>

#include "handheld/db/db.h"
#include "platform/text/text.h"

namespace {

// Builds the SQL that stores classifiers and their entries, and reads names and values back by
// key. InsertClassifier runs on the caller's connection, MakeClassifierEntryStatement and
// ClassifierStatement only produce text to be run elsewhere, and the two Find functions go through
// FirstText, which opens its own connection. The digit buffer has room for any int32_t, which
// needs at most 11 characters with its sign.
void AppendDecimal(std::u16string& out, int32_t value) {
  char digits[16];
  char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

// The first column of the statement's first row; false when it has none or
// cannot be run.
bool FirstText(const std::u16string& sql, std::u16string& value) {
  DbConnection connection(DatabasePath);
  DbRecordset rows(connection);
  if (!rows.Open(sql, DbCursorType::ForwardOnly, DbLockType::ReadOnly, DbSourceKind::Text)) return false;
  rows.MoveFirst();
  const bool found = !rows.IsEof();
  if (found)
    if (const char16_t* text = rows.GetText(0)) value = text;
  rows.Close();
  return found;
}

}  // namespace

bool InsertClassifier(DbConnection& connection, int32_t kod, const std::string& name) {
  return ExecuteSql(connection, FormatW(u"insert into codetbls ( KOD, NAME ) values( %d, '%S' )", kod,
                                        EscapeSqlQuotes(std::string_view(name)).c_str()));
}

void MakeClassifierEntryStatement(std::u16string& sql, int32_t kod, int32_t code, std::string_view value) {
  // Assigning replaces the old text, so one string can serve for many entries. Kod 7, code 12 and
  // the value O'Hara end as values( 7, 12, '12', 'O''Hara' ). The code is stored a second time as
  // text because ClassifierStatement filters on codestr.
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
    // A single byte from 0x80 up sends the whole value through the code page conversion.
    sql.append(AnsiToWide(EscapeSqlQuotes(value)));
  }
  sql.append(u"' )");
}

std::u16string ClassifierStatement(int32_t classifierKod, std::u16string_view codeFilter,
                                   std::u16string_view valueFilter, int32_t sortOrder) {
  std::u16string sql = FormatW(u"select code, value2 from codetbl_value where CODETBL_KOD = %d", classifierKod);
  // The pattern matches anywhere in the code, so the filter 12 finds both 12 and 112. Both filters
  // apply together when both are given.
  if (!codeFilter.empty()) sql += u" and codestr like '%" + EscapeSqlQuotes(codeFilter) + u"%'";
  if (!valueFilter.empty()) sql += u" and value2 like '%" + EscapeSqlQuotes(valueFilter) + u"%'";
  // Any sort order other than 1 or 2 leaves the rows unordered.
  if (sortOrder == 1) sql += u" order by code";
  if (sortOrder == 2) sql += u" order by value2";
  return sql;
}

bool FindClassifierValue(int32_t classifierKod, int32_t code, std::u16string& value) {
  return FirstText(
      FormatW(u"select value2 from codetbl_value where CODETBL_KOD = %d and code = %d", classifierKod, code), value);
}

bool FindClassifierName(int32_t classifierKod, std::u16string& name) {
  return FirstText(FormatW(u"select name from codetbls where kod = %d", classifierKod), name);
}
