// The entry point and the main window.
#include "handheld/shell/app.h"

#include <unistd.h>

#include <cstdio>
#include <memory>

#include "handheld/base/language.h"
#include "handheld/base/resource_ids.h"
#include "handheld/base/settings.h"
#include "handheld/store/schema.h"
#include "handheld/ui/db_reporting.h"
#include "handheld/ui/dialogs.h"
#include "handheld/ui/uiutil.h"
#include "platform/device/device.h"
#include "platform/device/folder_lock.h"
#include "platform/ipc/ipc.h"
#include "platform/registry/device_settings.h"
#include "platform/registry/registry.h"

WindowHandle MenuBar = nullptr;

constexpr const char* InstanceLockName = ".qern-instance.lock";

void RegisterMainDialogClasses();
void RegisterSmallDialogClasses();

namespace {

int busyDepth = 0;
bool pendingShowMain = false;
bool pendingStartImport = false;
WindowHandle pendingImport = nullptr;

// Held from start to exit: the single running copy on this device root.
std::unique_ptr<FolderLock>& InstanceLock() {
  static std::unique_ptr<FolderLock> lock;
  return lock;
}

// After a menu dialog closes, the user goes on where a questionnaire is
// being entered, else in the main dialog.
// The dialog the user works in: the entry dialog when it is open, else the main dialog.
WindowHandle WorkWindow() {
  WindowHandle w = EntryDialog ? EntryDialog : MainDialog;
  return IsWindow(w) ? w : nullptr;
}

void ActivateWorkWindow() {
  if (WindowHandle w = WorkWindow()) SetActiveWindow(w);
}

class MainWindowFrame : public FrameWindow {
 public:
  // About and Preferences: one at a time. While one is open the bar takes no
  // tap, so that they never stack over each other.
  void RunMenuDialog(int id) {
    if (menuDialogOpen_) return;
    menuDialogOpen_ = true;
    if (MenuBar) MenuBar->Enable(false);
    DialogBoxParam(id, WorkWindow() ? WorkWindow() : this, 0);
    if (MenuBar) MenuBar->Enable(true);
    menuDialogOpen_ = false;
    ActivateWorkWindow();
  }
  bool menuDialogOpen_ = false;

  intptr_t WindowProc(unsigned message, uintptr_t wParam, intptr_t lParam) override {
    switch (message) {
      case WM_CREATE:
        MenuBar = CreateMainMenuBar(this);
        PostMessage(this, WM_SHOWMAINDIALOG, 0, 0);
        return 0;
      case WM_SHOWMAINDIALOG:
        if (ShellIsBusy()) {
          pendingShowMain = true;
          return MessageDeferred;
        }
        CreateMainDialog();
        return 0;
      case WM_STARTIMPORT:
        // The Import command, synchronously: returns when the import is done,
        // or says that it waits, so that the sender never reports an import
        // that has not run.
        if (ShellIsBusy()) {
          pendingStartImport = true;
          return MessageDeferred;
        }
        if (MainDialog) SendMessage(MainDialog, WM_COMMAND, MAKEWPARAM(IDC_IMPORT, 0), 0);
        return 0;
      case WM_COMMAND:
        switch (LOWORD(wParam)) {
          // Modal over the dialog the user works in, so that nothing behind them can act.
          case IDM_PREFERENCES: RunMenuDialog(IDD_PREFERENCES); return 0;
          case IDM_ABOUT: RunMenuDialog(IDD_ABOUT); return 0;
          default: return FrameWindow::WindowProc(message, wParam, lParam);
        }
      case WM_DESTROY:
        if (MenuBar) DestroyWindow(MenuBar);
        MenuBar = nullptr;
        if (MainWindow == this) MainWindow = nullptr;
        PostQuitMessage(0);
        return 0;
      default: return FrameWindow::WindowProc(message, wParam, lParam);
    }
  }
};

}  // namespace

ShellBusyScope::ShellBusyScope() { ++busyDepth; }

ShellBusyScope::~ShellBusyScope() {
  if (--busyDepth > 0) return;
  if (pendingImport && IsWindow(pendingImport)) PostMessage(pendingImport, WM_COMMAND, MAKEWPARAM(IDC_IMPORT, 0), 0);
  if (pendingShowMain && IsWindow(MainWindow)) PostMessage(MainWindow, WM_SHOWMAINDIALOG, 0, 0);
  if (pendingStartImport && IsWindow(MainWindow)) PostMessage(MainWindow, WM_STARTIMPORT, 0, 0);
  pendingImport = nullptr;
  pendingShowMain = pendingStartImport = false;
}

bool ShellIsBusy() { return busyDepth > 0; }

void DeferImport(WindowHandle mainDialog) { pendingImport = mainDialog; }

void AdjustDecimalSeparator() {
  std::u16string decimal = GetLocaleInfo(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL).substr(0, 9);
  if (!decimal.empty() && decimal[0] == u'.') return;
  SetLocaleInfo(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, u".");
  SetLocaleInfo(LOCALE_USER_DEFAULT, LOCALE_STHOUSAND, u",");
  SetLocaleInfo(LOCALE_USER_DEFAULT, LOCALE_SLIST, u",");
}

void RegisterShellDialogs() {
  RegisterShellResources();
  RegisterMainDialogClasses();
  RegisterSmallDialogClasses();
  SetProgressTextHandler(&ShowProgressText);
  // Message-box buttons speak the user-interface language too (shared texts).
  SetMessageBoxButtonTexts([](int id) {
    switch (id) {
      case IDYES: return TranslateCaption(0, u"1003>Yes");
      case IDNO: return TranslateCaption(0, u"1004>No");
      default: return TranslateCaption(0, u"1001>OK");
    }
  });
  SetDigitsOnlyText([] { return LoadText(IDS_DIGITS_ONLY); });
}

WindowHandle CreateMainMenuBar(WindowHandle mainWindow) {
  MenuBarWindow* bar = CreateMenuBar(mainWindow, MenuBarResource());
  if (!bar) return nullptr;
  LocalizeMenuBar(bar);
  return bar;
}

bool InitInstance(int* exitCode) {
  if (exitCode) *exitCode = 0;
  // The untranslated title: a language file never changes how copies find each other.
  char16_t title[100];
  LoadResourceText(IDS_TITLE, title, 100);
  if (FindLocalWindow(MainWindowClass, title)) return false;
  CreateDirectory(u"\\");  // the device root, on a first start
  InstanceLock() = FolderLock::Acquire(DeviceRootPath(), false, {}, InstanceLockName);
  if (!InstanceLock()) {
    // Another copy runs; it may still be making its window.
    for (int tries = 0; tries < 100; ++tries) {
      if (RemoteWindow running = FindWindow(MainWindowClass, title)) {
        SetForegroundWindow(running);
        break;
      }
      ::usleep(100 * 1000);
    }
    return false;
  }
  FrameWindow* window = CreateFrameWindow(std::make_unique<MainWindowFrame>(), MainWindowClass, title, IDI_APP);
  if (!window) return false;
  if (!window->IsReachable()) {
    // Said on the console and not in a box: nobody may be there to close it,
    // and a copy deaf to deliveries and to a second start must not stay.
    std::fprintf(stderr, "QERN: cannot listen for messages of other programs; ending\n");
    DestroyWindow(window);
    if (exitCode) *exitCode = ExitCannotListen;
    return false;
  }
  Rect r = window->WindowRect();
  if (MenuBar) window->Move(r.left, r.top, r.Width(), r.Height() - MENU_BAR_HEIGHT, false);
  window->Show(true);
  window->Update();
  MainWindow = window;
  return true;
}

void WarnWhenTheSettingsCannotBeRead() {
  const RegistryFile registry = DeviceRegistry();
  if (!IsTooLargeToRead(registry)) return;
  MessageBoxText(MainWindow, LoadTextFilled(IDS_SETTINGS_TOO_LARGE, {Utf8ToWide(registry.path())}), IDS_WARNING, MB_OK);
}

int QernMain(int argc, char** argv, void (*registerMoreDialogs)()) {
  AdjustDecimalSeparator();
  LoadLanguage(ReadLanguageSetting());
  ReadConfirmSetting();
  InitUi(argc, argv);
  SetInputPanelForLanguage(CurrentLanguage());
  InstallShellDbReporter();
  RegisterShellDialogs();
  if (registerMoreDialogs) registerMoreDialogs();
  int exitCode = 0;
  if (!InitInstance(&exitCode)) {
    FreeLanguage();
    return exitCode;
  }
  WarnWhenTheSettingsCannotBeRead();
  const int code = RunMessageLoop();
  // A quit that came while the windows were up (QERN_QUIT_WHEN_SHOWN) closes
  // them here, while the window system still runs.
  if (IsWindow(MainDialog)) DestroyWindow(MainDialog);
  if (IsWindow(MainWindow)) DestroyWindow(MainWindow);
  PumpMessages();
  EndDatabaseSession();
  FreeLanguage();
  return code;
}
