// The Errors dialog (117) of the rule check: the fired rules, one of which
// the user picks to correct, or all of which the user ignores; and the check
// before a save that shows it.
#include "handheld/base/resource_ids.h"
#include "handheld/engine/rules.h"
#include "handheld/entry/internal.h"
#include "handheld/ui/uiutil.h"

namespace {

class ErrorsDialogProc : public Dialog {
 public:
  bool OnInitDialog(intptr_t param) override {
    list_ = reinterpret_cast<const RuleErrorList*>(param);
    ShowInputPanel(false);
    LocalizeDialog(this, IDD_ERRORS);
    // The check runs during a save of the entry dialog, and this dialog is
    // owned by the main dialog: the entry dialog must not take a second save
    // while the first waits here.
    if (IsWindow(EntryDialog) && EntryDialog->IsEnabled()) {
      EntryDialog->Enable(false);
      disabledEntry_ = EntryDialog;
    }
    SetWaitCursor(true);
    CheckDlgButton(this, IDC_SHOW_MESSAGE, true);
    Fill(true);
    ListBoxSetCurSel(GetDlgItem(this, IDC_ERROR_LIST), 0);
    SetWaitCursor(false);
    return true;
  }

  void OnCommand(int id, int code) override {
    switch (id) {
      case IDC_SHOW_MESSAGE:
        if (code == BN_CLICKED) Fill(IsDlgButtonChecked(this, IDC_SHOW_MESSAGE));
        break;
      case IDC_ERROR_LIST:
        if (code == LBN_DBLCLK) Correct();
        break;
      case IDC_CORRECT: Correct(); break;
      case IDC_IGNORE: EndDialog(0); break;
      default: break;
    }
  }

  void OnDestroy() override {
    if (disabledEntry_ && IsWindow(disabledEntry_)) disabledEntry_->Enable(true);
    disabledEntry_ = nullptr;
  }

 private:
  // The shown texts or the rule texts, each item carrying its question number.
  void Fill(bool messages) {
    WindowHandle list = GetDlgItem(this, IDC_ERROR_LIST);
    ListBoxReset(list);
    if (!list_) return;
    for (const RuleError& e : list_->entries)
      ListBoxAddItem(list, messages ? e.shownText : e.ruleText, e.questionNumber);
  }

  void Correct() {
    WindowHandle list = GetDlgItem(this, IDC_ERROR_LIST);
    const int selected = ListBoxGetCurSel(list);
    if (selected < 0) {
      MessageBoxById(this, IDS_SELECT_ERROR, IDS_ERROR, MB_OK);
      return;
    }
    EndDialog(ListBoxGetItemData(list, selected));
  }

  const RuleErrorList* list_ = nullptr;
  WindowHandle disabledEntry_ = nullptr;
};

}  // namespace

void RegisterErrorsDialogClass() {
  RegisterDialogClass(IDD_ERRORS, [] { return std::make_unique<ErrorsDialogProc>(); });
}

bool CheckRulesWithUser(Questionnaire& questionnaire, int32_t& questionNumber) {
  const RuleErrorList list = CheckRules(questionnaire);
  if (list.entries.empty()) return true;
  // The dialog is owned by the main dialog whatever window saves.
  questionNumber =
      static_cast<int32_t>(CurrentUiHost().RunDialog(IDD_ERRORS, MainDialog, reinterpret_cast<intptr_t>(&list)));
  return false;
}
