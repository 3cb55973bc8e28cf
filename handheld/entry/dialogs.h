// The dialogs of the questionnaire engine: the entry dialog (111) that
// AppendToArray and BrowseArray open, the selection dialogs it opens over
// itself (113 to 116), and the Errors dialog (117) of the rule check.
// The entry dialog works on the EntrySession it is given.
#pragma once

#include <cstdint>
#include <string>

#include "handheld/engine/answer_entry.h"
#include "handheld/engine/questionnaire.h"
#include "handheld/engine/template.h"
#include "platform/host/host.h"

// What one run of the entry dialog works on, handed to it as its
// initialisation parameter: the mode, the array, and the template and
// questionnaire it loads the array into. The caller keeps all of it alive
// until the dialog has closed.
struct EntrySession {
  EntryMode mode = EntryMode::Append;
  int32_t arrayKod = 0;
  Template& tmpl;
  Questionnaire& questionnaire;
};

// Runs dialog 111 modally over `owner` on `session`; returns when the user
// has closed it.
void RunEntryDialog(WindowHandle owner, EntrySession& session);
// As the main dialog opens it, owned by MainDialog. Append: new
// questionnaires. Browse: the stored ones, read-only or not.
void AppendToArray(int32_t arrayKod);
void BrowseArray(int32_t arrayKod, bool readOnly);
// The template and questionnaire these two hand to the dialog, kept for the
// whole run: the template is loaded again only when an array of another
// template is opened.
Template& LaunchTemplate();
Questionnaire& LaunchQuestionnaire();

// Registers the dialog classes of 111 and 113 to 117 with the window layer;
// the program calls it once at start-up, after the shell's resources.
void RegisterEntryDialogs();

// The question the entry dialog shows now (null while it is closed): the
// alternative selections list its alternatives.
const Question* EntryCurrentQuestion();
// Tests open the selection dialogs without the entry dialog.
void SetEntryCurrentQuestion(const Question* question);

// Each launcher runs its dialog modally over `owner` and gives the input
// panel back the state it had before; the result is copied out only on OK.

// Dialog 114: the current question's alternatives with check boxes, those of
// `codes` (codes separated by blanks) checked; on OK `codes` = the checked
// codes, each followed by a blank.
bool SelectAlternatives(WindowHandle owner, std::u16string& codes);
// Dialog 113: one alternative of the current question.
bool SelectAlternative(WindowHandle owner, int32_t& code);
// Dialog 115: one code of classifier `classifierKod`, with filters and sorting.
bool SelectClassifierCode(WindowHandle owner, int32_t classifierKod, int32_t& code);
// Dialog 116: a number, the title from text `titleId`; minimum and maximum
// bound only the up-down control, the number typed is not checked.
bool AskNumber(WindowHandle owner, int titleId, int32_t minimum, int32_t maximum, int32_t& value);

// The classifier list's sort order (0 none, 1 by code, 2 by value): chosen by
// a header tap, kept from one opening to the next for the whole run.
extern int32_t ClassifierSortOrder;
