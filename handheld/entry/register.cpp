/*
 * Registers the entry, selection and errors dialog classes, so that each can be opened by its id.
 */
#include "handheld/entry/dialogs.h"
#include "handheld/entry/internal.h"

void RegisterEngineDialogs() {
  RegisterEntryDialogClass();
  RegisterSelectionDialogClasses();
  RegisterErrorsDialogClass();
}
