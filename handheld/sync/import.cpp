// The import of the exchange folder's templates and classifiers: the arrays
// handed over first, the template tables replaced, the files deleted once
// all were read.
#include "handheld/sync/import.h"

#include <vector>

#include "handheld/base/base.h"
#include "handheld/base/ids.h"
#include "handheld/db/db.h"
#include "handheld/engine/journal.h"
#include "handheld/log/exchange_log.h"
#include "handheld/store/arrays.h"
#include "handheld/store/identity.h"
#include "handheld/store/schema.h"
#include "handheld/store/template_store.h"
#include "handheld/sync/array_file.h"
#include "handheld/sync/classifier_file.h"
#include "handheld/sync/export.h"
#include "handheld/sync/handover.h"
#include "handheld/sync/template_file.h"
#include "platform/device/device.h"
#include "platform/text/text.h"

namespace {

// Names of the files of `folder` matching `pattern` ("%s*.tmt"), in listing order.
std::vector<std::u16string> ListFiles(const std::u16string& folder, const char16_t* pattern) {
  std::vector<std::u16string> names;
  for (const FoundFile& found : FindFiles(FormatW(pattern, folder.c_str())))
    if (!found.isFolder) names.push_back(found.name);
  return names;
}

std::u16string FilePath(const std::u16string& folder, const std::u16string& name) {
  return FormatW(u"%s%s", folder.c_str(), name.c_str());
}

// The files a run has read, which are the only ones it deletes.
struct ReadFiles {
  std::vector<std::u16string> classifiers, templates;
};

void DeleteFiles(const std::u16string& folder, const ReadFiles& read) {
  if (read.templates.empty()) return;
  for (const std::u16string& name : read.templates) DeleteFile(FilePath(folder, name));
  for (const std::u16string& name : read.classifiers) DeleteFile(FilePath(folder, name));
}

// Steps of a run up to its outcome; the caller ends the run either way.
HandheldResult ReadExchangeFiles(DbConnection& connection, const std::u16string& folder, ReadFiles& read,
                                 ImportOutcome& outcome) {
  const HandheldResult failed = HandheldResult::Failure(ResultCode::Failed);
  bool haveTemplates = !ListFiles(folder, u"%s*.tmt").empty();
  // An interrupted interview goes into its array first (status 1 when its
  // rules fail), so that the step below hands it over with the rest.
  if (!SaveJournalIntoArray()) {
    LogPrintf("Cannot save the interrupted questionnaire into its array");
    return failed;
  }
  // New templates may arrive while filled questionnaires are still on the
  // handheld: they are handed over first, as Synch does (one step with the
  // emptying of the tables), so that no questionnaire is ever lost or handed
  // over twice.
  int32_t arrays = CountArrays();
  if (arrays < 0) return failed;
  if (arrays > 0) {
    HandheldResult handedOver = HandOverArrays(connection, folder.c_str());
    if (!handedOver) return handedOver;
  }
  if (ClearArrayTables(connection) == -1) return failed;
  // Without templates nothing is replaced: the classifier files wait for theirs.
  if (!haveTemplates) return HandheldResult::Ok();
  if (ClearTemplateTables(connection) == -1) return failed;
  // Template keys start again from the same numbers in every run: nothing
  // loaded before may stand for a template of this import.
  InvalidateLoadedTemplates();

  WriteDbState(DbStateImporting);
  outcome.classifiers.clear();

  std::vector<std::u16string>& classifiers = read.classifiers;
  classifiers = ListFiles(folder, u"%s*.cls");
  if (classifiers.empty()) LogPrintf("No classifiers found to import");
  for (const std::u16string& name : classifiers) {
    std::u16string path = FilePath(folder, name);
    LogPrintf("Processing file %S", path.c_str());
    if (!ImportClassifierFile(connection, outcome, path)) return failed;
    LogPrintf("");
  }
  LogPrintf("");

  std::vector<std::u16string>& templates = read.templates;
  templates = ListFiles(folder, u"%s*.tmt");
  if (templates.empty()) LogPrintf("No templates found to import");
  for (const std::u16string& name : templates) {
    std::u16string path = FilePath(folder, name);
    LogPrintf("Processing file %S", path.c_str());
    if (!ImportTemplateFile(connection, outcome, std::string(), path)) return failed;
    LogPrintf("");
  }
  LogPrintf("");
  // From this commit on the files count as imported, whatever comes next.
  std::vector<std::u16string> names = templates;
  names.insert(names.end(), classifiers.begin(), classifiers.end());
  if (!RecordImportedFiles(connection, folder.c_str(), names)) return failed;
  WriteDbState(DbStateReady);
  return HandheldResult::Ok();
}

}  // namespace

int ClearArrayTables(DbConnection& connection) {
  // The saved questionnaires' timings go with them.
  if (!ClearSavedInterviewTimes(connection)) return -1;
  return ClearArrayRows(connection) ? 0 : -1;
}

int ClearTemplateTables(DbConnection& connection) { return ClearTemplateRows(connection) ? 0 : -1; }

void DeleteImportedFiles(const std::u16string& folder) {
  DeleteFiles(folder, ReadFiles{ListFiles(folder, u"%s*.cls"), ListFiles(folder, u"%s*.tmt")});
}

HandheldResult ImportExchangeFiles(const std::u16string& folder, ImportOutcome& outcome) {
  // Held to the end: a delivery waits, so that the files deleted below are
  // exactly the files read, and its DbState 4 comes after this run's 0.
  auto lock = LockExchangeFolder(folder.c_str());
  DbConnection connection(DatabasePath);
  SetProgressText(IDS_SYNCHRONIZING);
  OpenExchangeLog();
  SetProgressText(IDS_IMPORTING_TEMPLATES);

  ReadFiles read;
  outcome.templateKods.clear();
  HandheldResult imported;
  if (!lock) {
    LogPrintf("Cannot lock the folder '%S'", folder.c_str());
    imported = HandheldResult::Failure(ResultCode::Failed);
  } else {
    imported = ReadExchangeFiles(connection, folder, read, outcome);
  }

  SetWaitCursor(false);
  if (imported) {
    CloseExchangeLog();
    DeleteFiles(folder, read);
    CompleteImportedFiles(connection, folder.c_str());
  } else if (ReadDbState() == DbStateImporting) {
    // Cut off after the tables were emptied: leave nothing half imported.
    ClearTemplateTables(connection);
  }
  return imported;
}
