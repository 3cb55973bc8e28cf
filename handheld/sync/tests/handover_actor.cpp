// The handheld's side of the fault-matrix test as a program of its own, so
// that it can be killed at any system call: each command does what QERN's
// main dialog does for it, on the device root of QERN_DEVICE_ROOT.
//
//   handover_actor seed ARRAYS PER_ARRAY   a database with a template and
//                                          questionnaires marked "Q<a>-<n>"
//   handover_actor export                  the Synch button
//   handover_actor import                  the Import command (DbState 4 only)
//   handover_actor start                   what a start does before the user acts
//   handover_actor report                  "db <marker>", "template <name>", "state <n>"
//   handover_actor boot                    the whole start: the database checked (a damaged
//                                          one set aside and salvaged), then as start
//   handover_actor check                   the database check alone
#include <cstdio>
#include <cstring>
#include <string>

#include "exchange/template_writer.h"
#include "handheld/db/db.h"
#include "handheld/engine/questionnaire.h"
#include "handheld/engine/template.h"
#include "handheld/log/exchange_log.h"
#include "handheld/shell/testing/handover_report_testing.h"
#include "handheld/store/arrays.h"
#include "handheld/store/schema.h"
#include "handheld/sync/export.h"
#include "handheld/sync/handover.h"
#include "handheld/sync/import.h"
#include "handheld/sync/salvage.h"
#include "handheld/sync/template_file.h"
#include "handheld/ui/db_reporting.h"
#include "platform/device/device.h"
#include "platform/text/text.h"

namespace {

exchange::TemplateDefinition MarkedSurvey(const std::string& name) {
  exchange::TemplateDefinition t;
  t.name = name;
  exchange::QuestionDefinition marker;
  marker.type = 2;
  marker.text = "Marker";
  exchange::QuestionDefinition number;
  number.type = 6;
  number.text = "Number";
  t.questions = {marker, number};
  return t;
}

int Seed(int arrays, int perArray) {
  int32_t state = 0;
  if (!OpenAndCheckDatabase(nullptr, state)) return 1;
  const std::u16string path = std::u16string(SyncFolder) + u"seed.tmt";
  if (!exchange::WriteTemplateFile(HostPath(path), MarkedSurvey("Old survey"))) return 1;
  ImportOutcome imports;
  if (!ImportTemplateFile(imports, std::string(), path)) return 1;
  DeleteFile(path);
  const int32_t templateKod = imports.lastTemplateKod;
  Template t;
  if (!t.Load(templateKod, true)) return 1;
  for (int a = 1; a <= arrays; ++a) {
    const int32_t arrayKod = CreateArray(templateKod, Utf8ToWide("Array " + std::to_string(a)));
    if (arrayKod == 0) return 1;
    Questionnaire q;
    if (!q.OpenArray(t, arrayKod)) return 1;
    for (int n = 1; n <= perArray; ++n) {
      q.StartNew();
      q.answers[0].empty = 0;
      q.answers[0].text = Utf8ToWide("Q" + std::to_string(a) + "-" + std::to_string(n));
      q.answers[1].empty = 0;
      q.answers[1].SetIntValue(n);
      q.modified = true;
      if (!q.Save()) return 1;
    }
  }
  WriteDbState(DbStateReady);
  return 0;
}

// The main dialog's Import command.
int Import() {
  if (ReadDbState() != DbStateImportPending) return 0;
  auto lock = LockExchangeFolder(SyncFolder);
  const bool ok = ImportAndReport(SyncFolder).ok();
  WriteDbState(ok ? DbStateReady : DbStateSynchronized);
  return ok ? 0 : 1;
}

// The main dialog's initialisation, as far as the hand-over goes.
int Start() {
  CompletePendingHandOver(SyncFolder);
  if (ReadDbState() == DbStateImporting) WriteDbState(DbStateSynchronized);
  return 0;
}

// The whole start of QERN before the user acts: the database checked (a
// damaged one set aside and salvaged), then the hand-over.
int Boot() {
  int32_t state = 0;
  if (!OpenAndCheckDatabase(nullptr, state)) return 1;
  CompletePendingHandOver(SyncFolder);
  SalvageSetAsideDatabase(nullptr);
  if (ReadDbState() == DbStateImporting) WriteDbState(DbStateSynchronized);
  return 0;
}

int Report() {
  DbConnection connection(DatabasePath);
  DbRecordset rows(connection);
  if (!rows.Open(u"select TEXT2 from anketa_text", DbCursorType::ForwardOnly, DbLockType::ReadOnly, DbSourceKind::Text))
    return 1;
  for (rows.MoveFirst(); !rows.IsEof(); rows.MoveNext()) std::printf("db %s\n", WideToUtf8(rows.GetText(0)).c_str());
  if (!rows.Open(u"select name from passports", DbCursorType::ForwardOnly, DbLockType::ReadOnly, DbSourceKind::Text))
    return 1;
  for (rows.MoveFirst(); !rows.IsEof(); rows.MoveNext())
    std::printf("template %s\n", WideToUtf8(rows.GetText(0)).c_str());
  std::printf("state %d\n", ReadDbState());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  InstallShellDbReporter();
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "seed" && argc == 4) return Seed(std::atoi(argv[2]), std::atoi(argv[3]));
  if (command == "export") return ExportAndReport(SyncFolder) ? 0 : 1;
  if (command == "import") return Import();
  if (command == "start") return Start();
  if (command == "report") return Report();
  if (command == "boot") return Boot();
  if (command == "check") {
    int32_t state = 0;
    return OpenAndCheckDatabase(nullptr, state) ? 0 : 1;
  }
  std::fprintf(stderr,
               "usage: handover_actor seed ARRAYS PER_ARRAY | export | import | start | report | boot | check\n");
  return 2;
}
