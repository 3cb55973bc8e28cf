// Statics, icons, buttons, edits and up-down controls, and the creation of
// controls from their template entries.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <QToolButton>
#include <QValidator>
#include <algorithm>
#include <map>

#include "platform/ui/internal.h"

// Turns control templates into Qt widgets that behave like the handheld's controls, and sends what
// the user does with them to the dialog as notifications. CreateControl picks a widget by the
// template's kind, gives text-bearing windows their getText and setText closures, and calls
// SetupControl to fill the common fields, register the window and place it. State such as limits
// and ranges lives in the widget, and the control methods reach it by casting Widget(), so style
// and widget class must agree. AttachUpDownBuddies needs the finished child list, since it pairs
// an up-down with the child before it. Focus movement and the Enter key work over the same
// children.
std::unique_ptr<Window> CreateListBox(Window* dialog, const ControlTemplate& t);
std::unique_ptr<Window> CreateComboBox(Window* dialog, const ControlTemplate& t);
std::unique_ptr<Window> CreateListView(Window* dialog, const ControlTemplate& t);

namespace {

// The map is built on first use, so icons can be registered during static initialisation, whatever
// the order of the source files.
std::map<int, std::pair<const unsigned char*, size_t>>& Icons() {
  static std::map<int, std::pair<const unsigned char*, size_t>> icons;
  return icons;
}

// True for an empty text, so that a digits-only edit can be cleared. Only 0 to 9 pass, not the
// digits of other scripts.
bool AllDigits(const QString& s) {
  for (QChar c : s)
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
  return true;
}

// ---- statics

class StaticLabel : public QLabel {
 public:
  StaticLabel(QWidget* parent, Window* w) : QLabel(parent), window_(w) {}
  // The text as it was set, with its '&' and uncut; getText answers from here, because the label
  // itself may hold a shortened form.
  std::u16string raw;

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override {
    QLabel::mouseReleaseEvent(e);
    // Qt delivers the release to the widget that was pressed even if the pointer has left it, so
    // the position test lets the user slide off to cancel.
    if ((window_->Style() & SS_NOTIFY) && e->button() == Qt::LeftButton && rect().contains(e->pos()))
      NotifyCommand(window_, STN_CLICKED);
  }

 private:
  Window* window_;
};

// ---- edits

class EditState {
 public:
  // Counted in UTF-16 units; 0 means no limit. In a multi-line edit a line break counts as one
  // here.
  int limit = 0;
  bool numberOnly = false;
};

// Refuses what the user may not type; text set by the program is kept as it is.
class EditValidator : public QValidator {
 public:
  explicit EditValidator(EditState* s, QObject* parent) : QValidator(parent), state_(s) {}
  // Nothing is ever Intermediate: QLineEdit undoes an edit that comes out Invalid. With a limit of
  // 3, "123" is accepted and a fourth character is refused.
  State validate(QString& input, int&) const override {
    if (state_->numberOnly && !AllDigits(input)) return Invalid;
    if (state_->limit > 0 && input.size() > state_->limit) return Invalid;
    return Acceptable;
  }

 private:
  EditState* state_;
};

// Holds a function rather than a string, so the text is asked for anew at each refusal.
std::function<std::u16string()>& DigitsOnlyText() {
  static std::function<std::u16string()> text;
  return text;
}

// A letter typed into a digits-only edit is refused, and the user is told
// why instead of seeing it vanish.
void TellDigitsOnly(QWidget* edit) {
  const std::u16string text = DigitsOnlyText() ? DigitsOnlyText()() : std::u16string();
  if (!text.empty()) ShowFullText(edit, QPoint(4, edit->height()), ToQ(text));
}

// Keys such as Backspace or Return carry a control character, which is not printable, so they are
// not taken for a refused letter.
bool RefusedAsNotDigit(const EditState& state, const QString& typed) {
  return state.numberOnly && !typed.isEmpty() && typed.at(0).isPrint() && !AllDigits(typed);
}

class LineEdit : public QLineEdit {
 public:
  LineEdit(QWidget* parent) : QLineEdit(parent) {}
  EditState state;

 protected:
  // Only shows the hint; the refusal itself is made by EditValidator when the base class handles
  // the key. Control combinations are shortcuts, not typing, and give no hint.
  void keyPressEvent(QKeyEvent* e) override {
    if (!isReadOnly() && !(e->modifiers() & Qt::ControlModifier) && RefusedAsNotDigit(state, e->text()))
      TellDigitsOnly(this);
    QLineEdit::keyPressEvent(e);
  }
};

// QPlainTextEdit has no validator or length limit, so keys, pasted text and UserType all pass
// their text through Admissible before inserting it.
class PlainEdit : public QPlainTextEdit {
 public:
  PlainEdit(QWidget* parent, bool wantReturn) : QPlainTextEdit(parent), wantReturn_(wantReturn) {
    setTabChangesFocus(true);
  }
  EditState state;
  // True while setText replaces the text, which keeps the textChanged handler from sending
  // EN_CHANGE.
  bool programmatic = false;

  // Whether `text` may be inserted in place of the selection.
  QString Admissible(const QString& text) const {
    // The selection will be replaced, so its length is taken off first. With a limit of 5 and "cd"
    // selected in "abcd", the count starts at 2 and "wxyz" yields "wxy". Non-digits are skipped
    // without using up the limit, so "1a2" gives "12" in a digits-only edit.
    QString out;
    const int selected = textCursor().selectedText().size();
    int length = static_cast<int>(toPlainText().size()) - selected;
    for (QChar c : text) {
      if (state.numberOnly && (c < QLatin1Char('0') || c > QLatin1Char('9'))) continue;
      if (state.limit > 0 && length >= state.limit) break;
      out += c;
      ++length;
    }
    return out;
  }

 protected:
  void keyPressEvent(QKeyEvent* e) override {
    const bool enter = e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
    // Ctrl+Enter passes this test and inserts a line break even in an edit without ES_WANTRETURN.
    if (enter && !wantReturn_ && !(e->modifiers() & Qt::ControlModifier)) {
      e->ignore();  // the dialog's default button takes it
      return;
    }
    if (enter) {
      // Admissible returns nothing for a line break in a digits-only edit or at the limit; the key
      // is then swallowed.
      if (!isReadOnly() && !Admissible(QStringLiteral("\n")).isEmpty()) insertPlainText(QStringLiteral("\n"));
      return;
    }
    const QString text = e->text();
    // Printable keys end here and never reach the base class, which would insert them unfiltered.
    // Arrows, deletion and Ctrl shortcuts go on to it.
    if (!text.isEmpty() && text.at(0).isPrint() && !(e->modifiers() & Qt::ControlModifier)) {
      if (!isReadOnly()) {
        if (RefusedAsNotDigit(state, text)) TellDigitsOnly(this);
        QString ok = Admissible(text);
        if (!ok.isEmpty()) insertPlainText(ok);
      }
      return;
    }
    QPlainTextEdit::keyPressEvent(e);
  }
  // Qt brings both paste and drop through here. Only the plain text is used, and a text that is
  // too long is cut to what fits, not refused whole.
  void insertFromMimeData(const QMimeData* source) override {
    if (source && source->hasText() && !isReadOnly()) insertPlainText(Admissible(source->text()));
  }

 private:
  bool wantReturn_;
};

QString ToEditText(std::u16string_view text) {
  QString s = ToQ(text);
  // The pairs must go first: replacing lone CRs before them would turn each CR LF into two line
  // breaks.
  s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  s.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return s;
}

// The reverse of ToEditText for reading back. Each line break grows by one character, so "a\nb" of
// length 3 comes out with length 4; SetSel has to allow for that.
std::u16string FromEditText(const QString& text) {
  QString s = text;
  s.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
  return FromQ(s);
}

// ---- up-down

class UpDownWidget : public QWidget {
 public:
  UpDownWidget(QWidget* parent, UpDownControl* w, bool horizontal) : QWidget(parent), window_(w) {
    dec = new QToolButton(this);
    inc = new QToolButton(this);
    dec->setArrowType(horizontal ? Qt::LeftArrow : Qt::DownArrow);
    inc->setArrowType(horizontal ? Qt::RightArrow : Qt::UpArrow);
    horizontal_ = horizontal;
    // Auto-repeat makes a held button emit clicked again and again, each time one UserStep.
    // Without focus of their own, the buttons leave the caret in the buddy.
    for (QToolButton* b : {dec, inc}) {
      b->setAutoRepeat(true);
      b->setFocusPolicy(Qt::NoFocus);
    }
    QObject::connect(dec, &QToolButton::clicked, [this] { window_->UserStep(-1); });
    QObject::connect(inc, &QToolButton::clicked, [this] { window_->UserStep(+1); });
  }
  QToolButton* dec;
  QToolButton* inc;
  // The maximum may lie below the minimum; that reverses the direction of the buttons.
  int minimum = 0, maximum = 100, pos = 0;
  // Serial of the buddy, 0 for none. A serial instead of a pointer lets Buddy() notice that the
  // window has gone.
  uint64_t buddy = 0;

 protected:
  // The second button takes the remainder, so an odd size leaves no gap: a width of 15 is split
  // into 7 and 8.
  void resizeEvent(QResizeEvent*) override {
    if (horizontal_) {
      dec->setGeometry(0, 0, width() / 2, height());
      inc->setGeometry(width() / 2, 0, width() - width() / 2, height());
    } else {
      inc->setGeometry(0, 0, width(), height() / 2);
      dec->setGeometry(0, height() / 2, width(), height() - height() / 2);
    }
  }

 private:
  UpDownControl* window_;
  bool horizontal_ = false;
};

UpDownWidget* UpDownOf(const UpDownControl* w) { return static_cast<UpDownWidget*>(w->Widget()); }

// A text that does not fit its control keeps the dialog's font: shrunken
// labels were unreadable. A one-line text is cut with an ellipsis, a wrapped
// one is clipped; the whole text stays reachable (tooltip, press-and-hold),
// and the control is marked so that the screenshot check can report it.
class TextFitter : public QObject {
 public:
  // `show` puts the text to draw into the widget without refitting.
  TextFitter(QWidget* w, int padding, std::function<void(const QString&)> show)
      : QObject(w), widget_(w), padding_(padding), show_(std::move(show)) {
    // The fitter is a child of the widget it watches and goes away with it; each resize fits the
    // remembered text again.
    w->installEventFilter(this);
    // The lambda reads the state at the moment of the press, and hands over the whole text only
    // while it is cut.
    InstallPressAndHold(w, [this](QPoint) { return cut_ ? text_ : QString(); });
  }
  void Refit(const QString& text) {
    text_ = text;
    Apply();
  }

 protected:
  // Returning false lets the widget handle its own resize as well.
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Resize) Apply();
    return false;
  }

 private:
  // Runs for a new text and for a new size. It always starts from the full text, so a control that
  // grows gets back what had been cut.
  void Apply() {
    const QFont f = SystemFont();
    if (widget_->font() != f) widget_->setFont(f);
    const QFontMetrics fm(f);
    const int room = widget_->width() - padding_;
    QString shown = text_;
    // Only a label at least two lines high wraps; with a line spacing of 14 that means 28 pixels
    // or more. Lower labels and buttons get one line with an ellipsis.
    if (qobject_cast<QLabel*>(widget_) && widget_->height() >= 2 * fm.lineSpacing()) {
      // A label of several lines wraps its words.
      const QRect needed = fm.boundingRect(QRect(0, 0, std::max(room, 1), 1 << 20), Qt::TextWordWrap, text_);
      // The rectangle was measured with a practically unlimited height, so it tells how much the
      // wrapped text needs. The text is passed on whole here and the widget clips it.
      cut_ = needed.height() > widget_->height();
    } else {
      cut_ = fm.horizontalAdvance(text_) > room;
      if (cut_) shown = fm.elidedText(text_, Qt::ElideRight, std::max(room, 0));
    }
    show_(shown);
    widget_->setToolTip(cut_ ? text_ : QString());
    widget_->setProperty(kTextCutProperty, cut_);
  }
  QWidget* widget_;
  int padding_;
  std::function<void(const QString&)> show_;
  QString text_;
  bool cut_ = false;
};

// The next radio button of the group in window order (`step` +1 or -1, round
// the group), skipping what cannot be reached; the group runs from a control
// with WS_GROUP to the next one.
Window* NextInRadioGroup(Window* radio, int step) {
  Window* dialog = radio->Parent();
  if (!dialog) return nullptr;
  const std::vector<Window*> all = dialog->Children();
  const auto at = std::find(all.begin(), all.end(), radio);
  if (at == all.end()) return nullptr;
  // Grows the range both ways from the radio button. With WS_GROUP on children 1 and 4, a button
  // at 2 gets the range 1 to 3. Without any WS_GROUP the range covers all children.
  size_t first = static_cast<size_t>(at - all.begin()), last = first;
  while (first > 0 && !(all[first]->Style() & WS_GROUP)) --first;
  while (last + 1 < all.size() && !(all[last + 1]->Style() & WS_GROUP)) ++last;
  // The range may also hold labels or other controls; only visible, enabled radio buttons are
  // kept.
  std::vector<Window*> group;
  for (size_t i = first; i <= last; ++i) {
    Window* w = all[i];
    if (w->ClassName() == u"BUTTON" && (w->Style() & BS_TYPEMASK) == BS_AUTORADIOBUTTON && w->IsVisible() &&
        w->IsEnabled())
      group.push_back(w);
  }
  const auto me = std::find(group.begin(), group.end(), radio);
  if (group.size() < 2 || me == group.end()) return nullptr;
  const long n = static_cast<long>(group.size());
  // Adding n keeps the sum from going negative: in a group of 3, step -1 from index 0 gives (0 - 1
  // + 3) % 3 = 2.
  const long next = ((me - group.begin()) + step + n) % n;
  return group[static_cast<size_t>(next)];
}

// Arrow keys move through the radio buttons of a group in their order and
// choose the one reached, whatever their places on the screen.
class RadioButton : public QRadioButton {
 public:
  RadioButton(QWidget* parent, Window* w) : QRadioButton(parent), window_(w) {}

 protected:
  void keyPressEvent(QKeyEvent* e) override {
    int step = 0;
    if (e->key() == Qt::Key_Down || e->key() == Qt::Key_Right) step = 1;
    if (e->key() == Qt::Key_Up || e->key() == Qt::Key_Left) step = -1;
    if (!step) return QRadioButton::keyPressEvent(e);
    if (Window* next = NextInRadioGroup(window_, step)) {
      next->SetFocus();
      // A click rather than SetCheck, so that the dialog receives BN_CLICKED as it would for a
      // tap.
      if (auto* b = dynamic_cast<ButtonControl*>(next)) b->UserClick();
    }
  }

 private:
  Window* window_;
};

// A read-only edit is drawn on the dialog's grey, as the handheld draws it,
// so that a field that cannot be typed into does not look as if it could.
void ShowReadOnly(QWidget* edit, bool readOnly) {
  // Only the Base colour is changed, and it is taken from the application's palette each time, so
  // switching back to writable restores the normal colour.
  QPalette p = edit->palette();
  const QPalette standard = QApplication::palette(edit);
  p.setColor(QPalette::Base, readOnly ? standard.color(QPalette::Window) : standard.color(QPalette::Base));
  edit->setPalette(p);
}

// Gives the text as it is drawn: "&Save" becomes "Save", "A && B" becomes "A & B", and a single
// '&' at the very end stays.
QString WithoutMnemonics(const QString& text) {
  QString out;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] == QLatin1Char('&') && i + 1 < text.size()) ++i;
    out += text[i];
  }
  return out;
}

}  // namespace

// The common last step of creation. The fields are filled before the window is registered, so
// whoever finds it by serial sees its id, style and parent. The size is set here too, so fitting a
// text to the control has to wait until this has run.
void SetupControl(Window* control, Window* dialog, const ControlTemplate& t, const char16_t* className,
                  QWidget* widget) {
  WindowImpl& impl = control->Impl();
  impl.kind = WindowKind::Control;
  impl.controlClass = t.kind;
  impl.className = className;
  impl.id = t.id;
  impl.style = t.style;
  impl.parent = dialog;
  impl.widget = widget;
  impl.visible = !(t.style & WS_HIDDEN);
  impl.enabled = !(t.style & WS_DISABLED);
  RegisterLiveWindow(control);
  widget->setGeometry(DialogUnitsToPixelsX(t.x), DialogUnitsToPixelsY(t.y), DialogUnitsToPixelsX(t.cx),
                      DialogUnitsToPixelsY(t.cy));
  widget->setEnabled(impl.enabled);
  // Qt does not show a child added to a parent that is already visible until told to, and an
  // explicit hide keeps a WS_HIDDEN control hidden when its dialog appears.
  widget->setVisible(impl.visible);
}

namespace {

Qt::Alignment StaticAlignment(uint32_t style) {
  switch (style & 0x3) {
    case SS_CENTER: return Qt::AlignHCenter | Qt::AlignTop;
    case SS_RIGHT: return Qt::AlignRight | Qt::AlignTop;
    default: return Qt::AlignLeft | Qt::AlignTop;
  }
}

}  // namespace

// Keeps the pointer, not a copy: the bytes must stay in place as long as icons are asked for.
// Registering an id again replaces its entry.
void RegisterIcon(int id, const unsigned char* png, size_t size) { Icons()[id] = {png, size}; }

// Gives a null pixmap for an unknown id or for data that does not decode. The image is decoded
// anew at each call.
QPixmap IconPixmap(int id) {
  auto it = Icons().find(id);
  QPixmap p;
  if (it != Icons().end()) p.loadFromData(it->second.first, static_cast<uint>(it->second.second), "PNG");
  return p;
}

// ---------------------------------------------------------------------------
// StaticControl, ButtonControl

void StaticControl::UserClick() {
  // The widget's own isEnabled is asked because in Qt it is also false while a parent is disabled.
  if (!IsVisible() || !Widget()->isEnabled()) return;
  if (Style() & SS_NOTIFY) NotifyCommand(this, STN_CLICKED);
}

static QAbstractButton* ButtonOf(const ButtonControl* b) { return static_cast<QAbstractButton*>(b->Widget()); }

bool ButtonControl::IsChecked() const { return ButtonOf(this)->isCheckable() && ButtonOf(this)->isChecked(); }

// Sends no BN_CLICKED, since the notification hangs on clicked and setChecked does not emit that.
// When checking, exclusivity stays on, so the other buttons of the group are cleared.
void ButtonControl::SetCheck(bool checked) {
  QAbstractButton* b = ButtonOf(this);
  if (!b->isCheckable()) return;
  // An exclusive radio group would refuse to clear its checked member.
  const bool exclusive = b->autoExclusive();
  if (!checked) b->setAutoExclusive(false);
  b->setChecked(checked);
  b->setAutoExclusive(exclusive);
}

bool ButtonControl::IsDefault() const { return (Style() & BS_TYPEMASK) == BS_DEFPUSHBUTTON; }

void ButtonControl::UserClick() {
  if (!IsVisible() || !Widget()->isEnabled()) return;
  // click() toggles and emits clicked just as a tap does, so the dialog is notified by the same
  // route.
  ButtonOf(this)->click();
}

// ---------------------------------------------------------------------------
// EditControl

bool EditControl::IsMultiLine() const { return Style() & ES_MULTILINE; }

static EditState& StateOf(const EditControl* e) {
  if (e->IsMultiLine()) return static_cast<PlainEdit*>(e->Widget())->state;
  return static_cast<LineEdit*>(e->Widget())->state;
}

// A negative limit counts as none. Text that is already longer is not shortened.
void EditControl::SetLimitText(int chars) { StateOf(this).limit = chars < 0 ? 0 : chars; }
int EditControl::LimitText() const { return StateOf(this).limit; }

void EditControl::SetReadOnly(bool readOnly) {
  if (IsMultiLine())
    static_cast<PlainEdit*>(Widget())->setReadOnly(readOnly);
  else
    static_cast<LineEdit*>(Widget())->setReadOnly(readOnly);
  ShowReadOnly(Widget(), readOnly);
}

bool EditControl::IsReadOnly() const {
  if (IsMultiLine()) return static_cast<PlainEdit*>(Widget())->isReadOnly();
  return static_cast<LineEdit*>(Widget())->isReadOnly();
}

// The flag in the state does the filtering and the style bit reports it, so both change together.
// Text already in the edit is not checked again.
void EditControl::SetNumberOnly(bool numberOnly) {
  StateOf(this).numberOnly = numberOnly;
  if (numberOnly)
    Impl().style |= ES_NUMBER;
  else
    Impl().style &= ~ES_NUMBER;
}

bool EditControl::IsNumberOnly() const { return StateOf(this).numberOnly; }

void EditControl::SetCueBanner(std::u16string_view cue) {
  if (IsMultiLine())
    static_cast<PlainEdit*>(Widget())->setPlaceholderText(ToQ(cue));
  else
    static_cast<LineEdit*>(Widget())->setPlaceholderText(ToQ(cue));
}

std::u16string EditControl::CueBanner() const {
  if (IsMultiLine()) return FromQ(static_cast<PlainEdit*>(Widget())->placeholderText());
  return FromQ(static_cast<LineEdit*>(Widget())->placeholderText());
}

// One function serves all edits; an empty one switches the hint off.
void SetDigitsOnlyText(std::function<std::u16string()> text) { DigitsOnlyText() = std::move(text); }

void EditControl::SelectAll() {
  if (IsMultiLine())
    static_cast<PlainEdit*>(Widget())->selectAll();
  else
    static_cast<LineEdit*>(Widget())->selectAll();
}

void EditControl::SetSel(int start, int end) {
  // Positions count a line break as the two characters CR LF, as the handheld does.
  const std::u16string text = Text();
  const int length = static_cast<int>(text.size());
  // With 10 characters, (0, -1) selects 0 to 10 and (-1, 4) just puts the caret at 4. The order
  // matters: a negative start takes the end already corrected.
  if (end < 0 || end > length) end = length;
  if (start < 0) start = end;
  start = std::min(start, length);
  if (IsMultiLine()) {
    // Qt counts a line break as one character, so one is taken off for each CR LF before the
    // position. In "ab\r\ncd" the 'c' is at 4 and becomes 3.
    auto toQt = [&text](int pos) {
      int breaks = 0;
      for (int i = 0; i + 1 < pos; ++i)
        if (text[static_cast<size_t>(i)] == u'\r' && text[static_cast<size_t>(i) + 1] == u'\n') ++breaks;
      return pos - breaks;
    };
    auto* e = static_cast<PlainEdit*>(Widget());
    QTextCursor cursor = e->textCursor();
    // The first call sets the anchor, the second drags the caret away from it; without KeepAnchor
    // nothing would be selected.
    cursor.setPosition(toQt(start));
    cursor.setPosition(toQt(end), QTextCursor::KeepAnchor);
    e->setTextCursor(cursor);
  } else {
    static_cast<LineEdit*>(Widget())->setSelection(start, end - start);
  }
}

void EditControl::UserType(std::u16string_view text) {
  if (!IsVisible() || !Widget()->isEnabled() || IsReadOnly()) return;
  if (IsMultiLine()) {
    auto* e = static_cast<PlainEdit*>(Widget());
    if (RefusedAsNotDigit(e->state, ToEditText(text))) TellDigitsOnly(e);
    QString ok = e->Admissible(ToEditText(text));
    if (!ok.isEmpty()) e->insertPlainText(ok);
    return;
  }
  auto* e = static_cast<LineEdit*>(Widget());
  // One character at a time, as typed: refused ones are dropped.
  for (char16_t c : text) {
    if (RefusedAsNotDigit(e->state, QString(QChar(c)))) TellDigitsOnly(e);
    // QLineEdit refuses an insertion as a whole, so "1a2" inserted at once into a digits-only edit
    // would be lost; one by one it leaves "12". Any selection is replaced by the first insertion.
    e->insert(QString(QChar(c)));
  }
}

// Works by way of the user's actions, so EN_CHANGE is sent for the steps as well: replacing "12"
// by "34" in a single-line edit reports the cleared text, then "3", then "34".
void EditControl::UserSetText(std::u16string_view text) {
  if (!IsVisible() || !Widget()->isEnabled() || IsReadOnly()) return;
  SelectAll();
  if (IsMultiLine()) {
    // textCursor() returns a copy, but editing through it changes the document itself.
    static_cast<PlainEdit*>(Widget())->textCursor().removeSelectedText();
  } else {
    auto* e = static_cast<LineEdit*>(Widget());
    if (e->hasSelectedText()) e->del();
  }
  UserType(text);
}

// ---------------------------------------------------------------------------
// UpDownControl

void UpDownControl::SetRange(int minimum, int maximum) {
  UpDownOf(this)->minimum = minimum;
  UpDownOf(this)->maximum = maximum;
}

void UpDownControl::GetRange(int& minimum, int& maximum) const {
  minimum = UpDownOf(this)->minimum;
  maximum = UpDownOf(this)->maximum;
}

static int ClampToRange(const UpDownWidget* u, int pos) {
  // std::clamp requires the lower bound first, and a reversed range such as 10 to 0 would break
  // that.
  const int lo = std::min(u->minimum, u->maximum), hi = std::max(u->minimum, u->maximum);
  return std::clamp(pos, lo, hi);
}

// A single-line edit as buddy sends EN_CHANGE for the new number, so the dialog's code may run
// inside this call.
static void SetBuddyInt(UpDownControl* u) {
  if (!(u->Style() & UDS_SETBUDDYINT)) return;
  if (Window* b = u->Buddy()) b->SetText(FromQ(QString::number(UpDownOf(u)->pos)));
}

int UpDownControl::SetPos(int pos) {
  UpDownWidget* u = UpDownOf(this);
  const int old = u->pos;
  u->pos = ClampToRange(u, pos);
  SetBuddyInt(this);
  return old;
}

int UpDownControl::GetPos() const {
  UpDownWidget* u = UpDownOf(this);
  // The user may have typed into the buddy, so a readable number there replaces the stored
  // position. An empty or non-numeric text, or one too large for an int, leaves the last position
  // in force. The typed number is not clamped here.
  if ((Style() & UDS_SETBUDDYINT) && Buddy()) {
    bool ok = false;
    int v = ToQ(Buddy()->Text()).trimmed().toInt(&ok);
    if (ok) u->pos = v;
  }
  return u->pos;
}

Window* UpDownControl::Buddy() const {
  Window* b = LiveWindowBySerial(UpDownOf(this)->buddy);
  return IsWindow(b) ? b : nullptr;
}

void UpDownControl::SetBuddy(Window* buddy) { UpDownOf(this)->buddy = buddy ? buddy->Impl().serial : 0; }

void UpDownControl::UserStep(int direction) {
  if (!IsVisible() || !Widget()->isEnabled() || direction == 0) return;
  UpDownWidget* u = UpDownOf(this);
  int pos = GetPos();
  NotifyInfo info;
  info.code = UDN_DELTAPOS;
  info.pos = pos;
  // In a reversed range the increase button counts down: from 10 to 0, a direction of +1 gives a
  // delta of -1.
  info.delta = (direction > 0 ? 1 : -1) * (u->maximum < u->minimum ? -1 : 1);
  // The parent can refuse the step with a nonzero answer. Its handler may also destroy this
  // control, hence the IsWindow test before u is used again.
  if (NotifyParent(this, info) == 0 && IsWindow(this)) {
    int next = pos + info.delta;
    const int lo = std::min(u->minimum, u->maximum), hi = std::max(u->minimum, u->maximum);
    // In a range of 0 to 10, stepping up from 10 gives 0 with UDS_WRAP and stays at 10 without. A
    // typed 500 is also brought back to 10 by a step when there is no wrapping.
    if (next < lo || next > hi) next = (Style() & UDS_WRAP) ? (next < lo ? hi : lo) : std::clamp(next, lo, hi);
    if (next != pos) {
      u->pos = next;
      SetBuddyInt(this);
    }
  }
  // Asked again because writing the buddy's text can run the dialog's handlers too, and u belongs
  // to this control.
  if (!IsWindow(this) || !IsWindow(Parent())) return;
  // Sent whether the step was made or refused.
  SendMessage(Parent(), (Style() & UDS_HORZ) ? WM_HSCROLL : WM_VSCROLL,
              MAKEWPARAM(SB_THUMBPOSITION, static_cast<unsigned>(u->pos)), reinterpret_cast<intptr_t>(this));
}

// ---------------------------------------------------------------------------
// Creation.

std::unique_ptr<Window> CreateControl(Window* dialog, const ControlTemplate& t) {
  // Widgets become children of the client widget. They also get raw pointers to the new Window,
  // which stay valid when the unique_ptr is returned, since only the pointer moves.
  QWidget* parentWidget = dialog->Impl().client;
  switch (t.kind) {
    case ControlClass::Static: {
      auto c = std::make_unique<StaticControl>();
      auto* label = new StaticLabel(parentWidget, c.get());
      // Otherwise QLabel guesses the format and would render a text that looks like markup.
      label->setTextFormat(Qt::PlainText);
      label->setAlignment(StaticAlignment(t.style));
      label->setWordWrap(true);
      label->raw = t.text;
      // Comparing first saves a new layout at each resize that leaves the text unchanged.
      auto* fitter = new TextFitter(label, 0, [label](const QString& shown) {
        if (label->text() != shown) label->setText(shown);
      });
      c->Impl().getText = [label] { return label->raw; };
      const bool noPrefix = t.style & SS_NOPREFIX;
      c->Impl().setText = [label, noPrefix, fitter](std::u16string_view s) {
        label->raw = std::u16string(s);
        fitter->Refit(StaticDisplayText(s, noPrefix));
      };
      SetupControl(c.get(), dialog, t, u"STATIC", label);
      // Only after SetupControl does the label have the width that the text is fitted to.
      fitter->Refit(StaticDisplayText(t.text, t.style & SS_NOPREFIX));
      return c;
    }
    case ControlClass::Icon: {
      auto c = std::make_unique<IconControl>();
      auto* label = new StaticLabel(parentWidget, c.get());
      label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
      // The template's text holds the icon's id in decimal; a text that is not a number gives 0.
      QPixmap p = IconPixmap(ToQ(t.text).toInt());
      if (!p.isNull()) label->setPixmap(p.scaled(32, 32, Qt::KeepAspectRatio, Qt::SmoothTransformation));
      SetupControl(c.get(), dialog, t, u"STATIC", label);
      return c;
    }
    case ControlClass::Button: {
      auto c = std::make_unique<ButtonControl>();
      QAbstractButton* b = nullptr;
      const uint32_t kind = t.style & BS_TYPEMASK;
      // A push-like check box is a push button that stays down. Kinds other than check box and
      // radio button end up as ordinary push buttons.
      if (kind == BS_AUTOCHECKBOX && (t.style & BS_PUSHLIKE)) {
        auto* p = new QPushButton(parentWidget);
        p->setCheckable(true);
        p->setAutoDefault(false);
        b = p;
      } else if (kind == BS_AUTOCHECKBOX) {
        b = new QCheckBox(parentWidget);
      } else if (kind == BS_AUTORADIOBUTTON) {
        b = new RadioButton(parentWidget, c.get());
      } else {
        auto* p = new QPushButton(parentWidget);
        p->setAutoDefault(true);
        p->setDefault(kind == BS_DEFPUSHBUTTON);
        b = p;
      }
      // The button's own text (with its '&' mnemonic); what is drawn may be cut.
      auto raw = std::make_shared<QString>(ToQ(t.text));
      b->setText(*raw);
      const bool box = kind == BS_AUTOCHECKBOX && !(t.style & BS_PUSHLIKE);
      // Width withheld from the text when it is fitted: a check box 100 pixels wide has 80 left
      // for it, a push button 96.
      const int padding = (box || kind == BS_AUTORADIOBUTTON) ? 20 : 4;
      auto* fitter = new TextFitter(b, padding, [b, raw](const QString& shown) {
        // Fitting measures the text without '&', which is not drawn. If it comes back uncut, the
        // raw text goes in, so the mnemonic keeps working; a cut text is shown without one.
        const QString text = shown == WithoutMnemonics(*raw) ? *raw : shown;
        if (b->text() != text) b->setText(text);
      });
      Window* self = c.get();
      // The lambdas for text share raw, so a later setText is seen by getText and by the fitter
      // alike.
      QObject::connect(b, &QAbstractButton::clicked, [self] { NotifyCommand(self, BN_CLICKED); });
      c->Impl().getText = [raw] { return FromQ(*raw); };
      c->Impl().setText = [raw, fitter](std::u16string_view s) {
        *raw = ToQ(s);
        fitter->Refit(WithoutMnemonics(*raw));
      };
      SetupControl(c.get(), dialog, t, u"BUTTON", b);
      fitter->Refit(WithoutMnemonics(*raw));
      return c;
    }
    case ControlClass::Edit: {
      auto c = std::make_unique<EditControl>();
      Window* self = c.get();
      if (t.style & ES_MULTILINE) {
        auto* e = new PlainEdit(parentWidget, t.style & ES_WANTRETURN);
        e->state.numberOnly = t.style & ES_NUMBER;
        e->setReadOnly(t.style & ES_READONLY);
        ShowReadOnly(e, t.style & ES_READONLY);
        e->setFrameShape((t.style & WS_BORDER) ? QFrame::StyledPanel : QFrame::NoFrame);
        e->setVerticalScrollBarPolicy((t.style & WS_VSCROLL) ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
        e->setHorizontalScrollBarPolicy((t.style & WS_HSCROLL) ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
        e->setLineWrapMode((t.style & WS_HSCROLL) ? QPlainTextEdit::NoWrap : QPlainTextEdit::WidgetWidth);
        // Set before the connection below is made, so the initial text sends no EN_CHANGE.
        e->setPlainText(ToEditText(t.text));
        QObject::connect(e, &QPlainTextEdit::textChanged, [self, e] {
          if (!e->programmatic) NotifyCommand(self, EN_CHANGE);
        });
        c->Impl().getText = [e] { return FromEditText(e->toPlainText()); };
        // The platform sends no EN_CHANGE for text set into a multi-line edit.
        c->Impl().setText = [e](std::u16string_view s) {
          e->programmatic = true;
          e->setPlainText(ToEditText(s));
          e->programmatic = false;
        };
        SetupControl(c.get(), dialog, t, u"EDIT", e);
      } else {
        auto* e = new LineEdit(parentWidget);
        e->state.numberOnly = t.style & ES_NUMBER;
        // The validator points at the edit's own state, so SetLimitText and SetNumberOnly take
        // effect at the next key without touching it.
        e->setValidator(new EditValidator(&e->state, e));
        e->setReadOnly(t.style & ES_READONLY);
        ShowReadOnly(e, t.style & ES_READONLY);
        e->setFrame(t.style & WS_BORDER);
        e->setText(ToQ(t.text));
        QObject::connect(e, &QLineEdit::textChanged, [self] { NotifyCommand(self, EN_CHANGE); });
        c->Impl().getText = [e] { return FromQ(e->text()); };
        c->Impl().setText = [e](std::u16string_view s) {
          e->setText(ToQ(s));
          // setText leaves the caret at the end, which would scroll a long text so that its
          // beginning is out of sight.
          e->setCursorPosition(0);
        };
        SetupControl(c.get(), dialog, t, u"EDIT", e);
      }
      return c;
    }
    case ControlClass::UpDown: {
      auto c = std::make_unique<UpDownControl>();
      auto* u = new UpDownWidget(parentWidget, c.get(), t.style & UDS_HORZ);
      SetupControl(c.get(), dialog, t, u"msctls_updown32", u);
      return c;
    }
    case ControlClass::ListBox: return CreateListBox(dialog, t);
    case ControlClass::ComboBox: return CreateComboBox(dialog, t);
    case ControlClass::ListView: return CreateListView(dialog, t);
  }
  return nullptr;
}

namespace {
// UDS_ARROWKEYS: the Up and Down keys in the buddy step the up-down.
class ArrowKeys : public QObject {
 public:
  // The filter belongs to the buddy and knows the up-down only by its serial, as that may be
  // destroyed first.
  ArrowKeys(QWidget* buddy, uint64_t updown) : QObject(buddy), updown_(updown) { buddy->installEventFilter(this); }

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() != QEvent::KeyPress) return false;
    const int key = static_cast<QKeyEvent*>(e)->key();
    if (key != Qt::Key_Up && key != Qt::Key_Down) return false;
    if (auto* u = dynamic_cast<UpDownControl*>(LiveWindowBySerial(updown_))) u->UserStep(key == Qt::Key_Up ? 1 : -1);
    // Up and Down are consumed even if the up-down has gone; the buddy never sees them.
    return true;
  }

 private:
  uint64_t updown_;
};
}  // namespace

// To be called once, when all children exist. A second call would narrow the aligned buddies again
// and add a second key filter, making each arrow key step twice.
void AttachUpDownBuddies(Window* dialog) {
  auto& children = dialog->Impl().children;
  for (size_t i = 0; i < children.size(); ++i) {
    auto* u = dynamic_cast<UpDownControl*>(children[i].get());
    if (!u || !(u->Style() & UDS_AUTOBUDDY) || i == 0) continue;
    Window* buddy = children[i - 1].get();
    u->SetBuddy(buddy);
    if (u->Style() & UDS_ARROWKEYS) new ArrowKeys(buddy->Widget(), u->Impl().serial);
    // Aligned to a side, the up-down takes that end of the buddy.
    if (u->Style() & (UDS_ALIGNRIGHT | UDS_ALIGNLEFT)) {
      QRect b = buddy->Widget()->geometry();
      const int w = u->Widget()->width();
      if (u->Style() & UDS_ALIGNRIGHT) {
        // QRect::right() is the last pixel inside, hence the + 1. For a buddy at 10 with width 100
        // and an up-down 20 wide, the up-down goes to 90 and the buddy keeps 10 to 89.
        u->Widget()->setGeometry(b.right() + 1 - w, b.top(), w, b.height());
        buddy->Widget()->setGeometry(b.left(), b.top(), std::max(b.width() - w, 0), b.height());
      } else {
        u->Widget()->setGeometry(b.left(), b.top(), w, b.height());
        buddy->Widget()->setGeometry(b.left() + w, b.top(), std::max(b.width() - w, 0), b.height());
      }
    }
  }
}

namespace {
// Keeps the order of the children, which is thereby the tab order. Labels and up-downs drop out
// because they do not accept focus by Tab.
std::vector<Window*> FocusableControls(Window* dialog) {
  std::vector<Window*> out;
  for (Window* c : dialog->Children()) {
    QWidget* w = c->Widget();
    if (!w || !c->IsVisible() || !w->isEnabled()) continue;
    if (w->focusPolicy() & Qt::TabFocus) out.push_back(c);
  }
  return out;
}
}  // namespace

void FocusFirstControl(Window* dialog) {
  auto list = FocusableControls(dialog);
  if (!list.empty()) list.front()->SetFocus();
}

bool MoveFocusInDialog(Window* dialog, bool next) {
  auto list = FocusableControls(dialog);
  if (list.empty()) return true;
  Window* current = GetFocusWindow();
  auto it = std::find(list.begin(), list.end(), current);
  // If the focus is on none of these controls, it goes to the first one in either direction.
  size_t index = 0;
  if (it != list.end()) {
    const size_t at = static_cast<size_t>(it - list.begin());
    // Adding size - 1 steps back without going below zero in unsigned arithmetic: from 0 of 4 it
    // gives 3.
    index = next ? (at + 1) % list.size() : (at + list.size() - 1) % list.size();
  }
  list[index]->SetFocus();
  return true;
}

// A focused push button takes Enter before the default one does. Check boxes and radio buttons
// have higher type values and fail the test, so Enter on them goes to the default id.
void HandleEnterKey(Window* dialog) {
  auto* d = dynamic_cast<Dialog*>(dialog);
  if (!d) return;
  if (auto* b = dynamic_cast<ButtonControl*>(GetFocusWindow());
      b && b->Parent() == dialog && (b->Style() & BS_TYPEMASK) <= BS_DEFPUSHBUTTON) {
    b->UserClick();
    return;
  }
  const int id = d->DefaultId();
  Window* c = dialog->Child(id);
  // A disabled default control swallows the key. If no control has the default id, the command is
  // still sent, with a null control.
  if (c && !c->Widget()->isEnabled()) return;
  SendMessage(dialog, WM_COMMAND, MAKEWPARAM(static_cast<unsigned>(id), BN_CLICKED), reinterpret_cast<intptr_t>(c));
}
