// The handheld's writer of array files: one file per array of filled
// questionnaires, which the desktop application collects from the exchange
// folder. Header (magic, version, names, answer bytes, question count), then
// one record per questionnaire: three date texts, three empty texts, one
// answer field per question, the text answers, the Word 0xFFFF.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "exchange/array_format.h"
#include "exchange/array_reader.h"
#include "handheld/base/result.h"
#include "handheld/db/db.h"
#include "handheld/engine/journal.h"
#include "handheld/engine/template.h"

// One array to export.
struct ArrayExportEntry {
  int32_t templateKod = 0;  // ARRAYS.PASS_KOD
  int32_t arrayKod = 0;     // ARRAYS.KOD
  std::u16string name;      // ARRAYS.NAME, at most 80 characters
  std::u16string fileName;  // "ARR%05d.ARR", empty until chosen
};

// The arrays of one export, in the order of the listing (ascending template
// KOD). The template is made for the first file and reused: a next array of
// the same template does not read it again.
struct ArrayExportList {
  std::vector<ArrayExportEntry> entries;
  int32_t capacity = 0;
  int32_t count = 0;
  std::unique_ptr<Template> tmpl;
  // Arrays whose names the code page cannot hold (made before such names
  // were refused): each went over under its name with '_' for every such
  // character, as the log says.
  int32_t namesReplaced = 0;
};

// What the manifests of one hand-over share. Given to the export, each array
// file gets its manifest (ManifestPath) written beside it in the same way.
struct HandOverContext {
  std::string deviceId;
  int32_t sequence = 0;
  int32_t files = 0;                              // the hand-over's files
  std::string written;                            // device time of the hand-over, "YYYY-MM-DDThh:mm:ss"
  std::vector<InterviewTimes> times;              // the saved questionnaires' timings, ascending KOD
  std::map<int32_t, std::string> templateHashes;  // by template KOD, as the import recorded them
  int32_t namesReplaced = 0;                      // set by the export: see ArrayExportList
};

// Writes entry `index` of the list as the file `path` (a handheld path): the
// plain form when `palmUser` is empty, else the Palm-user form with its texts
// scrambled with the name. The file is complete, flushed and durable as
// TemporaryFilePath(path) when this returns true; the hand-over renames it
// once the arrays it holds are gone from the database, so that no reader ever
// sees it half-written. Otherwise nothing of it is left.
// A questionnaire whose blob is not a byte array holds no answers and is
// skipped; one whose texts cannot be read fails the file, so that no
// questionnaire is left out of a file that counts as written.
// With `handOver`, the manifest of the file (the `fileNumber`-th of the
// hand-over) is complete and durable as TemporaryFilePath(ManifestPath(path))
// too; a failure leaves neither.
HandheldResult ExportArrayFileTemporary(const std::string& palmUser, const std::u16string& path, ArrayExportList& list,
                                        int32_t index, const HandOverContext* handOver = nullptr,
                                        int32_t fileNumber = 0);

// "\...\ARR00001.ARR.manifest" for "\...\ARR00001.ARR".
std::u16string ManifestPath(const std::u16string& path);

// "\...\.<name>.tmp" for "\...\<name>": where a hand-over file is written
// before it gets its name. Readers of the exchange folder never take it.
std::u16string TemporaryFilePath(const std::u16string& path);
// Renames `from` to `to` (never replacing a file) and syncs their folder, so
// that the new name survives a crash.
bool RenameDurably(const std::u16string& from, const std::u16string& to);
// Syncs the folder holding `path` to the disk.
bool SyncFolderOf(const std::u16string& path);

// What an array file's field of the question needs to know of it.
exchange::ArrayQuestion ArrayQuestionOf(const Question& question);
// The byte count of the question's answer field.
int32_t ArrayAnswerSize(const Question& question);
// "%04d%02d%02d%02d%02d%02d" of a date value, the empty text for any other value.
std::string FormatExportDate(const DbValue& value);

// Logged when a hand-over file failed for want of space; the result then says
// so too (ResultCode::DiskFull, IDS_DISK_FULL), for the user, whose log may
// be on the same full disk.
constexpr const char* DiskFullMessage = "The disk is full";

// Text answers are converted to the ANSI code page and cut to this many bytes.
constexpr size_t ArrayTextAnswerMax = 1023;
