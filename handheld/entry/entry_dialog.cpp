// The entry dialog (111): one question of the current questionnaire at a
// time, Next and Prev through the questions, the questionnaire spinner and
// number prompt through the stored questionnaires, the selections, and the
// saves, on the EntrySession it is given; and the launchers that give it one.
// The reading and checking of an answer is AcceptAnswer's.
#include <algorithm>
#include <memory>

#include "handheld/base/resource_ids.h"
#include "handheld/base/settings.h"
#include "handheld/engine/answer_entry.h"
#include "handheld/engine/journal.h"
#include "handheld/engine/questionnaire.h"
#include "handheld/entry/dialogs.h"
#include "handheld/entry/entry_view.h"
#include "handheld/entry/internal.h"
#include "handheld/store/arrays.h"
#include "handheld/ui/uiutil.h"
#include "platform/text/text.h"

namespace {

const Question* currentQuestion = nullptr;

// The five controls that follow the dialog's size: the bottom row of buttons
// moves with the bottom edge, the text field above it takes the change of height.
constexpr LayoutEntry EntryLayout[] = {
    {IDC_NEXT, 0, 0, 0, 0, 0, 1, 1, 1, 0, 1, 0, 1},  {IDC_PREV, 0, 0, 0, 0, 0, 1, 1, 1, 0, 1, 0, 1},
    {IDC_NNEXT, 0, 0, 0, 0, 0, 1, 1, 1, 0, 1, 0, 1}, {IDC_ENTRY_CLOSE, 0, 0, 0, 0, 0, 1, 1, 1, 0, 1, 0, 1},
    {IDC_TEXT, 0, 0, 0, 0, 0, 1, 0, 1, 0, 1, 1, 1},
};

class EntryDialogProc : public Dialog {
 public:
  EntryDialogProc() {
    std::copy(std::begin(EntryLayout), std::end(EntryLayout), entries_);
    layout_.entries = entries_;
    layout_.count = static_cast<int32_t>(std::size(entries_));
  }

  ~EntryDialogProc() override {
    // The questionnaire must not keep a connection that goes with the dialog.
    if (connection_ && session_) session_->questionnaire.HoldConnection(nullptr);
  }

  bool OnInitDialog(intptr_t param) override {
    session_ = reinterpret_cast<EntrySession*>(param);
    arrayKod_ = session_->arrayKod;
    mode_ = session_->mode;
    activation_ = ShellActivateInfo{};
    EntryDialog = this;

    CaptureDialogLayout(this, layout_);
    ShowInputPanel(false);
    ShellInitDialog(this, -1, false);
    LocalizeDialog(this, IDD_ENTRY);

    // Held while the dialog is open: the saves go through it, and with it the
    // write-ahead log stays, so a save costs the sync of its commit only.
    connection_ = std::make_unique<DbConnection>(DatabasePath);
    Template& tmpl = Tmpl();
    Questionnaire& q = Q();
    q.HoldConnection(connection_.get());
    const int32_t templateKod = GetArrayTemplate(arrayKod_);
    SetWaitCursor(true);
    // A template without questions would leave nothing to show: it counts
    // as one that cannot be loaded.
    if (templateKod == 0 || !tmpl.Load(templateKod, true) || tmpl.questionCount() == 0)
      return Fail(IDS_ERROR_LOADING_TEMPLATE);
    if (!q.OpenArray(tmpl, arrayKod_)) return Fail(IDS_ERROR_INITIALIZING_ARRAY);
    const bool resumed = OpenJournal();

    ShowDlgItem(this, IDC_QUESTION_SPIN, false);
    if (mode_ != EntryMode::Append) {
      ShowDlgItem(this, IDC_ANKETA_SPIN, true);
      SetAnketaSpinRange();
      if (resumed)
        SetAnketaSpinPos();
      else if (!OpenFirst())
        return Fail(IDS_ERROR_OPENING_QUESTIONNAIRE);
    } else {
      ShowDlgItem(this, IDC_ANKETA_SPIN, false);
      if (!resumed) {
        // What "as in the previous questionnaire" means once the program has
        // been closed: the array's last one. Unreadable, it carries nothing.
        Q().TakeLastForCarryOver();
        StartNew();
      }
    }
    SetWaitCursor(false);

    CheckDlgButton(this, IDC_S_BOX, false);
    ShowDlgItem(this, IDC_S_BOX, false);
    ShowDlgItem(this, IDC_QUESTION_SPIN, false);
    ShowDlgItem(this, IDC_NNEXT, false);
    if (auto* spin = GetDlgItemAs<UpDownControl>(this, IDC_QUESTION_SPIN)) spin->SetRange(1, tmpl.questionCount());

    const int titleId = mode_ == EntryMode::Append ? IDS_APPENDING_ARRAY
                        : mode_ == EntryMode::Edit ? IDS_EDITING_ARRAY
                                                   : IDS_VIEWING_ARRAY;
    SetText(FormatW(u"%s %s", LoadText(titleId, 50).c_str(), q.arrayName.c_str()));
    ShowQuestion(current_);
    return false;  // ShowQuestion has placed the focus
  }

  void OnCommand(int id, int code) override {
    switch (id) {
      case IDC_NEXT: Next(); break;
      case IDC_PREV: Prev(); break;
      case IDC_ENTRY_CLOSE: Close(); break;
      case IDC_CLEAR:
        SetDlgItemText(this, IDC_ANSWER, u"");
        SetDlgItemText(this, IDC_TEXT, u"");
        Focus(IDC_ANSWER);
        break;
      case IDC_SELECT: Select(); break;
      case IDC_ANSWER:
        if (code == EN_CHANGE) AnswerChanged();
        break;
      case IDC_ANKETA_NUMBER:
        if (code == STN_CLICKED && mode_ != EntryMode::Append) NumberPrompt();
        break;
      default: break;
    }
  }

  intptr_t OnNotify(NotifyInfo& info) override {
    if (info.idFrom != IDC_ANKETA_SPIN || info.code != UDN_DELTAPOS || mode_ == EntryMode::Append) return 0;
    if (mode_ == EntryMode::Edit && !AcceptAndSave()) return 1;
    if (Tmpl().keyQuestion < 0) return 0;
    int32_t found = 0;
    if (!FindNeighbourKey(arrayKod_, info.pos, info.delta > 0 ? 1 : -1, found)) return 1;
    info.delta = found - info.pos;
    return 0;
  }

  void OnScroll(Window* control, int, int pos) override {
    if (!control || control->Id() != IDC_ANKETA_SPIN || mode_ == EntryMode::Append) return;
    const Questionnaire& q = Q();
    const int32_t number = static_cast<int16_t>(pos);
    const bool keyed = Tmpl().keyQuestion >= 0;
    if (keyed ? number == q.key : number == q.position) return;
    if (!OpenAnother(keyed ? number : number - 1)) {
      MessageBoxById(this, IDS_ERROR_OPENING_QUESTIONNAIRE, IDS_ERROR, MB_OK);
      End();
      return;
    }
    ShowQuestion(current_);
  }

  void OnActivate(int state) override { ShellHandleActivate(this, activation_, state); }
  void OnSize(int, int) override { ApplyDialogLayout(this, layout_); }
  void OnSettingChange() override {
    ShellHandleSettingChange(this, activation_);
    ShellInitDialog(this, -1, false);
  }
  void OnDestroy() override {
    if (EntryDialog == this) EntryDialog = nullptr;
    currentQuestion = nullptr;
    journal_.reset();  // its connection goes with the window
    if (session_) Q().HoldConnection(nullptr);
    connection_.reset();
  }

 private:
  Questionnaire& Q() const { return session_->questionnaire; }
  Template& Tmpl() const { return session_->tmpl; }

  bool Fail(int messageId) {
    SetWaitCursor(false);
    MessageBoxById(this, messageId, IDS_ERROR, MB_OK);
    EndDialog(0);
    return false;
  }

  void End() {
    ShowInputPanel(false);
    EndDialog(0);
  }

  void Focus(int id) {
    if (Window* w = GetDlgItem(this, id)) w->SetFocus();
  }

  void FocusCheckedRadio() {
    int target = 0;
    for (int id : {IDC_YES, IDC_NO, IDC_DONT_KNOW, IDC_NO_ANSWER}) {
      Window* w = GetDlgItem(this, id);
      if (!w || !w->IsVisible()) continue;
      if (!target || IsDlgButtonChecked(this, id)) target = id;
      if (IsDlgButtonChecked(this, id)) break;
    }
    if (target) Focus(target);
  }

  bool Keyed() const { return Tmpl().keyQuestion >= 0; }

  // Append and Edit journal every accepted answer. An interrupted interview of
  // this array and mode comes back here: its questionnaire, at the question
  // where it stopped. A journal of anything else is left alone (the main
  // dialog resolves it before it opens this dialog), and then this session
  // writes none, so that it cannot overwrite it.
  bool OpenJournal() {
    if (mode_ == EntryMode::View) return false;
    InterviewJournal j;
    const JournalState state = ReadJournal(j);
    if (state == JournalState::Found && (j.arrayKod != arrayKod_ || j.isNew != (mode_ == EntryMode::Append)))
      return false;
    // Through the dialog's connection: its commits then leave what the
    // questionnaire keeps on that connection (counters, positions) valid.
    journal_ = connection_ ? std::make_unique<JournalWriter>(*connection_) : std::make_unique<JournalWriter>();
    if (state != JournalState::Found || !RestoreJournal(j, Q())) return false;
    current_ = std::clamp(j.current, 0, Tmpl().questionCount() - 1);
    history_.Clear();
    for (int32_t index : j.history) history_.Push(index);
    return true;
  }

  // After every accepted answer, once the dialog stands on the question it
  // moved to: one durable write.
  // A write that fails is told once, until one succeeds again: the interview
  // goes on, and its save stores it as ever.
  void Journal() {
    Questionnaire& q = Q();
    if (!journal_ || !q.modified) return;
    if (journal_->Write(MakeJournal(q, current_, history_.Entries()))) {
      q.journaled = true;
      journalFailed_ = false;
      return;
    }
    if (journalFailed_) return;
    journalFailed_ = true;
    MessageBoxText(this, LoadTextFilled(IDS_JOURNAL_FAILED, {journal_->LastError()}), IDS_WARNING, MB_OK);
  }

  void SetAnketaSpinRange() {
    const Questionnaire& q = Q();
    if (auto* spin = GetDlgItemAs<UpDownControl>(this, IDC_ANKETA_SPIN)) {
      if (Keyed())
        spin->SetRange(q.minKey, q.maxKey);
      else
        spin->SetRange(1, q.count);
    }
  }

  // The spinner stands on the questionnaire shown. Its range follows the
  // array, whose keys an edit of the key question may have changed.
  void SetAnketaSpinPos() {
    const Questionnaire& q = Q();
    SetAnketaSpinRange();
    if (auto* spin = GetDlgItemAs<UpDownControl>(this, IDC_ANKETA_SPIN)) spin->SetPos(Keyed() ? q.key : q.position);
  }

  void StartNew() {
    Q().StartNew();
    current_ = 0;
    history_.Clear();
  }

  bool OpenFirst() {
    Questionnaire& q = Q();
    if (!(Keyed() ? q.LoadByKey(q.minKey) : q.LoadByPosition(0))) return false;
    SetAnketaSpinPos();
    current_ = 0;
    history_.Clear();
    return true;
  }

  // A key, or a 0-based position; the current question stays.
  bool OpenAnother(int32_t number) {
    Questionnaire& q = Q();
    if (!Keyed() && number < 0) return false;
    if (!(Keyed() ? q.LoadByKey(number) : q.LoadByPosition(number))) return false;
    SetAnketaSpinPos();
    history_.Clear();
    return true;
  }

  // AcceptAnswer on what the controls hold; a refusal is shown here.
  bool Accept(int32_t& next) {
    AnswerEntry entry;
    entry.answerField = GetDlgItemText(this, IDC_ANSWER, EntryTextCapacity - 1);
    entry.textField = GetDlgItemText(this, IDC_TEXT, EntryTextCapacity - 1);
    entry.yes = IsDlgButtonChecked(this, IDC_YES);
    entry.no = IsDlgButtonChecked(this, IDC_NO);
    entry.dontKnow = IsDlgButtonChecked(this, IDC_DONT_KNOW);
    const AnswerDecision d = AcceptAnswer(Q(), current_, entry, mode_);
    if (!d.accepted) {
      MessageBoxText(this, RefusalText(d), IDS_ERROR, MB_OK);
      if (d.focus == EntryFocus::AnswerField) Focus(IDC_ANSWER);
      if (d.focus == EntryFocus::TextField) Focus(IDC_TEXT);
      // A yes/no question has no answer field: its radio buttons take the focus back.
      if (!GetFocusWindow() || !GetFocusWindow()->IsVisible()) FocusCheckedRadio();
      return false;
    }
    next = d.next;
    return true;
  }

  // Edit: the answer, then the questionnaire; false when the dialog stays.
  bool AcceptAndSave() {
    int32_t next = 0;
    if (!Accept(next)) return false;
    return Save(next);
  }

  // The rules first (the Errors dialog may ask), then the store. A failed
  // save shows the question to correct (or, after any other failure, the
  // one before `next`).
  bool Save(int32_t next) {
    Questionnaire& q = Q();
    int32_t questionNumber = next;
    bool saved = true;
    if (q.modified) {
      int32_t chosen = 0;
      if (!CheckRulesWithUser(q, chosen) && chosen != 0) {
        questionNumber = chosen;
        saved = false;
      } else {
        saved = connection_ && connection_->IsOpen() ? q.Save(*connection_) : q.Save();
      }
    }
    // The Errors dialog belongs to the main dialog: the entry dialog takes
    // the screen (and its title) back when it closes.
    if (IsWindow(this) && GetActiveWindow() != this) SetActiveWindow(this);
    if (saved) return true;
    ShowQuestion(questionNumber - 1);
    Journal();
    return false;
  }

  void Next() {
    int32_t next = 0;
    if (!Accept(next)) return;
    if (next < Tmpl().questionCount()) {
      history_.Push(current_);
      ShowQuestion(next);
      Journal();
      return;
    }
    if (mode_ != EntryMode::Append) {
      MessageBoxById(this, IDS_LAST_QUESTION, IDS_TITLE, MB_OK);
      ShowQuestion(current_);
      Journal();
      return;
    }
    // The last answer is journaled before the save, which may wait on the
    // Errors dialog.
    Journal();
    if (!Save(next)) return;
    if (ConfirmNewAnketa && MessageBoxById(this, IDS_NEW_QUESTIONNAIRE_QUESTION, IDS_QUESTION, MB_YESNO) != IDYES) {
      End();
      return;
    }
    StartNew();
    ShowQuestion(0);
  }

  void Prev() {
    int32_t unused = 0;
    if (!Accept(unused)) return;
    int32_t previous = 0;
    if (!history_.Pop(previous)) previous = std::max(current_ - 1, 0);
    ShowQuestion(previous);
    Journal();
  }

  void Close() {
    Questionnaire& q = Q();
    switch (mode_) {
      case EntryMode::Edit: {
        int32_t next = 0;
        if (!Accept(next)) return;
        if (q.modified && !Save(next)) return;
        break;
      }
      case EntryMode::View: break;
      case EntryMode::Append:
        if (q.modified &&
            MessageBoxById(this, IDS_QUESTIONNAIRE_NOT_FINISHED, IDS_WARNING, MB_YESNO | MB_DEFBUTTON2) != IDYES)
          return;
        // Left without saving on purpose: the journal goes with it.
        if (journal_ && q.journaled && journal_->End()) q.journaled = false;
        DeleteArrayIfEmpty(arrayKod_);
        break;
    }
    End();
  }

  void Select() {
    const Question& question = Tmpl().questions[static_cast<size_t>(current_)];
    std::u16string text = GetDlgItemText(this, IDC_ANSWER, EntryTextCapacity);
    NormalizeBlanks(text);
    if (question.type == MultipleChoice) {
      if (SelectAlternatives(this, text)) SetDlgItemText(this, IDC_ANSWER, text);
    } else if (question.type == SingleChoice || question.IsClassifier()) {
      int32_t code = 0;
      if (!ParseWholeNumber(text, code)) code = 0;
      const bool chosen = question.type == SingleChoice ? SelectAlternative(this, code)
                                                        : SelectClassifierCode(this, question.type, code);
      if (chosen) SetDlgItemText(this, IDC_ANSWER, FormatW(u"%d", code));
    } else {
      return;
    }
    Focus(IDC_ANSWER);
    // Typing goes on after the chosen codes.
    if (auto* answer = GetDlgItemAs<EditControl>(this, IDC_ANSWER)) answer->SetSel(-1, -1);
  }

  void AnswerChanged() {
    if (showing_) return;
    const Question& question = Tmpl().questions[static_cast<size_t>(current_)];
    std::u16string text = GetDlgItemText(this, IDC_ANSWER, 100);
    NormalizeBlanks(text);
    int32_t code = 0;
    if (question.IsClassifier()) {
      ShowClassifierValue(question, CodeOfText(text, code) && !text.empty() ? &code : nullptr);
      return;
    }
    if (question.type != SingleChoice) return;
    if (CodeOfText(text, code)) ShowAlternativeName(code, true);
  }

  // Under a classifier answer, the value its code stands for, so that the
  // interviewer can confirm it (the settlement, not just its number).
  void ShowClassifierValue(const Question& question, const int32_t* code) {
    SetDlgItemText(this, IDC_ALTERNATIVE_NAME, code ? ClassifierValueText(question.type, *code) : std::u16string());
    ShowDlgItem(this, IDC_ALTERNATIVE_NAME, true);
  }

  void ShowAlternativeName(int32_t code, bool showName) {
    if (!currentQuestion) return;
    const AlternativeNameView v = DecideAlternativeName(*currentQuestion, code);
    SetDlgItemText(this, IDC_ALTERNATIVE_NAME, showName ? v.name : std::u16string());
    ShowDlgItem(this, IDC_TEXT_LABEL, v.textShown);
    ShowDlgItem(this, IDC_TEXT, v.textShown);
  }

  void NumberPrompt() {
    const Questionnaire& q = Q();
    const bool keyed = Keyed();
    int32_t number = keyed ? q.key : q.position;
    if (!AskNumber(this, IDS_ENTER_QUESTIONNAIRE_NUMBER, keyed ? q.minKey : 1, keyed ? q.maxKey : q.count, number))
      return;
    if (keyed) {
      if (!QuestionnaireKeyExists(arrayKod_, number)) {
        MessageBoxById(this, IDS_KEY_NOT_FOUND, IDS_ERROR, MB_OK);
        return;
      }
    } else if (number < 1 || number > q.count) {
      return;  // no questionnaire has that number: nothing changes
    }
    if (mode_ == EntryMode::Edit && !AcceptAndSave()) return;
    const int32_t shownKey = q.key, shownPosition = q.position;
    if (!OpenAnother(keyed ? number : number - 1)) {
      // A load that failed half-way has replaced the questionnaire in memory:
      // the one shown comes back, so that what is saved later is what the
      // screen shows.
      if (q.kod != shownKod_) {
        if (!OpenAnother(keyed ? shownKey : shownPosition - 1)) {
          MessageBoxById(this, IDS_ERROR_OPENING_QUESTIONNAIRE, IDS_ERROR, MB_OK);
          End();
          return;
        }
        ShowQuestion(current_);
      }
      return;
    }
    ShowQuestion(current_);
  }

  void ShowQuestion(int32_t index);

  EntrySession* session_ = nullptr;  // the launcher's, for the dialog's lifetime
  int32_t arrayKod_ = 0;
  EntryMode mode_ = EntryMode::Append;
  int32_t current_ = 0;
  int32_t shownKod_ = 0;  // KOD of the questionnaire on the screen
  QuestionHistory history_;
  std::unique_ptr<JournalWriter> journal_;  // Append and Edit
  bool journalFailed_ = false;
  ShellActivateInfo activation_;
  LayoutEntry entries_[std::size(EntryLayout)] = {};
  DialogLayout layout_;
  bool showing_ = false;  // ShowQuestion is filling the controls
  std::unique_ptr<DbConnection> connection_;
};

void EntryDialogProc::ShowQuestion(int32_t index) {
  Questionnaire& q = Q();
  const Template& tmpl = Tmpl();
  index = std::clamp(index, 0, tmpl.questionCount() - 1);
  current_ = index;
  shownKod_ = q.kod;
  currentQuestion = &tmpl.questions[static_cast<size_t>(index)];
  const QuestionView v = DecideQuestionView(q, index, mode_);

  // What was said about the last question's field goes with it.
  HideFullText();
  showing_ = true;
  SetDlgItemText(this, IDC_QUESTION_TEXT, v.questionText);
  SetDlgItemText(this, IDC_QUESTION_NUMBER, v.questionNumber);
  SetDlgItemText(this, IDC_ANKETA_NUMBER, v.anketaNumber);
  if (auto* spin = GetDlgItemAs<UpDownControl>(this, IDC_QUESTION_SPIN)) spin->SetPos(index + 1);
  ShowDlgItem(this, IDC_PREV, v.prevShown);

  auto* answer = GetDlgItemAs<EditControl>(this, IDC_ANSWER);
  auto* text = GetDlgItemAs<EditControl>(this, IDC_TEXT);
  if (answer) {
    answer->SetNumberOnly(v.numberOnly);
    answer->SetLimitText(v.answerLimit);
  }
  if (text) text->SetLimitText(AnswerTextLimit);
  SetDlgItemText(this, IDC_ANSWER, v.answerText);
  SetDlgItemText(this, IDC_TEXT, v.textText);
  SetDlgItemText(this, IDC_ALTERNATIVE_NAME, v.alternativeName);
  for (int id : {IDC_YES, IDC_NO, IDC_DONT_KNOW, IDC_NO_ANSWER}) CheckDlgButton(this, id, id == v.checkedRadio);
  ShowDlgItem(this, IDC_YES, v.yesShown);
  ShowDlgItem(this, IDC_NO, v.noShown);
  ShowDlgItem(this, IDC_DONT_KNOW, v.dontKnowShown);
  ShowDlgItem(this, IDC_NO_ANSWER, v.noAnswerShown);
  ShowDlgItem(this, IDC_ALTERNATIVE_NAME, v.alternativeNameShown);
  ShowDlgItem(this, IDC_ANSWER_LABEL, v.answerShown);
  ShowDlgItem(this, IDC_ANSWER, v.answerShown);
  ShowDlgItem(this, IDC_TEXT_LABEL, v.textShown);
  ShowDlgItem(this, IDC_TEXT, v.textShown);
  if (currentQuestion->IsClassifier()) {
    int32_t code = 0;
    const bool answered = !v.answerText.empty() && CodeOfText(v.answerText, code);
    ShowClassifierValue(*currentQuestion, answered ? &code : nullptr);
  }

  ShowInputPanel(v.panelShown);
  ShellInitDialog(this, -1, false);

  ShowDlgItem(this, IDC_SELECT, v.selectShown);
  ShowDlgItem(this, IDC_CLEAR, v.clearShown);
  if (answer) answer->SetReadOnly(v.readOnly);
  if (text) text->SetReadOnly(v.readOnly);
  for (int id : {IDC_YES, IDC_NO, IDC_DONT_KNOW, IDC_NO_ANSWER}) EnableDlgItem(this, id, !v.readOnly);
  showing_ = false;
  Focus(v.focus);
  // A stored answer is selected, so that the first key replaces it: typing
  // "1" over "17" must not give an accepted "117".
  if (v.focus == IDC_ANSWER && answer && !v.answerText.empty()) answer->SelectAll();
  if (v.focus == IDC_TEXT && text && !v.textText.empty()) text->SelectAll();
}

}  // namespace

const Question* EntryCurrentQuestion() { return currentQuestion; }
void SetEntryCurrentQuestion(const Question* question) { currentQuestion = question; }

void RunEntryDialog(WindowHandle owner, EntrySession& session) {
  CurrentUiHost().RunDialog(IDD_ENTRY, owner, reinterpret_cast<intptr_t>(&session));
}

Template& LaunchTemplate() {
  static Template launched;
  return launched;
}

Questionnaire& LaunchQuestionnaire() {
  static Questionnaire launched;
  return launched;
}

void AppendToArray(int32_t arrayKod) {
  EntrySession session{EntryMode::Append, arrayKod, LaunchTemplate(), LaunchQuestionnaire()};
  RunEntryDialog(MainDialog, session);
}

void BrowseArray(int32_t arrayKod, bool readOnly) {
  EntrySession session{readOnly ? EntryMode::View : EntryMode::Edit, arrayKod, LaunchTemplate(), LaunchQuestionnaire()};
  RunEntryDialog(MainDialog, session);
}

void RegisterEntryDialogClass() {
  RegisterDialogClass(IDD_ENTRY, [] { return std::make_unique<EntryDialogProc>(); });
}
