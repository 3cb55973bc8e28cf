// The entry, selection and Errors dialogs registered with the window layer.
#include "handheld/entry/dialogs.h"
#include "handheld/entry/internal.h"

void RegisterEntryDialogs() {
  RegisterEntryDialogClass();
  RegisterSelectionDialogClasses();
  RegisterErrorsDialogClass();
}
