// Exports read back by readers that are not ours: Stata files by pandas,
// SPSS files by pspp, Excel files by openpyxl; CSV as text.
#include "desktop/export/export.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "desktop/store/tests/store_fixture.h"
#include "platform/device/testing/host_files.h"
#include "platform/device/testing/program.h"
#include "platform/text/text.h"

namespace {

using nlohmann::json;

const char* const Question1 =
    "\xD0\x93\xD0\xB4\xD0\xB5 \xD0\xB2\xD1\x8B \xD0\xB6\xD0\xB8\xD0\xB2\xD1\x91\xD1\x82\xD0\xB5?";
const char* const Yes = "\xD0\xB4\xD0\xB0";  // the Text answer, from code page 1251
// The labels the export adds, in the template's language (code page 1251: Russian).
const char* const Comment =
    "(\xD0\xBA\xD0\xBE\xD0\xBC\xD0\xBC\xD0\xB5\xD0\xBD\xD1\x82\xD0\xB0\xD1\x80\xD0\xB8\xD0\xB9)";
// Compared after json::parse, so neither the order of the keys nor the spacing matters.
const char* const YesNoDontKnow =
    "{\"1\": \"\xD0\x94\xD0\xB0\", \"2\": \"\xD0\x9D\xD0\xB5\xD1\x82\", \"3\": \"\xD0\x9D\xD0\xB5 "
    "\xD0\xB7\xD0\xBD\xD0\xB0\xD1\x8E\"}";

class ExportTest : public StoreFixture {
 protected:
  // Two questionnaires: the first with a comment and two languages, the second
  // as Record makes it but with most answers blank.
  std::unique_ptr<store::SurveyStore> Filled(std::string& file) {
    // The template and the classifier are registered before the file is loaded. The manifest needs
    // the registered version's content hash, and the exports take the town labels from the
    // classifier.
    auto s = Open();
    RegisterSurvey(*s);
    exchange::ClassifierDefinition towns;
    towns.name = "TOWNS";
    towns.entries = {{1, "Kyiv"}, {2, "Lviv"}};
    store::Registration r;
    std::string error;
    EXPECT_TRUE(s->RegisterClassifier(towns, 1251, r, error)) << error;
    storetesting::MadeRecord first = Record(1), second = Record(2);
    // The comma and the quotes in this comment make the CSV export quote the cell and double the
    // quotes inside it.
    first.answers[0] = {true, 9, 0, {}, "alone, \"mostly\""};
    // Of the ten languages only 2 and 10 are chosen, so q7_2 and q7_10 are expected as 1 and the
    // other eight as 0.
    first.answers[6].codes = {2, 10};
    // Starts at 1: answer 0 stays as Record made it, which gives the second row its q1 of 1 while
    // the rest is blank.
    for (size_t k = 1; k < second.answers.size(); ++k) second.answers[k] = storetesting::MadeAnswer();
    const std::string path = Path("ARR00001.ARR");
    // Its manifest: the first questionnaire with rule errors ignored, the second without timings.
    std::vector<store::TemplateVersion> versions;
    EXPECT_TRUE(s->Templates(versions, error));
    storetesting::MadeHandOver h;
    h.deviceName = "Anna";
    h.sequence = 3;
    // The two changes to the manifest reach the export as the status "ignored" with the rules "3
    // 7" for the first questionnaire, and as empty start, end and duration for the second.
    EXPECT_TRUE(storetesting::WriteArrayFileWithManifest(
        path, Survey(), "South", "", {first, second}, versions.at(0).contentHash, h, [](exchange::HandOverManifest& m) {
          m.questionnaires[0].correct = false;
          m.questionnaires[0].ignoredRules = {3, 7};
          m.questionnaires[1].interview.reset();
        }));
    EXPECT_EQ(s->LoadArrayFile(path, "").status, store::LoadOutcome::Status::Loaded);
    // The file's name, never the folders of the analyst who loaded it.
    file = "ARR00001.ARR";
    return s;
  }
  // The hand-over variables of questionnaire 1 or 2 as the store has them.
  static json HandOverCells(store::SurveyStore& s, int position) {
    // The record hash and the load time differ from run to run, so they are read from the store;
    // the other cells are fixed by what Filled wrote into the manifest.
    std::vector<store::Row> rows = Select(
        s, "SELECT a.record_hash, l.loaded_at FROM answers_1 a JOIN loads l ON l.id = a.load_id WHERE a.position = " +
               std::to_string(position));
    EXPECT_EQ(rows.size(), 1u);
    // Eleven cells in the order of the columns from questionnaire_id to loaded_at. The two
    // questionnaires differ in status, ignored rules and interview times.
    if (position == 1)
      return json::array({rows[0][0].text, 1, "0123456789abcdef0123456789abcdef", "Anna", 3, "ignored", "3 7",
                          "2026-12-01 00:00:07", "2026-12-01 00:05:07", 600, rows[0][1].text});
    return json::array({rows[0][0].text, 1, "0123456789abcdef0123456789abcdef", "Anna", 3, "correct", nullptr, nullptr,
                        nullptr, nullptr, rows[0][1].text});
  }
  static json WithHandOver(json row, const json& cells) {
    // The hand-over cells go in after the first five columns (file to last_stored). An expected
    // row is therefore written without them, and its q1 moves from index 5 to index 16.
    row.insert(row.begin() + 5, cells.begin(), cells.end());
    return row;
  }
  std::string Export(store::SurveyStore& s, exporter::Format format, const std::string& name, int64_t expected = 2) {
    // Exports the first template version and checks the reported row count, two by default for the
    // file Filled loads. Its checks do not stop the test, so a failed export also shows when the
    // file is read back.
    std::vector<store::TemplateVersion> versions;
    std::string error;
    EXPECT_TRUE(s.Templates(versions, error));
    int64_t rows = 0;
    const std::string path = Path(name);
    EXPECT_TRUE(exporter::ExportTemplate(s, versions.at(0), format, path, nullptr, rows, error)) << error;
    EXPECT_EQ(rows, expected);
    return path;
  }
  static json ReadBack(const std::string& kind, const std::string& path, const std::string& syntax = "") {
    // The reading is done by a Python script in its own process, which prints JSON. `syntax` is
    // passed on only when given, as one more argument.
    std::vector<std::string> command = {QERN_SYSTEM_PYTHON, READ_BACK, kind, path};
    if (!syntax.empty()) command.push_back(syntax);
    ProgramRun run = RunProgram(command);
    EXPECT_EQ(run.status, 0) << READ_BACK << " " << kind << " " << path << "\n" << run.err;
    // With exceptions off, output that is no JSON gives a discarded value instead of throwing.
    // Callers therefore assert is_object or is_array before they index the result.
    return json::parse(run.out, nullptr, false);
  }
  // What every export puts before the questions: where each questionnaire came from.
  static std::vector<std::string> ProvenanceColumns() {
    // These sixteen columns take the indices 0 to 15, so q1 is at 16 in the rows the tests index.
    // A column added here shifts the numbers written in the tests.
    return {
        "file",     "palm_user",   "array",    "first_stored", "last_stored",   "questionnaire_id", "template_version",
        "device",   "device_name", "handover", "status",       "ignored_rules", "interview_start",  "interview_end",
        "duration", "loaded_at"};
  }
  static std::vector<std::string> Columns() {
    // After the provenance come q1 at 16, q1_text 17, q2 18, q2_text 19, q3 20, q4 21, q5 22, q6
    // 23, q7_1 to q7_10 at 24 to 33, q8 34 and review 35.
    std::vector<std::string> c = ProvenanceColumns();
    for (const char* q : {"q1", "q1_text", "q2", "q2_text", "q3", "q4", "q5", "q6"}) c.push_back(q);
    for (int k = 1; k <= 10; ++k) c.push_back("q7_" + std::to_string(k));
    c.push_back("q8");
    c.push_back("review");
    return c;
  }
};

TEST_P(ExportTest, StataFileAsPandasReadsIt) {
  std::string file;
  auto s = Filled(file);
  json got = ReadBack("dta", Export(*s, exporter::Format::Dta, "survey.dta"));
  ASSERT_TRUE(got.is_object());
  EXPECT_EQ(got["columns"], json(Columns()));
  // Each row has 25 cells before WithHandOver adds its eleven, 36 in all like Columns(). The ten
  // cells after 2.5 are the languages.
  json first = json::array({file,
                            nullptr,
                            "South",
                            "2026-12-01T00:00:07",
                            "2026-12-01T00:05:07",
                            9,
                            "alone, \"mostly\"",
                            41,
                            nullptr,
                            2,
                            Yes,
                            2,
                            2.5,
                            0,
                            1,
                            0,
                            0,
                            0,
                            0,
                            0,
                            0,
                            0,
                            1,
                            nullptr,
                            nullptr});
  // The ten language cells are null and not 0: a multiple choice left blank says nothing about the
  // single languages, while in an answered one 0 means not chosen.
  json second = json::array({file,
                             nullptr,
                             "South",
                             "2026-12-01T00:00:14",
                             "2026-12-01T00:05:14",
                             1,
                             nullptr,
                             nullptr,
                             nullptr,
                             nullptr,
                             nullptr,
                             nullptr,
                             nullptr,
                             nullptr,
                             nullptr,
                             nullptr,
                             nullptr,
                             nullptr,
                             nullptr,
                             nullptr,
                             nullptr,
                             nullptr,
                             nullptr,
                             nullptr,
                             nullptr});
  // An assertion, since the next lines index the rows and must not run on a shorter array.
  ASSERT_EQ(got["rows"].size(), 2u);
  EXPECT_EQ(got["rows"][0], WithHandOver(first, HandOverCells(*s, 1)));
  EXPECT_EQ(got["rows"][1], WithHandOver(second, HandOverCells(*s, 2)));
  EXPECT_EQ(got["variable_labels"]["q1"], Question1);
  EXPECT_EQ(got["variable_labels"]["q7_2"], "Languages: Language 2");
  EXPECT_EQ(got["variable_labels"]["q1_text"], std::string(Question1) + " " + Comment);
  EXPECT_EQ(got["value_labels"]["q1"], json::parse(R"({"1": "Town", "2": "Village", "9": "Other"})"));
  EXPECT_EQ(got["value_labels"]["yesnodk"], json::parse(YesNoDontKnow));
  // Lviv is the second entry of the classifier registered in Filled: the label shows that a
  // question's classifier is exported as a label set of its own.
  EXPECT_EQ(got["value_labels"]["c_Towns"], json::parse(R"({"1": "Kyiv", "2": "Lviv"})"));
}

TEST_P(ExportTest, SpssFileAsPsppReadsIt) {
  std::string file;
  auto s = Filled(file);
  json got = ReadBack("sav", Export(*s, exporter::Format::Sav, "survey.sav"));
  ASSERT_TRUE(got.is_object());
  std::vector<std::string> columns = Columns();
  // Both lists are put in capitals before they are compared, so the test does not depend on the
  // case in which the names come back. The cast matters because toupper is undefined for negative
  // char values.
  for (std::string& c : columns)
    for (char& ch : c) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  json names = got["columns"];
  for (json& n : names) {
    std::string text = n.get<std::string>();
    for (char& ch : text) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    n = text;
  }
  EXPECT_EQ(names, json(columns));
  ASSERT_EQ(got["rows"].size(), 2u);
  // The cells come back as printed texts, so numbers are compared as "9" and "2.5", and a missing
  // number shows as a single blank.
  const json& values = got["rows"][0];
  EXPECT_EQ(values[2], "South");
  EXPECT_EQ(values[16], "9");
  EXPECT_EQ(values[17], "alone, \"mostly\"");
  EXPECT_EQ(values[21], Yes);
  EXPECT_EQ(values[23], "2.5");
  EXPECT_EQ(values[25], "1");
  EXPECT_EQ(got["rows"][1][18], " ");  // a missing number
  // The same rows with value labels in place of the codes: index 16 is "Other" here and "9" above.
  const json& labelled = got["labelled"][0];
  EXPECT_EQ(labelled[16], "Other");
  EXPECT_EQ(labelled[20], "Lviv");
  EXPECT_EQ(labelled[22], "\xD0\x9D\xD0\xB5\xD1\x82");  // Нет: the template is Russian
  EXPECT_EQ(labelled[25], "\xD0\x92\xD1\x8B\xD0\xB1\xD1\x80\xD0\xB0\xD0\xBD\xD0\xBE");  // Выбрано
  const std::string dictionary = got["dictionary"];
  EXPECT_NE(dictionary.find(Question1), std::string::npos) << dictionary;
  EXPECT_NE(dictionary.find("Languages: Language 10"), std::string::npos);
}

TEST_P(ExportTest, ExcelFileAsOpenpyxlReadsIt) {
  std::string file;
  auto s = Filled(file);
  json got = ReadBack("xlsx", Export(*s, exporter::Format::Xlsx, "survey.xlsx"));
  ASSERT_TRUE(got.is_object());
  const json& data = got["sheets"]["data"];
  // The header and the two questionnaires; questionnaire n is therefore data[n].
  ASSERT_EQ(data.size(), 3u);
  EXPECT_EQ(data[0], json(Columns()));
  EXPECT_EQ(data[1][16], 9);
  EXPECT_EQ(data[1][21], Yes);
  EXPECT_EQ(data[1][23], 2.5);
  EXPECT_EQ(data[2][18], nullptr);
  const json& variables = got["sheets"]["variables"];
  // Row 17 is q1: one row stands before the variables, and sixteen provenance variables come ahead
  // of it.
  EXPECT_EQ(variables[17], json::array({"q1", Question1, "q1"}));
  bool found = false;
  // Looks through the whole sheet, so the order of the label sets is left open.
  for (const json& row : got["sheets"]["value labels"]) found = found || row == json::array({"c_Towns", 2, "Lviv"});
  EXPECT_TRUE(found);
}

// The supervisor's current decision is the last variable of every format:
// the latest of a questionnaire's reviews, empty while it has none.
TEST_P(ExportTest, EveryFormatEndsWithTheReviewDecision) {
  std::string file;
  auto s = Filled(file);
  std::string error;
  // Writes the decision straight into the table, for template 1, load 1 and position 1, which is
  // the first questionnaire of the only file loaded. The second one keeps no review.
  ASSERT_TRUE(s->engine().Execute(
      "INSERT INTO review_state (template_id, load_id, position, device_id, questionnaire_key, decision, review_id) "
      "VALUES (1, 1, 1, 'd', '9', 'rejected', 2)",
      error))
      << error;
  const std::string csv = ReadHostFile(Export(*s, exporter::Format::Csv, "review.csv"));
  EXPECT_NE(csv.find(",review\r\n"), std::string::npos) << csv;
  EXPECT_NE(csv.find(",1,,rejected\r\n"), std::string::npos) << csv;  // q7_10, q8 unanswered, the review
  // The last row ends with an empty q8 and an empty review: two commas and the line end make the
  // four bytes compared.
  EXPECT_EQ(csv.substr(csv.size() - 4), ",,\r\n") << csv;             // the second: not reviewed
  json dta = ReadBack("dta", Export(*s, exporter::Format::Dta, "review.dta"));
  json sav = ReadBack("sav", Export(*s, exporter::Format::Sav, "review.sav"));
  json xlsx = ReadBack("xlsx", Export(*s, exporter::Format::Xlsx, "review.xlsx"));
  const json* rows[] = {&dta["rows"], &sav["rows"]};
  for (const json* r : rows) {
    ASSERT_EQ(r->size(), 2u);
    EXPECT_EQ((*r)[0].back(), "rejected") << *r;
    // Formats and readers show an empty text in different ways: as null, as an empty string or as
    // the blank that pads an SPSS text. Each of them counts as not reviewed.
    EXPECT_TRUE((*r)[1].back().is_null() || (*r)[1].back() == "" || (*r)[1].back() == " ") << *r;
  }
  const json& data = xlsx["sheets"]["data"];
  ASSERT_EQ(data.size(), 3u);
  EXPECT_EQ(data[0].back(), "review");
  EXPECT_EQ(data[1].back(), "rejected");
  EXPECT_EQ(data[2].back(), nullptr);
}

TEST_P(ExportTest, CsvHasOneRowPerQuestionnaire) {
  std::string file;
  auto s = Filled(file);
  const std::string text = ReadHostFile(Export(*s, exporter::Format::Csv, "survey.csv"));
  std::string expected =
      "file,palm_user,array,first_stored,last_stored,questionnaire_id,template_version,device,device_name,handover,"
      "status,ignored_rules,interview_start,interview_end,duration,loaded_at,q1,q1_text,q2,q2_text,q3,q4,q5,q6";
  for (int k = 1; k <= 10; ++k) expected += ",q7_" + std::to_string(k);
  // Turns the cells into CSV: null becomes an empty cell, a text goes in without its JSON quotes,
  // a number as it prints. Each cell brings its own comma, so the questions can follow directly.
  auto csv = [&](int position) {
    std::string cells;
    for (const json& c : HandOverCells(*s, position))
      cells += (c.is_null() ? "" : c.is_string() ? c.get<std::string>() : c.dump()) + ",";
    return cells;
  };
  // The whole file is compared byte by byte, with its CRLF line ends and doubled quotes. In the
  // second row nineteen empty cells follow q1, from q1_text to review.
  expected += ",q8,review\r\n" + file + ",,South,2026-12-01T00:00:07,2026-12-01T00:05:07," + csv(1) +
              "9,\"alone, \"\"mostly\"\"\",41,,2," + Yes + ",2,2.5,0,1,0,0,0,0,0,0,0,1,,\r\n" + file +
              ",,South,2026-12-01T00:00:14,2026-12-01T00:05:14," + csv(2) + "1,,,,,,,,,,,,,,,,,,,\r\n";
  EXPECT_EQ(text, expected);
}

// Someone's link at a name the export's temporary might have is never
// written through, in any format; the export still appears whole.
TEST_P(ExportTest, ALinkAtATemporaryNameIsNeverWrittenThrough) {
  std::string file;
  auto s = Filled(file);
  const std::string victim = Path("victim.txt");
  WriteHostFile(victim, "keep me");
  for (const auto& [format, name] :
       {std::pair{exporter::Format::Csv, "linked.csv"}, std::pair{exporter::Format::Xlsx, "linked.xlsx"},
        std::pair{exporter::Format::Dta, "linked.dta"}}) {
    // The export runs in this process, so getpid gives the number its temporary name would carry.
    // The link must be in place before the export starts.
    const std::string link = Path("." + std::string(name) + "." + std::to_string(::getpid()) + ".tmp");
    ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
    const std::string path = Export(*s, format, name);
    EXPECT_EQ(ReadHostFile(victim), "keep me") << name;
    // symlink_status does not follow links: had the link itself been moved to the final name, it
    // would not count as a regular file.
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(path))) << name;
    EXPECT_GT(std::filesystem::file_size(path), 100u) << name;
    // The link's own name ends in .tmp, so it has to go before the search for leftover temporaries
    // below.
    std::filesystem::remove(link);
  }
  for (const auto& entry : std::filesystem::directory_iterator(Path("")))
    EXPECT_NE(entry.path().extension(), ".tmp") << "a temporary was left: " << entry.path();
}

// A text a spreadsheet would run as a formula is written as a text, unless
// the raw form is asked for; numbers (a negative one too) stay numbers.
TEST_P(ExportTest, CsvTextsThatLookLikeFormulasStayTexts) {
  auto s = Open();
  RegisterSurvey(*s);
  // The first six texts begin with a character that can start a formula. "a=b" and "1-2" have one
  // only further in, and the last is empty; these three must come out unchanged in both forms.
  const std::vector<std::string> texts = {
      "=1+1", "=HYPERLINK(\"http://x\",\"y\")", "+1", "-2", "@SUM(A1)", "\tx", "a=b", "1-2", ""};
  std::vector<storetesting::MadeRecord> records;
  for (size_t i = 0; i < texts.size(); ++i) {
    storetesting::MadeRecord r = Record(static_cast<uint32_t>(i) + 1);
    // Blanks the answers of the record, then sets two: answer 1 becomes q2 with the number -3,
    // answer 3 becomes q4 with the text under test.
    for (auto& a : r.answers) a = storetesting::MadeAnswer();
    r.answers[1] = {true, -3, 0, {}, ""};
    r.answers[3] = {true, 0, 0, {}, texts[i]};
    records.push_back(r);
  }
  ASSERT_TRUE(storetesting::WriteArrayFile(Path("f.arr"), Survey(), "S", "", records));
  ASSERT_EQ(s->LoadArrayFile(Path("f.arr"), "").status, store::LoadOutcome::Status::Loaded);
  std::vector<store::TemplateVersion> versions;
  std::string error;
  ASSERT_TRUE(s->Templates(versions, error)) << error;
  for (bool raw : {false, true}) {
    exporter::Options options;
    options.csvRaw = raw;
    int64_t rows = 0;
    const std::string path = Path(raw ? "raw.csv" : "safe.csv");
    ASSERT_TRUE(
        exporter::ExportTemplate(*s, versions.at(0), exporter::Format::Csv, path, nullptr, rows, error, options))
        << error;
    ASSERT_EQ(rows, static_cast<int64_t>(texts.size()));
    // Read by a CSV reader and not as raw bytes, so the quotes around the HYPERLINK text are
    // undone before the comparison.
    const json got = ReadBack("csv", path);
    ASSERT_TRUE(got.is_array()) << ReadHostFile(path);
    ASSERT_EQ(got.size(), texts.size() + 1);
    for (size_t i = 0; i < texts.size(); ++i) {
      // Works out the expected guard from the first character alone: "=1+1" is expected as "'=1+1"
      // in the guarded file and unchanged in the raw one. Row i + 1 is text i, since row 0 is the
      // header.
      const bool guarded = !raw && !texts[i].empty() && std::string("=+-@\t\r").find(texts[i][0]) != std::string::npos;
      EXPECT_EQ(got[i + 1][21], (guarded ? "'" : "") + texts[i]) << raw << " " << i;
      EXPECT_EQ(got[i + 1][18], "-3") << "a number is no text";
    }
  }
}

// Rows come in the order of the loads and of the questionnaires in each file,
// whatever order the engine stored them in.
TEST_P(ExportTest, RowsInLoadAndFileOrder) {
  auto s = Open();
  RegisterSurvey(*s);
  for (int file = 0; file < 2; ++file) {
    std::vector<storetesting::MadeRecord> records;
    // The record numbers are 1 to 30 in the first file and 101 to 130 in the second. The time
    // first stored grows with the number, so the right order is strictly rising over both files.
    for (uint32_t i = 1; i <= 30; ++i) records.push_back(Record(static_cast<uint32_t>(file * 100) + i));
    ASSERT_TRUE(storetesting::WriteArrayFile(Path(std::to_string(file) + ".arr"), Survey(), "S", "", records));
    ASSERT_EQ(s->LoadArrayFile(Path(std::to_string(file) + ".arr"), "").status, store::LoadOutcome::Status::Loaded);
  }
  std::ifstream in(Export(*s, exporter::Format::Csv, "order.csv", 60), std::ios::binary);
  std::string line, previous;
  std::getline(in, line);
  int rows = 0;
  while (std::getline(in, line)) {
    // The cell after the array name "S" is first_stored; its 19 characters are a full time such as
    // 2026-12-01T00:00:07.
    const std::string first = line.substr(line.find(",S,") + 3, 19);  // ISO 8601 sorts as time does
    // Strictly less, so a row exported twice fails as well. `previous` starts empty and sorts
    // before the first time.
    EXPECT_LT(previous, first) << "row " << rows;
    previous = first;
    ++rows;
  }
  EXPECT_EQ(rows, 60);
}

// Exports taken while eight loader processes commit file after file: each
// holds whole files only, as many rows as it says, and of each loader's files
// (loaded one after the other) the first ones up to some point: what was
// committed at one moment.
TEST_P(ExportTest, AnExportDuringLoadsIsOneMomentOfTheStore) {
  {
    // The block closes this store before the forks, so no loader inherits an open connection. Each
    // loader and the parent open their own.
    auto s = Open();
    RegisterSurvey(*s);
  }
  // Eight loaders with six files each make 48 files. Their sizes run from 150 to 430 rows: loader
  // 0 writes 150 rows into file 0, 360 into file 1 and 220 into file 2.
  constexpr int Loaders = 8, FilesEach = 6;
  // Files of different sizes: an export cut anywhere but between two files shows.
  auto size = [](int loader, int k) { return 150 + 70 * ((loader + 3 * k) % 5); };
  auto name = [&](int loader, int k) { return Path("l" + std::to_string(loader) + "_" + std::to_string(k) + ".arr"); };
  // The export names each file without its folders.
  auto exported = [&](int loader, int k) { return std::filesystem::path(name(loader, k)).filename().string(); };
  for (int loader = 0; loader < Loaders; ++loader)
    for (int k = 0; k < FilesEach; ++k) {
      std::vector<storetesting::MadeRecord> records;
      // Each file has its own thousand of record numbers: file 1 of loader 1 starts at 7001. As no
      // file has more than 430 rows, the numbers never meet.
      for (int i = 1; i <= size(loader, k); ++i)
        records.push_back(Record(static_cast<uint32_t>(((loader * FilesEach + k) * 1000) + i)));
      ASSERT_TRUE(storetesting::WriteArrayFile(name(loader, k), Survey(), "S", "", records));
    }
  // The pipe is a starting gate. A loader blocks in read until the last write end is closed, and
  // read then returns 0. A loader must close its own copy of that end first, or it would wait for
  // itself.
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  std::vector<pid_t> children;
  for (int loader = 0; loader < Loaders; ++loader) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(go[1]);
      std::string error;
      auto s = store::SurveyStore::Open(Url(), error);
      char c;
      // Exit status 2 means the gate or the store failed, 1 a load that did not succeed. _exit
      // leaves without running the exit handlers or flushing the buffers copied from the test
      // process.
      if (::read(go[0], &c, 1) < 0 || !s) _exit(2);
      // A load holds its load id a while before it commits: the window in
      // which an export that is not one moment goes wrong.
      store::SetLoadHookForTesting([](const char*) { ::usleep(20000); });
      for (int k = 0; k < FilesEach; ++k)
        if (s->LoadArrayFile(name(loader, k), "").status != store::LoadOutcome::Status::Loaded) _exit(1);
      _exit(0);
    }
    children.push_back(child);
  }
  ::close(go[0]);
  auto s = Open();
  std::vector<store::TemplateVersion> versions;
  std::string error;
  // Templates are read before the gate opens, so the first export can start while the loaders are
  // at work.
  ASSERT_TRUE(s->Templates(versions, error)) << error;
  ::close(go[1]);
  int exports = 0, running = Loaders;
  // Goes on exporting until the last loader has ended, and makes at least two exports even if the
  // loaders are quicker than that.
  while (running > 0 || exports < 2) {
    for (pid_t& child : children) {
      int status = 0;
      // WNOHANG only asks, so the exports go on meanwhile. A finished child is set to 0 and passed
      // over from then on: waiting for it again would fail, and waitpid takes 0 to mean any child
      // of the process group.
      if (child > 0 && ::waitpid(child, &status, WNOHANG) == child) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a loader failed";
        child = 0;
        --running;
      }
    }
    const std::string path = Path("during" + std::to_string(exports) + ".csv");
    int64_t rows = 0;
    ASSERT_TRUE(exporter::ExportTemplate(*s, versions.at(0), exporter::Format::Csv, path, nullptr, rows, error))
        << error;
    std::map<std::string, int> perFile;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    std::getline(in, line);
    int64_t lines = 0;
    while (std::getline(in, line)) {
      // Counts the rows under the first cell, the file's name. The names made above hold no comma,
      // so the first comma ends the cell.
      ++perFile[line.substr(0, line.find(','))];
      ++lines;
    }
    ASSERT_EQ(lines, rows) << "export " << exports;
    size_t known = 0;
    for (int loader = 0; loader < Loaders; ++loader)
      for (int k = 0; k < FilesEach; ++k) {
        auto found = perFile.find(exported(loader, k));
        // A file not yet committed may be absent; one that is present must have all its rows.
        if (found == perFile.end()) continue;
        ++known;
        EXPECT_EQ(found->second, size(loader, k)) << "export " << exports << ": " << found->first;
        // Comparing each file with the one before it is enough: if file 4 is there, file 3 must
        // be, and through it file 2, down to the first.
        if (k > 0) {
          EXPECT_TRUE(perFile.count(exported(loader, k - 1)))
              << "export " << exports << " has file " << k << " of loader " << loader << " but not the one before";
        }
      }
    // Each name in the export was one of the expected files, so no rows stand under a name the
    // loops above did not look up.
    EXPECT_EQ(known, perFile.size());
    ++exports;
    std::filesystem::remove(path);
  }
  int64_t all = 0;
  for (int loader = 0; loader < Loaders; ++loader)
    for (int k = 0; k < FilesEach; ++k) all += size(loader, k);
  // After all the loaders have ended, the store holds the sum of the file sizes: none was lost to
  // the concurrent loads.
  EXPECT_EQ(Count(*s, "answers_1"), all);
  std::printf("%d exports during the loads\n", exports);
}

// A variable may take the name of a shared label set: each keeps its own labels.
TEST_P(ExportTest, LabelSetsUnderOneNameStayApart) {
  auto s = Open();
  exchange::TemplateDefinition t;
  t.name = "Names";
  t.questions.resize(2);
  t.questions[0].type = 1;
  t.questions[0].text = "Colour";
  t.questions[0].alternatives = {{1, 0, 0, "Red"}, {2, 0, 0, "Green"}};
  t.questions[1].type = 7;
  t.questions[1].text = "Agree?";
  store::Registration r;
  std::string error;
  // The first question gets the variable name "yesno", which is also the name of the shared yes/no
  // label set that the second question uses.
  ASSERT_TRUE(s->RegisterTemplate(t, 1252, {"yesno", "agree"}, r, error)) << error;
  storetesting::MadeRecord record = storetesting::SeededRecord(t, 1);
  record.answers = {{true, 2, 0, {}, ""}, {true, 1, 0, {}, ""}};
  ASSERT_TRUE(storetesting::WriteArrayFile(Path("n.arr"), t, "A", "", {record}));
  ASSERT_EQ(s->LoadArrayFile(Path("n.arr"), "").status, store::LoadOutcome::Status::Loaded);
  json got = ReadBack("dta", Export(*s, exporter::Format::Dta, "names.dta", 1));
  ASSERT_TRUE(got.is_object());
  // The set named after the variable keeps the plain name, and the shared one moves to "yesno_2".
  // If the two were mixed, the code 1 would read "Yes" where "Red" is meant.
  EXPECT_EQ(got["value_labels"]["yesno"], json::parse(R"({"1": "Red", "2": "Green"})"));
  EXPECT_EQ(got["value_labels"]["yesno_2"], json::parse(R"({"1": "Yes", "2": "No"})"));
}

// What an analyst reads, in every format: a template of every question type
// in code page 1251 with long texts, codes up to 512 and classifier codes at
// the 32-bit limits, and three questionnaires that carry the awkward values.
class AnalystTest : public ExportTest {
 protected:
  static std::string Cp1251(const std::string& utf8) {
    std::string out;
    EXPECT_TRUE(WideToAnsi(Utf8ToWide(utf8), out, 1251)) << utf8;
    return out;
  }
  static std::string Repeat(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
  }
  // 150 Cyrillic characters: more than Stata's 80, more bytes than SPSS's 255.
  static std::string LongQuestion() { return Repeat("\xD0\x92\xD0\xBE\xD0\xBF\xD1\x80\xD0\xBE\xD1\x81 ", 25); }
  // The handheld's longest text answer: 1023 Cyrillic characters, 2046 bytes in UTF-8.
  static std::string LongAnswer() { return Repeat("\xD1\x8F", 1023); }
  static std::string Awkward() {
    // The literal is split because "b" is a hexadecimal digit and would be taken into the \x06
    // escape. The text joins a control character, a sequence that looks like Excel's own escape
    // and two trailing blanks, which SPSS loses.
    return "a\x06"
           "b _x0041_  ";
  }
  static exchange::TemplateDefinition Template() {
    exchange::TemplateDefinition t;
    t.name = Cp1251("\xD0\x90\xD0\xBD\xD0\xBA\xD0\xB5\xD1\x82\xD0\xB0");  // Анкета
    // Returns a pointer to the question just added, so that alternatives or a classifier can be
    // set in the same statement. The next push_back may move the vector, so a pointer must not be
    // used after a later call.
    auto question = [&](uint8_t type, const std::string& text) {
      exchange::QuestionDefinition q;
      q.type = type;
      q.text = Cp1251(text);
      t.questions.push_back(q);
      return &t.questions.back();
    };
    question(1, "\xD0\x9F\xD0\xBE\xD0\xBB")->alternatives = {{1, 0, 0, "M"}, {2, 0, 0, "F"}};  // no comment column
    question(6, "Age");
    question(3, "Income");
    // The column names take the codes and not the positions: 1, 9 and 512 give q4_1, q4_9 and
    // q4_512.
    question(5, "Languages")->alternatives = {{1, 0, 0, "One"}, {9, 0, 0, "Nine"}, {512, 0, 0, "Last"}};
    question(7, "Agree?");
    question(8, "Know?");
    question(2, LongQuestion());
    auto* town = question(20, "Town");
    town->classifier = Cp1251("\xD0\x93\xD0\xBE\xD1\x80\xD0\xBE\xD0\xB4\xD0\xB0");  // Города
    return t;
  }
  std::unique_ptr<store::SurveyStore> Analyst() {
    auto s = Open();
    store::Registration r;
    std::string error;
    EXPECT_TRUE(s->RegisterTemplate(Template(), 1251, {}, r, error)) << error;
    exchange::ClassifierDefinition towns;
    towns.name = Template().questions[7].classifier;
    // The codes sit at the edges: 2147483620 is the largest Stata can label, while 2147483647 and
    // the lowest 32-bit value lie outside. The latter is written as a subtraction because
    // 2147483648 does not fit an int.
    towns.entries = {{1, Cp1251("\xD0\x9A\xD0\xB8\xD0\xB5\xD0\xB2")},
                     {2147483647, "top"},
                     {-2147483647 - 1, "bottom"},
                     {2147483620, "edge"}};
    EXPECT_TRUE(s->RegisterClassifier(towns, 1251, r, error)) << error;
    storetesting::MadeRecord a, b, c;
    a.firstStored = "20261201093000";
    a.lastStored = "20261201094500";
    // The first questionnaire: a comment on a question that has no comment column, a number one
    // above the 32-bit limit, the first and last language, and the answer 3 to the yes/no/don't
    // know question.
    a.answers = {{true, 1, 0, {}, Cp1251("\xD0\xBA\xD1\x83\xD1\x80\xD0\xB8\xD1\x82")},  // курит
                 {true, 0, 2147483648.0f, {}, ""},
                 {true, 0, 1234.56f, {}, ""},
                 {true, 0, 0, {1, 512}, ""},
                 {true, 0, 0, {}, ""},  // the Word 0: no answer
                 {true, 3, 0, {}, ""},
                 {true, 0, 0, {}, Cp1251(LongAnswer())},
                 {true, 2147483647, 0, {}, ""}};
    b.firstStored = "20261301000000";  // no month 13
    b.lastStored = "20261202100000";
    // The second questionnaire: 61.1, which a float cannot hold exactly, 0xFF as an unanswered
    // yes/no, the awkward text and the lowest classifier code.
    b.answers = {{true, 2, 0, {}, ""},        {true, 30, 0, {}, ""},
                 {true, 0, 61.1f, {}, ""},    {true, 0, 0, {9}, ""},
                 {true, 0xFF, 0, {}, ""},     {false, 0, 0, {}, ""},
                 {true, 0, 0, {}, Awkward()}, {true, -2147483647 - 1, 0, {}, ""}};
    c.firstStored = "20261203080000";
    // An empty time is simply missing. Only the month 13 above counts as a date that is not one,
    // hence notDates is 1 in the tests below.
    c.lastStored = "";
    // An Integer's whole Float beyond 32 bits, which needs 17 digits to come back.
    c.answers = {{false, 0, 0, {}, ""}, {true, 0, 1.0000000272564224e16f, {}, ""},
                 {false, 0, 0, {}, ""}, {false, 0, 0, {}, ""},
                 {true, 1, 0, {}, ""},  {false, 0, 0, {}, ""},
                 {false, 0, 0, {}, ""}, {true, 1, 0, {}, ""}};
    EXPECT_TRUE(storetesting::WriteArrayFile(Path("ARR00001.ARR"), Template(), "North", "", {a, b, c}));
    EXPECT_EQ(s->LoadArrayFile(Path("ARR00001.ARR"), "").status, store::LoadOutcome::Status::Loaded);
    return s;
  }
  std::string Exported(store::SurveyStore& s, exporter::Format format, const std::string& name,
                       exporter::ExportSummary& summary) {
    // Like Export, but with default options and a summary, which the tests check for what the
    // format could not hold. The three questionnaires of Analyst are expected.
    std::vector<store::TemplateVersion> versions;
    std::string error;
    EXPECT_TRUE(s.Templates(versions, error));
    int64_t rows = 0;
    const std::string path = Path(name);
    EXPECT_TRUE(exporter::ExportTemplate(s, versions.at(0), format, path, nullptr, rows, error, {}, &summary)) << error;
    EXPECT_EQ(rows, 3);
    return path;
  }
  static std::vector<std::string> AnalystColumns() {
    // q1 is at 16 again, q1_text 17, q2 18, q3 19, the three q4 columns 20 to 22, q5 23, q6 24, q7
    // 25, q8 26 and review 27.
    std::vector<std::string> c = ProvenanceColumns();
    for (const char* q : {"q1", "q1_text", "q2", "q3", "q4_1", "q4_9", "q4_512", "q5", "q6", "q7", "q8", "review"})
      c.push_back(q);
    return c;
  }
};

// The store keeps the decimal of each float, and yes/no words 0 and 0xFF as no answer.
TEST_P(AnalystTest, StoreKeepsTheTypedDecimalAndNoAnswer) {
  auto s = Analyst();
  std::vector<store::Row> rows = Select(*s, "SELECT q3, q5 FROM answers_1 ORDER BY position");
  ASSERT_EQ(rows.size(), 3u);
  // Exact equality is meant: 1234.56 as a float widens to 1234.56005859375, which would fail here.
  EXPECT_EQ(rows[0][0].AsReal(), 1234.56);
  EXPECT_EQ(rows[1][0].AsReal(), 61.1);
  EXPECT_TRUE(rows[0][1].IsNull());
  EXPECT_TRUE(rows[1][1].IsNull());
  EXPECT_EQ(rows[2][1].AsInt(), 1);
}

TEST_P(AnalystTest, StataAsPandasReadsIt) {
  auto s = Analyst();
  exporter::ExportSummary summary;
  json got = ReadBack("dta", Exported(*s, exporter::Format::Dta, "a.dta", summary));
  ASSERT_TRUE(got.is_object());
  EXPECT_EQ(got["columns"], json(AnalystColumns()));
  ASSERT_EQ(got["rows"].size(), 3u);
  const json &a = got["rows"][0], &b = got["rows"][1], &c = got["rows"][2];
  EXPECT_EQ(a[3], "2026-12-01T09:30:00");
  EXPECT_EQ(a[4], "2026-12-01T09:45:00");
  EXPECT_EQ(b[3], nullptr);  // not a date
  EXPECT_EQ(c[4], nullptr);
  EXPECT_EQ(a[17], "\xD0\xBA\xD1\x83\xD1\x80\xD0\xB8\xD1\x82");  // the comment without a column of its own
  EXPECT_EQ(a[18], 2147483648.0);
  EXPECT_EQ(a[19].get<double>(), 1234.56);
  EXPECT_EQ(b[19].get<double>(), 61.1);
  EXPECT_EQ(a[23], nullptr);
  EXPECT_EQ(b[23], nullptr);
  EXPECT_EQ(c[23], 1);
  EXPECT_EQ(a[25], LongAnswer());
  EXPECT_EQ(b[25], Awkward());
  EXPECT_EQ(a[26], 2147483647);
  EXPECT_EQ(b[26], -2147483648.0);
  EXPECT_EQ(c[26], 1);
  // Storage from the values held, display formats to match.
  EXPECT_EQ(got["storage"]["q1"], "l");
  // q2 needs a double for 2147483648, and so does q8: its top code 2147483647 is above 2147483620,
  // the largest value of Stata's long.
  EXPECT_EQ(got["storage"]["q2"], "d");
  EXPECT_EQ(got["storage"]["q8"], "d");
  EXPECT_EQ(got["storage"]["q7"], "Q");  // a strL
  EXPECT_EQ(got["formats"]["first_stored"], "%tc");
  EXPECT_EQ(got["formats"]["q1"], "%1.0f");
  // Seven places with two decimals are just what 1234.56 takes; the eleven places of q8 are the
  // length of -2147483648.
  EXPECT_EQ(got["formats"]["q3"], "%7.2f");
  EXPECT_EQ(got["formats"]["q8"], "%11.0f");
  // Labels in the template's language; names transliterated; cut at 80 characters.
  EXPECT_EQ(got["value_labels"]["yesno"],
            json::parse("{\"1\": \"\xD0\x94\xD0\xB0\", \"2\": \"\xD0\x9D\xD0\xB5\xD1\x82\"}"));
  // Of the four towns only two have labels here. The codes 2147483647 and -2147483648 cannot be
  // labelled in Stata and are the two counted in labelsDropped.
  EXPECT_EQ(got["value_labels"]["c_Goroda"],
            json::parse("{\"1\": \"\xD0\x9A\xD0\xB8\xD0\xB5\xD0\xB2\", \"2147483620\": \"edge\"}"));
  // Each repeat is seven characters with its blank, so eleven repeats make 77 and three more
  // letters reach 80.
  EXPECT_EQ(got["variable_labels"]["q7"], Repeat("\xD0\x92\xD0\xBE\xD0\xBF\xD1\x80\xD0\xBE\xD1\x81 ", 11) +
                                              "\xD0\x92\xD0\xBE\xD0\xBF");  // 80 characters
  EXPECT_EQ(got["variable_labels"]["q1_text"],
            "\xD0\x9F\xD0\xBE\xD0\xBB "
            "(\xD0\xBA\xD0\xBE\xD0\xBC\xD0\xBC\xD0\xB5\xD0\xBD\xD1\x82\xD0\xB0\xD1\x80\xD0\xB8\xD0\xB9)");
  // The 2046-byte answer is one byte longer than Stata's fixed strings allow, but as a strL it is
  // kept whole.
  EXPECT_EQ(summary.textsCut, 0);
  EXPECT_EQ(summary.labelsCut, 1);
  EXPECT_EQ(summary.labelsDropped, 2);
  EXPECT_EQ(summary.notDates, 1);
}

TEST_P(AnalystTest, SpssAsPsppReadsIt) {
  auto s = Analyst();
  exporter::ExportSummary summary;
  // The extra syntax keeps only the case in which both values match exactly and lists it; a value
  // that was off in its last digits would leave the list empty.
  json got = ReadBack("sav", Exported(*s, exporter::Format::Sav, "a.sav", summary),
                      "SELECT IF (q3 = 61.1 AND q8 = -2147483648).\nLIST q3 q8.");
  ASSERT_TRUE(got.is_object());
  ASSERT_EQ(got["rows"].size(), 3u);
  const json &a = got["rows"][0], &b = got["rows"][1];
  EXPECT_EQ(a[3], "12/01/2026 09:30:00");
  EXPECT_EQ(b[3], " ");
  EXPECT_EQ(a[16], "1");  // F1.0, not 1.00
  EXPECT_EQ(a[19], "1234.56");
  EXPECT_EQ(a[23], " ");
  EXPECT_EQ(a[25], LongAnswer());
  EXPECT_EQ(a[26], "2147483647");
  EXPECT_EQ(got["labelled"][0][24], "\xD0\x9D\xD0\xB5 \xD0\xB7\xD0\xBD\xD0\xB0\xD1\x8E");  // Не знаю
  const std::string dictionary = got["dictionary"];
  // One case has both exact values: 61.1 is the double nearest 61.1.
  EXPECT_NE(dictionary.find("|61.10|-2147483648|"), std::string::npos) << dictionary;
  // The dictionary's rows of a variable: its measurement level, then its formats.
  auto shown = [&](const std::string& name, const std::string& what) {
    // A match needs a line that begins with the variable's name and has a cell beginning with
    // `what`. The blank after the name keeps "q1" from matching "q1_text".
    std::istringstream lines(dictionary);
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("|" + name + " ", 0) == 0 && line.find("|" + what) != std::string::npos) return true;
    return false;
  };
  // The widths follow the longest value: 17 for the whole number 10000000272564224 in q2, 7 with
  // two decimals for 1234.56 and 11 for -2147483648.
  for (const auto& [name, what] : std::vector<std::pair<std::string, std::string>>{{"q2", "Scale"},
                                                                                   {"q8", "Nominal"},
                                                                                   {"first_stored", "DATETIME20.0"},
                                                                                   // -98: don't know
                                                                                   {"q1", "F3.0"},
                                                                                   {"q2", "F17.0"},
                                                                                   {"q3", "F7.2"},
                                                                                   {"q8", "F11.0"}})
    EXPECT_TRUE(shown(name, what)) << name << " " << what << "\n" << dictionary;
  EXPECT_EQ(summary.labelsCut, 1);
  // The awkward text is the one that ends in blanks.
  EXPECT_EQ(summary.textsTrimmed, 1);
  EXPECT_EQ(summary.notDates, 1);
  // Checks the wording for counts of one and that counts of zero are left out: no text was cut and
  // no label dropped here.
  EXPECT_EQ(summary.Text(),
            "1 text lost its trailing blanks (SPSS pads texts with blanks), 1 label cut to fit the format, 1 date that "
            "is not a date left missing");
}

TEST_P(AnalystTest, ExcelAsOpenpyxlReadsIt) {
  auto s = Analyst();
  exporter::ExportSummary summary;
  json got = ReadBack("xlsx", Exported(*s, exporter::Format::Xlsx, "a.xlsx", summary));
  ASSERT_TRUE(got.is_object());
  const json& data = got["sheets"]["data"];
  // The header and three questionnaires, so a, b and c of Analyst are data[1], data[2] and
  // data[3].
  ASSERT_EQ(data.size(), 4u);
  EXPECT_EQ(data[0], json(AnalystColumns()));
  EXPECT_EQ(data[1][3], "2026-12-01T09:30:00");
  EXPECT_EQ(data[2][3], nullptr);
  EXPECT_EQ(data[1][19].get<double>(), 1234.56);
  EXPECT_EQ(data[2][19].get<double>(), 61.1);
  EXPECT_EQ(data[1][23], nullptr);
  EXPECT_EQ(data[2][25], Awkward());  // the control character and the literal _x0041_ as typed
  EXPECT_EQ(data[1][26], 2147483647);
  EXPECT_EQ(data[3][18], "10000000272564224");  // 17 digits: a number cell would keep 16
  EXPECT_EQ(summary.notDates, 1);
}

TEST_P(AnalystTest, CsvHasIsoDatesDecimalsAndEveryComment) {
  auto s = Analyst();
  exporter::ExportSummary summary;
  const std::string text = ReadHostFile(Exported(*s, exporter::Format::Csv, "a.csv", summary));
  std::vector<std::string> lines;
  // Splits at CRLF only and takes a line only when its end is found, so a missing line end after
  // the last row would leave three lines instead of four.
  for (size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
    lines.push_back(text.substr(at, end - at));
  ASSERT_EQ(lines.size(), 4u);
  std::string header;
  for (const std::string& c : AnalystColumns()) header += (header.empty() ? "" : ",") + c;
  EXPECT_EQ(lines[0], header);
  const std::string file = "ARR00001.ARR";  // the file's name, not the analyst's path
  // No manifest came with the file: the hand-over cells but the record's own are empty.
  auto csv = [&](int position) {
    std::vector<store::Row> rows =
        Select(*s,
               "SELECT a.record_hash, l.loaded_at FROM answers_1 a JOIN loads l ON l.id = a.load_id WHERE "
               "a.position = " +
                   std::to_string(position));
    // The record hash and the template version 1, then eight empty cells from device to duration,
    // and the load time.
    return rows.at(0)[0].text + ",1,,,,,,,,," + rows.at(0)[1].text + ",";
  };
  EXPECT_EQ(lines[1], file + ",,North,2026-12-01T09:30:00,2026-12-01T09:45:00," + csv(1) +
                          // the yes/no/don't know answer 3 is "don't know": an empty cell
                          "1,\xD0\xBA\xD1\x83\xD1\x80\xD0\xB8\xD1\x82,2147483648,1234.56,1,0,1,,," + LongAnswer() +
                          ",2147483647,");
  EXPECT_EQ(lines[2],
            file + ",,North,,2026-12-02T10:00:00," + csv(2) + "2,,30,61.1,0,1,0,,," + Awkward() + ",-2147483648,");
  EXPECT_EQ(summary.notDates, 1);
}

// A language given at registration wins over the code page's; none other is taken.
TEST_P(AnalystTest, LabelsFollowTheLanguageGiven) {
  auto s = Open();
  store::Registration r;
  std::string error;
  // The refused registration must leave nothing behind that hinders the next one, which registers
  // the same template with a known language.
  EXPECT_FALSE(s->RegisterTemplate(Template(), 1251, {}, r, error, "Klingon"));
  ASSERT_TRUE(s->RegisterTemplate(Template(), 1251, {}, r, error, "German")) << error;
  // No file was loaded, so no rows are expected; the value labels are written all the same.
  json got = ReadBack("dta", Export(*s, exporter::Format::Dta, "german.dta", 0));
  ASSERT_TRUE(got.is_object());
  EXPECT_EQ(got["value_labels"]["yesnodk"],
            json::parse("{\"1\": \"Ja\", \"2\": \"Nein\", \"3\": \"Wei\xC3\x9F nicht\"}"));
  // The label set of the multiple-choice columns, whose 0 and 1 also follow the language given.
  EXPECT_EQ(got["value_labels"]["chosen"], json::parse("{\"0\": \"Nicht gew\xC3\xA4hlt\", \"1\": \"Gew\xC3\xA4hlt\"}"));
}

// Becomes the ending of each test's name, for which googletest accepts letters, digits and
// underscores.
std::string EngineName(const ::testing::TestParamInfo<EngineKind>& engine) {
  return engine.param == EngineKind::Sqlite ? "Sqlite" : "Postgres";
}

// Runs each test once per engine. The tests of ExportTest do not run again under AnalystTest,
// although it derives from it: googletest goes by the suite named in TEST_P.
INSTANTIATE_TEST_SUITE_P(Engines, ExportTest, ::testing::Values(EngineKind::Sqlite, EngineKind::Postgres), EngineName);
INSTANTIATE_TEST_SUITE_P(Engines, AnalystTest, ::testing::Values(EngineKind::Sqlite, EngineKind::Postgres), EngineName);

}  // namespace
