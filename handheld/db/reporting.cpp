// What the layer tells about the store's failures: the error texts, the
// recordset that shows them to the user, the debug output of a failed copy.
#include <cerrno>

#include "handheld/base/ids.h"
#include "handheld/db/db.h"
#include "handheld/db/internal.h"
#include "handheld/db/recovery.h"
#include "handheld/db/reporter.h"
#include "platform/text/text.h"

namespace db_internal {

std::u16string ErrorText(sqlite3* db) {
  if (!db) return u"unable to open database file";
  // A file that cannot grow (the shared-memory index, the journal) comes back
  // as an I/O error; the user must read that the disk is full.
  const int primary = sqlite3_errcode(db) & 0xFF;
  // Damage met while working: the next start looks at the whole file.
  if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB) NoteDatabaseDamage();
  if ((primary == SQLITE_IOERR || primary == SQLITE_CANTOPEN) && sqlite3_system_errno(db) == ENOSPC)
    return Utf8ToWide(sqlite3_errstr(SQLITE_FULL));
  const void* m = sqlite3_errmsg16(db);
  return m ? std::u16string(static_cast<const char16_t*>(m)) : std::u16string();
}

}  // namespace db_internal

// ---------------------------------------------------------------------------
// ReportingRecordset

ReportingRecordset::~ReportingRecordset() = default;

void ReportingRecordset::OnError(long status) {
  if (status == 0) return;
  int shown = 0;
  for (const std::u16string& description : connection().Errors()) {
    if (description.empty()) continue;
    CurrentDbReporter().ShowError(description, IDS_ERROR);
    ++shown;
  }
  if (shown == 0) CurrentDbReporter().ShowError(FormatW(u"SQL Error code: %d", static_cast<int>(status)), IDS_ERROR);
}
