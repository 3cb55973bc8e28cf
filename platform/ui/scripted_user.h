// A user who is told in advance what to do, for UI tests on Qt's offscreen
// platform. While a ScriptedUser exists, every modal dialog that opens runs
// the next action queued for its resource id once it is on the screen, and
// every message box is recorded and answered from the queued answers.
//
// Nothing may wait for a person: a dialog without an action, or still open
// after its action returned, is ended with IDCANCEL, and a Yes/No box without
// an answer gets IDNO; each such case is listed in `problems`, which a test
// expects to be empty. An OK box without an answer is simply answered OK.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/ui/ui.h"

struct ShownMessageBox {
  WindowHandle owner = nullptr;
  int ownerDialogId = 0;  // resource id of the owner when it is a dialog
  std::u16string text;
  std::u16string caption;
  unsigned flags = 0;
  int answer = 0;
};

// What an action works with: the dialog on the screen, driven as a user
// would drive it (taps and typing that notify the dialog as the real ones do).
class ScriptedDialog {
 public:
  explicit ScriptedDialog(Dialog* dialog) : dialog_(dialog) {}
  Dialog& dialog() const { return *dialog_; }
  int Id() const { return dialog_->TemplateId(); }
  std::u16string Title() const { return dialog_->Text(); }
  bool IsOpen() const;

  // Reading what the user sees.
  std::u16string Text(int id) const;
  bool IsVisible(int id) const;
  bool IsEnabled(int id) const;
  bool IsChecked(int id) const;
  // Items of a list box, combo box or list view (column 0).
  std::vector<std::u16string> Items(int id) const;
  int Selection(int id) const;  // -1 when none

  // Acting.
  void Type(int id, std::u16string_view text);      // replaces the edit's text
  void TypeMore(int id, std::u16string_view text);  // types at the end
  void Press(int id);                               // a button
  void SetCheck(int id, bool checked);              // taps a box when it differs
  void Tap(int id);                                 // a static with SS_NOTIFY
  void Select(int id, int index);                   // list box, combo, list view
  bool SelectText(int id, std::u16string_view text);
  void DoubleClick(int id, int index);
  void ClickColumn(int id, int column);
  void ToggleItemCheck(int id, int index);
  // A finger on a list view's row, on its text or on its box (real mouse events).
  void TapItem(int id, int index, bool onBox = false);
  void Step(int id, int direction);  // an up-down's arrow
  void Close();                      // the system's close request
  // A key pressed on the hardware keyboard (VK_*), to whatever has the focus.
  void PressKey(int virtualKey);
  // Characters typed on the hardware keyboard, one key event each, to
  // whatever has the focus (they replace a selection, as real keys do).
  void PressKeys(std::u16string_view characters);
  bool Screenshot(const std::string& pngPath) const;

 private:
  Dialog* dialog_;
};

class ScriptedUser {
 public:
  using Action = std::function<void(ScriptedDialog&)>;
  using StandInFn = std::function<intptr_t(WindowHandle owner, intptr_t param)>;

  // Installs itself; the previous scripted user (if any) comes back at the end.
  ScriptedUser();
  ~ScriptedUser();
  ScriptedUser(const ScriptedUser&) = delete;
  ScriptedUser& operator=(const ScriptedUser&) = delete;

  // The next opening of dialog `id` runs `action` (several queue in order).
  void OnDialog(int id, Action action);
  // Every opening of dialog `id` that has no queued action runs `action`.
  void OnEveryDialog(int id, Action action);
  // Dialog `id` is not created at all: `standIn` plays its part and returns
  // its result (for dialogs of other modules, such as the entry dialog).
  void StandIn(int id, StandInFn standIn);

  // Answers for the next message boxes, in order.
  void Answer(int answer);
  // Asked for boxes without a queued answer; returns the answer.
  std::function<int(const ShownMessageBox&)> onMessageBox;

  std::vector<ShownMessageBox> boxes;  // every message box shown
  std::vector<int> dialogsOpened;      // resource ids, in opening order
  std::vector<std::string> problems;   // waits that nobody scripted

  size_t PendingAnswers() const { return answers_.size(); }
  size_t PendingActions(int id) const;
  // Texts of the recorded boxes, for compact checks.
  std::vector<std::u16string> BoxTexts() const;

  // Used by the window layer.
  bool TakeAction(int id, Action& action);
  bool FindStandIn(int id, StandInFn& standIn) const;
  int AnswerFor(const ShownMessageBox& box, bool& scripted);

 private:
  std::map<int, std::deque<Action>> actions_;
  std::map<int, Action> everyTime_;
  std::map<int, StandInFn> standIns_;
  std::deque<int> answers_;
  ScriptedUser* previous_ = nullptr;
};

// The scripted user in force, or null.
ScriptedUser* CurrentScriptedUser();
