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
#include <string>
#include <vector>

#include "conduit/records/layout.h"

// ---- Conduit log -------------------------------------------------------------

// The folder that holds "qernpalm.log"; set by OpenConduit before it logs.
void SetConduitBaseFolder(const std::string& folder);
const std::string& ConduitBaseFolder();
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
// The same with a va_list: the log function the exchange primitives call.
bool ConduitLogPrintfV(const char* format, va_list args);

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
// Deletes every file (not folder) in `folder`.
void DeleteFolderFiles(const std::string& folder);
// The files of `folder` whose name ends with `extension` (".tmt"), ignoring
// case, as full paths in name order.
std::vector<std::string> FolderFiles(const std::string& folder, const std::string& extension);

// The synchronisation run over the state byte of SyncStatePreference.
long RunSession(const std::string& user, const std::string& toPalmFolder,
                const std::string& fromPalmFolder);

// ---- Handheld databases ------------------------------------------------------

// Opens `name`, or creates it ("Qern", "DATA", version 1, card 0) when it
// does not open; 0 with *handle set, else the creation's error code.
long OpenOrCreateRemoteDatabase(const char* name, uint8_t* handle);
// Deletes every record of `name` (created when missing); errors are ignored.
void ClearRemoteDatabase(const char* name);

// ---- Template and classifier transfer ----------------------------------------

constexpr int RUN_CLASSIFIER_MAX = 100;
constexpr size_t NAVIGATION_INTERVAL_MAX = 1000;

struct RunClassifier {
  std::array<char, LIST_CLASSF_NAME_MAX + 1> name{};  // terminated
  uint32_t recordId = 0;  // of its ListClassfRecord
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
};

struct ArrayEntry {
  uint32_t templateRecordId = 0;
  uint32_t listRecordId = 0;
  int layout = -1;     // index into the templates, -1 = none
  std::string name;    // at most 81 characters
  std::string dbName;  // "QERNARR_<list record id>"
  std::string path;    // of its array file, once chosen
};

// Two record buffers of the handheld's largest record size.
struct ArrayRecordBuffers {
  std::vector<uint8_t> answers;
  std::vector<uint8_t> texts;
};

// The smallest n from 1 for which no "ARR%05d.arr" exists in `folder` (in any
// letter case); "" when every number up to 99999 is taken.
std::string NextArrayFilePath(const std::string& folder);
// Writes one array into a new array file; 0 also when the array's database
// does not exist (no file is left then).
long WriteArrayFile(const std::string& user, const std::string& folder, ArrayEntry& array,
                    const TemplateLayout& layout, ArrayRecordBuffers& buffers);
// Copies every array of the handheld into a Palm-user array file in
// `fromPalmFolder`, then deletes the arrays on the handheld.
long CopyArrays(const std::string& user, const std::string& fromPalmFolder);
