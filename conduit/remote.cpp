// The handheld's databases as the transfers use them, through the Sync
// Manager.
#include "conduit/remote.h"

#include <cstdio>
#include <cstring>

#include "conduit/conduit.h"
#include "platform/palm/sync.h"

long OpenOrCreateRemoteDatabase(const char* name, uint8_t* handle) {
  if (SyncOpenDatabase(name, 0, handle, QERN_OPEN_MODE) == SYNC_ERR_NONE) return SYNC_ERR_NONE;
  SyncCreationRecord creation;
  std::memset(&creation, 0, sizeof creation);
  creation.creator = QERN_CREATOR;
  creation.type = QERN_DB_TYPE;
  creation.version = QERN_DB_VERSION;
  creation.flags = 0;
  creation.card = 0;
  std::snprintf(creation.name, sizeof creation.name, "%s", name);
  long code = SyncCreateDatabase(&creation);
  if (code == SYNC_ERR_NONE) *handle = creation.dbHandle;
  return code;
}

void ClearRemoteDatabase(const char* name) {
  uint8_t handle = 0;
  if (OpenOrCreateRemoteDatabase(name, &handle) != SYNC_ERR_NONE) return;
  SyncDeleteAllRecords(handle);
  SyncCloseDatabase(handle);
}

RemoteDatabase::~RemoteDatabase() {
  if (!open_) return;
  if (cleanup_ == EmptyOnFailure) SyncDeleteAllRecords(handle_);
  SyncCloseDatabase(handle_);
}

long RemoteDatabase::Open(const char* name) {
  name_ = name;
  long code = SyncOpenDatabase(name, 0, &handle_, QERN_OPEN_MODE);
  open_ = code == SYNC_ERR_NONE;
  return code;
}

long RemoteDatabase::OpenOrCreate(const char* name) {
  name_ = name;
  long code = OpenOrCreateRemoteDatabase(name, &handle_);
  open_ = code == SYNC_ERR_NONE;
  return code;
}

long RemoteDatabase::Close() {
  if (!open_) return SYNC_ERR_NONE;
  open_ = false;  // the handle is released even when the close fails
  return SyncCloseDatabase(handle_);
}

long RemoteDatabase::Count(uint16_t* count) const { return SyncGetDBRecordCount(handle_, count); }

long RemoteDatabase::Write(uint32_t id, const std::vector<uint8_t>& bytes, int16_t category, uint32_t* newId) {
  if (bytes.size() > HANDHELD_RECORD_MAX) return SYNC_ERR_RECORD_TOO_BIG;
  SyncRecordDescriptor record;
  std::memset(&record, 0, sizeof record);
  record.dbHandle = handle_;
  record.recordId = id;
  record.category = category;
  // The Sync Manager only reads a record that is written.
  record.buffer = const_cast<uint8_t*>(bytes.data());
  record.bufferSize = static_cast<uint16_t>(bytes.size());
  record.recordSize = static_cast<uint32_t>(bytes.size());
  long code = SyncWriteRecord(&record);
  if (code == SYNC_ERR_NONE && newId) *newId = record.recordId;
  return code;
}

long RemoteDatabase::WriteNew(const std::vector<uint8_t>& bytes, int16_t category, uint32_t* id) {
  return Write(0, bytes, category, id);
}

long RemoteDatabase::Rewrite(uint32_t id, const std::vector<uint8_t>& bytes) { return Write(id, bytes, 0, nullptr); }

long RemoteDatabase::Read(uint16_t index, uint8_t* buffer, uint16_t size, uint32_t* recordSize, uint32_t* id) const {
  SyncRecordDescriptor record;
  std::memset(&record, 0, sizeof record);
  record.dbHandle = handle_;
  record.recordIndex = index;
  record.buffer = buffer;
  record.bufferSize = size;
  long code = SyncReadRecordAtIndex(&record);
  if (code != SYNC_ERR_NONE) return code;
  if (recordSize) *recordSize = record.recordSize;
  if (id) *id = record.recordId;
  return SYNC_ERR_NONE;
}
