// qern_entry_screenshots DIR [LANG]: PNGs of the entry dialog for every
// question type and of the selection and Errors dialogs, as the handheld's
// screen shows them, in the language LANG (1 to 4; 0 or none: English). Works
// on a device of its own in a temporary folder: the sample survey is
// delivered and imported as on a first start, and a questionnaire of it is
// entered by a scripted user who stops for a picture at each kind of question.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "handheld/base/language.h"
#include "handheld/base/resource_ids.h"
#include "handheld/base/settings.h"
#include "handheld/entry/dialogs.h"
#include "handheld/shell/app.h"
#include "handheld/store/arrays.h"
#include "handheld/store/schema.h"
#include "handheld/ui/db_reporting.h"
#include "handheld/ui/uiutil.h"
#include "platform/device/device.h"
#include "platform/host/guarded_main.h"
#include "platform/registry/registry.h"
#include "platform/ui/scripted_user.h"
#include "platform/ui/testing/screenshots.h"

namespace {

using screenshots::Shot;

bool DeliverSampleSurvey() {
  const std::filesystem::path sync = HostPath(SyncFolder);
  std::error_code ec;
  std::filesystem::create_directories(sync, ec);
  for (const char* file : {"HOUSEHOLD.TMT", "SETTLEMENTS.CLS"}) {
    std::filesystem::copy_file(std::filesystem::path(SAMPLES_FOLDER) / file, sync / file, ec);
    if (ec) {
      std::fprintf(stderr, "cannot copy the sample %s: %s\n", file, ec.message().c_str());
      return false;
    }
  }
  RegKey key;
  return key.OpenOrCreate(DeviceRegistry(), QERN_KEY) && key.SetDword("DBState", DbStateImportPending);
}

// The user's moves; `shot` names a picture taken before the answer is given.
struct Walk {
  ScriptedDialog& d;
  void Answer(const std::u16string& text, const char* shot = nullptr) {
    d.Type(IDC_ANSWER, text);
    if (shot) Shot(shot);
    d.Press(IDC_NEXT);
  }
  void Radio(int id, const char* shot = nullptr) {
    d.SetCheck(id, true);
    if (shot) Shot(shot);
    d.Press(IDC_NEXT);
  }
  void Text(const std::u16string& text, const char* shot = nullptr) {
    d.Type(IDC_TEXT, text);
    if (shot) Shot(shot);
    d.Press(IDC_NEXT);
  }
};

void EnterQuestionnaire(ScriptedUser& user, ScriptedDialog& d) {
  Walk w{d};
  w.Answer(u"1", "111-entry-integer");
  // A number outside the intervals: the refusal says which ones are allowed.
  user.onMessageBox = [](const ShownMessageBox&) {
    Shot("messagebox-out-of-intervals");
    return IDOK;
  };
  w.Answer(u"1000");
  user.onMessageBox = nullptr;
  w.Answer(u"17");
  w.Answer(u"2", "111-entry-single-choice");
  // A code typed by hand that the classifier lacks is named as such.
  d.Type(IDC_ANSWER, u"999999");
  Shot("111-entry-classifier-unknown-code");
  user.OnDialog(IDD_SELECT_CLASSIFIER, [](ScriptedDialog& s) {
    s.Type(IDC_VALUE_FILTER, u"krivky");
    s.Select(IDC_CLASSIFIER_LIST, 0);
    Shot("115-select-classifier");
    s.Press(IDOK);
  });
  d.Press(IDC_SELECT);
  Shot("111-entry-classifier");
  d.Press(IDC_NEXT);
  d.Type(IDC_ANSWER, u"9");
  w.Text(u"Hamlet by the lake", "111-entry-single-choice-comment");
  w.Radio(IDC_YES, "111-entry-yes-no");
  user.OnDialog(IDD_SELECT_ALTERNATIVE, [](ScriptedDialog& s) {
    s.Select(IDC_ALTERNATIVE_LIST, 1);
    Shot("113-select-alternative");
    s.Press(IDOK);
  });
  d.Press(IDC_SELECT);
  d.Press(IDC_NEXT);
  w.Answer(u"34");
  w.Answer(u"2");
  w.Answer(u"4");
  w.Answer(u"3");
  w.Answer(u"1");
  w.Answer(u"1");
  w.Radio(IDC_DONT_KNOW, "111-entry-yes-no-dont-know");
  user.onMessageBox = [](const ShownMessageBox&) {
    Shot("messagebox-decimal-comma");
    return IDOK;
  };
  w.Answer(u"1200,75");
  user.onMessageBox = nullptr;
  w.Answer(u"1200.75", "111-entry-real");
  user.OnDialog(IDD_SELECT_ALTERNATIVES, [](ScriptedDialog& s) {
    s.ToggleItemCheck(IDC_ALTERNATIVES_LIST, 2);
    s.ToggleItemCheck(IDC_ALTERNATIVES_LIST, 4);
    Shot("114-select-alternatives");
    s.Press(IDOK);
  });
  d.Press(IDC_SELECT);
  Shot("111-entry-multiple-choice");
  d.Press(IDC_NEXT);
  w.Answer(u"1");
  w.Answer(u"2");
  d.Type(IDC_ANSWER, u"3");
  w.Text(u"One room is a summer kitchen", "111-entry-integer-comment");
  w.Answer(u"");
  w.Answer(u"1 2 4");
  w.Answer(u"4");
  w.Radio(IDC_NO);
  w.Answer(u"2");
  w.Radio(IDC_YES);
  w.Answer(u"2");
  w.Answer(u"3");
  w.Radio(IDC_NO);
  w.Radio(IDC_NO);
  w.Text(u"Heating costs", "111-entry-text");
  w.Radio(IDC_YES);
  w.Text(u"0441 23 45 67");
  // The last question: the rule over the income sources fires.
  user.OnDialog(IDD_ERRORS, [](ScriptedDialog& e) {
    Shot("117-errors");
    e.Press(IDC_IGNORE);
  });
  user.Answer(IDNO);
  d.Press(IDC_NEXT);
}

}  // namespace

static int ProgramMain(int argc, char** argv) {
  InstallShellDbReporter();
  if (int status = screenshots::Start(argc, argv, "qern-entry-screenshots")) return status;
  const int language = screenshots::Language();

  // The entry point's start, with the sample survey waiting to be imported.
  AdjustDecimalSeparator();
  if (!DeliverSampleSurvey()) return 1;
  // The language files of the source tree: this program does not sit beside QERN.
  SetLanguageFolder(LANG_FOLDER);
  LoadLanguage(language);
  ConfirmNewAnketa = 1;
  InitUi(argc, argv);
  SetInputPanelForLanguage(language);
  RegisterShellDialogs();
  RegisterEntryDialogs();
  int status = 1;
  {
    ScriptedUser user;
    if (InitInstance()) {
      PumpMessages();  // the main dialog and its import
      const int32_t array = MainDialog ? CreateArray(1, u"Rivne district, week 12") : 0;
      if (array) {
        user.OnDialog(IDD_ENTRY, [&](ScriptedDialog& d) { EnterQuestionnaire(user, d); });
        AppendToArray(array);
        user.OnDialog(IDD_ENTRY, [&](ScriptedDialog& d) {
          user.OnDialog(IDD_ASK_NUMBER, [](ScriptedDialog& n) {
            Shot("116-ask-number");
            n.Press(IDCANCEL);
          });
          d.Tap(IDC_ANKETA_NUMBER);
          Shot("111-entry-view");
          d.Press(IDC_ENTRY_CLOSE);
        });
        BrowseArray(array, true);
        status = screenshots::Failures() == 0 && user.problems.empty() ? 0 : 1;
      }
      for (const std::string& p : user.problems) std::fprintf(stderr, "%s\n", p.c_str());
      if (IsWindow(MainDialog)) DestroyWindow(MainDialog);
      if (IsWindow(MainWindow)) DestroyWindow(MainWindow);
      PumpMessages();
    }
  }
  FreeLanguage();
  screenshots::Finish();
  return status;
}

int main(int argc, char** argv) {
  return RunGuarded("screenshots", [&] { return ProgramMain(argc, argv); });
}
