// register, load and export on both engines as an analyst meets them: which
// template version a file goes into and how versions are numbered, the
// variable names every export format takes, and the file's name in the
// exports. The exports are read back by pandas and pspp.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "desktop/store/testing/array_maker.h"
#include "desktop/store/tests/store_fixture.h"
#include "platform/device/testing/host_files.h"
#include "platform/device/testing/program.h"

namespace {

using nlohmann::json;

class StoreVersionsTest : public StoreFixture {
 protected:
  // qerndesk COMMAND --db <the test's store> ARGUMENTS...
  ProgramRun Qerndesk(const std::string& command, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {QERNDESK_PROGRAM, command, "--db", Url()});
    return RunProgram(arguments);
  }
  std::string Definition(const std::string& name, const std::string& text) {
    WriteHostFile(Path(name), text);
    return Path(name);
  }
  // What pandas reads from a CSV or Stata file, or pspp from an SPSS file:
  // the columns and the rows, as JSON.
  static json ReadBack(const std::string& kind, const std::string& path, std::string* errors = nullptr) {
    ProgramRun run;
    if (kind == "csv")
      run = RunProgram({QERN_SYSTEM_PYTHON, "-c",
                        "import json, sys, pandas\n"
                        "f = pandas.read_csv(sys.argv[1], dtype=str, keep_default_na=False)\n"
                        "print(json.dumps({'columns': list(f.columns), 'rows': f.values.tolist()}))",
                        path});
    else
      run = RunProgram({QERN_SYSTEM_PYTHON, READ_BACK, kind, path});
    EXPECT_EQ(run.status, 0) << kind << " " << path << "\n" << run.err;
    if (errors) *errors = run.err;
    return json::parse(run.out, nullptr, false);
  }
  // Where the answers begin: after the provenance and hand-over columns.
  static size_t FirstAnswer(const json& columns) {
    for (size_t i = 0; i < columns.size(); ++i)
      if (columns[i] == "loaded_at") return i + 1;
    return 5;
  }
  static json Answers(const json& columns) {
    // The review, last, is no answer.
    return json(
        std::vector<json>(columns.begin() + static_cast<std::ptrdiff_t>(FirstAnswer(columns)), columns.end() - 1));
  }
  static storetesting::MadeRecord Visit(int32_t age, float real, int32_t agrees) {
    storetesting::MadeRecord r;
    r.answers = {{true, age, real, {}, ""}, {true, agrees, 0, {}, ""}};
    return r;
  }
  // The two questions of "Visits" as the array files need them.
  static exchange::TemplateDefinition Visits(uint8_t firstType) {
    exchange::TemplateDefinition t;
    t.name = "Visits";
    t.questions.resize(2);
    t.questions[0].type = firstType;
    t.questions[1].type = 1;
    t.questions[1].alternatives = {{1, 0, 0, "Yes"}, {2, 0, 0, "No"}};
    return t;
  }
};

// Two versions of one template with the same shape: the age asked as an
// Integer, then as a Real, and the labels of the second question swapped.
TEST_P(StoreVersionsTest, AFileGoesOnlyIntoAVersionItCanBelongTo) {
  const std::string other =
      Definition("other.json", R"({"name": "Other", "questions": [{"type": "Text", "text": "Note"}]})");
  const std::string v1 = Definition("v1.json", R"({"name": "Visits", "questions": [
      {"type": "Integer", "text": "Age", "variable": "age"},
      {"type": "SingleChoice", "text": "Agrees?", "alternatives": [{"code": 1, "name": "Yes"}, {"code": 2, "name": "No"}]}]})");
  const std::string v2 = Definition("v2.json", R"({"name": "Visits", "questions": [
      {"type": "Real", "text": "Age", "variable": "age"},
      {"type": "SingleChoice", "text": "Agrees?", "alternatives": [{"code": 1, "name": "No"}, {"code": 2, "name": "Yes"}]}]})");
  // Versions are numbered per template: the first of "Visits" is its version 1.
  struct Registered {
    std::string file, line;
  } registered[] = {{other, "registered template 'Other' from " + other + " (version 1)"},
                    {v1, "registered template 'Visits' from " + v1 + " (version 1)"},
                    {v2, "registered template 'Visits' from " + v2 + " (version 2)"}};
  for (const Registered& r : registered) {
    ProgramRun run = Qerndesk("register", {r.file});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find(r.line), std::string::npos) << run.out;
  }

  // Whole ages and codes both versions have: either could be the one.
  ASSERT_TRUE(storetesting::WriteArrayFile(Path("first.arr"), Visits(6), "A", "", {Visit(30, 0, 1), Visit(41, 0, 2)}));
  ProgramRun refused = Qerndesk("load", {Path("first.arr")});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("refused, nothing loaded: the file fits versions 1 and 2 of 'Visits'; say which one it "
                             "was filled from: --template 'Visits@1' or --template 'Visits@2'"),
            std::string::npos)
      << refused.err << refused.out;
  ProgramRun named = Qerndesk("load", {"--template", "Visits@1", Path("first.arr")});
  EXPECT_EQ(named.status, 0) << named.err;
  EXPECT_NE(named.out.find("2 added, 0 already in the store, into version 1 of 'Visits'"), std::string::npos)
      << named.out;
  // An age with a fraction is no Integer answer: only version 2 fits. A
  // version the template does not have is refused; so is a bad option.
  ASSERT_TRUE(storetesting::WriteArrayFile(Path("second.arr"), Visits(3), "B", "", {Visit(0, 61.5f, 2)}));
  ProgramRun none = Qerndesk("load", {"--template", "Visits@3", Path("second.arr")});
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.err.find("'Visits' has no version 3 (its versions: 1 and 2)"), std::string::npos) << none.err;
  EXPECT_EQ(Qerndesk("load", {"--template", "Visits@x", Path("second.arr")}).status, 2);
  ProgramRun fitted = Qerndesk("load", {Path("second.arr")});
  EXPECT_EQ(fitted.status, 0) << fitted.err;
  EXPECT_NE(fitted.out.find("into version 2 of 'Visits'"), std::string::npos) << fitted.out;

  for (int version : {1, 2}) {
    const std::string out = Path("v" + std::to_string(version) + ".csv");
    ProgramRun exported =
        Qerndesk("export", {"--template", "Visits@" + std::to_string(version), "--format", "csv", "-o", out});
    ASSERT_EQ(exported.status, 0) << exported.err;
    EXPECT_NE(exported.out.find("of 'Visits' (version " + std::to_string(version) + ")"), std::string::npos);
    json got = ReadBack("csv", out);
    ASSERT_EQ(got["rows"].size(), version == 1 ? 2u : 1u) << got.dump();
    const size_t age = FirstAnswer(got["columns"]);
    EXPECT_EQ(got["columns"][age], "age");
    EXPECT_EQ(got["rows"][0][age], version == 1 ? "30" : "61.5");
  }
  ProgramRun report = Qerndesk("report", {"--json"});
  ASSERT_EQ(report.status, 0) << report.err;
  json r = json::parse(report.out);
  ASSERT_EQ(r["templates"].size(), 3u);
  EXPECT_EQ(r["templates"][1]["version"], 1);
  EXPECT_EQ(r["templates"][1]["questionnaires"], 2);
  EXPECT_EQ(r["templates"][2]["version"], 2);
  EXPECT_EQ(r["templates"][2]["questionnaires"], 1);
}

// Names no export format takes, or that meet a name made for another
// question, are refused at registration with the question and a name to use.
TEST_P(StoreVersionsTest, RegisterRefusesNamesAnExportFormatCannotTake) {
  const std::string long28 = "abcdefghijklmnopqrstuvwxyzab";
  auto many = [](int count) {
    std::string alternatives;
    for (int k = 1; k <= count; ++k)
      alternatives += (k > 1 ? "," : "") + std::string("{\"code\": ") + std::to_string(k) + ", \"name\": \"a\"}";
    return "[" + alternatives + "]";
  };
  struct Case {
    std::string questions, message;
  } cases[] = {
      {R"({"type": "Integer", "text": "A", "variable": "to"})",
       "question 1: variable 'to' is a reserved word in SPSS; use 'q1_to'"},
      {R"({"type": "Integer", "text": "A"}, {"type": "Integer", "text": "B", "variable": "BY"})",
       "question 2: variable 'BY' is a reserved word in SPSS; use 'q2_BY'"},
      {R"({"type": "Integer", "text": "A", "variable": "in"})", "variable 'in' is a reserved word in Stata"},
      {R"({"type": "Integer", "text": "A", "variable": "if"})", "variable 'if' is a reserved word in Stata"},
      {R"({"type": "Integer", "text": "A", "variable": "byte"})", "variable 'byte' is a reserved word in Stata"},
      {R"({"type": "Integer", "text": "A", "variable": "_n"})", "variable '_n' must begin with a letter"},
      {R"({"type": "Text", "text": "A", "variable": "abcdefghijabcdefghijabcdefghijabc"})",
       "variable 'abcdefghijabcdefghijabcdefghijabc' has 33 characters, more than the 32 Stata allows; use "
       "'abcdefghijabcdefghijabcdefghijab'"},
      {R"({"type": "MultipleChoice", "text": "A", "variable": "m", "alternatives": [{"code": 1, "name": "x"}]},
          {"type": "Integer", "text": "B", "variable": "m_1"})",
       "question 2: variable 'm_1' is taken: question 1 has 'm_1'; use 'q2'"},
      {R"({"type": "MultipleChoice", "text": "A", "alternatives": [{"code": 2, "name": "x"}]},
          {"type": "Integer", "text": "B", "variable": "q1_2"})",
       "question 2: variable 'q1_2' is taken: question 1 has 'q1_2'; use 'q2'"},
      {R"({"type": "MultipleChoice", "text": "A", "variable": ")" + long28 + R"(_a", "alternatives": )" + many(512) +
           "}",
       "question 1: variable '" + long28 + "_a' makes the variable '" + long28 +
           "_a_10', which has 33 characters, more than the 32 Stata allows; use '" + long28.substr(0, 27) + "'"},
      {R"({"type": "Integer", "text": "A", "variable": "q2"}, {"type": "Integer", "text": "B"})",
       "question 1: variable 'q2' is taken: question 2 has 'q2'"},
      {R"({"type": "Integer", "text": "A", "variable": "file"})", "'file' is a column of the store's own"},
  };
  int k = 0;
  for (const Case& c : cases) {
    const std::string file =
        Definition("bad" + std::to_string(++k) + ".json", R"({"name": "Bad", "questions": [)" + c.questions + "]}");
    ProgramRun run = Qerndesk("register", {file});
    EXPECT_EQ(run.status, 1) << c.questions << "\n" << run.out;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.questions << "\n" << run.err;
  }
  ProgramRun report = Qerndesk("report", {"--json"});
  EXPECT_EQ(json::parse(report.out)["templates"].size(), 0u) << report.out;
}

// Names every format takes reach pspp and pandas as they are, and names
// given again for a registered version are taken, with the data kept.
TEST_P(StoreVersionsTest, NamesReachEveryReaderAndANewNamingIsRecorded) {
  auto definition = [&](const std::string& age, const std::string& languages) {
    return Definition(age + ".json", R"({"name": "Named", "questions": [
        {"type": "Integer", "text": "Age", "variable": ")" +
                                         age + R"("},
        {"type": "MultipleChoice", "text": "Languages", "variable": ")" +
                                         languages +
                                         R"(", "alternatives": [{"code": 1, "name": "uk"}, {"code": 2, "name": "ru"}]},
        {"type": "SingleChoice", "text": "Town", "alternatives": [{"code": 1, "name": "Kyiv"}, {"code": 9, "name": "Other", "textFlag": 2}]}]})");
  };
  ProgramRun reg = Qerndesk("register", {definition("age", "lang")});
  ASSERT_EQ(reg.status, 0) << reg.err;
  exchange::TemplateDefinition t;
  t.name = "Named";
  t.questions.resize(3);
  t.questions[0].type = 6;
  t.questions[1].type = 5;
  t.questions[1].alternatives = {{1, 0, 0, "uk"}, {2, 0, 0, "ru"}};
  t.questions[2].type = 1;
  t.questions[2].alternatives = {{1, 0, 0, "Kyiv"}, {9, 2, 0, "Other"}};
  storetesting::MadeRecord r;
  r.answers = {{true, 33, 0, {}, ""}, {true, 0, 0, {2}, ""}, {true, 9, 0, {}, "Irpin"}};
  ASSERT_TRUE(storetesting::WriteArrayFile(Path("named.arr"), t, "A", "", {r}));
  ASSERT_EQ(Qerndesk("load", {Path("named.arr")}).status, 0);

  const std::vector<std::string> before = {"age", "lang_1", "lang_2", "q3", "q3_text"};
  ASSERT_EQ(Qerndesk("export", {"--template", "Named", "--format", "sav", "-o", Path("n.sav")}).status, 0);
  std::string pspp;
  json sav = ReadBack("sav", Path("n.sav"), &pspp);
  EXPECT_EQ(Answers(sav["columns"]), json(before));
  EXPECT_EQ(pspp.find("Renaming"), std::string::npos) << pspp;
  ASSERT_EQ(Qerndesk("export", {"--template", "Named", "--format", "dta", "-o", Path("n.dta")}).status, 0);
  EXPECT_EQ(Answers(ReadBack("dta", Path("n.dta"))["columns"]), json(before));

  // The same template with other names: the version takes them.
  ProgramRun renamed = Qerndesk("register", {definition("years", "langs")});
  ASSERT_EQ(renamed.status, 0) << renamed.err;
  EXPECT_NE(renamed.out.find("is registered already (version 1): its new variable names are recorded"),
            std::string::npos)
      << renamed.out;
  ASSERT_EQ(Qerndesk("export", {"--template", "Named", "--format", "csv", "-o", Path("n.csv")}).status, 0);
  json csv = ReadBack("csv", Path("n.csv"));
  EXPECT_EQ(Answers(csv["columns"]), json({"years", "langs_1", "langs_2", "q3", "q3_text"}));
  ASSERT_EQ(csv["rows"].size(), 1u);
  const size_t years = FirstAnswer(csv["columns"]);
  EXPECT_EQ(csv["rows"][0][years], "33");
  EXPECT_EQ(csv["rows"][0][years + 2], "1");
  EXPECT_EQ(csv["rows"][0][years + 4], "Irpin");
  // The codebook names both.
  ASSERT_EQ(Qerndesk("export", {"--template", "Named", "--format", "xlsx", "-o", Path("n.xlsx")}).status, 0);
  json sheet = ReadBack("xlsx", Path("n.xlsx"))["sheets"]["variables"];
  EXPECT_EQ(sheet[0][3], "earlier names");
  const size_t row = years + 1;  // below the sheet's header
  EXPECT_EQ(sheet[row][0], "years");
  EXPECT_EQ(sheet[row][3], "age");
  EXPECT_EQ(sheet[row + 2][3], "lang_2");
  // Loads after the new naming go into the renamed columns.
  storetesting::MadeRecord again = r;
  again.firstStored = "20270101100000";
  ASSERT_TRUE(storetesting::WriteArrayFile(Path("again.arr"), t, "A", "", {again}));
  ASSERT_EQ(Qerndesk("load", {Path("again.arr")}).status, 0);
  // Names given again are checked as the first ones were.
  ProgramRun bad = Qerndesk("register", {definition("to", "langs")});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("question 1: variable 'to' is a reserved word in SPSS"), std::string::npos) << bad.err;
  ASSERT_EQ(Qerndesk("export", {"--template", "Named", "--format", "csv", "-o", Path("n.csv")}).status, 0);
  csv = ReadBack("csv", Path("n.csv"));
  EXPECT_EQ(csv["columns"][years], "years");
  EXPECT_EQ(csv["rows"].size(), 2u);
}

// The exports name each file as it lies in the folder loaded; the full path
// stays in the store's table of loads.
TEST_P(StoreVersionsTest, ExportsNameTheFileNotTheAnalystsPath) {
  const std::string def = Definition("v1.json", R"({"name": "Visits", "questions": [
      {"type": "Integer", "text": "Age"}, {"type": "SingleChoice", "text": "Agrees?", "alternatives": [{"code": 1, "name": "Yes"}, {"code": 2, "name": "No"}]}]})");
  ASSERT_EQ(Qerndesk("register", {def}).status, 0);
  ASSERT_TRUE(storetesting::WriteArrayFile(Path("in/Anna/FromPalm/ARR00001.arr"), Visits(6), "North", "Anna",
                                           {Visit(30, 0, 1)}));
  ASSERT_TRUE(storetesting::WriteArrayFile(Path("one/ARR00002.ARR"), Visits(6), "South", "", {Visit(31, 0, 1)}));
  ASSERT_EQ(Qerndesk("load", {Path("in")}).status, 0);
  ASSERT_EQ(Qerndesk("load", {Path("one/ARR00002.ARR")}).status, 0);
  ASSERT_EQ(Qerndesk("export", {"--template", "Visits", "--format", "csv", "-o", Path("v.csv")}).status, 0);
  json csv = ReadBack("csv", Path("v.csv"));
  ASSERT_EQ(csv["rows"].size(), 2u);
  EXPECT_EQ(csv["rows"][0][0], "Anna/FromPalm/ARR00001.arr");
  EXPECT_EQ(csv["rows"][1][0], "ARR00002.ARR");
  ASSERT_EQ(Qerndesk("export", {"--template", "Visits", "--format", "dta", "-o", Path("v.dta")}).status, 0);
  EXPECT_EQ(ReadBack("dta", Path("v.dta"))["rows"][1][0], "ARR00002.ARR");
  auto s = Open();
  std::vector<store::Row> loads = Select(*s, "SELECT file_name, file FROM loads ORDER BY id");
  ASSERT_EQ(loads.size(), 2u);
  EXPECT_EQ(loads[0][0].text, Path("in/Anna/FromPalm/ARR00001.arr"));
  EXPECT_EQ(loads[1][1].text, "ARR00002.ARR");
}

std::string EngineName(const ::testing::TestParamInfo<EngineKind>& engine) {
  return engine.param == EngineKind::Sqlite ? "Sqlite" : "Postgres";
}

INSTANTIATE_TEST_SUITE_P(Engines, StoreVersionsTest, ::testing::Values(EngineKind::Sqlite, EngineKind::Postgres),
                         EngineName);

}  // namespace
