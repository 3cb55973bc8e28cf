// Test support: the window system started once per test program, drawing
// offscreen unless QT_QPA_PLATFORM already names another platform.
#pragma once

#include <cstdlib>

#include "platform/ui/ui.h"

inline void InitOffscreenUi() {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // InitUi keeps argc and argv for the life of the program.
  static int argc = 1;
  static char name[] = "qern_test";
  static char* argv[] = {name, nullptr};
  InitUi(argc, argv);
}
