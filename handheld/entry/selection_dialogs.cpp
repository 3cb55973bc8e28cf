// The selection dialogs the entry dialog opens over itself: the alternatives
// of a multiple-choice question (114), one alternative (113), one classifier
// code with filters and sorting (115), and a number (116).
#include "handheld/base/language.h"
#include "handheld/base/resource_ids.h"
#include "handheld/db/db.h"
#include "handheld/engine/answer_entry.h"
#include "handheld/entry/dialogs.h"
#include "handheld/entry/entry_view.h"
#include "handheld/entry/internal.h"
#include "handheld/store/classifier_store.h"
#include "handheld/ui/uiutil.h"
#include "platform/text/text.h"

int32_t ClassifierSortOrder = 0;

namespace {

constexpr int FilterChars = 29;

// What a launcher hands to its dialog; the dialog writes the result back
// only on OK.
struct AlternativesRecord {
  const Question* question = nullptr;
  std::u16string codes;
};
struct AlternativeRecord {
  const Question* question = nullptr;
  int32_t code = 0;
};
struct ClassifierRecord {
  int32_t classifierKod = 0;
  int32_t code = 0;
};
struct NumberRecord {
  std::u16string title;
  int32_t minimum = 0, maximum = 0, value = 0;
};

// The input panel changes once, when the dialog first becomes active (by any
// means); after that it is left to the user.
class SelectionDialog : public Dialog {
 public:
  explicit SelectionDialog(bool panelShown) : panelShown_(panelShown) {}
  void OnActivate(int state) override {
    if (state != WA_INACTIVE && pendingPanel_) {
      pendingPanel_ = false;
      ShowInputPanel(panelShown_);
    }
  }

 protected:
  void SetPendingPanel() { pendingPanel_ = true; }
  // Opened without its launcher's record: nothing to show.
  bool Refuse() {
    EndDialog(0);
    return false;
  }
  void OnCancel(int id) {
    if (id == IDCANCEL) EndDialog(0);
  }

 private:
  bool panelShown_;
  bool pendingPanel_ = false;
};

void InsertAlternatives(WindowHandle list, const Question& q, bool checkBoxes) {
  ListViewInit(list, static_cast<int>(q.alternatives.size()), checkBoxes);
  for (const Alternative& a : q.alternatives)
    ListViewInsertItem(list, FormatW(u"%d. %s", a.kod, a.name.c_str()), a.kod, LV_APPEND);
}

class SelectAlternativesDialog : public SelectionDialog {
 public:
  SelectAlternativesDialog() : SelectionDialog(false) {}
  bool OnInitDialog(intptr_t param) override {
    record_ = reinterpret_cast<AlternativesRecord*>(param);
    if (!record_ || !record_->question) return Refuse();
    LocalizeDialog(this, IDD_SELECT_ALTERNATIVES);
    WindowHandle list = GetDlgItem(this, IDC_ALTERNATIVES_LIST);
    InsertAlternatives(list, *record_->question, true);
    for (int32_t code : ReadCodeList(record_->codes)) ListViewSetCheckByData(list, code, true);
    SetPendingPanel();
    return true;
  }
  void OnCommand(int id, int) override {
    if (id == IDOK) {
      WindowHandle list = GetDlgItem(this, IDC_ALTERNATIVES_LIST);
      std::vector<int32_t> checked;
      for (const Alternative& a : record_->question->alternatives)
        if (ListViewIsCheckedByData(list, a.kod)) checked.push_back(a.kod);
      record_->codes = WriteCodeList(checked);
      EndDialog(1);
    }
    OnCancel(id);
  }

 private:
  AlternativesRecord* record_ = nullptr;
};

class SelectAlternativeDialog : public SelectionDialog {
 public:
  SelectAlternativeDialog() : SelectionDialog(false) {}
  bool OnInitDialog(intptr_t param) override {
    record_ = reinterpret_cast<AlternativeRecord*>(param);
    if (!record_ || !record_->question) return Refuse();
    LocalizeDialog(this, IDD_SELECT_ALTERNATIVE);
    WindowHandle list = GetDlgItem(this, IDC_ALTERNATIVE_LIST);
    InsertAlternatives(list, *record_->question, false);
    ListViewSelectByData(list, record_->code);
    SetPendingPanel();
    return true;
  }
  // Only OK accepts: a double tap selects an item and leaves the dialog open.
  void OnCommand(int id, int) override {
    if (id == IDOK) {
      const int32_t code = ListViewGetSelectedData(GetDlgItem(this, IDC_ALTERNATIVE_LIST));
      if (code == -1) {
        MessageBoxById(this, IDS_SELECT_ALTERNATIVE, IDS_ERROR, MB_OK);
        return;
      }
      record_->code = code;
      EndDialog(1);
    }
    OnCancel(id);
  }

 private:
  AlternativeRecord* record_ = nullptr;
};

class SelectClassifierDialog : public SelectionDialog {
 public:
  // The panel stays down: drawn over this dialog it would hide OK and Cancel.
  SelectClassifierDialog() : SelectionDialog(false) {}
  bool OnInitDialog(intptr_t param) override {
    record_ = reinterpret_cast<ClassifierRecord*>(param);
    if (!record_) return Refuse();
    LocalizeDialog(this, IDD_SELECT_CLASSIFIER);
    // These two buttons carry no text id of their own: the shared ones translate them.
    SetDlgItemText(this, IDOK, TranslateCaption(IDD_SELECT_CLASSIFIER, u"1001>OK"));
    SetDlgItemText(this, IDCANCEL, TranslateCaption(IDD_SELECT_CLASSIFIER, u"1002>Cancel"));
    // The filters have no labels of their own: each says what it filters while empty.
    if (auto* code = GetDlgItemAs<EditControl>(this, IDC_CODE_FILTER))
      code->SetCueBanner(LoadText(IDS_CODE_FILTER_CUE, 40));
    auto* value = GetDlgItemAs<EditControl>(this, IDC_VALUE_FILTER);
    if (value) value->SetCueBanner(LoadText(IDS_VALUE_FILTER_CUE, 40));
    Fill();
    ListViewSelectByData(GetDlgItem(this, IDC_CLASSIFIER_LIST), record_->code);
    SetPendingPanel();
    // Names are what an interviewer types to find a value; codes come second.
    if (value) {
      value->SetFocus();
      return false;
    }
    return true;
  }
  void OnCommand(int id, int code) override {
    if ((id == IDC_CODE_FILTER || id == IDC_VALUE_FILTER) && code == EN_CHANGE) Fill();
    if (id == IDOK) Ok();
    OnCancel(id);
  }
  intptr_t OnNotify(NotifyInfo& info) override {
    if (info.idFrom != IDC_CLASSIFIER_LIST) return 0;
    if (info.code == LVN_COLUMNCLICK && (info.column == 0 || info.column == 1)) {
      const int32_t order = info.column == 0 ? 1 : 2;
      if (order != ClassifierSortOrder) {
        ClassifierSortOrder = order;
        Fill();
      }
    } else if (info.code == NM_DBLCLK) {
      Ok();
    }
    return 0;
  }

 private:
  // The list holds only the rows that match the filters: the statement is
  // run again after every keystroke.
  void Fill() {
    const std::u16string sql =
        ClassifierStatement(record_->classifierKod, GetDlgItemText(this, IDC_CODE_FILTER, FilterChars),
                            GetDlgItemText(this, IDC_VALUE_FILTER, FilterChars), ClassifierSortOrder);
    WindowHandle list = GetDlgItem(this, IDC_CLASSIFIER_LIST);
    ListViewFillFromQuery(list, sql, LoadText(IDS_CLASSIFIER_COLUMNS, 40).c_str());
    // The one row a filter leaves is the one meant: OK takes it.
    if (auto* view = GetDlgItemAs<ListViewControl>(this, IDC_CLASSIFIER_LIST); view && view->GetItemCount() == 1)
      ListViewSelectByData(list, ListViewGetItemData(list, 0));
  }
  void Ok() {
    const int32_t code = ListViewGetSelectedData(GetDlgItem(this, IDC_CLASSIFIER_LIST));
    if (code == -1) {
      MessageBoxById(this, IDS_SELECT_VALUE, IDS_ERROR, MB_OK);
      return;
    }
    record_->code = code;
    EndDialog(1);
  }

  ClassifierRecord* record_ = nullptr;
};

class AskNumberDialog : public SelectionDialog {
 public:
  AskNumberDialog() : SelectionDialog(true) {}
  bool OnInitDialog(intptr_t param) override {
    record_ = reinterpret_cast<NumberRecord*>(param);
    if (!record_) return Refuse();
    LocalizeDialog(this, IDD_ASK_NUMBER);
    SetText(record_->title);
    auto* edit = GetDlgItemAs<EditControl>(this, IDC_NUMBER);
    if (edit) edit->SetLimitText(20);
    if (auto* spin = GetDlgItemAs<UpDownControl>(this, IDC_NUMBER_SPIN)) {
      spin->SetRange(record_->minimum, record_->maximum);
      spin->SetPos(record_->value);
    }
    // The starting number as it is, even outside the up-down's range.
    SetDlgItemText(this, IDC_NUMBER, FormatW(u"%d", record_->value));
    if (edit) edit->SetFocus();
    SetPendingPanel();
    return false;
  }
  void OnCommand(int id, int) override {
    switch (id) {
      case IDC_FIRST_VALUE:
      case IDC_LAST_VALUE:
        SetDlgItemText(this, IDC_NUMBER, FormatW(u"%d", id == IDC_FIRST_VALUE ? record_->minimum : record_->maximum));
        // Back to the number, so that Enter then confirms it instead of pressing the button again.
        if (Window* edit = GetDlgItem(this, IDC_NUMBER)) edit->SetFocus();
        break;
      case IDOK: {
        std::u16string text = GetDlgItemText(this, IDC_NUMBER, 19);
        NormalizeBlanks(text);
        if (text.empty()) {
          MessageBoxById(this, IDS_ENTER_NUMBER, IDS_ERROR, MB_OK);
          if (Window* edit = GetDlgItem(this, IDC_NUMBER)) edit->SetFocus();
          return;
        }
        record_->value = LeadingNumber(text);
        EndDialog(1);
        break;
      }
      default: OnCancel(id); break;
    }
  }

 private:
  NumberRecord* record_ = nullptr;
};

// Runs dialog `id` with the record and gives the input panel back its state.
bool RunSelection(int id, WindowHandle owner, void* record) {
  const bool panel = InputPanelState();
  const intptr_t result = DialogBoxParam(id, owner, reinterpret_cast<intptr_t>(record));
  ShowInputPanel(panel);
  return result == 1;
}

}  // namespace

bool SelectAlternatives(WindowHandle owner, std::u16string& codes) {
  AlternativesRecord record{EntryCurrentQuestion(), codes};
  if (!record.question || !RunSelection(IDD_SELECT_ALTERNATIVES, owner, &record)) return false;
  codes = record.codes;
  return true;
}

bool SelectAlternative(WindowHandle owner, int32_t& code) {
  AlternativeRecord record{EntryCurrentQuestion(), code};
  if (!record.question || !RunSelection(IDD_SELECT_ALTERNATIVE, owner, &record)) return false;
  code = record.code;
  return true;
}

bool SelectClassifierCode(WindowHandle owner, int32_t classifierKod, int32_t& code) {
  ClassifierRecord record{classifierKod, code};
  if (!RunSelection(IDD_SELECT_CLASSIFIER, owner, &record)) return false;
  code = record.code;
  return true;
}

bool AskNumber(WindowHandle owner, int titleId, int32_t minimum, int32_t maximum, int32_t& value) {
  NumberRecord record{LoadText(titleId, 100), minimum, maximum, value};
  if (!RunSelection(IDD_ASK_NUMBER, owner, &record)) return false;
  value = record.value;
  return true;
}

std::u16string ClassifierValueText(int32_t classifierKod, int32_t code) {
  std::u16string value;
  if (FindClassifierValue(classifierKod, code, value)) return value;
  // A code typed by hand is not looked up when it is accepted: the line under
  // the field is where the interviewer sees that the classifier lacks it.
  std::u16string name;
  FindClassifierName(classifierKod, name);
  return LoadTextFilled(IDS_NOT_IN_CLASSIFIER, {name});
}

void RegisterSelectionDialogClasses() {
  RegisterDialogClass(IDD_SELECT_ALTERNATIVES, [] { return std::make_unique<SelectAlternativesDialog>(); });
  RegisterDialogClass(IDD_SELECT_ALTERNATIVE, [] { return std::make_unique<SelectAlternativeDialog>(); });
  RegisterDialogClass(IDD_SELECT_CLASSIFIER, [] { return std::make_unique<SelectClassifierDialog>(); });
  RegisterDialogClass(IDD_ASK_NUMBER, [] { return std::make_unique<AskNumberDialog>(); });
}
