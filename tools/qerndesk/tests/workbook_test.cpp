// qerndesk build and check on the workbooks of workbooks/ (each described in
// its README) and on the sample survey's: the same files as the JSON
// definitions give, the same from every spreadsheet form, every problem named
// by its cell, and the files imported by the handheld.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "handheld/base/peer.h"
#include "handheld/engine/template.h"
#include "handheld/shell/testing/handover_report_testing.h"
#include "handheld/store/testing/store_testing.h"
#include "handheld/sync/import.h"
#include "handheld/sync/template_file.h"
#include "platform/device/testing/host_files.h"
#include "platform/device/testing/program.h"
#include "platform/device/testing/temp_folder.h"

namespace {

// Runs the qerndesk program as a separate process and holds its exit status, its two output
// streams and the files it writes against what is expected. Qerndesk() does the run and returns an
// Outcome, while Workbook(), Sample() and the temporary folders supply paths, quoted for the
// shell. Built files are compared with reference files made from the JSON and CSV definitions, or
// parsed and looked into. In these tests status 0 is success, 1 a refused workbook or a failed
// test in it, and 2 a wrong command line. One test goes further and loads the built files through
// the handheld's import inside the test process.
struct Outcome {
  int status;
  std::string out, errors;
};

// The arguments are pasted into the shell line as they are, so one string can hold a command,
// several options and their values. Any path in it has to go through Quoted() first, or the shell
// would split it at a space.
Outcome Qerndesk(const std::string& arguments) {
  const ProgramRun run = RunShell(std::string("'") + QERNDESK_PROGRAM + "' " + arguments);
  return {run.status, run.out, run.err};
}

// Single quotes keep the shell from splitting or expanding the path. This holds for paths that
// have no single quote of their own.
std::string Quoted(const std::string& path) { return "'" + path + "'"; }
std::string Workbook(const std::string& name) { return std::string(WORKBOOKS) + "/" + name; }
std::string Sample(const std::string& name) { return std::string(SAMPLES) + "/" + name; }

// A spreadsheet file written from one of workbooks/ by the writer script.
void WriteSpreadsheet(const std::string& folder, const std::string& output, const std::string& extra = "") {
  // extra is left unquoted so that it can carry an option and its value as two words, as in
  // "--date survey!H3". When it is empty the command merely ends in a space.
  ProgramRun run = RunShell(std::string(QERN_SYSTEM_PYTHON) + " " + Quoted(Workbook("write_workbook.py")) + " " +
                            Quoted(folder) + " " + Quoted(output) + " " + extra);
  // A fatal assertion leaves just this function, and needs it to return void. The calling test
  // goes on, and stops at its own check of the build that reads the file.
  ASSERT_EQ(run.status, 0) << run.err;
}

// GoogleTest makes a new fixture object for each test, so each has its own scratch folder and
// cannot pick up files another test left behind.
class WorkbookTest : public ::testing::Test {
 protected:
  // Gives the path only and creates nothing, so a test can also use it to check that a file or
  // folder was not made.
  std::string Out(const std::string& name) const { return scratch.path() + "/" + name; }
  ScopedTempFolder scratch{"qern-workbook"};
};

// The reference files ref.tmt and ref.cls come from the template and classifier commands. Both
// workbooks, and then the JSON that build itself wrote, must lead back to the same bytes.
TEST_F(WorkbookTest, SampleWorkbookBuildsTheSampleDefinitionsBytes) {
  // The committed workbook and one written afresh by openpyxl read the same.
  ProgramRun written = RunShell(std::string(QERN_SYSTEM_PYTHON) + " " + Quoted(Sample("household_workbook.py")) + " " +
                                Quoted(Out("household.xlsx")));
  ASSERT_EQ(written.status, 0) << written.err;
  ASSERT_EQ(Qerndesk("template " + Quoted(Sample("household.json")) + " -o " + Quoted(Out("ref.tmt"))).status, 0);
  // A CSV list is given its name on the command line. It has to be Settlements, the name under
  // which build writes the same classifier further down.
  ASSERT_EQ(
      Qerndesk("classifier " + Quoted(Sample("settlements.csv")) + " --name Settlements -o " + Quoted(Out("ref.cls")))
          .status,
      0);
  Outcome built = Qerndesk("build " + Quoted(Sample("household.xlsx")) + " -o " + Quoted(Out("committed")));
  ASSERT_EQ(built.status, 0) << built.errors;
  // A successful build leaves standard error empty, so even a warning would fail here.
  EXPECT_EQ(built.errors, "");
  // Standard output lists the template first and then the classifier, one path to a line. The JSON
  // files written beside them are read below but are not listed.
  EXPECT_EQ(built.out, Out("committed") + "/household.tmt\n" + Out("committed") + "/Settlements.cls\n");
  // The fresh one lies elsewhere: its classifier file is looked for beside it.
  WriteHostFile(Out("settlements.csv"), ReadHostFile(Sample("settlements.csv")));
  ASSERT_EQ(Qerndesk("build " + Quoted(Out("household.xlsx")) + " -o " + Quoted(Out("fresh"))).status, 0);
  const std::string reference = ReadHostFile(Out("ref.tmt"));
  // Comparing inside EXPECT_TRUE keeps a failure from printing two whole binary files, which
  // EXPECT_EQ would do.
  EXPECT_TRUE(ReadHostFile(Out("committed/household.tmt")) == reference);
  EXPECT_TRUE(ReadHostFile(Out("fresh/household.tmt")) == reference);
  EXPECT_TRUE(ReadHostFile(Out("committed/Settlements.cls")) == ReadHostFile(Out("ref.cls")));
  EXPECT_TRUE(ReadHostFile(Out("fresh/household.json")) == ReadHostFile(Out("committed/household.json")));
  // The JSON beside the template is a definition `template` reads: one format.
  ASSERT_EQ(Qerndesk("template " + Quoted(Out("committed/household.json")) + " -o " + Quoted(Out("again.tmt"))).status,
            0);
  EXPECT_TRUE(ReadHostFile(Out("again.tmt")) == reference);
  // No --name is given this time, unlike the run on the CSV list, and the result must still be the
  // same bytes.
  ASSERT_EQ(
      Qerndesk("classifier " + Quoted(Out("committed/Settlements.classifier.json")) + " -o " + Quoted(Out("again.cls")))
          .status,
      0);
  EXPECT_TRUE(ReadHostFile(Out("again.cls")) == ReadHostFile(Out("ref.cls")));
  // The Palm-user form, as `template --palm-user` writes it.
  ASSERT_EQ(
      Qerndesk("build " + Quoted(Sample("household.xlsx")) + " --palm-user Anna -o " + Quoted(Out("palm"))).status, 0);
  ASSERT_EQ(Qerndesk("template " + Quoted(Sample("household.json")) + " --palm-user Anna -o " + Quoted(Out("palm.tmt")))
                .status,
            0);
  EXPECT_TRUE(ReadHostFile(Out("palm/household.tmt")) == ReadHostFile(Out("palm.tmt")));
  nlohmann::json definition = nlohmann::json::parse(ReadHostFile(Out("committed/household.json")));
  // The array counts from 0, so entry 7 is the question that the paper form prints as number 8.
  EXPECT_EQ(definition["questions"][7]["variable"], "age");

  Outcome checked = Qerndesk("check " + Quoted(Sample("household.xlsx")));
  EXPECT_EQ(checked.status, 0) << checked.errors;
  // The whole line is compared, so adding a question, rule or test to the sample workbook means
  // changing these counts too. The word "classifiers" stays plural even for 1.
  EXPECT_EQ(checked.out, Sample("household.xlsx") + ": 36 questions, 6 rules, 1 classifiers, 3 tests; sound\n");
}

// The CSV folder is the reference. The .xlsx and .ods files are written from that same folder, so
// a difference in the results can only come from the writing or reading of a form.
TEST_F(WorkbookTest, EveryFormOfAWorkbookReadsTheSame) {
  // CSV folder, .xlsx by openpyxl, .ods with repeated, covered and annotated cells.
  for (const char* name : {"languages", "relevant"}) {
    WriteSpreadsheet(Workbook(name), Out(std::string(name) + ".xlsx"));
    WriteSpreadsheet(Workbook(name), Out(std::string(name) + ".ods"));
    // Both workbooks build into the one folder csv. They do not collide, because the files take
    // the workbook's name: csv/languages.tmt and csv/relevant.tmt.
    Outcome csv = Qerndesk("build " + Quoted(Workbook(name)) + " -o " + Quoted(Out("csv")));
    ASSERT_EQ(csv.status, 0) << csv.errors;
    for (const char* form : {".xlsx", ".ods"}) {
      // The suffix .out keeps the output folder apart from the input, since languages.xlsx is
      // already a file in the same scratch folder.
      std::string folder = Out(std::string(name) + form + ".out");
      Outcome built = Qerndesk("build " + Quoted(Out(name + std::string(form))) + " -o " + Quoted(folder));
      ASSERT_EQ(built.status, 0) << name << form << ": " << built.errors;
      // The form's extension does not reach the output name: languages.xlsx and languages.ods both
      // give languages.tmt, as the CSV folder does.
      EXPECT_EQ(ReadHostFile(folder + "/" + name + ".tmt"), ReadHostFile(Out("csv/" + std::string(name) + ".tmt")))
          << name << form;
      EXPECT_EQ(ReadHostFile(folder + "/" + name + ".json"), ReadHostFile(Out("csv/" + std::string(name) + ".json")))
          << name << form;
    }
  }
}

// The writer is told to put a date in survey!H3, and the error must name the file, the sheet and
// that cell, in both spreadsheet forms.
TEST_F(WorkbookTest, DatesAreRefusedWithTheirCell) {
  WriteSpreadsheet(Workbook("languages"), Out("dated.xlsx"), "--date survey!H3");
  WriteSpreadsheet(Workbook("languages"), Out("dated.ods"), "--date survey!H3");
  for (const char* form : {"dated.xlsx", "dated.ods"}) {
    Outcome r = Qerndesk("check " + Quoted(Out(form)));
    EXPECT_EQ(r.status, 1) << form;
    EXPECT_NE(r.errors.find(Out(form) + ": survey!H3: holds a date"), std::string::npos) << r.errors;
  }
  // These four bytes open a zip entry, and .xlsx and .ods files are zips. The file therefore
  // starts as a workbook would and fails only when read further.
  WriteHostFile(Out("broken.xlsx"), "PK\x03\x04 not really a zip");
  Outcome broken = Qerndesk("check " + Quoted(Out("broken.xlsx")));
  EXPECT_EQ(broken.status, 1);
  EXPECT_NE(broken.errors.find("not an .xlsx or .ods workbook"), std::string::npos) << broken.errors;
}

// Every error of a workbook at once, each with its cell and, for a slip of
// the pen, the nearest name; nothing is written.
TEST_F(WorkbookTest, ErrorsNameTheirCells) {
  // One workbook folder and the messages its build must give. The loop puts the workbook's path
  // and ": " before each line and searches for the result, so a line may be just the start of a
  // longer message, and the order of messages is not tested.
  struct Case {
    const char* workbook;
    std::vector<std::string> lines;
  };
  // In many_errors the first eight lines are the errors that the ninth counts, so a new mistake in
  // that workbook changes the total as well. In code_page the two escaped bytes are the UTF-8 form
  // of U+0141, the character named after them.
  const std::vector<Case> cases = {
      {"many_errors",
       {"choices!D1: 'txt' is no column of the choices sheet; did you mean text?", "choices!B4: 'x' is no whole number",
        "survey!A3: 'integr' is no question type; did you mean integer?",
        "survey!A4: list colour is not in the choices sheet; did you mean colours?",
        "survey!D5: 'maybe': required is yes or no", "survey!F2: ${colur} is not a question; did you mean ${colour}?",
        "choices!B3: must be a whole number from 1 to 512 (the codes of a multiple choice, list fruit)",
        "rules!B2: ${agee} is not a question; did you mean ${age}?", "8 errors; nothing was written"}},
      {"codes",
       {"choices!B2: must be a whole number from 1 to 512", "choices!B3: must be a whole number from 0 to 65534"}},
      {"code_page", {"choices!C3: the character '\xC5\x81' (U+0141) cannot be written in code page 1252"}},
      {"names",
       {"survey!B2: the name 'to' is a reserved word in SPSS; use 'q1_to'", "survey!B3: the name 'file' is taken"}},
      {"forms",
       {"survey!E2: a constraint speaks of the answer as '.'", "survey!G3: a Text question's jump cannot depend on",
        "survey!G6: a decimal answer cannot be told apart this way",
        "survey!F5: cannot become a jump: a question can be skipped only by the answer of the question right above "
        "it: write ${p} = 1, ${p} in 1, 2, ${p} >= 18 (=, <>, <, >, <=, >=, in, not in) or ${p} is answered, with "
        "${p} that question (here ${smokes})",
        "rules!B2: ${smokes} is a YesNo question: the handheld's rules compare only integer and decimal answers"}},
      {"translation",
       {"choices!D3: label::Russian is empty, but label is given in English; every language needs its own text",
        "survey!D3: label::Russian is empty"}},
  };
  for (const Case& c : cases) {
    Outcome r = Qerndesk("build " + Quoted(Workbook(c.workbook)) + " -o " + Quoted(Out(c.workbook)));
    EXPECT_EQ(r.status, 1) << c.workbook;
    for (const std::string& line : c.lines)
      EXPECT_NE(r.errors.find(Workbook(c.workbook) + ": " + line), std::string::npos)
          << c.workbook << " lacks: " << line << "\n"
          << r.errors;
    // Not even the output folder may exist after a refused build, so the errors have to be found
    // before anything is created.
    EXPECT_FALSE(HostFileExists(Out(c.workbook))) << c.workbook;
    // check finds the same, under its own name.
    std::string checked = Qerndesk("check " + Quoted(Workbook(c.workbook))).errors;
    // Both prefixes are 15 characters long, so the replacement keeps the length. The position
    // needs no step forward, because the text put in no longer matches and the next search passes
    // it.
    for (size_t at = 0; (at = checked.find("qerndesk check:", at)) != std::string::npos;)
      checked.replace(at, 15, "qerndesk build:");
    // The complete error texts are compared, so the order and number of messages must agree
    // between check and build, which the search for single lines above does not test.
    EXPECT_EQ(checked, r.errors) << c.workbook;
  }
  // A missing workbook argument and an unknown option are errors of the command line and give 2.
  // The absent file below is named by a well-formed command and gives 1.
  EXPECT_EQ(Qerndesk("build").status, 2);
  EXPECT_EQ(Qerndesk("build " + Quoted(Workbook("languages")) + " --colour red").status, 2);
  Outcome missing = Qerndesk("check " + Quoted(Out("none.xlsx")));
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.errors.find("none.xlsx: no such file or folder"), std::string::npos) << missing.errors;
}

// Without --language the English columns are used and the file is languages.json. With it the
// language joins the name, as in languages.Russian.json, so two languages can share a folder.
TEST_F(WorkbookTest, LanguagesWriteOneTemplateEach) {
  Outcome english = Qerndesk("build " + Quoted(Workbook("languages")) + " -o " + Quoted(Out("en")));
  ASSERT_EQ(english.status, 0) << english.errors;
  // The language is typed in lower case here, yet the file read below is called languages.Russian,
  // so case does not matter in the match and the output takes the other spelling.
  Outcome russian = Qerndesk("build " + Quoted(Workbook("languages")) + " --language russian -o " + Quoted(Out("ru")));
  ASSERT_EQ(russian.status, 0) << russian.errors;
  nlohmann::json en = nlohmann::json::parse(ReadHostFile(Out("en/languages.json")));
  nlohmann::json ru = nlohmann::json::parse(ReadHostFile(Out("ru/languages.Russian.json")));
  EXPECT_EQ(en["name"], "Health");
  // JSON text is UTF-8, so these Cyrillic letters take two bytes each, while the template file
  // checked below holds one byte for each letter.
  EXPECT_EQ(ru["name"], "\xD0\x97\xD0\xB4\xD0\xBE\xD1\x80\xD0\xBE\xD0\xB2\xD1\x8C\xD0\xB5");  // Здоровье
  EXPECT_EQ(ru["questions"][1]["comment"], "\xD0\x9F\xD0\xBE\xD0\xBB\xD0\xBD\xD1\x8B\xD1\x85 \xD0\xBB\xD0\xB5\xD1\x82");
  // Russian in its own code page (1251): "Пол" is CF EE EB.
  EXPECT_NE(ReadHostFile(Out("ru/languages.Russian.tmt")).find("\xCF\xEE\xEB"), std::string::npos);
  EXPECT_NE(ReadHostFile(Out("en/languages.tmt")).find("Female"), std::string::npos);
  // The README's example, in both its languages.
  for (const char* language : {"", " --language Russian"}) {
    // Both runs write into the same folder readme. The Russian files carry the language in their
    // name, so the second run leaves those of the first in place.
    Outcome r = Qerndesk("build " + Quoted(Workbook("readme")) + language + " -o " + Quoted(Out("readme")));
    EXPECT_EQ(r.status, 0) << r.errors;
  }
  nlohmann::json readme = nlohmann::json::parse(ReadHostFile(Out("readme/readme.Russian.json")));
  // The expected text is parsed before it is compared, so spacing and the order of keys do not
  // matter, but the order of the two conditions does.
  EXPECT_EQ(readme["rules"][0]["conditions"], nlohmann::json::parse(R"([{"item": 2, "operator": "less", "value": 18},
                                      {"item": 4, "operator": "greater", "value": 20}])"));
  // A language the workbook does not have, with the nearest one.
  Outcome german = Qerndesk("build " + Quoted(Workbook("languages")) + " --language Rusian -o " + Quoted(Out("de")));
  // An unknown language is status 1 and not 2, because it can be judged only after the workbook's
  // columns have been read.
  EXPECT_EQ(german.status, 1);
  EXPECT_NE(german.errors.find("--language: the workbook has no columns in Rusian; did you mean Russian?"),
            std::string::npos)
      << german.errors;
}

// Conditions on when a question applies must come out as jumps on the question before it, because
// the definition stores where to go next and not when to show.
TEST_F(WorkbookTest, RelevanceBecomesNavigation) {
  ASSERT_EQ(Qerndesk("build " + Quoted(Workbook("relevant")) + " -o " + Quoted(Out("r"))).status, 0);
  nlohmann::json d = nlohmann::json::parse(ReadHostFile(Out("r/relevant.json")));
  // Under 18 skips marital status and children.
  EXPECT_EQ(d["questions"][0]["navigation"], nlohmann::json::parse(R"([{"from": null, "to": 17, "next": 4}])"));
  // The single value 98 becomes a range from 98 to 98. Without it the "don't know" answer would
  // lie outside the permitted intervals 0 to 10 and 20 to 30.
  EXPECT_EQ(d["questions"][2]["ranges"],
            nlohmann::json::parse(R"([{"from": 0, "to": 10}, {"from": 20, "to": 30}, {"from": 98, "to": 98}])"));
  EXPECT_EQ(d["questions"][2]["dont_know"], 98);               // which the store keeps for the exports
  EXPECT_EQ(d["questions"][3]["alternatives"][1]["next"], 6);  // "No" skips the job
  EXPECT_EQ(d["questions"][5]["blankJump"], "end");            // no income: no note
}

// workbook -> template -> the handheld's import and template model.
TEST(WorkbookRoundTrip, SampleWorkbookImportsOnTheHandheld) {
  TestDevice device;
  const std::string sync = device.Path("My Documents/Personal/QERN/Sync");
  Outcome built = Qerndesk("build " + Quoted(Sample("household.xlsx")) + " -o " + Quoted(sync));
  ASSERT_EQ(built.status, 0) << built.errors;
  // Takes away the JSON definitions that build writes beside its results, leaving the template and
  // classifier files for the import. The star stands outside the quotes so that the shell expands
  // it.
  RunShell("rm -f " + Quoted(sync) + "/*.json");
  ImportOutcome imports;
  ASSERT_TRUE(ImportAndReport(SyncFolder, imports));
  int32_t kod = imports.lastTemplateKod;
  // Comparing the whole list shows that exactly one classifier was stored, and under the right
  // name.
  EXPECT_EQ(device.Rows("select name from codetbls"), std::vector<std::string>{"Settlements"});
  Template loaded;
  ASSERT_TRUE(loaded.Load(kod, true));
  EXPECT_EQ(loaded.name, u"Household living conditions 2027");
  ASSERT_EQ(loaded.questionCount(), 36);
  EXPECT_EQ(loaded.keyQuestion, 0);
  // Targets in the loaded template count from 0. With 36 questions the last index is 35, so 36
  // lies just past it and means the end.
  EXPECT_EQ(loaded.questions[5].alternatives[1].navTarget, 36);  // a refusal ends it
  // Index 9 is the tenth question, which agrees with the paper form's "If the answer is 15 to 17:
  // go to question 10."
  EXPECT_EQ(loaded.questions[7].navigationRanges[0].navTarget, 9);
  // In the same way 18 is the nineteenth question, printed as "If left blank: go to question 19."
  EXPECT_EQ(loaded.questions[16].blankJump, 18);
  ASSERT_EQ(loaded.ruleCount(), 6);
  // Checked last so that it covers both the import and the loading: neither may have put a message
  // box before the user.
  EXPECT_TRUE(device.ui().boxes.empty());
}

}  // namespace

namespace {

// The tests sheet through the handheld's own navigation and rules.
TEST(WorkbookTests, TestsRunThroughTheHandheldsEngine) {
  // The whole output is compared, so the order of the tests, the padding after "ok" and the
  // closing count are all fixed.
  Outcome sample = Qerndesk("test " + Quoted(Sample("household.xlsx")));
  EXPECT_EQ(sample.status, 0) << sample.errors;
  EXPECT_EQ(sample.out,
            "ok      a refusal ends the interview\nok      a minor skips the marital status\n"
            "ok      two children alone is an error\n3 tests, 0 failed\n");

  const std::string book = Workbook("tests");
  Outcome r = Qerndesk("test " + Quoted(book));
  // One failed test is enough for status 1. The results of all six still go to standard output,
  // and the reasons for the four failures to standard error.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "ok      adult non-smoker\nok      minor skips work\nFAILED  wrong path\nFAILED  refused answer\n"
            "FAILED  wrong rules\nFAILED  passed over\n6 tests, 4 failed\n");
  const std::string at = "qerndesk test: " + book + ": ";
  // The number after "tests!" is the sheet row. Row 1 holds the headings, so the third test,
  // "wrong path", is row 4. Where one cell is at fault the message names it too, such as C4 for
  // the path or D6 for the rules.
  EXPECT_EQ(r.errors, at + "tests!4: wrong path: tests!C4: the path is age, smokes, end, not age, work, smokes, end\n" +
                          at +
                          "tests!5: refused answer: age = 200: the handheld refuses it (\"The number does not fit "
                          "into the intervals: 15 to 110\")\n" +
                          at + "tests!6: wrong rules: tests!D6: the rules that fire are none, not heavy_minor\n" + at +
                          "tests!7: passed over: the questionnaire passes over work, so its answer 1 is never asked "
                          "for\n");
}

}  // namespace

namespace {

// The paper form, from the workbook and from its template file.
TEST(WorkbookPrint, PaperFormShowsQuestionsCodesIntervalsJumpsAndRules) {
  // This test does not use the fixture, so it makes a scratch folder of its own.
  ScopedTempFolder scratch("qern-print");
  const std::string html = scratch.path() + "/household.html", fromFile = scratch.path() + "/file.html";
  Outcome r = Qerndesk("print " + Quoted(Sample("household.xlsx")) + " -o " + Quoted(html));
  ASSERT_EQ(r.status, 0) << r.errors;
  ASSERT_EQ(
      Qerndesk("template " + Quoted(Sample("household.json")) + " -o " + Quoted(scratch.path() + "/h.tmt")).status, 0);
  // print takes a finished template file as well as a workbook, so the same form can be made where
  // only the .tmt is at hand.
  ASSERT_EQ(Qerndesk("print " + Quoted(scratch.path() + "/h.tmt") + " -o " + Quoted(fromFile)).status, 0);
  const std::string page = ReadHostFile(html), filePage = ReadHostFile(fromFile);
  // The fragments are pieces of the HTML source, so signs appear in their escaped form, such as
  // &lt; for "<". Questions are numbered from 1 here: Q8 is the age question, entry 7 of the
  // definition.
  for (const char* shown : {
           "<title>Household living conditions 2027</title>",
           "<span class=\"number\">8.</span> Age of the respondent (completed years) <span "
           "class=\"variable\">(age)</span>",
           "Whole number: <span class=\"line\"></span> (valid: 15 to 110)",
           "If the answer is 15 to 17: go to question 10.",
           "<td><span class=\"box\"></span>2</td><td>No</td><td><span class=\"jump\">&rarr; end the "
           "questionnaire</span>",
           "Mark every answer that applies:",
           "9</td><td>Other (specify) (specify: ",
           "If left blank: go to question 19.",
           "Then go to question 36.",
           "Code from the list &ldquo;Settlements&rdquo;",
           "When Q8 &lt; 18 and Q9 in (2, 3, 4)",
           "When Q13 &gt; 0 and ( Q18 is not answered or Q18 not in (1, 6) ) and Q17 is answered",
           "When Q6 is answered and Q19\xE2\x80\x93Q21 not all answered and Q8 is answered",
       }) {
    EXPECT_NE(page.find(shown), std::string::npos) << shown;
    // The fragment with the variable name is demanded only of the page made from the workbook. For
    // the page from the template file it is passed over.
    if (std::string(shown).find("variable") == std::string::npos) {
      EXPECT_NE(filePage.find(shown), std::string::npos) << "from the file: " << shown;
    }
  }
  // Without -o the command line is incomplete, which gives 2. A workbook with errors gives 1 and
  // must leave no page behind.
  EXPECT_EQ(Qerndesk("print " + Quoted(Sample("household.xlsx"))).status, 2);
  EXPECT_EQ(Qerndesk("print " + Quoted(Workbook("many_errors")) + " -o " + Quoted(scratch.path() + "/x.html")).status,
            1);
  EXPECT_FALSE(HostFileExists(scratch.path() + "/x.html"));

  // As a browser shows it, where one is installed.
  ProgramRun chromium = RunShell("command -v chromium");
  // Skipping ends the test at this point, so the checks of the text have to stand above it. A
  // failure among them still counts as a failure.
  if (chromium.status != 0) GTEST_SKIP() << "no chromium here: the page was checked as text only";
  const std::string png = scratch.path() + "/household.png";
  // The time limit turns a browser that hangs into a non-zero status. Its profile goes into the
  // scratch folder, so the user's own browser profile is not touched.
  ProgramRun shot = RunShell("timeout 120 chromium --headless --no-sandbox --disable-gpu --user-data-dir=" +
                             Quoted(scratch.path() + "/profile") +
                             " --window-size=900,1400 --screenshot=" + Quoted(png) + " " + Quoted("file://" + html));
  ASSERT_EQ(shot.status, 0) << shot.err;
  const std::string picture = ReadHostFile(png);
  ASSERT_GT(picture.size(), 10000u);  // a drawn page, not a blank one
  // A PNG file starts with one byte that is not text, followed by the letters PNG, hence the start
  // at 1. The size check above ensures that these bytes exist.
  EXPECT_EQ(picture.substr(1, 3), "PNG");
}

}  // namespace
