/*
 * Registers the window classes of the engine's dialogs in one call.
 */
#include "handheld/engine/dialogs/dialogs.h"
#include "handheld/engine/dialogs/internal.h"

void RegisterEngineDialogs() {
  RegisterEntryDialogClass();
  RegisterSelectionDialogClasses();
  RegisterErrorsDialogClass();
}
