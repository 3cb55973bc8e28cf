// QERN as a program: a fresh start, a second copy, showmain, and a start
// after QERN was killed in the middle of an import.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "exchange/classifier_writer.h"
#include "exchange/template_writer.h"
#include "handheld/shell/tests/shell_testing.h"
#include "handheld/store/arrays.h"
#include "platform/device/testing/host_files.h"
#include "platform/ipc/ipc.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

pid_t Spawn(const char* program) {
  char* argv[] = {const_cast<char*>(program), nullptr};
  pid_t pid = 0;
  return ::posix_spawn(&pid, program, nullptr, nullptr, argv, environ) == 0 ? pid : -1;
}

// The child's exit code; -1 when it has not ended within `seconds` (it is
// killed then). Our own windows are served meanwhile.
int WaitFor(pid_t pid, double seconds) {
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < end) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    PumpMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return -1;
}

void Stop(pid_t pid) {
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

bool WaitUntil(const std::function<bool()>& condition, double seconds) {
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

exchange::TemplateDefinition Census() {
  exchange::TemplateDefinition t;
  t.name = "Census";
  exchange::QuestionDefinition age;
  age.text = "Age";
  age.type = 6;
  t.questions = {age};
  return t;
}

class ProcessTest : public ShellTest {
 protected:
  // A killed QERN leaves its socket behind; the next start would replace it.
  void TearDown() override {
    const std::string socket = WindowSocketPath(MainWindowClass);
    ShellTest::TearDown();
    ::unlink(socket.c_str());
    ::unlink((socket + ".title").c_str());
  }
  std::string Sync(const std::string& name) const { return device->Path("My Documents/Personal/QERN/Sync/" + name); }
};

TEST_F(ProcessTest, FreshStartThenASecondCopyExitsAtOnce) {
  // The device root of this test is a new one: QERN makes the database.
  ASSERT_EQ(::unlink(device->DatabaseFile().c_str()), 0);
  pid_t first = Spawn(QERN_PROGRAM);
  ASSERT_GT(first, 0);
  ASSERT_TRUE(WaitUntil([] { return bool(FindWindow(MainWindowClass, u"Brenik QERN")); }, 20));
  ASSERT_TRUE(WaitUntil([&] { return HostFileExists(device->DatabaseFile()); }, 20));
  EXPECT_EQ(RegistryDword("DBState"), 0);
  pid_t second = Spawn(QERN_PROGRAM);
  EXPECT_EQ(WaitFor(second, 20), 0);
  int status = 0;
  EXPECT_EQ(::waitpid(first, &status, WNOHANG), 0);  // the first goes on
  Stop(first);
  // With nothing running, showmain does nothing and says so with 0.
  EXPECT_EQ(WaitFor(Spawn(SHOWMAIN_PROGRAM), 20), 0);
}

TEST_F(ProcessTest, ACopyThatCannotListenSaysSoAndEnds) {
  // Something else listens as QERN's window without being a running QERN
  // (it holds no lock on the device root): the new copy would run blind.
  WindowServer impostor(WindowServer::Handlers{});
  ASSERT_TRUE(impostor.Listen(MainWindowClass, u"Brenik QERN"));
  pid_t qern = Spawn(QERN_PROGRAM);
  ASSERT_GT(qern, 0);
  EXPECT_EQ(WaitFor(qern, 20), 1);
}

TEST_F(ProcessTest, ShowmainMakesANewMainDialogThatImports) {
  StartApp();
  WindowHandle first = MainDialog;
  ASSERT_TRUE(exchange::WriteTemplateFile(Sync("census.tmt"), Census()));
  SetRegistryDword("DBState", 4);  // as the main PC does after delivering files
  EXPECT_EQ(WaitFor(Spawn(SHOWMAIN_PROGRAM), 20), 0);
  PumpMessages();  // the import posted by the new dialog
  ASSERT_NE(MainDialog, first);
  EXPECT_EQ(RegistryDword("DBState"), 0);
  EXPECT_EQ(Main().Items(IDC_TEMPLATE_FILTER), (std::vector<std::u16string>{u" <All>", u"Census"}));
  EXPECT_FALSE(HostFileExists(Sync("census.tmt")));
  EXPECT_FALSE(Main().IsChecked(IDC_SYNCH));
}

TEST_F(ProcessTest, KilledDuringAnImportRecoversAtTheNextStart) {
  // Enough rows that the import takes a while (a file holds at most 65535).
  for (int file = 0; file < 5; ++file) {
    exchange::ClassifierDefinition towns;
    towns.name = "towns" + std::to_string(file);
    for (int i = 0; i < 60000; ++i) towns.entries.push_back({i + 1, "Town number " + std::to_string(i + 1)});
    ASSERT_TRUE(exchange::WriteClassifierFile(Sync(towns.name + ".cls"), towns));
  }
  ASSERT_TRUE(exchange::WriteTemplateFile(Sync("census.tmt"), Census()));
  SetRegistryDword("DBState", 4);
  pid_t qern = Spawn(QERN_PROGRAM);
  ASSERT_GT(qern, 0);
  const bool importing = WaitUntil([] { return RegistryDword("DBState") == 2; }, 60);
  Stop(qern);  // in the middle of the import
  ASSERT_TRUE(importing);

  StartApp();
  EXPECT_TRUE(Main().IsChecked(IDC_SYNCH));
  EXPECT_EQ(RegistryDword("DBState"), 3);
  EXPECT_EQ(ShownButtons(), kSynchQuit);
  // The database is readable.
  EXPECT_EQ(CountArrays(), 0);
  EXPECT_FALSE(device->Rows("select count(*) from codetbl_value").empty());
  EXPECT_TRUE(user->boxes.empty());
}

}  // namespace

namespace {

// QERN run to its main dialog, which then quits by itself: a clean end.
int RunToMainDialogAndQuit() {
  ::setenv("QERN_QUIT_WHEN_SHOWN", "1", 1);
  const pid_t qern = Spawn(QERN_PROGRAM);
  ::unsetenv("QERN_QUIT_WHEN_SHOWN");
  return qern > 0 ? WaitFor(qern, 60) : -2;
}

}  // namespace

// The look at every page of the database costs the start only after a session
// that did not end cleanly. A page damaged inside a table that the start does
// not read goes unseen after a clean end; after a kill, the next start finds
// it and sets the file aside.
TEST_F(ProcessTest, OnlyAStartAfterAnUncleanEndReadsEveryPage) {
  ASSERT_TRUE(device->Exec("create table filler (x)"));
  ASSERT_TRUE(
      device->Exec("with recursive n(i) as (select 1 union all select i + 1 from n where i < 200) insert into filler "
                   "select randomblob(900) from n"));
  const std::vector<std::string> leaves =
      device->Rows("select pageno from dbstat where name = 'filler' and pagetype = 'leaf' order by pageno");
  ASSERT_GT(leaves.size(), 10u);
  const long pageSize = std::stol(device->Value("pragma page_size"));
  const std::string mark = device->Path("My Documents/Personal/QERN/QERN.cdb.clean");
  auto backups = [&] {
    int n = 0;
    for (const auto& f : std::filesystem::directory_iterator(device->Path("My Documents/Personal/QERN")))
      n += f.path().extension() == ".bak";
    return n;
  };

  ASSERT_EQ(RunToMainDialogAndQuit(), 0);  // a first start checks it whole: sound
  ASSERT_TRUE(HostFileExists(mark));
  std::string file = ReadHostFile(device->DatabaseFile());
  file.replace(static_cast<size_t>((std::stol(leaves[leaves.size() / 2]) - 1) * pageSize), 8, std::string(8, '\xFF'));
  WriteHostFile(device->DatabaseFile(), file);

  ASSERT_EQ(RunToMainDialogAndQuit(), 0);
  EXPECT_EQ(backups(), 0) << "a start after a clean end read every page";
  EXPECT_EQ(device->Value("select count(*) from sqlite_master where name = 'filler'"), "1");
  EXPECT_TRUE(HostFileExists(mark));

  const pid_t qern = Spawn(QERN_PROGRAM);
  ASSERT_GT(qern, 0);
  const bool started = WaitUntil([&] { return !HostFileExists(mark); }, 60);
  ASSERT_TRUE(WaitUntil([] { return bool(FindWindow(MainWindowClass, u"Brenik QERN")); }, 60));
  Stop(qern);  // mid-session
  ASSERT_TRUE(started);
  EXPECT_FALSE(HostFileExists(mark));

  // The next start reads every page, finds the damage and sets the file aside
  // (whatever it shows then, the damaged file is no longer the one worked on).
  const pid_t next = Spawn(QERN_PROGRAM);
  ASSERT_GT(next, 0);
  EXPECT_TRUE(WaitUntil([&] { return backups() == 1; }, 60));
  Stop(next);
}
