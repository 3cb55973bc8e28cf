// The conduit's own operations, behind its four exports (conduit/export.h):
// the log, the folders, the synchronisation run and its two transfers. Not
// exported from libqernpalm.so; tests link them from the static library.
//
// Paths are host paths; folders end with "/". Every operation runs on the
// thread of the HotSync call, one at a time, on process-wide state (the log,
// the classifier table of the run). Results are 0 for success, -1 for a file
// or format error, or the Sync Manager's error code, passed up unchanged.
#pragma once

#include <array>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "conduit/records/layout.h"
#include "exchange/manifest.h"
#include "exchange/primitives.h"
#include "platform/device/durable_file.h"

// ---- Conduit log -------------------------------------------------------------

// The folder that holds "qernpalm.log"; set by OpenConduit before it logs.
void SetConduitBaseFolder(const std::string& folder);
std::string ConduitLogPath();

// Opens the log for appending and writes the start line; false (and no log)
// when the file cannot be opened.
bool OpenConduitLog();
// Writes the stop line and closes the log, when it is open.
void CloseConduitLog();
bool IsConduitLogOpen();
// The formatted text and one line feed, flushed at once; opens the log (with
// its start line) when it is closed. Dropped when the log cannot be opened.
void ConduitLogPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same with a va_list.
bool ConduitLogPrintfV(const char* format, va_list args);
// The log that the conduit's exchange-file streams report into, in the conduit's words.
inline ExchangeLog ConduitExchangeLog() { return ExchangeLog{&ConduitLogPrintfV, ExchangeWording::Conduit}; }

// ---- Folders and the run -----------------------------------------------------

constexpr char CONDUIT_NAME[] = "QERN Palm";
constexpr uint32_t CONDUIT_VERSION = 0x100;
constexpr char PALM_REGISTRY_KEY[] = "HKEY_LOCAL_MACHINE\\Software\\Brenik\\QERN\\Palm";
constexpr char PATH_SYNC_VALUE[] = "PathSync";
constexpr size_t PATH_SYNC_MAX = 260;  // bytes of the value that are read
constexpr char CONDUIT_LOG_NAME[] = "qernpalm.log";

// The base folder: `pathSync` with "/" appended when missing; `fallback`
// when `pathSync` is empty.
std::string MakeBaseFolder(const std::string& pathSync, const std::string& fallback);
// "<base><user>/FromPalm/" and "<base><user>/ToPalm/".
std::string FromPalmFolderOf(const std::string& base, const std::string& user);
std::string ToPalmFolderOf(const std::string& base, const std::string& user);
// A user name names one folder: not empty, not "." or "..", no "/".
bool IsFolderName(const std::string& user);

// 0 when every folder of `path` exists afterwards (each piece before a "/"
// is created when nothing of that name exists), -1 when one could not be
// made or a piece exists as something other than a folder.
int CreateFolderPath(const std::string& path);
// Deletes every file (not folder) in `folder`, except the files of our own,
// whose names begin with "." (the folder lock, temporary and hand-over files).
void DeleteFolderFiles(const std::string& folder);
// The files of `folder` whose name ends with `extension` (".tmt"), ignoring
// case, as full paths in name order; names beginning with "." are never
// listed.
std::vector<std::string> FolderFiles(const std::string& folder, const std::string& extension);

// The synchronisation run over the state byte of SyncStatePreference. An
// array that fails alone does not stop the others; its error is the run's
// result. The templates are not replaced while such an array needs them
// (the HotSync log says so): the state stays due and ToPalm keeps its files.
long RunSession(const std::string& user, const std::string& toPalmFolder, const std::string& fromPalmFolder);

// ---- Handheld databases ------------------------------------------------------

// Opening and creating them: OpenOrCreateQernDatabase (conduit/records/sync_calls.h).
// Deletes every record of `name` (created when missing); errors are ignored.
void ClearRemoteDatabase(const char* name);

// ---- Template and classifier transfer ----------------------------------------

constexpr int RUN_CLASSIFIER_MAX = 100;
constexpr size_t NAVIGATION_INTERVAL_MAX = 1000;

struct RunClassifier {
  std::array<char, LIST_CLASSF_NAME_MAX + 1> name{};  // terminated
  uint32_t recordId = 0;                              // of its ListClassfRecord
};
// The classifiers transferred in this run, which template questions can name.
struct RunClassifierTable {
  std::array<RunClassifier, RUN_CLASSIFIER_MAX> entries{};
  int32_t count = 0;
};
RunClassifierTable& RunClassifiers();
void EmptyRunClassifierTable();

// Deletes the templates and classifiers on the handheld (lists, question and
// rule records, every classifier's own database).
long DeleteAllOnHandheld();
// 0 also when the file cannot be opened (it is skipped); -1 on a read or
// format error or when the handheld's layouts have no room for the file.
long TransferClassifierFile(const std::string& path);
long TransferTemplateFile(const std::string& user, const std::string& path);

// ---- Array transfer ----------------------------------------------------------

// Where each answer field of a template lies in its AnswerRecords.
struct QuestionLayout {
  uint8_t type = 0;
  size_t offset = 0;  // from the start of the AnswerRecord
  size_t width = 0;   // 0 for a type without an answer field
};

struct TemplateLayout {
  bool used = false;  // an array refers to it
  uint32_t recordId = 0;
  std::string name;
  uint16_t questionCount = 0;
  uint16_t ruleCount = 0;
  uint16_t firstIndex = 0;
  std::vector<QuestionLayout> questions;
  size_t endOffset = ANSWER_FIELDS;  // just after the last answer field
  size_t fileAnswerBytes = 0;        // the answer bytes of the array file
  bool damaged = false;              // its records cannot be read (logged)
};

struct ArrayEntry {
  uint32_t templateRecordId = 0;
  uint32_t listRecordId = 0;
  int layout = -1;       // index into the templates, -1 = none
  std::string name;      // at most 81 characters
  std::string dbName;    // "QERNARR_<list record id>"
  std::string path;      // of its array file, once chosen
  bool damaged = false;  // its list record cannot be read (logged)
  // Its ListArraysRecord as the handheld keeps it, for writing the list
  // again without the arrays that left.
  std::vector<uint8_t> listRecord;
  uint8_t listAttributes = 0;
  int16_t listCategory = 0;
};

// Two record buffers of the handheld's largest record size.
struct ArrayRecordBuffers {
  std::vector<uint8_t> answers;
  std::vector<uint8_t> texts;
};

// The smallest n from 1 for which neither "ARR%05d.arr" nor its temporary
// file ".ARR%05d.arr.tmp" exists in `folder` (in any letter case); "" when
// every number up to 99999 is taken.
std::string NextArrayFilePath(const std::string& folder);

// ---- Identity ----------------------------------------------------------------
//
// Per Palm user, files of ours beside the hand-over record: the device
// identity the conduit hands that user's arrays over with (a random id made
// on first use, the number of the next hand-over), and the version hash (the
// template's plain form, as the main PC names its versions) of each template
// it wrote to the handheld, by the template's list record id.
constexpr char DEVICE_IDENTITY_NAME[] = ".qernpalm.device";
constexpr char TEMPLATE_HASHES_NAME[] = ".qernpalm.templates";
struct PalmIdentity {
  std::string id;  // 32 lowercase hexadecimal digits
  int64_t nextSequence = 1;
};
std::string DeviceIdentityPath(const std::string& fromPalmFolder);
std::string TemplateHashesPath(const std::string& userFolder);
// The identity; one is made (and written) when there is none. False (logged)
// when it cannot be written.
bool ReadPalmIdentity(const std::string& path, PalmIdentity* identity);
bool WritePalmIdentity(const std::string& path, const PalmIdentity& identity);
std::map<uint32_t, std::string> ReadTemplateHashes(const std::string& path);
bool RecordTemplateHash(const std::string& path, uint32_t listRecordId, const std::string& hash);

// ---- Hand-over of array files ------------------------------------------------
//
// An array leaves the handheld exactly once. Its file is written as
// ".ARRnnnnn.arr.tmp" in FromPalm and fsynced; the hand-over record (below)
// naming every array about to leave, its questionnaires and its new file is
// written atomically; the files are renamed to their final names and the
// folder fsynced; only then are the arrays deleted on the handheld, and the
// record is cleared last. A run that dies anywhere leaves, for each array,
// either no final file and the array on the handheld, or the record that
// lets the next run finish the step: rename a temporary file it names,
// delete an array on the handheld whose questionnaires are all in final
// files, and write only questionnaires added since into a new file.
//
// A questionnaire changed on the handheld after its file became final (the
// run died before the delete) is known by the id of its answer record: while
// the file it went out in is still in FromPalm as written, that file is
// written again (temporary file, then renamed over it) with the newer
// version in place of the older, so that the main PC never receives both.

// The hand-over record of a FromPalm folder: ".qernpalm.handover" in the
// user's folder above it.
constexpr char HANDOVER_RECORD_NAME[] = ".qernpalm.handover";
std::string HandOverRecordPath(const std::string& fromPalmFolder);

// Where one handed questionnaire lies.
struct HandedPlace {
  uint32_t recordId = 0;  // of its answer record on the handheld
  std::string file;       // the array file of FromPalm it went out in
  bool changed = false;   // a newer version, in a file written again in this step
};

// An array file of FromPalm that questionnaires of the array went out in.
struct HandedFile {
  std::string name;
  uint64_t content = 0;  // FileContentHash of the file as written
  // Written again in this step: its temporary file, with `newContent`,
  // replaces the file while the file still holds `content`.
  bool rewritten = false;
  uint64_t newContent = 0;
};

// One array on its way off the handheld.
struct HandedArray {
  std::string dbName;  // "QERNARR_<list record id>"
  uint32_t listRecordId = 0;
  std::string fileName;  // its new file in FromPalm in this step, "" for none
  // Content hashes (QuestionnaireHash) of all its questionnaires that are in
  // final files, one per questionnaire.
  std::vector<uint64_t> questionnaires;
  // Beside each hash, where it lies (empty in a record that does not say).
  std::vector<HandedPlace> places;
  // The files the places name.
  std::vector<HandedFile> files;
};
using HandOverRecord = std::vector<HandedArray>;

// The identity of one questionnaire: a 64-bit hash of its two records.
uint64_t QuestionnaireHash(const uint8_t* answers, size_t answerSize, const uint8_t* texts, size_t textSize);

// Reads the record; true with an empty record when there is none, false
// (logged) when it cannot be read or is damaged.
bool ReadHandOverRecord(const std::string& path, HandOverRecord* record);
// Replaces the record atomically (temporary file, fsync, rename, folder
// fsync); an empty record removes the file. False (logged) on failure.
bool WriteHandOverRecord(const std::string& path, const HandOverRecord& record);
// Completes the renames a run that died after its hand-over record (at
// `recordPath`) left undone, then removes what else it left in FromPalm
// (`folder`): after this, the record names no temporary file and the folder
// holds none.
bool FinishInterruptedHandOver(const std::string& folder, const std::string& recordPath, HandOverRecord* record);

// A 64-bit hash of a file's bytes; 0 with *found false when it cannot be read.
uint64_t FileContentHash(const std::string& path, bool* found = nullptr);

// Replaces `path` with `text`: its temporary name, fsync, rename, folder
// fsync; a failure is logged and leaves the old file.
bool ReplaceFileWithText(const std::string& path, const std::string& text);
// fsyncs a folder, so that renames and removals in it are durable.
bool FsyncFolder(const std::string& folder);
// The temporary name of a final file name: ".<name>.tmp".
std::string TemporaryName(const std::string& fileName);
bool IsTemporaryName(const std::string& fileName);
// True for the errors of a full disk (or an exhausted quota).
bool IsDiskFull(int error);
// Logs "Cannot <what> <path>: <reason>", the reason "disk is full" for a full disk.
void LogFileError(const char* what, const std::string& path, int error);
// Whether LogFileError reported a full disk since the last call.
bool TakeDiskFull();

// The temporary file of one array file, created exclusively beside its final
// name; removed when it goes away unless Finish made it durable (it then
// stays for CommitArrayFile, or for the next run to remove).
class TemporaryArrayFile {
 public:
  TemporaryArrayFile() = default;
  ~TemporaryArrayFile() { Discard(); }
  TemporaryArrayFile(const TemporaryArrayFile&) = delete;
  TemporaryArrayFile& operator=(const TemporaryArrayFile&) = delete;
  // False with errno set when it cannot be created (EEXIST: the name is taken).
  bool Create(const std::string& finalPath);
  FILE* get() { return file_ ? file_->Stream() : nullptr; }
  // Flushes, fsyncs and closes; false (errno set, the file removed) when the
  // data did not all reach the disk.
  bool Finish();
  // Closes and removes it, when it is still there.
  void Discard();

 private:
  std::optional<DurableFile> file_;
};

// Renames the temporary file of `folder + *fileName` to its final name,
// never over an existing file (another free number is taken then, and
// *fileName changed). False when the temporary file is not there or the
// rename fails.
bool CommitArrayFile(const std::string& folder, std::string* fileName);

// Removes the temporary files of FromPalm that no hand-over record names:
// what a run that died left. Returns how many were removed.
int RemoveLeftoverTemporaryFiles(const std::string& folder);

// A manifest file as JSON; false when it is missing or not a manifest.
bool ReadManifestFile(const std::string& path, exchange::HandOverManifest* manifest);
// Renames the temporary file of a file written again over the file itself
// (its manifest first, as a new file's).
bool ReplaceArrayFile(const std::string& folder, const std::string& name);

// What one array came to in this run, and what the hand-over knows of it.
enum class ArrayOutcome {
  Written,     // a new temporary file holds its questionnaires
  Recognised,  // every questionnaire is in a final file already
  Missing,     // its database is not on the handheld (logged)
  Failed,      // kept on the handheld, logged
};
struct ArrayHandOver {
  const HandedArray* known = nullptr;  // in: what the hand-over record knows of it
  // out, for a Written array: its new file's manifest, but for what the whole
  // hand-over gives it (device, sequence, place, template hash).
  exchange::HandOverManifest manifest;
  std::vector<uint64_t> hashes;     // out: all its questionnaires
  std::vector<HandedPlace> places;  // out: beside the hashes
  std::vector<HandedFile> files;    // out: the files the places name
  ArrayOutcome outcome = ArrayOutcome::Failed;
};

// Writes one array into `file`, a new temporary array file (its final name
// in array.path), leaving out the questionnaires already handed over, and
// makes it durable; files of earlier steps that hold older versions of
// changed questionnaires are written again as temporary files (named in
// handOver.files). 0 also when the array's database does not exist or
// nothing is left to write (see handOver.outcome); -1 for a damaged array or
// a file that cannot be written (*diskFull set when the disk is full); a
// Sync Manager error code.
long WriteArrayFile(const std::string& user, const std::string& folder, ArrayEntry& array, const TemplateLayout& layout,
                    ArrayRecordBuffers& buffers, ArrayHandOver& handOver, TemporaryArrayFile& file, bool* diskFull);
// Copies every array of the handheld into a Palm-user array file in
// `fromPalmFolder`, then deletes those arrays on the handheld. An array that
// cannot be copied (damaged records, no template, no database) fails alone:
// it stays on the handheld, and the others go on. Returns 0 or the first
// error; *arraysOnly (when given) tells that the error was only such arrays'
// and the run may go on; *needingTemplates (when given) how many of the
// arrays that stay need the handheld's templates to be copied later.
long CopyArrays(const std::string& user, const std::string& fromPalmFolder, bool* arraysOnly = nullptr,
                int* needingTemplates = nullptr);
