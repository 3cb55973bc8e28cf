#include "handheld/entry/dialogs.h"
#include "handheld/entry/internal.h"

void RegisterEntryDialogs() {
  RegisterEntryDialogClass();
  RegisterSelectionDialogClasses();
  RegisterErrorsDialogClass();
}
