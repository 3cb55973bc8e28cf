// Missing answers by cause, on both engines: a survey whose definition names
// "don't know" and "refused" codes and whose jumps skip questions, loaded and
// exported; pandas reads the Stata file's .d .r .s, pspp the SPSS file's
// user-missing codes and labels, the CSV holds empty cells or the codes; the
// syntax files beside the export are run by pspp and read against the
// Stata file's own labels; R's haven and foreign read the same as pandas and
// pspp.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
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

class ExportMissingTest : public StoreFixture {
 protected:
  ProgramRun Qerndesk(const std::string& command, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {QERNDESK_PROGRAM, command, "--db", Url()});
    return RunProgram(arguments);
  }
  // What read_back.py sees; a Stata file with its missing values as Stata shows them.
  json ReadBack(const std::string& kind, const std::string& path) {
    ProgramRun run = RunProgram({QERN_SYSTEM_PYTHON, READ_BACK, kind, path});
    EXPECT_EQ(run.status, 0) << path << "\n" << run.err;
    return json::parse(run.out, nullptr, false);
  }
  // A CSV as read_back.py reads it, as a table of columns and rows.
  json CsvTable(const std::string& path) {
    const json lines = ReadBack("csv", path);
    json table = {{"columns", lines.at(0)}, {"rows", json::array()}};
    for (size_t i = 1; i < lines.size(); ++i) table["rows"].push_back(lines[i]);
    return table;
  }
  // pspp runs `syntax` in the test's folder; its output as CSV.
  ProgramRun Pspp(const std::string& syntax) {
    WriteHostFile(Path("run.sps"), syntax);
    return RunProgram(
        {"sh", "-c", "cd '" + Path("") + "' && LC_ALL=C.UTF-8 LANG=C.UTF-8 pspp -O format=csv -o - run.sps"});
  }
  // The cells of `columns`, row by row, as texts.
  static std::vector<Texts> Cells(const json& table, const Texts& columns, const char* body = "rows") {
    std::vector<Texts> rows;
    for (const json& row : table[body]) {
      Texts cells;
      for (const std::string& c : columns) {
        size_t at = 0;
        while (at < table["columns"].size() && table["columns"][at] != c) ++at;
        if (at >= row.size()) {
          cells.push_back("<no column " + c + ">");
        } else {
          const json& v = row[at];
          cells.push_back(v.is_null() ? "" : v.is_string() ? v.get<std::string>() : v.dump());
        }
      }
      rows.push_back(cells);
    }
    return rows;
  }

  // age (998 don't know, 999 refused); smokes (No and Don't know skip the
  // cigarettes); cigarettes; drinks (9 is "don't know"); income (98 is
  // "refused"); a note.
  static constexpr const char* Definition = R"J({"name": "Clinic", "questions": [
      {"type": "Integer", "text": "Age", "variable": "age",
       "ranges": [{"from": 0, "to": 120}, {"from": 998, "to": 999}], "dont_know": 998, "refused": 999},
      {"type": "YesNoDontKnow", "text": "Do you smoke?", "variable": "smokes",
       "alternatives": [{"code": 1, "name": "Yes"}, {"code": 2, "name": "No", "next": 4},
                        {"code": 3, "name": "Don't know", "next": 4}]},
      {"type": "Integer", "text": "Cigarettes a day", "variable": "cigarettes", "flags": "N",
       "ranges": [{"from": 1, "to": 100}]},
      {"type": "MultipleChoice", "text": "Drinks", "variable": "drinks", "flags": "N",
       "alternatives": [{"code": 1, "name": "Tea"}, {"code": 2, "name": "Coffee"},
                        {"code": 9, "name": "Cannot say", "dont_know": true}]},
      {"type": "SingleChoice", "text": "Income", "variable": "income", "flags": "N",
       "alternatives": [{"code": 1, "name": "Low"}, {"code": 2, "name": "High"},
                        {"code": 98, "name": "Would not say", "refused": true}]},
      {"type": "Text", "text": "Note", "variable": "note", "flags": "N"}]})J";

  static exchange::TemplateDefinition Clinic() {
    exchange::TemplateDefinition t;
    t.name = "Clinic";
    using exchange::QuestionType;
    for (uint8_t type : {QuestionType::Integer, QuestionType::YesNoDontKnow, QuestionType::Integer,
                         QuestionType::MultipleChoice, QuestionType::SingleChoice, QuestionType::Text})
      t.questions.emplace_back().type = type;
    t.questions[1].alternatives = {{1, 0, 0, "Yes"}, {2, 0, 4, "No"}, {3, 0, 4, "Don't know"}};
    t.questions[3].alternatives = {{1, 0, 0, "Tea"}, {2, 0, 0, "Coffee"}, {9, 0, 0, "Cannot say"}};
    t.questions[4].alternatives = {{1, 0, 0, "Low"}, {2, 0, 0, "High"}, {98, 0, 0, "Would not say"}};
    return t;
  }
  static storetesting::MadeAnswer Code(int32_t code) { return {true, code, 0, {}, ""}; }
  static storetesting::MadeAnswer Chosen(std::vector<int32_t> codes) { return {true, 0, 0, codes, ""}; }
  static storetesting::MadeAnswer Words(const std::string& text) { return {true, 0, 0, {}, text}; }

  void SetUp() override {
    StoreFixture::SetUp();
    WriteHostFile(Path("clinic.json"), Definition);
    ProgramRun run = Qerndesk("register", {Path("clinic.json")});
    ASSERT_EQ(run.status, 0) << run.err;
    const storetesting::MadeAnswer none;
    std::vector<storetesting::MadeRecord> records(5);
    records[0].answers = {Code(30), Code(1), Code(12), Chosen({1}), Code(1), Words("fine")};
    // Don't know the age, no smoker (the cigarettes skipped), drinks cannot say, income refused.
    records[1].answers = {Code(998), Code(2), none, Chosen({9}), Code(98), none};
    // Age refused, smoking don't know, the rest left blank.
    records[2].answers = {Code(999), Code(3), none, none, none, none};
    // The cigarettes left blank on the path; coffee beside "cannot say" is an answer.
    records[3].answers = {Code(40), Code(1), none, Chosen({2, 9}), Code(2), none};
    // Cigarettes kept from before the answer No (off the path): an answer still.
    records[4].answers = {Code(50), Code(2), Code(5), Chosen({1}), Code(1), none};
    ASSERT_TRUE(storetesting::WriteArrayFile(Path("in/ARR00001.ARR"), Clinic(), "Ward", "", records));
    run = Qerndesk("load", {Path("in")});
    ASSERT_EQ(run.status, 0) << run.err;
  }
  ProgramRun Export(const std::string& file, std::vector<std::string> more = {}) {
    std::vector<std::string> arguments = {"--template", "Clinic",  "--format", file.substr(file.rfind('.') + 1),
                                          "-o",         Path(file)};
    arguments.insert(arguments.end(), more.begin(), more.end());
    ProgramRun run = Qerndesk("export", arguments);
    EXPECT_EQ(run.status, 0) << run.err;
    return run;
  }
  const Texts columns_ = {"age", "smokes", "cigarettes", "drinks_1", "drinks_2", "drinks_9", "income", "note"};
};

TEST_P(ExportMissingTest, EachFormatTellsWhyAnAnswerIsMissing) {
  Export("clinic.dta");
  const json dta = ReadBack("dta-missing", Path("clinic.dta"));
  EXPECT_EQ(Cells(dta, columns_), (std::vector<Texts>{{"30", "1", "12", "1", "0", "0", "1", "fine"},
                                                      {".d", "2", ".s", ".d", ".d", ".d", ".r", ""},
                                                      {".r", ".d", ".s", ".", ".", ".", ".", ""},
                                                      {"40", "1", ".", "0", "1", "1", "2", ""},
                                                      {"50", "2", "5", "1", "0", "0", "1", ""}}));
  const json causes = json::parse(R"({".d": "Don't know", ".r": "Refused", ".s": "Skipped"})");
  for (const char* set : {"income", "yesnodk", "chosen", "missing"})
    EXPECT_EQ(dta["missing_labels"][set], causes) << set << "\n" << dta["missing_labels"].dump();
  EXPECT_EQ(dta["value_labels"]["income"], json::parse(R"({"1": "Low", "2": "High", "98": "Would not say"})"));

  // CSV: empty cells; with --missing-codes the codes SPSS gets, the named ones as entered.
  Export("clinic.csv");
  Export("codes.csv", {"--missing-codes"});
  const std::vector<Texts> coded = {{"30", "1", "12", "1", "0", "0", "1", "fine"},
                                    {"998", "2", "-97", "-98", "-98", "-98", "98", ""},
                                    {"999", "3", "-97", "", "", "", "", ""},
                                    {"40", "1", "", "0", "1", "1", "2", ""},
                                    {"50", "2", "5", "1", "0", "0", "1", ""}};
  EXPECT_EQ(Cells(CsvTable(Path("codes.csv")), columns_), coded);
  EXPECT_EQ(Cells(CsvTable(Path("clinic.csv")), columns_),
            (std::vector<Texts>{{"30", "1", "12", "1", "0", "0", "1", "fine"},
                                {"", "2", "", "", "", "", "", ""},
                                {"", "", "", "", "", "", "", ""},
                                {"40", "1", "", "0", "1", "1", "2", ""},
                                {"50", "2", "5", "1", "0", "0", "1", ""}}));
  Export("labels.csv", {"--missing-codes", "--labels"});
  EXPECT_EQ(Cells(CsvTable(Path("labels.csv")), {"age", "smokes", "cigarettes", "income"})[1],
            (Texts{"Don't know", "No", "Skipped", "Refused"}));

  // SPSS: the same codes, user-missing, with their labels.
  Export("clinic.sav");
  const json sav = ReadBack("sav", Path("clinic.sav"));
  EXPECT_EQ(Cells(sav, {"age", "smokes", "cigarettes", "drinks_9", "income"}, "labelled")[1],
            (Texts{"Don't know", "No", "Skipped", "Don't know", "Would not say"}));
  // The dictionary's rows end with the user-missing values.
  const std::string dictionary = Pspp("GET FILE='clinic.sav'.\nDISPLAY DICTIONARY.\n").out;
  for (const char* missing : {"\nage,", "998; 999; -97\n", "\nsmokes,", "3; -99; -97\n", "\ndrinks_9,",
                              "-98; -99; -97\n", "\nincome,", "-98; 98; -97\n"})
    EXPECT_NE(dictionary.find(missing), std::string::npos) << missing << "\n" << dictionary;

  // pspp's mean of the age leaves out 998 and 999.
  ProgramRun mean = Pspp("GET FILE='clinic.sav'.\nDESCRIPTIVES age /STATISTICS=MEAN.\n");
  EXPECT_EQ(mean.status, 0) << mean.err;
  EXPECT_NE(mean.out.find("40.00"), std::string::npos) << mean.out;  // (30 + 40 + 50) / 3
}

// R reads what pandas and pspp read: haven the Stata file's .d .r .s and
// their labels, haven and foreign the SPSS file's codes and which of them are
// user-missing. foreign reads Stata files only up to version 12 and refuses
// ours (version 118, for UTF-8 and long texts): R users take haven.
TEST_P(ExportMissingTest, RReadsTheCausesAsPandasAndPsppDo) {
  if (const std::string why = readback::RMissing(); !why.empty()) GTEST_SKIP() << why;
  Export("clinic.dta");
  Export("clinic.sav");
  const std::vector<Texts> stata = Cells(ReadBack("dta-missing", Path("clinic.dta")), columns_);
  // pspp shows a system-missing number blank, R as ".".
  std::vector<Texts> spss = Cells(ReadBack("sav", Path("clinic.sav")), columns_);
  for (Texts& row : spss)
    for (size_t c = 0; c + 1 < row.size(); ++c)
      if (row[c] == " ") row[c] = ".";
  ASSERT_EQ(stata.size(), 5u);
  ASSERT_EQ(spss.size(), 5u);
  const json causes = json::parse(R"({".d": "Don't know", ".r": "Refused", ".s": "Skipped"})");
  const json userMissing = json::parse(
      R"({"age": ["998", "999", "-97"], "smokes": ["3", "-99", "-97"], "drinks_9": ["-98", "-99", "-97"],
          "income": ["-98", "98", "-97"]})");
  struct Case {
    const char* kind;
    const char* file;
    const std::vector<Texts>* cells;
  };
  for (const Case& c : {Case{"haven-dta", "clinic.dta", &stata}, Case{"haven-sav", "clinic.sav", &spss},
                        Case{"foreign-sav", "clinic.sav", &spss}, Case{"foreign-dta", "clinic.dta", nullptr}}) {
    SCOPED_TRACE(c.kind);
    const json r = readback::ReadBackR(c.kind, Path(c.file));
    ASSERT_TRUE(r.is_object()) << r.dump();
    if (!c.cells) {
      EXPECT_EQ(r.value("error", ""), "not a Stata version 5-12 .dta file") << r.dump();
      continue;
    }
    EXPECT_EQ(Cells(r, columns_), *c.cells);
    const bool stataFile = std::string(c.file).ends_with(".dta");
    EXPECT_EQ(r["value_labels"]["income"],
              stataFile ? json::parse(R"({"1": "Low", "2": "High", "98": "Would not say"})")
                        : json::parse(R"({"-98": "Don't know", "-97": "Skipped", "1": "Low", "2": "High",
                                          "98": "Would not say"})"))
        << r["value_labels"].dump();
    if (stataFile) {
      for (const char* variable : {"age", "smokes", "drinks_9", "income"})
        EXPECT_EQ(r["missing_labels"][variable], causes) << variable << "\n" << r["missing_labels"].dump();
    } else {
      for (auto& [variable, codes] : userMissing.items())
        EXPECT_EQ(r["user_missing"][variable], codes) << variable << "\n" << r["user_missing"].dump();
    }
  }
}

// The template file has no place for the codes: the same version registered
// again from a definition that names codes takes those, one that names none
// (like a template file) leaves them.
TEST_P(ExportMissingTest, TheVersionTakesTheCodesItsDefinitionNamesLast) {
  const std::string named = ", \"dont_know\": 998, \"refused\": 999";
  std::string swapped = Definition, none = Definition;
  swapped.replace(swapped.find(named), named.size(), ", \"dont_know\": 999, \"refused\": 998");
  none.replace(none.find(named), named.size(), "");
  for (const std::string mark : {", \"dont_know\": true", ", \"refused\": true"})
    none.replace(none.find(mark), mark.size(), "");
  for (const auto& [definition, expected] :
       std::vector<std::pair<std::string, Texts>>{{swapped, {".r", ".d"}}, {none, {".r", ".d"}}}) {
    WriteHostFile(Path("again.json"), definition);
    ProgramRun run = Qerndesk("register", {Path("again.json")});
    ASSERT_EQ(run.status, 0) << run.err;
    Export("again.dta");
    const std::vector<Texts> ages = Cells(ReadBack("dta-missing", Path("again.dta")), {"age"});
    ASSERT_EQ(ages.size(), 5u);
    EXPECT_EQ((Texts{ages[1][0], ages[2][0]}), expected) << definition;
  }
  std::vector<store::TemplateVersion> versions;
  std::string error;
  auto s = store::SurveyStore::Open(Url(), error);
  ASSERT_TRUE(s && s->Templates(versions, error)) << error;
  EXPECT_EQ(versions.size(), 1u);
}

// The do-file sets what the .dta itself holds; pspp runs the .sps on the
// .sav, and on the CSV, whose codes it makes user-missing.
TEST_P(ExportMissingTest, SyntaxFilesSetWhatTheFilesHold) {
  ProgramRun run = Export("clinic.dta", {"--syntax"});
  EXPECT_NE(run.out.find("Syntax: clinic.do"), std::string::npos) << run.out;
  const json dta = ReadBack("dta", Path("clinic.dta"));
  const std::string doFile = ReadHostFile(Path("clinic.do"));
  // label define NAME code `"label"' ... .d `"label"', replace
  std::map<std::string, json> defined, tagged;
  const std::regex pair(R"RE((-?\d+|\.[a-z]) `"((?:[^"]|"[^'])*)"')RE");
  std::istringstream lines(doFile);
  std::map<std::string, std::string> variableLabels, formats;
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_match(line, m, std::regex(R"RE(label variable (\w+) `"(.*)"')RE"))) variableLabels[m[1]] = m[2];
    if (std::regex_match(line, m, std::regex(R"RE(format (\w+) (\S+))RE"))) formats[m[1]] = m[2];
    if (!std::regex_match(line, m, std::regex(R"RE(label define (\w+) (.*), replace)RE"))) continue;
    const std::string name = m[1], body = m[2];
    defined[name] = json::object();
    for (auto it = std::sregex_iterator(body.begin(), body.end(), pair); it != std::sregex_iterator(); ++it)
      ((*it)[1].str()[0] == '.' ? tagged[name] : defined[name])[(*it)[1].str()] = (*it)[2].str();
  }
  for (auto& [name, labels] : dta["value_labels"].items()) EXPECT_EQ(defined[name], labels) << name;
  for (auto& [name, labels] : dta["missing_labels"].items()) EXPECT_EQ(tagged[name], labels) << name;
  for (auto& [name, label] : dta["variable_labels"].items()) EXPECT_EQ(variableLabels[name], label) << name;
  for (const std::string name : {"age", "smokes", "drinks_1", "income", "first_stored"})
    EXPECT_EQ(formats[name], dta["formats"][name]) << name;
  EXPECT_NE(doFile.find("use `\"clinic.dta\"', clear"), std::string::npos) << doFile;

  // SPSS: the .sps on the .sav, and on the CSV: both end as the .sav itself.
  Export("s.sav", {"--syntax"});
  Export("c.csv", {"--syntax"});
  EXPECT_TRUE(HostFileExists(Path("c.do")));
  const json sav = ReadBack("sav", Path("s.sav"));
  for (const std::string source : {"s", "c"}) {
    SCOPED_TRACE(source);
    ProgramRun ran = Pspp("INCLUDE FILE='" + source + ".sps'.\nSAVE OUTFILE='made_" + source + ".sav'.\n");
    ASSERT_EQ(ran.status, 0) << ran.out << ran.err;
    EXPECT_EQ(ran.out.find("error"), std::string::npos) << ran.out;
    const json made = ReadBack("sav", Path("made_" + source + ".sav"));
    EXPECT_EQ(Cells(made, columns_), Cells(sav, columns_));
    EXPECT_EQ(Cells(made, columns_, "labelled"), Cells(sav, columns_, "labelled"));
    const std::string dictionary = Pspp("GET FILE='made_" + source + ".sav'.\nDISPLAY DICTIONARY.\n").out;
    for (const char* missing : {"998; 999; -97\n", "-98; 98; -97\n"})
      EXPECT_NE(dictionary.find(missing), std::string::npos) << missing << "\n" << dictionary;
  }
  // The CSV's do-file reads it and turns its codes into Stata's missing values.
  const std::string csvDo = ReadHostFile(Path("c.do"));
  for (const char* line : {"import delimited using `\"c.csv\"', clear", "quietly replace age = .d if age == 998\n",
                           "quietly replace cigarettes = .s if cigarettes == -97\n"})
    EXPECT_NE(csvDo.find(line), std::string::npos) << line << "\n" << csvDo;
}

INSTANTIATE_TEST_SUITE_P(Engines, ExportMissingTest, ::testing::Values(EngineKind::Sqlite, EngineKind::Postgres),
                         EngineName);

}  // namespace
