// QERN, the questionnaire application of the handheld.
#include "handheld/shell/app.h"
#include "platform/host/guarded_main.h"

#if __has_include("handheld/engine/dialogs/dialogs.h")
#include "handheld/engine/dialogs/dialogs.h"
#define QERN_ENGINE_DIALOGS 1
#endif

int main(int argc, char** argv) {
  return RunGuarded("QERN", [&] {
#ifdef QERN_ENGINE_DIALOGS
    return QernMain(argc, argv, &RegisterEngineDialogs);
#else
    return QernMain(argc, argv);
#endif
  });
}
