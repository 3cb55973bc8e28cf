// The Sync Manager calls that everything writing the handheld's QERN
// databases makes alike: the conduit, the tests' stand-in for the handheld
// application and the benchmarks.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/palm/sync.h"

// Opens `name` (QERN_OPEN_MODE), or creates it (QERN's creator, type and
// version, card 0) when it does not open; 0 with *handle set, else the
// creation's error code.
long OpenOrCreateQernDatabase(const char* name, uint8_t* handle);

// Writes record `id` of the open database, 0 for a new one whose id comes
// back in *newId when given; the Sync Manager's result.
long WriteQernRecord(uint8_t handle, uint32_t id, const std::vector<uint8_t>& bytes, int16_t category, uint32_t* newId);

// QERN's sync-state preference (backed up) over `buffer` of `size` bytes,
// for SyncReadAppPreference or SyncWriteAppPreference.
SyncPreferenceDescriptor SyncStateDescriptor(uint8_t* buffer, uint16_t size);
