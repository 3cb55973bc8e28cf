// Dialogs from templates, modal and modeless; message boxes; frame windows
// and the menu bar; the shell's dialog sizing.
#include <QApplication>
#include <QEventLoop>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QSocketNotifier>
#include <QTimer>
#include <QToolButton>
#include <map>

#include "platform/ipc/ipc.h"
#include "platform/ui/internal.h"
#include "platform/ui/scripted_user.h"

// Builds dialogs, message boxes, frame windows and the menu bar as Qt widgets driven by window
// messages. Each create function fills a WindowImpl, registers the window, makes a hidden or
// bottom-docked widget, and hands the owning pointer to AdoptTopWindow, so callers hold plain
// pointers. Modal calls disable the owner, send WM_INITDIALOG, show the dialog and spin a nested
// event loop until EndDialog stores a result and leaves it. Deferred callbacks carry a window's
// serial number instead of its pointer and look it up again, because the window may be gone by
// then. When a ScriptedUser is current, it answers dialogs and boxes in place of a person and
// collects problems.
QPixmap IconPixmap(int id);

namespace {

// Height in pixels of the title bar, added to the outer height of dialogs whose style has the full
// WS_CAPTION mask.
constexpr int kCaptionHeight = 16;
// Sixty seconds; after that a scripted modal dialog is cancelled by the watchdog in RunModal.
constexpr int kScriptedWaitMs = 60000;

// A function-local static is constructed on first use, so registration works even from another
// file's static initialiser. Map nodes do not move, so a pointer from FindDialogTemplate stays
// valid while further ids are added.
std::map<int, DialogTemplate>& Templates() {
  static std::map<int, DialogTemplate> templates;
  return templates;
}
std::map<int, DialogFactory>& Factories() {
  static std::map<int, DialogFactory> factories;
  return factories;
}

// The frame and title bar of a dialog; its controls live in the client child.
class DialogWidget : public QWidget {
 public:
  DialogWidget(QWidget* parent, Window* w) : QWidget(parent), window_(w) {
    setAttribute(Qt::WA_StyledBackground, false);
    setAutoFillBackground(false);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    WindowImpl& impl = window_->Impl();
    p.fillRect(rect(), Qt::white);
    if (impl.captionHeight > 0) {
      // The bar lies inside the border, so its width loses the border on both sides: an outer
      // width of 202 with a border of 1 leaves 200.
      QRect bar(impl.frameBorder, impl.frameBorder, width() - 2 * impl.frameBorder, impl.captionHeight);
      p.fillRect(bar, QColor(0x0A, 0x24, 0x6A));
      p.setPen(Qt::white);
      p.setFont(CaptionFont());
      // The text rectangle gives up 4 pixels on the left and 2 on the right, which is the 6
      // subtracted from the width for eliding.
      p.drawText(bar.adjusted(4, 0, -2, 0), Qt::AlignVCenter | Qt::AlignLeft,
                 QFontMetrics(CaptionFont()).elidedText(ToQ(impl.title), Qt::ElideRight, bar.width() - 6));
    }
    if (impl.frameBorder > 0) {
      p.setPen(QColor(0x40, 0x40, 0x40));
      // Qt draws a one-pixel outline one pixel past the rectangle's width and height, so both
      // shrink by 1 to keep the right and bottom edges inside the widget.
      p.drawRect(rect().adjusted(0, 0, -1, -1));
    }
  }
  // Receives the keys that the focused control did not consume. Escape and Enter return without
  // reaching QWidget, which would pass them on to the parent.
  void keyPressEvent(QKeyEvent* e) override {
    if (e->key() == Qt::Key_Escape) {
      // The command is sent even if the dialog has no IDCANCEL control; the control argument is
      // then null.
      Window* cancel = window_->Child(IDCANCEL);
      SendMessage(window_, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<intptr_t>(cancel));
      return;
    }
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
      HandleEnterKey(window_);
      return;
    }
    QWidget::keyPressEvent(e);
  }
  // Qt calls this for Tab and Shift+Tab; overriding it replaces Qt's own tab chain with the
  // dialog's focus order.
  bool focusNextPrevChild(bool next) override { return MoveFocusInDialog(window_, next); }

 private:
  Window* window_;
};

class FrameWidget : public QWidget {
 public:
  explicit FrameWidget(QWidget* parent) : QWidget(parent) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
  }
};

// Climbs from a control to the nearest window that is not a control, so callers may pass a button
// as owner. A null handle gives null, meaning no owner.
Window* TopOf(WindowHandle w) {
  while (w && w->Impl().kind == WindowKind::Control) w = w->Parent();
  return IsWindow(w) ? w : nullptr;
}

// Counts modal dialogs per owner instead of setting a flag, so nested ones add up. Each call must
// be paired with one EnableAfterModal.
void DisableForModal(Window* owner) {
  if (!owner) return;
  ++owner->Impl().disabledByModal;
  owner->Widget()->setEnabled(false);
}

// With two modal dialogs over one owner the count goes 2, 1, 0 and the widget is enabled only at
// 0. The owner may have been destroyed while the dialog ran, hence the IsWindow check.
void EnableAfterModal(Window* owner) {
  if (!IsWindow(owner)) return;
  WindowImpl& impl = owner->Impl();
  if (impl.disabledByModal > 0) --impl.disabledByModal;
  // An owner that was disabled in its own right stays disabled after the last modal dialog closes.
  owner->Widget()->setEnabled(impl.enabled && impl.disabledByModal == 0);
}

// Builds the dialog's windows from its template; it stays hidden.
Dialog* BuildDialog(const DialogTemplate& t, Window* owner, std::unique_ptr<Dialog> dialog, bool modal) {
  // The raw pointer is taken first because the unique_ptr is moved away at the end; the impl
  // reference also remains usable, since the object itself does not move.
  Dialog* d = dialog.get();
  WindowImpl& impl = d->Impl();
  impl.kind = WindowKind::Dialog;
  impl.className = u"Dialog";
  impl.id = t.id;
  impl.templateId = t.id;
  impl.style = t.style;
  impl.title = t.title;
  impl.owner = owner;
  impl.modal = modal;
  impl.frameBorder = (t.style & (WS_BORDER | DS_MODALFRAME)) ? 1 : 0;
  // WS_CAPTION is compared as a whole mask, so a style that has just some of its bits, such as a
  // plain border, gets no title bar.
  impl.captionHeight = (t.style & WS_CAPTION) == WS_CAPTION ? kCaptionHeight : 0;
  RegisterLiveWindow(d);

  const int clientW = DialogUnitsToPixelsX(t.cx), clientH = DialogUnitsToPixelsY(t.cy);
  // The template size describes the client area, so the frame is added around it. A client of 200
  // by 100 with border 1 and a caption becomes 202 by 118, and the client child sits at 1, 17.
  const int outerW = clientW + 2 * impl.frameBorder;
  const int outerH = clientH + 2 * impl.frameBorder + impl.captionHeight;
  Rect work = WorkArea();
  int x = work.left, y = work.top;
  if (t.style & DS_CENTER) {
    // A dialog larger than the work area would get a negative offset; max pins it to the left and
    // top edges so that its caption and first controls stay reachable.
    x = std::max(work.left, work.left + (work.Width() - outerW) / 2);
    y = std::max(work.top, work.top + (work.Height() - outerH) / 2);
  }
  auto* w = new DialogWidget(Screen(), d);
  w->hide();
  impl.widget = w;
  impl.client = new QWidget(w);
  impl.client->setAutoFillBackground(false);
  w->setGeometry(x, y, outerW, outerH);
  impl.client->setGeometry(impl.frameBorder, impl.frameBorder + impl.captionHeight, clientW, clientH);

  // A control that CreateControl declines to make is skipped, and the rest of the dialog is still
  // built.
  for (const ControlTemplate& c : t.controls)
    if (auto control = CreateControl(d, c)) impl.children.push_back(std::move(control));
  // The first default push button in template order wins. The type is compared under BS_TYPEMASK
  // because other style bits may be set as well.
  for (const ControlTemplate& c : t.controls)
    if (c.kind == ControlClass::Button && (c.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON) {
      impl.defaultId = c.id;
      break;
    }
  // Runs after the control loop, since pairing needs the dialog's controls to exist.
  AttachUpDownBuddies(d);
  AddTopWindow(d);
  AdoptTopWindow(std::move(dialog));
  return d;
}

// Runs WM_INITDIALOG; false when the dialog is gone or ended meanwhile.
bool InitialiseDialog(Dialog* d, intptr_t param) {
  // The handler may destroy the dialog, so d is tested before it is touched again. A zero return
  // means the handler chose the focus itself, and the first control is then left alone.
  const intptr_t focusDefault = SendMessage(d, WM_INITDIALOG, 0, param);
  if (!IsWindow(d)) return false;
  if (focusDefault) FocusFirstControl(d);
  return !d->Impl().ended;
}

// The pending focus is applied last, after Show and activation, and only if its widget has really
// become visible.
void ShowDialog(Dialog* d) {
  d->Impl().shown = true;
  d->Show(true);
  ActivateWindow(d, WA_ACTIVE);
  if (QWidget* f = d->Impl().pendingFocus; f && f->isVisible()) f->setFocus(Qt::OtherFocusReason);
}

// Called before the modal loop starts. The zero timer cannot fire until that loop runs, so the
// action meets a dialog that is shown and able to end.
void ScriptDialog(Dialog* d) {
  ScriptedUser* user = CurrentScriptedUser();
  if (!user) return;
  const int id = d->TemplateId();
  user->dialogsOpened.push_back(id);
  const uint64_t serial = d->Impl().serial;
  QTimer::singleShot(0, [user, id, serial] {
    // The scripted user may have been replaced before the timer fires, and the captured pointer
    // must not be used then.
    if (CurrentScriptedUser() != user) return;
    auto* dialog = dynamic_cast<Dialog*>(LiveWindowBySerial(serial));
    if (!IsWindow(dialog)) return;
    ScriptedUser::Action action;
    if (!user->TakeAction(id, action)) {
      // Without an action nobody would close the dialog, so it is noted as a problem and cancelled
      // at once instead of waiting for the watchdog.
      user->problems.push_back("dialog " + std::to_string(id) + " opened without an action");
      dialog->EndDialog(IDCANCEL);
      return;
    }
    ScriptedDialog sd(dialog);
    action(sd);
    // The action may have destroyed the dialog, so it is looked up afresh. One that is alive and
    // not ended is cancelled, which lets the caller's modal loop return.
    dialog = dynamic_cast<Dialog*>(LiveWindowBySerial(serial));
    if (IsWindow(dialog) && !dialog->Impl().ended) {
      user->problems.push_back("dialog " + std::to_string(id) + " still open after its action");
      dialog->EndDialog(IDCANCEL);
    }
  });
}

// Expects a dialog that is built, initialised and shown, with its owner already disabled. It
// undoes that disabling, destroys the dialog and returns the result, or 0 if the dialog vanished
// or the loop stopped without EndDialog.
intptr_t RunModal(Dialog* d, Window* owner) {
  WindowImpl& impl = d->Impl();
  const uint64_t serial = impl.serial;
  QEventLoop loop;
  impl.loop = &loop;
  PushLoop(&loop);
  QTimer watchdog;
  if (CurrentScriptedUser()) {
    // A scripted run never waits for a person.
    watchdog.setSingleShot(true);
    // The timer is local to this call, so returning from RunModal cancels the timeout. The dialog
    // is still found by serial, since it can be destroyed before the loop unwinds.
    QObject::connect(&watchdog, &QTimer::timeout, [serial] {
      if (auto* dlg = dynamic_cast<Dialog*>(LiveWindowBySerial(serial)); IsWindow(dlg)) {
        if (ScriptedUser* u = CurrentScriptedUser())
          u->problems.push_back("dialog " + std::to_string(dlg->TemplateId()) + " timed out");
        dlg->EndDialog(IDCANCEL);
      }
    });
    watchdog.start(kScriptedWaitMs);
  }
  // EndDialog may have run while the dialog was being shown, when there was no loop to exit.
  // Entering exec then would wait for an exit that has already been asked for, so the ended flag
  // is tested first.
  if (!impl.ended && !QuitPending()) loop.exec();
  PopLoop(&loop);
  // The impl reference belongs to the dialog and is valid only if the serial still leads to the
  // same window. The loop pointer is cleared because it refers to a local of this function.
  Window* alive = LiveWindowBySerial(serial);
  intptr_t result = 0;
  if (alive == d && IsWindow(d)) {
    impl.loop = nullptr;
    result = impl.ended ? impl.result : 0;
  }
  // The owner is enabled before the dialog is destroyed, because a disabled Qt widget cannot take
  // the focus back.
  EnableAfterModal(owner);
  if (IsWindow(d)) DestroyWindow(d);
  return result;
}

// ---- message boxes

class MessageBoxDialog : public Dialog {
 public:
  explicit MessageBoxDialog(unsigned flags) : flags_(flags) {}
  void OnCommand(int id, int) override {
    // Calls EndDialog with the button's own id, which RunModal returns and MessageBox passes on to
    // its caller.
    if (id == IDOK || id == IDYES || id == IDNO) EndDialog(id);
    // Escape answers OK in a box that has only OK; a Yes/No box needs an answer.
    if (id == IDCANCEL && (flags_ & MB_YESNO) != MB_YESNO) EndDialog(IDOK);
  }

 private:
  unsigned flags_;
};

// Optional source of button captions; an unset function or an empty string makes ButtonText use
// the English fallback.
std::function<std::u16string(int)> buttonTexts;

std::u16string ButtonText(int id, const char16_t* fallback) {
  std::u16string t = buttonTexts ? buttonTexts(id) : std::u16string();
  return t.empty() ? std::u16string(fallback) : t;
}

// Works out the layout in pixels and converts to dialog units by integer arithmetic, with factors
// of 4/7 across and 1/2 down. Roundings are compensated so that text and buttons still fit.
DialogTemplate MessageBoxTemplate(std::u16string_view text, std::u16string_view caption, unsigned flags) {
  // Sized to its text, at most the screen's width less a margin.
  QFontMetrics fm(SystemFont());
  const int maxTextW = SCREEN_WIDTH - 40;
  QRect bound = fm.boundingRect(QRect(0, 0, maxTextW, 2000), Qt::TextWordWrap | Qt::AlignLeft, ToQ(text));
  // MB_YESNO is tested as a full mask, so flags that share just part of its bits still count as an
  // OK box.
  const bool yesNo = (flags & MB_YESNO) == MB_YESNO;
  const int buttonsW = yesNo ? 2 * 56 + 8 : 56;
  // The buttons also set a minimum width: Yes/No needs 120 plus 20 of margin, so 140, while a lone
  // OK needs 76 and is raised to 120.
  const int clientW = std::clamp(std::max(bound.width(), buttonsW) + 20, 120, SCREEN_WIDTH - 16);
  DialogTemplate t;
  t.id = 0;
  t.title = std::u16string(caption);
  // The division rounds down, so one unit is added to avoid a box narrower than its text: 120
  // pixels give 480 / 7 = 68, then 69.
  t.cx = clientW * 4 / 7 + 1;
  t.style = WS_POPUP | WS_CAPTION | DS_MODALFRAME | DS_CENTER;
  const int px = DialogUnitsToPixelsX(t.cx);
  // The text wraps at the label's own width, which dialog units round down.
  const int labelCx = (px - 20) * 4 / 7;
  // Measured a second time at the final label width, because a slightly narrower label can wrap
  // into one more line and need more height.
  bound =
      fm.boundingRect(QRect(0, 0, DialogUnitsToPixelsX(labelCx), 2000), Qt::TextWordWrap | Qt::AlignLeft, ToQ(text));
  // Empty text still gets the height of one line.
  const int textH = std::max(bound.height(), fm.height());
  // The sum is 12 for the space around the text, 8 above the buttons, 28 for the buttons and 8
  // below. The limit leaves room for the caption and the two border lines.
  const int clientH = std::min(textH + 12 + 8 + 28 + 8, WorkArea().Height() - kCaptionHeight - 2);
  t.cy = clientH / 2 + 1;
  ControlTemplate label{0xFFFF,  ControlClass::Static, std::u16string(text), 10 * 4 / 7, 6 / 2,
                        labelCx, (textH + 5) / 2,      SS_NOPREFIX};
  t.controls.push_back(label);
  // Placed from the bottom up in pixels, 8 of margin and 28 of button, then halved into vertical
  // units.
  const int buttonY = (DialogUnitsToPixelsY(t.cy) - 8 - 28) / 2;
  if (yesNo) {
    // Centres the pair as one block; the second button starts 64 pixels after the first, 56 for
    // the button and 8 for the gap.
    const int left = (px - buttonsW) / 2;
    // MB_DEFBUTTON2 makes No the default button; MessageBox applies the same flag when it chooses
    // the initial focus.
    const bool noDefault = flags & MB_DEFBUTTON2;
    t.controls.push_back({IDYES, ControlClass::Button, ButtonText(IDYES, u"Yes"), left * 4 / 7, buttonY, 32, 14,
                          noDefault ? BS_PUSHBUTTON : BS_DEFPUSHBUTTON});
    t.controls.push_back({IDNO, ControlClass::Button, ButtonText(IDNO, u"No"), (left + 64) * 4 / 7, buttonY, 32, 14,
                          noDefault ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON});
  } else {
    t.controls.push_back({IDOK, ControlClass::Button, ButtonText(IDOK, u"OK"), ((px - 56) / 2) * 4 / 7, buttonY, 32, 14,
                          BS_DEFPUSHBUTTON});
  }
  return t;
}

}  // namespace

// ---------------------------------------------------------------------------
// Templates and classes.

void SetMessageBoxButtonTexts(std::function<std::u16string(int)> texts) { buttonTexts = std::move(texts); }

// Stores a copy; registering an id again overwrites the earlier template.
void RegisterDialogTemplate(const DialogTemplate& dialogTemplate) { Templates()[dialogTemplate.id] = dialogTemplate; }

const DialogTemplate* FindDialogTemplate(int id) {
  auto it = Templates().find(id);
  return it == Templates().end() ? nullptr : &it->second;
}

// A repeated id replaces the earlier factory. DialogBoxParam calls the factory for each opening,
// so every run gets its own dialog object.
void RegisterDialogClass(int id, DialogFactory factory) { Factories()[id] = std::move(factory); }
bool HasDialogClass(int id) { return Factories().count(id) != 0; }

// ---------------------------------------------------------------------------
// Dialog.

Dialog::Dialog() = default;
// Returning true lets the dialog place the focus on its first control; an override that sets the
// focus itself returns false.
bool Dialog::OnInitDialog(intptr_t) { return true; }
void Dialog::OnCommand(int, int) {}
intptr_t Dialog::OnNotify(NotifyInfo&) { return 0; }
void Dialog::OnScroll(Window*, int, int) {}
void Dialog::OnActivate(int) {}
void Dialog::OnSize(int, int) {}
void Dialog::OnSettingChange() {}
// Closing is turned into a cancel command, the same route as Escape, so a dialog handles both in
// OnCommand.
void Dialog::OnClose() {
  SendMessage(this, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<intptr_t>(Child(IDCANCEL)));
}
void Dialog::OnDestroy() {}
intptr_t Dialog::OnUserMessage(unsigned, uintptr_t, intptr_t) { return 0; }

// Only records the result and stops the loop; RunModal destroys a modal dialog afterwards. A
// modeless dialog is hidden but stays alive until somebody destroys it. A second call before that
// overwrites the result.
void Dialog::EndDialog(intptr_t result) {
  WindowImpl& impl = Impl();
  if (impl.destroyed) return;
  impl.ended = true;
  impl.result = result;
  if (impl.loop) impl.loop->exit(0);
  if (!impl.modal) Show(false);
}

int Dialog::TemplateId() const { return Impl().templateId; }
bool Dialog::IsModal() const { return Impl().modal; }
int Dialog::DefaultId() const { return Impl().defaultId; }

// Unpacks message parameters into typed handler calls. Messages from WM_USER upwards go to
// OnUserMessage, and unhandled ones below it return 0.
intptr_t Dialog::WindowProc(unsigned message, uintptr_t wParam, intptr_t lParam) {
  switch (message) {
    case WM_INITDIALOG: return OnInitDialog(lParam) ? 1 : 0;
    case WM_COMMAND: OnCommand(static_cast<int>(LOWORD(wParam)), static_cast<int>(HIWORD(wParam))); return 0;
    case WM_NOTIFY: return lParam ? OnNotify(*reinterpret_cast<NotifyInfo*>(lParam)) : 0;
    case WM_HSCROLL:
    case WM_VSCROLL:
      // The position travels in 16 bits and is read as signed, so 0xFFFF arrives as -1 and not
      // 65535.
      OnScroll(reinterpret_cast<Window*>(lParam), static_cast<int>(LOWORD(wParam)),
               static_cast<int16_t>(HIWORD(wParam)));
      return 0;
    case WM_ACTIVATE: OnActivate(static_cast<int>(LOWORD(wParam))); return 0;
    case WM_SIZE:
      OnSize(static_cast<int>(LOWORD(static_cast<uintptr_t>(lParam))),
             static_cast<int>(HIWORD(static_cast<uintptr_t>(lParam))));
      return 0;
    case WM_SETTINGCHANGE: OnSettingChange(); return 0;
    case WM_CLOSE: OnClose(); return 0;
    case WM_DESTROY: OnDestroy(); return 0;
    default: break;
  }
  if (message >= WM_USER) return OnUserMessage(message, wParam, lParam);
  return 0;
}

intptr_t DialogBoxParam(int id, WindowHandle owner, intptr_t param) {
  if (ScriptedUser* user = CurrentScriptedUser()) {
    ScriptedUser::StandInFn standIn;
    if (user->FindStandIn(id, standIn)) {
      user->dialogsOpened.push_back(id);
      return standIn(owner, param);
    }
  }
  auto it = Factories().find(id);
  if (it == Factories().end()) return -1;
  return DialogBoxParam(id, owner, it->second(), param);
}

intptr_t DialogBoxParam(int id, WindowHandle owner, std::unique_ptr<Dialog> dialog, intptr_t param) {
  const DialogTemplate* t = FindDialogTemplate(id);
  // On failure -1 is returned and the dialog object is freed with its unique_ptr; the owner has
  // not been disabled yet, so nothing needs undoing.
  if (!t || !dialog || !UiInitialised()) return -1;
  Window* top = TopOf(owner);
  Dialog* d = BuildDialog(*t, top, std::move(dialog), true);
  DisableForModal(top);
  const uint64_t serial = d->Impl().serial;
  // A dialog that ended during WM_INITDIALOG is never shown and its result is returned directly.
  // If it was destroyed instead, the result is 0. Both paths must enable the owner again.
  if (!InitialiseDialog(d, param)) {
    intptr_t result = 0;
    if (LiveWindowBySerial(serial) == d) result = d->Impl().result;
    EnableAfterModal(top);
    if (IsWindow(d)) DestroyWindow(d);
    return result;
  }
  ShowDialog(d);
  ScriptDialog(d);
  return RunModal(d, top);
}

// The returned pointer is not owning, and null means that creation failed or the dialog was
// destroyed in WM_INITDIALOG. If it merely ended there, it is returned hidden. The owner is not
// disabled.
Dialog* CreateDialogParam(int id, WindowHandle owner, std::unique_ptr<Dialog> dialog, intptr_t param) {
  const DialogTemplate* t = FindDialogTemplate(id);
  if (!t || !dialog || !UiInitialised()) return nullptr;
  Dialog* d = BuildDialog(*t, TopOf(owner), std::move(dialog), false);
  const intptr_t focusDefault = SendMessage(d, WM_INITDIALOG, 0, param);
  if (!IsWindow(d)) return nullptr;
  if (focusDefault) FocusFirstControl(d);
  // A modeless dialog shows itself when its template says so; ours all do.
  if (!d->Impl().ended) ShowDialog(d);
  return d;
}

int MessageBox(WindowHandle owner, std::u16string_view text, std::u16string_view caption, unsigned flags) {
  const bool yesNo = (flags & MB_YESNO) == MB_YESNO;
  ScriptedUser* user = CurrentScriptedUser();
  // With no UI to ask, the cautious answer is returned: No for a Yes/No box, otherwise OK.
  if (!UiInitialised()) return yesNo ? IDNO : IDOK;
  Window* top = TopOf(owner);
  ShownMessageBox box;
  box.owner = owner;
  // Recorded before the box runs, since the owner may be gone by the time it closes.
  if (auto* d = dynamic_cast<Dialog*>(top)) box.ownerDialogId = d->TemplateId();
  box.text = std::u16string(text);
  box.caption = std::u16string(caption);
  box.flags = flags;

  DialogTemplate t = MessageBoxTemplate(text, caption, flags);
  Dialog* d = BuildDialog(t, top, std::make_unique<MessageBoxDialog>(flags), true);
  DisableForModal(top);
  SendMessage(d, WM_INITDIALOG, 0, 0);
  // Focus goes to the default button: OK, or No when MB_DEFBUTTON2 is set on a Yes/No box, or else
  // Yes.
  if (Window* def = d->Child(!yesNo ? IDOK : (flags & MB_DEFBUTTON2) ? IDNO : IDYES)) def->SetFocus();
  ShowDialog(d);
  if (user) {
    bool scripted = false;
    int answer = user->AnswerFor(box, scripted);
    // An answer must name a button that the box has. If IDOK is scripted for a Yes/No box, a
    // problem is noted and the box is answered with IDNO.
    const bool fits = yesNo ? (answer == IDYES || answer == IDNO) : answer == IDOK;
    // An OK box has one answer; a Yes/No box waits for a decision nobody scripted.
    if (!scripted && !yesNo) {
      answer = IDOK;
    } else if (!scripted || !fits) {
      user->problems.push_back(
          scripted ? "answer " + std::to_string(answer) + " does not fit a box with flags " + std::to_string(flags)
                   : "Yes/No box without an answer: " +
                         QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())).toStdString());
      answer = yesNo ? IDNO : IDOK;
    }
    const uint64_t serial = d->Impl().serial;
    // The click is queued so that it happens inside the modal loop started below, and it passes
    // through the button and OnCommand as a person's tap would.
    QTimer::singleShot(0, [serial, answer] {
      if (auto* b = dynamic_cast<ButtonControl*>(GetDlgItem(LiveWindowBySerial(serial), answer))) b->UserClick();
    });
  }
  const int result = static_cast<int>(RunModal(d, top));
  // RunModal gives 0 when the box went away without an answer; this becomes No or OK, so callers
  // need not handle 0.
  const int answer = result == 0 ? (yesNo ? IDNO : IDOK) : result;
  // The scripted user may have changed while the loop ran; the box is logged only if the same one
  // is still current.
  if (user && CurrentScriptedUser() == user) {
    box.answer = answer;
    user->boxes.push_back(box);
  }
  return answer;
}

// ---------------------------------------------------------------------------
// Frame windows.

FrameWindow::FrameWindow() = default;

intptr_t FrameWindow::WindowProc(unsigned message, uintptr_t, intptr_t) {
  // Nothing in the window may be touched after this call, so the function just returns.
  if (message == WM_CLOSE) DestroyWindow(this);
  return 0;
}

// False without a server or while its descriptor is negative, so a frame can exist without being
// reachable from other processes.
bool FrameWindow::IsReachable() const { return Impl().server && Impl().server->Fd() >= 0; }

FrameWindow* CreateFrameWindow(std::unique_ptr<FrameWindow> window, std::u16string_view className,
                               std::u16string_view title, int iconId) {
  if (!window || !UiInitialised()) return nullptr;
  FrameWindow* f = window.get();
  WindowImpl& impl = f->Impl();
  impl.kind = WindowKind::Frame;
  impl.className = std::u16string(className);
  impl.title = std::u16string(title);
  impl.iconId = iconId;
  RegisterLiveWindow(f);
  auto* w = new FrameWidget(Screen());
  w->hide();
  impl.widget = w;
  w->setGeometry(0, 0, SCREEN_WIDTH, SCREEN_HEIGHT);
  AddTopWindow(f);
  AdoptTopWindow(std::move(window));
  if (iconId) {
    QPixmap icon = IconPixmap(iconId);
    if (!icon.isNull()) Screen()->setWindowIcon(QIcon(icon));
  }

  // Other processes of this device root reach the window through its socket.
  const uint64_t serial = impl.serial;
  WindowServer::Handlers handlers;
  // Send delivers at once and returns the handler's value to the other process, or 0 if the window
  // is gone; post only queues the message.
  handlers.send = [serial](unsigned m, uintptr_t wp, intptr_t lp) -> intptr_t {
    Window* target = LiveWindowBySerial(serial);
    return IsWindow(target) ? SendMessage(target, m, wp, lp) : 0;
  };
  handlers.post = [serial](unsigned m, uintptr_t wp, intptr_t lp) {
    if (Window* target = LiveWindowBySerial(serial)) PostMessage(target, m, wp, lp);
  };
  handlers.activate = [] {
    QWidget* s = Screen();
    s->showNormal();
    s->raise();
    s->activateWindow();
    if (Window* a = GetActiveWindow()) ActivateWindow(a, WA_ACTIVE);
  };
  impl.server = std::make_unique<WindowServer>(std::move(handlers));
  // If listening fails the window is still created, but gets no notifier. The notifier's callback
  // holds a plain server pointer, so the server must outlive the notifier.
  if (impl.server->Listen(className, title)) {
    impl.notifier = std::make_unique<QSocketNotifier>(impl.server->Fd(), QSocketNotifier::Read);
    WindowServer* server = impl.server.get();
    QObject::connect(impl.notifier.get(), &QSocketNotifier::activated, [server] { server->OnReadable(); });
  }

  // A WM_CREATE handler refuses the window by returning -1. It may also destroy the window itself,
  // which the next check catches before f is used again.
  if (SendMessage(f, WM_CREATE) == -1) {
    DestroyWindow(f);
    return nullptr;
  }
  if (!IsWindow(f)) return nullptr;
  f->Show(true);
  if (!GetActiveWindow()) ActivateWindow(f, WA_ACTIVE);
  UpdateScreenTitle();
  return f;
}

// Returns the first live frame whose class name matches exactly; a null title matches every title.
FrameWindow* FindLocalWindow(std::u16string_view className, const char16_t* title) {
  for (Window* w : TopWindows()) {
    auto* f = dynamic_cast<FrameWindow*>(w);
    if (f && IsWindow(f) && f->ClassName() == className && (!title || f->Text() == title)) return f;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Menu bar.

namespace {

struct MenuBarButton {
  int command = 0;
  std::u16string text;
  std::vector<MenuItemTemplate> popup;
  QToolButton* widget = nullptr;
  QMenu* menu = nullptr;
};

class MenuBarWidget : public QWidget {
 public:
  explicit MenuBarWidget(QWidget* parent) : QWidget(parent) {}
  std::vector<MenuBarButton> buttons;

  // Each button is its text plus 16 pixels wide, with gaps of 2. A first text of 30 pixels gives a
  // button at 2 that is 46 wide, so the next starts at 50.
  void Relayout() {
    int x = 2;
    QFontMetrics fm(SystemFont());
    for (auto& b : buttons) {
      const int w = fm.horizontalAdvance(b.widget->text()) + 16;
      b.widget->setGeometry(x, 2, w, height() - 4);
      x += w + 2;
    }
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    PaintBarFace(p, this);
  }
};

// The cast is unchecked and relies on CreateMenuBar having stored a MenuBarWidget in the window.
MenuBarWidget* BarOf(const MenuBarWindow* m) { return static_cast<MenuBarWidget*>(m->Widget()); }

// The pointer leads into the button vector and is good until the vector changes. If commands
// repeat, the first button wins.
MenuBarButton* ButtonByCommand(const MenuBarWindow* m, int command) {
  for (auto& b : BarOf(m)->buttons)
    if (b.command == command) return &b;
  return nullptr;
}

void SendMenuCommand(const MenuBarWindow* bar, int command) {
  if (Window* owner = bar->Owner(); IsWindow(owner))
    SendMessage(owner, WM_COMMAND, MAKEWPARAM(static_cast<unsigned>(command), 0), 0);
}

}  // namespace

int MenuBarWindow::ButtonCount() const { return static_cast<int>(BarOf(this)->buttons.size()); }

bool MenuBarWindow::GetButton(int position, int& command, std::u16string& text) const {
  auto& b = BarOf(this)->buttons;
  if (position < 0 || position >= static_cast<int>(b.size())) return false;
  command = b[static_cast<size_t>(position)].command;
  text = b[static_cast<size_t>(position)].text;
  return true;
}

bool MenuBarWindow::SetButtonText(int position, std::u16string_view text) {
  MenuBarWidget* w = BarOf(this);
  if (position < 0 || position >= static_cast<int>(w->buttons.size())) return false;
  auto& b = w->buttons[static_cast<size_t>(position)];
  b.text = std::u16string(text);
  b.widget->setText(ToQ(text));
  // Widths follow the text, so a new caption shifts all the buttons after it.
  w->Relayout();
  return true;
}

// Returns -1 both for an unknown command and for a button without a drop-down menu.
int MenuBarWindow::MenuItemCount(int command) const {
  MenuBarButton* b = ButtonByCommand(this, command);
  return b && !b->popup.empty() ? static_cast<int>(b->popup.size()) : -1;
}

// Positions count separators too, so they match the order of the template.
bool MenuBarWindow::GetMenuItem(int command, int position, MenuItemKind& kind, std::u16string& text) const {
  MenuBarButton* b = ButtonByCommand(this, command);
  if (!b || position < 0 || position >= static_cast<int>(b->popup.size())) return false;
  const MenuItemTemplate& item = b->popup[static_cast<size_t>(position)];
  kind = item.separator ? MenuItemKind::Separator : MenuItemKind::String;
  text = item.text;
  return true;
}

bool MenuBarWindow::SetMenuItemText(int command, int position, std::u16string_view text) {
  MenuBarButton* b = ButtonByCommand(this, command);
  if (!b || position < 0 || position >= static_cast<int>(b->popup.size())) return false;
  MenuItemTemplate& item = b->popup[static_cast<size_t>(position)];
  if (item.separator) return false;
  item.text = std::u16string(text);
  // Separators are also actions in the QMenu, so a position in the template list is the same index
  // in the action list. Both copies are updated to keep GetMenuItem and the screen in step.
  if (b->menu && position < b->menu->actions().size()) b->menu->actions().at(position)->setText(ToQ(text));
  return true;
}

void MenuBarWindow::UserPress(int position) {
  if (!AcceptsInput()) return;  // a disabled bar takes no tap
  auto& buttons = BarOf(this)->buttons;
  if (position < 0 || position >= static_cast<int>(buttons.size())) return;
  // A drop-down button only opens its menu; its own command is never sent.
  if (buttons[static_cast<size_t>(position)].popup.empty())
    SendMenuCommand(this, buttons[static_cast<size_t>(position)].command);
}

// The menu need not be open: every drop-down list is searched and the first matching entry is
// sent. Separators are passed over, whatever their command value.
void MenuBarWindow::UserChoose(int command) {
  if (!AcceptsInput()) return;
  for (auto& b : BarOf(this)->buttons)
    for (auto& item : b.popup)
      if (!item.separator && item.command == command) {
        SendMenuCommand(this, command);
        return;
      }
}

MenuBarWindow* CreateMenuBar(WindowHandle owner, const MenuBarTemplate& t) {
  if (t.buttons.empty() || !UiInitialised()) return nullptr;
  auto bar = std::make_unique<MenuBarWindow>();
  MenuBarWindow* m = bar.get();
  WindowImpl& impl = m->Impl();
  impl.kind = WindowKind::MenuBar;
  impl.className = u"menu_worker";
  impl.id = t.id;
  impl.owner = TopOf(owner);
  RegisterLiveWindow(m);
  auto* w = new MenuBarWidget(Screen());
  impl.widget = w;
  w->setGeometry(0, SCREEN_HEIGHT - MENU_BAR_HEIGHT, SCREEN_WIDTH, MENU_BAR_HEIGHT);
  const uint64_t serial = impl.serial;
  for (const MenuBarButtonTemplate& bt : t.buttons) {
    MenuBarButton b;
    b.command = bt.command;
    b.text = bt.text;
    b.popup = bt.popup;
    b.widget = new QToolButton(w);
    b.widget->setText(ToQ(bt.text));
    b.widget->setAutoRaise(true);
    b.widget->setFocusPolicy(Qt::NoFocus);
    const int command = bt.command;
    if (bt.popup.empty()) {
      // Posted, so that the button has finished its click before a dialog runs.
      QObject::connect(b.widget, &QToolButton::clicked, [serial, command] {
        QTimer::singleShot(0, [serial, command] {
          if (auto* mb = dynamic_cast<MenuBarWindow*>(LiveWindowBySerial(serial))) SendMenuCommand(mb, command);
        });
      });
    } else {
      b.menu = new QMenu(b.widget);
      for (const MenuItemTemplate& item : bt.popup) {
        if (item.separator) {
          b.menu->addSeparator();
          continue;
        }
        QAction* a = b.menu->addAction(ToQ(item.text));
        const int itemCommand = item.command;
        QObject::connect(a, &QAction::triggered, [serial, itemCommand] {
          // Queued like the plain buttons, so the menu finishes handling the click before the
          // command can start a modal dialog.
          QTimer::singleShot(0, [serial, itemCommand] {
            if (auto* mb = dynamic_cast<MenuBarWindow*>(LiveWindowBySerial(serial))) SendMenuCommand(mb, itemCommand);
          });
        });
      }
      // The lambda captures the widget pointers and not b, because b is a local that is moved into
      // the vector.
      QMenu* menu = b.menu;
      QToolButton* button = b.widget;
      // The menu opens upwards from the bar.
      QObject::connect(b.widget, &QToolButton::clicked, [menu, button] {
        // The size is asked for at each click, so changed item texts count. A menu 80 pixels high
        // is placed 80 above the button's top edge and ends there.
        QSize size = menu->sizeHint();
        menu->popup(button->mapToGlobal(QPoint(0, -size.height())));
      });
    }
    w->buttons.push_back(std::move(b));
  }
  // Must follow the loop, since it measures the text of every button.
  w->Relayout();
  impl.visible = true;
  w->show();
  AddTopWindow(m);
  AdoptTopWindow(std::move(bar));
  return m;
}

// ---------------------------------------------------------------------------
// The shell's dialog sizing and activation handling.

bool ShellSizeDialog(WindowHandle dialog, unsigned flags) {
  Window* d = TopOf(dialog);
  if (!d) return false;
  // Kept for LastShellDialogFlags and ShellHandleSettingChange, and stored even if the flags ask
  // for no resizing.
  d->Impl().shellFlags = flags;
  // The input panel is lowered before the area is measured, so the dialog can use the space it
  // gives up.
  if (flags & SHIDIF_SIPDOWN) SetInputPanelState(false);
  Rect r;
  // Full screen takes precedence when both sizing flags are set. With neither, the dialog keeps
  // its place and the call still succeeds.
  if (flags & SHIDIF_SIZEDLGFULLSCREEN)
    r = WorkArea();
  else if (flags & SHIDIF_SIZEDLG)
    r = VisibleArea();
  else
    return true;
  d->Move(r.left, r.top, r.Width(), r.Height(), true);
  return true;
}

unsigned LastShellDialogFlags(WindowHandle dialog) {
  Window* d = TopOf(dialog);
  return d ? d->Impl().shellFlags : 0;
}

void ShellHandleActivate(WindowHandle dialog, ShellActivateInfo& info, int state) {
  if (!TopOf(dialog)) return;
  // The panel state is saved when the dialog loses activation and restored when it comes back. The
  // first activation changes nothing, as nothing has been remembered yet.
  if (state == WA_INACTIVE) {
    info.remembered = true;
    info.panelShown = InputPanelState();
  } else if (info.remembered) {
    if (InputPanelState() != info.panelShown) SetInputPanelState(info.panelShown);
  }
}

void ShellHandleSettingChange(WindowHandle dialog, ShellActivateInfo&) {
  Window* d = TopOf(dialog);
  if (!d) return;
  // A dialog sized to the visible area follows the input panel.
  if (d->Impl().shellFlags & SHIDIF_SIZEDLG) {
    Rect r = VisibleArea();
    d->Move(r.left, r.top, r.Width(), r.Height(), true);
  }
}
