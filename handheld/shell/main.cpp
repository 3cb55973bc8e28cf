// QERN, the questionnaire application of the handheld.
#include "handheld/entry/dialogs.h"
#include "handheld/shell/app.h"
#include "platform/host/guarded_main.h"

int main(int argc, char** argv) {
  return RunGuarded("QERN", [&] { return QernMain(argc, argv, &RegisterEntryDialogs); });
}
