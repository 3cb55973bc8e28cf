/*
 * Turns the database's arrays into array files and runs the Synch command around that.
 * ExportArrays takes the folder lock and calls HandOverArrays, which comes back here through
 * ExportAllArraysTemporary to get the files written as temporaries. That function first copies the
 * listing into an ArrayExportList, then names and writes one file per entry. The tables are
 * emptied and the files renamed by HandOverArrays, so a failure here only has temporaries to
 * remove.
 */
#include "handheld/sync/export.h"

#include <vector>

#include "handheld/base/base.h"
#include "handheld/base/ids.h"
#include "handheld/log/exchange_log.h"
#include "handheld/store/arrays.h"
#include "handheld/store/schema.h"
#include "handheld/sync/handover.h"
#include "handheld/sync/import.h"
#include "platform/device/device.h"
#include "platform/text/text.h"

HandheldResult ExportAllArraysTemporary(const std::string& palmUser, const char16_t* folder,
                                        std::vector<std::u16string>& written, HandOverContext* handOver) {
  written.clear();
  LogPrintf("Copying arrays...");
  ArrayExportList list;
  {
    // The listing is copied out in this block, so the recordset and its connection are gone before
    // the first file is written.
    DbConnection connection(DatabasePath);
    ReportingRecordset rows(connection);
    if (!OpenArraysByTemplate(rows)) return HandheldResult::Failure(ResultCode::Failed);
    const int32_t n = rows.GetRecordCount();
    if (n == 0) {
      LogPrintf("No arrays found\r\n");
      // An empty database is a success with no files; HandOverArrays then leaves the hand-over
      // sequence number as it is.
      return HandheldResult::Ok();
    }
    list.capacity = n;
    list.entries.reserve(static_cast<size_t>(n));
    for (rows.MoveFirst(); !rows.IsEof() && list.count < n; rows.MoveNext()) {
      ArrayExportEntry entry;
      entry.arrayKod = rows.GetInt(0);
      entry.templateKod = rows.GetInt(1);
      DbValue name = rows.GetValue(2);
      if (name.kind() == DbValueKind::Text) entry.name = name.text().substr(0, 80);
      list.entries.push_back(std::move(entry));
      ++list.count;
    }
  }

  // Set before the loop, because the manifest written with each file receives this context.
  if (handOver) handOver->files = list.count;
  HandheldResult result;
  int32_t i = 0;
  for (; i < list.count; ++i) {
    // Names are chosen one at a time, after the previous file exists as a temporary; chosen all at
    // once, every entry would get the same free number.
    if (!ChooseArrayFileName(list, i, folder)) {
      LogPrintf("No free array file name in '%S'", folder);
      result = HandheldResult::Failure(ResultCode::Failed);
      break;
    }
    std::u16string path = FormatW(u"%s%s", folder, list.entries[static_cast<size_t>(i)].fileName.c_str());
    result = ExportArrayFileTemporary(palmUser, path, list, i, handOver, i + 1);
    if (!result) break;
    written.push_back(path);
  }
  if (handOver) handOver->namesReplaced = list.namesReplaced;
  if (result) return result;
  // Every file this run has made goes again: the main PC never sees a part of
  // an export whose arrays stay on the handheld.
  for (int32_t k = 0; k <= i && k < list.count; ++k) {
    const std::u16string& name = list.entries[static_cast<size_t>(k)].fileName;
    if (name.empty()) continue;
    const std::u16string path = FormatW(u"%s%s", folder, name.c_str());
    DeleteFile(TemporaryFilePath(path));
    if (handOver) DeleteFile(TemporaryFilePath(ManifestPath(path)));
  }
  written.clear();
  return result;
}

bool ChooseArrayFileName(ArrayExportList& list, int32_t index, const char16_t* folder) {
  if (index < 0 || static_cast<size_t>(index) >= list.entries.size()) return false;
  std::u16string& fileName = list.entries[static_cast<size_t>(index)].fileName;
  fileName.clear();
  for (int32_t k = 1; k <= ArrayFileNumberMax; ++k) {
    const std::u16string path = FormatW(u"%sARR%05d.ARR", folder, k);
    // A temporary holds the name for a file about to get it; a manifest left
    // behind (its file collected without it) holds it too.
    const std::u16string manifest = ManifestPath(path);
    // With ARR00001.ARR present and only the temporary of ARR00002.ARR, the entry gets
    // ARR00003.ARR.
    if (!FileExists(path) && !FileExists(TemporaryFilePath(path)) && !FileExists(manifest) &&
        !FileExists(TemporaryFilePath(manifest))) {
      fileName = FormatW(u"ARR%05d.ARR", k);
      return true;
    }
  }
  return false;
}

HandheldResult ExportArrays(const char16_t* folder, int32_t* namesReplaced) {
  // Declared before the connection and so destroyed after it: the folder stays locked until the
  // connection is gone.
  auto lock = LockExchangeFolder(folder);
  DbConnection connection(DatabasePath);
  OpenExchangeLog();
  SetProgressText(IDS_EXPORTING_ARRAYS);
  SetWaitCursor(true);

  if (namesReplaced) *namesReplaced = 0;
  HandheldResult result;
  if (!lock) {
    LogPrintf("Cannot lock the folder '%S'", folder);
    result = HandheldResult::Failure(ResultCode::Failed);
  } else {
    result = HandOverArrays(connection, folder, {}, namesReplaced);
  }
  if (!result) {
    SetWaitCursor(false);
    return result;
  }
  CloseExchangeLog();
  SetWaitCursor(false);
  WriteDbState(DbStateSynchronized);
  return result;
}
