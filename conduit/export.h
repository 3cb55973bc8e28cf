// The four entry points the HotSync Manager calls in libqernpalm.so: the
// only symbols the library exports. Plain C: nothing else, and no exception,
// crosses the boundary.
#pragma once

#include <stdint.h>

#include "platform/palm/sync.h"

#define QERNPALM_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

// Fills `buffer` (`size` bytes) with zeros and copies "QERN Palm" into it, at
// most size - 1 characters; 0.
QERNPALM_EXPORT long GetConduitName(char* buffer, uint16_t size);
// 0x100.
QERNPALM_EXPORT uint32_t GetConduitVersion(void);
// The conduit's name (kind 0, with a ConduitNameRequest), library version
// (kind 1) or default action (kind 2) into `output`; 0, or the HotSync
// Manager's error code for a bad request (4208, 4209, 4211, 4212, 4213, 4215).
QERNPALM_EXPORT long GetConduitInfo(int kind, void* input, void* output, uint32_t* outputSize);
// One synchronisation; 0 when it succeeded.
QERNPALM_EXPORT long OpenConduit(ConduitProgressFunction progress, HotSyncProperties* properties);

#ifdef __cplusplus
}  // extern "C"
#endif
