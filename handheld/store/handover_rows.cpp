// The hand-over's rows of the files it still has to finish.
#include "handheld/store/handover_rows.h"

#include "handheld/db/db.h"
#include "platform/text/text.h"

namespace {

// Doubles the quotes so that the folder can stand inside a quoted SQL literal: D'Or goes in as
// D''Or, and the database stores D'Or. The inserts, the select and the delete below all build
// FOLDER this way, so a row is found again only under the same spelling of the folder.
std::u16string FolderLiteral(const char16_t* folder) { return EscapeSqlQuotes(std::u16string_view(folder)); }

}  // namespace

bool EnsureHandOverRows(DbConnection& connection) {
  return ExecuteSql(connection,
                    u"create table if not exists HANDOVER_FILES (FOLDER VARCHAR(254), TEMP_NAME VARCHAR(254), "
                    u"FINAL_NAME VARCHAR(20), FINGERPRINT VARCHAR(80))");
}

// `found` is emptied before the query runs, so rows of an earlier call never survive, even when
// this one returns false.
bool ReadHandOverRows(DbConnection& connection, const char16_t* folder, std::vector<HandOverRow>& found) {
  found.clear();
  ReportingRecordset rows(connection);
  if (!rows.Open(FormatW(u"select TEMP_NAME, FINAL_NAME, FINGERPRINT from HANDOVER_FILES where FOLDER = '%s'",
                         FolderLiteral(folder).c_str()),
                 DbCursorType::ForwardOnly, DbLockType::ReadOnly, DbSourceKind::Text))
    return false;
  for (rows.MoveFirst(); !rows.IsEof(); rows.MoveNext()) {
    HandOverRow& row = found.emplace_back();
    row.temporaryName = rows.GetText(0);
    row.finalName = rows.GetText(1);
    // Kept as a DbValue because the column can be NULL: InsertHandOverFileRow doesn't set it.
    row.fingerprint = rows.GetValue(2);
  }
  return true;
}

bool DeleteHandOverRows(DbConnection& connection, const char16_t* folder) {
  return ExecuteSql(connection,
                    FormatW(u"delete from HANDOVER_FILES where FOLDER = '%s'", FolderLiteral(folder).c_str()));
}

// The empty FINAL_NAME marks the row as an imported file; its name goes into TEMP_NAME and comes
// back as temporaryName.
bool InsertImportedFileRow(DbConnection& connection, const char16_t* folder, const std::u16string& name,
                           const std::u16string& fingerprint) {
  return ExecuteSql(connection,
                    FormatW(u"insert into HANDOVER_FILES (FOLDER, TEMP_NAME, FINAL_NAME, FINGERPRINT) "
                            u"values ('%s', '%s', '', '%s')",
                            FolderLiteral(folder).c_str(), EscapeSqlQuotes(name).c_str(), fingerprint.c_str()));
}

// FINGERPRINT is left out and so stays NULL.
bool InsertHandOverFileRow(DbConnection& connection, const char16_t* folder, const std::u16string& temporaryName,
                           const std::u16string& finalName) {
  return ExecuteSql(connection,
                    FormatW(u"insert into HANDOVER_FILES (FOLDER, TEMP_NAME, FINAL_NAME) values ('%s', '%s', '%s')",
                            FolderLiteral(folder).c_str(), EscapeSqlQuotes(temporaryName).c_str(),
                            EscapeSqlQuotes(finalName).c_str()));
}
