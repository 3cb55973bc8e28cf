// Every version of a template in one dataset, on both engines: a survey
// whose second version adds a question, asks one as a Real that was whole,
// words one otherwise and adds alternatives, pooled and read back by pandas
// (CSV, Stata), pspp (SPSS) and R (both) cell by cell against what was entered; the
// versions that cannot be one dataset refused; --new and NAME@N on a pool;
// the codebook of the survey.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "desktop/export/tests/read_back_r.h"
#include "desktop/store/testing/array_maker.h"
#include "desktop/store/tests/store_fixture.h"
#include "platform/device/testing/host_files.h"
#include "platform/device/testing/program.h"

namespace {

using nlohmann::json;
using Texts = std::vector<std::string>;

class ExportPoolTest : public StoreFixture {
 protected:
  ProgramRun Qerndesk(const std::string& command, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {QERNDESK_PROGRAM, command, "--db", Url()});
    return RunProgram(arguments);
  }
  void Register(const std::string& name, const std::string& definition) {
    WriteHostFile(Path(name), definition);
    ProgramRun run = Qerndesk("register", {Path(name)});
    ASSERT_EQ(run.status, 0) << run.err;
  }
  // The cells of `columns` as texts, row by row, as pandas reads a CSV or a
  // Stata file (a missing number as its Stata code: "." or ".a"), or pspp
  // an SPSS file (its codes, or with `labelled` their labels).
  static std::vector<Texts> Cells(const std::string& path, const Texts& columns, bool labelled = false) {
    const std::string kind = path.substr(path.rfind('.') + 1);
    ProgramRun run;
    if (kind == "sav") {
      run = RunProgram({QERN_SYSTEM_PYTHON, READ_BACK, "sav", path});
    } else {
      run = RunProgram({QERN_SYSTEM_PYTHON, "-c",
                        "import json, sys, pandas\n"
                        "def cell(v):\n"
                        "    if isinstance(v, pandas.io.stata.StataMissingValue): return v.string\n"
                        "    if isinstance(v, float) and v != v: return '.'\n"
                        "    if isinstance(v, float) and v.is_integer(): return str(int(v))\n"
                        "    return str(v)\n"
                        "if sys.argv[1].endswith('.csv'):\n"
                        "    f = pandas.read_csv(sys.argv[1], dtype=str, keep_default_na=False)\n"
                        "else:\n"
                        "    f = pandas.read_stata(sys.argv[1], convert_missing=True, convert_categoricals=False)\n"
                        "print(json.dumps({'columns': list(f.columns),\n"
                        "                  'rows': [[cell(v) for v in r] for r in f.itertuples(index=False)]}))",
                        path});
    }
    EXPECT_EQ(run.status, 0) << path << "\n" << run.err;
    return Columns(json::parse(run.out, nullptr, false), columns, labelled ? "labelled" : "rows");
  }
  // The cells of `columns` in a reading's `body`, row by row.
  static std::vector<Texts> Columns(const json& table, const Texts& columns, const char* body = "rows") {
    std::vector<Texts> rows;
    for (const json& row : table[body]) {
      Texts cells;
      for (const std::string& c : columns) {
        size_t at = 0;
        while (at < table["columns"].size() && table["columns"][at] != c) ++at;
        cells.push_back(at < row.size() ? row[at].get<std::string>() : "<no column " + c + ">");
      }
      rows.push_back(cells);
    }
    return rows;
  }

  static exchange::TemplateDefinition Health(int version) {
    exchange::TemplateDefinition t;
    t.name = "Health";
    using exchange::QuestionType;
    std::vector<uint8_t> types = {QuestionType::Integer, QuestionType::Integer, QuestionType::SingleChoice,
                                  QuestionType::MultipleChoice};
    if (version == 2)
      types = {QuestionType::Integer, QuestionType::Real, QuestionType::Text, QuestionType::SingleChoice,
               QuestionType::MultipleChoice};
    t.questions.resize(types.size());
    for (size_t i = 0; i < types.size(); ++i) t.questions[i].type = types[i];
    t.questions[types.size() - 2].alternatives = {{1, 0, 0, "Yes"}, {2, 0, 0, "No"}};
    t.questions[types.size() - 1].alternatives = {{1, 0, 0, "Tea"}, {2, 0, 0, "Coffee"}};
    if (version == 2) {
      t.questions[3].alternatives.push_back({3, 0, 0, "Quit"});
      t.questions[4].alternatives.push_back({3, 0, 0, "Water"});
    }
    return t;
  }
  // Version 1: age, weight (whole kilograms), smoker, drinks. Version 2 asks
  // the weight as a Real, adds the sport, words the smoker question
  // otherwise and adds an alternative to it and to the drinks.
  void RegisterHealth() {
    Register("v1.json", R"J({"name": "Health", "questions": [
        {"type": "Integer", "text": "Age", "variable": "age"},
        {"type": "Integer", "text": "Weight (kg)", "variable": "weight"},
        {"type": "SingleChoice", "text": "Do you smoke?", "variable": "smoker",
         "alternatives": [{"code": 1, "name": "Yes"}, {"code": 2, "name": "No"}]},
        {"type": "MultipleChoice", "text": "Drinks", "variable": "drinks",
         "alternatives": [{"code": 1, "name": "Tea"}, {"code": 2, "name": "Coffee"}]}]})J");
    Register("v2.json", R"J({"name": "Health", "questions": [
        {"type": "Integer", "text": "Age", "variable": "age", "ranges": [{"from": 0, "to": 120}]},
        {"type": "Real", "text": "Weight (kg)", "variable": "weight", "navigation": [{"from": 0, "to": 60, "next": 4}]},
        {"type": "Text", "text": "Which sport?", "variable": "sport"},
        {"type": "SingleChoice", "text": "Do you smoke now?", "variable": "smoker",
         "alternatives": [{"code": 1, "name": "Yes"}, {"code": 2, "name": "No", "next": 5}, {"code": 3, "name": "Quit"}]},
        {"type": "MultipleChoice", "text": "Drinks", "variable": "drinks",
         "alternatives": [{"code": 1, "name": "Tea"}, {"code": 2, "name": "Coffee"}, {"code": 3, "name": "Water"}]}],
        "rules": [{"message": "A minor who smokes?",
                   "conditions": [{"item": 1, "operator": "less", "value": 18}, {"item": 4, "operator": "in", "values": [1]}]}]})J");
  }
  static storetesting::MadeAnswer Code(int32_t code) { return {true, code, 0, {}, ""}; }
  static storetesting::MadeAnswer Number(float number) { return {true, 0, number, {}, ""}; }
  static storetesting::MadeAnswer Chosen(std::vector<int32_t> codes) { return {true, 0, 0, codes, ""}; }
  static storetesting::MadeAnswer Words(const std::string& text) { return {true, 0, 0, {}, text}; }
  static storetesting::MadeRecord Record(std::vector<storetesting::MadeAnswer> answers) {
    storetesting::MadeRecord r;
    r.answers = std::move(answers);
    return r;
  }
  // Two questionnaires of each version (a file each), some answers left out.
  void LoadHealth() {
    const storetesting::MadeAnswer none;
    ASSERT_TRUE(storetesting::WriteArrayFile(
        Path("one/ARR00001.ARR"), Health(1), "North", "",
        {Record({Code(30), Code(70), Code(1), Chosen({1})}), Record({Code(41), none, Code(2), Chosen({1, 2})})}));
    ASSERT_TRUE(storetesting::WriteArrayFile(Path("two/ARR00002.ARR"), Health(2), "North", "",
                                             {Record({Code(52), Number(72.5f), Words("Chess"), Code(3), Chosen({3})}),
                                              Record({Code(63), Number(55.5f), none, Code(1), none})}));
    for (const char* folder : {"one", "two"}) {
      ProgramRun run = Qerndesk("load", {Path(folder)});
      ASSERT_EQ(run.status, 0) << run.err;
    }
  }
  const Texts columns_ = {"template_version", "age", "weight", "sport", "smoker", "drinks_1", "drinks_2", "drinks_3"};
  // What was entered, as Stata and as SPSS (pspp) read it.
  const std::vector<Texts> enteredDta_ = {{"1", "30", "70", "", "1", "1", "0", ".a"},
                                          {"1", "41", ".", "", "2", "1", "1", ".a"},
                                          {"2", "52", "72.5", "Chess", "3", "0", "0", "1"},
                                          {"2", "63", "55.5", "", "1", ".", ".", "."}};
  const std::vector<Texts> enteredSav_ = {{"1", "30", "70", "", "1", "1", "0", "-2147483649"},
                                          {"1", "41", " ", "", "2", "1", "1", "-2147483649"},
                                          {"2", "52", "72.5", "Chess", "3", "0", "0", "1"},
                                          {"2", "63", "55.5", "", "1", " ", " ", " "}};
};

TEST_P(ExportPoolTest, EveryVersionIsOneDatasetCellByCell) {
  RegisterHealth();
  LoadHealth();
  // What was entered, as each format writes it: a question a version has not
  // is not applicable (Stata .a, SPSS its user-missing code), a question not
  // answered is missing (., pspp's blank), texts are empty either way.
  const std::vector<Texts> csv = {{"1", "30", "70", "", "1", "1", "0", ""},
                                  {"1", "41", "", "", "2", "1", "1", ""},
                                  {"2", "52", "72.5", "Chess", "3", "0", "0", "1"},
                                  {"2", "63", "55.5", "", "1", "", "", ""}};
  const std::vector<Texts>& dta = enteredDta_;
  const std::vector<Texts>& sav = enteredSav_;
  const std::vector<std::pair<std::string, const std::vector<Texts>*>> formats = {
      {"csv", &csv}, {"dta", &dta}, {"sav", &sav}};
  for (const auto& [format, expected] : formats) {
    SCOPED_TRACE(format);
    const std::string file = Path("health." + format);
    ProgramRun run = Qerndesk("export", {"--template", "Health", "--format", format, "-o", file});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("exported 4 questionnaires of 'Health' (versions 1 and 2)"), std::string::npos) << run.out;
    EXPECT_EQ(Cells(file, columns_), *expected);
  }
  // SPSS labels its code and knows it for missing; the latest wording labels the variable.
  const std::vector<Texts> labelled = Cells(Path("health.sav"), {"smoker", "drinks_3"}, true);
  ASSERT_EQ(labelled.size(), 4u);
  EXPECT_EQ(labelled[0], (Texts{"Yes", "Not applicable"}));
  EXPECT_EQ(labelled[2], (Texts{"Quit", "Chosen"}));
  ProgramRun run = RunProgram({QERN_SYSTEM_PYTHON, READ_BACK, "sav", Path("health.sav")});
  const std::string dictionary = json::parse(run.out, nullptr, false).value("dictionary", "");
  EXPECT_NE(dictionary.find("Do you smoke now?"), std::string::npos) << dictionary;
  EXPECT_NE(dictionary.find("-2147483649"), std::string::npos) << dictionary;
  // The summary names the versions pooled and what each gave.
  const std::string readme = ReadHostFile(Path("health.sav.readme.txt"));
  for (const char* line :
       {"Template: 'Health', versions 1 and 2 pooled into one dataset\n", "Version 1: 2 questionnaires (4 questions, ",
        "Version 2: 2 questionnaires (5 questions, ", "Questionnaires: 4 of the 4 in those versions\n",
        "Asked otherwise in an earlier version: smoker (labelled with the latest version's text)\n"})
    EXPECT_NE(readme.find(line), std::string::npos) << line << "\n" << readme;

  // One version alone, as before.
  ASSERT_EQ(Qerndesk("export", {"--template", "Health@1", "--format", "csv", "-o", Path("one.csv")}).status, 0);
  EXPECT_EQ(Cells(Path("one.csv"), {"template_version", "weight", "drinks_2"}),
            (std::vector<Texts>{{"1", "70", "0"}, {"1", "", "1"}}));
  EXPECT_EQ(ReadHostFile(Path("one.csv")).find("drinks_3"), std::string::npos);
}

// R reads the pool as what was entered: haven the Stata file's .a for a
// question a version has not, haven and foreign the SPSS file's code for it,
// labelled and user-missing (one range with the causes' codes).
TEST_P(ExportPoolTest, RReadsEveryVersionAsEntered) {
  if (const std::string why = readback::RMissing(); !why.empty()) GTEST_SKIP() << why;
  RegisterHealth();
  LoadHealth();
  for (const char* format : {"dta", "sav"}) {
    ProgramRun run =
        Qerndesk("export", {"--template", "Health", "--format", format, "-o", Path("health." + std::string(format))});
    ASSERT_EQ(run.status, 0) << run.err;
  }
  // pspp shows a system-missing number blank, R as ".".
  std::vector<Texts> sav = enteredSav_;
  for (Texts& row : sav)
    for (std::string& cell : row)
      if (cell == " ") cell = ".";
  const json notApplicable = json::parse(R"({"-2147483649": "Not applicable"})");
  for (const auto& [kind, cells] : std::vector<std::pair<std::string, const std::vector<Texts>*>>{
           {"haven-dta", &enteredDta_}, {"haven-sav", &sav}, {"foreign-sav", &sav}}) {
    SCOPED_TRACE(kind);
    const std::string file = Path(kind.ends_with("dta") ? "health.dta" : "health.sav");
    const json r = readback::ReadBackR(kind, file);
    ASSERT_TRUE(r.is_object() && r.contains("rows")) << r.dump();
    EXPECT_EQ(Columns(r, columns_), *cells);
    if (kind == "haven-dta") {
      EXPECT_EQ(r["missing_labels"]["drinks_3"].value(".a", ""), "Not applicable") << r["missing_labels"].dump();
    } else {
      EXPECT_EQ(r["user_missing"]["drinks_3"], json::array({"-2147483649 thru -97"})) << r["user_missing"].dump();
      EXPECT_EQ(r["value_labels"]["drinks_3"].value("-2147483649", ""), "Not applicable") << r["value_labels"].dump();
    }
  }
}

// --new on a pool: each version's questionnaires that no earlier export to
// the file took, whichever version they are of.
TEST_P(ExportPoolTest, NewTakesWhatIsNewInEveryVersion) {
  RegisterHealth();
  LoadHealth();
  const std::vector<std::string> arguments = {"--template", "Health", "--format", "csv", "-o", Path("h.csv"), "--new"};
  ASSERT_EQ(Qerndesk("export", arguments).status, 0);
  EXPECT_EQ(Cells(Path("h.csv"), {"age"}).size(), 4u);
  ASSERT_TRUE(storetesting::WriteArrayFile(Path("three/ARR00003.ARR"), Health(1), "South", "",
                                           {Record({Code(74), Code(60), Code(2), Chosen({2})})}));
  ASSERT_TRUE(storetesting::WriteArrayFile(Path("four/ARR00004.ARR"), Health(2), "South", "",
                                           {Record({Code(85), Number(59.5f), Words("Golf"), Code(2), Chosen({1})})}));
  for (const char* folder : {"three", "four"}) ASSERT_EQ(Qerndesk("load", {Path(folder)}).status, 0);
  ProgramRun run = Qerndesk("export", arguments);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Cells(Path("h.csv"), {"template_version", "age", "sport", "drinks_3"}),
            (std::vector<Texts>{{"1", "74", "", ""}, {"2", "85", "Golf", "0"}}));
  EXPECT_NE(ReadHostFile(Path("h.csv.readme.txt")).find("Questionnaires: 2 of the 6 in those versions"),
            std::string::npos);
  ASSERT_EQ(Qerndesk("export", arguments).status, 0);
  EXPECT_TRUE(Cells(Path("h.csv"), {"age"}).empty());
}

// Versions that give one name other kinds of values, or one code another
// label, cannot be one column: refused with every conflict, and no file.
TEST_P(ExportPoolTest, VersionsThatCannotBeOneDatasetAreRefusedWithTheirConflicts) {
  RegisterHealth();
  Register("v3.json", R"J({"name": "Health", "questions": [
      {"type": "Text", "text": "Age", "variable": "age"},
      {"type": "SingleChoice", "text": "Do you smoke?", "variable": "smoker",
       "alternatives": [{"code": 1, "name": "Yes"}, {"code": 2, "name": "Sometimes"}]},
      {"type": "MultipleChoice", "text": "Drinks", "variable": "drinks",
       "alternatives": [{"code": 1, "name": "Tea"}, {"code": 2, "name": "Juice"}]}]})J");
  LoadHealth();
  for (const char* format : {"csv", "sav"}) {
    const std::string file = Path(std::string("all.") + format);
    ProgramRun run = Qerndesk("export", {"--template", "Health", "--format", format, "-o", file});
    EXPECT_EQ(run.status, 1) << run.out;
    for (const char* conflict :
         {"age holds whole numbers in version 1 and texts in version 3",
          "smoker: code 2 is 'No' in version 1 and 'Sometimes' in version 3",
          "drinks: alternative 2 is 'Coffee' in version 1 and 'Juice' in version 3", "--template 'Health@3'"})
      EXPECT_NE(run.err.find(conflict), std::string::npos) << conflict << "\n" << run.err;
    EXPECT_FALSE(HostFileExists(file));
    EXPECT_FALSE(HostFileExists(file + ".readme.txt"));
  }
  ASSERT_EQ(Qerndesk("export", {"--template", "Health@2", "--format", "csv", "-o", Path("two.csv")}).status, 0);
  EXPECT_EQ(Cells(Path("two.csv"), {"template_version", "age"}), (std::vector<Texts>{{"2", "52"}, {"2", "63"}}));
}

// The codebook of both versions: each variable as the pool has it, with the
// latest version's question, its codes and what the store holds of it, the
// jumps and rules in words, and what changed from version 1 to 2; the same
// in Markdown and in a page a browser opens and prints alone.
TEST_P(ExportPoolTest, TheCodebookTellsEachVariableAndWhatChanged) {
  RegisterHealth();
  LoadHealth();
  ProgramRun run = Qerndesk("codebook", {"--template", "Health", "--format", "json", "-o", Path("book.json")});
  ASSERT_EQ(run.status, 0) << run.err;
  const json book = json::parse(ReadHostFile(Path("book.json")), nullptr, false);
  ASSERT_TRUE(book.is_object()) << ReadHostFile(Path("book.json"));
  std::map<std::string, json> variables;
  Texts names;
  for (const json& v : book["variables"]) {
    variables[v["name"]] = v;
    names.push_back(v["name"]);
  }
  EXPECT_EQ(names, (Texts{"age", "weight", "sport", "smoker", "drinks"}));
  EXPECT_EQ(book["questionnaires"], 4);
  EXPECT_EQ(book["versions"].size(), 2u);

  const json& age = variables["age"];
  EXPECT_EQ(age["valid"], json::array({"0 to 120"}));
  EXPECT_EQ(age["rules"], json::array({1}));
  EXPECT_EQ(age["frequencies"]["min"], "30");
  EXPECT_EQ(age["frequencies"]["median"], "46.5");
  EXPECT_EQ(age["frequencies"]["max"], "63");
  const json& weight = variables["weight"];
  EXPECT_EQ(weight["type"], "number");
  EXPECT_EQ(weight["frequencies"]["answered"], 3);
  EXPECT_EQ(weight["frequencies"]["missing"],
            (json{{"don't know", 0}, {"refused", 0}, {"skipped", 0}, {"unanswered", 1}}));
  EXPECT_EQ(weight["frequencies"]["median"], "70");
  // The question version 1 did not ask: not applicable in its two
  // questionnaires; skipped where the weight jumped over it.
  const json& sport = variables["sport"];
  EXPECT_EQ(sport["versions"], json::array({2}));
  EXPECT_EQ(sport["frequencies"]["missing"],
            (json{{"don't know", 0}, {"refused", 0}, {"skipped", 1}, {"unanswered", 0}, {"not applicable", 2}}));
  EXPECT_EQ(variables["weight"]["jumps"], json::array({"if 0 to 60, go to question 4 (smoker)"}));
  const json& smoker = variables["smoker"];
  EXPECT_EQ(smoker["text"], "Do you smoke now?");
  EXPECT_EQ(smoker["jumps"], json::array({"if 2 (No), go to question 5 (drinks)"}));
  EXPECT_EQ(smoker["frequencies"]["codes"],
            json::parse(R"([{"code": 1, "label": "Yes", "count": 2}, {"code": 2, "label": "No", "count": 1},
                            {"code": 3, "label": "Quit", "count": 1}])"));
  EXPECT_EQ(variables["drinks"]["frequencies"]["chosen"],
            json::parse(R"([{"code": 1, "label": "Tea", "count": 2}, {"code": 2, "label": "Coffee", "count": 1},
                            {"code": 3, "label": "Water", "count": 1}])"));
  EXPECT_EQ(variables["drinks"]["frequencies"]["missing"]["unanswered"], 1);
  // Missing codes as the exports write them: a text has none but empty.
  EXPECT_EQ(variables["drinks"]["missing"], json::parse(R"J([{"cause": "skipped (a jump passed over it)", "stata": ".s",
                               "spss": "a user-missing code the file declares"},
                              {"cause": "unanswered", "stata": ".", "spss": "system-missing"}])J"));
  EXPECT_EQ(sport["missing"].back(),
            (json{{"cause", "not applicable (a version without it)"}, {"stata", "empty"}, {"spss", "empty"}}));
  EXPECT_EQ(book["rules"], json::parse(R"J([{"number": 1, "message": "A minor who smokes?",
                                            "when": "Q1 < 18 and Q4 in (1)"
}])J"));
  ASSERT_EQ(book["changes"].size(), 1u);
  const json changes = book["changes"][0]["changes"];
  for (const char* change :
       {"weight: whole number, now number", "sport: added (question 3, text)", "smoker: now question 4 (was 3)",
        "smoker: asked 'Do you smoke?', now 'Do you smoke now?'", "smoker: code 3 'Quit' added",
        "drinks: code 3 'Water' added", "age: valid any, now 0 to 120",
        "smoker: jumps none, now if 2 (No), go to question 5 (drinks)", "rule 1 added: 'A minor who smokes?'"})
    EXPECT_NE(std::find(changes.begin(), changes.end(), change), changes.end()) << change << "\n" << changes.dump(1);

  // Markdown and HTML say the same; the page stands alone (nothing fetched) and has its print layout.
  ASSERT_EQ(Qerndesk("codebook", {"--template", "Health", "-o", Path("book.md")}).status, 0);
  const std::string md = ReadHostFile(Path("book.md"));
  for (const char* part : {"### sport\n", "- In versions: 2\n", "| 3 | Quit | 1 |\n", "### Version 1 to 2\n",
                           "- Answers: 1 answered of 4, 1 skipped, 2 not applicable\n"})
    EXPECT_NE(md.find(part), std::string::npos) << part << "\n" << md;
  ASSERT_EQ(Qerndesk("codebook", {"--template", "Health", "-o", Path("book.html")}).status, 0);
  const std::string html = ReadHostFile(Path("book.html"));
  for (const char* part : {"@media print", "<td>Quit</td>", "when Q1 &lt; 18 and Q4 in (1)"})
    EXPECT_NE(html.find(part), std::string::npos) << part;
  for (const char* outside : {"src=", "href=\"http", "@import", "url("})
    EXPECT_EQ(html.find(outside), std::string::npos) << outside;
  ProgramRun parsed = RunProgram({QERN_SYSTEM_PYTHON, "-c",
                                  "import sys, html.parser\n"
                                  "class P(html.parser.HTMLParser):\n"
                                  "    open = []\n"
                                  "    def handle_starttag(self, t, a):\n"
                                  "        if t not in ('br', 'meta'): self.open.append(t)\n"
                                  "    def handle_endtag(self, t):\n"
                                  "        assert self.open.pop() == t, t\n"
                                  "p = P(); p.feed(open(sys.argv[1], encoding='utf-8').read()); assert not p.open\n",
                                  Path("book.html")});
  EXPECT_EQ(parsed.status, 0) << parsed.err;
  // A browser prints it (the suite's Chromium, without network or a profile of ours).
  if (HostFileExists("/usr/bin/chromium")) {
    ProgramRun printed = RunProgram({"/usr/bin/chromium", "--headless", "--no-sandbox", "--disable-gpu",
                                     "--user-data-dir=" + Path("chromium"), "--no-pdf-header-footer",
                                     "--print-to-pdf=" + Path("book.pdf"), "file://" + Path("book.html")});
    EXPECT_EQ(printed.status, 0) << printed.err;
    const std::string pdf = HostFileExists(Path("book.pdf")) ? ReadHostFile(Path("book.pdf")) : "";
    EXPECT_EQ(pdf.rfind("%PDF-", 0), 0u);
    EXPECT_NE(pdf.find("/Type /Page"), std::string::npos);
  }

  // One version alone; a template that is not there.
  ASSERT_EQ(Qerndesk("codebook", {"--template", "Health@1", "--format", "json", "-o", Path("one.json")}).status, 0);
  const json one = json::parse(ReadHostFile(Path("one.json")), nullptr, false);
  EXPECT_EQ(one["variables"].size(), 4u);
  EXPECT_TRUE(one["changes"].empty());
  EXPECT_EQ(Qerndesk("codebook", {"--template", "Nothing", "-o", Path("no.html")}).status, 1);
  EXPECT_EQ(Qerndesk("codebook", {"--template", "Health", "--format", "pdf", "-o", Path("no.pdf")}).status, 2);
  EXPECT_FALSE(HostFileExists(Path("no.html")));
}

INSTANTIATE_TEST_SUITE_P(Engines, ExportPoolTest, ::testing::Values(EngineKind::Sqlite, EngineKind::Postgres),
                         EngineName);

}  // namespace
