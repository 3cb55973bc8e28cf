// qerndesk array on a file that the handheld exported: a template and a
// classifier made by qerndesk, imported, one questionnaire entered through the
// answer decisions and saved, the arrays exported, and the file printed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "handheld/engine/answer_entry.h"
#include "handheld/shell/testing/handover_report_testing.h"
#include "handheld/store/arrays.h"
#include "handheld/store/schema.h"
#include "handheld/store/testing/store_testing.h"
#include "handheld/sync/export.h"
#include "handheld/sync/import.h"
#include "handheld/sync/template_file.h"
#include "platform/device/testing/program.h"
#include "platform/device/testing/scoped_root.h"

namespace {

// Runs the qerndesk program as a separate process against an array file that the handheld code,
// running inside the test itself, has just exported. ExportOne goes the whole way from definition
// files to the exported array, and every test calls it first because the later commands need both
// the file in the Sync folder and the template left in the scratch path. The tests then hand over
// the file as it is, with one byte changed, or with its records repeated or cut off. They judge
// the program by its exit status, its printed output and its error text.
struct Outcome {
  int status;
  std::string out, errors;
};

class ArrayCommandTest : public ::testing::Test {
 protected:
  std::string Sync(const std::string& name) const { return device.Path("My Documents/Personal/QERN/Sync/" + name); }
  std::string Scratch(const std::string& name) const { return device.Path(name); }
  // The arguments go to a shell as they stand, so callers put single quotes round each path or
  // name that may hold blanks, such as the Sync folder under My Documents.
  Outcome Qerndesk(const std::string& arguments) const {
    const ProgramRun run = RunShell(std::string("'") + QERNDESK_PROGRAM + "' " + arguments);
    return {run.status, run.out, run.err};
  }
  // Comes back already quoted for the shell, unlike Sync and Scratch, whose results are also used
  // as plain host paths; quoting it again would undo the quotes.
  static std::string Data(const std::string& name) { return std::string("'") + QERNDESK_DATA + "/" + name + "'"; }

  // Exports one filled questionnaire of the household survey into ARR00001.ARR.
  void ExportOne() {
    ASSERT_EQ(Qerndesk("template " + Data("household.json") + " -o '" + Scratch("household.tmt") + "'").status, 0);
    // The handheld imports the copy in Sync, while the scratch copy stays behind for the tests to
    // pass to --template later.
    WriteHostFile(Sync("HOUSEHOLD.TMT"), ReadHostFile(Scratch("household.tmt")));
    ASSERT_EQ(Qerndesk("classifier " + Data("towns.csv") + " -o '" + Sync("towns.cls") + "'").status, 0);
    ImportOutcome imports;
    ASSERT_TRUE(ImportAndReport(SyncFolder, imports));
    // The key under which the import stored the template; both the array and the loaded template
    // must use it to belong together.
    int32_t kod = imports.lastTemplateKod;
    WriteDbState(DbStateReady);
    int32_t array = CreateArray(kod, u"Kyiv, south");
    Template t;
    ASSERT_TRUE(t.Load(kod, true));
    Questionnaire q;
    ASSERT_TRUE(q.OpenArray(t, array));
    q.StartNew();
    // Answers one question, counted from 0, through the same decision code for coded and text
    // answers; the entry's fields not set here keep their defaults.
    auto accept = [&](int question, const std::u16string& field, const std::u16string& text = u"") {
      AnswerEntry e;
      e.answerField = field;
      e.textField = text;
      return AcceptAnswer(q, question, e, EntryMode::Append);
    };
    // The comment holds quotes and a comma so that the printed forms have something to escape.
    EXPECT_TRUE(accept(0, u"9", u"lives \"alone\", mostly").accepted);
    EXPECT_TRUE(accept(1, u"4").accepted);
    EXPECT_TRUE(accept(2, u"1").accepted);
    // A text question takes its answer from textField, so the answer field stays empty.
    EXPECT_TRUE(accept(3, u"", u"It's fine").accepted);
    AnswerEntry no;
    no.no = true;
    AnswerDecision last = AcceptAnswer(q, 4, no, EntryMode::Append);
    // Question index 4 is the last of five, so the next question equals the question count,
    // meaning there is none left to ask.
    EXPECT_EQ(last.next, t.questionCount());
    // Saving has to come before the export, which works from the store and not from the
    // questionnaire held here.
    ASSERT_TRUE(q.Save());
    ASSERT_TRUE(ExportAndReport(SyncFolder));
  }

  TestDevice device;
};

TEST_F(ArrayCommandTest, CsvAndJsonOfAnExportedArray) {
  ExportOne();
  Outcome csv = Qerndesk("array '" + Sync("ARR00001.ARR") + "' --template '" + Scratch("household.tmt") + "'");
  ASSERT_EQ(csv.status, 0) << csv.errors;
  EXPECT_EQ(csv.errors, "");
  // Lines end in CR LF, so the row starts two characters after the position found.
  size_t firstLineEnd = csv.out.find("\r\n");
  ASSERT_NE(firstLineEnd, std::string::npos);
  // A question whose answers can carry a comment gets a second column, here only question 1;
  // columns count questions from 1, while AcceptAnswer counts them from 0.
  EXPECT_EQ(csv.out.substr(0, firstLineEnd), "first stored,last stored,1,1 text,2,3,4,5");
  std::string row = csv.out.substr(firstLineEnd + 2);
  // Two dates of 14 characters with a comma after each take 14 + 1 + 14 + 1 = 30 characters, so
  // the answers start at offset 30; their times vary from run to run and are not compared.
  ASSERT_GT(row.size(), 30u);
  EXPECT_EQ(row.substr(14, 1), ",");  // the dates as the file has them: 14 digits each
  // The comment is quoted, with its inner quotes doubled, because it holds a comma and quotes; the
  // apostrophe needs no quoting. The answer "no" is printed as code 2.
  EXPECT_EQ(row.substr(30), "9,\"lives \"\"alone\"\", mostly\",4,1,It's fine,2\r\n");

  Outcome json = Qerndesk("array '" + Sync("ARR00001.ARR") + "' --template '" + Scratch("household.tmt") + "' --json");
  ASSERT_EQ(json.status, 0) << json.errors;
  nlohmann::json parsed = nlohmann::json::parse(json.out);
  EXPECT_EQ(parsed["array"], "Kyiv, south");
  EXPECT_EQ(parsed["template"], "Household survey");
  ASSERT_EQ(parsed["questionnaires"].size(), 1u);
  // Coded answers come out as numbers and the text answer as a string.
  EXPECT_EQ(parsed["questionnaires"][0]["answers"], nlohmann::json::parse(R"([9, 4, 1, "It's fine", 2])"));
  // Comments stand apart from the answers, keyed by the question's number from 1 written as a
  // string.
  EXPECT_EQ(parsed["questionnaires"][0]["texts"]["1"], "lives \"alone\", mostly");
}

// Every text of the file is converted from its code page, the dates too.
TEST_F(ArrayCommandTest, DateTextsAreConvertedFromTheCodePage) {
  ExportOne();
  std::string bytes = ReadHostFile(Sync("ARR00001.ARR"));
  const size_t date = bytes.find(
      "\x0E\x00"
      "20");  // the first-stored text: 14 characters
  ASSERT_NE(date, std::string::npos);
  // One byte replaces one byte, so the file keeps its size and the stored text lengths still hold.
  bytes[date + 2] = '\xE9';  // e acute in code page 1252
  WriteHostFile(Sync("ARR00001.ARR"), bytes);
  const std::string command = "array '" + Sync("ARR00001.ARR") + "' --template '" + Scratch("household.tmt") + "'";
  Outcome csv = Qerndesk(command);
  ASSERT_EQ(csv.status, 0) << csv.errors;
  // E9 becomes the two UTF-8 bytes C3 A9, and the 0 after it is the second digit of the year. The
  // literal is split because a 0 directly after \xA9 would be read as part of the hex escape.
  EXPECT_NE(csv.out.find("\r\n\xC3\xA9"
                         "0"),
            std::string::npos)
      << csv.out;
  Outcome json = Qerndesk(command + " --json");
  ASSERT_EQ(json.status, 0) << json.errors;
  // Three bytes are compared: two for the converted letter and one for the digit after it.
  EXPECT_EQ(nlohmann::json::parse(json.out)["questionnaires"][0]["firstStored"].get<std::string>().substr(0, 3),
            "\xC3\xA9"
            "0");
}

// Printed as they are read, the questionnaires come out as one dump of the
// whole document would print them.
TEST_F(ArrayCommandTest, JsonPrintedRecordByRecordIsTheWholeDocumentsDump) {
  ExportOne();
  const std::string one = ReadHostFile(Sync("ARR00001.ARR"));
  // The same record three times over, and none.
  const size_t records = one.find(
      "\x0E\x00"
      "20");
  ASSERT_NE(records, std::string::npos);
  // The number of questionnaires expected follows from the records present: the whole file plus
  // two more copies of its record gives 3, and what stands before the first record gives 0.
  WriteHostFile(Scratch("three.ARR"), one + one.substr(records) + one.substr(records));
  WriteHostFile(Scratch("none.ARR"), one.substr(0, records));
  for (const char* name : {"three.ARR", "none.ARR"}) {
    Outcome json = Qerndesk("array '" + Scratch(name) + "' --template '" + Scratch("household.tmt") + "' --json");
    ASSERT_EQ(json.status, 0) << json.errors;
    nlohmann::json parsed = nlohmann::json::parse(json.out);
    // Parsing and dumping again gives the library's own layout: two-space indent and object keys
    // in sorted order. A writer that prints piece by piece must therefore sort its keys too, and
    // print an empty list just as the library does.
    EXPECT_EQ(json.out, parsed.dump(2) + "\n") << name;
    EXPECT_EQ(parsed["questionnaires"].size(), name[0] == 't' ? 3u : 0u);
  }
  Outcome csv = Qerndesk("array '" + Scratch("none.ARR") + "' --template '" + Scratch("household.tmt") + "'");
  EXPECT_EQ(csv.out, "first stored,last stored,1,1 text,2,3,4,5\r\n");
}

// The file the handheld exported loads into the survey store and comes out
// the same; its manifest, collected with it, is read and accounts for it.
TEST_F(ArrayCommandTest, LoadsIntoTheSurveyStore) {
  ExportOne();
  // Ends in a blank so that further arguments can be appended directly.
  const std::string db = "--db '" + Scratch("survey.db") + "' ";
  // The template and its classifier are registered before the load, so that the store knows the
  // questions the answers belong to.
  Outcome reg = Qerndesk("register " + db + "'" + Scratch("household.tmt") + "' " + Data("towns.csv"));
  ASSERT_EQ(reg.status, 0) << reg.errors;
  ASSERT_TRUE(HostFileExists(Sync("ARR00001.ARR.manifest")));
  Outcome load = Qerndesk("collect --device '" + device.root() + "' --to '" + Scratch("collected") + "' --load " + db);
  ASSERT_EQ(load.status, 0) << load.errors;
  // The store is new, so the one questionnaire counts as added and none as already there.
  EXPECT_NE(load.out.find("1 questionnaires, 1 added, 0 already in the store (hand-over 1 of handheld"),
            std::string::npos)
      << load.out;
  // The reconcile report compares what the hand-over announced with what the store holds; status 0
  // is expected when they agree.
  Outcome reconcile = Qerndesk("report " + db + "--reconcile --json");
  EXPECT_EQ(reconcile.status, 0) << reconcile.out;
  const nlohmann::json r = nlohmann::json::parse(reconcile.out);
  ASSERT_EQ(r["devices"].size(), 1u);
  EXPECT_EQ(r["devices"][0]["kind"], "handheld");
  EXPECT_EQ(r["devices"][0]["questionnaires"], 1);
  ASSERT_EQ(
      Qerndesk("export " + db + "--template 'Household survey' --format csv -o '" + Scratch("out.csv") + "'").status,
      0);
  const std::string csv = ReadHostFile(Scratch("out.csv"));
  EXPECT_NE(csv.find(",\"Kyiv, south\","), std::string::npos) << csv;
  // The answers read as in the output of the array command, followed here by one more column that
  // is empty for this row.
  EXPECT_NE(csv.find(",9,\"lives \"\"alone\"\", mostly\",4,1,It's fine,2,\r\n"), std::string::npos) << csv;
  // The device id is taken from the report, since it is not known beforehand, and must appear in
  // the exported row as well.
  EXPECT_NE(csv.find("," + r["devices"][0]["id"].get<std::string>() + ","), std::string::npos) << csv;
  EXPECT_NE(csv.find(",1,correct,,"), std::string::npos) << csv;
}

TEST_F(ArrayCommandTest, RefusalsAndUsage) {
  ExportOne();
  const std::string file = "'" + Sync("ARR00001.ARR") + "'";
  // Status 2 stands for a command line that is used wrongly, here without --template and then with
  // two output forms at once; status 1 stands for a proper command whose input is refused.
  EXPECT_EQ(Qerndesk("array " + file).status, 2);
  EXPECT_EQ(Qerndesk("array " + file + " --template x --csv --json").status, 2);
  // The template was made without --palm-user, so naming a user for it is refused.
  Outcome user = Qerndesk("array " + file + " --template '" + Scratch("household.tmt") + "' --palm-user Anna");
  EXPECT_EQ(user.status, 1);
  EXPECT_NE(user.errors.find("not for a Palm user"), std::string::npos) << user.errors;
  // Another template does not fit the file's answers.
  WriteHostFile(Scratch("other.json"), R"({"name": "Other", "questions": [{"type": "Integer", "text": "Age"}]})");
  ASSERT_EQ(Qerndesk("template '" + Scratch("other.json") + "' -o '" + Scratch("other.tmt") + "'").status, 0);
  // This template has one Integer question, while the file holds answers to five questions.
  Outcome other = Qerndesk("array " + file + " --template '" + Scratch("other.tmt") + "'");
  EXPECT_EQ(other.status, 1);
  EXPECT_NE(other.errors.find("does not match the file"), std::string::npos) << other.errors;
}

}  // namespace
