// A database file that the start-up check set aside (damaged, or not ours)
// may still hold questionnaires: they leave the handheld as array files, as a
// Synch writes them, and the user learns what happened and where the old
// file is. Nothing readable stays in the old file unnoticed.
#pragma once

#include "platform/host/host.h"

// Runs after OpenAndCheckDatabase when it set a file aside: copies every row
// that can still be read into the new database, leaves out questionnaires
// that cannot be loaded, writes every array into its own file in SyncFolder,
// and empties the database again. When the files cannot be written the
// arrays stay in the database for the next Synch. Each array and each part
// that could not be read gets a line in the exchange log; the message box
// (owned by `owner`) names the old file. DbState is not changed. Does nothing
// when no file waits.
void SalvageSetAsideDatabase(WindowHandle owner);
