// The handheld's databases as the transfers use them, through the Sync
// Manager.
#include "conduit/remote.h"

#include <cstring>

#include "conduit/conduit.h"
#include "conduit/records/sync_calls.h"
#include "platform/palm/sync.h"

// Leaves an empty database behind, whether or not one existed before. Nothing is reported: a
// failed open ends it quietly, and the results of the deletion and the close are dropped, so a
// caller must not count on the records being gone.
void ClearRemoteDatabase(const char* name) {
  uint8_t handle = 0;
  if (OpenOrCreateQernDatabase(name, &handle) != SYNC_ERR_NONE) return;
  SyncDeleteAllRecords(handle);
  SyncCloseDatabase(handle);
}

RemoteDatabase::~RemoteDatabase() {
  if (!open_) return;
  // The deletion works through the handle, so it has to come before the close.
  if (cleanup_ == EmptyOnFailure) SyncDeleteAllRecords(handle_);
  SyncCloseDatabase(handle_);
}

long RemoteDatabase::Open(const char* name) {
  name_ = name;
  long code = SyncOpenDatabase(name, 0, &handle_, QERN_OPEN_MODE);
  // After a failed open this stays false, so the destructor neither deletes nor closes through a
  // handle that was never given.
  open_ = code == SYNC_ERR_NONE;
  return code;
}

long RemoteDatabase::OpenOrCreate(const char* name) {
  name_ = name;
  long code = OpenOrCreateQernDatabase(name, &handle_);
  open_ = code == SYNC_ERR_NONE;
  return code;
}

// After this call the destructor does nothing, so EmptyOnFailure no longer applies, whatever the
// close returned. A second call returns SYNC_ERR_NONE.
long RemoteDatabase::Close() {
  if (!open_) return SYNC_ERR_NONE;
  open_ = false;  // the handle is released even when the close fails
  return SyncCloseDatabase(handle_);
}

long RemoteDatabase::Count(uint16_t* count) const { return SyncGetDBRecordCount(handle_, count); }

long RemoteDatabase::Write(uint32_t id, const std::vector<uint8_t>& bytes, int16_t category, uint32_t* newId) {
  // A record of exactly HANDHELD_RECORD_MAX bytes still goes through; a larger one is refused
  // before the handheld is touched.
  if (bytes.size() > HANDHELD_RECORD_MAX) return SYNC_ERR_RECORD_TOO_BIG;
  return WriteQernRecord(handle_, id, bytes, category, newId);
}

long RemoteDatabase::WriteNew(const std::vector<uint8_t>& bytes, int16_t category, uint32_t* id) {
  return Write(0, bytes, category, id);
}

// The id must be one WriteNew gave back: 0 would add a new record instead.
long RemoteDatabase::Rewrite(uint32_t id, const std::vector<uint8_t>& bytes) { return Write(id, bytes, 0, nullptr); }

long RemoteDatabase::Read(uint16_t index, uint8_t* buffer, uint16_t size, uint32_t* recordSize, uint32_t* id) const {
  SyncRecordDescriptor record;
  std::memset(&record, 0, sizeof record);
  record.dbHandle = handle_;
  record.recordIndex = index;
  record.buffer = buffer;
  record.bufferSize = size;
  long code = SyncReadRecordAtIndex(&record);
  // On failure the caller's *recordSize and *id keep their old values.
  if (code != SYNC_ERR_NONE) return code;
  if (recordSize) *recordSize = record.recordSize;
  if (id) *id = record.recordId;
  return SYNC_ERR_NONE;
}
