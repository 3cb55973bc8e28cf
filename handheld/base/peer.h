// What QERN shares with the programs beside it on the device (qerndesk,
// showmain): the exchange folder, the synchronisation state they set in the
// registry, the main window's class and the private messages they send it.
// Values only, so that a peer needs none of QERN's layers to use them.
#pragma once

#include <cstddef>
#include <cstdint>

// The exchange folder: files from the main PC arrive here, array files leave from here.
inline constexpr const char16_t* SyncFolder = u"\\My Documents\\Personal\\QERN\\Sync\\";

// Where the handheld stands in the exchange with the main PC (registry value DBState).
enum DbState : int32_t {
  DbStateReady = 0,
  DbStateUnset = 1,
  DbStateImporting = 2,
  DbStateSynchronized = 3,
  DbStateImportPending = 4,
};

// The main window's class, and the private messages other processes send it
// (WM_USER + 1 and WM_USER + 2).
inline constexpr const char16_t* MainWindowClass = u"QERN_CLASS";
constexpr unsigned WM_SHOWMAINDIALOG = 0x0401;
constexpr unsigned WM_STARTIMPORT = 0x0402;
// What both return: 0 once handled (WM_STARTIMPORT: the import has run, or
// there was nothing to import); MessageDeferred when a questionnaire is being
// entered or a hand-over runs, and the message is handled when that ends.
constexpr intptr_t MessageDeferred = 2;
