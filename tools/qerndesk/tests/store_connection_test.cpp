// qerndesk's --db as users give it: a password stays out of the process list
// and out of every message, PostgreSQL is reached by libpq's usual names, and
// a name that is no file name is refused rather than made into a file.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "desktop/store/tests/store_fixture.h"
#include "platform/device/testing/host_files.h"
#include "platform/device/testing/program.h"
#include "platform/device/testing/temp_folder.h"

namespace {

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// While qerndesk waits for a server that took its connection and never
// answers, its command line shows no password; nor does its message after.
TEST(StoreConnectionTest, NoPasswordInTheProcessListOrTheMessage) {
  ScopedTempFolder fake("qern-fake-pg");
  const std::string socketPath = fake.path() + "/.s.PGSQL.5432";
  int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(server, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  socketPath.copy(address.sun_path, socketPath.size());
  ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(server, 1), 0);
  const std::string err = fake.path() + "/err.txt";
  pid_t child = StartProgram(
      {QERNDESK_PROGRAM, "report", "--db", "postgresql://qern:se@cret@/survey?host=" + fake.path()}, {}, "", err);
  ASSERT_GT(child, 0);
  pollfd wait{server, POLLIN, 0};
  ASSERT_EQ(::poll(&wait, 1, 120000), 1) << "qerndesk did not connect";
  int client = ::accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(client, 0);
  std::string commandLine = ReadHostFile("/proc/" + std::to_string(child) + "/cmdline");
  for (char& c : commandLine)
    if (c == '\0') c = ' ';
  EXPECT_EQ(commandLine.find("cret"), std::string::npos) << commandLine;
  EXPECT_NE(commandLine.find("postgresql://qern:*******@/survey"), std::string::npos) << commandLine;
  ::close(client);
  ::close(server);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
  const std::string message = ReadHostFile(err);
  EXPECT_NE(message.find("cannot connect to postgresql://qern:***@/survey"), std::string::npos) << message;
  EXPECT_EQ(message.find("cret"), std::string::npos) << message;
}

// A keyword string, a service and a URL in capitals reach the suite's
// cluster; names that are neither a file nor a connection libpq takes are
// refused, and no file is made in the folder the command runs in.
TEST(StoreConnectionTest, LibpqNamesConnectAndNoNameBecomesAFile) {
  const std::string dir = PostgresFolder();
  ASSERT_FALSE(dir.empty()) << "no PostgreSQL cluster: run the tests through ctest (QERN_TEST_PG_STATE)";
  std::string error;
  auto admin = store::OpenPostgresEngine("postgresql://qern@/postgres?host=" + dir, error);
  ASSERT_TRUE(admin) << error;
  const std::string database = "c" + std::to_string(::getpid());
  ASSERT_TRUE(admin->Execute("CREATE DATABASE " + database, error)) << error;
  ScopedTempFolder here("qern-db-names");
  {
    std::ofstream out(here.path() + "/services.conf");
    out << "[survey]\nhost=" << dir << "\ndbname=" << database << "\nuser=qern\n";
  }
  auto run = [&](const std::string& db, const std::string& env = "") {
    return RunShell("cd " + Quoted(here.path()) + " && " + env + Quoted(QERNDESK_PROGRAM) + " report --db " +
                    Quoted(db));
  };
  for (const auto& [db, env] :
       std::vector<std::pair<std::string, std::string>>{{"host=" + dir + " dbname=" + database + " user=qern", ""},
                                                        {"POSTGRESQL://qern@/" + database + "?host=" + dir, ""},
                                                        {"service=survey", "PGSERVICEFILE=services.conf "}}) {
    ProgramRun r = run(db, env);
    EXPECT_EQ(r.status, 0) << db << "\n" << r.err;
  }
  const std::vector<std::string> refused = {"host=/nonexistent/qern password=secret", "mysql://ann:secret@db/survey",
                                            "survey.db host=db password=secret"};
  for (const std::string& db : refused) {
    ProgramRun r = run(db);
    EXPECT_EQ(r.status, 1) << db << "\n" << r.out;
    EXPECT_FALSE(r.err.empty());
    EXPECT_EQ(r.err.find("secret"), std::string::npos) << r.err;
  }
  std::vector<std::string> made;
  for (const auto& entry : std::filesystem::directory_iterator(here.path()))
    if (entry.path().filename() != "services.conf") made.push_back(entry.path().filename().string());
  EXPECT_TRUE(made.empty()) << made.front();
}

}  // namespace
