// How the main dialog opens the questionnaire entry dialog (dialog 111). The
// entry dialog itself lives in handheld/entry, which registers
// its class for id 111 with the window layer; during its initialisation it
// reads the two mode flags from here and gets the array key as parameter.
#pragma once

#include <cstdint>

// Edit or View (not Append), and View, of the entry dialog opening or open.
bool EntryEditOrView();
bool EntryViewOnly();

// Run dialog 111 modally, owned by MainDialog, with the array key as its
// initialisation parameter; they return when the user has closed it.
// Append: new questionnaires. Browse: the stored ones, read-only or not.
void AppendToArray(int32_t arrayKod);
void BrowseArray(int32_t arrayKod, bool readOnly);
