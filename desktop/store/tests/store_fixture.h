// What the store's tests share: a store on either engine, new for each test
// (an SQLite file in a temporary folder, or a new database in the suite's
// PostgreSQL cluster), and a small survey in code page 1251.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "desktop/store/store.h"
#include "desktop/store/testing/array_maker.h"
#include "platform/device/testing/temp_folder.h"

enum class EngineKind { Sqlite, Postgres };

// The folder of the suite's cluster (its socket is there), from the state file
// that pg_cluster.sh wrote; empty when there is none.
inline std::string PostgresFolder() {
  const char* state = std::getenv("QERN_TEST_PG_STATE");
  if (!state) return std::string();
  std::ifstream in(state);
  std::string dir;
  std::getline(in, dir);
  return dir;
}

// The parameter's name in the tests' names.
inline std::string EngineName(const ::testing::TestParamInfo<EngineKind>& engine) {
  return engine.param == EngineKind::Sqlite ? "Sqlite" : "Postgres";
}

class StoreFixture : public ::testing::TestWithParam<EngineKind> {
 protected:
  void SetUp() override {
    static std::atomic<int> counter{0};
    folder_.emplace("qern-store");
    if (GetParam() == EngineKind::Sqlite) {
      url_ = Path("survey.db");
      return;
    }
    const std::string dir = PostgresFolder();
    ASSERT_FALSE(dir.empty()) << "no PostgreSQL cluster: run the tests through ctest (QERN_TEST_PG_STATE)";
    std::string error;
    auto admin = store::OpenPostgresEngine("postgresql://qern@/postgres?host=" + dir, error);
    ASSERT_TRUE(admin) << error;
    const std::string name = "t" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
    ASSERT_TRUE(admin->Execute("CREATE DATABASE " + name, error)) << error;
    url_ = "postgresql://qern@/" + name + "?host=" + dir;
  }
  void TearDown() override { folder_.reset(); }

  const std::string& Url() const { return url_; }
  std::string Path(const std::string& name) const { return folder_->path() + "/" + name; }
  std::unique_ptr<store::SurveyStore> Open() {
    std::string error;
    auto s = store::SurveyStore::Open(url_, error);
    EXPECT_TRUE(s) << error;
    return s;
  }

  // Eight questions of every kind; texts in code page 1251.
  static exchange::TemplateDefinition Survey(const std::string& name = "Household") {
    exchange::TemplateDefinition t;
    t.name = name;
    auto question = [&](uint8_t type, const std::string& text) {
      exchange::QuestionDefinition q;
      q.type = type;
      q.text = text;
      t.questions.push_back(q);
      return &t.questions.back();
    };
    question(1, "\xC3\xE4\xE5 \xE2\xFB \xE6\xE8\xE2\xB8\xF2\xE5?")->alternatives = {
        {1, 0, 0, "Town"}, {2, 0, 0, "Village"}, {9, 2, 0, "Other"}};
    question(6, "People")->flags = "T";
    question(40, "Town")->classifier = "Towns";
    question(2, "Remarks");
    question(7, "Call again?")->alternatives = {{2, 0, 0, "No"}};
    question(3, "Income");
    auto* many = question(5, "Languages");
    for (uint16_t k = 1; k <= 10; ++k) many->alternatives.push_back({k, 0, 0, "Language " + std::to_string(k)});
    question(8, "Satisfied?");
    return t;
  }
  // Questionnaire `seed`: its dates come from that number, so records differ.
  static storetesting::MadeRecord Record(uint32_t seed) {
    storetesting::MadeRecord r = storetesting::SeededRecord(Survey(), seed);
    r.answers = {{true, 1, 0, {}, ""}, {true, 41, 0, {}, ""},   {true, 2, 0, {}, ""},      {true, 0, 0, {}, "\xE4\xE0"},
                 {true, 2, 0, {}, ""}, {true, 0, 2.5f, {}, ""}, {true, 0, 0, {1, 10}, ""}, {false, 0, 0, {}, ""}};
    return r;
  }
  static void RegisterSurvey(store::SurveyStore& s) {
    store::Registration r;
    std::string error;
    ASSERT_TRUE(s.RegisterTemplate(Survey(), 1251, {}, r, error)) << error;
    ASSERT_EQ(r.id, 1);
  }
  static std::vector<store::Row> Select(store::SurveyStore& s, const std::string& sql) {
    std::vector<store::Row> rows;
    std::string error;
    EXPECT_TRUE(s.engine().Query(
        sql, {},
        [&](const store::Row& r) {
          rows.push_back(r);
          return true;
        },
        error))
        << error;
    return rows;
  }
  static int64_t Count(store::SurveyStore& s, const std::string& table) {
    std::vector<store::Row> rows = Select(s, "SELECT count(*) FROM " + table);
    return rows.empty() ? -1 : rows[0][0].AsInt();
  }

 private:
  std::optional<ScopedTempFolder> folder_;
  std::string url_;
};
