/*
 * Launches the entry dialog for an array in append or browse mode. The mode sits in two flags,
 * readable through the accessors, that last until the next launch.
 */
#include "handheld/base/entrylaunch.h"

#include "handheld/base/base.h"
#include "handheld/base/ids.h"

namespace {
bool editOrView = false;
bool viewOnly = false;

void RunEntryDialog(bool browse, bool readOnly, int32_t arrayKod) {
  // Set before RunDialog, so the dialog finds its own mode.
  editOrView = browse;
  viewOnly = readOnly;
  CurrentUiHost().RunDialog(IDD_ENTRY, MainDialog, arrayKod);
}
}  // namespace

bool EntryEditOrView() { return editOrView; }
bool EntryViewOnly() { return viewOnly; }

void AppendToArray(int32_t arrayKod) { RunEntryDialog(false, false, arrayKod); }
void BrowseArray(int32_t arrayKod, bool readOnly) { RunEntryDialog(true, readOnly, arrayKod); }
