// Shared inside platform/ui only: the state behind a Window and the helpers
// the implementation files use.
#pragma once

#include <QPainter>
#include <QPoint>
#include <QPointer>
#include <QSocketNotifier>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ipc/ipc.h"
#include "platform/ui/ui.h"

class QEventLoop;

enum class WindowKind { Frame, Dialog, Control, MenuBar };

struct WindowImpl {
  Window* self = nullptr;
  WindowKind kind = WindowKind::Control;
  ControlClass controlClass = ControlClass::Static;
  uint64_t serial = 0;
  std::u16string className;
  int id = 0;
  uint32_t style = 0;
  Window* parent = nullptr;
  Window* owner = nullptr;
  std::vector<std::unique_ptr<Window>> children;
  QWidget* widget = nullptr;  // the outer widget (owned through Qt parenting)
  QWidget* client = nullptr;  // where a dialog's controls live
  std::u16string title;       // top windows: the title (controls keep theirs in the widget)
  bool visible = false;
  bool enabled = true;
  bool destroyed = false;
  int disabledByModal = 0;  // modal dialogs and boxes owned by this window

  // Controls: text access and what the control does when moved.
  std::function<std::u16string()> getText;
  std::function<void(std::u16string_view)> setText;

  // Dialogs.
  int templateId = 0;
  bool modal = false;
  bool ended = false;
  bool shown = false;
  intptr_t result = 0;
  QEventLoop* loop = nullptr;
  int defaultId = IDOK;
  unsigned shellFlags = 0;
  int frameBorder = 0;
  int captionHeight = 0;
  QPointer<QWidget> lastFocus;     // restored when the window is activated again
  QPointer<QWidget> pendingFocus;  // asked for before the window was shown

  // Frame windows.
  int iconId = 0;
  std::unique_ptr<WindowServer> server;
  std::unique_ptr<QSocketNotifier> notifier;
};

// Converts wide text.
inline QString ToQ(std::u16string_view text) {
  return QString(reinterpret_cast<const QChar*>(text.data()), static_cast<qsizetype>(text.size()));
}
inline std::u16string FromQ(const QString& text) {
  return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<size_t>(text.size()));
}

// The emulated handheld screen: the one top-level Qt window.
QWidget* Screen();
// Top windows in z-order (bottom first).
std::vector<Window*>& TopWindows();
void RegisterLiveWindow(Window* window);
// Adds a top window on the screen, above the others.
void AddTopWindow(Window* window);
// The layer owns top windows from their creation to their destruction.
void AdoptTopWindow(std::unique_ptr<Window> window);
// The top window that a widget belongs to, or null.
Window* TopWindowOf(QWidget* widget);
Window* LiveWindowBySerial(uint64_t serial);
// Keeps the menu bar and the input panel above the windows.
void RaiseOverlays();
void UpdateScreenTitle();
// Sends WM_COMMAND / WM_NOTIFY from a control to its dialog.
void NotifyCommand(Window* control, int code);
intptr_t NotifyParent(Window* control, NotifyInfo& info);
// Sends WM_SIZE when the client size changed.
void SendSizeMessage(Window* window);
// Activation with the state to report (WA_ACTIVE or WA_CLICKACTIVE).
void ActivateWindow(Window* window, int state);
// The modal-loop stack: quit ends them all.
void PushLoop(QEventLoop* loop);
void PopLoop(QEventLoop* loop);
bool QuitPending();
// Fonts of the handheld.
QFont SystemFont();
QFont CaptionFont();
// The face of the bars along the screen's bottom (menu bar, input panel):
// the button face with a shadow line along the top.
void PaintBarFace(QPainter& p, const QWidget* bar);
// Property of a control widget whose text does not fit it (bool).
constexpr const char* kTextCutProperty = "qernTextCut";
// Press-and-hold on `widget` shows the full text that `textAt` gives for the
// pressed point (nothing when it gives an empty text).
void InstallPressAndHold(QWidget* widget, std::function<QString(QPoint)> textAt);
// Shows a full text over `widget` at `pos` (widget coordinates).
void ShowFullText(QWidget* widget, QPoint pos, const QString& text);
// Display text of a static or button: Win32 '&' prefixes for Qt.
QString StaticDisplayText(std::u16string_view text, bool noPrefix);

// Controls: creation from a template entry inside a dialog's client area.
std::unique_ptr<Window> CreateControl(Window* dialog, const ControlTemplate& control);
// Fills in a new control's state from its template entry and registers it.
void SetupControl(Window* control, Window* dialog, const ControlTemplate& t, const char16_t* className,
                  QWidget* widget);
// Attaches up-down controls to their buddies once all controls exist.
void AttachUpDownBuddies(Window* dialog);
// Gives the focus to the first enabled, visible control that takes it.
void FocusFirstControl(Window* dialog);
// Moves keyboard focus inside a dialog (Tab and Shift+Tab).
bool MoveFocusInDialog(Window* dialog, bool next);
// Presses the default button / the focused push button for Enter.
void HandleEnterKey(Window* dialog);
