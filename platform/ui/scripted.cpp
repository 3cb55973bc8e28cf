// The scripted user of the window tests: the actions queued for each dialog,
// the answers to message boxes, and dialogs stood in for.
#include <QAbstractItemView>
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionViewItem>

#include "platform/ui/internal.h"
#include "platform/ui/scripted_user.h"

namespace {
// Plays the part of a person at the screen during tests. A ScriptedUser makes itself current when
// constructed; TakeAction, FindStandIn and AnswerFor then hand out what the test prepared. An
// action receives a ScriptedDialog, whose methods look a control up by id and drive it through its
// User functions or through Qt events, so that the dialog is notified. A gesture that finds no
// suitable control goes through Problem into the current user's list instead of stopping the run.
// The free functions at the end pass over missing controls silently.
ScriptedUser* currentUser = nullptr;

std::string Narrow(std::u16string_view s) { return ToQ(s).toStdString(); }
}  // namespace

ScriptedUser* CurrentScriptedUser() { return currentUser; }

// Nested users form a chain through previous_, so they must be destroyed in reverse order of
// construction, as locals are; otherwise a destructor would restore a pointer to a user already
// gone.
ScriptedUser::ScriptedUser() : previous_(currentUser) { currentUser = this; }
ScriptedUser::~ScriptedUser() { currentUser = previous_; }

void ScriptedUser::OnDialog(int id, Action action) { actions_[id].push_back(std::move(action)); }
void ScriptedUser::OnEveryDialog(int id, Action action) { everyTime_[id] = std::move(action); }
void ScriptedUser::StandIn(int id, StandInFn standIn) { standIns_[id] = std::move(standIn); }
void ScriptedUser::Answer(int answer) { answers_.push_back(answer); }

// Counts only queued actions; one set by OnEveryDialog is not included.
size_t ScriptedUser::PendingActions(int id) const {
  auto it = actions_.find(id);
  return it == actions_.end() ? 0 : it->second.size();
}

std::vector<std::u16string> ScriptedUser::BoxTexts() const {
  std::vector<std::u16string> out;
  for (const auto& b : boxes) out.push_back(b.text);
  return out;
}

// Queued actions go first, in order, and are used up; after them the standing action serves as
// often as asked. With A queued and B standing, three openings run A, B, B. On false, action is
// left untouched.
bool ScriptedUser::TakeAction(int id, Action& action) {
  auto it = actions_.find(id);
  if (it != actions_.end() && !it->second.empty()) {
    action = std::move(it->second.front());
    it->second.pop_front();
    return true;
  }
  auto every = everyTime_.find(id);
  if (every != everyTime_.end()) {
    // Copied, not moved, because later openings need it again.
    action = every->second;
    return true;
  }
  return false;
}

bool ScriptedUser::FindStandIn(int id, StandInFn& standIn) const {
  auto it = standIns_.find(id);
  if (it == standIns_.end()) return false;
  standIn = it->second;
  return true;
}

// Tries the queue first, then onMessageBox. With neither, scripted becomes false and the returned
// 0 is only a filler, so the caller must test scripted before using the result.
int ScriptedUser::AnswerFor(const ShownMessageBox& box, bool& scripted) {
  scripted = true;
  if (!answers_.empty()) {
    int a = answers_.front();
    answers_.pop_front();
    return a;
  }
  if (onMessageBox) return onMessageBox(box);
  scripted = false;
  return 0;
}

// ---------------------------------------------------------------------------

namespace {
void Problem(const Dialog& d, const std::string& what) {
  if (ScriptedUser* u = CurrentScriptedUser())
    u->problems.push_back("dialog " + std::to_string(d.TemplateId()) + ": " + what);
}
}  // namespace

// The window test has to come first: the dialog may already be destroyed, and Impl() would then be
// called on a dead object. A dialog that has ended but still exists counts as closed.
bool ScriptedDialog::IsOpen() const { return IsWindow(dialog_) && !dialog_->Impl().ended; }

std::u16string ScriptedDialog::Text(int id) const { return GetDlgItemText(dialog_, id); }

bool ScriptedDialog::IsVisible(int id) const {
  Window* c = GetDlgItem(dialog_, id);
  return c && c->IsVisible();
}

bool ScriptedDialog::IsEnabled(int id) const {
  Window* c = GetDlgItem(dialog_, id);
  return c && c->IsEnabled();
}

bool ScriptedDialog::IsChecked(int id) const { return IsDlgButtonChecked(dialog_, id); }

// Tries the id as each of the three list kinds in turn. An id that is none of them gives an empty
// result, the same as an empty list.
std::vector<std::u16string> ScriptedDialog::Items(int id) const {
  std::vector<std::u16string> out;
  if (auto* l = GetDlgItemAs<ListBoxControl>(dialog_, id))
    for (int i = 0; i < l->GetCount(); ++i) out.push_back(l->GetItemText(i));
  else if (auto* c = GetDlgItemAs<ComboBoxControl>(dialog_, id))
    for (int i = 0; i < c->GetCount(); ++i) out.push_back(c->GetItemText(i));
  else if (auto* v = GetDlgItemAs<ListViewControl>(dialog_, id))
    for (int i = 0; i < v->GetItemCount(); ++i) out.push_back(v->GetItemText(i, 0));
  return out;
}

int ScriptedDialog::Selection(int id) const {
  if (auto* l = GetDlgItemAs<ListBoxControl>(dialog_, id)) return l->GetCurSel();
  if (auto* c = GetDlgItemAs<ComboBoxControl>(dialog_, id)) return c->GetCurSel();
  if (auto* v = GetDlgItemAs<ListViewControl>(dialog_, id)) return v->GetNextSelected();
  return -1;
}

// Goes through UserSetText, not SetText, so that the limits on typing apply; the window tests
// expect "1a2b3" typed into a number field to leave "123".
void ScriptedDialog::Type(int id, std::u16string_view text) {
  auto* e = GetDlgItemAs<EditControl>(dialog_, id);
  if (!e || !e->IsVisible()) return Problem(*dialog_, "no visible edit " + std::to_string(id) + " to type into");
  e->SetFocus();
  e->UserSetText(text);
}

void ScriptedDialog::TypeMore(int id, std::u16string_view text) {
  auto* e = GetDlgItemAs<EditControl>(dialog_, id);
  if (!e || !e->IsVisible()) return Problem(*dialog_, "no visible edit " + std::to_string(id) + " to type into");
  e->SetFocus();
  // The new text has to land after what is there, so the caret is placed first: "x9" with "y"
  // typed gives "x9y".
  e->SetSel(-1, -1);
  e->UserType(text);
}

void ScriptedDialog::PressKey(int virtualKey) {
  int key = 0;
  switch (virtualKey) {
    case VK_TAB: key = Qt::Key_Tab; break;
    case VK_RETURN: key = Qt::Key_Return; break;
    case VK_ESCAPE: key = Qt::Key_Escape; break;
    case VK_LEFT: key = Qt::Key_Left; break;
    case VK_UP: key = Qt::Key_Up; break;
    case VK_RIGHT: key = Qt::Key_Right; break;
    case VK_DOWN: key = Qt::Key_Down; break;
    default: return Problem(*dialog_, "no key " + std::to_string(virtualKey));
  }
  Window* focused = GetFocusWindow();
  QWidget* target = focused && focused->Widget() ? focused->Widget() : dialog_->Widget();
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
  // sendEvent delivers at once and takes no ownership, so the events can live on the stack;
  // postEvent would need them on the heap.
  QApplication::sendEvent(target, &press);
  QApplication::sendEvent(target, &release);
}

void ScriptedDialog::PressKeys(std::u16string_view characters) {
  for (char16_t c : characters) {
    // Looked up again for each character, because a key may move the focus.
    Window* focused = GetFocusWindow();
    QWidget* target = focused && focused->Widget() ? focused->Widget() : dialog_->Widget();
    const QChar ch(c);
    // Qt names the keys of letters and digits by their upper-case character.
    const int key = c < 0x80 ? static_cast<int>(ch.toUpper().unicode()) : static_cast<int>(Qt::Key_unknown);
    // The key code is upper case but the text keeps the character as given: 'a' goes out as
    // Qt::Key_A with the text "a".
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(ch));
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(ch));
    QApplication::sendEvent(target, &press);
    QApplication::sendEvent(target, &release);
  }
}

// Qt's isEnabled is also false when a parent widget is disabled, so a button inside a disabled
// dialog is refused too.
void ScriptedDialog::Press(int id) {
  auto* b = GetDlgItemAs<ButtonControl>(dialog_, id);
  if (!b || !b->IsVisible() || !b->Widget()->isEnabled())
    return Problem(*dialog_, "button " + std::to_string(id) + " cannot be pressed");
  b->UserClick();
}

// Clicks instead of setting the state, so the dialog is notified and the conditions of Press
// apply. A box already in the wanted state is left alone, since a click would toggle it away.
void ScriptedDialog::SetCheck(int id, bool checked) {
  auto* b = GetDlgItemAs<ButtonControl>(dialog_, id);
  if (!b) return Problem(*dialog_, "no box " + std::to_string(id));
  if (b->IsChecked() != checked) Press(id);
}

void ScriptedDialog::Tap(int id) {
  auto* s = GetDlgItemAs<StaticControl>(dialog_, id);
  if (!s || !s->IsVisible()) return Problem(*dialog_, "no visible static " + std::to_string(id));
  s->UserClick();
}

void ScriptedDialog::Select(int id, int index) {
  if (auto* l = GetDlgItemAs<ListBoxControl>(dialog_, id)) return l->UserSelect(index);
  if (auto* c = GetDlgItemAs<ComboBoxControl>(dialog_, id)) return c->UserSelect(index);
  if (auto* v = GetDlgItemAs<ListViewControl>(dialog_, id)) return v->UserClick(index);
  Problem(*dialog_, "no list " + std::to_string(id));
}

// Compares whole texts exactly and takes the first of duplicates; in a list view only column 0
// counts.
bool ScriptedDialog::SelectText(int id, std::u16string_view text) {
  auto items = Items(id);
  for (size_t i = 0; i < items.size(); ++i)
    if (items[i] == text) {
      Select(id, static_cast<int>(i));
      return true;
    }
  Problem(*dialog_, "list " + std::to_string(id) + " has no item \"" + Narrow(text) + "\"");
  return false;
}

void ScriptedDialog::DoubleClick(int id, int index) {
  if (auto* l = GetDlgItemAs<ListBoxControl>(dialog_, id)) return l->UserDoubleClick(index);
  if (auto* v = GetDlgItemAs<ListViewControl>(dialog_, id)) return v->UserDoubleClick(index);
  Problem(*dialog_, "no list " + std::to_string(id) + " to double-tap");
}

void ScriptedDialog::ClickColumn(int id, int column) {
  if (auto* v = GetDlgItemAs<ListViewControl>(dialog_, id)) return v->UserClickColumn(column);
  Problem(*dialog_, "no list view " + std::to_string(id));
}

void ScriptedDialog::ToggleItemCheck(int id, int index) {
  if (auto* v = GetDlgItemAs<ListViewControl>(dialog_, id)) return v->UserToggleCheck(index);
  Problem(*dialog_, "no list view " + std::to_string(id));
}

void ScriptedDialog::TapItem(int id, int index, bool onBox) {
  auto* v = GetDlgItemAs<ListViewControl>(dialog_, id);
  auto* view = v ? qobject_cast<QAbstractItemView*>(v->Widget()) : nullptr;
  if (!view || !v->IsVisible()) return Problem(*dialog_, "no list view " + std::to_string(id) + " to tap");
  const QModelIndex item = view->model()->index(index, 0);
  // Scrolling comes first because the rectangle is in viewport coordinates and moves with the
  // scroll position.
  view->scrollTo(item);
  const QRect rect = view->visualRect(item);
  QStyleOptionViewItem option;
  option.initFrom(view);
  option.rect = rect;
  // The style works out a check box's place from the option, so the option has to say that the
  // item has one.
  option.features |= QStyleOptionViewItem::HasCheckIndicator;
  const QRect box = view->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, view);
  // Beside the box means 20 pixels right of it, but at least 2 inside the row's right end. With
  // the box ending at 18, a row ending at 200 is tapped at 38 and a row ending at 30 at 28.
  const QPoint at = onBox ? box.center() : QPoint(std::min(rect.right() - 2, box.right() + 20), rect.center().y());
  const QPoint global = view->viewport()->mapToGlobal(at);
  QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(view->viewport(), &press);
  QApplication::sendEvent(view->viewport(), &release);
}

void ScriptedDialog::Step(int id, int direction) {
  if (auto* u = GetDlgItemAs<UpDownControl>(dialog_, id)) return u->UserStep(direction);
  Problem(*dialog_, "no up-down " + std::to_string(id));
}

void ScriptedDialog::Close() { SendMessage(dialog_, WM_CLOSE); }

bool ScriptedDialog::Screenshot(const std::string& pngPath) const { return SaveScreenshot(dialog_, pngPath); }

// ---------------------------------------------------------------------------
// Dialog items by id.

std::u16string GetDlgItemText(WindowHandle dialog, int id, int maxChars) {
  Window* c = GetDlgItem(dialog, id);
  if (!c) return {};
  std::u16string t = c->Text();
  // A negative maxChars means no limit. The count is in UTF-16 units: 3 turns "abcde" into "abc".
  if (maxChars >= 0 && t.size() > static_cast<size_t>(maxChars)) t.resize(static_cast<size_t>(maxChars));
  return t;
}

void SetDlgItemText(WindowHandle dialog, int id, std::u16string_view text) {
  if (Window* c = GetDlgItem(dialog, id)) c->SetText(text);
}

bool IsDlgButtonChecked(WindowHandle dialog, int id) {
  auto* b = GetDlgItemAs<ButtonControl>(dialog, id);
  return b && b->IsChecked();
}

void CheckDlgButton(WindowHandle dialog, int id, bool checked) {
  if (auto* b = GetDlgItemAs<ButtonControl>(dialog, id)) b->SetCheck(checked);
}

void ShowDlgItem(WindowHandle dialog, int id, bool show) {
  if (Window* c = GetDlgItem(dialog, id)) c->Show(show);
}

void EnableDlgItem(WindowHandle dialog, int id, bool enable) {
  if (Window* c = GetDlgItem(dialog, id)) c->Enable(enable);
}
