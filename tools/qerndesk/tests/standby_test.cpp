// The store on a PostgreSQL primary with a hot standby for the readers, both
// throwaway clusters on 127.0.0.1 (pg_cluster.sh primary / standby: the
// standby made by pg_basebackup and kept by streaming replication). Loads go
// to the primary; export and report read the standby, write nothing there,
// and see whole loads only, up to what the standby has replayed; serve reads
// its pages there and writes sign-ins and reviews to the primary. The
// commands are the README's, run as written, through the service names of a
// pg_service.conf.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "desktop/store/store.h"
#include "desktop/store/testing/array_maker.h"
#include "desktop/web/testing/web_client.h"
#include "exchange/template_writer.h"
#include "platform/device/testing/host_files.h"
#include "platform/device/testing/program.h"
#include "platform/device/testing/scoped_root.h"

namespace {

constexpr int Files = 30, PerFile = 40;

std::string FirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

class StandbyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    primaryState_ = root_.desktop() + "/primary.state";
    standbyState_ = root_.desktop() + "/standby.state";
    ASSERT_EQ(Cluster("primary " + Quoted(primaryState_)), 0) << "cannot start the primary";
    const std::string primary = FirstLine(primaryState_), primaryPort = FirstLine(primary + "/port");
    // The database first, so that the standby's copy has it.
    std::string error;
    auto admin = store::OpenPostgresEngine("postgresql://qern@127.0.0.1:" + primaryPort + "/postgres", error);
    ASSERT_TRUE(admin && admin->Execute("CREATE DATABASE survey", error)) << error;
    ASSERT_EQ(Cluster("standby " + Quoted(standbyState_) + " " + Quoted(primaryState_)), 0)
        << "cannot make the standby";
    const std::string standbyPort = FirstLine(FirstLine(standbyState_) + "/port");
    std::ofstream(Scratch("pg_service.conf"))
        << "[survey-primary]\nhost=127.0.0.1\nport=" << primaryPort << "\ndbname=survey\nuser=qern\n\n"
        << "[survey-standby]\nhost=127.0.0.1\nport=" << standbyPort << "\ndbname=survey\nuser=qern\n";
    primaryUrl_ = "postgresql://qern@127.0.0.1:" + primaryPort + "/survey";
    standbyUrl_ = "postgresql://qern@127.0.0.1:" + standbyPort + "/survey";

    survey_.name = "Household survey";
    for (uint8_t type : {1, 6, 6}) {
      exchange::QuestionDefinition q;
      q.type = type;
      q.text = "Question";
      if (type == 1) q.alternatives = {{1, 0, 0, "Town"}, {2, 0, 0, "Village"}};
      survey_.questions.push_back(q);
    }
    ASSERT_TRUE(exchange::WriteTemplateFile(Scratch("survey.tmt"), survey_));
    for (int k = 0; k < Files; ++k) {
      std::vector<storetesting::MadeRecord> records;
      for (int i = 0; i < PerFile; ++i)
        records.push_back(storetesting::SeededRecord(survey_, static_cast<uint32_t>(k * PerFile + i)));
      const std::string folder = Scratch(k < Files / 3 ? "arrays" : "more");
      ASSERT_TRUE(storetesting::WriteArrayFile(folder + "/ARR" + std::to_string(10000 + k) + ".ARR", survey_,
                                               "Village " + std::to_string(k), "", records));
    }
  }
  void TearDown() override {
    Cluster("stop " + Quoted(standbyState_));
    Cluster("stop " + Quoted(primaryState_));
  }

  static std::string Quoted(const std::string& text) { return "'" + text + "'"; }
  std::string Scratch(const std::string& name) const { return root_.desktop() + "/" + name; }
  static int Cluster(const std::string& arguments) {
    return std::system((std::string("'") + PG_CLUSTER + "' " + arguments + " >/dev/null").c_str());
  }
  // A command line as the README shows it, run in the scratch folder with
  // the service file that names the two servers.
  ProgramRun Run(const std::string& command) const { return RunShell(ShellLine(command)); }
  // `wrapper` goes before the program ("exec ", "timeout 120 ").
  std::string ShellLine(const std::string& command, const std::string& wrapper = "") const {
    std::string line = command;
    line.replace(0, std::string("qerndesk").size(), wrapper + Quoted(QERNDESK_PROGRAM));
    return "cd " + Quoted(root_.desktop()) + " && PGSERVICEFILE=" + Quoted(Scratch("pg_service.conf")) + " " + line;
  }
  int64_t Count(const std::string& url, const std::string& sql) {
    std::string error;
    auto e = store::OpenPostgresEngine(url, error);
    int64_t n = -1;
    EXPECT_TRUE(e && e->Query(
                         sql, {},
                         [&](const store::Row& r) {
                           n = r[0].AsInt();
                           return false;
                         },
                         error))
        << error;
    return n;
  }
  // Waits until the standby has replayed everything the primary has written.
  // The insert position, not the write position: the test clusters commit
  // without waiting for the log, so a commit may not have been written yet.
  void CaughtUp() {
    std::string error;
    auto p = store::OpenPostgresEngine(primaryUrl_, error);
    ASSERT_TRUE(p) << error;
    std::string lsn;
    ASSERT_TRUE(p->Query(
        "SELECT CAST(pg_current_wal_insert_lsn() AS text)", {},
        [&](const store::Row& r) {
          lsn = r[0].text;
          return false;
        },
        error))
        << error;
    for (int i = 0; i < 600; ++i) {
      if (Count(standbyUrl_, "SELECT CAST(pg_last_wal_replay_lsn() >= CAST('" + lsn + "' AS pg_lsn) AS int)") == 1)
        return;
      ::usleep(100000);
    }
    FAIL() << "the standby did not catch up";
  }
  // The data rows of a CSV export (one line each: the answers have no line breaks).
  static int64_t CsvRows(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    int64_t lines = 0;
    while (std::getline(in, line)) ++lines;
    return lines - 1;
  }

  ScopedDeviceRoot root_;
  std::string primaryState_, standbyState_, primaryUrl_, standbyUrl_;
  exchange::TemplateDefinition survey_;
};

TEST_F(StandbyTest, ReadersOfTheStandbySeeWholeLoadsAndWriteNothing) {
  ProgramRun r = Run("qerndesk register --db service=survey-primary survey.tmt");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  r = Run("qerndesk load --db service=survey-primary arrays");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  CaughtUp();

  // Exports from the standby while the rest loads: each in one snapshot, so
  // each holds whole files only, never fewer than the one before.
  const pid_t loading = ::fork();
  ASSERT_GE(loading, 0);
  if (loading == 0) {
    const ProgramRun load = Run("qerndesk load --db service=survey-primary --jobs 4 more");
    if (load.status != 0) std::fprintf(stderr, "%s%s", load.out.c_str(), load.err.c_str());
    _exit(load.status);
  }
  int64_t before = 0;
  int status = 0;
  pid_t reaped = 0;  // the load's status is kept from the wait that reaps it
  for (int exports = 0; exports < 3 || (reaped = ::waitpid(loading, &status, WNOHANG)) == 0; ++exports) {
    r = Run("qerndesk export --db service=survey-standby --template 'Household survey' --format csv -o survey.csv");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const int64_t rows = CsvRows(Scratch("survey.csv"));
    EXPECT_EQ(rows % PerFile, 0) << "an export saw part of a load";
    EXPECT_GE(rows, before);
    EXPECT_NE(r.out.find("exported " + std::to_string(rows) + " questionnaires"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("not recorded for --new"), std::string::npos) << r.out;
    before = rows;
  }
  if (reaped == 0) reaped = ::waitpid(loading, &status, 0);
  ASSERT_EQ(reaped, loading);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the load into the primary failed";

  // Everything the standby has replayed is in the export.
  CaughtUp();
  r = Run("qerndesk export --db service=survey-standby --template 'Household survey' --format csv -o survey.csv");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(CsvRows(Scratch("survey.csv")), Files * PerFile);
  r = Run("qerndesk report --db service=survey-standby");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Village 29"), std::string::npos) << r.out;

  // --new needs what the primary remembers: refused on the standby, and no
  // export of the standby was recorded.
  r = Run("qerndesk export --db service=survey-standby --template 'Household survey' --format csv -o survey.csv --new");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("--new needs the store's primary"), std::string::npos) << r.err;
  EXPECT_EQ(Count(primaryUrl_, "SELECT count(*) FROM exports"), 0);
  // The primary remembers its own.
  r = Run("qerndesk export --db service=survey-primary --template 'Household survey' --format csv -o survey.csv --new");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(Count(primaryUrl_, "SELECT count(*) FROM exports"), 1);
}

// The supervisor's pages on the standby: refused without the primary; with
// it, sign-in and review work while the standby replays nothing, and the
// review shows on its questionnaire at once.
TEST_F(StandbyTest, ServeReadsTheStandbyAndWritesToThePrimary) {
  ProgramRun r = Run("qerndesk register --db service=survey-primary survey.tmt");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  r = Run("qerndesk load --db service=survey-primary arrays");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string password = "correct horse 42";
  std::ofstream(Scratch("password")) << password << "\n" << password << "\n";
  r = Run("qerndesk user add hana --role hq --db service=survey-primary < password");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  CaughtUp();

  // Without the primary it would fail at the first sign-in: it refuses to start.
  r = RunShell(ShellLine("qerndesk serve --db service=survey-standby --listen 127.0.0.1:0", "timeout 120 "));
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("give --primary"), std::string::npos) << r.err;
  // Nor may --primary be a standby.
  r = Run("qerndesk serve --db service=survey-standby --primary service=survey-standby --listen 127.0.0.1:0");
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("--primary names a read-only standby"), std::string::npos) << r.err;

  const std::string log = Scratch("serve.log");
  const pid_t serve = StartProgram(
      {"/bin/sh", "-c",
       ShellLine("qerndesk serve --db service=survey-standby --primary service=survey-primary --listen 127.0.0.1:0",
                 "exec ")},
      {}, log, Scratch("serve.err"));
  ASSERT_GT(serve, 0);
  int port = 0;
  const std::regex listening("listening on http://127\\.0\\.0\\.1:([0-9]+)/");
  for (int i = 0; i < 1200 && !port; ++i) {
    std::smatch m;
    const std::string out = HostFileExists(log) ? ReadHostFile(log) : std::string();
    if (std::regex_search(out, m, listening))
      port = std::stoi(m[1]);
    else
      ::usleep(50000);
  }
  EXPECT_GT(port, 0) << "the server did not start: " << ReadHostFile(Scratch("serve.err"));

  if (port) {
    // The standby stops replaying: whatever is written now reaches only the primary.
    EXPECT_EQ(Count(standbyUrl_, "SELECT 1 FROM (SELECT pg_wal_replay_pause()) p"), 1);
    Browser hana(port);
    ASSERT_EQ(hana.SignIn("hana", password), 303) << hana.lastBody();
    const std::string page = "/questionnaire/" + std::to_string(Count(primaryUrl_, "SELECT min(id) FROM templates")) +
                             "/" + std::to_string(Count(primaryUrl_, "SELECT min(id) FROM loads")) + "/1";
    auto before = hana.Get(page);
    ASSERT_TRUE(before);
    ASSERT_EQ(before->status, 200) << before->body;
    EXPECT_NE(before->body.find("Not reviewed yet."), std::string::npos);
    const std::string csrf = hana.Csrf();
    auto done = hana.Post(page + "/review", {{"csrf", csrf}, {"decision", "rejected"}, {"comment", "Ask again"}});
    ASSERT_TRUE(done);
    EXPECT_EQ(done->status, 303) << done->body;
    auto after = hana.Get(page);
    ASSERT_TRUE(after);
    EXPECT_NE(after->body.find("Ask again"), std::string::npos) << after->body;
    auto calls = hana.Get("/rejected?device=&format=csv");  // no manifests: the device is unnamed
    ASSERT_TRUE(calls);
    EXPECT_NE(calls->body.find("Ask again"), std::string::npos) << calls->body;
    EXPECT_EQ(Count(primaryUrl_, "SELECT count(*) FROM reviews"), 1);
    EXPECT_EQ(Count(standbyUrl_, "SELECT count(*) FROM reviews"), 0) << "the standby was to lag behind";
    EXPECT_EQ(hana.Post("/logout", {{"csrf", csrf}})->status, 303);
    EXPECT_EQ(Count(primaryUrl_, "SELECT count(*) FROM sessions"), 0);
    EXPECT_EQ(Count(standbyUrl_, "SELECT 1 FROM (SELECT pg_wal_replay_resume()) p"), 1);
  }
  ::kill(serve, SIGTERM);
  int status = 0;
  ASSERT_EQ(::waitpid(serve, &status, 0), serve);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadHostFile(Scratch("serve.err"));
}

}  // namespace
