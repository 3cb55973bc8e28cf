/* The Sync Manager and HotSync log of an emulated Palm handheld, and the
 * HotSync Manager's side of a conduit.
 *
 * The handheld is a host folder (the device folder) holding one Palm database
 * file per record database, "<database name>.pdb", and the application
 * preferences in one file (file formats: platform/palm/pdb.h). The HotSync
 * host (tools/hotsync) chooses the device folder and reads the HotSync log
 * back; the conduit it loads calls the operations below. Both link this
 * library dynamically, so they see one device and one log.
 *
 * Every operation returns 0 on success or a SYNC_ERR_* code. An open
 * database lives in memory and is written out when it is closed, so a
 * database is never rewritten whole for each record. Every file is replaced
 * atomically (temporary file, fsync, rename): a run that dies leaves each
 * database as it was before its last close, or after it.
 *
 * Single-threaded: the HotSync host calls the conduit on one thread.
 * The interface is plain C so that nothing but these calls crosses the
 * shared-library boundary. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#define QERN_SYNC_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Error codes ---------------------------------------------------- */

enum {
  SYNC_ERR_NONE = 0,
  SYNC_ERR_UNKNOWN = 0x4001,          /* a failure with no better code */
  SYNC_ERR_NOT_REGISTERED = 0x4002,   /* database operation before registration */
  SYNC_ERR_NOT_FOUND = 0x4003,        /* no such database, record or preference */
  SYNC_ERR_BAD_ARGUMENT = 0x4004,     /* null pointer, bad name, card, mode, category */
  SYNC_ERR_BAD_HANDLE = 0x4005,       /* no open database has this handle */
  SYNC_ERR_EXISTS = 0x4006,           /* create: the database exists already */
  SYNC_ERR_DATABASE_OPEN = 0x4007,    /* open or delete of a database that is open */
  SYNC_ERR_TOO_MANY_OPEN = 0x4008,    /* every handle is in use */
  SYNC_ERR_ACCESS = 0x4009,           /* the open mode does not allow the operation */
  SYNC_ERR_BUFFER_TOO_SMALL = 0x400A, /* read: the record is larger than the buffer */
  SYNC_ERR_RECORD_TOO_BIG = 0x400B,   /* write: more than SYNC_MAX_RECORD_SIZE bytes */
  SYNC_ERR_DATABASE_FULL = 0x400C,    /* 65535 records, or no unique id left */
  SYNC_ERR_BAD_DATABASE = 0x400D,     /* a device file that cannot be decoded */
  SYNC_ERR_IO = 0x400E,               /* the host file system refused a read or write */
  SYNC_ERR_NO_DEVICE = 0x400F,        /* no device folder, or it does not exist */
  SYNC_ERR_SECRET_RECORD = 0x4010,    /* a secret record, opened without SYNC_MODE_SECRET */
  SYNC_ERR_ALREADY_REGISTERED = 0x4011,
  SYNC_ERR_BUSY = 0x4012 /* device change while a conduit is registered */
};

/* ---- Constants ------------------------------------------------------ */

/* Open modes, combined: the conduit opens with 0xD0 (read, write, secret). */
enum {
  SYNC_MODE_READ = 0x80,
  SYNC_MODE_WRITE = 0x40,
  SYNC_MODE_EXCLUSIVE = 0x20, /* accepted; every open is exclusive here */
  SYNC_MODE_SECRET = 0x10     /* secret records can be read */
};

/* Record attribute bits, as kept in the high nibble of a record's attribute
 * byte; the low nibble is its category (0 to 15). */
enum { SYNC_RECORD_DELETED = 0x80, SYNC_RECORD_DIRTY = 0x40, SYNC_RECORD_BUSY = 0x20, SYNC_RECORD_SECRET = 0x10 };

/* Database attribute: a resource database (not supported here). */
enum { SYNC_DB_RESOURCE = 0x0001 };

/* No record is larger; reads and writes refuse more. */
enum { SYNC_MAX_RECORD_SIZE = 0xFFFF };

/* Records per database: the file format counts them in 16 bits. */
enum { SYNC_MAX_RECORDS = 0xFFFF };

/* ---- Structures (byte-packed, fields in this order) ------------------- */

#pragma pack(push, 1)

/* One record, for writes and reads. Zero-fill it, then set:
 *   write: dbHandle, recordId (0 = a new record; otherwise the record with
 *          that id is replaced, or created with that id when absent),
 *          attributes (SYNC_RECORD_* bits), category, buffer, recordSize;
 *          the record's id and index come back in recordId / recordIndex.
 *   read by index: dbHandle, recordIndex, buffer, bufferSize; recordId,
 *          attributes, category and recordSize come back. A record larger
 *          than bufferSize is not read (SYNC_ERR_BUFFER_TOO_SMALL), but its
 *          size is returned. */
typedef struct SyncRecordDescriptor {
  uint8_t dbHandle;
  uint32_t recordId; /* 24-bit unique id */
  uint16_t recordIndex;
  uint8_t attributes;
  int16_t category;
  int32_t conduitId; /* not used */
  uint32_t recordSize;
  uint16_t bufferSize;
  uint8_t* buffer;
  uint32_t reserved;
} SyncRecordDescriptor;

/* A database to create (card 0 only); it is created open for reading and
 * writing, secret records included, with its handle in dbHandle. */
typedef struct SyncCreationRecord {
  uint8_t dbHandle; /* out */
  uint32_t creator;
  uint32_t flags; /* database attributes; 0 = a plain record database */
  uint8_t card;
  char name[32]; /* terminated */
  uint32_t type;
  uint16_t version;
  uint32_t reserved;
} SyncCreationRecord;

/* An application preference, keyed by creator, preference id and backedUp
 * (saved and unsaved preferences are kept apart).
 *   read:  creator, preferenceId, backedUp, buffer, bytesRequested (the
 *          buffer's size); version, actualSize (the stored size) and
 *          bytesReturned = byteCount (bytes copied, at most bytesRequested)
 *          come back.
 *   write: version, creator, preferenceId, backedUp, buffer and
 *          bytesRequested (the number of bytes to store). */
typedef struct SyncPreferenceDescriptor {
  uint16_t version;
  uint32_t creator;
  uint16_t preferenceId;
  uint16_t bytesRequested;
  uint16_t bytesReturned;
  uint16_t actualSize;
  uint32_t backedUp; /* non-zero: the saved (backed-up) preferences */
  int32_t byteCount;
  uint8_t* buffer;
  uint32_t reserved;
} SyncPreferenceDescriptor;

/* The HotSync properties given to OpenConduit. */
typedef struct HotSyncProperties {
  uint32_t syncType; /* offset 0 */
  uint8_t reserved1[512];
  char userName[256]; /* offset 516, terminated */
  uint8_t reserved2[158];
  uint32_t connectionKind; /* offset 930; non-zero for a modem */
  uint8_t reserved3[90];
} HotSyncProperties;

#pragma pack(pop)

/* ---- Sync Manager operations ---------------------------------------- */

/* Registration opens a session with the device; database operations need
 * it. Unregistering closes (and writes out) any database left open, and
 * returns the first error of those closes. */
QERN_SYNC_API long SyncRegister(uint32_t* conduitHandle);
QERN_SYNC_API long SyncUnregister(uint32_t conduitHandle);

/* Opens a database of card 0. SYNC_ERR_NOT_FOUND when there is none. */
QERN_SYNC_API long SyncOpenDatabase(const char* name, int card, uint8_t* dbHandle, uint8_t mode);
QERN_SYNC_API long SyncCreateDatabase(SyncCreationRecord* creation);
/* Writes the database out when it changed, then releases the handle. The
 * handle is released even when the write fails; the file then stays as it
 * was and the error is returned. */
QERN_SYNC_API long SyncCloseDatabase(uint8_t dbHandle);
QERN_SYNC_API long SyncDeleteDatabase(const char* name, int card);
QERN_SYNC_API long SyncWriteRecord(SyncRecordDescriptor* record);
QERN_SYNC_API long SyncReadRecordAtIndex(SyncRecordDescriptor* record);
QERN_SYNC_API long SyncDeleteAllRecords(uint8_t dbHandle);
QERN_SYNC_API long SyncGetDBRecordCount(uint8_t dbHandle, uint16_t* count);
QERN_SYNC_API long SyncMaxRemoteRecSize(uint32_t* size);
QERN_SYNC_API long SyncReadAppPreference(SyncPreferenceDescriptor* preference);
QERN_SYNC_API long SyncWriteAppPreference(SyncPreferenceDescriptor* preference);

/* ---- HotSync log ----------------------------------------------------- */

enum { HOTSYNC_LOG_TEXT = -1 }; /* a plain text entry */

/* Adds an entry; with a non-zero timeStamp the local time "HH:MM:SS " is
 * put before the text. */
QERN_SYNC_API long HotSyncLogAdd(const char* text, long kind, int timeStamp);

/* ---- The HotSync host's side ----------------------------------------- */

/* Chooses the handheld in the cradle: a folder that must exist when the
 * conduit registers. Null or "" means none. SYNC_ERR_BUSY while registered. */
QERN_SYNC_API long SyncSetDeviceFolder(const char* folder);
QERN_SYNC_API const char* SyncDeviceFolder(void);

/* The log entries of this process, oldest first; an entry pointer stays
 * valid until the log is cleared. */
QERN_SYNC_API long HotSyncLogEntryCount(void);
QERN_SYNC_API const char* HotSyncLogEntry(long index);
QERN_SYNC_API void HotSyncLogClear(void);

/* ---- Fault injection, for tests ---------------------------------------- */

enum SyncOperation {
  SYNC_OP_ANY = 0, /* every operation below counts as one of these too */
  SYNC_OP_REGISTER,
  SYNC_OP_UNREGISTER,
  SYNC_OP_OPEN_DATABASE,
  SYNC_OP_CREATE_DATABASE,
  SYNC_OP_CLOSE_DATABASE,
  SYNC_OP_DELETE_DATABASE,
  SYNC_OP_WRITE_RECORD,
  SYNC_OP_READ_RECORD,
  SYNC_OP_DELETE_ALL_RECORDS,
  SYNC_OP_RECORD_COUNT,
  SYNC_OP_MAX_RECORD_SIZE,
  SYNC_OP_READ_PREFERENCE,
  SYNC_OP_WRITE_PREFERENCE,
  SYNC_OP_COUNT_OF_KINDS
};

/* Makes the n-th operation of the kind from now on (n >= 1) fail with
 * errorCode, once. A failed operation changes nothing, except a close: it
 * fails as when its file could not be written (the handle is released, the
 * file stays as it was). Several failures may be pending. */
QERN_SYNC_API void SyncFailOperation(int operation, long n, long errorCode);
/* As errorCode: the process is killed (SIGKILL) as the operation begins,
 * for tests of a HotSync that dies at a chosen point. */
enum { SYNC_FAULT_KILL = -9 };
QERN_SYNC_API void SyncClearFailures(void);
/* Operations of the kind called in this process so far. */
QERN_SYNC_API long SyncOperationCount(int operation);

/* ---- The conduit's exports, as the HotSync host calls them ------------ */

/* GetConduitInfo kinds. */
enum { CONDUIT_INFO_NAME = 0, CONDUIT_INFO_LIBRARY_VERSION = 1, CONDUIT_INFO_DEFAULT_ACTION = 2 };

/* The input record of CONDUIT_INFO_NAME. */
typedef struct ConduitNameRequest {
  uint32_t version; /* 1 */
  uint32_t size;    /* 80, the size of this record */
  uint8_t reserved[72];
} ConduitNameRequest;

typedef long (*ConduitProgressFunction)(const char* text);
typedef long (*OpenConduitFunction)(ConduitProgressFunction progress, HotSyncProperties* properties);
typedef long (*GetConduitNameFunction)(char* buffer, uint16_t size);
typedef uint32_t (*GetConduitVersionFunction)(void);
typedef long (*GetConduitInfoFunction)(int kind, void* input, void* output, uint32_t* outputSize);

#ifdef __cplusplus
} /* extern "C" */

#include <cstddef>
static_assert(offsetof(HotSyncProperties, userName) == 516);
static_assert(offsetof(HotSyncProperties, connectionKind) == 930);
static_assert(sizeof(HotSyncProperties) == 1024);
static_assert(sizeof(SyncRecordDescriptor) == 24 + sizeof(uint8_t*));
static_assert(sizeof(SyncCreationRecord) == 52);
static_assert(sizeof(SyncPreferenceDescriptor) == 26 + sizeof(uint8_t*));
static_assert(sizeof(ConduitNameRequest) == 80);
#endif
