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

// Gives a parameterised test its own store address and the helpers that fill and read it. SetUp
// runs first and sets the folder and the URL, which Open, Path and MakeSchemaOneStore then rely
// on. Tests take Survey and Record as input, register the one and write the other into array
// files, load those, and read the tables back through Select, FirstInt and Count. The helpers
// report their own failures through gtest, so a test mostly compares values.
enum class EngineKind { Sqlite, Postgres };

// The folder of the suite's cluster (its socket is there), from the state file
// that pg_cluster.sh wrote; empty when there is none.
inline std::string PostgresFolder() {
  // An unset variable, a file that cannot be opened and an empty first line all end as an empty
  // string, which SetUp turns into a failure with a hint.
  const char* state = std::getenv("QERN_TEST_PG_STATE");
  if (!state) return std::string();
  std::ifstream in(state);
  std::string dir;
  std::getline(in, dir);
  return dir;
}

// The parameter's name in the tests' names.
inline std::string EngineName(const ::testing::TestParamInfo<EngineKind>& engine) {
  // gtest accepts only letters, digits and underscores here, and the names must differ between
  // parameters.
  return engine.param == EngineKind::Sqlite ? "Sqlite" : "Postgres";
}

class StoreFixture : public ::testing::TestWithParam<EngineKind> {
 protected:
  void SetUp() override {
    // Shared by all tests of the process; with the process id it keeps database names apart, as
    // t812_0 and t812_1, also when several test processes use one cluster.
    static std::atomic<int> counter{0};
    // Made for PostgreSQL too, since the array files that tests write go here on both engines.
    folder_.emplace("qern-store");
    if (GetParam() == EngineKind::Sqlite) {
      url_ = Path("survey.db");
      return;
    }
    const std::string dir = PostgresFolder();
    ASSERT_FALSE(dir.empty()) << "no PostgreSQL cluster: run the tests through ctest (QERN_TEST_PG_STATE)";
    std::string error;
    // A new database has to be created from a connection to an existing one, here postgres. The
    // host parameter carries the socket folder, so the part between @ and / stays empty.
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
    // EXPECT, because a fatal assertion cannot be used in a function that returns a value. After a
    // failure the caller gets a null pointer.
    auto s = store::SurveyStore::Open(url_, error);
    EXPECT_TRUE(s) << error;
    return s;
  }

  // Eight questions of every kind; texts in code page 1251.
  static exchange::TemplateDefinition Survey(const std::string& name = "Household") {
    exchange::TemplateDefinition t;
    t.name = name;
    // The returned pointer is used before the next call, as a further push_back may move the
    // questions already there.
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
    // One answer per question, in the survey's order, and the same for every seed: only what
    // SeededRecord took from the seed tells two records apart. Equal seeds therefore give
    // identical records, which the tests of repeated questionnaires use.
    r.answers = {{true, 1, 0, {}, ""}, {true, 41, 0, {}, ""},   {true, 2, 0, {}, ""},      {true, 0, 0, {}, "\xE4\xE0"},
                 {true, 2, 0, {}, ""}, {true, 0, 2.5f, {}, ""}, {true, 0, 0, {1, 10}, ""}, {false, 0, 0, {}, ""}};
    return r;
  }
  static void RegisterSurvey(store::SurveyStore& s) {
    store::Registration r;
    std::string error;
    ASSERT_TRUE(s.RegisterTemplate(Survey(), 1251, {}, r, error)) << error;
    // Tests name the table answers_1 outright, so the survey must be the first template of the
    // store. A fatal failure here leaves only this helper, not the test that called it.
    ASSERT_EQ(r.id, 1);
  }
  // The tables of a store that the first qerndesk with a store made
  // (schema version 1), empty.
  void MakeSchemaOneStore() {
    std::string error;
    std::unique_ptr<store::Engine> e = store::OpenEngine(url_, error);
    ASSERT_TRUE(e) << error;
    // The engines declare a numbered key differently, so the engine supplies that text.
    const std::string id = e->IdColumn();
    const std::string sql[] = {
        "CREATE TABLE schema_version (version INTEGER NOT NULL)",
        "INSERT INTO schema_version VALUES (1)",
        "CREATE TABLE templates (id " + id +
            ", name TEXT NOT NULL, content_hash TEXT NOT NULL, version INTEGER NOT NULL, "
            "code_page INTEGER NOT NULL, question_count INTEGER NOT NULL, answer_bytes INTEGER NOT NULL, "
            "answers_table TEXT NOT NULL, registered_at TEXT NOT NULL, UNIQUE (name, content_hash))",
        "CREATE TABLE template_questions (template_id BIGINT NOT NULL REFERENCES templates (id), "
        "number INTEGER NOT NULL, type INTEGER NOT NULL, column_name TEXT NOT NULL, comment_column TEXT, "
        "variable TEXT, text TEXT NOT NULL, comment TEXT NOT NULL, flags TEXT NOT NULL, classifier TEXT, "
        "blank_jump INTEGER NOT NULL, jump INTEGER NOT NULL, PRIMARY KEY (template_id, number))",
        "CREATE TABLE classifiers (id " + id +
            ", name TEXT NOT NULL, content_hash TEXT NOT NULL, code_page INTEGER NOT NULL, "
            "entry_count INTEGER NOT NULL, registered_at TEXT NOT NULL, UNIQUE (name, content_hash))",
        "CREATE TABLE classifier_values (classifier_id BIGINT NOT NULL REFERENCES classifiers (id), "
        "position INTEGER NOT NULL, code INTEGER NOT NULL, value TEXT NOT NULL, PRIMARY KEY (classifier_id, position))",
        "CREATE TABLE template_alternatives (template_id BIGINT NOT NULL REFERENCES templates (id), "
        "number INTEGER NOT NULL, position INTEGER NOT NULL, code INTEGER NOT NULL, name TEXT NOT NULL, "
        "text_flag INTEGER NOT NULL, nav_item INTEGER NOT NULL, PRIMARY KEY (template_id, number, position))",
        "CREATE TABLE template_intervals (template_id BIGINT NOT NULL REFERENCES templates (id), "
        "number INTEGER NOT NULL, position INTEGER NOT NULL, navigation INTEGER NOT NULL, "
        "rng_from DOUBLE PRECISION, rng_to DOUBLE PRECISION, nav_item INTEGER NOT NULL, "
        "PRIMARY KEY (template_id, number, position))",
        "CREATE TABLE template_rules (template_id BIGINT NOT NULL REFERENCES templates (id), rule INTEGER NOT NULL, "
        "status INTEGER NOT NULL, message TEXT NOT NULL, PRIMARY KEY (template_id, rule))",
        "CREATE TABLE template_conditions (template_id BIGINT NOT NULL REFERENCES templates (id), "
        "rule INTEGER NOT NULL, position INTEGER NOT NULL, item INTEGER NOT NULL, item2 INTEGER NOT NULL, "
        "operator INTEGER NOT NULL, value DOUBLE PRECISION NOT NULL, value_list TEXT NOT NULL, "
        "PRIMARY KEY (template_id, rule, position))",
        "CREATE TABLE loads (id " + id +
            ", file_name TEXT NOT NULL, file_hash TEXT NOT NULL UNIQUE, form TEXT NOT NULL, "
            "palm_user TEXT, array_name TEXT NOT NULL, template_id BIGINT NOT NULL REFERENCES templates (id), "
            "template_name TEXT NOT NULL, questionnaire_count INTEGER NOT NULL, added_count INTEGER NOT NULL, "
            "skipped_count INTEGER NOT NULL, loaded_at TEXT NOT NULL)",
    };
    // Run in the order listed, because a table must exist before another one refers to it:
    // templates comes before its questions, rules and loads.
    for (const std::string& statement : sql) ASSERT_TRUE(e->Execute(statement, error)) << statement << ": " << error;
  }
  static std::vector<store::Row> Select(store::SurveyStore& s, const std::string& sql) {
    // Rows are copied out so that they outlive the query. A failed query is reported and may leave
    // this empty, so check the size before indexing.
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
  // The first column of the first row as a number; -1 when there is no row.
  static int64_t FirstInt(store::SurveyStore& s, const std::string& sql) {
    std::vector<store::Row> rows = Select(s, sql);
    // With -1 for no row, a failed count cannot pass for the 0 that tests expect of an empty
    // table.
    return rows.empty() ? -1 : rows[0][0].AsInt();
  }
  static int64_t Count(store::SurveyStore& s, const std::string& table) {
    // The name goes into the SQL as it stands, so it must be a valid unquoted table name.
    return FirstInt(s, "SELECT count(*) FROM " + table);
  }

 private:
  std::optional<ScopedTempFolder> folder_;
  std::string url_;
};
