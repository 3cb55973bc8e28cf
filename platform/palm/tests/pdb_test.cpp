// Palm database files: their layout, round trips, damage and atomic writes.
#include "platform/palm/pdb.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/device/testing/temp_folder.h"
#include "platform/palm/testing/big_endian.h"

namespace {

// Builds one small database in memory, then checks the bytes written for it, the fields read back
// from them, and the refusal of damaged copies. The four PalmPdbFormat tests share Sample(), so
// its lengths and ids are the source of the fixed offsets they use, and making a record longer
// moves those after it. The later tests cover preference files, file writing and listing in a
// temporary folder supplied by PalmFiles, and four-character codes and dates. Two edge cases sit
// in the sample: an empty second record, and a seed exactly one above the largest id, 0x123456.
PdbDatabase Sample() {
  PdbDatabase db;
  db.name = "QERNListTemplate";
  db.attributes = 0x0008;
  db.version = 1;
  db.creationDate = 0xC0000001;
  db.modificationDate = 0xC0000002;
  db.backupDate = 0;
  db.modificationNumber = 7;
  db.type = FourCharCode("DATA");
  db.creator = FourCharCode("Qern");
  db.uniqueIdSeed = 0x123457;
  db.appInfo = {0xAA, 0xBB, 0xCC};
  db.records.push_back(PdbRecord{0x01, 0x000102, {1, 2, 3, 4}});
  db.records.push_back(PdbRecord{0x10 | 0x0F, 0x123456, {}});
  db.records.push_back(PdbRecord{0x00, 0x000005, {9}});
  return db;
}

TEST(PalmPdbFormat, HeaderAndRecordListAtTheirOffsets) {
  std::vector<uint8_t> b = SerializePdb(Sample());
  // The sum is 112: the header and three 8-byte entries end at 102, two zero bytes lead to the app
  // info at 104, its 3 bytes put the first record at 107, and that record's 4 bytes put the other
  // two at 111.
  ASSERT_EQ(b.size(), 78u + 3 * 8 + 2 + 3 + 4 + 0 + 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data())), "QERNListTemplate");
  // The name has 16 characters, so the rest of its 32-byte field has to be zero filled.
  for (size_t i = 16; i < 32; ++i) EXPECT_EQ(b[i], 0) << i;
  EXPECT_EQ(Be16(b, 32), 0x0008);
  EXPECT_EQ(Be16(b, 34), 1);
  EXPECT_EQ(Be32(b, 36), 0xC0000001u);
  EXPECT_EQ(Be32(b, 40), 0xC0000002u);
  EXPECT_EQ(Be32(b, 44), 0u);
  EXPECT_EQ(Be32(b, 48), 7u);
  EXPECT_EQ(Be32(b, 52), 104u);  // app info right after the list and its two zero bytes
  EXPECT_EQ(Be32(b, 56), 0u);    // no sort info
  EXPECT_EQ(std::memcmp(b.data() + 60, "DATAQern", 8), 0);
  EXPECT_EQ(Be32(b, 68), 0x123457u);
  EXPECT_EQ(Be32(b, 72), 0u);
  EXPECT_EQ(Be16(b, 76), 3);
  // Entries: offset, attributes with the category, 24-bit id.
  EXPECT_EQ(Be32(b, 78), 107u);
  EXPECT_EQ(b[82], 0x01);
  EXPECT_EQ(b[83], 0x00);
  EXPECT_EQ(b[84], 0x01);
  EXPECT_EQ(b[85], 0x02);
  EXPECT_EQ(Be32(b, 86), 111u);
  // Attribute bits and category share one byte: 0x10 and category 0x0F give 0x1F.
  EXPECT_EQ(b[90], 0x1F);
  EXPECT_EQ(b[91], 0x12);
  EXPECT_EQ(b[92], 0x34);
  EXPECT_EQ(b[93], 0x56);
  EXPECT_EQ(Be32(b, 94), 111u);  // the empty record takes no bytes
  EXPECT_EQ(b[102], 0);
  EXPECT_EQ(b[103], 0);
  EXPECT_EQ(b[104], 0xAA);
  EXPECT_EQ(b[107], 1);
  EXPECT_EQ(b[110], 4);
  EXPECT_EQ(b[111], 9);
}

TEST(PalmPdbFormat, RoundTripKeepsEveryField) {
  PdbDatabase in = Sample();
  // Sample() has no sort info, so a block is added here to take this optional part through the
  // round trip too.
  in.sortInfo = {5, 6};
  std::vector<uint8_t> bytes = SerializePdb(in);
  PdbDatabase out;
  std::string why;
  ASSERT_TRUE(ParsePdb(bytes.data(), bytes.size(), &out, &why)) << why;
  EXPECT_EQ(out.name, in.name);
  EXPECT_EQ(out.attributes, in.attributes);
  EXPECT_EQ(out.version, in.version);
  EXPECT_EQ(out.creationDate, in.creationDate);
  EXPECT_EQ(out.modificationDate, in.modificationDate);
  EXPECT_EQ(out.modificationNumber, in.modificationNumber);
  EXPECT_EQ(out.type, in.type);
  EXPECT_EQ(out.creator, in.creator);
  EXPECT_EQ(out.uniqueIdSeed, in.uniqueIdSeed);
  EXPECT_EQ(out.appInfo, in.appInfo);
  EXPECT_EQ(out.sortInfo, in.sortInfo);
  ASSERT_EQ(out.records.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(out.records[i].attributes, in.records[i].attributes);
    EXPECT_EQ(out.records[i].uniqueId, in.records[i].uniqueId);
    EXPECT_EQ(out.records[i].data, in.records[i].data);
  }
  // Writing the parsed copy again must give identical bytes, which also catches a difference in a
  // field not compared above, such as backupDate.
  EXPECT_EQ(SerializePdb(out), bytes);
}

// A seed of 3 lies below the id 0x123456, so it has to come back as 0x123457, or a new record
// could get an id already in use. Only the result of writing and parsing together is checked, not
// which of the two raises it.
TEST(PalmPdbFormat, UniqueIdSeedIsRaisedAboveTheIdsInUse) {
  PdbDatabase in = Sample();
  in.uniqueIdSeed = 3;
  std::vector<uint8_t> bytes = SerializePdb(in);
  PdbDatabase out;
  ASSERT_TRUE(ParsePdb(bytes.data(), bytes.size(), &out, nullptr));
  EXPECT_EQ(out.uniqueIdSeed, 0x123457u);
}

TEST(PalmPdbFormat, DamagedFilesAreRefusedWithTheReason) {
  const std::vector<uint8_t> good = SerializePdb(Sample());
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* message;
  };
  std::vector<Case> cases;
  cases.push_back(
      {"short header", std::vector<uint8_t>(good.begin(), good.begin() + 77), "shorter than the 78-byte header"});
  {
    std::vector<uint8_t> b = good;
    // Fills the whole name field, bytes 0 to 31, so that no zero byte is left to end the name.
    std::memset(b.data(), 'A', 32);
    cases.push_back({"unterminated name", b, "not terminated within 32 bytes"});
  }
  {
    // Three entries need the bytes up to 102. At 90 the header is whole but the list breaks off
    // inside the second entry.
    std::vector<uint8_t> b(good.begin(), good.begin() + 90);
    cases.push_back({"list past end", b, "record list of 3 entries runs past the end"});
  }
  {
    // Two records; the second one's offset (bytes 86-89) is 512, the file 104 bytes long.
    std::vector<uint8_t> b;
    EXPECT_TRUE(ReadFileBytes(PALM_TEST_DATA "/offset_past_end.pdb", &b, nullptr));
    cases.push_back({"offset past end", b, "out of order or past the end"});
  }
  {
    std::vector<uint8_t> b = good;
    SetBe32(b, 86, 105);  // second record before the first one
    cases.push_back({"offsets out of order", b, "out of order or past the end"});
  }
  {
    std::vector<uint8_t> b = good;
    SetBe32(b, 52, 20);  // app info inside the header
    cases.push_back({"block in header", b, "out of order or past the end"});
  }
  {
    std::vector<uint8_t> b = good;
    // Byte 33 is the low half of the attributes at offset 32, so 0x0008 becomes 0x0009.
    b[33] |= 0x01;
    cases.push_back({"resource database", b, "resource databases are not supported"});
  }
  {
    std::vector<uint8_t> b = good;
    SetBe32(b, 72, 1);
    cases.push_back({"chained list", b, "chained record lists are not supported"});
  }
  // The expected text is searched for within the message, so the parser may add details around it
  // without breaking a case.
  for (const Case& c : cases) {
    PdbDatabase db;
    std::string why;
    EXPECT_FALSE(ParsePdb(c.bytes.data(), c.bytes.size(), &db, &why)) << c.what;
    EXPECT_NE(why.find(c.message), std::string::npos) << c.what << ": " << why;
  }
}

TEST(PalmPreferenceFile, RoundTripAndDamage) {
  std::vector<AppPreference> in = {{true, FourCharCode("Qern"), 0, 1, {7, 1}},
                                   {false, FourCharCode("Qern"), 0, 2, {}},
                                   {true, FourCharCode("abcd"), 9, 3, {1, 2, 3}}};
  std::vector<uint8_t> b = SerializePreferences(in);
  // An entry takes 12 bytes plus its data: 2, 0 and 3 data bytes give 14, 12 and 15 after the
  // 8-byte file header.
  ASSERT_EQ(b.size(), 8u + 14 + 12 + 15);
  EXPECT_EQ(std::memcmp(b.data(), "QPRF\0\x01\0\x03", 8), 0);
  EXPECT_EQ(b[8], 1);
  EXPECT_EQ(Be32(b, 10), FourCharCode("Qern"));
  // The data length of the first entry, which starts at 8; its two data bytes follow at 20.
  EXPECT_EQ(Be16(b, 18), 2);
  EXPECT_EQ(b[20], 7);
  EXPECT_EQ(b[21], 1);

  std::vector<AppPreference> out;
  std::string why;
  ASSERT_TRUE(ParsePreferences(b.data(), b.size(), &out, &why)) << why;
  ASSERT_EQ(out.size(), 3u);
  EXPECT_FALSE(out[1].saved);
  EXPECT_EQ(out[2].id, 9);
  EXPECT_EQ(out[2].version, 3);
  EXPECT_EQ(out[2].data, (std::vector<uint8_t>{1, 2, 3}));

  // Tries each shorter length from 0 to 48. A cut at 22 ends exactly after the first entry, yet
  // must fail because the header promises three.
  for (size_t cut = 0; cut < b.size(); ++cut) {
    EXPECT_FALSE(ParsePreferences(b.data(), cut, &out, &why)) << cut;
  }
  b[0] = 'X';
  EXPECT_FALSE(ParsePreferences(b.data(), b.size(), &out, &why));
  EXPECT_EQ(why, "not a preference file");
}

class PalmFiles : public ::testing::Test {
 protected:
  // Declared before folder_, which is initialised from it; members are constructed in the order of
  // declaration.
  ScopedTempFolder temp_{"pdbtest"};
  std::string folder_ = temp_.path();
};

TEST_F(PalmFiles, AtomicWriteReplacesTheFileAndLeavesNoTemporary) {
  std::string path = folder_ + "/a.pdb";
  std::string why;
  ASSERT_TRUE(WriteFileAtomically(path, {1, 2, 3}, &why)) << why;
  ASSERT_TRUE(WriteFileAtomically(path, {4, 5}, &why)) << why;
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(ReadFileBytes(path, &bytes, &why));
  EXPECT_EQ(bytes, (std::vector<uint8_t>{4, 5}));
  // Counts directory entries of any name, so a temporary left by either write would raise the
  // count above 1.
  int files = 0;
  for (auto& e : std::filesystem::directory_iterator(folder_)) {
    (void)e;
    ++files;
  }
  EXPECT_EQ(files, 1);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The finished file must be readable by group and others, whatever mode the temporary had.
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  // A missing folder is not created; the write fails at its first step.
  EXPECT_FALSE(WriteFileAtomically(folder_ + "/missing/b.pdb", {1}, &why));
  EXPECT_NE(why.find("cannot create a temporary file"), std::string::npos) << why;
}

TEST_F(PalmFiles, ListsDatabaseFilesOnlyAndChecksNames) {
  for (const char* f :
       {"QERNTemplate.pdb", "QERNCLS_00000001.pdb", "Preferences.prf", ".QERNTemplate.pdb.ab12cd", "notes.txt"})
    ASSERT_TRUE(WriteFileAtomically(folder_ + "/" + f, {0}, nullptr));
  // Names come back sorted and without the extension. The hidden entry contains ".pdb" but does
  // not end in it, like the leftover of an interrupted write.
  EXPECT_EQ(ListDatabaseFiles(folder_), (std::vector<std::string>{"QERNCLS_00000001", "QERNTemplate"}));
  EXPECT_EQ(PdbFilePath(folder_, "QERNTemplate"), folder_ + "/QERNTemplate.pdb");
  EXPECT_TRUE(ValidDatabaseName("QERNARR_00000012"));
  // 31 characters is the limit because the 32-byte name field also holds the terminating zero.
  EXPECT_TRUE(ValidDatabaseName(std::string(31, 'x')));
  EXPECT_TRUE(ValidDatabaseName(".."));  // stays "...pdb" inside the folder
  EXPECT_FALSE(ValidDatabaseName(std::string(32, 'x')));
  EXPECT_FALSE(ValidDatabaseName(""));
  EXPECT_FALSE(ValidDatabaseName("../escape"));
  EXPECT_FALSE(ValidDatabaseName("tab\there"));
}

TEST(PalmTime, FourCharCodesAndDates) {
  EXPECT_EQ(FourCharCode("Qern"), 0x5165726Eu);
  EXPECT_EQ(FourCharCode("DATA"), 0x44415441u);
  EXPECT_EQ(FourCharText(0x5165726E), "Qern");
  // Bytes that cannot be printed are shown as hex escapes, so the text can be longer than four
  // characters.
  EXPECT_EQ(FourCharText(0x41000142), "A\\x00\\x01B");
  EXPECT_EQ(FormatPalmTime(0), "never");
  uint32_t now = PalmTimeNow();
  EXPECT_GT(now, PALM_EPOCH_OFFSET);
  // The clock moves, so only the length of the formatted text is checked, not its content.
  EXPECT_EQ(FormatPalmTime(now).size(), 19u);
}

}  // namespace
