// A conduit for testing the HotSync host alone: it reports in the HotSync
// log what it was given, proves that it shares the host's device by writing
// one record, and returns the result named by TEST_CONDUIT_RESULT.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/palm/sync.h"

// C linkage keeps the plain names that the host passes to dlsym, and default visibility exports
// them even in a build that hides symbols.
#define TEST_CONDUIT_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The format must hold exactly one conversion for an unsigned long, such as %lu or 0x%lX.
void Log(const char* format, unsigned long value) {
  char text[300];
  std::snprintf(text, sizeof text, format, value);
  HotSyncLogAdd(text, HOTSYNC_LOG_TEXT, 0);
}

// Copies the bytes because the address may be unaligned, as at offset 930.
uint32_t Read32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

}  // namespace

TEST_CONDUIT_EXPORT long GetConduitName(char* buffer, uint16_t size) {
  std::snprintf(buffer, size, "%s", "Test Conduit");
  return 0;
}

TEST_CONDUIT_EXPORT uint32_t GetConduitVersion() { return 0x123; }

// Each refusal has its own code, so the number the host prints tells which check failed.
TEST_CONDUIT_EXPORT long GetConduitInfo(int kind, void* input, void* output, uint32_t* size) {
  if (!output || !size) return 4209;
  if (kind == CONDUIT_INFO_NAME) {
    const ConduitNameRequest* request = static_cast<const ConduitNameRequest*>(input);
    // The size is spelled as a number, so a changed structure layout on the host's side shows up
    // here.
    if (!request || request->version != 1 || request->size != 80) return 4213;
    std::snprintf(static_cast<char*>(output), *size, "%s", "Test Conduit");
    return 0;
  }
  if (*size != 4) return 4211;
  uint32_t value = kind == CONDUIT_INFO_LIBRARY_VERSION ? 0x500 : 2;
  std::memcpy(output, &value, 4);
  return kind <= CONDUIT_INFO_DEFAULT_ACTION ? 0 : 4208;
}

TEST_CONDUIT_EXPORT long OpenConduit(ConduitProgressFunction, HotSyncProperties* properties) {
  // The properties are read at their byte offsets.
  const uint8_t* raw = reinterpret_cast<const uint8_t*>(properties);
  Log("sync type %lu", Read32(raw));
  // One byte more than the field, so the name is terminated even if all 256 bytes are filled.
  char user[257] = {};
  std::memcpy(user, raw + 516, 256);
  char line[300];
  std::snprintf(line, sizeof line, "user %s", user);
  HotSyncLogAdd(line, HOTSYNC_LOG_TEXT, 0);
  Log("connection %lu", Read32(raw + 930));
  HotSyncLogAdd("an entry with its own line feed\n", HOTSYNC_LOG_TEXT, 0);

  uint32_t conduit = 0;
  if (long code = SyncRegister(&conduit)) {
    Log("register failed: 0x%lX", static_cast<unsigned long>(code));
    return code;
  }
  SyncCreationRecord c{};
  std::strcpy(c.name, "TestConduit");
  c.creator = 0x54455354;
  c.type = 0x44415441;
  long result = SyncCreateDatabase(&c);
  // A later session on the same device finds the database and opens it; its handle goes into c so
  // that both ways continue alike.
  if (result == SYNC_ERR_EXISTS) {
    uint8_t h = 0;
    result = SyncOpenDatabase("TestConduit", 0, &h, 0xD0);
    c.dbHandle = h;
  }
  if (result == 0) {
    SyncRecordDescriptor d{};
    d.dbHandle = c.dbHandle;
    d.buffer = reinterpret_cast<uint8_t*>(user);
    // The length leaves out the terminator: "Ann" is stored as three bytes.
    d.recordSize = static_cast<uint32_t>(std::strlen(user));
    result = SyncWriteRecord(&d);
    if (result) Log("write failed: 0x%lX", static_cast<unsigned long>(result));
    long closed = SyncCloseDatabase(c.dbHandle);
    // An error from closing is reported only if the write succeeded, so the first failure is the
    // one returned.
    if (!result) result = closed;
  }
  SyncUnregister(conduit);
  // A Sync failure comes before the wanted result, so TEST_CONDUIT_RESULT cannot hide an injected
  // one.
  if (result) return result;
  const char* wanted = std::getenv("TEST_CONDUIT_RESULT");
  return wanted ? std::strtol(wanted, nullptr, 0) : 0;
}
