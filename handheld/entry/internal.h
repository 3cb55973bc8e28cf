// What the files of the entry dialogs share: each registers its classes.
#pragma once

#include <cstdint>
#include <string>

void RegisterEntryDialogClass();
void RegisterSelectionDialogClasses();
void RegisterErrorsDialogClass();

// The value of `code` in the classifier `classifierKod`, or the line saying
// that the classifier has no such code.
std::u16string ClassifierValueText(int32_t classifierKod, int32_t code);
