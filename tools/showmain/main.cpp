// showmain: tells a running QERN to show its main dialog, which checks the
// database again and starts an import when new templates are waiting.
#include "handheld/base/base.h"
#include "platform/host/guarded_main.h"
#include "platform/ipc/ipc.h"

int main() {
  return RunGuarded("showmain", [] {
    if (RemoteWindow qern = FindWindow(MainWindowClass, nullptr))
      SendMessage(qern, WM_SHOWMAINDIALOG, 0, 0);  // waits until QERN has handled it
    return 0;
  });
}
