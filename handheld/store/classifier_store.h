// The classifier tables (CODETBLS, CODETBL_VALUE): the rows the import
// writes, and the lookups of the entry dialog and the classifier choice.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class DbConnection;

// The CODETBLS row of a classifier; `name` 8-bit, its quotes doubled here.
bool InsertClassifier(DbConnection& connection, int32_t kod, const std::string& name);

// The statement that stores one entry: exactly the text that
// "insert into codetbl_value ( CODETBL_KOD, CODE, CODESTR, VALUE2 ) values( %d, %d, '%d', '%S' )"
// formats, made without the formatter (a classifier may have tens of
// thousands of entries): `value` (8-bit) goes in with its quotes doubled.
void MakeClassifierEntryStatement(std::u16string& sql, int32_t kod, int32_t code, std::string_view value);

// The classifier dialog's statement: the classifier's rows, the filters
// searched anywhere in the code's text and the value (quotes doubled), and
// the sort order (0 none, 1 by code, 2 by value).
std::u16string ClassifierStatement(int32_t classifierKod, std::u16string_view codeFilter,
                                   std::u16string_view valueFilter, int32_t sortOrder);

// The value of `code` in the classifier; false when it has none or the
// lookup failed.
bool FindClassifierValue(int32_t classifierKod, int32_t code, std::u16string& value);
// The classifier's name; false when there is none.
bool FindClassifierName(int32_t classifierKod, std::u16string& name);
