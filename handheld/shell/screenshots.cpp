// qern_screenshots DIR [LANG]: a PNG of every dialog of QERN, as the user
// sees it on the handheld's screen, in the language LANG (1 to 4; 0 or none:
// the resources' English). Works on a sample device of its own in a
// temporary folder, with a sample survey imported the ordinary way.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "exchange/classifier_writer.h"
#include "exchange/template_writer.h"
#include "handheld/db/arrays.h"
#include "handheld/db/schema.h"
#include "handheld/shell/app.h"
#include "handheld/shell/base/language.h"
#include "handheld/shell/resources/dialogs.h"
#include "handheld/shell/resources/resource_ids.h"
#include "handheld/shell/uiutil.h"
#include "handheld/sync/log/exchange_log.h"
#include "platform/device/device.h"
#include "platform/registry/registry.h"
#include "platform/ui/scripted_user.h"

#if __has_include("handheld/engine/dialogs/dialogs.h")
#include "handheld/engine/dialogs/dialogs.h"
#define QERN_ENGINE_DIALOGS 1
#endif

namespace {

// Set from the first argument before any shot; Shot adds the slash between folder and name.
std::string outFolder;
// Screenshots that could not be written. The run goes on after one, and main turns a count above 0
// into exit code 1.
int failures = 0;

// Pumps the waiting messages first, so that what a dialog has posted is handled before the picture
// is taken. Paths written go to stdout and errors to stderr, so stdout is a plain list of the
// files made.
void Shot(const std::string& name) {
  PumpMessages();
  const std::string path = outFolder + "/" + name + ".png";
  if (SaveScreenshot(nullptr, path))
    std::printf("%s\n", path.c_str());
  else {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    ++failures;
  }
}

std::string SyncFile(const std::string& name) {
  return DeviceRootPath() + "/My Documents/Personal/QERN/Sync/" + name;
}

// A small survey, delivered into the exchange folder as the main PC does.
void DeliverSampleSurvey() {
  exchange::ClassifierDefinition towns;
  towns.name = "towns";
  const char* names[] = {"Aberdeen", "Bristol", "Cardiff", "Dover", "Exeter", "Falmouth", "Glasgow",
                         "Hull", "Inverness", "Jarrow", "Kendal", "Leeds", "Manchester", "Norwich"};
  // Codes count up from 101 in the order of the names: Aberdeen 101, Bristol 102, Cardiff 103. The
  // classifier dialog below selects 103, so a name put in before Cardiff changes the row it shows.
  int code = 101;
  for (const char* n : names) towns.entries.push_back({code++, n});
  exchange::WriteClassifierFile(SyncFile("towns.cls"), towns);

  exchange::TemplateDefinition census;
  census.name = "Household census";
  exchange::QuestionDefinition age;
  age.text = "How old are you?";
  age.comment = "Full years";
  age.type = 6;
  exchange::QuestionDefinition town;
  town.text = "Where do you live?";
  town.type = 40;
  town.classifier = "towns";
  census.questions = {age, town};
  exchange::WriteTemplateFile(SyncFile("census.tmt"), census);
  // Copied once the questions are in, so the second template differs from the first in its name
  // alone.
  exchange::TemplateDefinition health = census;
  health.name = "Health survey";
  exchange::WriteTemplateFile(SyncFile("health.tmt"), health);

  // Written after the files, as the state that tells the main dialog an import is waiting: on
  // finding it at start-up, the dialog posts itself the import command.
  RegKey key;
  if (key.OpenOrCreate(DeviceRegistry(), QERN_KEY)) key.SetDword("DBState", 4);
}

// A dialog of another module shown from its resource with sample contents.
class SampleDialog : public Dialog {
 public:
  bool OnInitDialog(intptr_t) override {
    LocalizeDialog(this, TemplateId());
    switch (TemplateId()) {
      case IDD_ENTRY: {
        SetText(LoadText(40050, 50) + u" Household census_07.03.2008[09-05]");
        SetDlgItemText(this, IDC_QUESTION_NUMBER, u"1/2");
        SetDlgItemText(this, IDC_ANKETA_NUMBER, u"1/1");
        ShowDlgItem(this, IDC_ANKETA_SPIN, false);
        SetDlgItemText(this, IDC_QUESTION_TEXT, u"How old are you?\r\n\r\nFull years");
        SetDlgItemText(this, IDC_ANSWER, u"34");
        // Question 1 of 2 with a typed answer: no choice buttons, and no step back.
        for (int id : {IDC_YES, IDC_NO, IDC_DONT_KNOW, IDC_NO_ANSWER, IDC_SELECT, IDC_PREV})
          ShowDlgItem(this, id, false);
        ShellInitDialog(this, 0, false);
        break;
      }
      case IDD_SELECT_ALTERNATIVE:
      case IDD_SELECT_ALTERNATIVES: {
        const bool many = TemplateId() == IDD_SELECT_ALTERNATIVES;
        WindowHandle list = GetDlgItem(this, many ? IDC_ALTERNATIVES_LIST : IDC_ALTERNATIVE_LIST);
        ListViewInit(list, 4, many);
        const char16_t* items[] = {u"1. Own house", u"2. Rented flat", u"3. With parents", u"4. Other"};
        // The data of each item is its position plus 1, and the calls below go by data, not by
        // position: 2 selects "2. Rented flat", 1 and 3 tick "1. Own house" and "3. With parents".
        for (int i = 0; i < 4; ++i) ListViewInsertItem(list, items[i], i + 1, LV_APPEND);
        if (many) {
          ListViewSetCheckByData(list, 1, true);
          ListViewSetCheckByData(list, 3, true);
        } else {
          ListViewSelectByData(list, 2);
        }
        break;
      }
      case IDD_SELECT_CLASSIFIER:
        // The rows come from the database, not from this class, so the sample survey must have
        // been imported before this dialog is shown.
        ListViewFillFromQuery(GetDlgItem(this, IDC_CLASSIFIER_LIST),
                              u"select code, value2 from codetbl_value where CODETBL_KOD = 21 order by code",
                              LoadText(40032, 40).c_str());
        ListViewSelectByData(GetDlgItem(this, IDC_CLASSIFIER_LIST), 103);
        break;
      case IDD_ASK_NUMBER:
        SetText(LoadText(40027, 100));
        SetDlgItemText(this, IDC_NUMBER, u"12");
        if (auto* spin = GetDlgItemAs<UpDownControl>(this, IDC_NUMBER_SPIN)) spin->SetRange(1, 20);
        break;
      case IDD_ERRORS:
        CheckDlgButton(this, IDC_SHOW_MESSAGE, true);
        ListBoxAddItem(GetDlgItem(this, IDC_ERROR_LIST), u"Age must be at least 16", 1);
        ListBoxAddItem(GetDlgItem(this, IDC_ERROR_LIST), u"If #2 no answer", 2);
        ListBoxSetCurSel(GetDlgItem(this, IDC_ERROR_LIST), 0);
        break;
      default: break;
    }
    return true;
  }
};

// DialogBoxParam returns only when the dialog ends, so the handler that takes the shot and ends it
// is registered first. `before` runs in the open dialog ahead of the shot, to fill it in.
void ShootDialog(int id, const std::string& name, WindowHandle owner, ScriptedUser& user,
                 const std::function<void(ScriptedDialog&)>& before = {}) {
  // EndDialog below goes past the dialog's own OK and Cancel, where the array-name dialog hides
  // the panel it opened; without this the panel would stay up into the next shot.
  SetInputPanelState(false);
  user.OnDialog(id, [&, name](ScriptedDialog& d) {
    if (before) before(d);
    Shot(name);
    d.dialog().EndDialog(0);
  });
  // True for 111 and for 113 to 117, which get SampleDialog and its made-up contents; the others,
  // such as 109 and 110, run their registered class.
  const bool sample = id == IDD_ENTRY || (id >= IDD_SELECT_ALTERNATIVE && id <= IDD_ERRORS);
  if (sample)
    DialogBoxParam(id, owner, std::make_unique<SampleDialog>(), 0);
  else
    DialogBoxParam(id, owner, 0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s DIR [LANG]\n", argv[0]);
    return 2;
  }
  outFolder = argv[1];
  const int language = argc > 2 ? std::atoi(argv[2]) : 0;
  std::error_code made;
  std::filesystem::create_directories(outFolder, made);
  char root[] = "/tmp/qern-screenshots-XXXXXX";
  if (!::mkdtemp(root)) return 1;
  // Replaces a value already set, so that the run works in the new folder and not on an existing
  // device; the platform below keeps the caller's choice. Both come before the calls that start
  // the device and the UI.
  setenv("QERN_DEVICE_ROOT", root, 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);

  // The entry point's start, with the sample survey waiting to be imported.
  AdjustDecimalSeparator();
  MakeDirectoryPath(SyncFolder);
  // Has to come before InitInstance, since the main dialog looks at the database state while it is
  // initialised.
  DeliverSampleSurvey();
  LoadLanguage(language);
  InitUi(argc, argv);
  RegisterShellDialogs();
  // In place before the pump below, because the import ends in a message box.
  ScriptedUser user;
  if (!InitInstance()) return 1;
  PumpMessages();  // the main dialog and its import
  if (!MainDialog) return 1;
  // The names below take template key 1 for the census and 2 for the health survey; they have the
  // form DefaultArrayName gives.
  const int32_t census = 1;
  CreateArray(census, u"Household census_07.03.2008[09-05]");
  CreateArray(census, u"Household census_08.03.2008[14-30]");
  CreateArray(2, u"Health survey_09.03.2008[10-15]");
  // The arrays were created past the dialog, so its list is refilled by hand. The buttons follow,
  // as those that act on an array are hidden while the list is empty.
  RefillArraysList(MainDialog, 0);
  UpdateMainButtons(MainDialog);

  Shot("105-main");
  ShootDialog(IDD_ABOUT, "103-about", MainWindow, user);
  ShootDialog(IDD_PREFERENCES, "120-preferences", MainWindow, user);
  ShootDialog(IDD_SELECT_TEMPLATE, "110-select-template", MainDialog, user);
  ShootDialog(IDD_ARRAY_NAME, "109-array-name", MainDialog, user, [](ScriptedDialog& d) {
    d.Type(IDC_ARRAY_NAME, u"Household census_10.03.2008[11-45]");
  });
  ShootDialog(IDD_ENTRY, "111-entry", MainDialog, user);
  ShootDialog(IDD_SELECT_ALTERNATIVE, "113-select-alternative", MainDialog, user);
  ShootDialog(IDD_SELECT_ALTERNATIVES, "114-select-alternatives", MainDialog, user);
  ShootDialog(IDD_SELECT_CLASSIFIER, "115-select-classifier", MainDialog, user);
  ShootDialog(IDD_ASK_NUMBER, "116-ask-number", MainDialog, user);
  ShootDialog(IDD_ERRORS, "117-errors", MainDialog, user);

  // Not run through ShootDialog: the call returns with the window still up, so the shot is taken
  // here and the window closed after it.
  ShowProgressWindow(MainDialog, 40039);
  Shot("118-progress");
  CloseProgressWindow();

  // The log is opened and given its lines before the viewer is shown, and closed only afterwards,
  // the order ReportHandOverFailure relies on too.
  OpenExchangeLog();
  LogPrintf("Processing file %S", u"\\My Documents\\Personal\\QERN\\Sync\\census.tmt");
  LogPrintf("Line 412: Invalid file format");
  ShootDialog(IDD_LOG_VIEWER, "119-log", MainDialog, user);
  CloseExchangeLog();

  // Set only now, so that the box of the import is not shot under this name.
  user.onMessageBox = [](const ShownMessageBox&) {
    Shot("messagebox-delete");
    return IDNO;
  };
  MessageBoxById(MainDialog, 40011, 40012, MB_YESNO);

  for (const std::string& p : user.problems) std::fprintf(stderr, "%s\n", p.c_str());
  // The dialog goes before the main window, as in its own Quit, and the messages this leaves are
  // handled before the language is freed.
  DestroyWindow(MainDialog);
  DestroyWindow(MainWindow);
  PumpMessages();
  FreeLanguage();
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
  // 0 needs both every screenshot written and no problem noted by the scripted user; a temporary
  // folder that could not be removed does not count.
  return failures == 0 && user.problems.empty() ? 0 : 1;
}
