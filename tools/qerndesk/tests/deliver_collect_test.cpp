// qerndesk deliver and collect on an emulated handheld: files into its
// exchange folder with DBState 4 and a signal to a running QERN, and array
// files out of it without ever overwriting one.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "platform/device/folder_lock.h"
#include "platform/device/testing/program.h"
#include "platform/device/testing/scoped_root.h"
#include "platform/ipc/ipc.h"
#include "platform/registry/registry.h"

namespace {

// Runs qerndesk deliver and collect against an emulated handheld and checks both sides: the
// exchange folder and registry in the device root, and the source and target folders in the
// desktop root. Some tests play the part of QERN themselves, by listening on its window socket or
// by holding the exchange folder's lock. Since Qerndesk() blocks until the program ends, those
// tests need a second thread, which has to be joined before the test returns. The other cases
// cover refusals, an interrupted collect, a full disk and a damaged registry line.
struct Outcome {
  int status;
  std::string output;
  std::string errors;
};

class DeliverCollectTest : public ::testing::Test {
 protected:
  // With no name this gives the exchange folder itself, which is what FolderLock takes.
  std::string Sync(const std::string& name = "") const { return root.Path("My Documents/Personal/QERN/Sync/" + name); }
  std::string Scratch(const std::string& name) const { return root.desktop() + "/" + name; }

  // Both output files have fixed names and are overwritten by each run, so two runs at once in one
  // test would mix their output.
  Outcome Qerndesk(const std::string& arguments) const {
    // Its output goes to a file the test can watch while it runs.
    const std::string out = Scratch("stdout.txt"), err = Scratch("stderr.txt");
    const ProgramRun run =
        RunShell(std::string("'") + QERNDESK_PROGRAM + "' " + arguments + " >'" + out + "' 2>'" + err + "'");
    return {run.status, ReadHostFile(out), ReadHostFile(err)};
  }
  std::string Device() const { return "--device '" + root.root() + "'"; }

  // Returns -1 when the key or the value is missing, which lets a test tell "never set" from any
  // state that deliver writes.
  static int DbState() {
    RegKey key;
    uint32_t value = 0;
    if (!key.Open(DeviceRegistry(), QERN_KEY) || !key.QueryDword("DBState", value)) return -1;
    return static_cast<int>(value);
  }

  ScopedDeviceRoot root;
};

TEST_F(DeliverCollectTest, DeliverCopiesSetsTheStateAndSignalsARunningQern) {
  WriteHostFile(Scratch("in/survey.tmt"), "template bytes");
  WriteHostFile(Scratch("in/towns.CLS"), "classifier bytes");
  // Nobody listens: the files wait for the next start.
  Outcome o = Qerndesk("deliver " + Device() + " '" + Scratch("in/survey.tmt") + "' '" + Scratch("in/towns.CLS") + "'");
  ASSERT_EQ(o.status, 0) << o.errors;
  EXPECT_EQ(ReadHostFile(Sync("survey.tmt")), "template bytes");
  EXPECT_EQ(ReadHostFile(Sync("towns.CLS")), "classifier bytes");
  EXPECT_EQ(DbState(), 4);
  EXPECT_NE(o.output.find("QERN is not running"), std::string::npos) << o.output;
  EXPECT_FALSE(HostFileExists(Sync(".survey.tmt.tmp")));

  // A running QERN (its main window's socket) gets WM_SHOWMAINDIALOG, and a
  // file of the same name in another letter case is replaced, not doubled.
  std::atomic<int> sent{0};
  std::atomic<intptr_t> answer{0};
  WindowServer::Handlers handlers;
  handlers.send = [&sent, &answer](unsigned message, uintptr_t, intptr_t) -> intptr_t {
    sent = static_cast<int>(message);
    return answer;
  };
  WindowServer qern(handlers);
  ASSERT_TRUE(qern.Listen(u"QERN_CLASS", u"Brenik QERN"));
  std::atomic<bool> stop{false};
  std::thread serving([&] {
    while (!stop) {
      pollfd p{qern.Fd(), POLLIN, 0};
      if (::poll(&p, 1, 20) > 0) qern.OnReadable();
    }
  });
  WriteHostFile(Scratch("in/SURVEY.TMT"), "new template");
  o = Qerndesk("deliver " + Device() + " '" + Scratch("in/SURVEY.TMT") + "'");
  // A QERN busy with a questionnaire puts the import off, and says so.
  answer = 2;
  Outcome busy = Qerndesk("deliver " + Device() + " '" + Scratch("in/SURVEY.TMT") + "'");
  EXPECT_NE(busy.output.find("QERN is busy"), std::string::npos) << busy.output;
  stop = true;
  serving.join();
  ASSERT_EQ(o.status, 0) << o.errors;
  EXPECT_EQ(sent, 0x0401);
  EXPECT_NE(o.output.find("QERN was told"), std::string::npos) << o.output;
  EXPECT_EQ(ReadHostFile(Sync("survey.tmt")), "new template");
  EXPECT_FALSE(HostFileExists(Sync("SURVEY.TMT")));
}

// A device without a code page takes the one of what it is given, so that
// the interviewer can type the survey's alphabet; one with a code page keeps
// it and the user hears of the mismatch.
TEST_F(DeliverCollectTest, DeliverGivesADeviceWithoutACodePageTheDeliveredOne) {
  auto codePage = [](const std::string& registry) {
    RegKey key;
    std::string value;
    const RegistryFile file(registry);
    return key.Open(file, CODEPAGE_KEY) && key.QueryString("ACP", value) ? value : std::string("none");
  };
  WriteHostFile(Scratch("in/visits.json"),
                "{\"name\": \"\u0412\u0438\u0437\u0438\u0442\u044b\", \"questions\": "
                "[{\"type\": \"Integer\", \"text\": \"\u0412\u043e\u0437\u0440\u0430\u0441\u0442\"}]}");
  ASSERT_EQ(
      Qerndesk("template '" + Scratch("in/visits.json") + "' -o '" + Scratch("in/VISITS.TMT") + "' --codepage 1251")
          .status,
      0);
  // Registered with its code page: the store knows it.
  ASSERT_EQ(Qerndesk("register --codepage 1251 '" + Scratch("in/VISITS.TMT") + "'").status, 0);
  Outcome o = Qerndesk("deliver " + Device() + " '" + Scratch("in/VISITS.TMT") + "'");
  ASSERT_EQ(o.status, 0) << o.errors;
  EXPECT_EQ(codePage(DeviceRegistry().path()), "1251");
  EXPECT_NE(o.output.find("the device's code page is now 1251"), std::string::npos) << o.output;
  // Kept once set; another code page delivered is a warning.
  o = Qerndesk("deliver " + Device() + " --codepage 1252 '" + Scratch("in/VISITS.TMT") + "'");
  EXPECT_EQ(o.status, 0) << o.errors;
  EXPECT_EQ(codePage(DeviceRegistry().path()), "1251");
  EXPECT_NE(o.errors.find("the device writes code page 1251"), std::string::npos) << o.errors;
  // Given on the command line, for a fresh device; unknown, nothing is set.
  const std::string other = Scratch("other-device");
  std::filesystem::create_directories(other);
  o = Qerndesk("deliver --device '" + other + "' --codepage 1250 '" + Scratch("in/VISITS.TMT") + "'");
  EXPECT_EQ(o.status, 0) << o.errors;
  EXPECT_EQ(codePage(other + "/Windows/registry.reg"), "1250");
  const std::string third = Scratch("third-device");
  std::filesystem::create_directories(third);
  WriteHostFile(Scratch("in/other.tmt"), "not registered");
  EXPECT_EQ(Qerndesk("deliver --device '" + third + "' '" + Scratch("in/other.tmt") + "'").status, 0);
  EXPECT_EQ(codePage(third + "/Windows/registry.reg"), "none");
}

TEST_F(DeliverCollectTest, DeliverRefusesBeforeCopyingAnything) {
  WriteHostFile(Scratch("in/a.tmt"), "a");
  WriteHostFile(Scratch("other/A.TMT"), "b");
  // In both rounds the first file is good and the fault lies in the second: it is missing, or its
  // name differs from the first only in letter case, so both would land on one device file. A
  // deliver that copied while it checked would leave a.tmt behind.
  for (const std::string& files : {"'" + Scratch("in/a.tmt") + "' '" + Scratch("missing.cls") + "'",
                                   "'" + Scratch("in/a.tmt") + "' '" + Scratch("other/A.TMT") + "'"}) {
    Outcome o = Qerndesk("deliver " + Device() + " " + files);
    EXPECT_EQ(o.status, 1) << files;
    EXPECT_NE(o.errors, "");
  }
  EXPECT_FALSE(HostFileExists(Sync("a.tmt")));
  // The registry must be untouched too: DBState was never written, in either round.
  EXPECT_EQ(DbState(), -1);
  EXPECT_EQ(Qerndesk("deliver " + Device()).status, 2);
  EXPECT_EQ(Qerndesk("deliver '" + Scratch("in/a.tmt") + "'").status, 2);
  EXPECT_EQ(Qerndesk("deliver --device '" + Scratch("nowhere") + "' '" + Scratch("in/a.tmt") + "'").status, 1);
}

TEST_F(DeliverCollectTest, CollectMovesTheArrayFilesAndNeverOverwrites) {
  WriteHostFile(Sync("ARR00001.ARR"), "first");
  WriteHostFile(Sync("arr00002.arr"), "second");
  WriteHostFile(Sync("survey.tmt"), "not an array");
  WriteHostFile(Sync("ARR1.ARR"), "not a name QERN writes");
  WriteHostFile(Scratch("collected/ARR00001.ARR"), "collected before");
  Outcome o = Qerndesk("collect " + Device() + " --to '" + Scratch("collected") + "'");
  ASSERT_EQ(o.status, 0) << o.errors;
  // ARR00001 is taken in the target folder by other bytes, so the device's ARR00001 moves on to
  // 00002. That in turn takes the number of arr00002.arr, which becomes 00003.
  EXPECT_EQ(ReadHostFile(Scratch("collected/ARR00001.ARR")), "collected before");
  EXPECT_EQ(ReadHostFile(Scratch("collected/ARR00002.ARR")), "first");
  EXPECT_EQ(ReadHostFile(Scratch("collected/ARR00003.ARR")), "second");
  EXPECT_FALSE(HostFileExists(Sync("ARR00001.ARR")));
  EXPECT_FALSE(HostFileExists(Sync("arr00002.arr")));
  EXPECT_TRUE(HostFileExists(Sync("survey.tmt")));
  EXPECT_TRUE(HostFileExists(Sync("ARR1.ARR")));

  // Nothing left: nothing to do, and a new folder is made.
  o = Qerndesk("collect " + Device() + " --to '" + Scratch("new/folder") + "'");
  // Having nothing to collect is a success, even though survey.tmt and ARR1.ARR are still in the
  // folder.
  EXPECT_EQ(o.status, 0) << o.errors;
  EXPECT_NE(o.output.find("no array files"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_directory(Scratch("new/folder")));
  EXPECT_EQ(Qerndesk("collect " + Device()).status, 2);
}

// A link someone put at the temporary's name, in the device's exchange folder
// or in the collect's folder, is replaced, never written through.
TEST_F(DeliverCollectTest, ALinkAtATemporaryNameIsNeverWrittenThrough) {
  const std::string victim = Scratch("victim.txt");
  WriteHostFile(victim, "keep me");
  WriteHostFile(Scratch("in/survey.tmt"), "template bytes");
  std::filesystem::create_directories(Sync());
  std::filesystem::create_symlink(victim, Sync(".survey.tmt.tmp"));
  Outcome o = Qerndesk("deliver " + Device() + " '" + Scratch("in/survey.tmt") + "'");
  ASSERT_EQ(o.status, 0) << o.errors;
  EXPECT_EQ(ReadHostFile(Sync("survey.tmt")), "template bytes");
  EXPECT_FALSE(std::filesystem::is_symlink(Sync("survey.tmt")));

  WriteHostFile(Sync("ARR00001.ARR"), "array bytes");
  std::filesystem::create_directories(Scratch("collected"));
  std::filesystem::create_symlink(victim, Scratch("collected/.ARR00001.ARR.tmp"));
  o = Qerndesk("collect " + Device() + " --to '" + Scratch("collected") + "'");
  ASSERT_EQ(o.status, 0) << o.errors;
  EXPECT_EQ(ReadHostFile(Scratch("collected/ARR00001.ARR")), "array bytes");
  EXPECT_EQ(ReadHostFile(victim), "keep me");
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(Scratch("collected/.ARR00001.ARR.tmp"))));
}

TEST_F(DeliverCollectTest, CollectKilledBeforeTheRemovalIsFinishedOnce) {
  // The copy was made and renamed, then the kill came: the device still has
  // the file. The rerun only removes it; a temporary left in DIR goes.
  WriteHostFile(Sync("ARR00001.ARR"), "array bytes");
  // The same bytes as ARR00001 on the device but under another number, as after a renumbering: the
  // earlier copy has to be recognised by its content, not by its name.
  WriteHostFile(Scratch("collected/ARR00007.ARR"), "array bytes");
  WriteHostFile(Scratch("collected/.ARR00008.ARR.tmp"), "array by");
  WriteHostFile(Sync("ARR00002.ARR"), "other bytes");
  Outcome o = Qerndesk("collect " + Device() + " --to '" + Scratch("collected") + "'");
  ASSERT_EQ(o.status, 0) << o.errors;
  EXPECT_FALSE(HostFileExists(Sync("ARR00001.ARR")));
  EXPECT_FALSE(HostFileExists(Sync("ARR00002.ARR")));
  EXPECT_FALSE(HostFileExists(Scratch("collected/.ARR00008.ARR.tmp")));
  EXPECT_EQ(ReadHostFile(Scratch("collected/ARR00001.ARR")), "");  // not copied again
  EXPECT_EQ(ReadHostFile(Scratch("collected/ARR00002.ARR")), "other bytes");
  // The lock file stays in the folder after the program has ended.
  EXPECT_TRUE(HostFileExists(Sync(".qern.lock")));
}

TEST_F(DeliverCollectTest, DeliverAndCollectWaitForTheExchangeFolder) {
  // QERN imports or exports: it holds the folder's lock.
  WriteHostFile(Sync("ARR00001.ARR"), "being written");
  WriteHostFile(Scratch("in/survey.tmt"), "template bytes");
  struct Case {
    std::string command;
    // Checked twice: it must hold while the lock is held and must no longer hold once the command
    // is done, so that a command that does nothing fails as well.
    std::function<bool()> untouched;
  };
  const Case cases[] = {
      {"deliver " + Device() + " '" + Scratch("in/survey.tmt") + "'",
       [this] { return !HostFileExists(Sync("survey.tmt")) && DbState() != 4; }},
      {"collect " + Device() + " --to '" + Scratch("collected") + "'",
       [this] { return HostFileExists(Sync("ARR00001.ARR")) && !HostFileExists(Scratch("collected/ARR00001.ARR")); }},
  };
  for (const Case& c : cases) {
    auto lock = FolderLock::Acquire(Sync(), false);
    ASSERT_NE(lock, nullptr);
    // The output of the previous round already contains "waiting" and would end the polling below
    // at once.
    std::remove(Scratch("stdout.txt").c_str());
    Outcome o;
    // The program cannot finish before the lock is released, so it runs beside the test. The
    // outcome o is read only after the join.
    std::thread running([&] { o = Qerndesk(c.command); });
    // It says that it waits, and does nothing meanwhile.
    for (int i = 0; i < 2000 && ReadHostFile(Scratch("stdout.txt")).find("waiting") == std::string::npos; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The polling gives the program 2000 rounds of 5 ms, about 10 seconds, to say that it waits.
    // From here to the join the checks are EXPECT, since returning early would leave the thread
    // unjoined.
    EXPECT_NE(ReadHostFile(Scratch("stdout.txt")).find("waiting for QERN to finish with"), std::string::npos);
    EXPECT_TRUE(c.untouched()) << c.command;
    // Must come before the join: the program waits for this lock and the join waits for the
    // program.
    lock.reset();
    running.join();
    EXPECT_EQ(o.status, 0) << o.errors;
    EXPECT_FALSE(c.untouched()) << c.command;
  }
  EXPECT_EQ(DbState(), 4);
  EXPECT_EQ(ReadHostFile(Sync("survey.tmt")), "template bytes");
  EXPECT_EQ(ReadHostFile(Scratch("collected/ARR00001.ARR")), "being written");
}

// A folder held past --wait (QERN waiting for a tap): both stop, name the
// holder and move nothing; a wrong --wait is a usage error.
TEST_F(DeliverCollectTest, DeliverAndCollectStopAfterTheirWaitNamingTheHolder) {
  WriteHostFile(Sync("ARR00001.ARR"), "array bytes");
  WriteHostFile(Scratch("in/survey.tmt"), "template bytes");
  auto lock = FolderLock::Acquire(Sync(), false);
  ASSERT_NE(lock, nullptr);
  for (const std::string& command : {"deliver " + Device() + " --wait 0.5 '" + Scratch("in/survey.tmt") + "'",
                                     "collect " + Device() + " --wait 0.5 --to '" + Scratch("collected") + "'"}) {
    Outcome o = Qerndesk(command);
    EXPECT_EQ(o.status, 1) << command;
    EXPECT_NE(o.errors.find("is still held by"), std::string::npos) << o.errors;
    EXPECT_NE(o.errors.find("(process " + std::to_string(::getpid()) + ")"), std::string::npos) << o.errors;
  }
  EXPECT_FALSE(HostFileExists(Sync("survey.tmt")));
  EXPECT_NE(DbState(), 4);
  EXPECT_EQ(ReadHostFile(Sync("ARR00001.ARR")), "array bytes");
  EXPECT_FALSE(HostFileExists(Scratch("collected/ARR00001.ARR")));
  for (const char* wait : {"-1", "soon", ""})
    EXPECT_EQ(
        Qerndesk("collect " + Device() + " --to '" + Scratch("collected") + "' --wait '" + std::string(wait) + "'")
            .status,
        2)
        << wait;
}

TEST_F(DeliverCollectTest, CollectIntoAFullDiskMovesNothing) {
  const std::string to = Scratch("small");
  std::filesystem::create_directories(to);
  if (::mount("tmpfs", to.c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "no tmpfs can be mounted here (needs root)";
  // Declared after the mount succeeded, so the skipped test unmounts nothing, while every later
  // way out of the test does unmount, before the fixture's root is destroyed.
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{to};
  // 60 of the 64 KiB are filled, so at most 4 KiB are left for an array of 16 KiB and the copy
  // must fail.
  WriteHostFile(to + "/filler", std::string(60 * 1024, 'x'));
  WriteHostFile(Sync("ARR00001.ARR"), std::string(16 * 1024, 'a'));
  Outcome o = Qerndesk("collect " + Device() + " --to '" + to + "'");
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.errors.find("the disk is full"), std::string::npos) << o.errors;
  EXPECT_EQ(ReadHostFile(Sync("ARR00001.ARR")).size(), 16u * 1024);
  EXPECT_FALSE(HostFileExists(to + "/ARR00001.ARR"));
  EXPECT_FALSE(HostFileExists(to + "/.ARR00001.ARR.tmp"));
}

}  // namespace

// A registry line that cannot be read is skipped: deliver still sets the state.
TEST(DeliverRegistryTest, ABadRegistryLineNeitherStopsDeliverNorIsLost) {
  ScopedDeviceRoot root;
  const std::string registry = root.Path("Windows/registry.reg");
  WriteHostFile(registry, "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Brenik\\QERN]\r\n\"X\"=hex(zz):00\r\n");
  WriteHostFile(root.desktop() + "/survey.tmt", "template bytes");
  const ProgramRun run =
      RunProgram({QERNDESK_PROGRAM, "deliver", "--device", root.root(), root.desktop() + "/survey.tmt"});
  ASSERT_EQ(run.status, 0) << run.err;
  RegKey key;
  uint32_t state = 0;
  ASSERT_TRUE(key.Open(DeviceRegistry(), QERN_KEY) && key.QueryDword("DBState", state));
  EXPECT_EQ(state, 4u);
  // The unreadable line has to survive byte for byte when deliver rewrites the registry with the
  // new state.
  EXPECT_NE(ReadHostFile(registry).find("\"X\"=hex(zz):00\r\n"), std::string::npos);
}
