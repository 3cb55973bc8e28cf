// The screen, the life of windows, messages, activation, the loops and the
// Qt UiHost.
#include <fontconfig/fontconfig.h>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QEvent>
#include <QEventLoop>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QResizeEvent>
#include <QStyleFactory>
#include <QTimer>
#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <set>

#include "platform/ui/internal.h"
#include "platform/ui/scripted_user.h"

namespace {

// Runs a message-driven window system on top of Qt, with one fixed-size screen widget that holds
// the widgets of the top windows. SendMessage calls WindowProc at once, while PostMessage and
// PostQuitMessage queue events for a single Dispatcher. A window must be registered before it is
// added as a top window, since its serial number is what queued messages and widgets refer to.
// Activation, focus and destruction share activeWindow and the list of top windows, and they check
// again whether a window is live after handlers have run. InitUi comes first, as it creates the
// application that widgets and events need.
constexpr QEvent::Type kPostedMessageEvent = static_cast<QEvent::Type>(QEvent::User + 101);
constexpr QEvent::Type kQuitEvent = static_cast<QEvent::Type>(QEvent::User + 102);

// Carries the window's serial instead of its pointer, because the window may be deleted while the
// event waits in the queue.
struct PostedMessage : QEvent {
  PostedMessage(uint64_t s, unsigned m, uintptr_t w, intptr_t l)
      : QEvent(kPostedMessageEvent), serial(s), message(m), wParam(w), lParam(l) {}
  uint64_t serial;
  unsigned message;
  uintptr_t wParam;
  intptr_t lParam;
};

// Quitting travels through the same queue as posted messages, so messages posted earlier to the
// dispatcher are delivered before the loops end.
struct QuitMessage : QEvent {
  explicit QuitMessage(int c) : QEvent(kQuitEvent), code(c) {}
  int code;
};

// Entries stay until the Window object is deleted, which is later than its removal from LiveSet by
// DestroyWindow.
std::map<uint64_t, Window*>& LiveBySerial() {
  static std::map<uint64_t, Window*> live;
  return live;
}
// Membership is tested by pointer value, so IsWindow can reject a pointer whose window is gone
// without reading through it.
std::set<const Window*>& LiveSet() {
  static std::set<const Window*> live;
  return live;
}
// Top windows are owned here until they are destroyed.
std::vector<std::unique_ptr<Window>>& OwnedTopWindows() {
  static std::vector<std::unique_ptr<Window>> owned;
  return owned;
}
// Grows with each registration and is never set back, so an old serial does not come to mean a
// newer window.
uint64_t nextSerial = 1;
Window* activeWindow = nullptr;
// Loops now running, outermost first. The pointers are borrowed: whoever pushes a loop has to pop
// it before the loop object dies.
std::vector<QEventLoop*> loops;
// Stays set while nested loops unwind, so that each of them sees the quit; RunMessageLoop clears
// it when no loop is left.
bool quitPending = false;
int quitCode = 0;
bool waitCursorShown = false;
std::function<void(const std::u16string&)> progressHandler;

// Deletes a destroyed window when control is back in the loop that destroyed it.
class DeferredWindow : public QObject {
 public:
  explicit DeferredWindow(std::unique_ptr<Window> w) : window_(std::move(w)) {}

 private:
  // Deleting the holder deletes the window, and ~Window then removes the widget and the serial
  // entry.
  std::unique_ptr<Window> window_;
};

class Dispatcher : public QObject {
 protected:
  bool event(QEvent* e) override {
    if (e->type() == kPostedMessageEvent) {
      auto* m = static_cast<PostedMessage*>(e);
      // The window is looked up at delivery, not at posting. A message for a window that has gone
      // is dropped and still counts as handled.
      if (Window* w = LiveWindowBySerial(m->serial)) SendMessage(w, m->message, m->wParam, m->lParam);
      return true;
    }
    if (e->type() == kQuitEvent) {
      quitPending = true;
      quitCode = static_cast<QuitMessage*>(e)->code;
      // Nested loops are told to end as well, each returning to its own caller.
      for (QEventLoop* loop : loops) loop->exit(quitCode);
      return true;
    }
    return QObject::event(e);
  }
};

Dispatcher* TheDispatcher() {
  static Dispatcher* dispatcher = new Dispatcher;
  return dispatcher;
}

// The input panel: a keyboard strip above the menu bar that types. A key
// sends the key event a hardware key would send to the control with the
// focus, so every check of the control applies to it.
std::vector<InputPanelLayout>& PanelLayouts() {
  // The rows are made for twelve columns: they hold 12, 11 and 10 characters, and the last shares
  // its line with a shift key one and a half columns wide.
  static std::vector<InputPanelLayout> layouts{{u"abc", {u"qwertyuiop[]", u"asdfghjkl;'", u"zxcvbnm?!/"}}};
  return layouts;
}

// Painting and hit testing both call Keys(), which works out the rectangles from the current size,
// layout and shift state, so there is no stored geometry to keep up to date.
class InputPanelWidget : public QWidget {
 public:
  // A tap must not take the focus away from the control that is to receive the key.
  explicit InputPanelWidget(QWidget* parent) : QWidget(parent) { setFocusPolicy(Qt::NoFocus); }

  enum class KeyKind { Character, Shift, Switch, Backspace };
  struct Key {
    QRect rect;
    KeyKind kind = KeyKind::Character;
    QString text;  // what a character key types (as shown, shift applied)
  };

  // The keys of the layout in force, laid out to fit the strip whole.
  std::vector<Key> Keys() const {
    std::vector<Key> keys;
    const auto& layouts = PanelLayouts();
    const InputPanelLayout& layout = layouts[static_cast<size_t>(layout_) % layouts.size()];
    const int margin = 2, columns = 12;
    // For a strip 240 pixels wide this is (240 - 4) / 12 = 19, with 8 pixels left over by the
    // integer division.
    const int keyW = (width() - 2 * margin) / columns;
    const int keyH = (height() - 4) / 5;
    auto add = [&](int x, int y, int w, KeyKind kind, const QString& text) {
      // Each key is drawn two pixels smaller than its cell, which leaves the gap between
      // neighbours.
      keys.push_back({QRect(x, y, w - 2, keyH - 2), kind, text});
    };
    auto characters = [&](const std::u16string& row, int y, int from) {
      // Rows step to the right as on a keyboard, never beyond the strip's edge.
      const int n = static_cast<int>(row.size());
      const int room = width() - margin - from - n * keyW;
      // The indent is half the free room, but at most half a key. At 240 pixels with keys of 19,
      // twelve characters leave 8 and start 4 further in; eleven leave 27, and their 13 is cut to
      // 9.
      int x = from + std::clamp(room / 2, 0, keyW / 2);
      for (char16_t c : row) {
        const QString t{QChar(c)};
        const QString upper = t.toUpper();  // "ß" has no capital of one letter
        add(x, y, keyW, KeyKind::Character, shifted_ && upper.size() == 1 ? upper : t);
        x += keyW;
      }
    };
    characters(u"1234567890-.", 3, margin);
    characters(layout.rows[0], 3 + keyH, margin);
    characters(layout.rows[1], 3 + 2 * keyH, margin);
    const int shiftW = keyW * 3 / 2;
    add(margin, 3 + 3 * keyH, shiftW, KeyKind::Shift, QStringLiteral("\u21E7"));
    characters(layout.rows[2], 3 + 3 * keyH, margin + shiftW);
    const int y = 3 + 4 * keyH;
    int x = margin;
    if (layouts.size() > 1) {
      // The switch key shows the name of the layout it leads to, not of the one in force; after
      // the last layout comes the first.
      add(x, y, 2 * keyW, KeyKind::Switch, ToQ(layouts[static_cast<size_t>(layout_ + 1) % layouts.size()].name));
      x += 2 * keyW;
    }
    add(x, y, keyW, KeyKind::Character, QStringLiteral(","));
    x += keyW;
    // The space bar takes what is left once three columns are set aside, one for the full stop and
    // two for backspace.
    const int spaceW = width() - margin - x - 3 * keyW;
    add(x, y, spaceW, KeyKind::Character, QStringLiteral(" "));
    x += spaceW;
    add(x, y, keyW, KeyKind::Character, QStringLiteral("."));
    add(x + keyW, y, 2 * keyW, KeyKind::Backspace, QStringLiteral("\u232B"));
    return keys;
  }

  // An index into the previous list of layouts says nothing about a new list, so the panel starts
  // again at the first one.
  void Reset() {
    layout_ = 0;
    shifted_ = false;
    update();
  }

  // The key labelled `label` as a finger taps it; false when none is.
  bool Tap(const QString& label) {
    // Labels are compared as shown, so with shift on "Q" is found and "q" is not. A label that
    // occurs twice, such as the full stop, goes to the first key, which types the same character.
    for (const Key& k : Keys())
      if (k.text == label) {
        Press(k);
        return true;
      }
    return false;
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    PaintBarFace(p, this);
    QFont f = SystemFont();
    f.setPixelSize(10);
    p.setFont(f);
    for (const Key& k : Keys()) {
      p.fillRect(k.rect, k.kind == KeyKind::Shift && shifted_ ? QColor(0xC0, 0xD0, 0xE8) : QColor(Qt::white));
      p.drawRect(k.rect);
      p.drawText(k.rect, Qt::AlignCenter, k.text);
    }
  }
  void mousePressEvent(QMouseEvent* e) override {
    e->accept();
    // Growing each rectangle by one pixel closes the two-pixel gaps exactly, so a tap between two
    // keys still hits one of them and cells do not overlap.
    for (const Key& k : Keys())
      if (k.rect.adjusted(-1, -1, 1, 1).contains(e->position().toPoint())) return Press(k);
  }

 private:
  void Press(const Key& k) {
    switch (k.kind) {
      case KeyKind::Shift:
        shifted_ = !shifted_;
        update();
        return;
      case KeyKind::Switch:
        // Wraps from the last layout to the first. The shift state is left as it is.
        layout_ = (layout_ + 1) % static_cast<int>(PanelLayouts().size());
        update();
        return;
      case KeyKind::Backspace: Send(Qt::Key_Backspace, QString()); return;
      case KeyKind::Character: {
        const QChar c = k.text.at(0);
        // Qt's codes for ASCII keys equal the capital's character code, so "a" is sent as 0x41.
        // Other letters have no such code here and are carried by the event's text.
        const int key =
            c.unicode() < 0x80 ? static_cast<int>(c.toUpper().unicode()) : static_cast<int>(Qt::Key_unknown);
        Send(key, k.text);
        if (shifted_) {
          shifted_ = false;  // one capital, as a handheld's shift gives
          update();
        }
        return;
      }
    }
  }
  static void Send(int key, const QString& text) {
    // The control with the handheld's focus, which the screen knows even when
    // the desktop has not given its window the keyboard.
    Window* focused = GetFocusWindow();
    QWidget* target = focused && focused->Widget() ? focused->Widget() : QApplication::focusWidget();
    if (!target) return;
    // Both events live on the stack, which sendEvent allows because it delivers before returning
    // and does not take ownership, unlike postEvent.
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(target, &press);
    QApplication::sendEvent(target, &release);
  }

  int layout_ = 0;
  bool shifted_ = false;
};

// The handheld's screen: one top-level window holding every window.
class ScreenWidget : public QWidget {
 public:
  ScreenWidget() {
    setFixedSize(SCREEN_WIDTH, SCREEN_HEIGHT);
    setWindowTitle(QStringLiteral("QERN"));
    panel = new InputPanelWidget(this);
    // The work area ends where the menu bar begins, so the strip sits directly on top of the bar.
    panel->setGeometry(0, WorkArea().bottom - INPUT_PANEL_HEIGHT, SCREEN_WIDTH, INPUT_PANEL_HEIGHT);
    panel->hide();
  }
  InputPanelWidget* panel;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), QColor(0x3A, 0x6E, 0xA5));
  }
  // The system's close request goes to the window the user works in.
  void closeEvent(QCloseEvent* e) override {
    // The screen itself stays open. The active window gets WM_CLOSE as a posted message and
    // decides for itself, after this event has been left.
    e->ignore();
    if (Window* w = GetActiveWindow()) PostMessage(w, WM_CLOSE);
  }
};

// Kept apart from TheScreen() so that the panel functions can see whether a screen exists without
// creating one.
ScreenWidget* screenWidget = nullptr;

ScreenWidget* TheScreen() {
  if (!screenWidget) screenWidget = new ScreenWidget;
  return screenWidget;
}

}  // namespace

void SetInputPanelLayouts(const std::vector<InputPanelLayout>& layouts) {
  // The list must never become empty, because the panel takes its layout index modulo the number
  // of layouts.
  if (layouts.empty()) return;
  PanelLayouts() = layouts;
  if (screenWidget) screenWidget->panel->Reset();
}

bool TapInputPanelKey(std::u16string_view label) {
  // isHidden() reflects whether the panel itself was hidden, whereas isVisible() would also be
  // false while the screen is not on display.
  if (!screenWidget || screenWidget->panel->isHidden()) return false;
  return screenWidget->panel->Tap(ToQ(label));
}

namespace {

// Click activation of inactive windows.
class ActivationFilter : public QObject {
 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::MouseButtonPress && o->isWidgetType()) {
      Window* top = TopWindowOf(static_cast<QWidget*>(o));
      // A click on the menu bar leaves the active window as it is, and a disabled window cannot be
      // brought forward by clicking it.
      if (top && top != activeWindow && top->Impl().kind != WindowKind::MenuBar && top->Widget()->isEnabled())
        ActivateWindow(top, WA_CLICKACTIVE);
    }
    // The press is not consumed, so the same click that activates a window also reaches the widget
    // under it.
    return false;
  }
};

class QtUiHost : public UiHost {
 public:
  int MessageBox(WindowHandle owner, const std::u16string& text, const std::u16string& caption,
                 unsigned flags) override {
    // The leading colons are needed: inside this class the plain name means the member, which
    // would call itself without end. The same holds for ShowWaitCursor.
    return ::MessageBox(owner, text, caption, flags);
  }
  void ShowWaitCursor(bool on) override { ::ShowWaitCursor(on); }
  void SetProgressText(const std::u16string& text) override {
    if (progressHandler) progressHandler(text);
  }
  intptr_t RunDialog(int dialogId, WindowHandle owner, intptr_t param) override {
    return DialogBoxParam(dialogId, owner, param);
  }
  void SetInputPanel(bool shown) override {
    ScreenWidget* s = TheScreen();
    // The panel counts as shown once it has been asked for, even while the screen is not on
    // display. Asking again for the same state therefore sends no WM_SETTINGCHANGE.
    const bool was = s->panel->isVisible() || !s->panel->isHidden();
    s->panel->setVisible(shown);
    if (shown) s->panel->raise();
    // The shell tells the top windows that the panel changed, as the system does.
    if (was != shown)
      for (Window* w : TopWindows())
        if (w->Impl().kind != WindowKind::MenuBar) PostMessage(w, WM_SETTINGCHANGE);
  }
  WindowHandle ActiveWindow() override { return GetActiveWindow(); }
};

}  // namespace

// ---------------------------------------------------------------------------
// Registry of windows.

QWidget* Screen() { return TheScreen(); }

// Borrowed pointers in the order the windows were added. Raising a window does not reorder the
// list, so it says nothing about which one is in front.
std::vector<Window*>& TopWindows() {
  static std::vector<Window*> tops;
  return tops;
}

void RegisterLiveWindow(Window* window) {
  window->Impl().serial = nextSerial++;
  LiveBySerial()[window->Impl().serial] = window;
  LiveSet().insert(window);
}

// Can return a window that is already marked destroyed but not yet deleted. SendMessage filters
// those out through IsWindow.
Window* LiveWindowBySerial(uint64_t serial) {
  auto it = LiveBySerial().find(serial);
  return it == LiveBySerial().end() ? nullptr : it->second;
}

void AddTopWindow(Window* window) {
  TopWindows().push_back(window);
  // Lets TopWindowOf get from a widget back to its window. A stale serial gives null there, where
  // a stored pointer would dangle.
  window->Widget()->setProperty("qernTop", QVariant::fromValue<qulonglong>(window->Impl().serial));
  // The screen appears with the first top window, not already in InitUi.
  if (!TheScreen()->isVisible()) {
    TheScreen()->show();
    TheScreen()->activateWindow();
  }
  window->Widget()->raise();
  RaiseOverlays();
}

// Climbs the parents to the nearest widget marked by AddTopWindow. The input panel hangs directly
// on the screen and has no mark, so a tap on it gives null and activates nothing.
Window* TopWindowOf(QWidget* widget) {
  for (QWidget* w = widget; w; w = w->parentWidget()) {
    QVariant v = w->property("qernTop");
    if (v.isValid()) return LiveWindowBySerial(v.toULongLong());
  }
  return nullptr;
}

namespace {
// Raises the window and then, above it, the windows it owns (as the
// platform keeps owned windows in front of their owner).
void RaiseWithOwned(Window* window, int depth = 0) {
  window->Widget()->raise();
  // Bounds the recursion should owners form a ring. A window at depth 17 is still raised, but
  // those it owns are not.
  if (depth > 16) return;
  std::vector<Window*> owned;
  for (Window* w : TopWindows())
    if (w->Owner() == window && IsWindow(w)) owned.push_back(w);
  for (Window* w : owned) RaiseWithOwned(w, depth + 1);
}
}  // namespace

// Has to follow whatever raises a top window. The menu bars go up first and the input panel last,
// so the panel ends in front.
void RaiseOverlays() {
  for (Window* w : TopWindows())
    if (w->Impl().kind == WindowKind::MenuBar) w->Widget()->raise();
  if (!TheScreen()->panel->isHidden()) TheScreen()->panel->raise();
}

void UpdateScreenTitle() {
  std::u16string title;
  if (activeWindow) title = activeWindow->Impl().title;
  // With no active title the frames are searched to the end of the list, so the one added last
  // wins over earlier ones.
  if (title.empty())
    for (Window* w : TopWindows())
      if (w->Impl().kind == WindowKind::Frame) title = w->Impl().title;
  TheScreen()->setWindowTitle(title.empty() ? QStringLiteral("QERN") : ToQ(title));
}

std::u16string ScreenTitle() { return FromQ(TheScreen()->windowTitle()); }

// ---------------------------------------------------------------------------
// Window.

Window::Window() : impl_(std::make_unique<WindowImpl>()) { impl_->self = this; }

Window::~Window() {
  impl_->destroyed = true;
  // The registries forget the window before its widget is deleted, so events set off by that
  // deletion no longer find it.
  LiveSet().erase(this);
  LiveBySerial().erase(impl_->serial);
  // A top window's widget sits on the screen; a control's dies with its dialog.
  if (impl_->kind != WindowKind::Control && impl_->widget) {
    QPointer<QWidget> w = impl_->widget;
    // Cleared before the delete, so that code run by the widget's destruction sees a window
    // without a widget.
    impl_->widget = nullptr;
    delete w.data();
  }
}

intptr_t Window::WindowProc(unsigned, uintptr_t, intptr_t) { return 0; }

int Window::Id() const { return impl_->id; }
std::u16string Window::ClassName() const { return impl_->className; }
uint32_t Window::Style() const { return impl_->style; }
Window* Window::Parent() const { return impl_->parent; }
Window* Window::Owner() const { return impl_->owner; }

// Returns a snapshot, so a caller's loop survives changes to the list of children. The children
// remain owned by this window.
std::vector<Window*> Window::Children() const {
  std::vector<Window*> out;
  for (auto& c : impl_->children) out.push_back(c.get());
  return out;
}

// Looks at direct children only; if an id occurs twice, the first child in the list is returned.
Window* Window::Child(int id) const {
  for (auto& c : impl_->children)
    if (c->Id() == id) return c.get();
  return nullptr;
}

std::u16string Window::Text() const {
  if (impl_->getText) return impl_->getText();
  return impl_->title;
}

void Window::SetText(std::u16string_view text) {
  // A window with its own setter handles the text entirely: neither title nor the screen's caption
  // is touched.
  if (impl_->setText) {
    impl_->setText(text);
    return;
  }
  impl_->title = std::u16string(text);
  if (impl_->widget) impl_->widget->update();
  UpdateScreenTitle();
}

bool Window::IsVisible() const { return impl_->visible; }

void Window::Show(bool show) {
  // IsVisible reports this request, not Qt's state, which would be false as long as the screen is
  // not shown.
  impl_->visible = show;
  if (impl_->widget && !impl_->destroyed) {
    impl_->widget->setVisible(show);
    if (show && impl_->kind != WindowKind::Control) RaiseOverlays();
  }
}

bool Window::IsEnabled() const { return impl_->enabled; }

bool Window::AcceptsInput() const {
  // A control is judged together with the window that contains it: an enabled button in a dialog
  // blocked by a modal one accepts no input.
  const Window* top = impl_->kind == WindowKind::Control ? impl_->parent : this;
  return impl_->enabled && top && top->impl_->enabled && top->impl_->disabledByModal == 0;
}

void Window::Enable(bool enable) {
  impl_->enabled = enable;
  // While a modal dialog blocks the window its widget stays disabled, and the requested state is
  // kept in enabled.
  if (impl_->widget) impl_->widget->setEnabled(enable && impl_->disabledByModal == 0);
}

void Window::SetFocus() {
  if (!impl_->widget || impl_->destroyed) return;
  Window* top = impl_->kind == WindowKind::Control ? impl_->parent : this;
  // A composite control passes its focus to an inner widget, so that inner widget is the one to
  // remember and focus.
  QWidget* target = impl_->widget->focusProxy() ? impl_->widget->focusProxy() : impl_->widget;
  if (top) {
    // Both fields are set because setFocus may not take effect yet. GetFocusWindow answers from
    // pendingFocus meanwhile, and ActivateWindow restores lastFocus first.
    top->Impl().pendingFocus = target;
    top->Impl().lastFocus = target;
  }
  target->setFocus(Qt::OtherFocusReason);
}

bool Window::HasFocus() const { return GetFocusWindow() == this; }

Rect Window::WindowRect() const {
  if (!impl_->widget) return {};
  QRect g = impl_->widget->geometry();
  // Relative to the parent widget. The right edge is left plus width, since QRect::right() is one
  // less: left 10 and width 5 give 15 here, not 14.
  return Rect{g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
}

Rect Window::ScreenRect() const {
  if (!impl_->widget) return {};
  QPoint p = impl_->widget->mapTo(TheScreen(), QPoint(0, 0));
  return Rect{p.x(), p.y(), p.x() + impl_->widget->width(), p.y() + impl_->widget->height()};
}

Rect Window::ClientRect() const {
  QWidget* c = impl_->client ? impl_->client : impl_->widget;
  if (!c) return {};
  // A scrolling control's client area leaves out its frame and scroll bars.
  if (auto* area = qobject_cast<QAbstractScrollArea*>(c)) {
    // A hidden control lays its viewport out only when it gets its resize.
    if (area->testAttribute(Qt::WA_PendingResizeEvent)) {
      QResizeEvent e(area->size(), QSize());
      // The resize is delivered by hand so that the viewport gets its size now; clearing the flag
      // below keeps Qt from sending it again when the control is shown.
      QCoreApplication::sendEvent(area, &e);
      area->setAttribute(Qt::WA_PendingResizeEvent, false);
    }
    c = area->viewport();
  }
  return Rect{0, 0, c->width(), c->height()};
}

void Window::ClientOrigin(int& x, int& y) const {
  QWidget* c = impl_->client ? impl_->client : impl_->widget;
  QPoint p = c ? c->mapTo(TheScreen(), QPoint(0, 0)) : QPoint();
  x = p.x();
  y = p.y();
}

void Window::Move(int x, int y, int width, int height, bool repaint) {
  if (!impl_->widget || impl_->destroyed) return;
  width = std::max(width, 0);
  height = std::max(height, 0);
  // Taken before the geometry changes, so that a move without a change of size sends no WM_SIZE.
  Rect before = ClientRect();
  if (!repaint) impl_->widget->setUpdatesEnabled(false);
  impl_->widget->setGeometry(x, y, width, height);
  if (impl_->client) {
    const int b = impl_->frameBorder, c = impl_->captionHeight;
    // The client area lies inside the border and below the caption. With a border of 1 and a
    // caption of 18, a window of 100 by 60 gets a client of 98 by 40 at (1, 19).
    impl_->client->setGeometry(b, b + c, std::max(width - 2 * b, 0), std::max(height - 2 * b - c, 0));
  }
  if (!repaint) impl_->widget->setUpdatesEnabled(true);
  if (!(ClientRect() == before)) SendSizeMessage(this);
}

void Window::Invalidate() {
  if (impl_->widget) impl_->widget->update();
}

void Window::Update() {
  // repaint() paints before it returns, while Invalidate leaves the painting to a later event.
  if (impl_->widget && impl_->widget->isVisible()) impl_->widget->repaint();
}

bool Window::IsDestroyed() const { return impl_->destroyed; }
QWidget* Window::Widget() const { return impl_->widget; }

void SendSizeMessage(Window* window) {
  if (window->Impl().kind == WindowKind::Control) return;
  Rect r = window->ClientRect();
  // The width travels in the low word of lParam and the height in the high word.
  SendMessage(window, WM_SIZE, 0, static_cast<intptr_t>(MAKEWPARAM(r.Width(), r.Height())));
}

// The order of the tests matters: destroyed is read only after the pointer has been found among
// the live windows.
bool IsWindow(WindowHandle window) { return window && LiveSet().count(window) && !window->Impl().destroyed; }

namespace {
// Goes from parent to children, so a dialog handles WM_DESTROY while its controls have not yet
// received theirs.
void SendDestroy(Window* w) {
  SendMessage(w, WM_DESTROY);
  for (auto& c : w->Impl().children) SendDestroy(c.get());
}

// A visible owner is preferred, even one that a modal dialog still blocks. Otherwise the search
// runs from the most recently added window and leaves out blocked ones.
Window* NextActiveAfter(Window* leaving) {
  Window* owner = leaving->Owner();
  if (owner && IsWindow(owner) && owner->IsVisible() && owner->Impl().kind != WindowKind::MenuBar) return owner;
  auto& tops = TopWindows();
  for (auto it = tops.rbegin(); it != tops.rend(); ++it)
    if (*it != leaving && IsWindow(*it) && (*it)->IsVisible() && (*it)->Impl().kind != WindowKind::MenuBar &&
        (*it)->Impl().disabledByModal == 0)
      return *it;
  return nullptr;
}
}  // namespace

void DestroyWindow(WindowHandle window) {
  if (!IsWindow(window)) return;
  WindowImpl& impl = window->Impl();
  // Owned windows go first.
  std::vector<Window*> owned;
  // Collected first, because each nested DestroyWindow removes entries from the list being walked.
  for (Window* w : TopWindows())
    if (w->Owner() == window) owned.push_back(w);
  for (Window* w : owned) DestroyWindow(w);
  // Handlers run by the owned windows may have destroyed this one in the meantime.
  if (!IsWindow(window)) return;

  if (impl.widget) impl.widget->hide();
  // Activation moves on before the window is marked destroyed, because SendMessage would otherwise
  // refuse it the WM_ACTIVATE that tells it so.
  if (activeWindow == window) {
    Window* next = NextActiveAfter(window);
    if (next)
      ActivateWindow(next, WA_ACTIVE);
    else {
      SendMessage(window, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, 0), 0);
      activeWindow = nullptr;
      UpdateScreenTitle();
    }
  }
  SendDestroy(window);
  impl.destroyed = true;
  // Ends the window's own loop, if it runs one, so that the code waiting there can return.
  if (impl.loop) impl.loop->exit(0);
  LiveSet().erase(window);
  auto& tops = TopWindows();
  tops.erase(std::remove(tops.begin(), tops.end(), window), tops.end());
  auto& owned2 = OwnedTopWindows();
  for (auto it = owned2.begin(); it != owned2.end(); ++it)
    if (it->get() == window) {
      // The caller may be a handler of this very window, so the object has to outlive the current
      // call. The holder takes ownership and deletes it from the event loop later.
      auto* holder = new DeferredWindow(std::move(*it));
      owned2.erase(it);
      holder->deleteLater();
      break;
    }
  UpdateScreenTitle();
}

// Called by the creators of top windows: the layer owns them from then on.
void AdoptTopWindow(std::unique_ptr<Window> window) { OwnedTopWindows().push_back(std::move(window)); }

intptr_t SendMessage(WindowHandle window, unsigned message, uintptr_t wParam, intptr_t lParam) {
  // WM_DESTROY still reaches a window that is marked destroyed, provided it has not left LiveSet.
  // Otherwise a dead or null window gives 0.
  if (!IsWindow(window) && !(window && message == WM_DESTROY && LiveSet().count(window))) return 0;
  return window->WindowProc(message, wParam, lParam);
}

// True means that the message was queued, not that it was handled. Qt owns the event from here on.
bool PostMessage(WindowHandle window, unsigned message, uintptr_t wParam, intptr_t lParam) {
  if (!IsWindow(window)) return false;
  QCoreApplication::postEvent(TheDispatcher(), new PostedMessage(window->Impl().serial, message, wParam, lParam));
  return true;
}

void NotifyCommand(Window* control, int code) {
  Window* parent = control->Parent();
  if (!parent || control->Impl().destroyed || !IsWindow(parent)) return;
  // The low word of wParam holds the control's id and the high word the notification code; lParam
  // identifies the control itself.
  SendMessage(parent, WM_COMMAND, MAKEWPARAM(static_cast<unsigned>(control->Id()), static_cast<unsigned>(code)),
              reinterpret_cast<intptr_t>(control));
}

intptr_t NotifyParent(Window* control, NotifyInfo& info) {
  Window* parent = control->Parent();
  if (!parent || control->Impl().destroyed || !IsWindow(parent)) return 0;
  info.idFrom = control->Id();
  info.from = control;
  // The parent receives the address of the caller's info. The call is synchronous, so a local
  // variable will do, and what the parent writes into it is there on return.
  return SendMessage(parent, WM_NOTIFY, static_cast<uintptr_t>(control->Id()), reinterpret_cast<intptr_t>(&info));
}

// ---------------------------------------------------------------------------
// Activation and focus.

WindowHandle GetActiveWindow() { return IsWindow(activeWindow) ? activeWindow : nullptr; }

void SetActiveWindow(WindowHandle window) {
  if (IsWindow(window)) ActivateWindow(window, WA_ACTIVE);
}

void ActivateWindow(Window* window, int state) {
  if (!IsWindow(window)) return;
  if (window->Impl().kind == WindowKind::Control) window = window->Parent();
  // Raising comes before the check for the active window, so activating it again still brings it
  // and the windows it owns to the front.
  RaiseWithOwned(window);
  RaiseOverlays();
  if (window == activeWindow) return;
  Window* old = IsWindow(activeWindow) ? activeWindow : nullptr;
  if (old) {
    // The focus is remembered only if it really lies in the window being left, since the keyboard
    // may already be elsewhere.
    if (QWidget* f = QApplication::focusWidget(); f && TopWindowOf(f) == old) old->Impl().lastFocus = f;
    SendMessage(old, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, 0), reinterpret_cast<intptr_t>(window));
  }
  // Set after the old window has been told, so during its WA_INACTIVE message the old window still
  // counts as the active one.
  activeWindow = window;
  UpdateScreenTitle();
  SendMessage(window, WM_ACTIVATE, MAKEWPARAM(static_cast<unsigned>(state), 0), reinterpret_cast<intptr_t>(old));
  // The WM_ACTIVATE handler may have closed this window or activated another, and the focus must
  // then not be pulled back here.
  if (!IsWindow(window) || activeWindow != window) return;
  QWidget* focus = window->Impl().lastFocus ? window->Impl().lastFocus.data() : window->Impl().pendingFocus.data();
  // A remembered widget may have been disabled or hidden since. A dialog then falls back to its
  // first control, and other windows leave the focus alone.
  if (focus && focus->isEnabled() && focus->isVisible())
    focus->setFocus(Qt::ActiveWindowFocusReason);
  else if (window->Impl().kind == WindowKind::Dialog)
    FocusFirstControl(window);
}

WindowHandle GetFocusWindow() {
  QWidget* f = QApplication::focusWidget();
  Window* top = f ? TopWindowOf(f) : GetActiveWindow();
  if (!top) return nullptr;
  // Before the screen has the keyboard the asked-for focus stands in.
  if (!f && top->Impl().pendingFocus) f = top->Impl().pendingFocus;
  if (!f) return top;
  for (Window* c : top->Children()) {
    QWidget* w = c->Widget();
    // Qt's focus may lie in an inner part of a control, such as the edit field of a combo box, so
    // the control that contains it or hands its focus to it is the answer.
    if (w && (w == f || w->isAncestorOf(f) || w->focusProxy() == f)) return c;
  }
  return top;
}

// ---------------------------------------------------------------------------
// Application and loops.

namespace {
bool initialised = false;
QtUiHost qtHost;

// An exception thrown while an event is handled (by a library, on input
// nobody foresaw) ends that handling only: the stack unwinds to here, the
// guards on the way roll back what was half done, and the program goes on
// instead of ending in std::terminate.
class GuardedApplication : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* event) override {
    try {
      return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "Stopped by an internal error: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "Stopped by an internal error\n");
    }
    // The event counts as not handled after an exception.
    return false;
  }
};
}  // namespace

void InitUi(int& argc, char** argv) {
  if (initialised) return;
  initialised = true;
  if (!QApplication::instance()) {
    // QApplication keeps a reference to argc and uses the argument array for its whole life, so
    // both need static storage.
    static int sArgc = argc;
    static std::vector<char*> sArgv(argv, argv + argc);
    sArgv.push_back(nullptr);
    new GuardedApplication(sArgc, sArgv.data());
    // The application lives to the end of the program. The font
    // configuration that Qt loads for it is released at exit: fontconfig
    // keeps part of it where no pointer of the program can be seen.
    std::atexit([] { FcFini(); });
  }
  // Qt gave the C library the desktop's locale; numbers read and written by
  // the C library (SQLite's literals, files) keep the "." of the C locale.
  std::setlocale(LC_NUMERIC, "C");
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  QApplication::setFont(SystemFont());
  // Loops end through PostQuitMessage, not because Qt sees its last window close.
  qApp->setQuitOnLastWindowClosed(false);
  qApp->installEventFilter(new ActivationFilter);
  // Created here so that the dispatcher belongs to the thread that sets up the interface; a
  // QObject receives its posted events in the thread that made it.
  TheDispatcher();
  InstallUiHost(&qtHost);
}

bool UiInitialised() { return initialised; }
UiHost& QtHost() { return qtHost; }

void PushLoop(QEventLoop* loop) { loops.push_back(loop); }
// Removes the loop by value, so it need not be the innermost one.
void PopLoop(QEventLoop* loop) { loops.erase(std::remove(loops.begin(), loops.end(), loop), loops.end()); }
bool QuitPending() { return quitPending; }

int RunMessageLoop() {
  QEventLoop loop;
  PushLoop(&loop);
  // With a quit already pending the loop must not start: the exit calls have been made, and
  // nothing would end it.
  if (!quitPending) loop.exec();
  PopLoop(&loop);
  int code = quitCode;
  // Only the outermost loop consumes the quit. With code 3 and two nested loops, the inner one
  // returns 3 and leaves the flag, then the outer one returns 3 and clears it.
  if (loops.empty()) {
    quitPending = false;
    quitCode = 0;
  }
  return code;
}

void PostQuitMessage(int code) { QCoreApplication::postEvent(TheDispatcher(), new QuitMessage(code)); }

// Turns true when the dispatcher has handled the quit event, not as soon as PostQuitMessage is
// called. The code may be null if it is not wanted.
bool QuitMessagePosted(int* code) {
  if (code) *code = quitCode;
  return quitPending;
}

void ClearQuitMessage() {
  quitPending = false;
  quitCode = 0;
}

void PumpMessages() {
  for (int i = 0; i < 4; ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    // processEvents alone can leave objects given to deleteLater in place, among them the holders
    // of destroyed windows. The rounds repeat so that work set off by one of them gets its turn
    // too.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

void ShowWaitCursor(bool on) {
  // Qt stacks override cursors, so a second push would need a second restore. Ignoring repeated
  // calls keeps one push matched by one restore.
  if (on == waitCursorShown) return;
  waitCursorShown = on;
  if (!QApplication::instance()) return;
  if (on)
    QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
  else
    QApplication::restoreOverrideCursor();
}

bool WaitCursorShown() { return waitCursorShown; }

void SetProgressTextHandler(std::function<void(const std::u16string&)> handler) {
  // An empty handler switches progress texts off, as SetProgressText tests it before the call.
  progressHandler = std::move(handler);
}

// A null window stands for the whole screen. The result is also false when the file cannot be
// written.
bool SaveScreenshot(WindowHandle window, const std::string& pngPath) {
  QWidget* w = window ? window->Widget() : TheScreen();
  if (!w || (window && !IsWindow(window))) return false;
  QPixmap pixmap = w->grab();
  return pixmap.save(QString::fromStdString(pngPath), "PNG");
}

Rect ScreenRect() { return Rect{0, 0, SCREEN_WIDTH, SCREEN_HEIGHT}; }
Rect WorkArea() { return Rect{0, 0, SCREEN_WIDTH, SCREEN_HEIGHT - MENU_BAR_HEIGHT}; }
// The part of the work area that the input panel leaves free.
Rect VisibleArea() {
  Rect r = WorkArea();
  if (InputPanelState()) r.bottom -= INPUT_PANEL_HEIGHT;
  return r;
}

void PaintBarFace(QPainter& p, const QWidget* bar) {
  p.fillRect(bar->rect(), QColor(0xD4, 0xD0, 0xC8));
  // The pen stays set on return, and the input panel draws its key frames and labels with it.
  p.setPen(QColor(0x80, 0x80, 0x80));
  p.drawLine(0, 0, bar->width(), 0);
}

QFont SystemFont() {
  // Built once, on first use, which has to come after the application exists because the font
  // database needs it. The first installed family in the list wins; with none of them Qt's default
  // face remains.
  static QFont font = [] {
    QFont f;
    const QStringList families = QFontDatabase::families();
    // A condensed face comes closest to the handheld's narrow system font,
    // so that the dialogs' labels fit at full size in every language.
    for (const char* name : {"DejaVu Sans Condensed", "DejaVu Sans", "Liberation Sans", "Noto Sans"})
      if (families.contains(QLatin1String(name))) {
        f = QFont(QLatin1String(name));
        break;
      }
    // A size in pixels does not change with the desktop's resolution, which a size in points
    // would.
    f.setPixelSize(12);
    f.setHintingPreference(QFont::PreferFullHinting);
    return f;
  }();
  return font;
}

QFont CaptionFont() {
  // Works on a copy, so the shared system font stays as it was.
  QFont f = SystemFont();
  f.setBold(true);
  return f;
}

QString StaticDisplayText(std::u16string_view text, bool noPrefix) {
  if (noPrefix) return ToQ(text);
  // '&' marks the next character as the mnemonic; '&&' is one '&'.
  QString out;
  // "&File" becomes "File" and "A && B" becomes "A & B"; a single '&' at the very end is dropped.
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'&') {
      if (i + 1 < text.size() && text[i + 1] == u'&') {
        out += QLatin1Char('&');
        ++i;
      }
      continue;
    }
    out += QChar(text[i]);
  }
  return out;
}
