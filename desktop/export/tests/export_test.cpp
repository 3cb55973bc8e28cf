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

namespace {

using nlohmann::json;

const char* const Question1 =
    "\xD0\x93\xD0\xB4\xD0\xB5 \xD0\xB2\xD1\x8B \xD0\xB6\xD0\xB8\xD0\xB2\xD1\x91\xD1\x82\xD0\xB5?";
const char* const Yes = "\xD0\xB4\xD0\xB0";  // the Text answer, from code page 1251

class ExportTest : public StoreFixture {
 protected:
  // Two questionnaires: the first with a comment and two languages, the second
  // as Record makes it but with most answers blank.
  std::unique_ptr<store::SurveyStore> Filled(std::string& file) {
    auto s = Open();
    RegisterSurvey(*s);
    exchange::ClassifierDefinition towns;
    towns.name = "TOWNS";
    towns.entries = {{1, "Kyiv"}, {2, "Lviv"}};
    store::Registration r;
    std::string error;
    EXPECT_TRUE(s->RegisterClassifier(towns, 1251, r, error)) << error;
    storetesting::MadeRecord first = Record(1), second = Record(2);
    first.answers[0] = {true, 9, 0, {}, "alone, \"mostly\""};
    first.answers[6].codes = {2, 10};
    for (size_t k = 1; k < second.answers.size(); ++k) second.answers[k] = storetesting::MadeAnswer();
    const std::string path = Path("ARR00001.ARR");
    // Its manifest: the first questionnaire with rule errors ignored, the second without timings.
    std::vector<store::TemplateVersion> versions;
    EXPECT_TRUE(s->Templates(versions, error));
    storetesting::MadeHandOver h;
    h.deviceName = "Anna";
    h.sequence = 3;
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
    std::vector<store::Row> rows = Select(
        s, "SELECT a.record_hash, l.loaded_at FROM answers_1 a JOIN loads l ON l.id = a.load_id WHERE a.position = " +
               std::to_string(position));
    EXPECT_EQ(rows.size(), 1u);
    if (position == 1)
      return json::array({rows[0][0].text, 1, "0123456789abcdef0123456789abcdef", "Anna", 3, "ignored", "3 7",
                          "2026-12-01 00:00:07", "2026-12-01 00:05:07", 600, rows[0][1].text});
    return json::array({rows[0][0].text, 1, "0123456789abcdef0123456789abcdef", "Anna", 3, "correct", nullptr, nullptr,
                        nullptr, nullptr, rows[0][1].text});
  }
  static json WithHandOver(json row, const json& cells) {
    row.insert(row.begin() + 5, cells.begin(), cells.end());
    return row;
  }
  std::string Export(store::SurveyStore& s, exporter::Format format, const std::string& name, int64_t expected = 2) {
    std::vector<store::TemplateVersion> versions;
    std::string error;
    EXPECT_TRUE(s.Templates(versions, error));
    int64_t rows = 0;
    const std::string path = Path(name);
    EXPECT_TRUE(exporter::ExportTemplate(s, versions.at(0), format, path, nullptr, rows, error)) << error;
    EXPECT_EQ(rows, expected);
    return path;
  }
  static json ReadBack(const std::string& kind, const std::string& path) {
    ProgramRun run = RunProgram({QERN_SYSTEM_PYTHON, READ_BACK, kind, path});
    EXPECT_EQ(run.status, 0) << READ_BACK << " " << kind << " " << path << "\n" << run.err;
    return json::parse(run.out, nullptr, false);
  }
  static std::vector<std::string> Columns() {
    std::vector<std::string> c = {"file",
                                  "palm_user",
                                  "array",
                                  "first_stored",
                                  "last_stored",
                                  "questionnaire_id",
                                  "template_version",
                                  "device",
                                  "device_name",
                                  "handover",
                                  "status",
                                  "ignored_rules",
                                  "interview_start",
                                  "interview_end",
                                  "duration",
                                  "loaded_at",
                                  "q1",
                                  "q1_text",
                                  "q2",
                                  "q2_text",
                                  "q3",
                                  "q4",
                                  "q5",
                                  "q6"};
    for (int k = 1; k <= 10; ++k) c.push_back("q7_" + std::to_string(k));
    c.push_back("q8");
    return c;
  }
};

TEST_P(ExportTest, StataFileAsPandasReadsIt) {
  std::string file;
  auto s = Filled(file);
  json got = ReadBack("dta", Export(*s, exporter::Format::Dta, "survey.dta"));
  ASSERT_TRUE(got.is_object());
  EXPECT_EQ(got["columns"], json(Columns()));
  json first = json::array({file,
                            nullptr,
                            "South",
                            "2026-12-01 00:00:07",
                            "2026-12-01 00:05:07",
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
                            nullptr});
  json second = json::array({file,
                             nullptr,
                             "South",
                             "2026-12-01 00:00:14",
                             "2026-12-01 00:05:14",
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
                             nullptr});
  ASSERT_EQ(got["rows"].size(), 2u);
  EXPECT_EQ(got["rows"][0], WithHandOver(first, HandOverCells(*s, 1)));
  EXPECT_EQ(got["rows"][1], WithHandOver(second, HandOverCells(*s, 2)));
  EXPECT_EQ(got["variable_labels"]["q1"], Question1);
  EXPECT_EQ(got["variable_labels"]["q7_2"], "Languages: Language 2");
  EXPECT_EQ(got["variable_labels"]["q1_text"], std::string(Question1) + " (comment)");
  EXPECT_EQ(got["value_labels"]["q1"], json::parse(R"({"1": "Town", "2": "Village", "9": "Other"})"));
  EXPECT_EQ(got["value_labels"]["yesnodk"], json::parse(R"({"1": "Yes", "2": "No", "3": "Don't know"})"));
  EXPECT_EQ(got["value_labels"]["c_Towns"], json::parse(R"({"1": "Kyiv", "2": "Lviv"})"));
}

TEST_P(ExportTest, SpssFileAsPsppReadsIt) {
  std::string file;
  auto s = Filled(file);
  json got = ReadBack("sav", Export(*s, exporter::Format::Sav, "survey.sav"));
  ASSERT_TRUE(got.is_object());
  std::vector<std::string> columns = Columns();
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
  const json& values = got["rows"][0];
  EXPECT_EQ(values[2], "South");
  EXPECT_EQ(values[16], "9");
  EXPECT_EQ(values[17], "alone, \"mostly\"");
  EXPECT_EQ(values[21], Yes);
  EXPECT_EQ(values[23], "2.5");
  EXPECT_EQ(values[25], "1");
  EXPECT_EQ(got["rows"][1][18], " ");  // a missing number
  const json& labelled = got["labelled"][0];
  EXPECT_EQ(labelled[16], "Other");
  EXPECT_EQ(labelled[20], "Lviv");
  EXPECT_EQ(labelled[22], "No");
  EXPECT_EQ(labelled[25], "Chosen");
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
  ASSERT_EQ(data.size(), 3u);
  EXPECT_EQ(data[0], json(Columns()));
  EXPECT_EQ(data[1][16], 9);
  EXPECT_EQ(data[1][21], Yes);
  EXPECT_EQ(data[1][23], 2.5);
  EXPECT_EQ(data[2][18], nullptr);
  const json& variables = got["sheets"]["variables"];
  EXPECT_EQ(variables[17], json::array({"q1", Question1, "q1"}));
  bool found = false;
  for (const json& row : got["sheets"]["value labels"]) found = found || row == json::array({"c_Towns", 2, "Lviv"});
  EXPECT_TRUE(found);
}

TEST_P(ExportTest, CsvHasOneRowPerQuestionnaire) {
  std::string file;
  auto s = Filled(file);
  const std::string text = ReadHostFile(Export(*s, exporter::Format::Csv, "survey.csv"));
  std::string expected =
      "file,palm_user,array,first_stored,last_stored,questionnaire_id,template_version,device,device_name,handover,"
      "status,ignored_rules,interview_start,interview_end,duration,loaded_at,q1,q1_text,q2,q2_text,q3,q4,q5,q6";
  for (int k = 1; k <= 10; ++k) expected += ",q7_" + std::to_string(k);
  auto csv = [&](int position) {
    std::string cells;
    for (const json& c : HandOverCells(*s, position))
      cells += (c.is_null() ? "" : c.is_string() ? c.get<std::string>() : c.dump()) + ",";
    return cells;
  };
  expected += ",q8\r\n" + file + ",,South,2026-12-01 00:00:07,2026-12-01 00:05:07," + csv(1) +
              "9,\"alone, \"\"mostly\"\"\",41,,2," + Yes + ",2,2.5,0,1,0,0,0,0,0,0,0,1,\r\n" + file +
              ",,South,2026-12-01 00:00:14,2026-12-01 00:05:14," + csv(2) + "1,,,,,,,,,,,,,,,,,,\r\n";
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
    const std::string link = Path("." + std::string(name) + "." + std::to_string(::getpid()) + ".tmp");
    ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
    const std::string path = Export(*s, format, name);
    EXPECT_EQ(ReadHostFile(victim), "keep me") << name;
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(path))) << name;
    EXPECT_GT(std::filesystem::file_size(path), 100u) << name;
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
  const std::vector<std::string> texts = {
      "=1+1", "=HYPERLINK(\"http://x\",\"y\")", "+1", "-2", "@SUM(A1)", "\tx", "a=b", "1-2", ""};
  std::vector<storetesting::MadeRecord> records;
  for (size_t i = 0; i < texts.size(); ++i) {
    storetesting::MadeRecord r = Record(static_cast<uint32_t>(i) + 1);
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
    const json got = ReadBack("csv", path);
    ASSERT_TRUE(got.is_array()) << ReadHostFile(path);
    ASSERT_EQ(got.size(), texts.size() + 1);
    for (size_t i = 0; i < texts.size(); ++i) {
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
    for (uint32_t i = 1; i <= 30; ++i) records.push_back(Record(static_cast<uint32_t>(file * 100) + i));
    ASSERT_TRUE(storetesting::WriteArrayFile(Path(std::to_string(file) + ".arr"), Survey(), "S", "", records));
    ASSERT_EQ(s->LoadArrayFile(Path(std::to_string(file) + ".arr"), "").status, store::LoadOutcome::Status::Loaded);
  }
  std::ifstream in(Export(*s, exporter::Format::Csv, "order.csv", 60), std::ios::binary);
  std::string line, previous;
  std::getline(in, line);
  int rows = 0;
  while (std::getline(in, line)) {
    const std::string first = line.substr(line.find(",S,") + 3, 19);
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
    auto s = Open();
    RegisterSurvey(*s);
  }
  constexpr int Loaders = 8, FilesEach = 6;
  // Files of different sizes: an export cut anywhere but between two files shows.
  auto size = [](int loader, int k) { return 150 + 70 * ((loader + 3 * k) % 5); };
  auto name = [&](int loader, int k) { return Path("l" + std::to_string(loader) + "_" + std::to_string(k) + ".arr"); };
  // The export names each file without its folders.
  auto exported = [&](int loader, int k) { return std::filesystem::path(name(loader, k)).filename().string(); };
  for (int loader = 0; loader < Loaders; ++loader)
    for (int k = 0; k < FilesEach; ++k) {
      std::vector<storetesting::MadeRecord> records;
      for (int i = 1; i <= size(loader, k); ++i)
        records.push_back(Record(static_cast<uint32_t>(((loader * FilesEach + k) * 1000) + i)));
      ASSERT_TRUE(storetesting::WriteArrayFile(name(loader, k), Survey(), "S", "", records));
    }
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
  ASSERT_TRUE(s->Templates(versions, error)) << error;
  ::close(go[1]);
  int exports = 0, running = Loaders;
  while (running > 0 || exports < 2) {
    for (pid_t& child : children) {
      int status = 0;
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
      ++perFile[line.substr(0, line.find(','))];
      ++lines;
    }
    ASSERT_EQ(lines, rows) << "export " << exports;
    size_t known = 0;
    for (int loader = 0; loader < Loaders; ++loader)
      for (int k = 0; k < FilesEach; ++k) {
        auto found = perFile.find(exported(loader, k));
        if (found == perFile.end()) continue;
        ++known;
        EXPECT_EQ(found->second, size(loader, k)) << "export " << exports << ": " << found->first;
        if (k > 0) {
          EXPECT_TRUE(perFile.count(exported(loader, k - 1)))
              << "export " << exports << " has file " << k << " of loader " << loader << " but not the one before";
        }
      }
    EXPECT_EQ(known, perFile.size());
    ++exports;
    std::filesystem::remove(path);
  }
  int64_t all = 0;
  for (int loader = 0; loader < Loaders; ++loader)
    for (int k = 0; k < FilesEach; ++k) all += size(loader, k);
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
  ASSERT_TRUE(s->RegisterTemplate(t, 1252, {"yesno", "agree"}, r, error)) << error;
  storetesting::MadeRecord record = storetesting::SeededRecord(t, 1);
  record.answers = {{true, 2, 0, {}, ""}, {true, 1, 0, {}, ""}};
  ASSERT_TRUE(storetesting::WriteArrayFile(Path("n.arr"), t, "A", "", {record}));
  ASSERT_EQ(s->LoadArrayFile(Path("n.arr"), "").status, store::LoadOutcome::Status::Loaded);
  json got = ReadBack("dta", Export(*s, exporter::Format::Dta, "names.dta", 1));
  ASSERT_TRUE(got.is_object());
  EXPECT_EQ(got["value_labels"]["yesno"], json::parse(R"({"1": "Red", "2": "Green"})"));
  EXPECT_EQ(got["value_labels"]["yesno_2"], json::parse(R"({"1": "Yes", "2": "No"})"));
}

std::string EngineName(const ::testing::TestParamInfo<EngineKind>& engine) {
  return engine.param == EngineKind::Sqlite ? "Sqlite" : "Postgres";
}

INSTANTIATE_TEST_SUITE_P(Engines, ExportTest, ::testing::Values(EngineKind::Sqlite, EngineKind::Postgres), EngineName);

}  // namespace
