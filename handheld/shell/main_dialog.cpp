// The main dialog (105) with the array-name (109) and template (110) dialogs.
#include <algorithm>
#include <cstdlib>

#include "handheld/base/resource_ids.h"
#include "handheld/engine/answer_entry.h"
#include "handheld/engine/journal.h"
#include "handheld/entry/dialogs.h"
#include "handheld/shell/app.h"
#include "handheld/shell/handover_report.h"
#include "handheld/store/arrays.h"
#include "handheld/store/schema.h"
#include "handheld/store/template_store.h"
#include "handheld/sync/export.h"
#include "handheld/sync/handover.h"
#include "handheld/sync/import.h"
#include "handheld/sync/log_viewer.h"
#include "handheld/sync/salvage.h"
#include "handheld/sync/template_file.h"
#include "handheld/ui/uiutil.h"

namespace {

constexpr int kArrayNameLimit = 80;
constexpr int kTemplateNameLimit = 81;
constexpr const char16_t* kTemplatesQuery = TemplateListQuery;

// Posted by the initialisation when an interview was interrupted.
constexpr unsigned WM_OFFERINTERVIEW = WM_USER + 0x30;

// The buttons that act on a selected array; UpdateMainButtons shows or hides them together.
constexpr int kArrayButtons[] = {IDC_APPEND, IDC_EDIT, IDC_VIEW, IDC_COPY, IDC_RENAME, IDC_DELETE};

WindowHandle Arrays(WindowHandle d) { return GetDlgItem(d, IDC_ARRAYS); }
WindowHandle TemplateFilter(WindowHandle d) { return GetDlgItem(d, IDC_TEMPLATE_FILTER); }

// An array that has no entry in the counts holds 0 questionnaires.
int32_t QuestionnaireCount(int32_t arrayKod) {
  for (const auto& [kod, count] : CountQuestionnairesByArray())
    if (kod == arrayKod) return count;
  return 0;
}

// Needs a selected item: Copy, Rename and Delete test the selection before they call it.
std::u16string SelectedArrayName(WindowHandle d) {
  char16_t buffer[kArrayNameLimit + 1];
  ListBoxGetItemText(Arrays(d), ListBoxGetCurSel(Arrays(d)), buffer, kArrayNameLimit);
  return buffer;
}

class MainDialogProc : public Dialog {
 public:
  bool OnInitDialog(intptr_t) override {
    ShowInputPanel(false);
    LocalizeDialog(this, IDD_MAIN);
    if (IsWindow(MainWindow)) {
      Rect mine = WindowRect(), frame = MainWindow->WindowRect();
      Move(mine.left, mine.top, frame.Width(), frame.Height(), false);
    }
    MainDialog = this;
    // A re-created database is kept aside whole; an interrupted interview goes
    // into its array first, so that it is kept there with the others.
    SetDatabaseDropHook([] { SaveJournalIntoArray(); });
    if (!OpenAndCheckDatabase(this, CurrentDbState)) {
      MessageBoxById(MainWindow, IDS_DATABASE_ACCESS_ERROR, IDS_FATAL_ERROR, MB_OK);
      SendMessage(this, WM_COMMAND, MAKEWPARAM(IDC_QUIT, 0), 0);
      return true;
    }
    // A hand-over killed after its commit gets its files now.
    CompletePendingHandOver(SyncFolder);
    SalvageSetAsideDatabase(this);
    RefillTemplateCombo(this);
    WindowHandle status = GetDlgItem(this, IDC_STATUS_FILTER);
    ComboAddItemById(status, IDS_ALL, 0);
    ComboAddItemById(status, IDS_STATUS_CORRECT, 1);
    ComboAddItemById(status, IDS_STATUS_WITH_ERRORS, 2);
    ComboSelectByData(status, 0, true);
    RefillArraysList(this, 0);
    switch (CurrentDbState) {
      case DbStateUnset: WriteDbState(DbStateReady); break;
      case DbStateImporting:
        // An import that never finished: the handheld waits for new files.
        CheckDlgButton(this, IDC_SYNCH, true);
        WriteDbState(DbStateSynchronized);
        break;
      case DbStateSynchronized: CheckDlgButton(this, IDC_SYNCH, true); break;
      case DbStateImportPending: PostMessage(this, WM_COMMAND, MAKEWPARAM(IDC_IMPORT, 0), 0); break;
      default: break;
    }
    // An import that waits saves an interrupted interview into its array
    // itself; otherwise the interviewer is asked once the dialog is up.
    if (CurrentDbState != DbStateImportPending && JournalExists()) PostMessage(this, WM_OFFERINTERVIEW, 0, 0);
    // QERN_QUIT_WHEN_SHOWN: a run that checks the start ends by itself, after
    // what was posted above (the import up to its box, which the quit closes).
    if (const char* quit = std::getenv("QERN_QUIT_WHEN_SHOWN"); quit && *quit) PostQuitMessage(0);
    UpdateMainButtons(this);
    return true;
  }

  intptr_t OnUserMessage(unsigned message, uintptr_t wParam, intptr_t lParam) override {
    if (message != WM_OFFERINTERVIEW) return Dialog::OnUserMessage(message, wParam, lParam);
    // The result is ignored because no command is waiting for the answer here.
    InterviewResolved();
    return 0;
  }

  void OnCommand(int id, int code) override {
    switch (id) {
      case IDC_TEMPLATE_FILTER:
        if (code == CBN_SELCHANGE) RefillArraysList(this, -1);
        break;
      case IDC_CREATE: Create(); break;
      case IDC_APPEND:
        // The selection is tested first, so with nothing selected the interviewer is not asked
        // about an interrupted interview in vain.
        if (ListBoxGetCurSel(Arrays(this)) >= 0 && InterviewResolved()) {
          ShellBusyScope busy;
          AppendToArray(ListBoxGetSelectedData(Arrays(this)));
          ShowInputPanel(false);
        }
        break;
      case IDC_EDIT:
      case IDC_VIEW:
        // View passes true to BrowseArray and skips the question about an interrupted interview;
        // Edit has to resolve it first.
        if (ListBoxGetCurSel(Arrays(this)) >= 0 && (id == IDC_VIEW || InterviewResolved())) {
          ShellBusyScope busy;
          BrowseArray(ListBoxGetSelectedData(Arrays(this)), id == IDC_VIEW);
        }
        ShowInputPanel(false);
        break;
      case IDC_COPY: Copy(); break;
      case IDC_RENAME: Rename(); break;
      case IDC_DELETE: Delete(); break;
      case IDC_QUIT: Quit(); break;
      case IDC_IMPORT: Import(); break;
      case IDC_SYNCH:
        if (code == BN_CLICKED) Synch(IsDlgButtonChecked(this, IDC_SYNCH));
        break;
      default: break;
    }
  }

  void OnClose() override {
    if (MessageBoxById(this, IDS_EXIT_QUESTION, IDS_CLOSE, MB_YESNO | MB_DEFBUTTON2) == IDYES) Quit();
  }

  void OnDestroy() override {
    // Another main dialog may have been created since, and MainDialog then names that newer one,
    // which must stay.
    if (MainDialog == this) MainDialog = nullptr;
  }

 private:
  // An interrupted interview is resolved before anything that would start
  // another one or take its array (`arrayKod`, or any with -1) away: the
  // interviewer continues it (the command then stops) or discards it.
  bool InterviewResolved(int32_t arrayKod = -1) {
    const InterviewOffer offer = OfferInterruptedInterview(this, arrayKod);
    // Continued and Kept both stop the command: in the first case the interviewer has just worked
    // in the entry dialog, in the second the interview still exists.
    if (offer == InterviewOffer::None || offer == InterviewOffer::Discarded) return true;
    if (!IsWindow(this)) return false;
    // The continued interview may have changed the number of questionnaires shown under an array,
    // or the list itself.
    RefillArraysList(this, -1);
    UpdateMainButtons(this);
    ShowInputPanel(false);
    return false;
  }

  // Destroying the main window posts the quit message that ends the message loop.
  void Quit() {
    DestroyWindow(this);
    DestroyWindow(MainWindow);
  }

  void Create() {
    if (!InterviewResolved()) return;
    int32_t templateKod = 0;
    std::u16string templateName;
    if (!SelectTemplateDialog(templateKod, templateName)) return;
    std::u16string name = DefaultArrayName(templateName, GetLocalTime());
    // The name is passed by reference, so after a clash the dialog opens again with the text just
    // entered. Cancel leaves before anything is created. The -1 stands for no array of its own,
    // where Rename passes its key.
    do {
      if (!EnterArrayNameDialog(name)) return;
    } while (ArrayNameExists(name, -1));
    const int32_t arrayKod = CreateArray(templateKod, name);
    if (arrayKod == 0) return;
    // Repaints this dialog before the entry dialog takes over.
    Update();
    {
      // The inner block ends the busy scope as soon as the entry dialog closes; messages held back
      // meanwhile are posted then.
      ShellBusyScope busy;
      AppendToArray(arrayKod);
    }
    if (!IsWindow(this)) return;
    // A filter on another template would hide the new array: with template 3 in the filter and an
    // array made from template 5, the list query asks for pass_kod = 3. Entry 0 lifts the
    // restriction, and this must precede the refill, which reads the filter.
    if (ComboGetSelectedData(TemplateFilter(this)) != templateKod) ComboSelectByData(TemplateFilter(this), 0, true);
    RefillArraysList(this, -1);
    // Gone when the entry dialog removed the array because it stayed empty.
    ListBoxSelectByData(Arrays(this), arrayKod, true);
    UpdateMainButtons(this);
    ShowInputPanel(false);
  }

  // Asks nothing about an interrupted interview, since copying neither opens one nor takes an
  // array away. The buttons need no update either: an array was selected, so the list was not
  // empty before.
  void Copy() {
    if (ListBoxGetCurSel(Arrays(this)) < 0) return;
    const int32_t key = ListBoxGetSelectedData(Arrays(this));
    std::u16string name = SelectedArrayName(this);
    do {
      if (!EnterArrayNameDialog(name)) return;
    } while (ArrayNameExists(name, -1));
    const int32_t copied = CopyArray(key, name);
    RefillArraysList(this, -1);
    ListBoxSelectByData(Arrays(this), copied, true);
  }

  void Rename() {
    if (ListBoxGetCurSel(Arrays(this)) < 0) return;
    const int32_t key = ListBoxGetSelectedData(Arrays(this));
    // Limited to this array: an interrupted interview of another one does not stand in the way of
    // the renaming.
    if (!InterviewResolved(key)) return;
    std::u16string name = SelectedArrayName(this);
    do {
      if (!EnterArrayNameDialog(name)) return;
    } while (ArrayNameExists(name, key));
    if (!RenameArray(key, name)) {
      ShowInputPanel(false);
      return;
    }
    RefillArraysList(this, -1);
    ListBoxSelectByData(Arrays(this), key, true);
    ShowInputPanel(false);
  }

  void Delete() {
    if (ListBoxGetCurSel(Arrays(this)) < 0) return;
    const int32_t key = ListBoxGetSelectedData(Arrays(this));
    if (!InterviewResolved(key)) return;
    // Which array, and how much would go: Enter alone never deletes.
    const std::u16string question = LoadText(IDS_DELETE_ARRAY_QUESTION) + u"\n\n" + SelectedArrayName(this) + u"\n" +
                                    LoadTextFilled(IDS_QUESTIONNAIRE_COUNT, {FormatW(u"%d", QuestionnaireCount(key))});
    if (MessageBoxText(this, question, IDS_DELETE, MB_YESNO | MB_DEFBUTTON2) != IDYES) {
      ShowInputPanel(false);
      return;
    }
    DeleteArray(key);
    RefillArraysList(this, -1);
    // Deleting the last listed array leaves the list empty, and the six array buttons must then
    // disappear.
    UpdateMainButtons(this);
    ShowInputPanel(false);
  }

  void Import() {
    if (ShellIsBusy()) {
      DeferImport(this);
      return;
    }
    if (CurrentDbState != DbStateImportPending) return;
    ShellBusyScope busy;
    HandheldResult imported;
    {
      // Held until the state is written: a delivery made meanwhile waits, and
      // its DbState 4 comes after this import's 0. Released before any box,
      // so that the main PC never waits for a tap.
      auto lock = LockExchangeFolder(SyncFolder);
      ShowProgressWindow(this, 0);
      imported = ImportExchangeFiles(SyncFolder, imports_);
      CloseProgressWindow();
      if (IsWindow(this)) WriteDbState(imported ? DbStateReady : DbStateSynchronized);
    }
    const bool ok = imported.ok();
    ReportHandOverFailure(imported);
    if (!IsWindow(this)) return;
    if (ok) {
      RefillTemplateCombo(this);
      RefillArraysList(this, 0);
      CheckDlgButton(this, IDC_SYNCH, false);
      // The interviewer learns that the delivery arrived, and what it brought.
      MessageBoxText(
          this,
          LoadTextFilled(IDS_IMPORT_SUMMARY, {FormatW(u"%d", std::max(CountTemplates(), 0)),
                                              FormatW(u"%d", static_cast<int>(imports_.classifiers.size()))}),
          IDS_TITLE, MB_OK);
    } else {
      CheckDlgButton(this, IDC_SYNCH, true);
    }
    UpdateMainButtons(this);
    ShowInputPanel(false);
  }

  // The button has changed its own state before the command arrives.
  void Synch(bool pressed) {
    if (!pressed) {
      if (CurrentDbState == DbStateSynchronized) {
        WriteDbState(DbStateReady);
        UpdateMainButtons(this);
      } else {
        CheckDlgButton(this, IDC_SYNCH, true);
      }
      return;
    }
    if (CurrentDbState == DbStateSynchronized || CurrentDbState == DbStateImportPending) return;
    const int32_t count = CountArrays();
    if (count == -1 || CurrentDbState != DbStateReady) {
      CheckDlgButton(this, IDC_SYNCH, false);
      return;
    }
    // The export empties the arrays: an interrupted interview is continued
    // (and Synch pressed again afterwards) or discarded first.
    if (!InterviewResolved()) {
      if (IsWindow(this)) CheckDlgButton(this, IDC_SYNCH, false);
      return;
    }
    if (count != 0 && MessageBoxById(this, IDS_SYNCH_QUESTION, IDS_QUESTION, MB_YESNO) != IDYES) {
      CheckDlgButton(this, IDC_SYNCH, false);
      return;
    }
    int32_t questionnaires = 0;
    for (const auto& entry : CountQuestionnairesByArray()) questionnaires += entry.second;
    HandheldResult exported;
    int32_t namesReplaced = 0;
    ShellBusyScope busy;
    {
      // Released before any box, so that the main PC never waits for a tap.
      auto lock = LockExchangeFolder(SyncFolder);
      if (count > 0) {
        ShowProgressWindow(this, 0);
        exported = ExportArrays(SyncFolder, &namesReplaced);
        CloseProgressWindow();
      }
      if (exported) WriteDbState(DbStateSynchronized);
    }
    const bool ok = exported.ok();
    ReportHandOverFailure(exported);
    if (!IsWindow(this)) return;
    RefillTemplateCombo(this);
    RefillArraysList(this, 0);
    if (!ok) CheckDlgButton(this, IDC_SYNCH, false);
    UpdateMainButtons(this);
    // What was handed over, so that the interviewer can tell the supervisor.
    if (ok) {
      std::u16string summary =
          LoadTextFilled(IDS_SYNCH_SUMMARY, {FormatW(u"%d", count), FormatW(u"%d", questionnaires)});
      if (count > 0 && namesReplaced > 0)
        summary += u"\n" + LoadTextFilled(IDS_NAMES_REPLACED, {FormatW(u"%d", namesReplaced)});
      MessageBoxText(this, summary, IDS_TITLE, MB_OK);
    }
  }

  // The window lives for the whole run: template KODs count on across its imports.
  ImportOutcome imports_;
};

// ---- dialog 109

class ArrayNameDialog : public Dialog {
 public:
  explicit ArrayNameDialog(std::u16string* name) : name_(name) {}
  bool OnInitDialog(intptr_t) override {
    LocalizeDialog(this, IDD_ARRAY_NAME);
    if (auto* edit = GetDlgItemAs<EditControl>(this, IDC_ARRAY_NAME)) edit->SetLimitText(kArrayNameLimit);
    SetDlgItemText(this, IDC_ARRAY_NAME, name_->substr(0, kArrayNameLimit));
    ShowInputPanel(true);  // typing is expected
    return true;
  }
  void OnCommand(int id, int) override {
    if (id == IDOK) {
      std::u16string text = GetDlgItemText(this, IDC_ARRAY_NAME, kArrayNameLimit);
      NormalizeBlanks(text);
      if (text.empty()) {
        MessageBoxById(this, IDS_ENTER_ARRAY_NAME, IDS_ERROR, MB_OK);
        if (Window* edit = GetDlgItem(this, IDC_ARRAY_NAME)) edit->SetFocus();
        return;
      }
      // The name goes into the array file in the code page: refused here
      // rather than failing every Synch.
      size_t units = 1;
      if (size_t at = FindCharacterOutsideCodePage(text, &units); at != std::u16string::npos) {
        MessageBoxText(this, CharacterNotSentText(text.substr(at, units)), IDS_ERROR, MB_OK);
        if (Window* edit = GetDlgItem(this, IDC_ARRAY_NAME)) edit->SetFocus();
        return;
      }
      *name_ = text;
      ShowInputPanel(false);
      EndDialog(1);
    } else if (id == IDCANCEL) {
      ShowInputPanel(false);
      EndDialog(0);
    }
  }

 private:
  std::u16string* name_;
};

// ---- dialog 110

class SelectTemplateDialogProc : public Dialog {
 public:
  explicit SelectTemplateDialogProc(std::u16string* name) : name_(name) {}
  bool OnInitDialog(intptr_t) override {
    ShowInputPanel(false);
    LocalizeDialog(this, IDD_SELECT_TEMPLATE);
    SetWaitCursor(true);
    ListBoxFillFromQuery(GetDlgItem(this, IDC_TEMPLATE_LIST), kTemplatesQuery);
    // Preselects the first template so that OK works at once. With no templates there is no
    // selection, and OK shows the message below instead of closing.
    ListBoxSetCurSel(GetDlgItem(this, IDC_TEMPLATE_LIST), 0);
    SetWaitCursor(false);
    return true;
  }
  void OnCommand(int id, int code) override {
    // A double click on a template counts as OK.
    if (id == IDOK || (id == IDC_TEMPLATE_LIST && code == LBN_DBLCLK)) {
      WindowHandle list = GetDlgItem(this, IDC_TEMPLATE_LIST);
      const int sel = ListBoxGetCurSel(list);
      if (sel < 0) {
        MessageBoxById(this, IDS_SELECT_ONE_TEMPLATE, IDS_ERROR, MB_OK);
        return;
      }
      char16_t buffer[kTemplateNameLimit + 1];
      ListBoxGetItemText(list, sel, buffer, kTemplateNameLimit);
      *name_ = buffer;
      // The result carries the template's key itself, which works because keys are positive and 0
      // is left for Cancel.
      EndDialog(ListBoxGetItemData(list, sel));
    } else if (id == IDCANCEL) {
      EndDialog(0);
    }
  }

 private:
  std::u16string* name_;
};

// Dialogs run by id (the screenshots) get a name buffer of their own.
template <class D>
class Standalone : public D {
 public:
  // The base is constructed before buffer_, so D's constructor may store this pointer but not use
  // the string yet; both dialogs keep to that.
  Standalone() : D(&buffer_) {}

 private:
  std::u16string buffer_;
};

}  // namespace

// These factories serve dialogs opened by id alone. CreateMainDialog, EnterArrayNameDialog and
// SelectTemplateDialog pass an object of their own instead, the latter two to get the name back.
void RegisterMainDialogClasses() {
  RegisterDialogClass(IDD_MAIN, [] { return std::make_unique<MainDialogProc>(); });
  RegisterDialogClass(IDD_ARRAY_NAME, [] { return std::make_unique<Standalone<ArrayNameDialog>>(); });
  RegisterDialogClass(IDD_SELECT_TEMPLATE, [] { return std::make_unique<Standalone<SelectTemplateDialogProc>>(); });
}

bool CreateMainDialog() {
  Dialog* d = CreateDialogParam(IDD_MAIN, MainWindow, std::make_unique<MainDialogProc>(), 0);
  // When the dialog could not be made this clears MainDialog, and the caller gets false.
  MainDialog = d;
  if (!d) return false;
  d->Show(true);
  d->Update();
  ShowInputPanel(false);
  return true;
}

// Also sets the status filter back to its entry 0. The arrays list is not touched, so callers
// refill it afterwards.
void RefillTemplateCombo(WindowHandle dialog) {
  ComboFillFromQuery(TemplateFilter(dialog), kTemplatesQuery, true);
  ComboSelectByData(GetDlgItem(dialog, IDC_STATUS_FILTER), 0, true);
}

void RefillArraysList(WindowHandle dialog, int index) {
  WindowHandle list = Arrays(dialog);
  const int32_t remembered = ListBoxGetCurSel(list) >= 0 ? ListBoxGetSelectedData(list) : -1;
  const int32_t templateKod = ComboGetSelectedData(TemplateFilter(dialog));
  ListBoxFillFromQuery(list, ArrayListQuery(templateKod));
  // Under each name, how many questionnaires it holds.
  const auto counts = CountQuestionnairesByArray();
  if (auto* box = dynamic_cast<ListBoxControl*>(list))
    for (int i = 0; i < box->GetCount(); ++i) {
      int32_t n = 0;
      for (const auto& [kod, count] : counts)
        if (kod == box->GetItemData(i)) n = count;
      box->SetItemDetail(i, LoadTextFilled(IDS_QUESTIONNAIRE_COUNT, {FormatW(u"%d", n)}));
    }
  if (index != -1)
    ListBoxSetCurSel(list, index);
  else if (remembered != -1)
    ListBoxSelectByData(list, remembered, true);
}

// Not pressed with an empty list gives Create alone; not pressed with arrays gives Create and the
// array buttons; pressed gives neither, whatever the list holds.
MainButtons DecideMainButtons(bool synchPressed, bool listEmpty) {
  return MainButtons{!synchPressed, !synchPressed && !listEmpty};
}

void UpdateMainButtons(WindowHandle dialog) {
  const MainButtons b = DecideMainButtons(IsDlgButtonChecked(dialog, IDC_SYNCH), ListBoxGetCount(Arrays(dialog)) == 0);
  ShowDlgItem(dialog, IDC_CREATE, b.create);
  for (int id : kArrayButtons) ShowDlgItem(dialog, id, b.arrayButtons);
  ShowDlgItem(dialog, IDC_QUIT, true);
  // With only Synch and Quit left, the dialog says why and what brings the rest back.
  const bool waiting = IsDlgButtonChecked(dialog, IDC_SYNCH);
  if (waiting) SetDlgItemText(dialog, IDC_SYNCH_NOTE, LoadText(IDS_SYNCH_WAITING, 300));
  ShowDlgItem(dialog, IDC_SYNCH_NOTE, waiting);
  ShowDlgItem(dialog, IDC_ARRAYS, !waiting);
}

std::u16string DefaultArrayName(std::u16string_view templateName, const SystemTime& t) {
  // A string_view need not end in a null, which %s relies on, hence the copy.
  const std::u16string name(templateName);
  // "Household" on 7 March 2024 at 9:05 gives "Household_07.03.2024[09-05]". At most 50 characters
  // of name plus 18 of date and time make 68, within the 80 that the name dialog accepts.
  return FormatW(u"%.50s_%02d.%02d.%04d[%02d-%02d]", name.c_str(), t.day, t.month, t.year, t.hour, t.minute);
}

bool EnterArrayNameDialog(std::u16string& name) {
  return DialogBoxParam(IDD_ARRAY_NAME, MainDialog, std::make_unique<ArrayNameDialog>(&name), 0) == 1;
}

bool SelectTemplateDialog(int32_t& templateKod, std::u16string& name) {
  // A separate string keeps the caller's name unchanged when the dialog is cancelled.
  std::u16string chosen;
  const intptr_t result =
      DialogBoxParam(IDD_SELECT_TEMPLATE, MainDialog, std::make_unique<SelectTemplateDialogProc>(&chosen), 0);
  // Template keys are positive; 0 is Cancel (and -1 a dialog that could not be made).
  if (result <= 0) return false;
  templateKod = static_cast<int32_t>(result);
  name = chosen;
  return true;
}
