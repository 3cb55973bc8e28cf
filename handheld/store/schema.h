// The shape of QERN's database and the moments it is created, checked and
// re-created; and the synchronisation state DbState (handheld/base/peer.h)
// as it is kept in the registry.
#pragma once

#include <cstdint>

#include "handheld/base/peer.h"
#include "platform/host/host.h"

inline constexpr int32_t CurrentDbVersion = 110;

// The state in memory, as the main dialog reads it.
extern int32_t CurrentDbState;

// Creates every missing folder of `path` ("\A\B\C"); true when all exist afterwards.
bool MakeDirectoryPath(const char16_t* path);
// Creates the database with the whole schema (an existing file is kept aside
// as a dated backup first). Messages are owned by `owner`.
bool CreateDatabase(WindowHandle owner);
// Called before CreateDatabase moves an existing database file aside, while
// it can still be written (an interrupted interview is saved into it).
using DatabaseDropHook = void (*)();
void SetDatabaseDropHook(DatabaseDropHook hook);
// The start-up check: opens the database, re-creates it when needed (asking
// the user when it is of an older version) and reads the state. False when the
// application must end.
bool OpenAndCheckDatabase(WindowHandle owner, int32_t& state);
// Called when the application ends normally, every connection closed: the
// next start then skips the look at every page (after a start that opened
// the database, and unless the session met damage).
void EndDatabaseSession();
// DBState from the registry, 0 to 4; 1 when missing or unusable.
int32_t ReadDbState();
// Writes DBState and CurrentDbState; nothing changes when the key cannot be opened.
void WriteDbState(int32_t state);

// The 23 statements of the creation script, in order.
extern const char16_t* const CreationScript[23];

// Indexes for the program's queries, kept apart from the creation script and
// made at every open when missing.
inline constexpr int QueryIndexCount = 9;
extern const char16_t* const QueryIndexes[QueryIndexCount];
// Creates the missing ones; false when one could not be made (nothing shown).
bool CreateQueryIndexes();
