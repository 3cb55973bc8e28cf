// The Sync Manager calls every writer of the handheld's QERN databases makes
// alike, each with the error it reports.
#include "conduit/records/sync_calls.h"

#include <cstdio>

#include "conduit/records/layout.h"

long OpenOrCreateQernDatabase(const char* name, uint8_t* handle) {
  // Whatever code the open fails with, creation is tried next, so a caller sees the creation's
  // error and not the open's.
  if (SyncOpenDatabase(name, 0, handle, QERN_OPEN_MODE) == SYNC_ERR_NONE) return SYNC_ERR_NONE;
  SyncCreationRecord creation{};
  creation.creator = QERN_CREATOR;
  creation.type = QERN_DB_TYPE;
  creation.version = QERN_DB_VERSION;
  std::snprintf(creation.name, sizeof creation.name, "%s", name);
  long code = SyncCreateDatabase(&creation);
  // The caller's handle is set from the creation record only on success, because a failed creation
  // has no open database to hand back.
  if (code == SYNC_ERR_NONE) *handle = creation.dbHandle;
  return code;
}

long WriteQernRecord(uint8_t handle, uint32_t id, const std::vector<uint8_t>& bytes, int16_t category,
                     uint32_t* newId) {
  SyncRecordDescriptor record{};
  record.dbHandle = handle;
  record.recordId = id;
  record.category = category;
  // The Sync Manager only reads a record that is written.
  record.buffer = const_cast<uint8_t*>(bytes.data());
  record.bufferSize = static_cast<uint16_t>(bytes.size());
  record.recordSize = static_cast<uint32_t>(bytes.size());
  long code = SyncWriteRecord(&record);
  // The descriptor went in with `id`, so the caller gets that back unless the Sync Manager put a
  // newly assigned id in its place.
  if (code == SYNC_ERR_NONE && newId) *newId = record.recordId;
  return code;
}

// The descriptor points at the caller's buffer and copies nothing, so the buffer must live until
// the read or write is done.
SyncPreferenceDescriptor SyncStateDescriptor(uint8_t* buffer, uint16_t size) {
  SyncPreferenceDescriptor preference{};
  preference.version = SYNC_STATE_PREFERENCE_VERSION;
  preference.creator = QERN_CREATOR;
  preference.preferenceId = SYNC_STATE_PREFERENCE_ID;
  preference.backedUp = 1;
  preference.bytesRequested = size;
  preference.buffer = buffer;
  return preference;
}
