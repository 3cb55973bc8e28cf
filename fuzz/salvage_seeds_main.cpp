// Writes the starting corpus of the start-up salvage target:
// fuzz_salvage_seeds <folder> makes <folder>/startup_salvage/ with a real
// database of QERN (the template of every type, its classifier, two arrays of
// questionnaires and an interrupted interview, small pages) and the same file
// damaged in the ways a handheld damages it: a garbled header, a garbled
// page, cut short, without OPTIONS.
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "exchange/classifier_writer.h"
#include "exchange/template_writer.h"
#include "fuzz/fuzz_seeds.h"
#include "fuzz/fuzz_support.h"
#include "handheld/db/db.h"
#include "handheld/engine/journal.h"
#include "handheld/engine/questionnaire.h"
#include "handheld/engine/template.h"
#include "handheld/log/exchange_log.h"
#include "handheld/store/arrays.h"
#include "handheld/store/schema.h"
#include "handheld/sync/import.h"
#include "handheld/sync/template_file.h"
#include "platform/device/device.h"
#include "platform/device/testing/temp_folder.h"
#include "platform/host/host.h"

namespace fs = std::filesystem;

namespace {

// One answer of each question, as the entry would give it.
void Answer(const Template& t, Questionnaire& q, int n) {
  // Answers are paired with questions by index, so the questionnaire must already be opened with
  // this same template.
  for (size_t i = 0; i < t.questions.size(); ++i) {
    const Question& question = t.questions[i];
    ::Answer& a = q.answers[i];
    a.empty = 0;
    if (question.type == Text) {
      std::u16string remark = u"remark ";
      // Decimal digits are ASCII, so each char widens directly to one UTF-16 unit.
      for (char c : std::to_string(n)) remark.push_back(static_cast<char16_t>(c));
      a.text = remark;
    } else if (question.type == MultipleChoice) {
      a.choices.Add(question.alternatives.empty() ? 1 : question.alternatives.front().kod);
    } else if (question.type == Real) {
      // Stays within the template's first interval for the numbers used here: 0 gives 1.5 and 9
      // gives 2.4.
      a.SetRealValue(1.5 + n / 10.0);
    } else if (!question.alternatives.empty()) {
      a.SetIntValue(question.alternatives.front().kod);
    } else {
      // Reached by questions without alternatives, such as the integer one: 20 to 22 in the saved
      // questionnaires, 29 in the interrupted one.
      a.SetIntValue(20 + n);
    }
  }
}

// Builds the content through the handheld's own import and store functions, so the seed has the
// layout they write. The first step that fails ends it with false.
bool MakeDatabase() {
  int32_t state = 0;
  if (!OpenAndCheckDatabase(nullptr, state)) return false;
  const std::string sync = HostPath(SyncFolder);
  if (!exchange::WriteTemplateFile(sync + "/EVERY.TMT", fuzz::EveryTypeTemplate("")) ||
      !exchange::WriteClassifierFile(sync + "/SETTLEMENTS.CLS", fuzz::SettlementsClassifier()))
    return false;
  WriteDbState(DbStateImportPending);
  ImportOutcome imports;
  if (!ImportExchangeFiles(SyncFolder, imports)) return false;
  CloseExchangeLog();
  // Only one template file was put in the folder, so the last template imported is the seeds' own.
  const int32_t templateKod = imports.lastTemplateKod;
  Template t;
  if (!t.Load(templateKod, true)) return false;
  for (const char16_t* name : {u"North", u"South"}) {
    const int32_t array = CreateArray(templateKod, name);
    Questionnaire q;
    if (array == 0 || !q.OpenArray(t, array)) return false;
    for (int n = 0; n < 3; ++n) {
      q.StartNew();
      Answer(t, q, n);
      // Keys differ across both arrays: North gets 100 to 102, South 110 to 112.
      q.key = 100 + n + (name[0] == u'S' ? 10 : 0);
      q.modified = true;
      if (!q.Save()) return false;
    }
    // The interrupted interview: a fourth questionnaire is filled in but not saved, so only the
    // journal holds its answers.
    if (name[0] == u'S') {
      q.StartNew();
      Answer(t, q, 9);
      JournalWriter writer;
      if (!writer.Write(MakeJournal(q, 3, {0, 1, 2}))) return false;
    }
  }
  return true;
}

// Small pages keep the inputs small; the salvage reads any page size.
bool Shrink(const std::string& file) {
  sqlite3* db = nullptr;
  // SQLite applies a new page size only when VACUUM rebuilds the file, and not in WAL mode. So the
  // journal mode leaves WAL first and returns to it last.
  bool ok = sqlite3_open(file.c_str(), &db) == SQLITE_OK &&
            sqlite3_exec(db, "PRAGMA journal_mode=DELETE; PRAGMA page_size=512; VACUUM; PRAGMA journal_mode=WAL",
                         nullptr, nullptr, nullptr) == SQLITE_OK;
  // SQLite usually hands back a handle even when opening fails, so it is closed on either result;
  // closing null does nothing.
  sqlite3_close(db);
  return ok;
}

// A file that cannot be opened gives an empty string, which main catches by its size check.
std::string Read(const std::string& file) {
  std::string bytes;
  if (FILE* f = std::fopen(file.c_str(), "rb")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
    std::fclose(f);
  }
  return bytes;
}

void Put(const std::string& path, const std::string& bytes) {
  fuzz::WriteBytes(path, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace

// Makes the database on a temporary device, reads it into memory, removes the device and only then
// writes the seeds. Exits with 2 on wrong usage and 1 when no database could be made.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_salvage_seeds FOLDER\n");
    return 2;
  }
  const std::string out = std::string(argv[1]) + "/startup_salvage";
  fs::create_directories(out);
  const std::string device = MakeTempFolder("qern-salvage-seeds");
  setenv("QERN_DEVICE_ROOT", device.c_str(), 1);
  RecordingUiHost ui;
  InstallUiHost(&ui);
  const std::string database = HostPath(DatabasePath);
  const bool made = MakeDatabase() && Shrink(database);
  // Taken before the block below drops a table from this same file.
  const std::string sound = made ? Read(database) : std::string();
  std::string withoutOptions;
  {
    sqlite3* db = nullptr;
    if (made && sqlite3_open(database.c_str(), &db) == SQLITE_OK &&
        sqlite3_exec(db, "PRAGMA journal_mode=DELETE; DROP TABLE options", nullptr, nullptr, nullptr) == SQLITE_OK) {
      // Closed before the file is read, so that the drop is complete on disk; the null turns the
      // close after the block into a no-op.
      sqlite3_close(db);
      db = nullptr;
      withoutOptions = Read(database);
    }
    sqlite3_close(db);
  }
  fs::remove_all(device);
  // Also catches a failed build, which leaves the string empty, and guarantees the edits below
  // enough bytes to work on.
  if (sound.size() < 4096) {
    std::fprintf(stderr, "fuzz_salvage_seeds: cannot make the database\n");
    return 1;
  }
  Put(out + "/sound.cdb", sound);
  std::string header = sound;
  // SQLite recognises its files by these first 16 bytes; the rest of the file stays intact.
  header.replace(0, 16, std::string(16, 'Z'));
  Put(out + "/header.cdb", header);
  std::string page = sound;
  // Rounds the middle down to the start of a page, where a b-tree page keeps its header: with
  // 15872 bytes, 7936 becomes 7680.
  page.replace(page.size() / 2 / 512 * 512, 8, std::string(8, '\xFF'));
  Put(out + "/page.cdb", page);
  // Keeps about two thirds, cut at a page boundary: 15872 bytes become 10240, or 20 whole pages.
  Put(out + "/short.cdb", sound.substr(0, sound.size() * 2 / 3 / 512 * 512));
  // This seed is optional: if the table could not be dropped, the others are still written and the
  // exit code stays 0.
  if (!withoutOptions.empty()) Put(out + "/without-options.cdb", withoutOptions);
  return 0;
}
