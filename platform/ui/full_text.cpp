// Whole texts for what a control cannot show: press-and-hold (a long tap on
// the handheld) shows them over the control, and the screenshot check lists
// every label or button that is cut or drawn in a smaller font.
#include <QAbstractItemView>
#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <cstdio>

#include "platform/ui/internal.h"

namespace {

constexpr int kHoldMs = 600;
// The distance is measured as horizontal plus vertical movement since the press: 5 right and 4
// down make 9, which ends the hold, while 4 and 4 make 8, which does not.
constexpr int kHoldSlop = 8;  // pixels a finger may move while holding

// Set on every ShowFullText and never cleared here, so LastFullTextShown still answers after the
// balloon has gone.
QString& LastShown() {
  static QString text;
  return text;
}

// Watches a widget's mouse events through an event filter and shows a text once the left button
// has stayed down for kHoldMs. It is a child of the target, so Qt deletes it, and its timer, along
// with the widget.
class PressAndHold : public QObject {
 public:
  PressAndHold(QWidget* target, std::function<QString(QPoint)> textAt)
      : QObject(target), target_(target), textAt_(std::move(textAt)) {
    timer_.setSingleShot(true);
    timer_.setInterval(kHoldMs);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      // The text is looked up when the hold completes, not at the press, so it matches what lies
      // under the point at that moment. An empty answer shows nothing.
      const QString text = textAt_(pressed_);
      if (!text.isEmpty()) ShowFullText(target_, pressed_, text);
    });
    target->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    switch (e->type()) {
      case QEvent::MouseButtonPress: {
        auto* m = static_cast<QMouseEvent*>(e);
        if (m->button() == Qt::LeftButton) {
          pressed_ = m->position().toPoint();
          timer_.start();
        }
        break;
      }
      case QEvent::MouseMove:
        if ((static_cast<QMouseEvent*>(e)->position().toPoint() - pressed_).manhattanLength() > kHoldSlop)
          timer_.stop();
        break;
      case QEvent::MouseButtonRelease:
      case QEvent::Hide: timer_.stop(); break;
      default: break;
    }
    // Returning false lets every event go on to the widget, so taps and drags keep working as
    // usual.
    return false;
  }

 private:
  QWidget* target_;
  std::function<QString(QPoint)> textAt_;
  QTimer timer_;
  QPoint pressed_;
};

// Full text of an item of a list box or list view.
QString ItemText(Window* control, int item, int column) {
  // The range test covers -1 for "no item" too; a bad index gives an empty text, which
  // UserPressAndHold takes as a cue to try the control's own text.
  if (auto* box = dynamic_cast<ListBoxControl*>(control))
    return item >= 0 && item < box->GetCount() ? ToQ(box->GetItemText(item)) : QString();
  if (auto* view = dynamic_cast<ListViewControl*>(control))
    return item >= 0 && item < view->GetItemCount() ? ToQ(view->GetItemText(item, column)) : QString();
  return {};
}

std::string Utf8(const std::u16string& s) { return ToQ(s).toStdString(); }

void CheckWindow(Window* w, const std::string& where, std::vector<std::string>& out) {
  for (Window* c : w->Children()) {
    QWidget* widget = c->Widget();
    if (!widget || !c->IsVisible()) continue;
    const std::string name = where + " control " + std::to_string(c->Id());
    // pixelSize() is -1 for a font that was sized in points, so the first test keeps such fonts
    // out of the report.
    if (widget->font().pixelSize() > 0 && widget->font().pixelSize() < SystemFont().pixelSize())
      out.push_back(name + ": font of " + std::to_string(widget->font().pixelSize()) + " px");
    if (widget->property(kTextCutProperty).toBool()) out.push_back(name + ": \"" + Utf8(c->Text()) + "\" does not fit");
  }
}

}  // namespace

void InstallPressAndHold(QWidget* widget, std::function<QString(QPoint)> textAt) {
  new PressAndHold(widget, std::move(textAt));
}

namespace {

constexpr int kBalloonMargin = 2;

// The whole text, drawn on the handheld's screen and kept inside it (a
// desktop tooltip would run past its edge), until the time to read it is up,
// the control it speaks for goes, or the screen moves on (HideFullText).
class Balloon : public QLabel {
 public:
  explicit Balloon(QWidget* screen) : QLabel(screen) {
    setWordWrap(true);
    setFont(SystemFont());
    setMargin(3);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setStyleSheet(QStringLiteral("background: #ffffe1; color: black; border: 1px solid #767676;"));
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, [this] { hide(); });
    hide();
  }
  void Show(QWidget* owner, QPoint at, const QString& text) {
    // The balloon has one owner at a time. Without this, earlier owners would go on sending their
    // events through the filter.
    if (owner_) owner_->removeEventFilter(this);
    owner_ = owner;
    owner->installEventFilter(this);
    setText(text);
    const QRect screen =
        parentWidget()->rect().adjusted(kBalloonMargin, kBalloonMargin, -kBalloonMargin, -kBalloonMargin);
    // The width limit goes in before adjustSize(), so the label wraps its words at the screen's
    // width and grows in height instead.
    setMaximumWidth(screen.width());
    setMinimumWidth(0);
    adjustSize();
    QRect r(parentWidget()->mapFromGlobal(owner->mapToGlobal(at)), size());
    // On a screen 240 wide the margins leave 2 to 237, so a balloon 100 wide can start at 138 at
    // most. The width limit above keeps the bounds of this clamp in order; height has no limit, so
    // the next clamp needs std::max, which pins a too tall balloon to the top.
    r.moveLeft(std::clamp(r.left(), screen.left(), screen.right() + 1 - r.width()));
    r.moveTop(std::clamp(r.top(), screen.top(), std::max(screen.top(), screen.bottom() + 1 - r.height())));
    setGeometry(r);
    raise();
    show();
    // Reading time grows with the text: 50 characters stay for 3000 + 2000 = 5000 ms.
    timer_.start(3000 + 40 * static_cast<int>(text.size()));
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (watched == owner_ && (e->type() == QEvent::Hide || e->type() == QEvent::Destroy)) hide();
    return false;
  }

 private:
  QTimer timer_;
  QPointer<QWidget> owner_;
};

Balloon* TheBalloon() {
  // The screen owns the balloon. If it is deleted with the screen, the QPointer turns null and the
  // next call makes a new one.
  static QPointer<Balloon> balloon;
  if (!balloon) balloon = new Balloon(Screen());
  return balloon;
}

}  // namespace

void ShowFullText(QWidget* widget, QPoint pos, const QString& text) {
  LastShown() = text;
  TheBalloon()->Show(widget, pos, text);
}

void HideFullText() {
  if (Balloon* b = TheBalloon(); b->isVisible()) b->hide();
}

bool FullTextShown(Rect* where) {
  Balloon* b = TheBalloon();
  // The rectangle is filled in even when the balloon is hidden, and its right and bottom edges are
  // exclusive, hence the + 1.
  if (where) {
    const QRect g = b->geometry();
    *where = Rect{g.left(), g.top(), g.right() + 1, g.bottom() + 1};
  }
  return b->isVisible();
}

std::u16string LastFullTextShown() { return FromQ(LastShown()); }

std::u16string UserPressAndHold(Window* control, int item, int column) {
  if (!control || !control->IsVisible() || !control->Widget()) return {};
  QString text = ItemText(control, item, column);
  // A list item's text is shown whether or not it is cut, but a control's own text only when it is
  // flagged as not fitting.
  if (text.isEmpty() && control->Widget()->property(kTextCutProperty).toBool()) text = ToQ(control->Text());
  if (!text.isEmpty()) ShowFullText(control->Widget(), QPoint(4, 4), text);
  return FromQ(text);
}

std::vector<std::string> TextFitProblems() {
  std::vector<std::string> out;
  for (Window* top : TopWindows()) {
    if (!top->IsVisible() || top->IsDestroyed()) continue;
    std::string where = "window";
    if (top->Impl().templateId) where = "dialog " + std::to_string(top->Impl().templateId);
    CheckWindow(top, where, out);
  }
  return out;
}
