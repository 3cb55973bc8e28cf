// The main PC's survey store: every template and classifier version that was
// delivered or registered, every array file that was loaded, and every
// questionnaire exactly once, traceable to its file, Palm user and array.
// One interface over two engines (engine.h): an SQLite file or PostgreSQL.
// The schema is made and migrated here; a table of answers per template
// version holds one row per questionnaire with one typed column per question.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "desktop/store/engine.h"
#include "exchange/array_reader.h"
#include "exchange/definitions.h"
#include "exchange/manifest.h"

namespace store {

constexpr int SchemaVersion = 9;

// Where the store lives when no --db is given: survey.db under the desktop root.
std::string DefaultStorePath();

struct StoredAlternative {
  int32_t code = 0;
  std::string name;  // UTF-8
};

struct StoredQuestion {
  int number = 0;             // 1 up, the question's item code
  uint8_t type = 0;           // as the template file has it; classifier questions name their classifier
  std::string column;         // the answer's column: the definition's variable, or "q<number>"
  std::string commentColumn;  // "<column>_text" when the question can carry a comment; else empty
  std::string text, comment;  // UTF-8
  std::string classifier;     // classifier questions
  std::vector<StoredAlternative> alternatives;
  std::vector<std::string> earlierColumns;  // its names under the version's earlier namings, oldest first
  // The answers the definition names "don't know" and "refused", ascending.
  std::vector<int32_t> dontKnowCodes, refusedCodes;
  bool IsClassifier() const { return exchange::HasClassifier(type); }
};

struct TemplateVersion {
  int64_t id = 0;
  std::string name;  // UTF-8
  int number = 0;    // 1 up among the versions of its name: "version 2" is the second of that name
  int naming = 1;    // how many times its variable names were given
  std::string contentHash;
  int codePage = 1252;
  std::string language;  // of the labels the exports add: "english", "russian", "ukrainian" or "german"
  int questionCount = 0;
  int answerBytes = 0;
  std::string answersTable;
  std::string registeredAt;
  std::vector<StoredQuestion> questions;  // filled by SurveyStore::Questions
};

struct Registration {
  int64_t id = 0;
  int number = 0;        // the version's number among those of its name
  bool added = false;    // false: that version was already registered
  bool renamed = false;  // it was, and the new variable names were recorded for it
};

// Which registered version an array file goes into. Without either, a file
// goes into the one version its name, shape and answers fit, and is refused
// when several do.
struct VersionChoice {
  // The version filled from (NAME@N), for files of template `name` only.
  std::string name;
  int number = 0;
  // The version's hash (the SHA-256 of its plain template file), as a
  // hand-over manifest names it.
  std::string contentHash;
};

struct LoadRequest {
  std::string palmUser;  // reads the Palm-user form (ignored for a plain file)
  // The file's name as the exports show it: relative to the folder loaded.
  // Empty: its own name without its folders. The full path stays in the
  // store's table of loads.
  std::string fileName;
  VersionChoice version;
};

// What became of one array file.
struct LoadOutcome {
  enum class Status { Loaded, AlreadyLoaded, Refused, Failed };
  Status status = Status::Failed;
  int64_t records = 0;  // questionnaires in the file
  int64_t added = 0;
  int64_t skipped = 0;       // already in the store
  std::string message;       // why it was refused or failed, or which load it repeats
  std::string handover;      // with a manifest: which hand-over of which device the file was
  std::string templateName;  // the version it went into
  int templateNumber = 0;
  int64_t loadId = 0;  // the load's number, as export --load takes it
};

// The hand-over manifest beside an array file ("<file>.manifest"), as it arrived.
struct ArrivedManifest {
  std::string path;  // of the manifest
  std::string hash;  // SHA-256 of its bytes: copies of one arrival are one arrival
  bool read = false;
  std::string error;  // why it cannot be read
  exchange::HandOverManifest manifest;
};
// The manifest beside `arrayPath`; false when there is none.
bool ReadManifestBeside(const std::string& arrayPath, ArrivedManifest& arrived);

// What the manifests tell of the store: per device, what arrived and what did not.
struct ReconcileHandOver {
  int64_t sequence = 0, files = 0;
  std::vector<int64_t> arrived;  // the files' places, each once
  std::string written;           // the device's time of the hand-over
};
struct ReconcileFile {
  int64_t sequence = 0, file = 0;
  std::vector<std::string> paths;  // of each arrival
};
struct ReconcileQuestionnaire {
  int64_t sequence = 0, file = 0, position = 0, kod = 0;
  std::string key, recordHash, why;
};
struct ReconcileClock {  // a hand-over written before one of a smaller sequence number
  int64_t sequence = 0, earlierSequence = 0;
  std::string written, earlierWritten;
};
struct ReconcileDevice {
  std::string id, kind, palmUser, name;
  std::vector<ReconcileHandOver> handovers;  // by sequence
  std::vector<int64_t> missing;              // sequence numbers below the highest that never arrived
  std::vector<ReconcileHandOver> incomplete;
  std::vector<ReconcileFile> twice;  // a file that arrived more than once
  std::vector<ReconcileQuestionnaire> notInStore;
  std::vector<ReconcileClock> clock;
  int64_t questionnaires = 0;  // named in its manifests
};
struct ReconcileRefusal {
  std::string path, message, deviceId;
  int64_t sequence = 0, file = 0;
};
struct ReconcileUnmanifested {
  std::string templateName, file;
  int64_t version = 0, questionnaires = 0;
};
struct Reconciliation {
  std::vector<ReconcileDevice> devices;
  std::vector<ReconcileRefusal> refused;
  std::vector<ReconcileUnmanifested> withoutManifest;
  // Everything every manifest names is in the store once, and everything in
  // the store came with a manifest. A clock that ran backwards is told, but
  // loses nothing.
  bool AccountedFor() const;
};

// One questionnaire as the export reads it: the provenance, then the values
// of the answers table's columns in the order of ExportColumns.
struct QuestionnaireRow {
  std::string file, palmUser, arrayName, firstStored, lastStored;
  int64_t loadId = 0, position = 0;  // where it lies in the store: its load, and its record in the file
  Row handover;                      // HandOverField by HandOverField; NULL where no manifest told it
  Row answers;
};
// What a questionnaire's row tells beside its answers: its record hash and
// load time, and from the manifest of its file its device, hand-over, status
// and interview (times as the device gave them, duration its active seconds);
// last, the supervisor's current decision on it ("approved", "rejected"; NULL
// while not reviewed).
enum HandOverField {
  RecordHashField,
  DeviceField,
  DeviceNameField,  // the device's name, else its Palm user
  SequenceField,
  StatusField,
  IgnoredRulesField,
  InterviewStartField,
  InterviewEndField,
  DurationField,
  LoadedAtField,
  ReviewField,
  HandOverFieldCount
};

// Which questionnaires an export takes; empty fields take all.
struct QuestionnaireFilter {
  // First stored on or after `since`, on or before `until` ("YYYY-MM-DD" or
  // "YYYY-MM-DD hh:mm:ss"; a day takes all of that day).
  std::string since, until;
  std::string device;     // the device's id or name, or the Palm user
  std::string arrayName;  // the array's name
  int64_t load = 0;       // the load's number (its id in the table loads)
  // Only what no earlier export of the version to this file took.
  std::string newFor;
  bool Empty() const {
    return since.empty() && until.empty() && device.empty() && arrayName.empty() && !load && newFor.empty();
  }
};
// A date the filter takes: "YYYY-MM-DD" or "YYYY-MM-DD hh:mm:ss" ('T' in between too),
// as the store writes dates; false for any other text.
bool NormalizedFilterDate(const std::string& text, std::string& normalized);

// The questionnaires one export took, as runs of records of one load.
struct TakenRun {
  int64_t load = 0, from = 0, to = 0;
};

struct ReportLine {
  std::string templateName, arrayName, palmUser, day;
  int64_t questionnaires = 0;
};

class SurveyStore {
 public:
  // Opens (and creates or migrates) the store named by `url`.
  static std::unique_ptr<SurveyStore> Open(const std::string& url, std::string& error);

  // Registers a template version (texts in `codePage`). `variables`, when not
  // empty, holds one name per question ("" for the default q<number>) that
  // becomes its column; the names are checked by CheckVariableNames
  // (variable_names.h). A version registered before with other names gets the
  // new ones (its columns renamed, the earlier names kept); an empty
  // `variables` leaves a registered version's names as they are.
  // `language` (one of TemplateLanguages, "" for the code page's) is that of
  // the labels the exports add.
  bool RegisterTemplate(const exchange::TemplateDefinition& definition, int codePage,
                        const std::vector<std::string>& variables, Registration& registration, std::string& error,
                        const std::string& language = std::string());
  bool RegisterClassifier(const exchange::ClassifierDefinition& definition, int codePage, Registration& registration,
                          std::string& error);

  // Loads one array file, all of it or nothing, into the version the request
  // names or the one it fits.
  LoadOutcome LoadArrayFile(const std::string& path, const LoadRequest& request);
  LoadOutcome LoadArrayFile(const std::string& path, const std::string& palmUser) {
    return LoadArrayFile(path, LoadRequest{palmUser, std::string(), VersionChoice()});
  }
  // The same in two steps: the file read whole with its hash and manifest
  // (no store needed, so the next file is read while one goes in), then loaded.
  struct ReadArray {
    std::string bytes, fileHash, refusal;  // refusal: why it cannot be read
    bool withManifest = false;
    ArrivedManifest arrived;
    // The file parsed ahead as the load would parse it (parsed false: the
    // load parses it itself, and says why it cannot), with each record's hash.
    bool parsed = false;
    exchange::ArrayFile file;
    std::string hashes;  // 64 hex digits a record
    // What its load will lock that another load may lock too: each
    // questionnaire's identity, and the summaries of its array and device.
    std::vector<std::string> claims;
  };
  static ReadArray ReadForLoad(const std::string& path, const std::string& palmUser = std::string());
  // `retry`: a conflict with another loader is retried (never inside a
  // batch, whose earlier files hold locks that the other may wait for).
  LoadOutcome LoadRead(const std::string& path, const ReadArray& read, const LoadRequest& request, bool retry = true);

  bool Templates(std::vector<TemplateVersion>& versions, std::string& error);
  bool Questions(TemplateVersion& version, std::string& error);
  // The values of classifier `name` (any letter case) in its latest registered version.
  bool ClassifierValues(const std::string& name, std::vector<StoredAlternative>& values, std::string& error);
  // The questionnaires of one template version in load and file order.
  bool CountQuestionnaires(const TemplateVersion& version, int64_t& count, std::string& error,
                           const QuestionnaireFilter& filter = {});
  bool ForEachQuestionnaire(const TemplateVersion& version, const std::vector<std::string>& columns,
                            const std::function<bool(const QuestionnaireRow&)>& sink, std::string& error,
                            const QuestionnaireFilter& filter = {});
  // Remembers that an export of `version` to `file` (its absolute path) took
  // `taken`, so that a later --new export to the same file leaves them out.
  bool RecordExport(const TemplateVersion& version, const std::string& file, const std::string& filters,
                    int64_t questionnaires, const std::vector<TakenRun>& taken, std::string& error);
  // Whether the store is a read-only standby of another (PostgreSQL's hot
  // standby): it can be read, never written.
  bool IsStandby(bool& standby, std::string& error);
  // The largest byte length of a text column (for string widths).
  bool LongestText(const TemplateVersion& version, const std::string& column, int64_t& bytes, std::string& error);
  bool ReportLines(std::vector<ReportLine>& lines, std::string& error);
  // `fromSummaries`: what is not in the store, and what came without a
  // manifest, from the tables the load keeps (summaries.h) instead of a
  // comparison of every manifest with every answers table.
  bool Reconcile(Reconciliation& out, std::string& error, bool fromSummaries = false);
  // A manifest whose array file is not beside it: kept, so that its
  // questionnaires are missed. Nothing when its file was loaded already.
  LoadOutcome NoteManifestWithoutFile(const std::string& manifestPath);

  Engine& engine() { return *engine_; }

 private:
  explicit SurveyStore(std::unique_ptr<Engine> engine) : engine_(std::move(engine)) {}
  bool Migrate(std::string& error);
  LoadOutcome LoadOnce(const std::string& path, const ReadArray& read, const LoadRequest& request);
  struct Layout;
  bool LayoutOf(const TemplateVersion& version, const Layout*& layout, std::string& error);
  // The version `file` goes into; null, with the reason in `refusal`, when
  // there is none or more than one could be it.
  bool ChooseVersion(const exchange::ArrayFile& file, const VersionChoice& choice,
                     const std::vector<TemplateVersion>& versions, const Layout*& chosen, std::string& refusal,
                     std::string& error);
  static bool InsertMissingCodes(Engine& e, int64_t id, const exchange::TemplateDefinition& t, std::string& error);
  bool RenameColumns(const TemplateVersion& version, const std::vector<std::string>& columns,
                     const std::vector<std::string>& commentColumns, std::string& error);
  // The hand-over rows of a manifest, in the load's transaction.
  bool RecordHandOver(const ArrivedManifest& arrived, const std::string& state, int64_t loadId,
                      const std::string& filePath, const std::string& fileHash, int64_t templateId, std::string& error);
  // A manifest refused with its file, in a transaction of its own.
  void RecordRefusal(const ArrivedManifest& arrived, const std::string& filePath, const std::string& fileHash,
                     const std::string& message);

  std::unique_ptr<Engine> engine_;
  // The questions of the versions loaded into, by version id.
  struct Layout {
    TemplateVersion version;
    std::vector<exchange::ArrayQuestion> questions;
    std::vector<size_t> offsets;  // of each question's field in the answer part
    size_t answerBytes = 0;
    std::vector<char> commented;              // of each question: it has a comment column
    std::vector<std::vector<int32_t>> codes;  // of each question: its alternatives' codes
    std::vector<std::string> columns;         // of the answers table, in the order rows are written
  };
  std::map<int64_t, Layout> layouts_;
};

// The languages a template's labels can be in, and the one a code page suggests
// (1251: Russian; 1252 and every other: English).
extern const char* const TemplateLanguages[4];
std::string DefaultLanguage(int codePage);
// `name` in any letter case as one of TemplateLanguages; "" when it is none.
std::string KnownLanguage(const std::string& name);

// The SHA-256 of `bytes` in hexadecimal.
std::string Sha256Hex(const std::string& bytes);

// A hook that tests use to stop a load at a chosen point: called with
// "inserted" after a file's questionnaires went in, before the commit.
void SetLoadHookForTesting(void (*hook)(const char* point));

}  // namespace store
