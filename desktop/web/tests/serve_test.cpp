// qerndesk serve over a store filled by qerndesk load, on both engines: the
// pages' numbers are the store's counts, a supervisor sees only their
// devices, forms without their token and wrong passwords are refused, bad
// requests get a 4xx and change nothing, SIGTERM stops the server; and, where
// Chromium is installed, a real browser signs in, reviews and signs out.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "desktop/store/testing/array_maker.h"
#include "desktop/store/tests/store_fixture.h"
#include "desktop/web/testing/web_client.h"
#include "exchange/classifier_writer.h"
#include "exchange/template_writer.h"
#include "platform/device/testing/host_files.h"
#include "platform/device/testing/program.h"

namespace {

// Handed names DeviceA Anna and any other id Boris, so the tests look for those names to see whose
// data a page shows.
const std::string DeviceA = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", DeviceB = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";
const std::string Password = "correct horse 42";

// A test that needs the server calls Fill, then Start, and reaches it at port_; Stop, or TearDown
// after it, ends the process. The tests also open the same store themselves through Open(), so a
// page can be compared with what SQL finds.
class ServeTest : public StoreFixture {
 protected:
  // The server goes first, so that it no longer uses the store when the base fixture tears down.
  // After a test that already called Stop, pid_ is 0 and this call does nothing.
  void TearDown() override {
    Stop();
    StoreFixture::TearDown();
  }
  // The content hash of the first template version, which Handed passes on with each hand-over; an
  // empty string when the store has none.
  static std::string HashOf(store::SurveyStore& s) {
    std::vector<store::TemplateVersion> versions;
    std::string error;
    EXPECT_TRUE(s.Templates(versions, error)) << error;
    return versions.empty() ? std::string() : versions[0].contentHash;
  }
  // Writes one array file and its manifest, with one record per seed, and returns the file's path.
  // The file name is fixed, so each hand-over needs its own `name` for a folder. A seed used twice
  // gives a duplicate, as seed 3 does in a1 and a2.
  std::string Handed(const std::string& hash, const std::string& name, std::vector<uint32_t> seeds,
                     const std::string& device, int64_t sequence, void (*edit)(exchange::HandOverManifest&)) {
    std::vector<storetesting::MadeRecord> records;
    for (uint32_t seed : seeds) {
      storetesting::MadeRecord r = Record(seed);
      // answers counts from 0 and the store's columns from 1: answers[0] is q1, answers[6] is q7.
      // The flag checks look for these very values, such as "q2 = 55" for seed 4.
      if (seed == 2) r.answers[0].code = 5;           // no such alternative
      if (seed == 4) r.answers[1].code = 55;          // between the two intervals of People
      if (seed == 5) r.answers[2].code = 7;           // not among the towns
      if (seed == 11) r.answers[6].codes = {1, 12};   // a language the question does not have
      if (seed == 12) r.answers[5].number = 1234.5f;  // above Income's interval
      records.push_back(r);
    }
    storetesting::MadeHandOver h;
    h.deviceId = device;
    h.deviceName = device == DeviceA ? "Anna" : "Boris";
    h.sequence = sequence;
    const std::string path = Path("in/" + name + "/ARR00001.ARR");
    EXPECT_TRUE(storetesting::WriteArrayFileWithManifest(path, Survey(), "South", "", records, hash, h, edit));
    return path;
  }
  ProgramRun Desk(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), QERNDESK_PROGRAM);
    // Position 2 is behind the program and the command word: {"user", "list"} runs as program,
    // user, --db, url, list. `args` must therefore hold at least the command word.
    args.insert(args.begin() + 2, {"--db", Url()});
    if (input.empty()) return RunProgram(args);
    WriteHostFile(Path("input.txt"), input);
    std::string line;
    // Single quotes keep the shell from splitting an argument such as "a b"; an argument must not
    // hold a single quote itself.
    for (const std::string& a : args) line += "'" + a + "' ";
    return RunShell(line + "< '" + Path("input.txt") + "'");
  }
  // The store of the tests: eight questionnaires of two devices, three of
  // them flagged by their paradata and five by answers the template does not
  // allow, one skipped as already loaded, one file refused.
  void Fill() {
    std::filesystem::create_directories(Path("in"));
    const std::string tmt = Path("in/Household.tmt"), towns = Path("in/Towns.cls");
    exchange::TemplateDefinition t = Survey();
    // A missing end leaves an interval open: 50 and 60 pass, 55 falls between. The page test
    // repeats these bounds and the 1000 of question 6 in SQL, so both places change together.
    t.questions[1].validRanges = {{1.0f, 50.0f, 0}, {60.0f, std::nullopt, 0}};
    t.questions[5].validRanges = {{std::nullopt, 1000.0f, 0}};
    t.questions[5].navigationRanges = {{2000.0f, 3000.0f, 8}};  // no validity interval
    ASSERT_TRUE(exchange::WriteTemplateFile(tmt, t));
    exchange::ClassifierDefinition classifier;
    classifier.name = "Towns";
    classifier.entries = {{1, "Kyiv"}, {2, "Lviv"}};
    ASSERT_TRUE(exchange::WriteClassifierFile(towns, classifier));
    ASSERT_EQ(Desk({"register", "--codepage", "1251", tmt, towns}).status, 0);
    std::string hash;
    {
      auto s = Open();
      hash = HashOf(*s);
    }
    // The expected counts rest on this list: a1 brings 4 questionnaires, a2 one new (seed 5) and
    // one repeat (seed 3), b1 brings 3, and b2 is refused. That makes 4 + 1 + 3 = 8, of which 5
    // belong to device A.
    files_ = {
        Handed(hash, "a1", {1, 2, 3, 4}, DeviceA, 1,
               [](exchange::HandOverManifest& m) {
                 // The entries follow the order of the seeds, so 0, 1 and 2 are seeds 1, 2 and 3,
                 // and each gets a paradata flag of a different kind.
                 m.questionnaires[0].correct = false;
                 m.questionnaires[0].ignoredRules = {3, 7};
                 m.questionnaires[1].interview->activeSeconds = 61;
                 m.questionnaires[2].interview->corrections = 14;
               }),
        Handed(hash, "a2", {3, 5}, DeviceA, 2, nullptr),
        Handed(hash, "b1", {10, 11, 12}, DeviceB, 1, nullptr),
        Handed(hash, "b2", {13}, DeviceB, 2,
               [](exchange::HandOverManifest& m) { m.questionnaires[0].recordHash = std::string(64, 'c'); }),
    };
    // One worker: a1 and a2 share a questionnaire, and which of them brings it
    // (and with it a1's flags) must not depend on which worker came first.
    std::vector<std::string> load = {"load", "--quiet", "--jobs", "1"};
    load.insert(load.end(), files_.begin(), files_.end());
    EXPECT_EQ(Desk(load).status, 1);  // the last file is refused
    EXPECT_EQ(Desk(load).status, 1);  // all again: nothing more
    // The password goes in twice, as the command wants it repeated. sam is tied to device A, while
    // hana, with the role hq and no device list, sees both devices.
    ProgramRun sam =
        Desk({"user", "add", "sam", "--role", "supervisor", "--devices", DeviceA}, Password + "\n" + Password + "\n");
    ASSERT_EQ(sam.status, 0) << sam.err;
    ASSERT_EQ(Desk({"user", "add", "hana", "--role", "hq"}, Password + "\n" + Password + "\n").status, 0);
  }
  // Port 0 lets the system pick a free port, which is then read from the line the server prints,
  // within about 30 seconds. port_ must be 0 on entry, or the wait is skipped, so a test calls
  // this once.
  void Start() {
    log_ = Path("serve.log");
    pid_ = StartProgram({QERNDESK_PROGRAM, "serve", "--db", Url(), "--listen", "127.0.0.1:0"}, {}, log_,
                        Path("serve.err"));
    // The slash after the digits matters: a half-written line ending in ":43" does not match until
    // the whole port number is there.
    const std::regex listening("listening on http://127\\.0\\.0\\.1:([0-9]+)/");
    for (int i = 0; i < 600 && !port_; ++i) {
      std::smatch m;
      // A named string, because the match in m points into it and is read afterwards.
      const std::string out = HostFileExists(log_) ? ReadHostFile(log_) : std::string();
      if (std::regex_search(out, m, listening))
        port_ = std::stoi(m[1]);
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_GT(port_, 0) << "the server did not start: " << ReadHostFile(Path("serve.err"));
  }
  // SIGTERM; the exit status (-1 when it did not stop within a minute).
  int Stop() {
    // kill with pid 0 would signal the test's own process group, so a server that never started or
    // has already been stopped must leave here.
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 1200; ++i) {
      // WNOHANG returns at once while the server still runs, so the loop can give up after 1200
      // waits of 50 ms, one minute.
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Killed, then waited for without a limit so that no zombie is left, and reported as -1.
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    pid_ = 0;
    return -1;
  }
  std::string HashOfStore() {
    auto s = Open();
    return HashOf(*s);
  }
  // Quoted, so that it can be put straight into SQL. Without a template at(0) throws, so this is
  // for use after Fill.
  std::string AnswersTable() {
    auto s = Open();
    std::vector<store::TemplateVersion> versions;
    std::string error;
    EXPECT_TRUE(s->Templates(versions, error));
    return store::QuoteIdentifier(versions.at(0).answersTable);
  }
  // A questionnaire of `device`: its load and place, as the pages name it.
  std::string QuestionnaireOf(const std::string& device) {
    // The lowest load id is the device's first hand-over, and place 1 the first record in it: for
    // device A that is seed 1, the one with ignored rules, which the page test relies on.
    auto s = Open();
    const int64_t load = FirstInt(*s, "SELECT min(load_id) FROM handovers WHERE device_id = '" + device + "'");
    return std::to_string(load) + "/1";
  }

  std::vector<std::string> files_;
  std::string log_;
  pid_t pid_ = 0;
  int port_ = 0;
};

// The steps depend on their order: the counts are read before the a4 manifest is added, the
// refused reviews come before the accepted one, and the log is read after the server has stopped.
TEST_P(ServeTest, PagesShowTheStoresCountsToTheirUsersOnly) {
  ASSERT_NO_FATAL_FAILURE(Fill());
  ASSERT_NO_FATAL_FAILURE(Start());
  {
    auto s = Open();
    EXPECT_EQ(FirstInt(*s, "SELECT count(*) FROM " + AnswersTable()), 8);
  }
  Browser hq(port_);
  ASSERT_EQ(hq.SignIn("hana", Password), 303);
  auto overview = hq.Get("/overview");
  ASSERT_TRUE(overview);
  EXPECT_EQ(overview->status, 200);
  // The brackets are part of the search, so 18 or 80 would not pass for 8.
  EXPECT_NE(overview->body.find("id=\"total\">8<"), std::string::npos) << overview->body;
  EXPECT_NE(overview->body.find("<svg"), std::string::npos);
  EXPECT_NE(overview->body.find("Anna"), std::string::npos);
  EXPECT_EQ(overview->get_header_value("Cache-Control"), "no-store");
  auto flags = hq.Get("/flags");
  ASSERT_TRUE(flags);
  // One of each: seed 1's ignored rules, seed 2's 61 seconds, seed 3's 14 corrections, seed 3
  // again in a2, and the file b2.
  for (const char* kind : {"ignored-rules", "short", "corrections", "duplicates", "refused"})
    EXPECT_NE(flags->body.find("id=\"flag-" + std::string(kind) + "\">1<"), std::string::npos) << kind;
  // The answers the template does not allow: flagged at load, counted per questionnaire.
  {
    auto s = Open();
    const std::string answers = AnswersTable();
    // Counted from the answers themselves, apart from the flags: q2 = 55 of seed 4 and q6 = 1234.5
    // of seed 12.
    EXPECT_EQ(
        FirstInt(*s, "SELECT count(*) FROM " + answers + " WHERE NOT ((q2 BETWEEN 1 AND 50) OR q2 >= 60) OR q6 > 1000"),
        2);
    // Seeds 2 (q1 = 5), 5 (q3 = 7) and 11, whose several codes are kept as the text "1 12".
    EXPECT_EQ(FirstInt(*s, "SELECT count(*) FROM " + answers + " WHERE q1 NOT IN (1, 2, 9) OR q3 NOT IN (1, 2) OR " +
                               "q7 LIKE '%12%'"),
              3);
  }
  EXPECT_NE(flags->body.find("id=\"flag-out-of-interval\">2<"), std::string::npos) << flags->body;
  EXPECT_NE(flags->body.find("id=\"flag-unknown-code\">3<"), std::string::npos);
  auto unknown = hq.Get("/flags?template=1&kind=unknown-code");
  ASSERT_TRUE(unknown);
  for (const char* detail : {">q1 = 5<", ">q3 = 7<", ">q7 = 1 12<"})
    EXPECT_NE(unknown->body.find(detail), std::string::npos) << detail << unknown->body;
  auto outside = hq.Get("/flags?template=1&kind=out-of-interval");
  ASSERT_TRUE(outside);
  EXPECT_NE(outside->body.find(">q2 = 55<"), std::string::npos) << outside->body;
  EXPECT_NE(outside->body.find(">q6 = 1234.5"), std::string::npos) << outside->body;
  auto shortOnes = hq.Get("/flags?template=1&kind=short");
  ASSERT_TRUE(shortOnes);
  EXPECT_NE(shortOnes->body.find(">61<"), std::string::npos);
  auto loads = hq.Get("/loads");
  ASSERT_TRUE(loads);
  EXPECT_NE(loads->body.find("does not match it"), std::string::npos);
  // Hand-over 4 of device A arrives without its file: the reconciliation
  // page, from what the load keeps, says what qerndesk report --reconcile says.
  {
    // Device A now has sequence numbers 1, 2 and 4, so 3 is missing. Only the manifest is left on
    // disk once the array file is removed.
    const std::string lost = Handed(HashOfStore(), "a4", {40, 41}, DeviceA, 4, nullptr);
    std::filesystem::remove(lost);
    auto s = Open();
    EXPECT_EQ(s->NoteManifestWithoutFile(lost + ".manifest").status, store::LoadOutcome::Status::Refused);
  }
  ProgramRun report = Desk({"report", "--reconcile", "--json"});
  // The last argument turns exceptions off: output that is not JSON gives a discarded value, which
  // fails the next check and prints what the program wrote.
  const nlohmann::json reconciled = nlohmann::json::parse(report.out, nullptr, false);
  ASSERT_TRUE(reconciled.is_object()) << report.out << report.err;
  auto reconcile = hq.Get("/reconciliation");
  ASSERT_TRUE(reconcile);
  EXPECT_EQ(reconcile->status, 200);
  EXPECT_NE(reconcile->body.find("Boris"), std::string::npos);
  for (const nlohmann::json& d : reconciled["devices"]) {
    // Cut from the device's id to the end of its table, so that a number in the other device's
    // table cannot satisfy the checks.
    const std::string section = Between(reconcile->body, d["id"].get<std::string>(), "</table>");
    const std::string missing = d["missing"].empty() ? "none" : "<span class=\"error\">3</span>";
    EXPECT_NE(section.find("<td>Sequence numbers missing</td><td>" + missing + "</td>"), std::string::npos) << section;
    EXPECT_NE(section.find("<td>Questionnaires named in its manifests</td><td>" + d["questionnaires"].dump() + "</td>"),
              std::string::npos)
        << section;
    EXPECT_NE(section.find("<td>Named but not loaded</td><td>" + std::to_string(d["notInStore"].size()) + "</td>"),
              std::string::npos)
        << section;
  }
  // Added up over both devices, so the check does not depend on which one the report lists first.
  EXPECT_EQ(reconciled["devices"][0]["notInStore"].size() + reconciled["devices"][1]["notInStore"].size(), 2u);

  // The supervisor of device A: its questionnaires only.
  Browser sam(port_);
  ASSERT_EQ(sam.SignIn("sam", Password), 303);
  overview = sam.Get("/overview");
  ASSERT_TRUE(overview);
  EXPECT_NE(overview->body.find("id=\"total\">5<"), std::string::npos);
  EXPECT_EQ(overview->body.find("Boris"), std::string::npos);
  flags = sam.Get("/flags");
  ASSERT_TRUE(flags);
  // Device A's share: q2 = 55 here, and q1 = 5 and q3 = 7 among the unknown codes. The other
  // flagged answers came with b1.
  EXPECT_NE(flags->body.find("id=\"flag-out-of-interval\">1<"), std::string::npos) << flags->body;
  EXPECT_NE(flags->body.find("id=\"flag-unknown-code\">2<"), std::string::npos);
  const std::string ofA = QuestionnaireOf(DeviceA), ofB = QuestionnaireOf(DeviceB);
  auto mine = sam.Get("/questionnaire/1/" + ofA);
  ASSERT_TRUE(mine);
  EXPECT_EQ(mine->status, 200);
  EXPECT_NE(mine->body.find("Language 1; Language 10"), std::string::npos) << mine->body;
  EXPECT_NE(mine->body.find("ignored"), std::string::npos);
  auto theirs = sam.Get("/questionnaire/1/" + ofB);
  ASSERT_TRUE(theirs);
  EXPECT_EQ(theirs->status, 403);
  EXPECT_EQ(sam.Get("/questionnaires?template=1&device=" + DeviceB)->status, 403);
  EXPECT_EQ(sam.Get("/rejected?device=" + DeviceB)->status, 403);

  // Reviews: the token is needed, the device must be one's own, a rejection
  // needs a comment; what is kept shows on the page and in the call list.
  const std::string review = "/questionnaire/1/" + ofA + "/review";
  const std::string csrf = sam.Csrf();
  ASSERT_EQ(csrf.size(), 64u);
  EXPECT_EQ(sam.Post(review, {{"decision", "rejected"}, {"comment", "no token"}})->status, 403);
  EXPECT_EQ(sam.Post(review, {{"csrf", std::string(64, '0')}, {"decision", "rejected"}, {"comment", "x"}})->status,
            403);
  EXPECT_EQ(sam.Post("/questionnaire/1/" + ofB + "/review",
                     {{"csrf", csrf}, {"decision", "rejected"}, {"comment", "not mine"}})
                ->status,
            403);
  EXPECT_EQ(sam.Post(review, {{"csrf", csrf}, {"decision", "rejected"}, {"comment", " "}})->status, 400);
  EXPECT_EQ(sam.Post(review, {{"csrf", csrf}, {"decision", "maybe"}, {"comment", "x"}})->status, 400);
  EXPECT_EQ(sam.Post(review, {{"csrf", csrf}, {"decision", "rejected"}, {"comment", std::string(100000, 'x')}})->status,
            413);
  {
    // None of the six refused posts may have left a row.
    auto s = Open();
    EXPECT_EQ(FirstInt(*s, "SELECT count(*) FROM reviews"), 0);
  }
  // The quotes in the comment test two encodings: the page must escape them, and the CSV must
  // quote the whole field, which also holds a comma, and double them.
  auto done = sam.Post(review, {{"csrf", csrf}, {"decision", "rejected"}, {"comment", "Ask again, \"income\"=?"}});
  ASSERT_TRUE(done);
  EXPECT_EQ(done->status, 303);
  mine = sam.Get("/questionnaire/1/" + ofA);
  EXPECT_NE(mine->body.find("Ask again, &quot;income&quot;=?"), std::string::npos);
  EXPECT_NE(mine->body.find("sam"), std::string::npos);
  auto csv = sam.Get("/rejected?device=" + DeviceA + "&format=csv");
  ASSERT_TRUE(csv);
  EXPECT_EQ(csv->status, 200);
  EXPECT_NE(csv->body.find("\"Ask again, \"\"income\"\"=?\",sam,"), std::string::npos) << csv->body;
  {
    auto s = Open();
    EXPECT_EQ(FirstInt(*s, "SELECT count(*) FROM reviews WHERE user_name = 'sam' AND decision = 'rejected'"), 1);
  }

  // Bad requests: a clear 4xx.
  EXPECT_EQ(sam.Get("/questionnaire/1/1/99999")->status, 404);
  // 21 digits do not fit into 64 bits, so the number cannot be read: 400, unlike a readable number
  // that names nothing, such as 99999, which is 404.
  EXPECT_EQ(sam.Get("/questionnaire/1/1/123456789012345678901")->status, 400);
  EXPECT_EQ(sam.Get("/questionnaire/1/1/abc")->status, 404);
  EXPECT_EQ(sam.Get("/overview?template=x")->status, 400);
  EXPECT_EQ(sam.Get("/overview?template=77")->status, 404);
  EXPECT_EQ(sam.Get("/../etc/passwd")->status, 404);
  EXPECT_EQ(sam.Get("/flags?kind=nonsense")->status, 400);

  // Wrong passwords and names: refused alike, without saying which was wrong.
  Browser stranger(port_);
  EXPECT_EQ(stranger.SignIn("sam", "wrong password"), 401);
  const std::string wrongPassword = stranger.lastBody();
  EXPECT_EQ(stranger.SignIn("nobody", Password), 401);
  EXPECT_EQ(Between(stranger.lastBody(), "id=\"message\">", "<"), Between(wrongPassword, "id=\"message\">", "<"));
  EXPECT_EQ(Between(wrongPassword, "id=\"message\">", "<"), "The name or the password is wrong.");
  EXPECT_EQ(stranger.Get("/overview")->status, 303);  // not signed in: to the sign-in form

  // Signing out ends the session on the server, not only in the browser.
  ASSERT_EQ(sam.Post("/logout", {{"csrf", csrf}})->status, 303);
  // The device is sam's own and the token was accepted earlier, so the refusal comes from the
  // ended session.
  EXPECT_EQ(sam.Post(review, {{"csrf", csrf}, {"decision", "approved"}, {"comment", ""}})->status, 403);

  EXPECT_EQ(Stop(), 0);
  const std::string log = ReadHostFile(log_);
  EXPECT_NE(log.find(" GET /overview 200 "), std::string::npos) << log;
  EXPECT_NE(log.find(" POST /login 401 "), std::string::npos);
  EXPECT_NE(log.find("qerndesk serve: stopped"), std::string::npos);
  EXPECT_EQ(log.find(Password), std::string::npos);
  EXPECT_NE(ReadHostFile(Path("serve.err")).find("sam rejected questionnaire"), std::string::npos);
}

// Needs neither Fill nor Start. Status 1 is a refusal (passwords that differ or are too short, a
// bad or taken name, nobody to remove), 2 an unknown role. The failed attempts come first, so the
// later success shows that they left no ann behind.
TEST_P(ServeTest, UsersAreAddedListedAndRemoved) {
  EXPECT_EQ(Desk({"user", "add", "ann", "--role", "supervisor"}, "password1\npassword2\n").status, 1);
  EXPECT_EQ(Desk({"user", "add", "ann", "--role", "supervisor"}, "short\nshort\n").status, 1);
  EXPECT_EQ(Desk({"user", "add", "ann", "--role", "boss"}, "password1\npassword1\n").status, 2);
  EXPECT_EQ(Desk({"user", "add", "a b", "--role", "hq"}, "password1\npassword1\n").status, 1);
  EXPECT_EQ(Desk({"user", "add", "ann", "--role", "supervisor", "--devices", DeviceA + "," + DeviceB},
                 "password1\npassword1\n")
                .status,
            0);
  // The name is taken, whatever the role; the list must still show ann as supervisor of both
  // devices.
  EXPECT_EQ(Desk({"user", "add", "ann", "--role", "hq"}, "password1\npassword1\n").status, 1);
  ProgramRun list = Desk({"user", "list"});
  EXPECT_EQ(list.status, 0);
  EXPECT_NE(list.out.find("ann\tsupervisor\t" + DeviceA + "," + DeviceB), std::string::npos) << list.out;
  {
    auto s = Open();
    const int64_t hashed =
        FirstInt(*s,
                 "SELECT count(*) FROM users WHERE password_hash LIKE '$argon2id$%' AND password_hash NOT LIKE "
                 "'%password1%'");
    EXPECT_EQ(hashed, 1);
  }
  EXPECT_EQ(Desk({"user", "remove", "ann"}).status, 0);
  EXPECT_EQ(Desk({"user", "remove", "ann"}).status, 1);
  EXPECT_EQ(Desk({"user", "list"}).out, "");
}

// The browser's run: sign-in, the overview, a questionnaire, a rejection with
// a comment, sign-out; a screenshot of each page in the build folder.
TEST_P(ServeTest, ChromiumSignsInReviewsAndSignsOut) {
  if (GetParam() != EngineKind::Sqlite) GTEST_SKIP() << "the browser's run needs one engine";
  if (RunShell(std::string("test -x /usr/bin/chromium && test -x /usr/bin/chromedriver && ") + QERN_SYSTEM_PYTHON +
               " -c 'import selenium'")
          .status != 0)
    GTEST_SKIP() << "no Chromium, chromedriver or python3-selenium here (scripts/setup installs them)";
  ASSERT_NO_FATAL_FAILURE(Fill());
  ASSERT_NO_FATAL_FAILURE(Start());
  const std::string shots = std::string(QERN_WEB_SHOTS);
  ProgramRun run = RunProgram({QERN_SYSTEM_PYTHON, QERN_WEB_BROWSER, "http://127.0.0.1:" + std::to_string(port_), "sam",
                               Password, "/questionnaire/1/" + QuestionnaireOf(DeviceA), shots, Path("profile")});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  for (const char* page : {"signin", "overview", "questionnaire", "review", "signout"})
    EXPECT_TRUE(HostFileExists(shots + "/" + page + ".png")) << page;
  auto s = Open();
  // Looked up in the store, so that a review merely shown in the browser does not pass; the text
  // must be the one the script enters.
  EXPECT_EQ(FirstInt(*s, "SELECT count(*) FROM reviews WHERE comment = 'Call the household again'"), 1);
}

INSTANTIATE_TEST_SUITE_P(Engines, ServeTest, ::testing::Values(EngineKind::Sqlite, EngineKind::Postgres), EngineName);

}  // namespace
