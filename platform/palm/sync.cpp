// The Sync Manager stand-in: databases of the device folder, opened into
// memory and written back atomically when they are closed.
#include "platform/palm/sync.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/palm/pdb.h"

namespace {

// Edits live only in this copy until CloseHandle serializes it. A crash before then leaves the
// file on the device as it was.
struct OpenDatabase {
  std::string path;
  PdbDatabase db;
  uint8_t mode = 0;
  bool modified = false;
};

// One armed fault. It is matched by an exact counter value and removed when it fires, so it hits
// one operation only.
struct PendingFailure {
  int operation;
  long at;  // the value of the operation's counter that fails
  long code;
};

struct SyncState {
  std::string deviceFolder;
  bool registered = false;
  uint32_t conduitHandle = 0;
  // Counts up with each registration, so a handle kept from an earlier session no longer matches
  // and SyncUnregister refuses it.
  uint32_t nextConduitHandle = 1;
  // Index = database handle; 0 is never handed out.
  std::array<std::unique_ptr<OpenDatabase>, 256> open;
  // A deque keeps every entry's text in place while entries are added.
  std::deque<std::string> log;
  // Indexed by SYNC_OP_* kind. The braces matter: they start every counter at zero.
  std::array<long, SYNC_OP_COUNT_OF_KINDS> counts{};
  std::vector<PendingFailure> failures;
};

// Built on the first call and shared by all operations of the process. There is no locking, so
// calls must come from one thread.
SyncState& State() {
  static SyncState state;
  return state;
}

// Counts one operation of `kind`; returns the error injected for it, or 0.
long Enter(int kind) {
  SyncState& s = State();
  // Both counters rise before the faults are compared, so a call that is made to fail still
  // counts. One call moves the counter of its own kind and the SYNC_OP_ANY counter.
  ++s.counts[SYNC_OP_ANY];
  ++s.counts[kind];
  for (auto it = s.failures.begin(); it != s.failures.end(); ++it) {
    if ((it->operation == kind && s.counts[kind] == it->at) ||
        (it->operation == SYNC_OP_ANY && s.counts[SYNC_OP_ANY] == it->at)) {
      // The code is copied out first because erase destroys the entry and invalidates the
      // iterator. Returning at once keeps the loop from using it again.
      long code = it->code;
      s.failures.erase(it);
      // SIGKILL cannot be caught, so no destructor runs and no open database is written out.
      if (code == SYNC_FAULT_KILL) ::raise(SIGKILL);
      return code;
    }
  }
  return 0;
}

// Guards the operations that take a name or a preference. Those that take a database handle rely
// on Lookup instead: handles are given out only within a session, and SyncUnregister releases them
// all.
long RequireSession() { return State().registered ? SYNC_ERR_NONE : SYNC_ERR_NOT_REGISTERED; }

// No upper bound check is needed, since a uint8_t cannot exceed 255 and the table has 256 slots.
OpenDatabase* Lookup(uint8_t handle) {
  if (handle == 0) return nullptr;
  return State().open[handle].get();
}

// Comparing paths works because the device folder cannot change during a session, so the same name
// gives the same string each time.
bool IsOpen(const std::string& path) {
  for (const auto& db : State().open)
    if (db && db->path == path) return true;
  return false;
}

// Takes the lowest free slot, so a closed handle's number is soon reused. At most 255 databases
// can be open; 0 tells the caller that none is free.
int FreeHandle() {
  auto& open = State().open;
  for (size_t h = 1; h < open.size(); ++h)
    if (!open[h]) return static_cast<int>(h);
  return 0;
}

// stat follows symbolic links, so a link to a folder counts as a folder.
bool IsDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Writes the database out when it changed and releases its handle.
long CloseHandle(uint8_t handle, long injected) {
  // Moving the database out of its slot first frees the handle on every path below, failed writes
  // included. The slot must be filled, as db is used unchecked; both callers test that beforehand.
  // An injected error then drops the changes unwritten.
  std::unique_ptr<OpenDatabase> db = std::move(State().open[handle]);
  if (injected) return injected;
  if (!db->modified) return SYNC_ERR_NONE;
  // Reached only for a changed database, so opening and closing without edits leaves the file
  // untouched, its date and modification number included.
  db->db.modificationDate = PalmTimeNow();
  ++db->db.modificationNumber;
  std::string why;
  if (!WriteFileAtomically(db->path, SerializePdb(db->db), &why)) return SYNC_ERR_IO;
  return SYNC_ERR_NONE;
}

// The field may lack a terminator, so the search stops at its width. An unterminated field gives
// an empty name, which ValidDatabaseName refuses.
std::string NameField(const char* field, size_t width) {
  const void* end = std::memchr(field, 0, width);
  if (!end) return std::string();
  return std::string(field, static_cast<const char*>(end));
}

}  // namespace

extern "C" {

long SyncRegister(uint32_t* conduitHandle) {
  if (long code = Enter(SYNC_OP_REGISTER)) return code;
  SyncState& s = State();
  if (!conduitHandle) return SYNC_ERR_BAD_ARGUMENT;
  if (s.registered) return SYNC_ERR_ALREADY_REGISTERED;
  // The folder is tested here and not in SyncSetDeviceFolder, so it may be chosen before it
  // exists.
  if (s.deviceFolder.empty() || !IsDirectory(s.deviceFolder)) return SYNC_ERR_NO_DEVICE;
  s.registered = true;
  s.conduitHandle = s.nextConduitHandle++;
  *conduitHandle = s.conduitHandle;
  return SYNC_ERR_NONE;
}

long SyncUnregister(uint32_t conduitHandle) {
  if (long code = Enter(SYNC_OP_UNREGISTER)) return code;
  SyncState& s = State();
  if (!s.registered) return SYNC_ERR_NOT_REGISTERED;
  if (conduitHandle != s.conduitHandle) return SYNC_ERR_BAD_HANDLE;
  long first = SYNC_ERR_NONE;
  // A failed close does not stop the loop: the remaining databases are still written out, and the
  // session ends even if an error is returned.
  for (size_t h = 1; h < s.open.size(); ++h) {
    if (!s.open[h]) continue;
    // This goes straight to CloseHandle, so these closes are not counted as SYNC_OP_CLOSE_DATABASE
    // and do not set off a fault armed for that kind.
    long code = CloseHandle(static_cast<uint8_t>(h), 0);
    if (code && !first) first = code;
  }
  s.registered = false;
  return first;
}

long SyncOpenDatabase(const char* name, int card, uint8_t* dbHandle, uint8_t mode) {
  if (long code = Enter(SYNC_OP_OPEN_DATABASE)) return code;
  if (long code = RequireSession()) return code;
  // The mode must include read or write. 0xD0 & 0xC0 is 0xC0 and passes, while SYNC_MODE_SECRET
  // alone (0x10) gives 0 and is refused.
  if (!name || !dbHandle || card != 0 || (mode & (SYNC_MODE_READ | SYNC_MODE_WRITE)) == 0) return SYNC_ERR_BAD_ARGUMENT;
  // A name that no database can have is reported as a missing one; SyncCreateDatabase calls the
  // same name a bad argument.
  if (!ValidDatabaseName(name)) return SYNC_ERR_NOT_FOUND;
  std::string path = PdbFilePath(State().deviceFolder, name);
  if (IsOpen(path)) return SYNC_ERR_DATABASE_OPEN;
  int handle = FreeHandle();
  if (!handle) return SYNC_ERR_TOO_MANY_OPEN;

  std::vector<uint8_t> bytes;
  bool missing = false;
  if (!ReadFileBytes(path, &bytes, nullptr, &missing)) return missing ? SYNC_ERR_NOT_FOUND : SYNC_ERR_IO;
  // The slot is filled only after the file has been read and parsed, so a failure up to here uses
  // up no handle.
  auto db = std::make_unique<OpenDatabase>();
  if (!ParsePdb(bytes.data(), bytes.size(), &db->db, nullptr)) return SYNC_ERR_BAD_DATABASE;
  db->path = path;
  db->mode = mode;
  State().open[handle] = std::move(db);
  *dbHandle = static_cast<uint8_t>(handle);
  return SYNC_ERR_NONE;
}

long SyncCreateDatabase(SyncCreationRecord* creation) {
  if (long code = Enter(SYNC_OP_CREATE_DATABASE)) return code;
  if (long code = RequireSession()) return code;
  if (!creation || creation->card != 0) return SYNC_ERR_BAD_ARGUMENT;
  std::string name = NameField(creation->name, sizeof creation->name);
  // The creation record holds 32-bit flags but the database keeps 16 bits. Larger values are
  // refused, since the cast below would silently drop their upper bits.
  if (!ValidDatabaseName(name) || (creation->flags & SYNC_DB_RESOURCE) || creation->flags > 0xFFFF)
    return SYNC_ERR_BAD_ARGUMENT;
  std::string path = PdbFilePath(State().deviceFolder, name);
  struct stat st {};
  // lstat looks at the directory entry itself, so even a dangling symbolic link counts as existing
  // and is not replaced.
  if (IsOpen(path) || ::lstat(path.c_str(), &st) == 0) return SYNC_ERR_EXISTS;
  int handle = FreeHandle();
  if (!handle) return SYNC_ERR_TOO_MANY_OPEN;

  auto db = std::make_unique<OpenDatabase>();
  db->path = path;
  db->mode = SYNC_MODE_READ | SYNC_MODE_WRITE | SYNC_MODE_SECRET;
  PdbDatabase& d = db->db;
  d.name = name;
  d.attributes = static_cast<uint16_t>(creation->flags);
  d.version = creation->version;
  d.creationDate = d.modificationDate = PalmTimeNow();
  d.type = creation->type;
  d.creator = creation->creator;
  // Ids start at 1 because a recordId of 0 asks SyncWriteRecord for a new record.
  d.uniqueIdSeed = 1;
  // The empty database exists on the device from now on, closed or not.
  if (!WriteFileAtomically(path, SerializePdb(d), nullptr)) return SYNC_ERR_IO;
  // modified is still false, so closing the new database without adding anything does not write it
  // a second time.
  State().open[handle] = std::move(db);
  creation->dbHandle = static_cast<uint8_t>(handle);
  return SYNC_ERR_NONE;
}

long SyncCloseDatabase(uint8_t dbHandle) {
  // The injected error is not returned at once as in the other operations: the handle must be
  // released even when the close fails.
  long injected = Enter(SYNC_OP_CLOSE_DATABASE);
  if (!Lookup(dbHandle)) return injected ? injected : long{SYNC_ERR_BAD_HANDLE};
  return CloseHandle(dbHandle, injected);
}

long SyncDeleteDatabase(const char* name, int card) {
  if (long code = Enter(SYNC_OP_DELETE_DATABASE)) return code;
  if (long code = RequireSession()) return code;
  if (!name || card != 0) return SYNC_ERR_BAD_ARGUMENT;
  if (!ValidDatabaseName(name)) return SYNC_ERR_NOT_FOUND;
  std::string path = PdbFilePath(State().deviceFolder, name);
  // Without this check, closing the changed database later would bring the deleted file back.
  if (IsOpen(path)) return SYNC_ERR_DATABASE_OPEN;
  if (::unlink(path.c_str()) != 0) return errno == ENOENT ? SYNC_ERR_NOT_FOUND : SYNC_ERR_IO;
  return SYNC_ERR_NONE;
}

long SyncWriteRecord(SyncRecordDescriptor* record) {
  if (long code = Enter(SYNC_OP_WRITE_RECORD)) return code;
  if (!record) return SYNC_ERR_BAD_ARGUMENT;
  OpenDatabase* db = Lookup(record->dbHandle);
  if (!db) return SYNC_ERR_BAD_HANDLE;
  if (!(db->mode & SYNC_MODE_WRITE)) return SYNC_ERR_ACCESS;
  uint32_t size = record->recordSize;
  if (size > SYNC_MAX_RECORD_SIZE) return SYNC_ERR_RECORD_TOO_BIG;
  int16_t category = record->category;
  uint32_t id = record->recordId;
  // The id must fit the 24 bits of a record entry and the category its 4 bits. A null buffer is
  // accepted only for an empty record.
  if ((size > 0 && !record->buffer) || category < 0 || category > 15 || id > PDB_MAX_UNIQUE_ID)
    return SYNC_ERR_BAD_ARGUMENT;

  std::vector<PdbRecord>& records = db->db.records;
  // An index equal to the record count means "not found" and leads to an append below.
  size_t index = records.size();
  if (id != 0) {
    for (size_t i = 0; i < records.size(); ++i)
      if (records[i].uniqueId == id) {
        index = i;
        break;
      }
  }
  if (index == records.size()) {
    if (records.size() >= SYNC_MAX_RECORDS) return SYNC_ERR_DATABASE_FULL;
    // The seed stays above every id written here. With a seed of 1, writing id 5 moves it to 6,
    // and the next write with id 0 gets 6. Once the seed passes the largest id, only writes that
    // ask for a new id fail; explicit ids still work.
    if (id == 0) {
      if (db->db.uniqueIdSeed > PDB_MAX_UNIQUE_ID) return SYNC_ERR_DATABASE_FULL;
      id = db->db.uniqueIdSeed++;
    } else if (id >= db->db.uniqueIdSeed) {
      db->db.uniqueIdSeed = id + 1;
    }
    records.emplace_back();
    records.back().uniqueId = id;
  }
  PdbRecord& r = records[index];
  // The caller's low nibble is dropped so that it cannot disturb the category: attributes 0x1F
  // with category 3 give 0x13.
  r.attributes = static_cast<uint8_t>((record->attributes & 0xF0) | category);
  r.data.assign(record->buffer, record->buffer + size);
  db->modified = true;
  record->recordId = id;
  // The cast loses nothing: with at most 65535 records the highest index is 65534.
  record->recordIndex = static_cast<uint16_t>(index);
  return SYNC_ERR_NONE;
}

long SyncReadRecordAtIndex(SyncRecordDescriptor* record) {
  if (long code = Enter(SYNC_OP_READ_RECORD)) return code;
  if (!record) return SYNC_ERR_BAD_ARGUMENT;
  OpenDatabase* db = Lookup(record->dbHandle);
  if (!db) return SYNC_ERR_BAD_HANDLE;
  if (!(db->mode & SYNC_MODE_READ)) return SYNC_ERR_ACCESS;
  if (record->recordIndex >= db->db.records.size()) return SYNC_ERR_NOT_FOUND;
  const PdbRecord& r = db->db.records[record->recordIndex];
  // Checked before any output field is set, so a refused secret record does not reveal its id or
  // size.
  if ((r.attributes & SYNC_RECORD_SECRET) && !(db->mode & SYNC_MODE_SECRET)) return SYNC_ERR_SECRET_RECORD;
  record->recordId = r.uniqueId;
  record->attributes = static_cast<uint8_t>(r.attributes & 0xF0);
  record->category = static_cast<int16_t>(r.attributes & 0x0F);
  // Set before the size test, so a caller whose buffer is too small learns how much room the
  // record needs.
  record->recordSize = static_cast<uint32_t>(r.data.size());
  if (r.data.size() > record->bufferSize) return SYNC_ERR_BUFFER_TOO_SMALL;
  if (!r.data.empty()) {
    if (!record->buffer) return SYNC_ERR_BAD_ARGUMENT;
    std::memcpy(record->buffer, r.data.data(), r.data.size());
  }
  return SYNC_ERR_NONE;
}

long SyncDeleteAllRecords(uint8_t dbHandle) {
  if (long code = Enter(SYNC_OP_DELETE_ALL_RECORDS)) return code;
  OpenDatabase* db = Lookup(dbHandle);
  if (!db) return SYNC_ERR_BAD_HANDLE;
  if (!(db->mode & SYNC_MODE_WRITE)) return SYNC_ERR_ACCESS;
  // The unique-id counter stays: ids of deleted records are not handed out again.
  db->db.records.clear();
  // Set even if there were no records, so the close writes the file in any case.
  db->modified = true;
  return SYNC_ERR_NONE;
}

long SyncGetDBRecordCount(uint8_t dbHandle, uint16_t* count) {
  if (long code = Enter(SYNC_OP_RECORD_COUNT)) return code;
  OpenDatabase* db = Lookup(dbHandle);
  if (!db) return SYNC_ERR_BAD_HANDLE;
  if (!count) return SYNC_ERR_BAD_ARGUMENT;
  *count = static_cast<uint16_t>(db->db.records.size());
  return SYNC_ERR_NONE;
}

long SyncMaxRemoteRecSize(uint32_t* size) {
  if (long code = Enter(SYNC_OP_MAX_RECORD_SIZE)) return code;
  if (long code = RequireSession()) return code;
  if (!size) return SYNC_ERR_BAD_ARGUMENT;
  *size = SYNC_MAX_RECORD_SIZE;
  return SYNC_ERR_NONE;
}

namespace {

// A missing file counts as an empty list: a read then finds nothing, and the first write creates
// the file. Other read failures are errors, so a write cannot replace preferences it was unable to
// load.
long LoadPreferences(std::vector<AppPreference>* prefs) {
  std::string path = State().deviceFolder + "/" + PREFERENCE_FILE_NAME;
  std::vector<uint8_t> bytes;
  bool missing = false;
  if (!ReadFileBytes(path, &bytes, nullptr, &missing)) {
    if (!missing) return SYNC_ERR_IO;
    prefs->clear();
    return SYNC_ERR_NONE;
  }
  if (!ParsePreferences(bytes.data(), bytes.size(), prefs, nullptr)) return SYNC_ERR_BAD_DATABASE;
  return SYNC_ERR_NONE;
}

// The result points into the vector and becomes invalid when an element is added.
AppPreference* FindPreference(std::vector<AppPreference>& prefs, uint32_t creator, uint16_t id, bool saved) {
  for (AppPreference& p : prefs)
    if (p.creator == creator && p.id == id && p.saved == saved) return &p;
  return nullptr;
}

}  // namespace

long SyncReadAppPreference(SyncPreferenceDescriptor* preference) {
  if (long code = Enter(SYNC_OP_READ_PREFERENCE)) return code;
  if (long code = RequireSession()) return code;
  if (!preference || (preference->bytesRequested > 0 && !preference->buffer)) return SYNC_ERR_BAD_ARGUMENT;
  std::vector<AppPreference> prefs;
  if (long code = LoadPreferences(&prefs)) return code;
  AppPreference* p = FindPreference(prefs, preference->creator, preference->preferenceId, preference->backedUp != 0);
  if (!p) return SYNC_ERR_NOT_FOUND;
  // The cast is lossless because bytesRequested is itself 16 bits wide. With 10 bytes stored and 4
  // requested, 4 are copied and actualSize reports 10; requesting 0 bytes just asks for the size.
  uint16_t n = static_cast<uint16_t>(std::min<size_t>(p->data.size(), preference->bytesRequested));
  if (n > 0) std::memcpy(preference->buffer, p->data.data(), n);
  preference->version = p->version;
  preference->actualSize = static_cast<uint16_t>(p->data.size());
  preference->bytesReturned = n;
  preference->byteCount = n;
  return SYNC_ERR_NONE;
}

long SyncWriteAppPreference(SyncPreferenceDescriptor* preference) {
  if (long code = Enter(SYNC_OP_WRITE_PREFERENCE)) return code;
  if (long code = RequireSession()) return code;
  if (!preference || (preference->bytesRequested > 0 && !preference->buffer)) return SYNC_ERR_BAD_ARGUMENT;
  std::vector<AppPreference> prefs;
  if (long code = LoadPreferences(&prefs)) return code;
  bool saved = preference->backedUp != 0;
  AppPreference* p = FindPreference(prefs, preference->creator, preference->preferenceId, saved);
  // The new entry is filled with its whole key, so later calls find it instead of adding another.
  if (!p) {
    prefs.emplace_back();
    p = &prefs.back();
    p->saved = saved;
    p->creator = preference->creator;
    p->id = preference->preferenceId;
  }
  p->version = preference->version;
  p->data.assign(preference->buffer, preference->buffer + preference->bytesRequested);
  // The whole list is written back on each call, so a preference is on the device at once and does
  // not wait for a close or for SyncUnregister.
  if (!WritePreferenceFile(State().deviceFolder, prefs, nullptr)) return SYNC_ERR_IO;
  return SYNC_ERR_NONE;
}

long HotSyncLogAdd(const char* text, long /*kind*/, int timeStamp) {
  // Logging skips Enter and needs no session, so it is never counted and no armed fault can hit
  // it.
  if (!text) return SYNC_ERR_BAD_ARGUMENT;
  std::string entry;
  if (timeStamp) {
    time_t now = std::time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    // The stamp takes nine characters and a terminator, which fits.
    char stamp[16];
    std::strftime(stamp, sizeof stamp, "%H:%M:%S ", &local);
    entry = stamp;
  }
  entry += text;
  State().log.push_back(std::move(entry));
  return SYNC_ERR_NONE;
}

long SyncSetDeviceFolder(const char* folder) {
  SyncState& s = State();
  // Open databases keep full paths into the current folder, so it must not change under them.
  if (s.registered) return SYNC_ERR_BUSY;
  // Null becomes "", which makes SyncRegister report SYNC_ERR_NO_DEVICE. Trailing slashes are then
  // cut, but "/" itself stays.
  std::string path = folder ? folder : "";
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  s.deviceFolder = path;
  return SYNC_ERR_NONE;
}

// The pointer is good only until the folder is next set.
const char* SyncDeviceFolder(void) { return State().deviceFolder.c_str(); }

long HotSyncLogEntryCount(void) { return static_cast<long>(State().log.size()); }

const char* HotSyncLogEntry(long index) {
  const auto& log = State().log;
  // The sign is tested first, since a negative index would turn into a huge unsigned one.
  if (index < 0 || static_cast<size_t>(index) >= log.size()) return nullptr;
  return log[static_cast<size_t>(index)].c_str();
}

void HotSyncLogClear(void) { State().log.clear(); }

void SyncFailOperation(int operation, long n, long errorCode) {
  if (operation < 0 || operation >= SYNC_OP_COUNT_OF_KINDS || n < 1) return;
  SyncState& s = State();
  // Stores an absolute counter value: after 3 writes, n = 2 gives 5, so the fourth write passes
  // and the fifth fails.
  s.failures.push_back(PendingFailure{operation, s.counts[operation] + n, errorCode});
}

// The counters keep their values, so later faults are still armed relative to them.
void SyncClearFailures(void) { State().failures.clear(); }

long SyncOperationCount(int operation) {
  if (operation < 0 || operation >= SYNC_OP_COUNT_OF_KINDS) return -1;
  return State().counts[operation];
}

}  // extern "C"
