// Exactly-once hand-over of the arrays into the exchange folder.
//
// The files are written first, as temporaries (".ARR00001.ARR.tmp") that are
// flushed to the disk; then one transaction records their names in
// HANDOVER_FILES (a table of ours, created on first use beside the schema)
// and empties the array tables; only after that commit are the temporaries
// renamed to their final names. So at any moment of a kill the questionnaires
// are either still in the database and in no final file (the temporaries are
// leftovers, removed at the next run), or gone from the database and in
// durable temporaries that the next run renames (CompleteHandOver) - never
// both, never neither.
//
// Everything here runs under the lock of the exchange folder, which QERN's
// import and export and qerndesk deliver and collect share.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "handheld/base/result.h"
#include "platform/device/folder_lock.h"

class DbConnection;

// The lock of the exchange folder `folder` (a handheld path; the folder is
// made when missing). Waits while another process holds it. Null when the
// lock cannot be had at all.
std::unique_ptr<FolderLock> LockExchangeFolder(const char16_t* folder);

// Finishes what a killed hand-over left in `folder`: the temporaries that a
// committed hand-over names are renamed to their names (another free
// "ARR%05d.ARR" when that one is taken), their rows go, and every other
// ".*.tmp" in the folder is removed. False when the rows could not be read or
// cleared; then no new hand-over may start. The caller holds the lock.
bool CompleteHandOver(DbConnection& connection, const char16_t* folder);
// The same on a connection of its own, taking the lock (QERN's start).
bool CompletePendingHandOver(const char16_t* folder);

// The import's end: records that the files `names` of `folder` have been
// imported, so that from this commit on they go even when a kill comes before
// the import deletes them (CompleteHandOver removes them, unless a file of
// the same name was delivered since). Rows of this kind have an empty
// FINAL_NAME and the file's FINGERPRINT (device, inode, size, time).
bool RecordImportedFiles(DbConnection& connection, const char16_t* folder, const std::vector<std::u16string>& names);
// Deletes the recorded files and their rows (the import's last step).
bool CompleteImportedFiles(DbConnection& connection, const char16_t* folder);

// Writes every array into its own file in `folder` and empties ARRAYS,
// ANKETA and ANKETA_TEXT, as one step (see above). True when the arrays are
// handed over; false when nothing was (the database keeps every array and no
// file of this run is left). `sameStep`, when given, runs inside the
// transaction that empties the tables and fails it by returning false (the
// salvage records itself done there). The caller holds the lock.
// `namesReplaced` gets the export's count of names handed over with '_'.
HandheldResult HandOverArrays(DbConnection& connection, const char16_t* folder,
                              const std::function<bool(DbConnection&)>& sameStep = {},
                              int32_t* namesReplaced = nullptr);
