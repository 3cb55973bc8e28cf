// What the files of the engine's dialogs share: each registers its classes.
#pragma once

void RegisterEntryDialogClass();
void RegisterSelectionDialogClasses();
void RegisterErrorsDialogClass();
