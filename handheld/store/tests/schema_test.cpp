// The creation script and the start-up check: a first start, versions, the
// query indexes, and files kept aside.
#include "handheld/store/schema.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "handheld/db/db.h"
#include "handheld/store/testing/store_testing.h"
#include "platform/device/device.h"
#include "platform/registry/registry.h"
#include "platform/text/text.h"

namespace {

// Puts a device into some condition, runs the start-up check on it and compares the database,
// registry, files and message boxes that result. The condition is usually set with SQL run
// straight on the file, a file written from the host or a registry value, so it does not depend on
// the code under test. Results are read back in the same direct way. After a creation the options
// table must hold 110|0, and an empty list of boxes shows that the user was not asked or told
// anything.
std::string RegistryText(const TestDevice& device) { return ReadHostFile(device.Path("Windows/registry.reg")); }

void SetRegistry(const char* body) {
  RegKey key;
  key.OpenOrCreate(DeviceRegistry(), QERN_KEY);
  // Deleted first, so that a null `body` leaves the value missing.
  key.DeleteValue("DBState");
  if (body) {
    RegValue v;
    if (std::string(body) == "sz") {
      // The text 4 would be in range as a number; only its registry type makes it unusable.
      key.SetString("DBState", "4");
    } else {
      // The cast lets a negative number through as a large one: -1 is stored as 0xFFFFFFFF.
      key.SetDword("DBState", static_cast<uint32_t>(std::stoi(body)));
    }
  }
}

}  // namespace

TEST(SchemaTest, FirstStartMakesFoldersDatabaseAndState) {
  TestDevice device(false);
  // Outside the range 0 to 4, so the 0 expected below can only have been written by the check.
  int32_t state = -9;
  ASSERT_TRUE(OpenAndCheckDatabase(nullptr, state));
  EXPECT_EQ(state, 0);
  EXPECT_TRUE(device.ui().boxes.empty());
  EXPECT_TRUE(FolderExists(SyncFolder));
  EXPECT_EQ(device.Rows("select dbversion, state from options"), std::vector<std::string>{"110|0"});
  // An underscore matches any character in LIKE, so it is escaped to exclude only names that
  // really begin with QX_.
  EXPECT_EQ(device.Value("select count(*) from sqlite_master where type = 'table' and name not like '%IDENTITY' "
                         "and name not like 'QX\\_%' escape '\\'"),
            "13");
  // Beside the script's tables, the device's identity: a random id (in the
  // registry too) and its first hand-over to come.
  const std::vector<std::string> identity = device.Rows("select DEVICE_ID, NEXT_SEQUENCE from DEVICE_IDENTITY");
  ASSERT_EQ(identity.size(), 1u);
  const std::string id = identity[0].substr(0, identity[0].find('|'));
  // The field after the id is NEXT_SEQUENCE, which starts at 1.
  EXPECT_EQ(identity[0], id + "|1");
  // Thirty-two hexadecimal digits are 16 bytes.
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(RegistryText(device).find("\"DeviceId\"=\"" + id + "\""), std::string::npos);
  // The next start keeps it; a database made before it had one gets a new one.
  ASSERT_TRUE(OpenAndCheckDatabase(nullptr, state));
  EXPECT_EQ(device.Value("select DEVICE_ID from DEVICE_IDENTITY"), id);
  // The registry still holds the old id at this point. The check must make a new one all the same
  // and write it over the old value, so that the two places agree again.
  ASSERT_TRUE(device.Exec("drop table DEVICE_IDENTITY"));
  ASSERT_TRUE(OpenAndCheckDatabase(nullptr, state));
  const std::string fresh = device.Value("select DEVICE_ID from DEVICE_IDENTITY");
  EXPECT_EQ(fresh.size(), 32u);
  EXPECT_NE(fresh, id);
  EXPECT_NE(RegistryText(device).find("\"DeviceId\"=\"" + fresh + "\""), std::string::npos);
  // The creation script's seven indexes, and beside them those of the queries.
  EXPECT_EQ(device.Value("select count(*) from sqlite_master where type = 'index' and name not like 'QX\\_%' "
                         "escape '\\'"),
            "7");
  EXPECT_EQ(device.Value("select count(*) from sqlite_master where type = 'index' and name like 'QX\\_%' "
                         "escape '\\'"),
            std::to_string(QueryIndexCount));
  // SQLite keeps the text of the statement, down to the double space before BLANK_JUMP, so a
  // change in the script's wording shows up here as well as a change of columns.
  EXPECT_EQ(device.Value("select sql from sqlite_master where name = 'PASSPORT'"),
            "CREATE TABLE PASSPORT ( PASS_KOD SMALLINT, ITEM_KOD SMALLINT, TAG INTEGER, QUESTION VARCHAR(254), "
            "TYPE2 SMALLINT, COMMNT VARCHAR(254), FLAGS INTEGER, QUESTION2 VARCHAR(254),  BLANK_JUMP INTEGER, "
            "JUMP INTEGER )");
  EXPECT_NE(RegistryText(device).find("\"DBState\"=dword:00000000"), std::string::npos);
  EXPECT_EQ(CurrentDbState, 0);
  // Each wait cursor switched on has been switched off again.
  EXPECT_EQ(device.ui().waitCursorOn, device.ui().waitCursorOff);
}

TEST(SchemaTest, AnOldDatabaseGainsTheQueryIndexesAtItsNextOpen) {
  TestDevice device;
  // Six of the nine indexes stay, so the open has to add the missing ones without stumbling over
  // those already there.
  for (const char* name : {"QX_ALTS_ITEM", "QX_ANKETA_KOD", "QX_CODETBL"})
    ASSERT_TRUE(device.Exec(std::string("drop index ") + name));
  // The row shows that the database was completed in place and not made anew.
  ASSERT_TRUE(device.Exec("insert into arrays values (1, 1, 'kept')"));
  int32_t state = 0;
  ASSERT_TRUE(OpenAndCheckDatabase(nullptr, state));
  EXPECT_EQ(device.Value("select count(*) from sqlite_master where type = 'index' and name like 'QX\\_%' "
                         "escape '\\'"),
            std::to_string(QueryIndexCount));
  EXPECT_EQ(device.Value("select name from arrays"), "kept");
  EXPECT_TRUE(device.ui().boxes.empty());
}

// Every query the program runs on a table that grows finds its rows through
// an index rather than reading the whole table (sorting the few found is fine).
TEST(SchemaTest, QueriesOnGrowingTablesSearchAnIndex) {
  TestDevice device;
  const char* queries[] = {
      "select question, question2, commnt, tag, type2, flags, item_kod, blank_jump, jump from passport where "
      "pass_kod = 1 order by tag",
      "select KOD, NAME, NAV_KOD, TEXT_FLAG from alts where pass_kod = 1 and item_kod = 2 order by kod",
      "select RNG_FROM, RNG_TO, NORDER from range where pass_kod = 1 and item_kod = 2 and nav_kod = 0 order by norder",
      "select rule_kod, msg from logrule_msg where pass_kod = 1 order by rule_kod",
      "select item_kod, item_kod2, oper, value2, cond_kod from logrules where pass_kod = 1 and rule_kod = 2 order by "
      "cond_kod",
      "select VALUE2 from logrulesval where pass_kod = 1 and rule_kod = 2 and cond_kod = 3 order by cond_kod",
      "select KOD, STATUS, FKEY, ANS, indate, lastdate from anketa where array_kod = 1 order by kod",
      "select KOD, STATUS, FKEY, ANS, indate, lastdate from anketa where array_kod = 1 and fkey = 2",
      "select count(*), count(fkey) from anketa where array_kod = 1",
      "select max(fkey) from anketa where array_kod = 1",
      "select min(fkey) from anketa where array_kod = 1",
      "select KOD, STATUS, FKEY, ANS, indate, lastdate from anketa where array_kod = 1 order by kod limit -1 offset 9",
      "select item_kod, text2 from anketa_text where ank_kod = 1",
      "select code, value2 from codetbl_value where CODETBL_KOD = 21 and value2 like '%a%' order by code",
      "select max(kod) from anketa",
  };
  for (const char* query : queries) {
    // EXPLAIN QUERY PLAN runs nothing: it returns one row for each step of the plan, so empty
    // tables are enough here.
    std::vector<std::string> plan = device.Rows(std::string("explain query plan ") + query);
    ASSERT_FALSE(plan.empty()) << query;
    for (const std::string& step : plan) {
      // SQLite writes SEARCH for a step that goes to its rows through an index or key, and SCAN
      // for one that walks a whole table or index. A max() or min() on an indexed column also
      // counts as a SEARCH.
      EXPECT_EQ(step.find("SCAN"), std::string::npos) << query << ": " << step;
    }
  }
  // The export's rows come in index order: nothing to sort, nothing held.
  for (const std::string& step :
       device.Rows("explain query plan select KOD, STATUS, FKEY, ANS, indate, lastdate from anketa where array_kod = "
                   "1 order by kod"))
    EXPECT_EQ(step.find("TEMP B-TREE"), std::string::npos) << step;
}

TEST(SchemaTest, VersionAndCreationStateDecide) {
  // An older version with state 0 brings the question: Yes re-creates the database, No ends the
  // start and leaves the file alone. State 1 re-creates it without asking, even at version 110.
  // Version 90 with state 2 and the newer version 120 are both opened as they are.
  struct Case {
    const char* options;  // dbversion, state
    int answer;           // to the question, 0 = no question expected
    bool result;
    bool recreated;
  } cases[] = {
      {"100, 0", IDYES, true, true}, {"100, 0", IDNO, false, false}, {"110, 1", 0, true, true},
      {"90, 2", 0, true, false},     {"120, 0", 0, true, false},
  };
  for (const Case& c : cases) {
    TestDevice device;
    // Replaces the single options row and adds an array whose presence later tells whether the old
    // data is still there.
    ASSERT_TRUE(device.Exec(std::string("delete from options; insert into options values (") + c.options +
                            "); insert into arrays values (1, 1, 'old');"));
    // Queued before the check runs, because the message box is answered during the call.
    if (c.answer) device.ui().answers.push_back(c.answer);
    int32_t state = 0;
    EXPECT_EQ(OpenAndCheckDatabase(nullptr, state), c.result) << c.options;
    if (c.answer) {
      ASSERT_EQ(device.ui().boxes.size(), 1u);
      EXPECT_EQ(device.ui().boxes[0].text, u"The database is obsolete or corrupted. It must be recreated.\nContinue?");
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

TEST(SchemaTest, EmptyOptionsTableIsRecreatedWithoutAQuestion) {
  TestDevice device;
  // With no row there is neither a version nor a state to compare.
  ASSERT_TRUE(device.Exec("delete from options"));
  int32_t state = 0;
  ASSERT_TRUE(OpenAndCheckDatabase(nullptr, state));
  EXPECT_TRUE(device.ui().boxes.empty());
  EXPECT_EQ(device.Rows("select dbversion, state from options"), std::vector<std::string>{"110|0"});
}

TEST(SchemaTest, AFileWithoutOptionsIsKeptAsideAndMadeAnew) {
  // Left by a creation cut off at its first write (an empty file, or one
  // page), or a database that is not ours.
  for (const char* what : {"empty", "one page", "no options"}) {
    // Only the last case needs a complete database to drop the table from; the other two start
    // without any file.
    TestDevice device(std::string(what) == "no options");
    if (std::string(what) == "no options") {
      ASSERT_TRUE(device.Exec("drop table options; insert into arrays values (1, 1, 'old');"));
    } else {
      WriteHostFile(device.DatabaseFile(), "");
      if (std::string(what) == "one page") {
        // Switching an empty file to WAL makes SQLite write its first page, which gives a valid
        // database without tables.
        ASSERT_TRUE(device.Exec("PRAGMA journal_mode=WAL"));
      }
    }
    int32_t state = 9;
    ASSERT_TRUE(OpenAndCheckDatabase(nullptr, state)) << what;
    EXPECT_EQ(state, 0);
    EXPECT_TRUE(device.ui().boxes.empty()) << what;
    EXPECT_EQ(device.Rows("select dbversion, state from options"), std::vector<std::string>{"110|0"}) << what;
    EXPECT_EQ(FindFiles(u"\\My Documents\\Personal\\QERN\\QERN.cdb.*.bak").size(), 1u) << what;
    std::string log = ReadHostFile(device.Path("My Documents/Personal/QERN/QERN.log"));
    // The expected text stops after the dot because the date that follows differs from run to run.
    EXPECT_NE(log.find("Database \\My Documents\\Personal\\QERN\\QERN.cdb has no OPTIONS table\r\n"
                       "Database \\My Documents\\Personal\\QERN\\QERN.cdb kept as "
                       "\\My Documents\\Personal\\QERN\\QERN.cdb."),
              std::string::npos)
        << log;
  }
}

// A child process starts on a fresh device and is killed at its n-th write
// to the database (each of the first ones, then every tenth, until the start
// runs to its end; a creation makes about a hundred): the next start must
// always work, without a question.
TEST(SchemaTest, CreationKilledAtAnyWriteLeavesADeviceThatStarts) {
  int killed = 0;
  // Runs through 1 to 8 one by one, then 18, 28, 38 and so on.
  for (int n = 1; n < 1000; n += n < 8 ? 1 : 10) {
    TestDevice device(false);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Set after the fork and so in the child alone; the parent's own start further down is not
      // cut off.
      KillAtDatabaseWrite(n);
      int32_t state = 0;
      // _exit skips the destructors and exit handlers: the child must not tear down the device
      // that the parent goes on using.
      _exit(OpenAndCheckDatabase(nullptr, state) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A normal exit means the creation needed fewer than n writes, so larger values of n would
    // test nothing new.
    if (WIFEXITED(status)) {
      EXPECT_EQ(WEXITSTATUS(status), 0);
      break;
    }
    // SIGKILL cannot be caught, so the child had no chance to close or tidy anything.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    ++killed;
    int32_t state = 9;
    EXPECT_TRUE(OpenAndCheckDatabase(nullptr, state)) << "killed at write " << n;
    EXPECT_TRUE(device.ui().boxes.empty()) << "killed at write " << n;
    EXPECT_EQ(device.Rows("select dbversion, state from options"), std::vector<std::string>{"110|0"})
        << "killed at write " << n;
    EXPECT_EQ(device.Value("select count(*) from sqlite_master where type = 'table' and name not like '%IDENTITY' "
                           "and name not like 'QX\\_%' escape '\\'"),
              "13");
    EXPECT_EQ(device.Value("select count(*) from DEVICE_IDENTITY"), "1");
  }
  // Guards against a loop that ends too early. The first ten kills fall at writes 1 to 8, 18 and
  // 28, so an eleventh requires a creation of at least 38 writes.
  EXPECT_GT(killed, 10);
}

// A small disk that the first start fills, at each point of the creation in
// turn (the disk's size in pages); once space is freed, the next start makes
// the database as on a fresh device.
TEST(SchemaTest, AFullDiskAtTheFirstStartDoesNotStopTheNextOne) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small disk needs root";
  for (int pages = 1; pages <= 24; ++pages) {
    TestDevice device(false);
    const std::string folder = device.Path("My Documents/Personal/QERN");
    ASSERT_EQ(std::system(("mkdir -p '" + folder + "'").c_str()), 0);
    // Counts 4 KB to a page: 3 pages give size=12k, and the largest disk tried has 96k.
    const std::string size = "size=" + std::to_string(pages * 4) + "k";
    if (mount("tmpfs", folder.c_str(), "tmpfs", 0, size.c_str()) != 0) GTEST_SKIP() << "no tmpfs here";
    // Unmounts on every way out of the round, including `continue` and a failed assertion. Being
    // declared after `device`, it runs before the device's own destructor.
    struct Unmount {
      std::string at;
      ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
    } unmount{folder};
    int32_t state = 0;
    if (OpenAndCheckDatabase(nullptr, state)) continue;  // room enough
    // The remount enlarges the disk and keeps its contents, so the next start meets whatever the
    // failed one left behind.
    ASSERT_EQ(mount("tmpfs", folder.c_str(), "tmpfs", MS_REMOUNT, "size=4m"), 0);
    // The failed start may have shown messages; only those of the second start count.
    device.ui().boxes.clear();
    EXPECT_TRUE(OpenAndCheckDatabase(nullptr, state)) << size;
    EXPECT_TRUE(device.ui().boxes.empty()) << size;
    EXPECT_EQ(device.Rows("select dbversion, state from options"), std::vector<std::string>{"110|0"}) << size;
  }
}

TEST(SchemaTest, UnusableStatesAreRewrittenAsZero) {
  // One value above the range, one of the wrong type, one missing and one negative. Each reads as
  // 1 until the check writes 0 in its place.
  for (const char* value : {"7", "sz", static_cast<const char*>(nullptr), "-1"}) {
    TestDevice device;
    SetRegistry(value);
    EXPECT_EQ(ReadDbState(), 1);
    int32_t state = 9;
    ASSERT_TRUE(OpenAndCheckDatabase(nullptr, state));
    EXPECT_EQ(state, 0);
    EXPECT_EQ(ReadDbState(), 0);
  }
}

TEST(SchemaTest, RecreationKeepsTheSynchronisationState) {
  TestDevice device;
  SetRegistry("3");
  // This is the creation state inside the database, where 1 forces a re-creation. The
  // synchronisation state 3 is kept in the registry and must come through unchanged.
  ASSERT_TRUE(device.Exec("update options set state = 1"));
  int32_t state = 0;
  ASSERT_TRUE(OpenAndCheckDatabase(nullptr, state));
  EXPECT_EQ(state, 3);
  EXPECT_EQ(ReadDbState(), 3);
}

TEST(SchemaTest, AFileInPlaceOfTheFolderStopsCreation) {
  TestDevice device(false);
  WriteHostFile(device.Path("My Documents/Personal/QERN"), "a file");
  // Not a real window, only a value to find again as the owner of the box.
  Window* owner = reinterpret_cast<Window*>(0x99);
  int32_t state = 0;
  EXPECT_FALSE(OpenAndCheckDatabase(owner, state));
  ASSERT_EQ(device.ui().boxes.size(), 1u);
  EXPECT_EQ(device.ui().boxes[0].text, u"Cannot create directories");
  EXPECT_EQ(device.ui().boxes[0].caption, u"Error");
  EXPECT_EQ(device.ui().boxes[0].owner, owner);
  // The file in the way must be neither replaced nor emptied.
  EXPECT_EQ(ReadHostFile(device.Path("My Documents/Personal/QERN")), "a file");
}

TEST(SchemaTest, AnUnreadableFileIsKeptBesideTheNewDatabase) {
  TestDevice device(false);
  // A SQLite database begins with a fixed header text, so 4096 times Q cannot be opened as one.
  WriteHostFile(device.DatabaseFile(), std::string(4096, 'Q'));
  int32_t state = 0;
  ASSERT_TRUE(OpenAndCheckDatabase(nullptr, state));
  auto backups = FindFiles(u"\\My Documents\\Personal\\QERN\\QERN.cdb.*.bak");
  ASSERT_EQ(backups.size(), 1u);
  // The backup must match the old file byte for byte, whatever it held.
  EXPECT_EQ(ReadHostFile(device.Path("My Documents/Personal/QERN/" + WideToUtf8(backups[0].name))),
            std::string(4096, 'Q'));
  EXPECT_EQ(device.Rows("select dbversion, state from options"), std::vector<std::string>{"110|0"});
}

TEST(SchemaTest, MakeDirectoryPathMakesEachFolderInTurn) {
  TestDevice device(false);
  // A backslash at the end is accepted and adds no nameless folder.
  EXPECT_TRUE(MakeDirectoryPath(u"\\A\\B\\C\\"));
  EXPECT_TRUE(FolderExists(u"\\A\\B\\C"));
  // Folders that already exist count as success.
  EXPECT_TRUE(MakeDirectoryPath(u"\\A\\B\\C"));
  WriteHostFile(device.Path("A/file"), "");
  // A file stands where a folder is needed, so D cannot be made below it.
  EXPECT_FALSE(MakeDirectoryPath(u"\\A\\file\\D"));
  // An empty path has nothing to create, which counts as success.
  EXPECT_TRUE(MakeDirectoryPath(u""));
}
