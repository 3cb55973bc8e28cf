// One imported file's rows in one transaction on the import's connection.
#include "handheld/sync/file_transaction.h"

#include "handheld/db/db.h"

FileTransaction::FileTransaction(DbConnection& connection) : connection_(connection) {
  open_ = connection_.IsOpen() && !connection_.InTransaction() && connection_.BeginTransaction();
}

FileTransaction::~FileTransaction() { Keep(); }

void FileTransaction::Keep() {
  if (open_) connection_.Commit();
  open_ = false;
}

bool FileTransaction::Commit() {
  if (!open_) return true;
  // Cleared before the attempt, so the destructor does not commit again after a refusal.
  open_ = false;
  if (connection_.Commit()) return true;
  // Reported as the store reports a failed statement.
  ReportingRecordset reporter(connection_);
  reporter.OnError(1);
  return false;
}
