// The Sync Manager stand-in: records, ids, open modes and errors.
#include "platform/palm/sync.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/device/testing/temp_folder.h"
#include "platform/palm/pdb.h"
#include "platform/palm/testing/big_endian.h"

namespace {

// Packed fields are compared through a copy: the assertions bind references.
template <class T>
T V(T value) {
  return value;
}

// Without the secret bit, reading a secret record is refused, so the Open() helper uses all three
// bits unless told otherwise.
constexpr uint8_t MODE = SYNC_MODE_READ | SYNC_MODE_WRITE | SYNC_MODE_SECRET;  // 0xD0

// Gives each test an empty temporary folder as the device and a registered conduit. The helpers
// fill the descriptors; Create() and Open() report an error as a test failure, while Write() and
// Read() return the code so that a test can expect an error.
class PalmDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = temp_.path();
    // The folder has to be set before registering: registration fails if the folder does not
    // exist, and the folder cannot be changed while a conduit is registered.
    ASSERT_EQ(SyncSetDeviceFolder(folder_.c_str()), 0);
    ASSERT_EQ(SyncRegister(&conduit_), 0);
  }
  void TearDown() override {
    // Failures are cleared first so that one still armed cannot strike during the cleanup.
    // Unregistering comes before the folder is reset, which would be refused as busy otherwise,
    // and can still write open databases because temp_ lives until after TearDown.
    SyncClearFailures();
    SyncUnregister(conduit_);
    SyncSetDeviceFolder(nullptr);
    HotSyncLogClear();
  }

  // Returns the handle of the new database, which is already open; the caller closes it or leaves
  // that to unregistering.
  uint8_t Create(const char* name) {
    SyncCreationRecord c{};
    c.creator = FourCharCode("Qern");
    c.type = FourCharCode("DATA");
    c.version = 1;
    // Copies at most one byte less than the field holds, so the zeroed last byte still ends a long
    // name.
    std::strncpy(c.name, name, sizeof c.name - 1);
    EXPECT_EQ(SyncCreateDatabase(&c), 0) << name;
    return c.dbHandle;
  }
  uint8_t Open(const char* name, uint8_t mode = MODE) {
    uint8_t h = 0;
    EXPECT_EQ(SyncOpenDatabase(name, 0, &h, mode), 0) << name;
    return h;
  }
  // A null id, or one holding 0, asks for a new record with a fresh id; another value names the
  // record to replace or create. The id is copied back on failure too, so a test can see that a
  // failed write left it at 0.
  long Write(uint8_t h, std::vector<uint8_t> bytes, uint32_t* id, int16_t category = 0, uint8_t attributes = 0) {
    SyncRecordDescriptor d{};
    d.dbHandle = h;
    d.recordId = id ? *id : 0;
    d.category = category;
    d.attributes = attributes;
    d.buffer = bytes.data();
    // The cast wraps 65536 to 0, while recordSize keeps the full length and lets the size limit be
    // tested.
    d.bufferSize = static_cast<uint16_t>(bytes.size());
    d.recordSize = static_cast<uint32_t>(bytes.size());
    long code = SyncWriteRecord(&d);
    if (id) *id = d.recordId;
    return code;
  }
  // Fills bytes only on success but out in either case. The buffer pointer in out refers to a
  // local vector and must not be used after the return; the numbers stay good.
  long Read(uint8_t h, uint16_t index, std::vector<uint8_t>* bytes, SyncRecordDescriptor* out,
            uint16_t bufferSize = 256) {
    std::vector<uint8_t> buffer(bufferSize);
    SyncRecordDescriptor d{};
    d.dbHandle = h;
    d.recordIndex = index;
    d.buffer = buffer.data();
    d.bufferSize = bufferSize;
    long code = SyncReadRecordAtIndex(&d);
    // Copying on failure would overrun: a 3-byte record read into 2 bytes still reports recordSize
    // 3.
    if (code == 0) bytes->assign(buffer.begin(), buffer.begin() + d.recordSize);
    if (out) *out = d;
    return code;
  }
  std::vector<uint8_t> FileBytes(const char* name) {
    std::vector<uint8_t> b;
    EXPECT_TRUE(ReadFileBytes(PdbFilePath(folder_, name), &b, nullptr));
    return b;
  }
  uint16_t Count(uint8_t h) {
    // Starts from an unlikely value so that a count that was not filled in cannot pass for zero.
    uint16_t n = 0xEEEE;
    EXPECT_EQ(SyncGetDBRecordCount(h, &n), 0);
    return n;
  }

  ScopedTempFolder temp_{"palmdev"};
  std::string folder_;
  uint32_t conduit_ = 0;
};

TEST_F(PalmDevice, NewRecordsGetFreshIdsAndTheFileHoldsThem) {
  uint8_t h = Create("QERNListClassf");
  ASSERT_NE(h, 0);
  uint32_t a = 0, b = 0, c = 0;
  ASSERT_EQ(Write(h, {'A', 0}, &a), 0);
  ASSERT_EQ(Write(h, {'B', 'B', 0}, &b, 1), 0);
  ASSERT_EQ(Write(h, {}, &c, 15, SYNC_RECORD_SECRET), 0);
  EXPECT_NE(a, 0u);
  EXPECT_NE(a, b);
  EXPECT_NE(b, c);
  EXPECT_EQ(Count(h), 3);
  ASSERT_EQ(SyncCloseDatabase(h), 0);

  // Decoded here byte by byte, not with the library's reader.
  std::vector<uint8_t> f = FileBytes("QERNListClassf");
  // There is no app info, so the records start at 104. The last one is empty, and its offset, 109,
  // is also the end of the file.
  ASSERT_EQ(f.size(), 78u + 3 * 8 + 2 + 2 + 3);
  EXPECT_STREQ(reinterpret_cast<const char*>(f.data()), "QERNListClassf");
  EXPECT_EQ(f[34] << 8 | f[35], 1);  // version
  EXPECT_EQ(Be32(f, 48), 1u);        // one modification: the close
  EXPECT_EQ(std::memcmp(f.data() + 60, "DATAQern", 8), 0);
  EXPECT_GT(Be32(f, 68), c);  // seed above every id
  EXPECT_EQ(f[76] << 8 | f[77], 3);
  const uint32_t ids[3] = {a, b, c};
  // The third byte joins the secret bit 0x10 with category 15. The descriptor keeps the two apart,
  // as the reads further down show.
  const uint8_t attrs[3] = {0x00, 0x01, 0x1F};
  const uint32_t offsets[3] = {104, 106, 109};
  for (int i = 0; i < 3; ++i) {
    size_t e = 78 + 8 * i;
    EXPECT_EQ(Be32(f, e), offsets[i]) << i;
    EXPECT_EQ(f[e + 4], attrs[i]) << i;
    EXPECT_EQ(uint32_t{f[e + 5]} << 16 | uint32_t{f[e + 6]} << 8 | f[e + 7], ids[i]) << i;
  }
  EXPECT_EQ(f[104], 'A');
  EXPECT_EQ(f[106], 'B');
  EXPECT_EQ(f[108], 0);

  // Reading back gives id, attributes, category and size.
  h = Open("QERNListClassf");
  EXPECT_EQ(Count(h), 3);
  std::vector<uint8_t> bytes;
  SyncRecordDescriptor d{};
  ASSERT_EQ(Read(h, 1, &bytes, &d), 0);
  EXPECT_EQ(bytes, (std::vector<uint8_t>{'B', 'B', 0}));
  EXPECT_EQ(V(d.recordId), b);
  EXPECT_EQ(V(d.category), 1);
  EXPECT_EQ(V(d.attributes), 0);
  ASSERT_EQ(Read(h, 2, &bytes, &d), 0);
  EXPECT_EQ(V(d.recordSize), 0u);
  EXPECT_EQ(V(d.category), 15);
  EXPECT_EQ(V(d.attributes), SYNC_RECORD_SECRET);
  EXPECT_EQ(Read(h, 3, &bytes, &d), SYNC_ERR_NOT_FOUND);
  EXPECT_EQ(Read(h, 1, &bytes, &d, 2), SYNC_ERR_BUFFER_TOO_SMALL);
  // The full size is reported even though the record did not fit, so a caller can tell how large a
  // buffer it needs.
  EXPECT_EQ(V(d.recordSize), 3u);
  EXPECT_EQ(SyncCloseDatabase(h), 0);
  EXPECT_EQ(Be32(FileBytes("QERNListClassf"), 48), 1u);  // unchanged database not rewritten
}

TEST_F(PalmDevice, WriteUnderAnIdReplacesOrCreatesThatRecord) {
  uint8_t h = Create("QERNListTemplate");
  uint32_t first = 0, second = 0;
  ASSERT_EQ(Write(h, {1}, &first), 0);
  ASSERT_EQ(Write(h, {2}, &second), 0);
  // Passes a copy of the id, so the comparison shows whether the replacing write changed it.
  uint32_t again = first;
  ASSERT_EQ(Write(h, {1, 1, 1}, &again), 0);
  EXPECT_EQ(again, first);
  EXPECT_EQ(Count(h), 2);
  std::vector<uint8_t> bytes;
  ASSERT_EQ(Read(h, 0, &bytes, nullptr), 0);
  EXPECT_EQ(bytes, (std::vector<uint8_t>{1, 1, 1}));

  // No record has this id yet, so the write creates one under it. The next fresh id must then lie
  // above 5000, or counting up from the old ids could later collide with it.
  uint32_t chosen = 5000;
  ASSERT_EQ(Write(h, {3}, &chosen), 0);
  EXPECT_EQ(chosen, 5000u);
  uint32_t fresh = 0;
  ASSERT_EQ(Write(h, {4}, &fresh), 0);
  EXPECT_GT(fresh, 5000u);
  // Ids are stored in 24 bits, so 0xFFFFFF is the largest that fits, and this is one more.
  uint32_t tooBig = 0x1000000;
  EXPECT_EQ(Write(h, {5}, &tooBig), SYNC_ERR_BAD_ARGUMENT);
  // The category has four bits in the file, so 16 and -1 are just outside its range of 0 to 15.
  EXPECT_EQ(Write(h, {5}, nullptr, 16), SYNC_ERR_BAD_ARGUMENT);
  EXPECT_EQ(Write(h, {5}, nullptr, -1), SYNC_ERR_BAD_ARGUMENT);
  EXPECT_EQ(Write(h, std::vector<uint8_t>(65536), nullptr), SYNC_ERR_RECORD_TOO_BIG);
  EXPECT_EQ(Write(h, std::vector<uint8_t>(65535), nullptr), 0);
  // The five are the first two, the one under 5000, the fresh one and the 65535-byte one; the
  // refused writes added nothing.
  EXPECT_EQ(Count(h), 5);

  // Ids of deleted records are not handed out again.
  ASSERT_EQ(SyncDeleteAllRecords(h), 0);
  EXPECT_EQ(Count(h), 0);
  uint32_t after = 0;
  ASSERT_EQ(Write(h, {6}, &after), 0);
  EXPECT_GT(after, fresh);
  EXPECT_EQ(SyncCloseDatabase(h), 0);
}

TEST_F(PalmDevice, DatabaseErrors) {
  uint8_t h = 0;
  EXPECT_EQ(SyncOpenDatabase("QERNListArrays", 0, &h, MODE), SYNC_ERR_NOT_FOUND);
  // Repeats the call against the plain number, which pins the value of SYNC_ERR_NOT_FOUND for
  // callers that compare with 0x4003.
  EXPECT_EQ(SyncOpenDatabase("QERNListArrays", 0, &h, MODE), 0x4003);
  EXPECT_EQ(SyncDeleteDatabase("QERNListArrays", 0), SYNC_ERR_NOT_FOUND);
  // Opening under a name that is not allowed reports not found, whereas creating under such a
  // name, further down, is a bad argument.
  EXPECT_EQ(SyncOpenDatabase("../etc/passwd", 0, &h, MODE), SYNC_ERR_NOT_FOUND);
  EXPECT_EQ(SyncOpenDatabase("QERNListArrays", 1, &h, MODE), SYNC_ERR_BAD_ARGUMENT);
  // The secret bit only widens access; without read or write it is no valid mode.
  EXPECT_EQ(SyncOpenDatabase("QERNListArrays", 0, &h, SYNC_MODE_SECRET), SYNC_ERR_BAD_ARGUMENT);

  h = Create("QERNTemplate");
  SyncCreationRecord c{};
  std::strcpy(c.name, "QERNTemplate");
  EXPECT_EQ(SyncCreateDatabase(&c), SYNC_ERR_EXISTS);
  uint8_t second = 0;
  // The handle from Create() still holds the database, and a second open or a delete is refused
  // until it is closed.
  EXPECT_EQ(SyncOpenDatabase("QERNTemplate", 0, &second, MODE), SYNC_ERR_DATABASE_OPEN);
  EXPECT_EQ(SyncDeleteDatabase("QERNTemplate", 0), SYNC_ERR_DATABASE_OPEN);
  EXPECT_EQ(SyncCloseDatabase(h), 0);
  EXPECT_EQ(SyncCloseDatabase(h), SYNC_ERR_BAD_HANDLE);
  // The closed handle is reported even with a null result pointer, so the handle is checked first.
  EXPECT_EQ(SyncGetDBRecordCount(h, nullptr), SYNC_ERR_BAD_HANDLE);

  for (const char* bad : {"", "a/b", "x\ny", "0123456789012345678901234567890123"}) {
    SyncCreationRecord b{};
    // The last name has 34 characters; the cap keeps the copy inside the field, which may then
    // have no terminating zero.
    std::memcpy(b.name, bad, std::min(std::strlen(bad), sizeof b.name));
    EXPECT_EQ(SyncCreateDatabase(&b), SYNC_ERR_BAD_ARGUMENT) << bad;
  }
  SyncCreationRecord resource{};
  std::strcpy(resource.name, "Res");
  resource.flags = SYNC_DB_RESOURCE;
  EXPECT_EQ(SyncCreateDatabase(&resource), SYNC_ERR_BAD_ARGUMENT);

  EXPECT_EQ(SyncDeleteDatabase("QERNTemplate", 0), 0);
  EXPECT_FALSE(std::filesystem::exists(PdbFilePath(folder_, "QERNTemplate")));

  // A file that is not a database.
  ASSERT_TRUE(WriteFileAtomically(PdbFilePath(folder_, "Broken"), {1, 2, 3}, nullptr));
  EXPECT_EQ(SyncOpenDatabase("Broken", 0, &h, MODE), SYNC_ERR_BAD_DATABASE);
  // A damaged database is refused and left as it is.
  std::vector<uint8_t> damaged;
  ASSERT_TRUE(ReadFileBytes(PALM_TEST_DATA "/offset_past_end.pdb", &damaged, nullptr));
  ASSERT_TRUE(WriteFileAtomically(PdbFilePath(folder_, "QERNListTemplate"), damaged, nullptr));
  EXPECT_EQ(SyncOpenDatabase("QERNListTemplate", 0, &h, MODE), SYNC_ERR_BAD_DATABASE);
  // Comparing the whole file shows that the refused open neither repaired nor truncated it.
  EXPECT_EQ(FileBytes("QERNListTemplate"), damaged);
}

TEST_F(PalmDevice, OpenModesAndSecretRecords) {
  uint8_t h = Create("QERNARR_00000001");
  ASSERT_EQ(Write(h, {1}, nullptr, 0, SYNC_RECORD_SECRET), 0);
  ASSERT_EQ(Write(h, {2}, nullptr), 0);
  ASSERT_EQ(SyncCloseDatabase(h), 0);

  std::vector<uint8_t> bytes;
  h = Open("QERNARR_00000001", SYNC_MODE_READ | SYNC_MODE_WRITE);
  // A hidden record keeps its place: index 0 reports the secret record, and the plain one stays at
  // index 1 instead of moving up.
  EXPECT_EQ(Read(h, 0, &bytes, nullptr), SYNC_ERR_SECRET_RECORD);
  EXPECT_EQ(Read(h, 1, &bytes, nullptr), 0);
  ASSERT_EQ(SyncCloseDatabase(h), 0);

  h = Open("QERNARR_00000001", SYNC_MODE_READ);
  EXPECT_EQ(Write(h, {3}, nullptr), SYNC_ERR_ACCESS);
  EXPECT_EQ(SyncDeleteAllRecords(h), SYNC_ERR_ACCESS);
  ASSERT_EQ(SyncCloseDatabase(h), 0);

  h = Open("QERNARR_00000001", SYNC_MODE_WRITE);
  // Asks for the plain record, so the refusal comes from the missing read mode and not from the
  // secret flag.
  EXPECT_EQ(Read(h, 1, &bytes, nullptr), SYNC_ERR_ACCESS);
  ASSERT_EQ(SyncCloseDatabase(h), 0);

  h = Open("QERNARR_00000001", 0xD0);
  ASSERT_EQ(Read(h, 0, &bytes, nullptr), 0);
  EXPECT_EQ(bytes, std::vector<uint8_t>{1});
  ASSERT_EQ(SyncCloseDatabase(h), 0);
}

TEST_F(PalmDevice, RecordsStayInMemoryUntilTheClose) {
  uint8_t h = Create("QERNCLS_00000001");
  // Create() has already written an empty database to disk, so there is a file to compare with
  // while the writes pile up in memory.
  std::vector<uint8_t> empty = FileBytes("QERNCLS_00000001");
  EXPECT_EQ(empty.size(), 80u);  // header and the two zero bytes
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(Write(h, {static_cast<uint8_t>(i)}, nullptr, 1), 0);
  EXPECT_EQ(FileBytes("QERNCLS_00000001"), empty);
  ASSERT_EQ(SyncCloseDatabase(h), 0);
  PdbDatabase db;
  ASSERT_TRUE(ReadPdbFile(PdbFilePath(folder_, "QERNCLS_00000001"), &db, nullptr));
  EXPECT_EQ(db.records.size(), 1000u);
  EXPECT_EQ(db.records[999].attributes, 0x01);
  // The bytes wrap at 256, so the last record holds 999 - 768 = 231. Finding it at index 999 also
  // shows that the order of writing is kept.
  EXPECT_EQ(db.records[999].data, std::vector<uint8_t>{999 & 0xFF});
}

TEST_F(PalmDevice, FailingCloseKeepsTheFileAsItWasAndReportsTheError) {
  uint8_t h = Create("QERNListTemplate");
  ASSERT_EQ(Write(h, {1}, nullptr), 0);
  ASSERT_EQ(SyncCloseDatabase(h), 0);
  std::vector<uint8_t> before = FileBytes("QERNListTemplate");

  h = Open("QERNListTemplate");
  ASSERT_EQ(Write(h, {2}, nullptr), 0);
  // Arms the very next close to fail with a made-up code, which must reach the caller unchanged.
  SyncFailOperation(SYNC_OP_CLOSE_DATABASE, 1, 0x4321);
  EXPECT_EQ(SyncCloseDatabase(h), 0x4321);
  uint16_t n = 0;
  EXPECT_EQ(SyncGetDBRecordCount(h, &n), SYNC_ERR_BAD_HANDLE);  // handle released
  EXPECT_EQ(FileBytes("QERNListTemplate"), before);

  // A real failure: the device folder is gone when the database is closed.
  h = Open("QERNListTemplate");
  ASSERT_EQ(Write(h, {3}, nullptr), 0);
  std::string away = folder_ + ".away";
  std::filesystem::rename(folder_, away);
  EXPECT_EQ(SyncCloseDatabase(h), SYNC_ERR_IO);
  // The folder must be moved back before the file can be read, and so that the fixture finds it
  // for its cleanup.
  std::filesystem::rename(away, folder_);
  EXPECT_EQ(FileBytes("QERNListTemplate"), before);
  // One entry means that neither failed close left a temporary file beside the database.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_), std::filesystem::directory_iterator()), 1);
}

TEST_F(PalmDevice, FailsTheNthOperationOnce) {
  uint8_t h = Create("QERNTemplate");
  // The running total may already include earlier operations, so the test compares differences.
  long writesBefore = SyncOperationCount(SYNC_OP_WRITE_RECORD);
  SyncFailOperation(SYNC_OP_WRITE_RECORD, 3, 0x4444);
  uint32_t ids[5] = {};
  EXPECT_EQ(Write(h, {1}, &ids[0]), 0);
  EXPECT_EQ(Write(h, {2}, &ids[1]), 0);
  // The third write from the arming fails without adding a record or giving out an id. The fourth
  // succeeds, so a failure is used up once it has struck.
  EXPECT_EQ(Write(h, {3}, &ids[2]), 0x4444);
  EXPECT_EQ(ids[2], 0u);
  EXPECT_EQ(Count(h), 2);
  EXPECT_EQ(Write(h, {4}, &ids[3]), 0);
  // The failed attempt is counted too: three successes and one failure make 4.
  EXPECT_EQ(SyncOperationCount(SYNC_OP_WRITE_RECORD) - writesBefore, 4);

  // Any kind: the second operation from now, whatever it is.
  SyncFailOperation(SYNC_OP_ANY, 2, 0x4555);
  EXPECT_EQ(Count(h), 3);
  uint16_t n = 0;
  // Count() above was the first operation and this is the second. It is called directly because
  // Count() itself expects success.
  EXPECT_EQ(SyncGetDBRecordCount(h, &n), 0x4555);
  EXPECT_EQ(Count(h), 3);

  SyncFailOperation(SYNC_OP_READ_PREFERENCE, 1, 0x4666);
  SyncClearFailures();
  SyncPreferenceDescriptor p{};
  // Had the clearing not worked, this would return 0x4666 instead of the ordinary not found.
  EXPECT_EQ(SyncReadAppPreference(&p), SYNC_ERR_NOT_FOUND);
  EXPECT_EQ(SyncCloseDatabase(h), 0);
}

TEST_F(PalmDevice, PreferencesSavedAndUnsaved) {
  const uint32_t qern = FourCharCode("Qern");
  // The filler bytes reveal how far a read writes into the buffer.
  uint8_t buffer[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  SyncPreferenceDescriptor p{};
  p.creator = qern;
  p.preferenceId = 0;
  p.backedUp = 1;
  p.bytesRequested = 2;
  p.buffer = buffer;
  EXPECT_EQ(SyncReadAppPreference(&p), 0x4003);

  uint8_t state[2] = {7, 1};
  SyncPreferenceDescriptor w{};
  w.version = 1;
  w.creator = qern;
  w.backedUp = 1;
  w.bytesRequested = 2;
  w.buffer = state;
  ASSERT_EQ(SyncWriteAppPreference(&w), 0);
  ASSERT_EQ(SyncReadAppPreference(&p), 0);
  EXPECT_EQ(V(p.version), 1);
  EXPECT_EQ(V(p.actualSize), 2);
  EXPECT_EQ(V(p.bytesReturned), 2);
  EXPECT_EQ(V(p.byteCount), 2);
  EXPECT_EQ(buffer[0], 7);
  EXPECT_EQ(buffer[1], 1);
  EXPECT_EQ(buffer[2], 0xEE);

  state[1] = 0;
  ASSERT_EQ(SyncWriteAppPreference(&w), 0);
  // Asks for one byte of a two-byte preference: the read succeeds, reports the actual size 2 and
  // the returned size 1, and leaves buffer[1] untouched.
  p.bytesRequested = 1;
  buffer[1] = 0xEE;
  ASSERT_EQ(SyncReadAppPreference(&p), 0);
  EXPECT_EQ(V(p.actualSize), 2);
  EXPECT_EQ(V(p.bytesReturned), 1);
  EXPECT_EQ(buffer[1], 0xEE);

  SyncPreferenceDescriptor unsaved = p;
  // Saved and unsaved preferences are looked up separately, so the same creator and id are not
  // found on the other side.
  unsaved.backedUp = 0;
  EXPECT_EQ(SyncReadAppPreference(&unsaved), SYNC_ERR_NOT_FOUND);

  std::vector<AppPreference> prefs;
  ASSERT_TRUE(ReadPreferenceFile(folder_, &prefs, nullptr));
  // The second write replaced the first instead of adding an entry, and the file already holds it
  // while the conduit is still registered.
  ASSERT_EQ(prefs.size(), 1u);
  EXPECT_TRUE(prefs[0].saved);
  EXPECT_EQ(prefs[0].creator, qern);
  EXPECT_EQ(prefs[0].data, (std::vector<uint8_t>{7, 0}));

  ASSERT_TRUE(WriteFileAtomically(folder_ + "/" + PREFERENCE_FILE_NAME, {1, 2}, nullptr));
  // Earlier reads of this preference succeeded, so the error shows that a read goes to the file
  // again.
  EXPECT_EQ(SyncReadAppPreference(&p), SYNC_ERR_BAD_DATABASE);
}

TEST_F(PalmDevice, SessionRulesAndLog) {
  uint32_t size = 0;
  EXPECT_EQ(SyncMaxRemoteRecSize(&size), 0);
  EXPECT_EQ(size, 0xFFFFu);
  uint32_t other = 0;
  EXPECT_EQ(SyncRegister(&other), SYNC_ERR_ALREADY_REGISTERED);
  EXPECT_EQ(SyncSetDeviceFolder("/tmp"), SYNC_ERR_BUSY);

  // Unregistering writes out what was left open.
  uint8_t h = Create("QERNListArrays");
  ASSERT_EQ(Write(h, {1, 2}, nullptr), 0);
  // No close came before this, so the record can reach the file only through unregistering.
  ASSERT_EQ(SyncUnregister(conduit_), 0);
  PdbDatabase db;
  ASSERT_TRUE(ReadPdbFile(PdbFilePath(folder_, "QERNListArrays"), &db, nullptr));
  EXPECT_EQ(db.records.size(), 1u);

  uint8_t again = 0;
  EXPECT_EQ(SyncOpenDatabase("QERNListArrays", 0, &again, MODE), SYNC_ERR_NOT_REGISTERED);
  EXPECT_EQ(SyncMaxRemoteRecSize(&size), SYNC_ERR_NOT_REGISTERED);
  // Setting a folder that does not exist is accepted; the error comes when registering.
  ASSERT_EQ(SyncSetDeviceFolder((folder_ + "/none").c_str()), 0);
  EXPECT_EQ(SyncRegister(&conduit_), SYNC_ERR_NO_DEVICE);
  ASSERT_EQ(SyncSetDeviceFolder((folder_ + "/").c_str()), 0);
  // The trailing slash is dropped, so the path equals the one the fixture uses to build file
  // names.
  EXPECT_EQ(std::string(SyncDeviceFolder()), folder_);
  // Registers again so that TearDown has a valid conduit to release.
  ASSERT_EQ(SyncRegister(&conduit_), 0);

  HotSyncLogClear();
  EXPECT_EQ(HotSyncLogAdd("Error registering conduit", HOTSYNC_LOG_TEXT, 0), 0);
  EXPECT_EQ(HotSyncLogAdd("stamped", HOTSYNC_LOG_TEXT, 1), 0);
  ASSERT_EQ(HotSyncLogEntryCount(), 2);
  EXPECT_STREQ(HotSyncLogEntry(0), "Error registering conduit");
  // The stamp adds 9 characters to the 7 of "stamped"; the text itself changes with the clock, so
  // only the length is compared.
  EXPECT_EQ(std::strlen(HotSyncLogEntry(1)), 9u + 7u);
  EXPECT_EQ(HotSyncLogEntry(2), nullptr);
}

TEST_F(PalmDevice, SixtyFiveThousandFiveHundredThirtyFiveRecordsAtMost) {
  uint8_t h = Create("QERNCLS_00000002");
  for (int i = 0; i < SYNC_MAX_RECORDS; ++i) ASSERT_EQ(Write(h, {0}, nullptr), 0) << i;
  // The header stores the record count in 16 bits, so one record more than 65535 would wrap it to
  // 0.
  EXPECT_EQ(Write(h, {0}, nullptr), SYNC_ERR_DATABASE_FULL);
  EXPECT_EQ(Count(h), 65535);
  ASSERT_EQ(SyncCloseDatabase(h), 0);
  // Opening again takes the largest count through the file as well, not just through memory.
  h = Open("QERNCLS_00000002");
  EXPECT_EQ(Count(h), 65535);
  ASSERT_EQ(SyncCloseDatabase(h), 0);
}

// A process that dies leaves each database as it was before or after a close.
TEST_F(PalmDevice, KilledWriterLeavesAWholeDatabase) {
  uint8_t h = Create("QERNTemplate");
  // Closed before the fork so that the child can open it; a database still open would be refused.
  // The child carries on with the registration it inherits.
  ASSERT_EQ(SyncCloseDatabase(h), 0);
  for (int round = 0; round < 12; ++round) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int k = 0;; ++k) {
        uint8_t ch = 0;
        // The child leaves through _exit, which skips destructors and exit handlers, so it cannot
        // remove the temporary folder the parent still uses. The codes 2 to 5 tell which call
        // failed.
        if (SyncOpenDatabase("QERNTemplate", 0, &ch, MODE) != 0) ::_exit(2);
        if (SyncDeleteAllRecords(ch) != 0) ::_exit(3);
        uint8_t byte = static_cast<uint8_t>(k);
        // Each pass writes 100 to 700 records that all hold the same byte. A whole database
        // therefore has a multiple of 100 records with equal data, and a mixture of two passes
        // would show.
        for (int i = 0; i < (k % 7 + 1) * 100; ++i) {
          SyncRecordDescriptor d{};
          d.dbHandle = ch;
          d.buffer = &byte;
          d.recordSize = 1;
          if (SyncWriteRecord(&d) != 0) ::_exit(4);
        }
        if (SyncCloseDatabase(ch) != 0) ::_exit(5);
      }
    }
    // The delay grows from 5 to 82 milliseconds over the rounds, so the kill lands at different
    // points of the child's loop.
    std::this_thread::sleep_for(std::chrono::milliseconds(5 + 7 * round));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // The child loops until killed, so a normal exit means that one of its calls failed.
    ASSERT_TRUE(WIFSIGNALED(status)) << "child exited with " << WEXITSTATUS(status);
    PdbDatabase db;
    std::string why;
    ASSERT_TRUE(ReadPdbFile(PdbFilePath(folder_, "QERNTemplate"), &db, &why)) << why;
    // Zero records also pass: the child may be killed before its first close. The loop below then
    // does not run, so records[0] is not touched.
    EXPECT_EQ(db.records.size() % 100, 0u) << round;
    for (const PdbRecord& r : db.records) ASSERT_EQ(r.data, db.records[0].data) << round;
  }
  // Writes that were never closed are not on the device; a dead writer's
  // temporary file is no database.
  EXPECT_EQ(ListDatabaseFiles(folder_), std::vector<std::string>{"QERNTemplate"});
}

}  // namespace
