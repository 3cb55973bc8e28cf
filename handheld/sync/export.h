// The export of arrays: every array of the database goes into an array file
// of its own in the exchange folder, and only when all files were written
// completely are the arrays removed from the handheld. A failure leaves the
// database and the synchronisation state as they were and removes this run's
// files; the exchange log then shows the user why.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "handheld/sync/array_file.h"

// The Synch command: under the lock of `folder` (a handheld path ending with a
// backslash), hands every array over into it exactly once (handover.h): the
// files appear and ARRAYS, ANKETA and ANKETA_TEXT are emptied as one step;
// then DbState 3. False when any file could not be written or the tables
// could not be emptied; then nothing has changed.
// A failure shows nothing: the exchange log stays open for the caller to
// show, with the result's text, once it has released its hold of the folder
// (the shell's ReportHandOverFailure). `namesReplaced` gets the count of
// arrays whose names went over with '_' for what the code page cannot hold.
HandheldResult ExportArrays(const char16_t* folder, int32_t* namesReplaced = nullptr);

// Writes every array into its own file in `folder`, in the plain form when
// `palmUser` is empty, each complete and durable under TemporaryFilePath of
// its name; `files` gets the names (paths in `folder`) they are to have.
// Ok when every file was written; otherwise every file of this run is
// deleted again. The database is not changed. With `handOver`, each file gets
// its manifest beside it (as a temporary too); the context's file count is
// set here.
HandheldResult ExportAllArraysTemporary(const std::string& palmUser, const char16_t* folder,
                                        std::vector<std::u16string>& files, HandOverContext* handOver = nullptr);

// Sets the entry's fileName to "ARR%05d.ARR" with the smallest number from 1
// for which `folder` holds no file of that name (nor its temporary). False, with the fileName
// left empty, when every number up to 99999 is taken.
bool ChooseArrayFileName(ArrayExportList& list, int32_t index, const char16_t* folder);

// The largest number of an array file name.
constexpr int32_t ArrayFileNumberMax = 99999;
