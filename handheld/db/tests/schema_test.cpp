/*
 * Runs OpenAndCheckDatabase against a fresh TestDevice per case and checks what it leaves behind:
 * its result, the state it hands back, the message boxes shown, the rows and files on the device,
 * and the DBState registry value. Two different states are in play: the creation state in the
 * options table, which together with dbversion decides whether the database is rebuilt, and
 * DBState, which lives in the registry and outlasts a rebuild. Registry content, table rows and
 * queued message box answers have to be in place before the call under test.
 */
#include "handheld/db/schema.h"

#include <gtest/gtest.h>

#include "handheld/db/db.h"
#include "handheld/db/testing/db_testing.h"
#include "platform/device/device.h"
#include "platform/registry/registry.h"
#include "platform/text/text.h"

namespace {

// Reads the registry from its file on the host, so a match shows that the value was written out
// and not just held in memory.
std::string RegistryText(const TestDevice& device) { return ReadHostFile(device.Path("Windows/registry.reg")); }

void SetRegistry(const char* body) {
  RegKey key;
  key.OpenOrCreate(DeviceRegistry(), QERN_KEY);
  // Deleting first lets a null body stand for a missing value.
  key.DeleteValue("DBState");
  if (body) {
    RegValue v;
    if (std::string(body) == "sz") {
      // A string where a dword is expected: the type is wrong, whatever the digits say.
      key.SetString("DBState", "4");
    } else {
      // "-1" wraps to 0xFFFFFFFF here.
      key.SetDword("DBState", static_cast<uint32_t>(std::stoi(body)));
    }
  }
}

}  // namespace

TEST(SchemaTest, FirstStartMakesFoldersDatabaseAndState) {
  TestDevice device(false);
  // A start value that no check expects, so the 0 below must have been written by the call.
  int32_t state = -9;
  ASSERT_TRUE(OpenAndCheckDatabase(nullptr, state));
  EXPECT_EQ(state, 0);
  EXPECT_TRUE(device.ui().boxes.empty());
  EXPECT_TRUE(FolderExists(SyncFolder));
  EXPECT_EQ(device.Rows("select dbversion, state from options"), std::vector<std::string>{"110|0"});
  EXPECT_EQ(device.Value("select count(*) from sqlite_master where type = 'table'"), "13");
  EXPECT_EQ(device.Value("select count(*) from sqlite_master where type = 'index'"), "7");
  // SQLite keeps the column list as it was typed, so even the double space before BLANK_JUMP has
  // to match.
  EXPECT_EQ(device.Value("select sql from sqlite_master where name = 'PASSPORT'"),
            "CREATE TABLE PASSPORT ( PASS_KOD SMALLINT, ITEM_KOD SMALLINT, TAG INTEGER, QUESTION VARCHAR(254), "
            "TYPE2 SMALLINT, COMMNT VARCHAR(254), FLAGS INTEGER, QUESTION2 VARCHAR(254),  BLANK_JUMP INTEGER, "
            "JUMP INTEGER )");
  EXPECT_NE(RegistryText(device).find("\"DBState\"=dword:00000000"), std::string::npos);
  EXPECT_EQ(CurrentDbState, 0);
  EXPECT_EQ(device.ui().waitCursorOn, device.ui().waitCursorOff);
}

TEST(SchemaTest, VersionAndCreationStateDecide) {
  // Version 100 with state 0 asks first, and No leaves the data alone and returns false. State 1
  // rebuilds without asking even at version 110, while 90 with state 2 and 120 with state 0 open
  // as they are.
  struct Case {
    const char* options;  // dbversion, state
    int answer;           // to the question, 0 = no question expected
    bool result;
    bool recreated;
  } cases[] = {
      {"100, 0", IDYES, true, true},
      {"100, 0", IDNO, false, false},
      {"110, 1", 0, true, true},
      {"90, 2", 0, true, false},
      {"120, 0", 0, true, false},
  };
  for (const Case& c : cases) {
    TestDevice device;
    // The 'old' row is the marker: a count of 1 later means the tables survived, 0 that they were
    // rebuilt.
    ASSERT_TRUE(device.Exec(std::string("delete from options; insert into options values (") + c.options +
                            "); insert into arrays values (1, 1, 'old');"));
    if (c.answer) device.ui().answers.push_back(c.answer);
    int32_t state = 0;
    EXPECT_EQ(OpenAndCheckDatabase(nullptr, state), c.result) << c.options;
    if (c.answer) {
      ASSERT_EQ(device.ui().boxes.size(), 1u);
      EXPECT_EQ(device.ui().boxes[0].text,
                u"The database is obsolete or corrupted. It must be recreated.\nContinue?");
      EXPECT_EQ(device.ui().boxes[0].caption, u"Error");
      EXPECT_EQ(device.ui().boxes[0].flags, MB_YESNO);
    } else {
      EXPECT_TRUE(device.ui().boxes.empty()) << c.options;
    }
    EXPECT_EQ(device.Value("select count(*) from arrays"), c.recreated ? "0" : "1") << c.options;
    // A re-created database leaves the old file beside it.
    EXPECT_EQ(FindFiles(u"\\My Documents\\Personal\\QERN\\*.bak").size(), c.recreated ? 1u : 0u) << c.options;
  }
}

// A missing row counts as an unfinished database and is rebuilt silently, whereas a missing
// options table, in the next test, is an error that stops the start.
TEST(SchemaTest, EmptyOptionsTableIsRecreatedWithoutAQuestion) {
  TestDevice device;
  ASSERT_TRUE(device.Exec("delete from options"));
  int32_t state = 0;
  ASSERT_TRUE(OpenAndCheckDatabase(nullptr, state));
  EXPECT_TRUE(device.ui().boxes.empty());
  EXPECT_EQ(device.Rows("select dbversion, state from options"), std::vector<std::string>{"110|0"});
}

TEST(SchemaTest, UnreadableOptionsEndTheApplicationAndKeepTheFile) {
  TestDevice device;
  ASSERT_TRUE(device.Exec("drop table options"));
  int32_t state = 0;
  EXPECT_FALSE(OpenAndCheckDatabase(nullptr, state));
  EXPECT_EQ(state, 1);
  ASSERT_EQ(device.ui().boxes.size(), 1u);
  // The box carries SQLite's own error text.
  EXPECT_EQ(device.ui().boxes[0].text, u"no such table: options");
  EXPECT_TRUE(HostFileExists(device.DatabaseFile()));
}

TEST(SchemaTest, UnusableStatesAreRewrittenAsZero) {
  // The cast is needed because a bare nullptr has its own type and the list would have no common
  // element type.
  for (const char* value : {"7", "sz", static_cast<const char*>(nullptr), "-1"}) {
    TestDevice device;
    SetRegistry(value);
    // Has to run before the open, which replaces the unusable value with 0.
    EXPECT_EQ(ReadDbState(), 1);
    int32_t state = 9;
    ASSERT_TRUE(OpenAndCheckDatabase(nullptr, state));
    EXPECT_EQ(state, 0);
    EXPECT_EQ(ReadDbState(), 0);
  }
}

// Creation state 1 forces a rebuild, yet the usable DBState of 3 comes through it, unlike the
// values reset to 0 above.
TEST(SchemaTest, RecreationKeepsTheSynchronisationState) {
  TestDevice device;
  SetRegistry("3");
  ASSERT_TRUE(device.Exec("update options set state = 1"));
  int32_t state = 0;
  ASSERT_TRUE(OpenAndCheckDatabase(nullptr, state));
  EXPECT_EQ(state, 3);
  EXPECT_EQ(ReadDbState(), 3);
}

TEST(SchemaTest, AFileInPlaceOfTheFolderStopsCreation) {
  TestDevice device(false);
  WriteHostFile(device.Path("My Documents/Personal/QERN"), "a file");
  // A made-up address, used just to check that the box gets the caller's window as its owner.
  Window* owner = reinterpret_cast<Window*>(0x99);
  int32_t state = 0;
  EXPECT_FALSE(OpenAndCheckDatabase(owner, state));
  ASSERT_EQ(device.ui().boxes.size(), 1u);
  EXPECT_EQ(device.ui().boxes[0].text, u"Cannot create directories");
  EXPECT_EQ(device.ui().boxes[0].caption, u"Error");
  EXPECT_EQ(device.ui().boxes[0].owner, owner);
  EXPECT_EQ(ReadHostFile(device.Path("My Documents/Personal/QERN")), "a file");
}

TEST(SchemaTest, AnUnreadableFileIsKeptBesideTheNewDatabase) {
  TestDevice device(false);
  // 4096 bytes of 'Q' lack the SQLite header, so the file cannot be opened as a database.
  WriteHostFile(device.DatabaseFile(), std::string(4096, 'Q'));
  int32_t state = 0;
  ASSERT_TRUE(OpenAndCheckDatabase(nullptr, state));
  // The part between "QERN.cdb." and ".bak" varies, so the backup is found by pattern and read
  // back under the name found.
  auto backups = FindFiles(u"\\My Documents\\Personal\\QERN\\QERN.cdb.*.bak");
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(ReadHostFile(device.Path("My Documents/Personal/QERN/" + WideToUtf8(backups[0].name))),
            std::string(4096, 'Q'));
  EXPECT_EQ(device.Rows("select dbversion, state from options"), std::vector<std::string>{"110|0"});
}

// Covers a trailing backslash, a path that already exists, a file standing where a folder is
// needed (refused) and an empty path, which succeeds with nothing to make.
TEST(SchemaTest, MakeDirectoryPathMakesEachFolderInTurn) {
  TestDevice device(false);
  EXPECT_TRUE(MakeDirectoryPath(u"\\A\\B\\C\\"));
  EXPECT_TRUE(FolderExists(u"\\A\\B\\C"));
  EXPECT_TRUE(MakeDirectoryPath(u"\\A\\B\\C"));
  WriteHostFile(device.Path("A/file"), "");
  EXPECT_FALSE(MakeDirectoryPath(u"\\A\\file\\D"));
  EXPECT_TRUE(MakeDirectoryPath(u""));
}
