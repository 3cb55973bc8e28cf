// What the files of the entry dialogs share: each registers its classes.
#pragma once

#include <cstdint>
#include <string>

class Questionnaire;

void RegisterEntryDialogClass();
void RegisterSelectionDialogClasses();
void RegisterErrorsDialogClass();

// The value of `code` in the classifier `classifierKod`, or the line saying
// that the classifier has no such code.
std::u16string ClassifierValueText(int32_t classifierKod, int32_t code);

// The rule check before a save: true when no rule fires. Otherwise the
// Errors dialog has been shown (owned by MainDialog) and `questionNumber`
// holds the 1-based question the user chose to correct, or 0 for Ignore.
// The status follows the check either way.
bool CheckRulesWithUser(Questionnaire& questionnaire, int32_t& questionNumber);
