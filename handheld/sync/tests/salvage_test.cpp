// A damaged database at start-up: damaged bytes at known places of a real
// database file (a garbled header, a file cut short, a damaged page of
// ANKETA); the start-up check sets it aside, the salvage hands over what can
// still be read as array files, read back here by the array-file reader, and
// tells the user where the old file is.
#include "handheld/sync/salvage.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>

#include "exchange/array_reader.h"
#include "handheld/base/ids.h"
#include "handheld/db/recovery.h"
#include "handheld/engine/journal.h"
#include "handheld/engine/questionnaire.h"
#include "handheld/shell/testing/handover_report_testing.h"
#include "handheld/store/arrays.h"
#include "handheld/store/schema.h"
#include "handheld/sync/export.h"
#include "handheld/sync/template_file.h"
#include "handheld/sync/tests/import_testing.h"
#include "platform/device/device.h"

namespace {

using namespace testdefs;

constexpr int kPageSize = 4096;
constexpr int kNorthCount = 400;
constexpr int kSouthCount = 5;

class SalvageTest : public ImportTest {
 protected:
  void SetUp() override {
    ImportTest::SetUp();
    WriteDbState(DbStateReady);
    definition.name = "Survey";
    definition.questions = {Ask(6, "Age"), Ask(2, "Say")};
    Put("t.tmt", definition);
    ASSERT_TRUE(ImportTemplateFile(imports, std::string(), SyncPath("t.tmt")));
    DeleteFile(SyncPath("t.tmt"));
    templateKod = imports.lastTemplateKod;
    north = CreateArray(templateKod, u"North");
    south = CreateArray(templateKod, u"South");
    // One questionnaire saved by the store, then copied (without a text, which
    // would need its row copied too): a real answer blob
    // in as many rows as fill several pages. Each copy's first-stored date
    // tells it apart.
    Store(north, 41, u"");
    ASSERT_TRUE(device.Exec(
        "with recursive n(i) as (select 2 union all select i + 1 from n where i < " + std::to_string(kNorthCount) +
        ") insert into anketa (KOD, ARRAY_KOD, PASS_KOD, ANS, STATUS, FKEY, indate, lastdate) select i, ARRAY_KOD, "
        "PASS_KOD, ANS, STATUS, i, indate + i, lastdate from anketa, n where kod = 1"));
    for (int i = 0; i < kSouthCount; ++i) Store(south, 60 + i, u"");
    CloseExchangeLog();
    std::remove(device.Path("My Documents/Personal/QERN/QERN.log").c_str());
    device.ui().boxes.clear();
  }

  void Store(int32_t arrayKod, int32_t age, const std::u16string& say) {
    Template t;
    ASSERT_TRUE(t.Load(templateKod, true));
    Questionnaire q;
    ASSERT_TRUE(q.OpenArray(t, arrayKod));
    q.StartNew();
    q.answers[0].empty = 0;
    q.answers[0].SetIntValue(age);
    if (!say.empty()) {
      q.answers[1].empty = 0;
      q.answers[1].text = say;
    }
    q.modified = true;
    ASSERT_TRUE(q.Save());
  }

  // The leaf pages of ANKETA with their row counts, in page order.
  std::vector<std::pair<int, int>> AnketaLeaves() const {
    std::vector<std::pair<int, int>> leaves;
    for (const std::string& row :
         device.Rows("select pageno, ncell from dbstat where name = 'ANKETA' and pagetype = 'leaf' order by pageno")) {
      size_t bar = row.find('|');
      leaves.emplace_back(std::stoi(row.substr(0, bar)), std::stoi(row.substr(bar + 1)));
    }
    return leaves;
  }

  // Starts as QERN does: the start-up check, then the salvage.
  void Start() {
    int32_t state = 9;
    ASSERT_TRUE(OpenAndCheckDatabase(nullptr, state));
    EXPECT_EQ(state, DbStateReady);
    SalvageSetAsideDatabase(nullptr);
  }

  // Array name -> its questionnaires' first-stored dates, from every array
  // file of the exchange folder.
  std::map<std::string, std::vector<std::string>> HandedOver() const {
    std::map<std::string, std::vector<std::string>> arrays;
    for (const FoundFile& f : FindFiles(u"\\My Documents\\Personal\\QERN\\Sync\\ARR*.ARR")) {
      exchange::ArrayFile file;
      std::string error;
      EXPECT_TRUE(exchange::ReadArrayFile(SyncHostPath(WideToUtf8(f.name)), "", exchange::ArrayQuestionsOf(definition),
                                          file, error))
          << error;
      for (size_t i = 0; i < file.records.size(); ++i) {
        arrays[file.arrayName].push_back(file.records[i].firstStored);
        EXPECT_EQ(file.records[i].answers[0].number,
                  file.records.size() > static_cast<size_t>(kSouthCount) ? 41.0f : 60.0f + i);
      }
    }
    return arrays;
  }

  std::u16string Backup() const {
    auto found = FindFiles(u"\\My Documents\\Personal\\QERN\\QERN.cdb.*.bak");
    return found.size() == 1 ? u"\\My Documents\\Personal\\QERN\\" + found[0].name : u"<no single backup>";
  }

  std::u16string Told(int handedOver, bool partsUnread) const {
    std::u16string text =
        u"The database was damaged. It has been kept as " + Backup() + u" and a new database has been made.\n";
    if (handedOver == 0) {
      text += u"No questionnaire could be read from it.";
    } else {
      text += FormatW(
          u"%d questionnaire(s) of 2 array(s) could still be read and are now in array files in the "
          u"Sync folder.",
          handedOver);
    }
    if (partsUnread) text += u"\nSome data could not be read. The log lists what is missing.";
    return text;
  }

  // After any salvage: the new database is empty and sound, nothing waits.
  void ExpectFreshDatabase() {
    EXPECT_EQ(device.Rows("select dbversion, state from options"), std::vector<std::string>{"110|0"});
    for (const char* table : {"arrays", "anketa", "anketa_text", "passports", "passport"})
      EXPECT_EQ(device.Value(std::string("select count(*) from ") + table), "0") << table;
    std::u16string backup;
    bool damaged = false;
    EXPECT_FALSE(ReadPendingSalvage(backup, damaged));
    EXPECT_EQ(ReadDbState(), DbStateReady);
  }

  void Damage(long offset, const std::string& bytes) {
    std::string file = ReadHostFile(device.DatabaseFile());
    ASSERT_LE(offset + bytes.size(), file.size());
    file.replace(static_cast<size_t>(offset), bytes.size(), bytes);
    WriteHostFile(device.DatabaseFile(), file);
  }

  // Array name -> how many questionnaires its file holds, whatever its template.
  std::map<std::string, size_t> FileCounts() const {
    std::map<std::string, size_t> counts;
    for (const FoundFile& f : FindFiles(u"\\My Documents\\Personal\\QERN\\Sync\\ARR*.ARR")) {
      exchange::ArrayFile file;
      std::string error;
      EXPECT_TRUE(exchange::ReadArrayFile(SyncHostPath(WideToUtf8(f.name)), "", {}, file, error)) << error;
      counts[file.arrayName] += file.records.size();
    }
    return counts;
  }

  std::string Today() const {
    const SystemTime t = GetLocalTime();
    return WideToUtf8(FormatW(u"%04d%02d%02d", t.year, t.month, t.day));
  }

  // The QERN folder on a memory disk of `bytes`, holding the database file
  // `database` and an empty Sync folder. False when no disk can be mounted.
  bool OnSmallDisk(size_t bytes, const std::string& database) {
    if (geteuid() != 0) return false;
    disk = device.Path("My Documents/Personal/QERN");
    CloseExchangeLog();
    if (mount("tmpfs", disk.c_str(), "tmpfs", 0, ("size=" + std::to_string(bytes)).c_str()) != 0) {
      disk.clear();
      return false;
    }
    mkdir((disk + "/Sync").c_str(), 0755);
    WriteHostFile(device.DatabaseFile(), database);
    return true;
  }
  void Resize(size_t bytes) {
    ASSERT_EQ(mount("tmpfs", disk.c_str(), "tmpfs", MS_REMOUNT, ("size=" + std::to_string(bytes)).c_str()), 0);
  }
  // Fills the disk but for `left` bytes.
  void Fill(size_t left) {
    const std::string filler = disk + "/filler";
    int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const std::string chunk(4096, 'F');
    off_t size = 0;
    while (write(fd, chunk.data(), chunk.size()) == static_cast<ssize_t>(chunk.size())) size += 4096;
    ASSERT_EQ(ftruncate(fd, size > static_cast<off_t>(left) ? size - static_cast<off_t>(left) : 0), 0);
    close(fd);
  }
  void Unfill() { std::remove((disk + "/filler").c_str()); }
  void TearDown() override {
    ImportTest::TearDown();
    if (!disk.empty()) umount2(disk.c_str(), MNT_DETACH);
  }

  exchange::TemplateDefinition definition;
  int32_t templateKod = 0, north = 0, south = 0;
  ImportOutcome imports;  // counts on across the test's templates
  std::string disk;       // the memory disk's folder, when mounted
};

TEST_F(SalvageTest, AGarbledHeaderLosesNothing) {
  ASSERT_FALSE(HostFileExists(device.DatabaseFile() + "-wal"));
  Damage(0, std::string(100, 'Z'));
  const std::string damaged = ReadHostFile(device.DatabaseFile());
  Start();
  auto arrays = HandedOver();
  EXPECT_EQ(arrays["North"].size(), static_cast<size_t>(kNorthCount));
  EXPECT_EQ(arrays["South"].size(), static_cast<size_t>(kSouthCount));
  ASSERT_EQ(device.ui().boxes.size(), 1u);
  EXPECT_EQ(device.ui().boxes[0].text, Told(kNorthCount + kSouthCount, false));
  EXPECT_EQ(device.ui().boxes[0].caption, u"Error");
  EXPECT_TRUE(device.ui().dialogRuns.empty());  // nothing is missing: no log to read
  // The old file stays as it was.
  EXPECT_EQ(ReadHostFile(HostPath(Backup())), damaged);
  const std::string log = LogText();
  EXPECT_NE(log.find("Database \\My Documents\\Personal\\QERN\\QERN.cdb is damaged: file is not a database\r\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Copying array North\r\nTemplate name: Survey\r\nSuccessfully exported 400 questionnaire(s)"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Copying array South\r\nTemplate name: Survey\r\nSuccessfully exported 5 questionnaire(s)"),
            std::string::npos)
      << log;
  ExpectFreshDatabase();
}

// A damaged page lets the store open the file; only reading that page fails,
// as the export would at every Synch. The first, a middle and the last leaf
// of ANKETA in turn.
TEST_F(SalvageTest, ADamagedPageOfAnketaLosesOnlyItsRows) {
  const auto leaves = AnketaLeaves();
  ASSERT_GE(leaves.size(), 4u);
  const std::string sound = ReadHostFile(device.DatabaseFile());
  for (size_t leaf : {size_t{0}, leaves.size() / 2, leaves.size() - 1}) {
    SCOPED_TRACE("leaf " + std::to_string(leaf));
    for (const FoundFile& f : FindFiles(u"\\My Documents\\Personal\\QERN\\*.bak"))
      DeleteFile(u"\\My Documents\\Personal\\QERN\\" + f.name);
    for (const FoundFile& f : FindFiles(u"\\My Documents\\Personal\\QERN\\Sync\\ARR*.ARR"))
      DeleteFile(u"\\My Documents\\Personal\\QERN\\Sync\\" + f.name);
    std::remove(device.Path("My Documents/Personal/QERN/QERN.log").c_str());
    device.ui().boxes.clear();
    device.ui().dialogRuns.clear();
    WriteHostFile(device.DatabaseFile(), sound);
    const auto [page, rows] = leaves[leaf];
    Damage(static_cast<long>(page - 1) * kPageSize, std::string(8, '\xFF'));
    Start();
    auto arrays = HandedOver();
    const size_t handedOver = arrays["North"].size() + arrays["South"].size();
    EXPECT_EQ(handedOver, static_cast<size_t>(kNorthCount + kSouthCount - rows));
    // No questionnaire twice.
    std::set<std::string> distinct(arrays["North"].begin(), arrays["North"].end());
    EXPECT_EQ(distinct.size(), arrays["North"].size());
    ASSERT_EQ(device.ui().boxes.size(), 1u);
    EXPECT_EQ(device.ui().boxes[0].text, Told(static_cast<int>(handedOver), true));
    // Then the log of this run, which says what is missing.
    ASSERT_EQ(device.ui().dialogRuns.size(), 1u);
    EXPECT_EQ(device.ui().dialogRuns[0].dialogId, IDD_LOG_VIEWER);
    const std::string log = LogText();
    EXPECT_NE(log.find("Table ANKETA: the rows from row "), std::string::npos) << log;
    EXPECT_NE(log.find("cannot be read (database disk image is malformed)"), std::string::npos) << log;
    EXPECT_NE(log.find("Table ANKETA: " + std::to_string(handedOver) + " row(s) read"), std::string::npos) << log;
    ExpectFreshDatabase();
  }
}

// The page of ARRAYS is lost: its questionnaires go out under the array's
// number, the only name left of it.
TEST_F(SalvageTest, QuestionnairesWhoseArrayWasLostStillLeave) {
  const int page = std::stoi(device.Value("select rootpage from sqlite_master where name = 'ARRAYS'"));
  Damage(static_cast<long>(page - 1) * kPageSize, std::string(8, '\xFF'));
  Start();
  auto arrays = HandedOver();
  EXPECT_EQ(arrays["#" + std::to_string(north)].size(), static_cast<size_t>(kNorthCount));
  EXPECT_EQ(arrays["#" + std::to_string(south)].size(), static_cast<size_t>(kSouthCount));
  ASSERT_EQ(device.ui().boxes.size(), 1u);
  EXPECT_EQ(device.ui().boxes[0].text, Told(kNorthCount + kSouthCount, true));
  EXPECT_NE(LogText().find("Array No. " + std::to_string(north) + " is not in " + WideToUtf8(Backup()) +
                           " any more: its questionnaires are handed over as array #" + std::to_string(north)),
            std::string::npos)
      << LogText();
  ExpectFreshDatabase();
}

// A damaged tree that leads the scan back: the root of ANKETA sends its
// fourth child pointer to the first leaf again, and the second and fifth
// leaves are damaged. Read page by page, the scan would copy the first leaf
// again and again; it must end, with each questionnaire at most once.
TEST_F(SalvageTest, AScanLedBackToRowsItReadEnds) {
  // More rows, so that the root has children enough.
  ASSERT_TRUE(device.Exec(
      "with recursive n(i) as (select 1001 union all select i + 1 from n where i < 2200) insert into anketa (KOD, "
      "ARRAY_KOD, PASS_KOD, ANS, STATUS, FKEY, indate, lastdate) select i, ARRAY_KOD, PASS_KOD, ANS, STATUS, i, "
      "indate + i, lastdate from anketa, n where kod = 1"));
  const int root = std::stoi(device.Value("select rootpage from sqlite_master where name = 'ANKETA'"));
  std::string file = ReadHostFile(device.DatabaseFile());
  const size_t at = static_cast<size_t>(root - 1) * kPageSize;
  ASSERT_EQ(static_cast<uint8_t>(file[at]), 0x05) << "the root of ANKETA is an interior page";
  const auto be = [&](size_t offset, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | static_cast<uint8_t>(file[offset + static_cast<size_t>(i)]);
    return v;
  };
  const int cells = static_cast<int>(be(at + 3, 2));
  ASSERT_GE(cells, 4);
  // The children in key order: each cell's, then the rightmost.
  std::vector<size_t> childAt;
  for (int c = 0; c < cells; ++c) childAt.push_back(at + be(at + 12 + 2 * static_cast<size_t>(c), 2));
  childAt.push_back(at + 8);
  std::vector<uint32_t> child;
  for (size_t p : childAt) child.push_back(be(p, 4));
  std::map<int, int> rowsOn;
  for (const auto& [page, rows] : AnketaLeaves()) rowsOn[page] = rows;
  ASSERT_GE(child.size(), 6u);
  for (int c : {0, 1, 2, 3, 4}) ASSERT_EQ(rowsOn.count(static_cast<int>(child[static_cast<size_t>(c)])), 1u);
  const int total = std::stoi(device.Value("select count(*) from anketa"));
  file.replace(childAt[3], 4, file.substr(childAt[0], 4));
  for (uint32_t damaged : {child[1], child[4]})
    file.replace(static_cast<size_t>(damaged - 1) * kPageSize, 8, std::string(8, '\xFF'));
  WriteHostFile(device.DatabaseFile(), file);

  pid_t salvaging = fork();
  ASSERT_GE(salvaging, 0);
  if (salvaging == 0) {
    Start();
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  pid_t ended = 0;
  for (int i = 0; i < 1200 && ended == 0; ++i) {
    ended = waitpid(salvaging, &status, WNOHANG);
    if (ended == 0) usleep(50 * 1000);
  }
  if (ended == 0) {
    kill(salvaging, SIGKILL);
    waitpid(salvaging, &status, 0);
  }
  ASSERT_NE(ended, 0) << "the salvage did not end within a minute";
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  auto arrays = HandedOver();
  std::set<std::string> distinct(arrays["North"].begin(), arrays["North"].end());
  EXPECT_EQ(distinct.size(), arrays["North"].size());
  EXPECT_EQ(arrays["North"].size() + arrays["South"].size(),
            static_cast<size_t>(total - rowsOn[static_cast<int>(child[1])] - rowsOn[static_cast<int>(child[3])] -
                                rowsOn[static_cast<int>(child[4])]));
  EXPECT_NE(LogText().find("Table ANKETA: the table leads back to row 1 after row "), std::string::npos) << LogText();
  ExpectFreshDatabase();
}

TEST_F(SalvageTest, AFileCutShortHandsOverTheRowsBeforeTheCut) {
  auto leaves = AnketaLeaves();
  ASSERT_GE(leaves.size(), 4u);
  // Cut in front of the last two leaves of ANKETA: what lies there is lost.
  const int cutPage = leaves[leaves.size() - 2].first;
  int lost = 0;
  for (const auto& [page, rows] : leaves)
    if (page >= cutPage) lost += rows;
  std::string file = ReadHostFile(device.DatabaseFile());
  WriteHostFile(device.DatabaseFile(), file.substr(0, static_cast<size_t>(cutPage - 1) * kPageSize));
  Start();
  auto arrays = HandedOver();
  size_t total = arrays["North"].size() + arrays["South"].size();
  EXPECT_EQ(total, static_cast<size_t>(kNorthCount + kSouthCount - lost));
  ASSERT_EQ(device.ui().boxes.size(), 1u);
  EXPECT_EQ(device.ui().boxes[0].text, Told(static_cast<int>(total), true));
  EXPECT_NE(LogText().find("Table ANKETA: the rows from row "), std::string::npos) << LogText();
  ExpectFreshDatabase();
}

TEST_F(SalvageTest, AFileWithNothingReadableIsStillReported) {
  WriteHostFile(device.DatabaseFile(), std::string(3 * kPageSize, 'Q'));
  Start();
  EXPECT_TRUE(HandedOver().empty());
  ASSERT_EQ(device.ui().boxes.size(), 1u);
  EXPECT_EQ(device.ui().boxes[0].text, Told(0, true));
  EXPECT_EQ(ReadHostFile(HostPath(Backup())), std::string(3 * kPageSize, 'Q'));
  EXPECT_NE(LogText().find("No table of " + WideToUtf8(Backup()) + " can be read"), std::string::npos) << LogText();
  ExpectFreshDatabase();
}

// The salvage was cut off after the file went aside (a kill, a power cut):
// the next start does it.
TEST_F(SalvageTest, ASalvageCutOffIsDoneAtTheNextStart) {
  Damage(0, std::string(16, 'Z'));
  int32_t state = 0;
  ASSERT_TRUE(OpenAndCheckDatabase(nullptr, state));
  EXPECT_TRUE(HandedOver().empty());
  Start();
  EXPECT_EQ(HandedOver()["North"].size(), static_cast<size_t>(kNorthCount));
  ASSERT_EQ(device.ui().boxes.size(), 1u);
  ExpectFreshDatabase();
}

// A start killed at its n-th database write, anywhere in the creation or the
// salvage: the next start hands every questionnaire over, each exactly once.
TEST_F(SalvageTest, AStartKilledAnywhereStillHandsEverythingOver) {
  Damage(0, std::string(16, 'Z'));
  const std::string damaged = ReadHostFile(device.DatabaseFile());
  int killed = 0;
  // The creation makes about 110 writes, the salvage of this file about 150 more.
  for (int n : {1, 5, 20, 80, 120, 140, 160, 180, 200, 250, 262, 266, 270, 275, 280, 290, 300, 320}) {
    WriteHostFile(device.DatabaseFile(), damaged);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      KillAtDatabaseWrite(n);
      int32_t state = 0;
      if (OpenAndCheckDatabase(nullptr, state)) SalvageSetAsideDatabase(nullptr);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (!WIFSIGNALED(status)) continue;
    ++killed;
    device.ui().boxes.clear();
    Start();
    auto arrays = HandedOver();
    std::set<std::string> distinct(arrays["North"].begin(), arrays["North"].end());
    EXPECT_EQ(distinct.size(), static_cast<size_t>(kNorthCount)) << "killed at write " << n;
    EXPECT_EQ(arrays["North"].size(), static_cast<size_t>(kNorthCount)) << "killed at write " << n;
    EXPECT_EQ(arrays["South"].size(), static_cast<size_t>(kSouthCount)) << "killed at write " << n;
    EXPECT_EQ(device.ui().boxes.size(), 1u) << "killed at write " << n;
    ExpectFreshDatabase();
    for (const FoundFile& f : FindFiles(u"\\My Documents\\Personal\\QERN\\Sync\\ARR*.ARR"))
      DeleteFile(u"\\My Documents\\Personal\\QERN\\Sync\\" + f.name);
  }
  EXPECT_GE(killed, 8);
}

// A start cut off between moving the damaged file aside and noting its
// salvage leaves a backup that nothing names: the next start salvages it.
// Once salvaged, a backup is not read again, nor is one older than it.
TEST_F(SalvageTest, ABackupSetAsideWithoutItsNoteIsSalvaged) {
  Damage(0, std::string(16, 'Z'));
  const std::string damaged = ReadHostFile(device.DatabaseFile());
  Start();  // one salvage done
  for (const FoundFile& f : FindFiles(u"\\My Documents\\Personal\\QERN\\Sync\\ARR*.ARR"))
    DeleteFile(u"\\My Documents\\Personal\\QERN\\Sync\\" + f.name);
  device.ui().boxes.clear();
  // Then, as a cut-off start leaves it: the damaged file renamed, no note, no
  // new database yet. And a backup older than the salvage, never to be read.
  WriteHostFile(device.Path("My Documents/Personal/QERN/QERN.cdb.20200101-000000.bak"), damaged);
  WriteHostFile(device.Path("My Documents/Personal/QERN/QERN.cdb.20990101-000000.bak"), damaged);
  std::remove(device.DatabaseFile().c_str());
  Start();
  EXPECT_EQ(FileCounts(), (std::map<std::string, size_t>{{"North", kNorthCount}, {"South", kSouthCount}}));
  ASSERT_EQ(device.ui().boxes.size(), 1u);
  EXPECT_NE(device.ui().boxes[0].text.find(u"QERN.cdb.20990101-000000.bak"), std::u16string::npos);
  ExpectFreshDatabase();
  // Started again: nothing more is handed over.
  for (const FoundFile& f : FindFiles(u"\\My Documents\\Personal\\QERN\\Sync\\ARR*.ARR"))
    DeleteFile(u"\\My Documents\\Personal\\QERN\\Sync\\" + f.name);
  device.ui().boxes.clear();
  Start();
  EXPECT_TRUE(FindFiles(u"\\My Documents\\Personal\\QERN\\Sync\\ARR*.ARR").empty());
  EXPECT_TRUE(device.ui().boxes.empty());
}

// No room to note the salvage, or no room for the new database: the damaged
// file stays under its name and the user is told; once there is room, the
// next start salvages it whole.
TEST_F(SalvageTest, NoRoomToSetTheDatabaseAsideLeavesItUnderItsName) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small disk needs root";
  Damage(0, std::string(16, 'Z'));
  const std::string damaged = ReadHostFile(device.DatabaseFile());
  struct Case {
    const char* what;
    size_t left;
  };
  for (const Case c : {Case{"no room for the note", 0}, Case{"no room for the new database", 12 * 1024}}) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(OnSmallDisk(damaged.size() + 4 * 1024 * 1024, damaged)) << "no tmpfs here";
    Fill(c.left);
    device.ui().boxes.clear();
    int32_t state = 0;
    EXPECT_FALSE(OpenAndCheckDatabase(nullptr, state));
    EXPECT_TRUE(ReadHostFile(device.DatabaseFile()) == damaged) << "the damaged file is not under its name";
    EXPECT_TRUE(FindFiles(u"\\My Documents\\Personal\\QERN\\QERN.cdb.*.bak").empty());
    std::u16string backup;
    bool isDamaged = false;
    EXPECT_FALSE(ReadPendingSalvage(backup, isDamaged));
    bool told = false;
    for (const auto& box : device.ui().boxes)
      told = told || box.text ==
                         u"The database cannot be used, and there is no room to set it aside and make a new one. It "
                         u"has been left as it is. Free some storage memory and start QERN again.";
    EXPECT_TRUE(told);
    // Room again.
    Unfill();
    device.ui().boxes.clear();
    Start();
    EXPECT_EQ(HandedOver()["North"].size(), static_cast<size_t>(kNorthCount));
    EXPECT_EQ(HandedOver()["South"].size(), static_cast<size_t>(kSouthCount));
    ExpectFreshDatabase();
    CloseExchangeLog();
    umount2(disk.c_str(), MNT_DETACH);
    disk.clear();
    WriteHostFile(device.DatabaseFile(), damaged);
  }
}

// The salvage meets a full disk: it keeps its note, says so, and finishes at
// the next start once there is room.
TEST_F(SalvageTest, ASalvageWithoutRoomFinishesAtTheNextStart) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small disk needs root";
  Damage(0, std::string(16, 'Z'));
  const std::string damaged = ReadHostFile(device.DatabaseFile());
  ASSERT_TRUE(OnSmallDisk(damaged.size() + 4 * 1024 * 1024, damaged)) << "no tmpfs here";
  int32_t state = 0;
  ASSERT_TRUE(OpenAndCheckDatabase(nullptr, state));
  Fill(damaged.size() / 2);
  SalvageSetAsideDatabase(nullptr);
  EXPECT_TRUE(FindFiles(u"\\My Documents\\Personal\\QERN\\Sync\\ARR*.ARR").empty());
  ASSERT_EQ(device.ui().boxes.size(), 1u);
  EXPECT_EQ(device.ui().boxes[0].text,
            u"The database was damaged. It has been kept as " + Backup() +
                u" and a new database has been made.\nThe storage memory is full, so what it still holds could not "
                u"be read yet. Free some storage memory: QERN finishes reading it at the next start.");
  std::u16string backup;
  bool isDamaged = false;
  EXPECT_TRUE(ReadPendingSalvage(backup, isDamaged));
  // Room again.
  Unfill();
  device.ui().boxes.clear();
  Start();
  EXPECT_EQ(HandedOver()["North"].size(), static_cast<size_t>(kNorthCount));
  EXPECT_EQ(HandedOver()["South"].size(), static_cast<size_t>(kSouthCount));
  ASSERT_EQ(device.ui().boxes.size(), 1u);
  EXPECT_EQ(device.ui().boxes[0].text, Told(kNorthCount + kSouthCount, false));
  ExpectFreshDatabase();
}

// Questionnaires that lost a text row, or hold a value no question allows,
// go over in an array of their own, named for what they lack; the box says
// how many.
TEST_F(SalvageTest, QuestionnairesThatLostPartsGoOverMarked) {
  exchange::TemplateDefinition checks;
  checks.name = "Checks";
  checks.questions = {Ask(7, "Smokes"), Ask(2, "Note")};
  Put("c.tmt", checks);
  ASSERT_TRUE(ImportTemplateFile(imports, std::string(), SyncPath("c.tmt")));
  DeleteFile(SyncPath("c.tmt"));
  const int32_t checksKod = imports.lastTemplateKod;
  const int32_t east = CreateArray(checksKod, u"East");
  Template t;
  ASSERT_TRUE(t.Load(checksKod, true));
  Questionnaire q;
  ASSERT_TRUE(q.OpenArray(t, east));
  std::vector<int32_t> kods;
  for (int i = 0; i < 4; ++i) {
    q.StartNew();
    q.answers[0].empty = 0;
    q.answers[0].SetIntValue(1);
    q.answers[1].empty = 0;
    q.answers[1].text = u"note " + FormatW(u"%d", i);
    q.modified = true;
    ASSERT_TRUE(q.Save());
    kods.push_back(q.kod);
  }
  // The second lost its text row, the third answers the yes/no with 252, the
  // fourth both.
  for (int32_t kod : {kods[1], kods[3]})
    ASSERT_TRUE(device.Exec("delete from anketa_text where ank_kod = " + std::to_string(kod)));
  for (int32_t kod : {kods[2], kods[3]})
    ASSERT_TRUE(device.Exec("update anketa set ans = cast(x'FC' || substr(ans, 2) as blob) where kod = " +
                            std::to_string(kod)));
  CloseExchangeLog();
  std::remove(device.Path("My Documents/Personal/QERN/QERN.log").c_str());
  Damage(0, std::string(16, 'Z'));
  Start();
  const std::string marked = "East salvaged " + Today() + " (incomplete: texts, values)";
  EXPECT_EQ(FileCounts(),
            (std::map<std::string, size_t>{{"North", kNorthCount}, {"South", kSouthCount}, {"East", 1}, {marked, 3}}));
  ASSERT_EQ(device.ui().boxes.size(), 1u);
  EXPECT_EQ(device.ui().boxes[0].text,
            u"The database was damaged. It has been kept as " + Backup() +
                u" and a new database has been made.\n409 questionnaire(s) of 4 array(s) could still be read and are "
                u"now in array files in the Sync folder.\n3 of them lost parts of their answers; they are in arrays of "
                u"their own marked \"(incomplete)\".");
  EXPECT_NE(
      LogText().find("Array East: 3 questionnaire(s) lost texts, values; they are handed over as array " + marked),
      std::string::npos)
      << LogText();
  ExpectFreshDatabase();
}

// A page of PASSPORT rows of one template is lost: that template's arrays
// stay in the backup rather than leave laid out by the questions that are
// left; the other template's arrays leave whole.
TEST_F(SalvageTest, AnArrayOfATemplateNotReadWholeStaysInTheBackup) {
  exchange::TemplateDefinition large;
  large.name = "Large";
  for (int i = 0; i < 120; ++i)
    large.questions.push_back(Ask(6, "Question " + std::to_string(i) + std::string(200, '.')));
  Put("l.tmt", large);
  ASSERT_TRUE(ImportTemplateFile(imports, std::string(), SyncPath("l.tmt")));
  DeleteFile(SyncPath("l.tmt"));
  const int32_t largeKod = imports.lastTemplateKod;
  const int32_t west = CreateArray(largeKod, u"West");
  Template t;
  ASSERT_TRUE(t.Load(largeKod, true));
  Questionnaire q;
  ASSERT_TRUE(q.OpenArray(t, west));
  for (int i = 0; i < 3; ++i) {
    q.StartNew();
    q.answers[0].empty = 0;
    q.answers[0].SetIntValue(i);
    q.modified = true;
    ASSERT_TRUE(q.Save());
  }
  const auto leaves =
      device.Rows("select pageno from dbstat where name = 'PASSPORT' and pagetype = 'leaf' order by pageno");
  ASSERT_GE(leaves.size(), 4u);
  Damage(static_cast<long>(std::stoi(leaves[leaves.size() / 2]) - 1) * kPageSize, std::string(8, '\xFF'));
  Start();
  EXPECT_EQ(FileCounts(), (std::map<std::string, size_t>{{"North", kNorthCount}, {"South", kSouthCount}}));
  ASSERT_EQ(device.ui().boxes.size(), 1u);
  EXPECT_EQ(device.ui().boxes[0].text,
            u"The database was damaged. It has been kept as " + Backup() +
                u" and a new database has been made.\n405 questionnaire(s) of 2 array(s) could still be read and are "
                u"now in array files in the Sync folder.\nThe questionnaires of 1 array(s) stay in the old file: their "
                u"template could not be read whole.\nSome data could not be read. The log lists what is missing.");
  EXPECT_NE(LogText().find("Array West: its template could not be read whole; its questionnaires stay in " +
                           WideToUtf8(Backup())),
            std::string::npos)
      << LogText();
  ExpectFreshDatabase();
}

// An interview cut off in the damaged file goes over with its array.
TEST_F(SalvageTest, AnInterruptedInterviewGoesOverWithItsArray) {
  Template t;
  ASSERT_TRUE(t.Load(templateKod, true));
  Questionnaire q;
  ASSERT_TRUE(q.OpenArray(t, south));
  q.StartNew();
  q.answers[0].empty = 0;
  q.answers[0].SetIntValue(65);
  {
    JournalWriter writer;
    ASSERT_TRUE(writer.Write(MakeJournal(q, 1, {0})));
  }
  ASSERT_EQ(device.Value("select count(*) from entry_journal where name = 'current'"), "1");
  Damage(0, std::string(16, 'Z'));
  Start();
  EXPECT_EQ(FileCounts(), (std::map<std::string, size_t>{{"North", kNorthCount}, {"South", kSouthCount + 1}}));
  EXPECT_NE(LogText().find("Interrupted questionnaire No. 406 saved into array 'South' (correct)"), std::string::npos)
      << LogText();
  ExpectFreshDatabase();
  EXPECT_FALSE(JournalExists());
}

// No room for the array files: the readable arrays stay in the new database
// for the next Synch, and the user is told so.
TEST_F(SalvageTest, ArrayFilesThatCannotBeWrittenLeaveTheArraysForSynch) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small disk needs root";
  const std::string sync = device.Path("My Documents/Personal/QERN/Sync");
  if (mount("tmpfs", sync.c_str(), "tmpfs", 0, "size=4k") != 0) GTEST_SKIP() << "no tmpfs here";
  struct Unmount {
    std::string at;
    ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
  } unmount{sync};
  Damage(0, std::string(16, 'Z'));
  Start();
  EXPECT_TRUE(FindFiles(u"\\My Documents\\Personal\\QERN\\Sync\\ARR*.ARR").empty());
  ASSERT_EQ(device.ui().boxes.size(), 1u);
  EXPECT_EQ(device.ui().boxes[0].text,
            Told(kNorthCount + kSouthCount, false) +
                u"\nThey could not be written to array files and stay in the database: send them with Synch.");
  EXPECT_EQ(device.ui().dialogRuns.size(), 1u);
  EXPECT_NE(LogText().find("The arrays stay in the database until the next Synch"), std::string::npos) << LogText();
  EXPECT_EQ(device.Value("select count(*) from anketa"), std::to_string(kNorthCount + kSouthCount));
  EXPECT_EQ(device.Rows("select name from arrays order by name"), (std::vector<std::string>{"North", "South"}));
  std::u16string backup;
  bool damaged = false;
  EXPECT_FALSE(ReadPendingSalvage(backup, damaged));
  // Room again: the Synch hands them over.
  ASSERT_EQ(mount("tmpfs", sync.c_str(), "tmpfs", MS_REMOUNT, "size=4m"), 0);
  ASSERT_TRUE(ExportAndReport(SyncFolder));
  EXPECT_EQ(HandedOver()["North"].size(), static_cast<size_t>(kNorthCount));
}

// A file set aside only because it has no OPTIONS is no loss when it holds
// no array: the user is not troubled. When it holds arrays, they are handed
// over and the user told.
TEST_F(SalvageTest, AFileWithoutOptions) {
  // Of another layout too: a column that ours do not have is left behind.
  ASSERT_TRUE(device.Exec("drop table options; alter table anketa add column \"odd\"\"name\" INTEGER"));
  Start();
  EXPECT_EQ(HandedOver()["North"].size(), static_cast<size_t>(kNorthCount));
  ASSERT_EQ(device.ui().boxes.size(), 1u);
  EXPECT_EQ(device.ui().boxes[0].text,
            u"The database could not be used. It has been kept as " + Backup() +
                u" and a new database has been made.\n405 questionnaire(s) of 2 array(s) could still be read and "
                u"are now in array files in the Sync folder.");
  ExpectFreshDatabase();
}

TEST_F(SalvageTest, AFileWithoutOptionsNorArraysIsOnlyLogged) {
  for (const char* what : {"no arrays", "empty file"}) {
    if (std::string(what) == "empty file") {
      WriteHostFile(device.DatabaseFile(), "");  // a creation cut off at its first write
    } else {
      ASSERT_TRUE(device.Exec("drop table options; delete from arrays; delete from anketa"));
    }
    Start();
    EXPECT_TRUE(device.ui().boxes.empty()) << what;
    EXPECT_TRUE(device.ui().dialogRuns.empty()) << what;
    EXPECT_TRUE(HandedOver().empty()) << what;
    EXPECT_NE(LogText().find("0 questionnaire(s) of 0 array(s) read from"), std::string::npos) << LogText();
    ExpectFreshDatabase();
  }
}

}  // namespace
