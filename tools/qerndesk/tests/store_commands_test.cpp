// qerndesk register, load, export and report, and the store steps of deliver
// and collect, as a user runs them: the program on real files, with the store
// in the desktop root (the default) or named by --db.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "desktop/store/testing/array_maker.h"
#include "exchange/record_hash.h"
#include "exchange/template_writer.h"
#include "platform/device/testing/program.h"
#include "platform/device/testing/scoped_root.h"

namespace {

// The tests run the built program on real files, mostly through a shell, and check its exit code,
// its messages and what it leaves on disk: CSV exports, JSON reports, moved files and manifests.
// The store lives on in the scratch root from one command to the next, so order matters within a
// test: a template is registered, by register or by deliver, before array files made from it are
// loaded, and loading comes before report and export. The array files are made from a definition
// built by hand in the test, which has to agree with the template the program registers.
struct Outcome {
  // In these tests 0 is success, 1 is a command that refused something or found a hand-over
  // missing, and 2 is a command line it does not accept, such as --format pdf.
  int status;
  // Kept apart because the stream matters: load names the files it took or skipped in out, and
  // those it refused in errors.
  std::string out, errors;
};

class StoreCommandsTest : public ::testing::Test {
 protected:
  // The path comes back without quotes, ready for WriteHostFile and ReadHostFile. In a command
  // line it has to go through Quoted.
  std::string Scratch(const std::string& name) const { return root.desktop() + "/" + name; }
  // The arguments go into the shell line as they are, so callers quote each path or name with a
  // space in it. Just the program's own path is quoted here.
  Outcome Qerndesk(const std::string& arguments) const {
    const ProgramRun run = RunShell(std::string("'") + QERNDESK_PROGRAM + "' " + arguments);
    return {run.status, run.out, run.err};
  }
  // Plain single quotes with no escaping: the text must not hold a single quote itself.
  static std::string Quoted(const std::string& path) { return "'" + path + "'"; }
  // The result is quoted already, so it goes straight into a command line and must not be wrapped
  // in Quoted again.
  static std::string Data(const std::string& name) { return Quoted(std::string(QERNDESK_DATA) + "/" + name); }

  // The sample household survey as the template command writes it, and its
  // definition as the array files need it.
  exchange::TemplateDefinition Household() {
    // EXPECT and not ASSERT, because a gtest ASSERT returns without a value and this function has
    // to return one. The file household.tmt stays in the scratch folder for the tests to register.
    EXPECT_EQ(Qerndesk("template " + Data("household.json") + " -o " + Quoted(Scratch("household.tmt"))).status, 0);
    exchange::TemplateDefinition t;
    // Name and question types repeat household.json by hand. The store learns the template from
    // the file and the array files are made from this copy, so a change to one needs the same
    // change to the other.
    t.name = "Household survey";
    auto add = [&](uint8_t type, std::vector<exchange::AlternativeDefinition> alternatives = {}) {
      exchange::QuestionDefinition q;
      q.type = type;
      q.alternatives = std::move(alternatives);
      t.questions.push_back(q);
    };
    // The order fixes both the export's columns q1 to q5 and the indexes into answers: index 3 is
    // the question answered with a text, index 4 the yes/no question.
    add(1, {{1, 0, 0, "Town"}, {2, 0, 0, "Village"}, {9, 2, 0, "Other"}});
    add(6);
    add(20);
    add(2);
    add(7, {{2, 0, 0, "No"}});
    return t;
  }
  // The seed tells one questionnaire from another, and people becomes the answer to question 2. An
  // empty definition is enough for SeededRecord, since the answers are replaced as a whole
  // afterwards.
  static storetesting::MadeRecord Answered(uint32_t seed, int32_t people) {
    storetesting::MadeRecord r = storetesting::SeededRecord(exchange::TemplateDefinition(), seed);
    // One entry for each question of Household, in its order: Town, the number of people, 2, the
    // text "fine", and 2 for No. A question added there needs an entry here.
    r.answers = {{true, 1, 0, {}, ""},
                 {true, people, 0, {}, ""},
                 {true, 2, 0, {}, ""},
                 {true, 0, 0, {}, "fine"},
                 {true, 2, 0, {}, ""}};
    return r;
  }

  // root.root() is passed as --device and stands for the handheld, while root.desktop() is the
  // user's side. Commands without --db keep their store there, as survey.db.
  ScopedDeviceRoot root;
};

// One damaged file among three gives exit code 1 but does not hold back the other two, whose 2 + 1
// questionnaires are what report and export count afterwards.
TEST_F(StoreCommandsTest, LoadsFoldersOnceAndNamesWhatItRefuses) {
  exchange::TemplateDefinition t = Household();
  Outcome reg = Qerndesk("register " + Quoted(Scratch("household.tmt")) + " " + Data("towns.csv"));
  ASSERT_EQ(reg.status, 0) << reg.errors;
  EXPECT_NE(reg.out.find("registered template 'Household survey'"), std::string::npos) << reg.out;
  EXPECT_NE(reg.out.find("registered classifier 'towns'"), std::string::npos) << reg.out;

  // The two good files lie at different depths, have the same number and differ in the case of
  // their extension, so the folder search has to go down into subfolders and accept both .ARR and
  // .arr.
  ASSERT_TRUE(
      storetesting::WriteArrayFile(Scratch("in/a/ARR00001.ARR"), t, "South", "", {Answered(1, 3), Answered(2, 4)}));
  ASSERT_TRUE(
      storetesting::WriteArrayFile(Scratch("in/Anna/FromPalm/ARR00001.arr"), t, "North", "Anna", {Answered(3, 5)}));
  // Cutting 3 bytes off the end leaves the single record incomplete, so the refusal names record
  // 1, and nothing of the file may reach the store.
  std::string damaged = storetesting::ArrayFileBytes(t, "East", "", {Answered(4, 6)});
  WriteHostFile(Scratch("in/b/ARR00002.ARR"), damaged.substr(0, damaged.size() - 3));

  Outcome load = Qerndesk("load " + Quoted(Scratch("in")));
  EXPECT_EQ(load.status, 1);
  EXPECT_NE(load.out.find("loaded " + Scratch("in/a/ARR00001.ARR") + ": 2 questionnaires, 2 added"), std::string::npos)
      << load.out;
  EXPECT_NE(load.out.find("loaded " + Scratch("in/Anna/FromPalm/ARR00001.arr") + ": 1 questionnaires, 1 added"),
            std::string::npos)
      << load.out;
  EXPECT_NE(load.errors.find(Scratch("in/b/ARR00002.ARR") + ": refused, nothing loaded: record 1: "), std::string::npos)
      << load.errors;
  EXPECT_EQ(load.errors.find("\r"), std::string::npos);  // no progress when stderr is no terminal

  // Just in/a this time: loading the whole of in again would meet the damaged file and exit with
  // 1, hiding whether a skipped file counts as success.
  Outcome again = Qerndesk("load " + Quoted(Scratch("in/a")));
  EXPECT_EQ(again.status, 0) << again.errors;
  EXPECT_NE(again.out.find("skipped " + Scratch("in/a/ARR00001.ARR") + ": already loaded"), std::string::npos)
      << again.out;

  Outcome report = Qerndesk("report --json");
  ASSERT_EQ(report.status, 0) << report.errors;
  nlohmann::json r = nlohmann::json::parse(report.out);
  // Two from South and one from North. The second load of South and the refused East file add
  // nothing.
  EXPECT_EQ(r["templates"][0]["questionnaires"], 3);
  ASSERT_EQ(r["groups"].size(), 2u);
  // The array North written for the user Anna is reported as Anna_North, the user's name, an
  // underscore and the array's name. It comes before South.
  EXPECT_EQ(r["groups"][0]["array"], "Anna_North");
  EXPECT_EQ(r["groups"][0]["palmUser"], "Anna");
  Outcome text = Qerndesk("report");
  EXPECT_NE(text.out.find("template 'Household survey' (version 1, 5 questions): 3 questionnaires"), std::string::npos)
      << text.out;

  Outcome csv = Qerndesk("export --template 'Household survey' --format csv -o " + Quoted(Scratch("out.csv")));
  ASSERT_EQ(csv.status, 0) << csv.errors;
  EXPECT_NE(csv.out.find("exported 3 questionnaires"), std::string::npos);
  const std::string exported = ReadHostFile(Scratch("out.csv"));
  // The header is compared whole, up to its CRLF, so a column that is added, renamed or moved
  // fails here. Question 1 takes two columns, q1 and q1_text, and so five questions give six
  // columns.
  EXPECT_EQ(
      exported.substr(0, exported.find("\r\n")),
      "file,palm_user,array,first_stored,last_stored,questionnaire_id,template_version,device,device_name,"
      "handover,status,ignored_rules,interview_start,interview_end,duration,loaded_at,q1,q1_text,q2,q3,q4,q5,review");
  EXPECT_NE(exported.find(",Anna,Anna_North,"), std::string::npos);

  // A template the store does not know fails with 1, while a format the program does not offer is
  // a wrong command line and gives 2.
  EXPECT_EQ(Qerndesk("export --template Nothing --format csv -o x.csv").status, 1);
  EXPECT_EQ(Qerndesk("export --template 'Household survey' --format pdf -o x.pdf").status, 2);
}

// The report's table lines up by characters, says "1 questionnaire", and
// counts first-stored texts that are no date under "not a date".
TEST_F(StoreCommandsTest, ReportAlignsByCharactersAndNamesDaysThatAreNoDates) {
  exchange::TemplateDefinition t = Household();
  ASSERT_EQ(Qerndesk("register " + Quoted(Scratch("household.tmt"))).status, 0);
  storetesting::MadeRecord one = Answered(1, 3), month13 = Answered(2, 4), garbage = Answered(3, 5);
  // Fourteen digits, the right shape for a date and time, but month 13 and day 40. The other text
  // is not even digits. Both must end up in the same group.
  month13.firstStored = "20261340000000";
  garbage.firstStored = "yesterday";
  // The name holds the single byte FC, ü in the Windows code page. The literal is split because d
  // is a hex digit and would otherwise be read as part of the escape.
  ASSERT_TRUE(storetesting::WriteArrayFile(Scratch("in/ARR00001.ARR"), t,
                                           "S\xFC"
                                           "d",
                                           "", {one}));
  // Loaded alone first, so that the report has a count of one to word. The line break in the text
  // expected below rules out a plural s.
  ASSERT_EQ(Qerndesk("load " + Quoted(Scratch("in/ARR00001.ARR"))).status, 0);
  Outcome single = Qerndesk("report");
  EXPECT_NE(single.out.find("template 'Household survey' (version 1, 5 questions): 1 questionnaire\n"),
            std::string::npos)
      << single.out;
  ASSERT_TRUE(storetesting::WriteArrayFile(Scratch("in/ARR00002.ARR"), t, "Nord", "", {month13, garbage}));
  ASSERT_EQ(Qerndesk("load " + Quoted(Scratch("in/ARR00002.ARR"))).status, 0);
  Outcome report = Qerndesk("report");
  // Süd is three characters but four bytes in UTF-8. The array column is five wide plus two
  // spaces, so four spaces follow Süd and three follow Nord; padding by bytes would give Süd one
  // too few.
  EXPECT_NE(report.out.find("template          array  Palm user  day         questionnaires\n"
                            "Household survey  Nord   -          not a date  2\n"
                            "Household survey  S\xC3\xBC"
                            "d    -          2026-12-01  1\n"),
            std::string::npos)
      << report.out;
  nlohmann::json json = nlohmann::json::parse(Qerndesk("report --json").out);
  ASSERT_EQ(json["groups"].size(), 2u);
  // What the table calls "not a date" is a null day with notADate set in JSON, and the count of 2
  // shows that both bad texts share the group.
  EXPECT_EQ(json["groups"][0]["day"], nullptr);
  EXPECT_EQ(json["groups"][0]["notADate"], true);
  EXPECT_EQ(json["groups"][0]["questionnaires"], 2);
}

// A yes/no Word 0 or 0x00FF holds no answer, as 0xFFFF does: qerndesk array
// shows none, and neither does the store.
TEST_F(StoreCommandsTest, YesNoWordsZeroAndFFAreNoAnswer) {
  exchange::TemplateDefinition t = Household();
  storetesting::MadeRecord zero = Answered(1, 3), ff = Answered(2, 4), yes = Answered(3, 5);
  // Index 4 is the yes/no question. The three records differ there in 0, 0xFF and 1, and the last
  // shows that a real answer still comes through.
  zero.answers[4].code = 0;
  ff.answers[4].code = 0xFF;
  yes.answers[4].code = 1;
  ASSERT_TRUE(storetesting::WriteArrayFile(Scratch("ARR00001.ARR"), t, "South", "", {zero, ff, yes}));
  // This reads the array file directly, with no store involved. The same file is then registered,
  // loaded and exported, so both ways of reading it are held to the same rule.
  Outcome json = Qerndesk("array " + Quoted(Scratch("ARR00001.ARR")) + " --template " +
                          Quoted(Scratch("household.tmt")) + " --json");
  ASSERT_EQ(json.status, 0) << json.errors;
  nlohmann::json got = nlohmann::json::parse(json.out);
  EXPECT_EQ(got["questionnaires"][0]["answers"][4], nullptr);
  EXPECT_EQ(got["questionnaires"][1]["answers"][4], nullptr);
  EXPECT_EQ(got["questionnaires"][2]["answers"][4], 1);
  ASSERT_EQ(Qerndesk("register " + Quoted(Scratch("household.tmt"))).status, 0);
  ASSERT_EQ(Qerndesk("load " + Quoted(Scratch("ARR00001.ARR"))).status, 0);
  ASSERT_EQ(Qerndesk("export --template 'Household survey' --format csv -o " + Quoted(Scratch("out.csv"))).status, 0);
  const std::string csv = ReadHostFile(Scratch("out.csv"));
  std::vector<std::string> fifth;  // the last column but the review, q5
  // The search starts behind the header's CRLF, and each pass takes one row, from at up to the
  // next CRLF. It ends when no CRLF is left.
  for (size_t at = csv.find("\r\n") + 2, end; (end = csv.find("\r\n", at)) != std::string::npos; at = end + 2) {
    // Searching backwards keeps clear of commas in earlier cells. In a row ending ",1," the last
    // comma stands before the empty review and the one before it opens q5, which gives "1". The
    // second search starts at review - 1, or it would find the same comma again.
    const size_t review = csv.rfind(',', end), q5 = csv.rfind(',', review - 1);
    fifth.push_back(csv.substr(q5 + 1, review - q5 - 1));
  }
  EXPECT_EQ(fifth, (std::vector<std::string>{"", "", "1"}));
}

// A text a spreadsheet would run as a formula leaves export with a leading
// quote, and as it is with --csv-raw.
TEST_F(StoreCommandsTest, CsvTextsThatLookLikeFormulasAndCsvRaw) {
  exchange::TemplateDefinition t = Household();
  ASSERT_EQ(Qerndesk("register " + Quoted(Scratch("household.tmt")) + " " + Data("towns.csv")).status, 0);
  storetesting::MadeRecord r = Answered(1, 3);
  // The text also contains double quotes, which CSV doubles with or without --csv-raw, so the two
  // kinds of quoting are checked together.
  r.answers[3].text = "=HYPERLINK(\"http://example.org\")";
  ASSERT_TRUE(storetesting::WriteArrayFile(Scratch("in/ARR00001.ARR"), t, "South", "", {r}));
  ASSERT_EQ(Qerndesk("load " + Quoted(Scratch("in"))).status, 0);
  // The flag is appended straight to the command, hence its leading space.
  for (const std::string flag : {"", " --csv-raw"}) {
    Outcome o = Qerndesk("export --template 'Household survey' --format csv -o " + Quoted(Scratch("f.csv")) + flag);
    ASSERT_EQ(o.status, 0) << o.errors;
    const std::string cell = std::string(flag.empty() ? "'" : "") + "=HYPERLINK(\"\"http://example.org\"\")";
    // The search includes the cell's opening and closing quotes, so with --csv-raw an apostrophe
    // left in front of the equals sign would fail the test.
    EXPECT_NE(ReadHostFile(Scratch("f.csv")).find(",\"" + cell + "\","), std::string::npos)
        << flag << "\n"
        << ReadHostFile(Scratch("f.csv"));
  }
}

TEST_F(StoreCommandsTest, VariablesOfTheDefinitionNameTheColumns) {
  // A store of its own, named with --db. Each command of this test has to repeat it, or it would
  // use the default store, where the template is not registered.
  const std::string db = Scratch("named.db");
  WriteHostFile(Scratch("named.json"), R"({"name": "Named", "questions": [
      {"type": "Integer", "text": "Age", "variable": "age"},
      {"type": "YesNo", "text": "Works?", "variable": "works"}]})");
  Outcome reg = Qerndesk("register --db " + Quoted(db) + " " + Quoted(Scratch("named.json")));
  ASSERT_EQ(reg.status, 0) << reg.errors;
  // The same definition as named.json, in the form the array file needs: type 6 is its Integer and
  // type 7 its YesNo.
  exchange::TemplateDefinition t;
  t.name = "Named";
  t.questions.resize(2);
  t.questions[0].type = 6;
  t.questions[1].type = 7;
  storetesting::MadeRecord r = storetesting::SeededRecord(t, 1);
  r.answers = {{true, 33, 0, {}, ""}, {true, 1, 0, {}, ""}};
  ASSERT_TRUE(storetesting::WriteArrayFile(Scratch("named.arr"), t, "A", "", {r}));
  ASSERT_EQ(Qerndesk("load --db " + Quoted(db) + " " + Quoted(Scratch("named.arr"))).status, 0);
  ASSERT_EQ(
      Qerndesk("export --db " + Quoted(db) + " --template Named --format csv -o " + Quoted(Scratch("n.csv"))).status,
      0);
  const std::string csv = ReadHostFile(Scratch("n.csv"));
  // The variables age and works stand where q1 and q2 would be.
  EXPECT_EQ(csv.substr(0, csv.find("\r\n")),
            "file,palm_user,array,first_stored,last_stored,questionnaire_id,template_version,device,device_name,"
            "handover,status,ignored_rules,interview_start,interview_end,duration,loaded_at,age,works,review");
  // The row's end is 33 for age, 1 for works and an empty review.
  EXPECT_NE(csv.find(",33,1,\r\n"), std::string::npos) << csv;

  // A Palm-user template needs its user.
  ASSERT_EQ(
      Qerndesk("template " + Quoted(Scratch("named.json")) + " --palm-user Anna -o " + Quoted(Scratch("p.tmt"))).status,
      0);
  Outcome palm = Qerndesk("register --db " + Quoted(db) + " " + Quoted(Scratch("p.tmt")));
  EXPECT_EQ(palm.status, 1);
  EXPECT_NE(palm.errors.find("Palm-user form: give its user with --palm-user"), std::string::npos) << palm.errors;
  // With its user given, the Palm-user form is recognised as the template already registered from
  // named.json, which is a success and not an error.
  palm = Qerndesk("register --db " + Quoted(db) + " --palm-user Anna " + Quoted(Scratch("p.tmt")));
  EXPECT_EQ(palm.status, 0) << palm.errors;
  EXPECT_NE(palm.out.find("is registered already"), std::string::npos) << palm.out;

  WriteHostFile(Scratch("bad.json"),
                R"({"name": "Bad", "questions": [{"type": "Integer", "text": "Age", "variable": "2x"}]})");
  // Unlike age and works, the name 2x is refused, and the message quotes it so that it can be
  // found in the definition.
  Outcome bad = Qerndesk("register --db " + Quoted(db) + " " + Quoted(Scratch("bad.json")));
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.errors.find("variable '2x'"), std::string::npos) << bad.errors;
}

// No register command runs here: deliver puts template and classifier into the store itself, and
// the loads that follow depend on that.
TEST_F(StoreCommandsTest, DeliverRegistersAndCollectLoads) {
  exchange::TemplateDefinition t = Household();
  ASSERT_EQ(Qerndesk("classifier " + Data("towns.csv") + " -o " + Quoted(Scratch("towns.cls"))).status, 0);
  Outcome deliver = Qerndesk("deliver --device " + Quoted(root.root()) + " " + Quoted(Scratch("household.tmt")) + " " +
                             Quoted(Scratch("towns.cls")));
  ASSERT_EQ(deliver.status, 0) << deliver.errors;
  EXPECT_NE(deliver.out.find("registered template 'Household survey'"), std::string::npos) << deliver.out;
  EXPECT_NE(deliver.out.find("registered classifier 'towns'"), std::string::npos) << deliver.out;

  // Written where the handheld leaves its array files for the desktop, so that collect finds it
  // there.
  ASSERT_TRUE(storetesting::WriteArrayFile(root.Path("My Documents/Personal/QERN/Sync/ARR00001.ARR"), t, "South", "",
                                           {Answered(1, 2)}));
  // The load works on the collected copy, so the path in the message is the one under the --to
  // folder and not the one on the device.
  Outcome collect =
      Qerndesk("collect --device " + Quoted(root.root()) + " --to " + Quoted(Scratch("collected")) + " --load");
  ASSERT_EQ(collect.status, 0) << collect.errors;
  EXPECT_NE(collect.out.find("loaded " + Scratch("collected") + "/ARR00001.ARR: 1 questionnaires, 1 added"),
            std::string::npos)
      << collect.out;

  // A run that moved its files and was cut off before the store: the next
  // collect --load loads them, though the device has nothing new, and also
  // when the device has no exchange folder at all.
  ASSERT_TRUE(storetesting::WriteArrayFile(Scratch("collected/ARR00002.ARR"), t, "North", "", {Answered(2, 3)}));
  // An empty device is no error: the command says so, goes on to the --to folder and exits with 0.
  // What it loads there includes files that this run did not move.
  collect = Qerndesk("collect --device " + Quoted(root.root()) + " --to " + Quoted(Scratch("collected")) + " --load");
  ASSERT_EQ(collect.status, 0) << collect.errors;
  EXPECT_NE(collect.out.find("no array files in"), std::string::npos) << collect.out;
  EXPECT_NE(collect.out.find("loaded " + Scratch("collected") + "/ARR00002.ARR: 1 questionnaires, 1 added"),
            std::string::npos)
      << collect.out;
  ASSERT_TRUE(storetesting::WriteArrayFile(Scratch("collected/ARR00003.ARR"), t, "West", "", {Answered(3, 4)}));
  // Now the exchange folder itself is gone, which must not keep ARR00003.ARR out of the store
  // either.
  std::filesystem::remove_all(root.Path("My Documents/Personal/QERN/Sync"));
  collect = Qerndesk("collect --device " + Quoted(root.root()) + " --to " + Quoted(Scratch("collected")) + " --load");
  ASSERT_EQ(collect.status, 0) << collect.errors;
  EXPECT_NE(collect.out.find("loaded " + Scratch("collected") + "/ARR00003.ARR: 1 questionnaires, 1 added"),
            std::string::npos)
      << collect.out;
}

// Progress shows on a terminal only, and not with --quiet.
TEST_F(StoreCommandsTest, ProgressOnATerminal) {
  exchange::TemplateDefinition t = Household();
  ASSERT_EQ(Qerndesk("register " + Quoted(Scratch("household.tmt"))).status, 0);
  // Three files with one questionnaire each, which the last progress text adds up to "3/3 files, 3
  // questionnaires".
  for (int k = 1; k <= 3; ++k)
    ASSERT_TRUE(storetesting::WriteArrayFile(Scratch("in/" + std::to_string(k) + ".arr"), t, "S", "",
                                             {Answered(static_cast<uint32_t>(k), k)}));
  for (bool quiet : {false, true}) {
    int terminal = -1;
    // forkpty gives the child a new pseudo-terminal as its standard streams, and the parent reads
    // from the other end what the child writes there. Through a pipe the program would show no
    // progress.
    pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Only stderr stays on the terminal.
      std::freopen("/dev/null", "w", stdout);
      // No shell stands between here and the program, so the paths go in without quotes.
      const std::string program = QERNDESK_PROGRAM, folder = Scratch("in");
      if (quiet)
        execl(program.c_str(), program.c_str(), "load", "--quiet", folder.c_str(), static_cast<char*>(nullptr));
      else
        execl(program.c_str(), program.c_str(), "load", folder.c_str(), static_cast<char*>(nullptr));
      // Reached when execl fails. _exit ends the child at once, without running the exit handlers
      // or flushing the buffers it copied from the test process.
      _exit(127);
    }
    std::string seen;
    char buffer[1024];
    // Reading comes before waitpid, since a child facing a full terminal buffer would block and
    // not end. On Linux the read fails with an error, not 0, once the child has closed its side,
    // so the loop stops at both.
    for (ssize_t n; (n = ::read(terminal, buffer, sizeof buffer)) > 0;) seen.append(buffer, static_cast<size_t>(n));
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(terminal);
    EXPECT_TRUE(WIFEXITED(status));
    if (quiet)
      EXPECT_EQ(seen.find("files"), std::string::npos) << seen;
    else
      EXPECT_NE(seen.find("3/3 files, 3 questionnaires"), std::string::npos) << seen;
    // The second round finds every file loaded: make them new again.
    std::system(("rm -f '" + root.desktop() + "/survey.db'*").c_str());
    // The registered template went with the deleted store, and the next round's load needs it.
    ASSERT_EQ(Qerndesk("register " + Quoted(Scratch("household.tmt"))).status, 0);
  }
}

// collect takes a manifest with its file under the file's new name, and a
// rerun finishes what a killed collect left at each step: the file copied but
// not its manifest, and the device's manifest removed but not its file.
TEST_F(StoreCommandsTest, CollectMovesTheManifestWithItsFile) {
  exchange::TemplateDefinition t = Household();
  // Both end in a slash, so file names are simply appended.
  const std::string sync = root.Path("My Documents/Personal/QERN/Sync/"), to = Scratch("to/");
  const std::string collect = "collect --device " + Quoted(root.root()) + " --to " + Quoted(to);
  storetesting::MadeHandOver h;
  // No template is registered in this test and the hash is a made-up one of the right length: a
  // plain collect needs neither.
  ASSERT_TRUE(storetesting::WriteArrayFileWithManifest(sync + "ARR00001.ARR", t, "S", "", {Answered(1, 1)},
                                                       std::string(64, 'a'), h));
  // DIR holds an ARR00001.ARR already, and a manifest whose file was deleted: both names are taken.
  WriteHostFile(to + "ARR00001.ARR", "another file");
  // Number 1 is taken by a file and number 2 by a manifest alone, so the collected pair has to
  // become ARR00003.ARR. Reusing number 2 would put the file beside a manifest that is not its
  // own.
  WriteHostFile(to + "ARR00002.ARR.manifest", "{}");
  Outcome o = Qerndesk(collect);
  ASSERT_EQ(o.status, 0) << o.errors;
  EXPECT_FALSE(HostFileExists(sync + "ARR00001.ARR.manifest"));
  EXPECT_EQ(ReadHostFile(to + "ARR00002.ARR.manifest"), "{}");
  nlohmann::json m = nlohmann::json::parse(ReadHostFile(to + "ARR00003.ARR.manifest"));
  EXPECT_EQ(m["array_file"]["name"], "ARR00001.ARR");  // as the device named it
  // The manifest keeps the device's name for the file and gains the path it was moved to, so the
  // two can still be matched after the renaming.
  EXPECT_EQ(m["collected"]["to"], to + "ARR00003.ARR");

  // Killed after the file was copied: its manifest is put beside it now.
  ASSERT_TRUE(storetesting::WriteArrayFileWithManifest(sync + "ARR00001.ARR", t, "S", "", {Answered(2, 2)},
                                                       std::string(64, 'a'), h));
  // The copy has the same bytes as the device's file, and by that collect can tell it from a
  // stranger like the ARR00001.ARR above. It finishes the move instead of making a second copy as
  // ARR00005.ARR.
  WriteHostFile(to + "ARR00004.ARR", ReadHostFile(sync + "ARR00001.ARR"));
  o = Qerndesk(collect);
  ASSERT_EQ(o.status, 0) << o.errors;
  EXPECT_TRUE(HostFileExists(to + "ARR00004.ARR.manifest"));
  EXPECT_FALSE(HostFileExists(to + "ARR00005.ARR"));
  EXPECT_FALSE(HostFileExists(sync + "ARR00001.ARR"));

  // Killed after the device's manifest went: the file goes, DIR's manifest stays.
  ASSERT_TRUE(storetesting::WriteArrayFile(sync + "ARR00001.ARR", t, "S", "", {Answered(2, 2)}));
  // Read before the run to show that the manifest already collected is not rewritten, not even
  // with a new time.
  const std::string kept = ReadHostFile(to + "ARR00004.ARR.manifest");
  o = Qerndesk(collect);
  ASSERT_EQ(o.status, 0) << o.errors;
  EXPECT_EQ(ReadHostFile(to + "ARR00004.ARR.manifest"), kept);
  EXPECT_FALSE(HostFileExists(sync + "ARR00001.ARR"));
  EXPECT_FALSE(HostFileExists(to + "ARR00005.ARR"));
}

// The hand-over manifests from the device to the reconciliation: collect
// moves each with its file, load checks and keeps them, and report
// --reconcile names a hand-over that never arrived, a file deleted between
// collect and load, a file collected twice and a manifest edited by hand.
TEST_F(StoreCommandsTest, ReconcileNamesWhatTheManifestsMiss) {
  exchange::TemplateDefinition t = Household();
  ASSERT_EQ(Qerndesk("register " + Quoted(Scratch("household.tmt"))).status, 0);
  // The registered version's hash: that of the template file's plain form, as the handheld's import keeps it.
  const std::string hash = exchange::Sha256Hex(ReadHostFile(Scratch("household.tmt")));
  const std::string sync = root.Path("My Documents/Personal/QERN/Sync/");
  // Puts one array file and its manifest on the device, as file number `file` of the `files` in
  // hand-over `sequence`. Each seed becomes one questionnaire, in the order given.
  auto handOver = [&](const std::string& name, std::vector<uint32_t> seeds, int64_t sequence, int64_t file,
                      int64_t files) {
    std::vector<storetesting::MadeRecord> records;
    for (uint32_t seed : seeds) records.push_back(Answered(seed, static_cast<int32_t>(seed)));
    storetesting::MadeHandOver h;
    h.deviceName = "Anna";
    h.sequence = sequence;
    h.file = file;
    h.files = files;
    // The sequence number is the last digit of the day: hand-over 1 is written on 2026-12-11,
    // hand-over 4 on 2026-12-14. This works for the single digits 1 to 9.
    h.written = "2026-12-1" + std::to_string(sequence) + "T18:00:00";
    // A failed ASSERT here leaves just this lambda, and the test itself goes on.
    ASSERT_TRUE(storetesting::WriteArrayFileWithManifest(sync + name, t, "South", "", records, hash, h));
  };
  // Hand-over 1: two files; both are collected with their manifests.
  handOver("ARR00001.ARR", {1, 2}, 1, 1, 2);
  handOver("ARR00002.ARR", {3}, 1, 2, 2);
  // Kept in memory before collect moves the files away, to be put back later as the restored
  // backup.
  const std::string device = ReadHostFile(sync + "ARR00001.ARR"),
                    manifest = ReadHostFile(sync + "ARR00001.ARR.manifest");
  Outcome collect = Qerndesk("collect --device " + Quoted(root.root()) + " --to " + Quoted(Scratch("first")));
  ASSERT_EQ(collect.status, 0) << collect.errors;
  EXPECT_FALSE(HostFileExists(sync + "ARR00001.ARR.manifest"));
  nlohmann::json collected = nlohmann::json::parse(ReadHostFile(Scratch("first/ARR00001.ARR.manifest")));
  EXPECT_EQ(collected["handover"]["sequence"], 1);
  EXPECT_EQ(collected["collected"]["to"], Scratch("first/ARR00001.ARR"));
  // The time is that of the run, so just its length is checked.
  EXPECT_EQ(collected["collected"]["at"].get<std::string>().size(), 24u);
  Outcome load = Qerndesk("load " + Quoted(Scratch("first")));
  ASSERT_EQ(load.status, 0) << load.errors;
  EXPECT_NE(load.out.find("1 added, 0 already in the store (hand-over 1 of handheld 'Anna', file 2 of 2)"),
            std::string::npos)
      << load.out;
  Outcome clean = Qerndesk("report --reconcile");
  EXPECT_EQ(clean.status, 0) << clean.out << clean.errors;
  // The 1 after "seen" is the hand-over's number and not a count; with two of them the report says
  // "seen 1, 2". The 3 questionnaires are the 2 + 1 of its two files.
  EXPECT_NE(clean.out.find("handheld 'Anna' 0123456789abcdef0123456789abcdef: hand-overs seen 1; 3 questionnaires"),
            std::string::npos)
      << clean.out;
  EXPECT_NE(clean.out.find("everything is accounted for"), std::string::npos);

  // The device's first file comes back (a restored backup) and is collected again elsewhere.
  WriteHostFile(sync + "ARR00001.ARR", device);
  WriteHostFile(sync + "ARR00001.ARR.manifest", manifest);
  // Hand-over 2: its file is deleted between collect and load. Hand-over 3
  // never arrives. Hand-over 4's manifest is edited by hand.
  handOver("ARR00002.ARR", {4, 5}, 2, 1, 1);
  // The step from 2 to 4 is the gap in which hand-over 3 is missed.
  handOver("ARR00004.ARR", {6}, 4, 1, 1);
  std::string changed = ReadHostFile(sync + "ARR00004.ARR.manifest");
  // The searched text is 15 characters long, so at is the first digit of the first record's hash.
  // This relies on the manifest having no space after the colon.
  const size_t at = changed.find("\"record_hash\":\"") + 15;
  // The digit is certain to change and stays a hex digit, so the manifest is still well formed and
  // fails by its content alone.
  changed[at] = changed[at] == '0' ? '1' : '0';
  WriteHostFile(sync + "ARR00004.ARR.manifest", changed);
  // A second folder, so the restored ARR00001.ARR lies in both and can be counted as having
  // arrived twice.
  collect = Qerndesk("collect --device " + Quoted(root.root()) + " --to " + Quoted(Scratch("second")));
  ASSERT_EQ(collect.status, 0) << collect.errors;
  ASSERT_TRUE(HostFileExists(Scratch("second/ARR00002.ARR.manifest")));
  // Just the array file goes. Its manifest stays and is the store's sole evidence of the two
  // questionnaires in hand-over 2.
  std::filesystem::remove(Scratch("second/ARR00002.ARR"));
  load = Qerndesk("load " + Quoted(Scratch("second")));
  EXPECT_EQ(load.status, 1);
  // The restored file is recognised although its path is new, so its questionnaires are not added
  // again.
  EXPECT_NE(load.out.find("skipped " + Scratch("second/ARR00001.ARR") + ": already loaded"), std::string::npos)
      << load.out;
  EXPECT_NE(load.errors.find(Scratch("second/ARR00002.ARR.manifest") +
                             ": its array file ARR00002.ARR is not beside it; its 2 questionnaires"),
            std::string::npos)
      << load.errors;
  EXPECT_NE(load.errors.find(Scratch("second/ARR00004.ARR") +
                             ": refused, nothing loaded: its manifest ARR00004.ARR.manifest does not match it"),
            std::string::npos)
      << load.errors;

  Outcome report = Qerndesk("report --reconcile");
  EXPECT_EQ(report.status, 1);
  // The second copy of ARR00001.ARR counts as an arrival although load skipped it. The refused
  // hand-over 4 is not among those seen but listed as refused, with its reason.
  for (const std::string& line : std::vector<std::string>{
           "hand-overs seen 1, 2", "  hand-over 3: never arrived\n", "  hand-over 2: 0 of its 1 files arrived (none)\n",
           "  hand-over 1, file 1: arrived 2 times:\n    " + Scratch("first/ARR00001.ARR") + "\n    " +
               Scratch("second/ARR00001.ARR") + "\n",
           "  hand-over 2, file 1, questionnaire 2 (KOD 2): not in the store, its array file was not beside its "
           "manifest",
           "refused: " + Scratch("second/ARR00004.ARR") + ": its manifest ARR00004.ARR.manifest does not match it",
           "not everything is accounted for"})
    EXPECT_NE(report.out.find(line), std::string::npos) << line << "\n" << report.out;
  Outcome json = Qerndesk("report --reconcile --json");
  EXPECT_EQ(json.status, 1);
  nlohmann::json r = nlohmann::json::parse(json.out);
  EXPECT_EQ(r["accountedFor"], false);
  EXPECT_EQ(r["devices"][0]["missing"], nlohmann::json::array({3}));
  // Questionnaires 4 and 5 of hand-over 2. The one in the refused file is not counted here.
  EXPECT_EQ(r["devices"][0]["notInStore"].size(), 2u);
  EXPECT_EQ(r["refused"][0]["sequence"], 4);

  // The paradata: one row per questionnaire loaded with a manifest, the file collected twice once.
  // As the README shows it, in the desktop folder.
  const ProgramRun run =
      RunShell("cd " + Quoted(root.desktop()) + " && '" + QERNDESK_PROGRAM + "' export --paradata paradata.csv");
  const Outcome paradata{run.status, run.out, run.err};
  ASSERT_EQ(paradata.status, 0) << paradata.errors;
  EXPECT_NE(paradata.out.find("exported the paradata of 3 questionnaires"), std::string::npos) << paradata.out;
  const std::string csv = ReadHostFile(Scratch("paradata.csv"));
  EXPECT_EQ(csv.substr(0, csv.find("\r\n")),
            "questionnaire_id,template,template_version,device,device_name,palm_user,handover,handover_file,position,"
            "kod,key,status,ignored_rules,first_stored,last_stored,answers,interview_start,interview_end,"
            "active_seconds,corrections,handover_written,collected_at,loaded_at,file");
  // The row of the questionnaire in ARR00002.ARR. After the device name come an empty Palm user,
  // hand-over 1, file 2, position 1, KOD 1, an empty key, the status and no ignored rules.
  EXPECT_NE(csv.find(",Household survey,1,0123456789abcdef0123456789abcdef,Anna,,1,2,1,1,,correct,,"),
            std::string::npos)
      << csv;
  // In the header's order: 5 answers, start and end of the interview, 610 active seconds, 2
  // corrections, and the time of hand-over 1 as handOver wrote it.
  EXPECT_NE(csv.find(",5,2026-12-01T00:00:14,2026-12-01T00:05:14,610,2,2026-12-11T18:00:00,"), std::string::npos)
      << csv;
  // --paradata has one form, so giving --format with it is a wrong command line.
  EXPECT_EQ(Qerndesk("export --paradata " + Quoted(Scratch("p.csv")) + " --format csv").status, 2);
}

}  // namespace

namespace {

// A template file with codes no answer can carry (a peer's, or one made
// before the definitions refused them) is registered with the handheld
// import's warning for each.
TEST_F(StoreCommandsTest, RegisterWarnsOfCodesNoAnswerCanCarry) {
  exchange::TemplateDefinition t;
  t.name = "Codes";
  exchange::QuestionDefinition single, many;
  single.type = 1;
  single.text = "Pick";
  // 65535 is 0xFFFF, the Word that stands for no answer in an array file. Choosing this
  // alternative could not be told from leaving the question open.
  single.alternatives = {{1, 0, 0, "One"}, {65535, 0, 0, "None"}};
  many.type = 5;
  many.text = "Several";
  // 513 is the first code past the 512 a multiple-choice question can carry, while 1 is within the
  // range and draws no complaint.
  many.alternatives = {{1, 0, 0, "A"}, {513, 0, 0, "Too far"}};
  t.questions = {single, many};
  ASSERT_TRUE(exchange::WriteTemplateFile(Scratch("codes.tmt"), t));
  Outcome reg = Qerndesk("register " + Quoted(Scratch("codes.tmt")));
  // The codes are warned of and not refused: the template is registered and the exit code stays 0,
  // with the warnings in errors.
  EXPECT_EQ(reg.status, 0) << reg.errors;
  EXPECT_NE(
      reg.errors.find("warning: " + Scratch("codes.tmt") +
                      ": question 1: alternative code 65535 cannot be chosen, it means no answer in an array file"),
      std::string::npos)
      << reg.errors;
  EXPECT_NE(reg.errors.find("question 2: alternative code 513 cannot be chosen, multiple-choice codes are 1 to 512"),
            std::string::npos)
      << reg.errors;
}

}  // namespace
