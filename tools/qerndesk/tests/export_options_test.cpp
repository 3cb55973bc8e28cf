// The choices of export on both engines, as an analyst gives them: which
// questionnaires (dates, device, array, load, only what is new to a file)
// and how a CSV or Excel file is written (delimiter, decimal comma, byte
// order mark, labels in place of codes, multiple choice as one text). The
// files are read back by pandas.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "desktop/store/testing/array_maker.h"
#include "desktop/store/tests/store_fixture.h"
#include "platform/device/testing/host_files.h"
#include "platform/device/testing/program.h"

namespace {

using nlohmann::json;

class ExportOptionsTest : public StoreFixture {
 protected:
  ProgramRun Qerndesk(const std::string& command, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {QERNDESK_PROGRAM, command, "--db", Url()});
    return RunProgram(arguments);
  }
  // pandas' view of a CSV (every cell a text) or Excel sheet: columns and rows.
  static json ReadCsv(const std::string& path, const std::string& readerArguments = "") {
    ProgramRun run = RunProgram({QERN_SYSTEM_PYTHON, "-c",
                                 "import json, sys, pandas\n"
                                 "f = pandas.read_csv(sys.argv[1], dtype=str, keep_default_na=False" +
                                     readerArguments +
                                     ")\n"
                                     "print(json.dumps({'columns': list(f.columns), 'rows': f.values.tolist()}))",
                                 path});
    EXPECT_EQ(run.status, 0) << path << "\n" << run.err;
    return json::parse(run.out, nullptr, false);
  }
  static json ReadXlsx(const std::string& path) {
    ProgramRun run = RunProgram({QERN_SYSTEM_PYTHON, "-c",
                                 "import json, sys, pandas\n"
                                 "f = pandas.read_excel(sys.argv[1], sheet_name='data', dtype=str, "
                                 "keep_default_na=False)\n"
                                 "print(json.dumps({'columns': list(f.columns), 'rows': f.values.tolist()}))",
                                 path});
    EXPECT_EQ(run.status, 0) << path << "\n" << run.err;
    return json::parse(run.out, nullptr, false);
  }
  // The values of column `name`, row by row.
  static std::vector<std::string> Column(const json& table, const std::string& name) {
    std::vector<std::string> out;
    const json& columns = table["columns"];
    for (size_t i = 0; i < columns.size(); ++i)
      if (columns[i] == name)
        for (const json& row : table["rows"]) out.push_back(row[i].get<std::string>());
    return out;
  }
  static exchange::TemplateDefinition Visits() {
    exchange::TemplateDefinition t;
    t.name = "Visits";
    t.questions.resize(4);
    t.questions[0].type = 6;
    t.questions[1].type = 3;
    t.questions[2].type = 1;
    t.questions[2].alternatives = {{1, 0, 0, "Yes"}, {2, 0, 0, "No"}};
    t.questions[3].type = 5;
    t.questions[3].alternatives = {{1, 0, 0, "Tea"}, {2, 0, 0, "Coffee"}, {3, 0, 0, "Water"}};
    return t;
  }
  static storetesting::MadeRecord Visit(int32_t age, const std::string& day, std::vector<int32_t> drinks = {1, 3}) {
    storetesting::MadeRecord r;
    r.firstStored = day + "093000";
    r.lastStored = day + "094500";
    r.answers = {{true, age, 0, {}, ""}, {true, 0, 61.5f, {}, ""}, {true, 1, 0, {}, ""}, {true, 0, 0, drinks, ""}};
    return r;
  }
  // Registers Visits and loads three files: Anna's (array North, two
  // questionnaires of December 1 and 2), a plain one (South, December 3), and
  // a plain one of North (December 4). The load numbers, in that order.
  std::vector<std::string> LoadThree() {
    const std::string def = Path("visits.json");
    WriteHostFile(def, R"({"name": "Visits", "questions": [
        {"type": "Integer", "text": "Age", "variable": "age"},
        {"type": "Real", "text": "Weight", "variable": "weight"},
        {"type": "SingleChoice", "text": "Agrees?", "variable": "agrees",
         "alternatives": [{"code": 1, "name": "Yes"}, {"code": 2, "name": "No"}]},
        {"type": "MultipleChoice", "text": "Drinks", "variable": "drinks",
         "alternatives": [{"code": 1, "name": "Tea"}, {"code": 2, "name": "Coffee"}, {"code": 3, "name": "Water"}]}]})");
    EXPECT_EQ(Qerndesk("register", {def}).status, 0);
    EXPECT_TRUE(storetesting::WriteArrayFile(Path("in/Anna/FromPalm/ARR00001.arr"), Visits(), "North", "Anna",
                                             {Visit(30, "20261201"), Visit(31, "20261202")}));
    EXPECT_TRUE(storetesting::WriteArrayFile(Path("b/ARR00002.ARR"), Visits(), "South", "", {Visit(32, "20261203")}));
    EXPECT_TRUE(storetesting::WriteArrayFile(Path("c/ARR00003.ARR"), Visits(), "North", "", {Visit(33, "20261204")}));
    std::vector<std::string> loads;
    for (const char* in : {"in", "b", "c"}) {
      ProgramRun run = Qerndesk("load", {Path(in)});
      EXPECT_EQ(run.status, 0) << run.err;
      std::smatch m;
      EXPECT_TRUE(std::regex_search(run.out, m, std::regex("\\(load ([0-9]+)\\)"))) << run.out;
      loads.push_back(m[1]);
    }
    return loads;
  }
  // The ages an export of Visits with `choices` writes to `file`.
  std::vector<std::string> Ages(const std::string& file, std::vector<std::string> choices, std::string* out = nullptr) {
    choices.insert(choices.begin(), {"--template", "Visits", "--format", "csv", "-o", Path(file)});
    ProgramRun run = Qerndesk("export", choices);
    EXPECT_EQ(run.status, 0) << run.err;
    if (out) *out = run.out;
    return Column(ReadCsv(Path(file)), "age");
  }
};

using Texts = std::vector<std::string>;

TEST_P(ExportOptionsTest, FiltersTakeTheQuestionnairesTheyName) {
  const std::vector<std::string> loads = LoadThree();
  struct Case {
    std::vector<std::string> choices;
    Texts ages;
  } const cases[] = {
      {{}, {"30", "31", "32", "33"}},
      {{"--since", "2026-12-02"}, {"31", "32", "33"}},
      {{"--until", "2026-12-02"}, {"30", "31"}},  // the whole day
      {{"--since", "2026-12-02T09:30:01", "--until", "2026-12-03 09:30:00"}, {"32"}},
      {{"--array", "North"}, {"33"}},
      {{"--array", "Anna_North"}, {"30", "31"}},  // a Palm user's array is named by the user too
      {{"--device", "Anna"}, {"30", "31"}},       // the Palm user
      {{"--device", "nobody"}, {}},
      {{"--load", loads[1]}, {"32"}},
      {{"--device", "Anna", "--since", "2026-12-02"}, {"31"}},
  };
  for (const Case& c : cases) {
    std::string out;
    std::string shown;
    for (const std::string& choice : c.choices) shown += choice + " ";
    EXPECT_EQ(Ages("f.csv", c.choices, &out), c.ages) << shown;
    EXPECT_NE(out.find("exported " + std::to_string(c.ages.size()) + " questionnaire"), std::string::npos) << out;
  }
  // Stata and SPSS files are begun for as many rows as the filter takes.
  ASSERT_EQ(
      Qerndesk("export", {"--template", "Visits", "--format", "dta", "-o", Path("f.dta"), "--array", "South"}).status,
      0);
  ProgramRun read =
      RunProgram({QERN_SYSTEM_PYTHON, "-c", "import sys, pandas\nprint(list(pandas.read_stata(sys.argv[1])['age']))",
                  Path("f.dta")});
  EXPECT_EQ(read.out, "[32]\n") << read.err;

  // A wrong choice is wrong usage, and no file is written.
  const std::vector<std::string> wrong[] = {
      {"--since", "yesterday"}, {"--until", "2026-13-01"},
      {"--load", "0"},          {"--load", "x"},
      {"--mc", "both"},         {"--delimiter", "ab"},
      {"--delimiter", "\""},    {"--decimal-comma", "--delimiter", ","},
  };
  for (const std::vector<std::string>& w : wrong) {
    std::vector<std::string> arguments = {"--template", "Visits", "--format", "csv", "-o", Path("wrong.csv")};
    arguments.insert(arguments.end(), w.begin(), w.end());
    ProgramRun run = Qerndesk("export", arguments);
    EXPECT_EQ(run.status, 2) << w[0] << " " << w[1];
    EXPECT_NE(run.err.find(w.back() == "," ? "--decimal-comma" : w[0]), std::string::npos) << run.err;
  }
  for (const char* format : {"dta", "sav"}) {
    ProgramRun run = Qerndesk("export", {"--template", "Visits", "--format", format, "-o", Path("wrong"), "--labels"});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("--labels is for CSV and Excel"), std::string::npos) << run.err;
  }
  ProgramRun bom = Qerndesk("export", {"--template", "Visits", "--format", "xlsx", "-o", Path("wrong"), "--bom"});
  EXPECT_EQ(bom.status, 2);
  EXPECT_NE(bom.err.find("--bom is for CSV only"), std::string::npos) << bom.err;
  EXPECT_FALSE(HostFileExists(Path("wrong.csv")));
}

// --new takes what no earlier export of the template to that file took,
// whatever that export's filters were; another file is another history.
TEST_P(ExportOptionsTest, NewTakesOnlyWhatNoEarlierExportToTheFileTook) {
  LoadThree();
  EXPECT_EQ(Ages("a.csv", {"--array", "South"}), (Texts{"32"}));
  EXPECT_EQ(Ages("a.csv", {"--new"}), (Texts{"30", "31", "33"}));
  EXPECT_EQ(Ages("a.csv", {"--new"}), Texts{});
  // The same file named another way is the same file.
  EXPECT_EQ(Ages("./a.csv", {"--new"}), Texts{});
  EXPECT_EQ(Ages("b.csv", {"--new", "--since", "2026-12-02"}), (Texts{"31", "32", "33"}));

  EXPECT_TRUE(storetesting::WriteArrayFile(Path("d/ARR00004.ARR"), Visits(), "East", "",
                                           {Visit(34, "20261205"), Visit(35, "20261205")}));
  ASSERT_EQ(Qerndesk("load", {Path("d")}).status, 0);
  EXPECT_EQ(Ages("a.csv", {"--new"}), (Texts{"34", "35"}));
  EXPECT_EQ(Ages("b.csv", {"--new"}), (Texts{"30", "34", "35"}));

  // The store remembers each export: its file, filters and count.
  auto s = Open();
  std::vector<store::Row> exports =
      Select(*s, "SELECT file_name, filters, questionnaire_count FROM exports ORDER BY id");
  ASSERT_EQ(exports.size(), 7u);
  EXPECT_EQ(exports[0][0].text, Path("a.csv"));
  EXPECT_EQ(exports[0][1].text, "--array 'South'");
  EXPECT_EQ(exports[1][1].text, "--new");
  EXPECT_EQ(exports[1][2].AsInt(), 3);
}

TEST_P(ExportOptionsTest, CsvAndExcelAsTheAnalystAsks) {
  LoadThree();
  const std::vector<std::string> base = {"--template", "Visits", "--format", "csv", "--array", "South"};
  auto exported = [&](const std::string& file, std::vector<std::string> choices) {
    choices.insert(choices.begin(), base.begin(), base.end());
    choices.insert(choices.end(), {"-o", Path(file)});
    ProgramRun run = Qerndesk("export", choices);
    EXPECT_EQ(run.status, 0) << run.err;
    return ReadHostFile(Path(file));
  };
  // A decimal comma parts cells with ';' unless told otherwise.
  const std::string comma = exported("comma.csv", {"--decimal-comma"});
  EXPECT_NE(comma.find(";32;61,5;1;"), std::string::npos) << comma;
  json read = ReadCsv(Path("comma.csv"), ", sep=';', decimal=','");
  EXPECT_EQ(Column(read, "weight"), (Texts{"61,5"}));
  const std::string tab = exported("tab.csv", {"--delimiter", "tab", "--decimal-comma"});
  EXPECT_NE(tab.find("\t32\t61,5\t1\t"), std::string::npos) << tab;
  EXPECT_EQ(Column(ReadCsv(Path("tab.csv"), ", sep='\\t'"), "age"), (Texts{"32"}));

  // The byte order mark comes first, once.
  const std::string bom = exported("bom.csv", {"--bom"});
  EXPECT_EQ(bom.substr(0, 8),
            "\xEF\xBB\xBF"
            "file,");
  EXPECT_EQ(Column(ReadCsv(Path("bom.csv"), ", encoding='utf-8-sig'"), "age"), (Texts{"32"}));

  // Labels in place of codes; multiple choice as dummies (the default) or
  // as one text of its codes.
  exported("l.csv", {"--labels"});
  json labelled = ReadCsv(Path("l.csv"));
  EXPECT_EQ(Column(labelled, "agrees"), (Texts{"Yes"}));
  EXPECT_EQ(Column(labelled, "drinks_1"), (Texts{"Chosen"}));
  EXPECT_EQ(Column(labelled, "drinks_2"), (Texts{"Not chosen"}));
  EXPECT_EQ(Column(labelled, "age"), (Texts{"32"}));
  json codes = (exported("mc.csv", {"--mc", "codes"}), ReadCsv(Path("mc.csv")));
  EXPECT_EQ(Column(codes, "drinks"), (Texts{"1 3"}));
  EXPECT_TRUE(Column(codes, "drinks_1").empty());
  json dummies = (exported("d.csv", {"--mc", "dummies"}), ReadCsv(Path("d.csv")));
  EXPECT_EQ(Column(dummies, "drinks_3"), (Texts{"1"}));

  ASSERT_EQ(Qerndesk("export",
                     {"--template", "Visits", "--format", "xlsx", "--labels", "--mc", "codes", "-o", Path("l.xlsx")})
                .status,
            0);
  json xlsx = ReadXlsx(Path("l.xlsx"));
  EXPECT_EQ(Column(xlsx, "agrees"), (Texts{"Yes", "Yes", "Yes", "Yes"}));
  EXPECT_EQ(Column(xlsx, "drinks"), (Texts{"1 3", "1 3", "1 3", "1 3"}));
  // Stata keeps a multiple choice as codes in a text too.
  ASSERT_EQ(
      Qerndesk("export", {"--template", "Visits", "--format", "dta", "--mc", "codes", "-o", Path("mc.dta")}).status, 0);
  ProgramRun stata =
      RunProgram({QERN_SYSTEM_PYTHON, "-c", "import sys, pandas\nprint(list(pandas.read_stata(sys.argv[1])['drinks']))",
                  Path("mc.dta")});
  EXPECT_EQ(stata.out, "['1 3', '1 3', '1 3', '1 3']\n") << stata.err;
}

// Every export says beside it, and on stdout, what it holds and how it came about.
TEST_P(ExportOptionsTest, EveryExportSaysWhatItHoldsBesideIt) {
  LoadThree();
  std::string out;
  EXPECT_EQ(Ages("s.csv", {"--since", "2026-12-02", "--labels"}, &out), (Texts{"31", "32", "33"}));
  const std::string readme = ReadHostFile(Path("s.csv.readme.txt"));
  const std::string lines[] = {
      "File: s.csv\n",
      "Format: CSV (labels in place of codes, multiple choice as one 0/1 variable per alternative)\n",
      "Template: 'Visits', version 1 of 1 (4 questions, registered ",
      "Questionnaires: 3 of the 4 in that version\n",
      "Filters: --since '2026-12-02'\n",
      "Variables: 23\n",
      "Cut or changed: nothing\n",
      "Program: qerndesk ",
      "Store: " + Url() + "\n",
      "Exported at: 20",
  };
  for (const std::string& line : lines) {
    EXPECT_EQ(readme.find(line) == 0 || readme.find("\n" + line) != std::string::npos, true) << line << readme;
    EXPECT_NE(out.find("\n  " + line), std::string::npos) << line << out;
  }
  // A file that could not be written has no summary beside it either.
  ProgramRun failed =
      Qerndesk("export", {"--template", "Visits", "--format", "csv", "-o", Path("no/such/folder/x.csv")});
  EXPECT_EQ(failed.status, 1);
  EXPECT_FALSE(HostFileExists(Path("no/such/folder/x.csv.readme.txt")));
}

INSTANTIATE_TEST_SUITE_P(Engines, ExportOptionsTest, ::testing::Values(EngineKind::Sqlite, EngineKind::Postgres),
                         EngineName);

}  // namespace
