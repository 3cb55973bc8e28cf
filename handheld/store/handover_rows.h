// The hand-over's table HANDOVER_FILES (made at first use): which files of
// an exchange folder a committed run still has to finish, the array files
// under their temporary names and the imported files to delete.
#pragma once

#include <string>
#include <vector>

#include "handheld/db/value.h"

class DbConnection;

struct HandOverRow {
  std::u16string temporaryName;
  std::u16string finalName;  // empty: an imported file
  DbValue fingerprint;       // of an imported file
};

// Makes the table when missing; false when it cannot be made.
bool EnsureHandOverRows(DbConnection& connection);
// The rows of `folder`; false when the query failed (reported).
bool ReadHandOverRows(DbConnection& connection, const char16_t* folder, std::vector<HandOverRow>& rows);
bool DeleteHandOverRows(DbConnection& connection, const char16_t* folder);
// An imported file, to delete while it is the file of `fingerprint`.
bool InsertImportedFileRow(DbConnection& connection, const char16_t* folder, const std::u16string& name,
                           const std::u16string& fingerprint);
// An array file written as `temporaryName`, to be named `finalName`.
bool InsertHandOverFileRow(DbConnection& connection, const char16_t* folder, const std::u16string& temporaryName,
                           const std::u16string& finalName);
