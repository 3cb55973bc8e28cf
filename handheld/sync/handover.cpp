#include "handheld/sync/handover.h"

#include <sys/stat.h>

#include <vector>

#include "exchange/manifest.h"
#include "handheld/base/base.h"
#include "handheld/base/ids.h"
#include "handheld/db/db.h"
#include "handheld/log/exchange_log.h"
#include "handheld/store/handover_rows.h"
#include "handheld/store/identity.h"
#include "handheld/store/schema.h"
#include "handheld/sync/array_file.h"
#include "handheld/sync/export.h"
#include "handheld/sync/import.h"
#include "platform/device/device.h"
#include "platform/text/text.h"

namespace {

// Which file exactly an imported name was (a delivery of the same name made
// later is another file: it is written aside and renamed in).
std::u16string Fingerprint(const std::u16string& path) {
  struct stat st {};
  if (::stat(HostPath(path).c_str(), &st) != 0) return std::u16string();
  return Utf8ToWide(FormatA("%llu:%llu:%lld:%lld.%09ld", static_cast<unsigned long long>(st.st_dev),
                            static_cast<unsigned long long>(st.st_ino), static_cast<long long>(st.st_size),
                            static_cast<long long>(st.st_mtim.tv_sec), static_cast<long>(st.st_mtim.tv_nsec)));
}

// A refused begin or commit is shown as a refused statement is (a full disk:
// "database or disk is full").
void ReportStoreError(DbConnection& connection) {
  ReportingRecordset reporter(connection);
  reporter.OnError(1);
}

std::u16string NameOf(const std::u16string& path) {
  const size_t cut = path.find_last_of(u"\\/");
  return cut == std::u16string::npos ? path : path.substr(cut + 1);
}

// Gives the temporary its final name, or the next free array file name when
// that one is taken. Its manifest takes its name first: a reader of the
// folder never finds the file without it, whenever a kill comes.
bool Rename(const char16_t* folder, const std::u16string& temporary, const std::u16string& finalName) {
  std::u16string target = FormatW(u"%s%s", folder, finalName.c_str());
  const std::u16string manifestTemporary = TemporaryFilePath(ManifestPath(target));
  const bool hasManifest = FileExists(manifestTemporary);
  // Without its temporary the manifest either took its name before a kill
  // (it stays beside the file, which takes its own name now) or never was.
  if (FileExists(target) || (hasManifest && FileExists(ManifestPath(target)))) {
    ArrayExportList list;
    list.entries.resize(1);
    if (!ChooseArrayFileName(list, 0, folder)) return false;
    target = FormatW(u"%s%s", folder, list.entries[0].fileName.c_str());
  }
  if (hasManifest && !RenameDurably(manifestTemporary, ManifestPath(target))) return false;
  return RenameDurably(temporary, target);
}

}  // namespace

std::unique_ptr<FolderLock> LockExchangeFolder(const char16_t* folder) {
  if (!FolderExists(folder)) MakeDirectoryPath(folder);
  return FolderLock::Acquire(HostPath(folder), true, [] { SetProgressText(IDS_WAITING_FOR_FOLDER); });
}

namespace {

// CompleteHandOver; `telling` logs each file it completes (what a killed run
// left), which a run completing its own files does not.
bool Complete(DbConnection& connection, const char16_t* folder, bool telling) {
  if (!connection.IsOpen() || !EnsureHandOverRows(connection)) return false;
  std::vector<HandOverRow> rows;
  if (!ReadHandOverRows(connection, folder, rows)) return false;
  bool renamed = true;
  for (const HandOverRow& row : rows) {
    const std::u16string temporary = FormatW(u"%s%s", folder, row.temporaryName.c_str());
    const std::u16string& finalName = row.finalName;
    if (finalName.empty()) {  // an imported file, unless delivered anew since
      const DbValue& fingerprint = row.fingerprint;
      if (fingerprint.kind() == DbValueKind::Text && fingerprint.text() == Fingerprint(temporary))
        DeleteFile(temporary);
      continue;
    }
    // Gone means renamed already: after the commit nothing else removes it.
    if (!FileExists(temporary)) continue;
    if (Rename(folder, temporary, finalName)) {
      if (telling) LogPrintf("Completed array file %S", finalName.c_str());
    } else {
      LogPrintf("Cannot rename file '%S'", temporary.c_str());
      renamed = false;
    }
  }
  if (!renamed) return false;
  if (!DeleteHandOverRows(connection, folder)) return false;
  // What is left was written by a run that never committed: its arrays are
  // still in the database (or its delivery was never finished).
  bool removed = false;
  for (const FoundFile& found : FindFiles(FormatW(u"%s.*.tmp", folder)))
    if (!found.isFolder) removed = DeleteFile(FormatW(u"%s%s", folder, found.name.c_str())) || removed;
  if (removed) SyncFolderOf(FormatW(u"%sx", folder));
  return true;
}

}  // namespace

bool CompleteHandOver(DbConnection& connection, const char16_t* folder) { return Complete(connection, folder, true); }

bool CompletePendingHandOver(const char16_t* folder) {
  auto lock = LockExchangeFolder(folder);
  if (!lock) return false;
  DbConnection connection(DatabasePath);
  if (!connection.IsOpen()) return false;
  // What it completes goes into the log, which is closed again between runs.
  const bool wasOpen = IsExchangeLogOpen();
  const bool ok = CompleteHandOver(connection, folder);
  if (!wasOpen) CloseExchangeLog();
  return ok;
}

bool RecordImportedFiles(DbConnection& connection, const char16_t* folder, const std::vector<std::u16string>& names) {
  if (!EnsureHandOverRows(connection)) return false;
  if (!connection.BeginTransaction()) {
    ReportStoreError(connection);
    return false;
  }
  bool ok = true;
  for (size_t i = 0; ok && i < names.size(); ++i)
    ok = InsertImportedFileRow(connection, folder, names[i], Fingerprint(FormatW(u"%s%s", folder, names[i].c_str())));
  if (ok && !connection.Commit()) {
    ReportStoreError(connection);
    ok = false;
  }
  if (!ok && connection.InTransaction()) connection.Rollback();
  return ok;
}

bool CompleteImportedFiles(DbConnection& connection, const char16_t* folder) {
  return Complete(connection, folder, false);
}

HandheldResult HandOverArrays(DbConnection& connection, const char16_t* folder,
                              const std::function<bool(DbConnection&)>& sameStep, int32_t* namesReplaced) {
  const HandheldResult failed = HandheldResult::Failure(ResultCode::Failed);
  if (!connection.IsOpen()) {
    ReportStoreError(connection);
    return failed;
  }
  if (!CompleteHandOver(connection, folder)) {
    LogPrintf("Cannot complete the array files of an earlier run");
    return failed;
  }
  // Who hands over, and which of its hand-overs this is: in each file's manifest.
  DeviceIdentity identity;
  HandOverContext handOver;
  if (!ReadDeviceIdentity(connection, identity) || !ReadInterviewTimes(connection, handOver.times) ||
      !ReadTemplateHashes(connection, handOver.templateHashes)) {
    ReportStoreError(connection);
    LogPrintf("Cannot read the device identity");
    return failed;
  }
  handOver.deviceId = identity.id;
  handOver.sequence = identity.nextSequence;
  handOver.written = exchange::ManifestTime(FormatExportDate(DbValue::Date(LocalNowAsOleDate())));
  std::vector<std::u16string> files;
  const HandheldResult exported = ExportAllArraysTemporary(std::string(), folder, files, &handOver);
  if (namesReplaced) *namesReplaced = handOver.namesReplaced;
  if (!exported) return exported;

  bool ok = connection.BeginTransaction();
  if (!ok) ReportStoreError(connection);
  for (size_t i = 0; ok && i < files.size(); ++i)
    ok = InsertHandOverFileRow(connection, folder, NameOf(TemporaryFilePath(files[i])), NameOf(files[i]));
  ok = ok && (files.empty() || AdvanceHandOverSequence(connection, handOver.sequence));
  ok = ok && ClearArrayTables(connection) == 0;
  ok = ok && (!sameStep || sameStep(connection));
  if (ok && !connection.Commit()) {
    ReportStoreError(connection);
    ok = false;
  }
  if (!ok) {
    if (connection.InTransaction()) connection.Rollback();
    LogPrintf("Cannot remove the exported arrays from the database");
    for (const std::u16string& path : files) {
      DeleteFile(TemporaryFilePath(path));
      DeleteFile(TemporaryFilePath(ManifestPath(path)));
    }
    return failed;
  }
  // Committed: the questionnaires live in the temporaries now. A rename that
  // fails here is done by the next run.
  if (!Complete(connection, folder, false)) LogPrintf("The array files are completed at the next synchronisation");
  return HandheldResult::Ok();
}
