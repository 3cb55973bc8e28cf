// showmain: tells a running QERN to show its main dialog, which checks the
// database again and starts an import when new templates are waiting.
#include <cstdio>

#include "handheld/base/peer.h"
#include "platform/host/guarded_main.h"
#include "platform/ipc/ipc.h"

int main() {
  return RunGuarded("showmain", [] {
    intptr_t result = 0;
    // Waits until QERN has handled it, or has put it off.
    if (RemoteWindow qern = FindWindow(MainWindowClass, nullptr);
        qern && SendMessage(qern, WM_SHOWMAINDIALOG, 0, 0, &result) && result == MessageDeferred)
      std::printf("QERN is busy: it shows its main dialog when the questionnaire or hand-over ends\n");
    return 0;
  });
}
