// qern_screenshots DIR [LANG]: a PNG of every dialog of QERN, as the user
// sees it on the handheld's screen, in the language LANG (1 to 4; 0 or none:
// the resources' English). Works on a sample device of its own in a
// temporary folder, with a sample survey imported the ordinary way.
#include "platform/ui/testing/screenshots.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "exchange/classifier_writer.h"
#include "exchange/template_writer.h"
#include "handheld/base/language.h"
#include "handheld/base/resource_ids.h"
#include "handheld/engine/journal.h"
#include "handheld/log/exchange_log.h"
#include "handheld/shell/app.h"
#include "handheld/store/arrays.h"
#include "handheld/store/schema.h"
#include "handheld/ui/db_reporting.h"
#include "handheld/ui/dialogs.h"
#include "handheld/ui/uiutil.h"
#include "platform/device/device.h"
#include "platform/host/guarded_main.h"
#include "platform/registry/registry.h"
#include "platform/ui/scripted_user.h"

namespace {

using screenshots::Shot;

std::string SyncFile(const std::string& name) { return DeviceRootPath() + "/My Documents/Personal/QERN/Sync/" + name; }

// A small survey, delivered into the exchange folder as the main PC does.
void DeliverSampleSurvey() {
  exchange::ClassifierDefinition towns;
  towns.name = "towns";
  const char* names[] = {"Aberdeen", "Bristol",   "Cardiff", "Dover",  "Exeter", "Falmouth",   "Glasgow",
                         "Hull",     "Inverness", "Jarrow",  "Kendal", "Leeds",  "Manchester", "Norwich"};
  int code = 101;
  for (const char* n : names) towns.entries.push_back({code++, n});
  exchange::WriteClassifierFile(SyncFile("towns.cls"), towns);

  exchange::TemplateDefinition census;
  census.name = "Household census";
  exchange::QuestionDefinition age;
  age.text = "How old are you?";
  age.comment = "Full years";
  age.type = exchange::QuestionType::Integer;
  exchange::QuestionDefinition town;
  town.text = "Where do you live?";
  town.type = 40;  // a code of no other type names a classifier
  town.classifier = "towns";
  census.questions = {age, town};
  exchange::WriteTemplateFile(SyncFile("census.tmt"), census);
  exchange::TemplateDefinition health = census;
  health.name = "Health survey";
  exchange::WriteTemplateFile(SyncFile("health.tmt"), health);

  RegKey key;
  if (key.OpenOrCreate(DeviceRegistry(), QERN_KEY)) key.SetDword("DBState", 4);
}

void ShootDialog(int id, const std::string& name, WindowHandle owner, ScriptedUser& user,
                 const std::function<void(ScriptedDialog&)>& before = {}) {
  SetInputPanelState(false);
  user.OnDialog(id, [&, name](ScriptedDialog& d) {
    if (before) before(d);
    Shot(name);
    d.dialog().EndDialog(0);
  });
  DialogBoxParam(id, owner, 0);
}

}  // namespace

static int ProgramMain(int argc, char** argv) {
  InstallShellDbReporter();
  if (int status = screenshots::Start(argc, argv, "qern-screenshots")) return status;
  const int language = screenshots::Language();

  // The entry point's start, with the sample survey waiting to be imported.
  AdjustDecimalSeparator();
  MakeDirectoryPath(SyncFolder);
  DeliverSampleSurvey();
  // The language files of the source tree: this program does not sit beside QERN.
  SetLanguageFolder(LANG_FOLDER);
  LoadLanguage(language);
  InitUi(argc, argv);
  SetInputPanelForLanguage(language);
  RegisterShellDialogs();
  ScriptedUser user;
  if (!InitInstance()) return 1;
  PumpMessages();  // the main dialog and its import
  if (!MainDialog) return 1;
  const int32_t census = 1;
  CreateArray(census, u"Household census_07.03.2008[09-05]");
  CreateArray(census, u"Household census_08.03.2008[14-30]");
  CreateArray(2, u"Health survey_09.03.2008[10-15]");
  RefillArraysList(MainDialog, 0);
  UpdateMainButtons(MainDialog);

  // The entry, selection and errors dialogs are the engine's: its own
  // program (qern_entry_screenshots) shows them at work.
  Shot("105-main");
  ShootDialog(IDD_ABOUT, "103-about", MainWindow, user);
  ShootDialog(IDD_PREFERENCES, "120-preferences", MainWindow, user);
  ShootDialog(IDD_SELECT_TEMPLATE, "110-select-template", MainDialog, user);
  ShootDialog(IDD_ARRAY_NAME, "109-array-name", MainDialog, user,
              [](ScriptedDialog& d) { d.Type(IDC_ARRAY_NAME, u"Household census_10.03.2008[11-45]"); });

  ShowProgressWindow(MainDialog, IDS_IMPORTING_TEMPLATES);
  Shot("118-progress");
  CloseProgressWindow();

  OpenExchangeLog();
  LogPrintf("Processing file %S", u"\\My Documents\\Personal\\QERN\\Sync\\census.tmt");
  LogPrintf("Line 412: Invalid file format");
  ShootDialog(IDD_LOG_VIEWER, "119-log", MainDialog, user);
  CloseExchangeLog();

  // The delete question as the Delete button asks it, then the summaries
  // after an import and a Synch.
  user.onMessageBox = [](const ShownMessageBox&) {
    Shot("messagebox-delete");
    return IDNO;
  };
  ListBoxSetCurSel(GetDlgItem(MainDialog, IDC_ARRAYS), 0);
  SendMessage(MainDialog, WM_COMMAND, MAKEWPARAM(IDC_DELETE, BN_CLICKED), 0);
  user.onMessageBox = [](const ShownMessageBox&) {
    Shot("messagebox-import-summary");
    return IDOK;
  };
  MessageBoxText(MainDialog, LoadTextFilled(IDS_IMPORT_SUMMARY, {u"2", u"1"}), IDS_TITLE, MB_OK);
  user.onMessageBox = [](const ShownMessageBox&) {
    Shot("messagebox-synch-summary");
    return IDOK;
  };
  MessageBoxText(MainDialog, LoadTextFilled(IDS_SYNCH_SUMMARY, {u"3", u"41"}), IDS_TITLE, MB_OK);

  // The question about an interview that was cut off.
  InterviewJournal interrupted;
  interrupted.arrayName = u"Household census_07.03.2008[09-05]";
  interrupted.key = 3;
  interrupted.written = SystemTimeToOleDate(SystemTime{2008, 3, 7, 11, 42, 0, 0});
  interrupted.answers.resize(2);
  for (Answer& a : interrupted.answers) a.empty = 0;
  user.onMessageBox = [](const ShownMessageBox&) {
    Shot("messagebox-interrupted-interview");
    return IDNO;
  };
  MessageBoxText(MainDialog, InterruptedInterviewText(interrupted), IDS_INTERRUPTED_CAPTION, MB_YESNO);

  // After a Synch: only Synch and Quit, and the line that says why.
  CheckDlgButton(MainDialog, IDC_SYNCH, true);
  UpdateMainButtons(MainDialog);
  Shot("105-main-synchronized");

  for (const std::string& p : user.problems) std::fprintf(stderr, "%s\n", p.c_str());
  DestroyWindow(MainDialog);
  DestroyWindow(MainWindow);
  PumpMessages();
  FreeLanguage();
  screenshots::Finish();
  return screenshots::Failures() == 0 && user.problems.empty() ? 0 : 1;
}

int main(int argc, char** argv) {
  return RunGuarded("screenshots", [&] { return ProgramMain(argc, argv); });
}
