// The survey store on both engines: a real SQLite file and a real PostgreSQL
// cluster (started for the suite by pg_cluster.sh). Loads are whole or
// nothing, idempotent, and safe with many loaders at once.
#include "desktop/store/store.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>

#include "desktop/store/connection.h"
#include "desktop/store/testing/array_maker.h"
#include "desktop/store/tests/store_fixture.h"

namespace {

using storetesting::MadeAnswer;
using storetesting::MadeRecord;

// Runs the store through registering, loading, taking over older schemas, reporting and opening by
// name, each test on both engines unless it skips one. A typical test registers the survey, writes
// array files into its folder, loads them and compares the outcome with the rows in loads and
// answers_1. Two tests fork children that open their own connections, so the parent closes its
// store before the fork and opens it again to look at the result. The tests of store names alone
// need no store and run once.
class StoreTest : public StoreFixture {};

// Registers the survey repeatedly with small differences, to pin down what makes a new version (a
// changed question text) and what does not (the Palm user), then tries variable names that must be
// refused.
TEST_P(StoreTest, RegistersTemplateVersionsOnceEach) {
  auto s = Open();
  store::Registration r;
  std::string error;
  ASSERT_TRUE(s->RegisterTemplate(Survey(), 1251, {}, r, error)) << error;
  EXPECT_TRUE(r.added);
  store::Registration again;
  ASSERT_TRUE(s->RegisterTemplate(Survey(), 1251, {}, again, error)) << error;
  EXPECT_FALSE(again.added);
  EXPECT_EQ(again.id, r.id);
  // The Palm-user form of the same template is the same version.
  exchange::TemplateDefinition palm = Survey();
  palm.palmUser = "Anna";
  ASSERT_TRUE(s->RegisterTemplate(palm, 1251, {}, again, error)) << error;
  EXPECT_FALSE(again.added);
  // Another text is another version.
  exchange::TemplateDefinition changed = Survey();
  // Only the wording changes. The question count and types stay, so the store has to compare the
  // content to see a second version.
  changed.questions[3].text = "Remarks, please";
  ASSERT_TRUE(s->RegisterTemplate(changed, 1251, {}, again, error)) << error;
  EXPECT_TRUE(again.added);
  EXPECT_NE(again.id, r.id);

  std::vector<store::TemplateVersion> versions;
  ASSERT_TRUE(s->Templates(versions, error));
  // Four accepted registrations so far, but two versions: the repeat and the Palm-user form gave
  // back the first id.
  ASSERT_EQ(versions.size(), 2u);
  ASSERT_TRUE(s->Questions(versions[0], error));
  ASSERT_EQ(versions[0].questions.size(), Survey().questions.size());
  // The survey's text is code page 1251 and the store returns UTF-8, so its first byte C3 comes
  // back as the two bytes D0 93.
  EXPECT_EQ(versions[0].questions[0].text,
            "\xD0\x93\xD0\xB4\xD0\xB5 \xD0\xB2\xD1\x8B \xD0\xB6\xD0\xB8\xD0\xB2\xD1\x91\xD1\x82\xD0\xB5?");
  EXPECT_EQ(versions[0].questions[0].column, "q1");
  EXPECT_EQ(versions[0].questions[0].commentColumn, "q1_text");
  EXPECT_EQ(versions[0].questions[1].commentColumn, "q2_text");
  EXPECT_EQ(versions[0].questions[3].commentColumn, "");  // a Text question's text is its answer
  ASSERT_EQ(versions[0].questions[0].alternatives.size(), 3u);
  EXPECT_EQ(versions[0].questions[0].alternatives[2].code, 9);

  // Variable names: checked, and the store's own column names are refused.
  std::vector<std::string> variables(Survey().questions.size());
  // The list runs parallel to the questions, so entry 1 belongs to the second question. Entries
  // left empty name nothing, and those questions keep columns such as q1.
  variables[1] = "people";
  ASSERT_TRUE(s->RegisterTemplate(Survey("Named"), 1251, variables, r, error)) << error;
  variables[1] = "1people";
  EXPECT_FALSE(s->RegisterTemplate(Survey("Bad name"), 1251, variables, r, error));
  // The message has to quote the refused name, so that the user can find it among many.
  EXPECT_NE(error.find("variable '1people'"), std::string::npos) << error;
  variables[1] = "record_hash";
  EXPECT_FALSE(s->RegisterTemplate(Survey("Reserved"), 1251, variables, r, error));
  EXPECT_NE(error.find("'record_hash' is taken"), std::string::npos) << error;
  variables[1] = "q1";  // the first question's own column
  EXPECT_FALSE(s->RegisterTemplate(Survey("Twice"), 1251, variables, r, error));
  // A quote in a name cannot reach the SQL.
  variables[1] = "a\"; DROP TABLE loads; --";
  EXPECT_FALSE(s->RegisterTemplate(Survey("Quote"), 1251, variables, r, error));
  ASSERT_TRUE(s->Templates(versions, error));
  // Household in two versions and Named. The refused registrations left no template behind.
  EXPECT_EQ(versions.size(), 3u);
}

TEST_P(StoreTest, LoadsEveryAnswerTyped) {
  auto s = Open();
  RegisterSurvey(*s);
  MadeRecord r = Record(1);
  // Code 9 is the alternative Other. The quotes in its text show that a value holding SQL's own
  // quote character arrives unchanged.
  r.answers[0] = {true, 9, 0, {}, "lives 'alone'"};
  r.answers[6].codes = {1, 10};
  const std::string file = Path("ARR00001.ARR");
  ASSERT_TRUE(storetesting::WriteArrayFile(file, Survey(), "Kyiv, south", "", {r, Record(2)}));
  store::LoadOutcome o = s->LoadArrayFile(file, "");
  ASSERT_EQ(o.status, store::LoadOutcome::Status::Loaded) << o.message;
  EXPECT_EQ(o.records, 2);
  EXPECT_EQ(o.added, 2);

  // The checks below go by column place in this list: a[0] is q1, a[1] its text, a[8] is q7 and
  // a[11] the position. Ordering by position puts the first record of the file in rows[0].
  std::vector<store::Row> rows = Select(*s,
                                        "SELECT q1, q1_text, q2, q2_text, q3, q4, q5, q6, q7, q8, first_stored, "
                                        "position FROM answers_1 ORDER BY position");
  ASSERT_EQ(rows.size(), 2u);
  const store::Row& a = rows[0];
  EXPECT_EQ(a[0].AsInt(), 9);
  EXPECT_EQ(a[1].text, "lives 'alone'");
  EXPECT_EQ(a[2].AsInt(), 41);
  // A question that has a text column but no text given stores null, not an empty string.
  EXPECT_TRUE(a[3].IsNull());
  EXPECT_EQ(a[4].AsInt(), 2);
  EXPECT_EQ(a[5].text, "\xD0\xB4\xD0\xB0");  // converted from code page 1251
  EXPECT_EQ(a[6].AsInt(), 2);
  EXPECT_DOUBLE_EQ(a[7].AsReal(), 2.5);
  // Several chosen codes share one column, written as numbers with a space between: codes 1 and 10
  // give "1 10".
  EXPECT_EQ(a[8].text, "1 10");
  // The eighth answer is marked as not given, and that too is null, so it cannot be mistaken for a
  // real code.
  EXPECT_TRUE(a[9].IsNull());
  EXPECT_EQ(a[10].text, "2026-12-01 00:00:07");
  EXPECT_EQ(a[11].AsInt(), 1);

  rows = Select(*s,
                "SELECT file_name, form, palm_user, array_name, template_name, questionnaire_count, added_count, "
                "skipped_count FROM loads");
  ASSERT_EQ(rows.size(), 1u);
  // The whole path as it was passed to the load, not just the last part.
  EXPECT_EQ(rows[0][0].text, file);
  EXPECT_EQ(rows[0][1].text, "plain");
  // A plain file has no Palm user, which is stored as null.
  EXPECT_TRUE(rows[0][2].IsNull());
  EXPECT_EQ(rows[0][3].text, "Kyiv, south");
  EXPECT_EQ(rows[0][4].text, "Household");
  EXPECT_EQ(rows[0][5].AsInt(), 2);
  EXPECT_EQ(rows[0][6].AsInt(), 2);
  EXPECT_EQ(rows[0][7].AsInt(), 0);
}

// An Integer answer is the Float of the file: a whole number beyond 32 bits
// keeps its value, one with a fraction (which no entry writes) is stored as
// none, never as a 0 that could be a real answer.
TEST_P(StoreTest, IntegersBeyondThirtyTwoBitsOrWithAFraction) {
  auto s = Open();
  RegisterSurvey(*s);
  MadeRecord big = Record(1), fraction = Record(2);
  // The third field carries the value as a float. 3.0e9 is above 2147483647, the largest signed
  // 32-bit number, yet a float holds it exactly, so the comparison below needs no tolerance.
  big.answers[1] = {true, 0, 3.0e9f, {}, ""};
  fraction.answers[1] = {true, 0, 2.5f, {}, ""};
  const std::string file = Path("ARR00001.ARR");
  ASSERT_TRUE(storetesting::WriteArrayFile(file, Survey(), "Kyiv, south", "", {big, fraction}));
  store::LoadOutcome o = s->LoadArrayFile(file, "");
  ASSERT_EQ(o.status, store::LoadOutcome::Status::Loaded) << o.message;
  std::vector<store::Row> rows = Select(*s, "SELECT q2 FROM answers_1 ORDER BY position");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][0].AsInt(), 3000000000);
  EXPECT_TRUE(rows[1][0].IsNull());
}

// Texts reach the store byte for byte whatever they hold (COPY's special
// characters, a code page's letters), a comment on a question without a
// column of its own is kept in other_texts, and a date that is not one is kept
// as it stands.
TEST_P(StoreTest, TextsCommentsWithoutAColumnAndOddDates) {
  auto s = Open();
  RegisterSurvey(*s);
  MadeRecord r = Record(7);
  // An empty date becomes null, while any other text, even "yesterday", is kept as written.
  r.firstStored = "";
  r.lastStored = "yesterday";
  r.answers[2].text = "near the river";        // the classifier question: no comment column
  // Tab, line feed and backslash have a meaning in COPY's text format and must be escaped on the
  // way in. The two letters at the end also check the code page conversion in the same value.
  r.answers[3].text = "a\tb\nc\\d \xE4\xE0";   // Text
  r.answers[4].text = "\xEF\xEE\xE7\xE6\xE5";  // yes/no: no comment column
  ASSERT_TRUE(storetesting::WriteArrayFile(Path("texts.arr"), Survey(), "A", "", {r, Record(8)}));
  store::LoadOutcome o = s->LoadArrayFile(Path("texts.arr"), "");
  ASSERT_EQ(o.status, store::LoadOutcome::Status::Loaded) << o.message;
  std::vector<store::Row> rows =
      Select(*s, "SELECT first_stored, last_stored, q4, other_texts FROM answers_1 ORDER BY position");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_TRUE(rows[0][0].IsNull());
  EXPECT_EQ(rows[0][1].text, "yesterday");
  EXPECT_EQ(rows[0][2].text, "a\tb\nc\\d \xD0\xB4\xD0\xB0");
  // The keys are question numbers counted from 1, so answers[2] appears as "3" and answers[4] as
  // "5". The texts inside are UTF-8 like those in columns of their own.
  EXPECT_EQ(rows[0][3].text, "{\"3\":\"near the river\",\"5\":\"\xD0\xBF\xD0\xBE\xD0\xB7\xD0\xB6\xD0\xB5\"}");
  // A record without such comments has null here rather than an empty object.
  EXPECT_TRUE(rows[1][3].IsNull());
}

TEST_P(StoreTest, LoadingIsIdempotent) {
  auto s = Open();
  RegisterSurvey(*s);
  // The same file twice; the same questionnaires in a second file (a hand-over
  // repeated); the Palm-user form of the same questionnaires. Two identical
  // records of one file are two interviews (two refusals on the same dates):
  // a questionnaire is its record and its occurrence among the identical
  // records of its file.
  const std::vector<MadeRecord> first = {Record(1), Record(2), Record(3)};
  // Record 4 stands here twice, so with 2 and 3 already stored from the first file, both copies of
  // 4 are added and two records are skipped.
  const std::vector<MadeRecord> repeated = {Record(2), Record(3), Record(4), Record(4)};
  ASSERT_TRUE(storetesting::WriteArrayFile(Path("a/ARR00001.ARR"), Survey(), "South", "", first));
  ASSERT_TRUE(storetesting::WriteArrayFile(Path("b/ARR00001.ARR"), Survey(), "South", "", repeated));
  ASSERT_TRUE(storetesting::WriteArrayFile(Path("c/ARR00001.ARR"), Survey(), "South", "", {Record(4), Record(2)}));
  // Three copies of record 4. Two are known from the second file, so the third copy and record 6
  // are added, and the other two are skipped.
  ASSERT_TRUE(storetesting::WriteArrayFile(Path("d/ARR00001.ARR"), Survey(), "South", "",
                                           {Record(4), Record(6), Record(4), Record(4)}));
  ASSERT_TRUE(storetesting::WriteArrayFile(Path("Anna/FromPalm/ARR00001.arr"), Survey(), "South", "Anna",
                                           {Record(1), Record(5)}));
  // The order of the cases matters, since each count depends on what the earlier files stored. The
  // files named ARR00001.ARR differ only in folder and content, so the name cannot be what marks
  // one as already loaded.
  struct Case {
    std::string file, user;
    store::LoadOutcome::Status status;
    int64_t added, skipped;
  } cases[] = {
      {"a/ARR00001.ARR", "", store::LoadOutcome::Status::Loaded, 3, 0},
      {"a/ARR00001.ARR", "", store::LoadOutcome::Status::AlreadyLoaded, 0, 0},
      {"b/ARR00001.ARR", "", store::LoadOutcome::Status::Loaded, 2, 2},
      {"c/ARR00001.ARR", "", store::LoadOutcome::Status::Loaded, 0, 2},
      {"d/ARR00001.ARR", "", store::LoadOutcome::Status::Loaded, 2, 2},
      {"Anna/FromPalm/ARR00001.arr", "", store::LoadOutcome::Status::Refused, 0, 0},
      {"Anna/FromPalm/ARR00001.arr", "Bert", store::LoadOutcome::Status::Refused, 0, 0},
      {"Anna/FromPalm/ARR00001.arr", "Anna", store::LoadOutcome::Status::Loaded, 1, 1},
      {"Anna/FromPalm/ARR00001.arr", "Anna", store::LoadOutcome::Status::AlreadyLoaded, 0, 0},
  };
  for (const Case& c : cases) {
    // The Palm-user file is refused without a user and with the wrong one, then loads for Anna. A
    // refusal must therefore leave nothing that would make the later try count as already loaded.
    store::LoadOutcome o = s->LoadArrayFile(Path(c.file), c.user);
    EXPECT_EQ(o.status, c.status) << c.file << " " << c.user << ": " << o.message;
    EXPECT_EQ(o.added, c.added) << c.file;
    EXPECT_EQ(o.skipped, c.skipped) << c.file;
  }
  // The added counts of the cases: 3 + 2 + 0 + 2 + 1.
  EXPECT_EQ(Count(*s, "answers_1"), 8);
  // Five files were loaded in nine tries. The third file counts although it added no
  // questionnaire.
  EXPECT_EQ(Count(*s, "loads"), 5);
  // Position 3 of the second load is the first copy of record 4. The repeated load of the first
  // file must not have used up a load id, or load 2 would be another file and the list would be
  // empty.
  std::vector<store::Row> fours = Select(*s,
                                         "SELECT occurrence FROM answers_1 WHERE record_hash = (SELECT "
                                         "record_hash FROM answers_1 WHERE load_id = 2 AND position = 3) "
                                         "ORDER BY occurrence");
  ASSERT_EQ(fours.size(), 3u);
  EXPECT_EQ(fours[2][0].AsInt(), 3);
  std::vector<store::Row> users = Select(*s, "SELECT palm_user, array_name FROM loads WHERE form = 'palm-user'");
  ASSERT_EQ(users.size(), 1u);
  EXPECT_EQ(users[0][0].text, "Anna");
  // The file was written with the array name South and the user Anna; the stored array name joins
  // the two.
  EXPECT_EQ(users[0][1].text, "Anna_South");
}

TEST_P(StoreTest, RefusesWhatMatchesNoVersionAndDamagedFiles) {
  auto s = Open();
  RegisterSurvey(*s);
  exchange::TemplateDefinition other = Survey("Unknown");
  exchange::TemplateDefinition fewer = Survey();
  // Drops the last question, which takes the answer bytes from 21 to 19, as the expected message
  // says.
  fewer.questions.pop_back();
  exchange::TemplateDefinition wider = Survey();
  // Ten more alternatives on the Languages question. The number of questions stays 8 and only the
  // answer bytes grow, from 21 to 22, so the count of questions alone would not catch it.
  for (uint16_t k = 11; k <= 20; ++k) wider.questions[6].alternatives.push_back({k, 0, 0, "More"});
  // These three files hold no records, so their refusal has to come from how they describe the
  // template.
  ASSERT_TRUE(storetesting::WriteArrayFile(Path("other.arr"), other, "A", "", {}));
  ASSERT_TRUE(storetesting::WriteArrayFile(Path("fewer.arr"), fewer, "A", "", {}));
  ASSERT_TRUE(storetesting::WriteArrayFile(Path("wider.arr"), wider, "A", "", {}));
  std::string good = storetesting::ArrayFileBytes(Survey(), "A", "", {Record(1), Record(2)});
  // Five bytes short, which ends the file inside its second record. The first record is whole, and
  // still must not be stored.
  std::ofstream(Path("cut.arr"), std::ios::binary) << good.substr(0, good.size() - 5);
  std::string bad = good;
  // Changes one byte near the start and leaves the length alone, so the file fails on its header.
  bad[1] = 0x12;
  std::ofstream(Path("magic.arr"), std::ios::binary) << bad;
  struct Case {
    std::string file, message;
  } cases[] = {
      {"other.arr", "no registered template is named 'Unknown'"},
      {"fewer.arr",
       "the file has 7 questions and 19 answer bytes; the registered versions of 'Household' have 8 "
       "questions and 21 answer bytes"},
      {"wider.arr", "the file has 8 questions and 22 answer bytes"},
      {"cut.arr", "record 2: "},
      {"magic.arr", "Invalid file header"},
  };
  for (const Case& c : cases) {
    store::LoadOutcome o = s->LoadArrayFile(Path(c.file), "");
    EXPECT_EQ(o.status, store::LoadOutcome::Status::Refused) << c.file;
    EXPECT_NE(o.message.find(c.message), std::string::npos) << c.file << ": " << o.message;
  }
  // Counted after all five files: neither the whole first record of the cut file nor a line in
  // loads may remain.
  EXPECT_EQ(Count(*s, "answers_1"), 0);
  EXPECT_EQ(Count(*s, "loads"), 0);
}

// Versions that differ in their texts only read the same bytes: the file is
// refused until something names its version, as a hand-over manifest does
// with the hash of the template it was filled from.
TEST_P(StoreTest, TheTemplateHashNamesTheVersionOfAFile) {
  auto s = Open();
  RegisterSurvey(*s);
  exchange::TemplateDefinition changed = Survey();
  changed.questions[3].text = "Remarks, please";
  store::Registration r;
  std::string error;
  ASSERT_TRUE(s->RegisterTemplate(changed, 1251, {}, r, error)) << error;
  // Numbers count within a name: the changed Household is number 2, while Other, registered after
  // it, starts again at 1.
  EXPECT_EQ(r.number, 2);
  ASSERT_TRUE(s->RegisterTemplate(Survey("Other"), 1251, {}, r, error)) << error;
  EXPECT_EQ(r.number, 1);
  std::vector<store::TemplateVersion> versions;
  ASSERT_TRUE(s->Templates(versions, error)) << error;
  ASSERT_TRUE(storetesting::WriteArrayFile(Path("a.arr"), Survey(), "A", "", {Record(1), Record(2)}));
  // Kept across the cases; only the hash in it changes, so each outcome depends on the hash alone.
  store::LoadRequest request;
  struct Case {
    std::string hash, message;
  } cases[] = {
      {"",
       "the file fits versions 1 and 2 of 'Household'; say which one it was filled from: --template "
       "'Household@1' or --template 'Household@2'"},
      {std::string(64, 'a'), "is not registered: register that template first"},
      {versions[2].contentHash, "is of template 'Other', but the file names template 'Household'"},
  };
  for (const Case& c : cases) {
    // Three refusals: no hash leaves two versions that fit, an unknown hash names none, and the
    // hash of Other contradicts the name inside the file.
    request.version.contentHash = c.hash;
    store::LoadOutcome o = s->LoadArrayFile(Path("a.arr"), request);
    EXPECT_EQ(o.status, store::LoadOutcome::Status::Refused) << c.hash;
    EXPECT_NE(o.message.find(c.message), std::string::npos) << o.message;
  }
  EXPECT_EQ(Count(*s, "loads"), 0);
  request.version.contentHash = versions[0].contentHash;
  store::LoadOutcome o = s->LoadArrayFile(Path("a.arr"), request);
  ASSERT_EQ(o.status, store::LoadOutcome::Status::Loaded) << o.message;
  EXPECT_EQ(o.templateNumber, 1);
  // The rows must be in the table of the named version, and the table of the other version, which
  // would have read the same bytes, stays empty.
  EXPECT_EQ(Count(*s, versions[0].answersTable), 2);
  EXPECT_EQ(Count(*s, versions[1].answersTable), 0);
}

// A store that an earlier qerndesk made (schema version 1) is taken over at
// open: versions numbered per name, the file's name apart from its path, and
// the identity of a questionnaire with its occurrence.
TEST_P(StoreTest, TakesOverAStoreOfSchemaVersionOne) {
  MakeSchemaOneStore();
  {
    std::string error;
    std::unique_ptr<store::Engine> e = store::OpenEngine(Url(), error);
    ASSERT_TRUE(e) << error;
    const std::string id = e->IdColumn();
    // The three templates get the ids 1 to 3 in the order given, which the names answers_1 to
    // answers_3 and the template id 2 in the other rows depend on. Their version column is 4
    // throughout, so it cannot serve as the number within a name.
    const std::string v1[] = {
        "INSERT INTO templates (name, content_hash, version, code_page, question_count, answer_bytes, answers_table, "
        "registered_at) VALUES ('Other', 'h0', 4, 1252, 1, 4, 'answers_1', 'x'), "
        "('Household', 'h1', 4, 1252, 1, 4, 'answers_2', 'x'), ('Household', 'h2', 4, 1252, 1, 4, 'answers_3', 'x')",
        "INSERT INTO template_questions VALUES (2, 1, 6, 'people', NULL, 'people', 'People', '', '', NULL, 0, 0)",
        "INSERT INTO loads (file_name, file_hash, form, array_name, template_id, template_name, questionnaire_count, "
        "added_count, skipped_count, loaded_at) VALUES ('/home/analyst/in/a/ARR00001.ARR', 'f', 'plain', 'A', 2, "
        "'Household', 1, 1, 0, 'x')",
    };
    // The row in loads must exist before the answers row below, which refers to load 1.
    for (const std::string& sql : v1) ASSERT_TRUE(e->Execute(sql, error)) << sql << ": " << error;
    for (int t = 1; t <= 3; ++t) {
      const std::string table = "answers_" + std::to_string(t);
      // In this old form the record hash alone is unique and there is no occurrence column, so a
      // second identical interview could not be stored.
      ASSERT_TRUE(e->Execute("CREATE TABLE \"" + table + "\" (id " + id +
                                 ", load_id BIGINT NOT NULL REFERENCES loads (id), position INTEGER NOT NULL, "
                                 "first_stored TEXT, last_stored TEXT, record_hash TEXT NOT NULL UNIQUE, "
                                 "other_texts TEXT, \"people\" BIGINT)",
                             error))
          << error;
      ASSERT_TRUE(e->Execute("CREATE INDEX \"" + table + "_load\" ON \"" + table + "\" (load_id, position)", error));
    }
    ASSERT_TRUE(
        e->Execute("INSERT INTO answers_2 (load_id, position, record_hash, people) VALUES (1, 1, 'r', 4)", error))
        << error;
  }
  // The block above has closed its engine. Opening the store is what brings the tables up to the
  // present schema.
  auto s = Open();
  ASSERT_TRUE(s);
  std::vector<store::TemplateVersion> versions;
  std::string error;
  ASSERT_TRUE(s->Templates(versions, error)) << error;
  ASSERT_EQ(versions.size(), 3u);
  // Other is the first of its name, and the two Household templates become 1 and 2 in the order of
  // their ids.
  EXPECT_EQ(versions[0].number, 1);
  EXPECT_EQ(versions[1].number, 1);
  EXPECT_EQ(versions[2].number, 2);
  EXPECT_EQ(Select(*s, "SELECT version FROM schema_version")[0][0].AsInt(), store::SchemaVersion);
  // The new column holds the last part of the path, while file_name keeps the path whole.
  EXPECT_EQ(Select(*s, "SELECT file FROM loads")[0][0].text, "ARR00001.ARR");
  EXPECT_EQ(Select(*s, "SELECT file_name FROM loads")[0][0].text, "/home/analyst/in/a/ARR00001.ARR");
  ASSERT_TRUE(s->Questions(versions[1], error)) << error;
  EXPECT_EQ(versions[1].questions.at(0).column, "people");
  // The row kept, as the first of its record; a second of it may come now.
  std::vector<store::Row> rows = Select(*s, "SELECT people, occurrence FROM answers_2");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0].AsInt(), 4);
  EXPECT_EQ(rows[0][1].AsInt(), 1);
  // The hash 'r' is already there with occurrence 1. Occurrence 2 is accepted, which the old key
  // on the hash alone would have refused, and the same pair again is not.
  EXPECT_TRUE(s->engine().Execute(
      "INSERT INTO answers_2 (load_id, position, record_hash, occurrence) VALUES (1, 2, 'r', 2)", error))
      << error;
  EXPECT_FALSE(s->engine().Execute(
      "INSERT INTO answers_2 (load_id, position, record_hash, occurrence) VALUES (1, 3, 'r', 2)", error));
  // A new version of a name takes the next number of that name.
  store::Registration r;
  ASSERT_TRUE(s->RegisterTemplate(Survey(), 1251, {}, r, error)) << error;
  // Household already had 1 and 2 from the old store, so numbering goes on from there.
  EXPECT_EQ(r.number, 3);
}

// A PostgreSQL store whose answers tables are one table each with a numbered
// key (schema version 4) is taken over at open: each table in parts by the
// hash of the identity, without the key, every row and the unique key kept.
TEST_P(StoreTest, TakesOverAStoreOfSchemaVersionFourIntoParts) {
  if (GetParam() == EngineKind::Sqlite) GTEST_SKIP() << "the answers tables have parts on PostgreSQL only";
  auto s = Open();
  RegisterSurvey(*s);
  std::string error;
  // Turns the new table back into the old form. The index is renamed as well, because index names
  // are unique in a PostgreSQL schema and a later step needs that name. LIKE copies no foreign key
  // and no unique key, so both are spelled out, and x may be dropped only once it has been copied.
  // Setting the version to 4 makes the next opening take the table over.
  const std::string v4[] = {
      "ALTER TABLE answers_1 RENAME TO x",
      "ALTER INDEX answers_1_load RENAME TO x_load",
      "CREATE TABLE answers_1 (id BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY, LIKE x INCLUDING DEFAULTS, "
      "FOREIGN KEY (load_id) REFERENCES loads (id), UNIQUE (record_hash, occurrence))",
      "DROP TABLE x",
      "CREATE INDEX answers_1_load ON answers_1 (load_id, position)",
      "UPDATE schema_version SET version = 4",
  };
  for (const std::string& sql : v4) ASSERT_TRUE(s->engine().Execute(sql, error)) << sql << ": " << error;
  ASSERT_TRUE(storetesting::WriteArrayFile(Path("a.arr"), Survey(), "S", "", {Record(1), Record(2), Record(2)}));
  // Both copies of record 2 are added, as occurrences 1 and 2, so the takeover has a repeated hash
  // to carry across.
  ASSERT_EQ(s->LoadArrayFile(Path("a.arr"), "").added, 3);
  const std::vector<store::Row> before =
      Select(*s, "SELECT record_hash, occurrence, q2 FROM answers_1 ORDER BY position");
  // The takeover happens when a store is opened, so this one is closed first.
  s.reset();

  s = Open();
  ASSERT_TRUE(s);
  EXPECT_EQ(Select(*s, "SELECT version FROM schema_version")[0][0].AsInt(), store::SchemaVersion);
  // PostgreSQL marks a partitioned table with 'p' and an ordinary one with 'r'.
  EXPECT_EQ(Select(*s, "SELECT relkind FROM pg_class WHERE relname = 'answers_1'")[0][0].text, "p");
  EXPECT_EQ(Select(*s, "SELECT count(*) FROM pg_inherits WHERE inhparent = 'answers_1'::regclass")[0][0].AsInt(), 16);
  // The catalogue keeps an entry for a dropped column, hence the condition on attisdropped.
  EXPECT_EQ(Select(*s,
                   "SELECT count(*) FROM pg_attribute WHERE attrelid = 'answers_1'::regclass AND attname = 'id' "
                   "AND NOT attisdropped")[0][0]
                .AsInt(),
            0);
  const std::vector<store::Row> after =
      Select(*s, "SELECT record_hash, occurrence, q2 FROM answers_1 ORDER BY position");
  ASSERT_EQ(after.size(), before.size());
  // The load id is not compared; the identity and one answer of each row are enough to show that
  // rows were neither lost nor mixed up.
  for (size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i][0].text, before[i][0].text);
    EXPECT_EQ(after[i][1].AsInt(), before[i][1].AsInt());
    EXPECT_EQ(after[i][2].AsInt(), before[i][2].AsInt());
  }
  // The identity still guards: the same questionnaires again add nothing.
  ASSERT_TRUE(storetesting::WriteArrayFile(Path("b.arr"), Survey(), "S", "", {Record(2), Record(2), Record(3)}));
  store::LoadOutcome o = s->LoadArrayFile(Path("b.arr"), "");
  EXPECT_EQ(o.status, store::LoadOutcome::Status::Loaded) << o.message;
  // Both copies of record 2 are known, and only record 3 is new.
  EXPECT_EQ(o.added, 1);
  EXPECT_EQ(o.skipped, 2);
  // Copies an existing identity to position 9, which the unique key must refuse.
  EXPECT_FALSE(
      s->engine().Execute("INSERT INTO answers_1 (load_id, position, record_hash, occurrence) SELECT "
                          "load_id, 9, record_hash, occurrence FROM answers_1 WHERE position = 1",
                          error));
  // No load has the id 999, so this one fails on the foreign key, which must have survived the
  // move into parts.
  EXPECT_FALSE(s->engine().Execute(
      "INSERT INTO answers_1 (load_id, position, record_hash, occurrence) VALUES (999, 1, 'r', 1)", error));
}

// The hook of a child that must die mid-file: tell the parent, then wait to be killed.
int killPipe = -1;
// The hook is a plain function without room for data of its own, so the pipe reaches it through
// killPipe. It does not return, and the load stays open in its unfinished state until the kill.
void StopHere(const char*) {
  char c = 'x';
  if (::write(killPipe, &c, 1) != 1) _exit(3);
  // pause returns after a handled signal, so it is called again each time.
  for (;;) ::pause();
}

// A child process stops in the middle of a load and is killed there; the parent then checks that
// the store shows nothing of the file and that loading it again works in full.
TEST_P(StoreTest, ALoadKilledMidFileLeavesNothingOfIt) {
  {
    auto s = Open();
    RegisterSurvey(*s);
  }
  std::vector<MadeRecord> records;
  for (uint32_t i = 1; i <= 300; ++i) records.push_back(Record(i));
  const std::string file = Path("ARR00001.ARR");
  ASSERT_TRUE(storetesting::WriteArrayFile(file, Survey(), "South", "", records));
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(fds[0]);
    killPipe = fds[1];
    std::string error;
    // The child opens its own store, since a database connection must not be shared across a fork.
    auto s = store::SurveyStore::Open(Url(), error);
    if (!s) _exit(2);
    store::SetLoadHookForTesting(&StopHere);
    s->LoadArrayFile(file, "");
    // Reached only if the load came back without stopping in the hook. Leaving through _exit keeps
    // the child from running the rest of the parent's tests and its cleanup. Codes 2 and 3 stand
    // for a failed opening and a failed write to the pipe.
    _exit(4);
  }
  ::close(fds[1]);
  // The parent closed its write end, so if the child dies early the read returns 0 instead of
  // waiting forever.
  char c = 0;
  ASSERT_EQ(::read(fds[0], &c, 1), 1) << "the child did not reach the point before its commit";
  ::close(fds[0]);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  // Confirms that the kill ended the child, and not an exit of its own.
  ASSERT_TRUE(WIFSIGNALED(status));

  auto s = Open();
  EXPECT_EQ(Count(*s, "answers_1"), 0);
  EXPECT_EQ(Count(*s, "loads"), 0);
  // Loaded, not AlreadyLoaded: the dead load must not have left the file's hash behind, and all
  // 300 questionnaires count as new.
  store::LoadOutcome o = s->LoadArrayFile(file, "");
  ASSERT_EQ(o.status, store::LoadOutcome::Status::Loaded) << o.message;
  EXPECT_EQ(o.added, 300);
  EXPECT_EQ(Count(*s, "answers_1"), 300);
}

TEST_P(StoreTest, EightLoadersAtOnceAddEachQuestionnaireOnce) {
  {
    auto s = Open();
    RegisterSurvey(*s);
  }
  // Twelve files; file k holds questionnaires 40k+1 .. 40k+80, so each
  // overlaps the next by half. Each loader takes six files, in its own order.
  constexpr int Files = 12;
  for (int k = 0; k < Files; ++k) {
    std::vector<MadeRecord> records;
    for (uint32_t i = 1; i <= 80; ++i) records.push_back(Record(static_cast<uint32_t>(40 * k) + i));
    ASSERT_TRUE(storetesting::WriteArrayFile(Path("f" + std::to_string(k) + ".arr"), Survey(), "S", "", records));
  }
  // Serves as a starting gate. Nothing is written to it; a read returns only when every copy of
  // the write end is closed, which is why each child closes its own.
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  std::vector<pid_t> children;
  for (int loader = 0; loader < 8; ++loader) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(go[1]);
      std::string error;
      auto s = store::SurveyStore::Open(Url(), error);
      char c;
      // End of file gives 0, so only a negative result is an error. The store is already open
      // here, which keeps connecting out of the race.
      if (::read(go[0], &c, 1) < 0 || !s) _exit(2);  // all start together
      // Seeded with the loader's number: the orders differ between loaders but repeat from run to
      // run.
      std::mt19937 order(static_cast<unsigned>(loader));
      std::vector<int> files;
      // Steps of two, so loader 0 takes the files 0, 2, 4, 6, 8 and 10, and loader 1 the odd ones.
      // Four loaders meet on each file, and the overlapping neighbours are loaded by the other
      // four.
      for (int k = 0; k < 6; ++k) files.push_back((loader + 2 * k) % Files);
      std::shuffle(files.begin(), files.end(), order);
      for (int k : files) {
        store::LoadOutcome o = s->LoadArrayFile(Path("f" + std::to_string(k) + ".arr"), "");
        // Three of the four loaders of a file find it already loaded, so both outcomes are right;
        // anything else, such as a refusal after a conflict, fails the child.
        if (o.status != store::LoadOutcome::Status::Loaded && o.status != store::LoadOutcome::Status::AlreadyLoaded) {
          std::fprintf(stderr, "loader %d, file %d: %s\n", loader, k, o.message.c_str());
          _exit(1);
        }
      }
      _exit(0);
    }
    children.push_back(child);
  }
  ::close(go[0]);
  ::close(go[1]);  // end of file: every loader starts
  for (pid_t child : children) {
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a loader failed";
  }
  auto s = Open();
  EXPECT_EQ(Count(*s, "loads"), Files);
  // The last file ends at 40 * 11 + 80 = 520, and all numbers from 1 to 520 occur, so 520 rows.
  EXPECT_EQ(Count(*s, "answers_1"), 40 * Files + 40);
  // Which file is credited with a shared questionnaire depends on the race, so only the sums are
  // fixed: 520 added out of 960 read.
  std::vector<store::Row> sums = Select(*s, "SELECT sum(added_count), sum(questionnaire_count) FROM loads");
  EXPECT_EQ(sums[0][0].AsInt(), 40 * Files + 40);
  EXPECT_EQ(sums[0][1].AsInt(), 80 * Files);
}

TEST_P(StoreTest, ReportsPerTemplateArrayUserAndDay) {
  auto s = Open();
  RegisterSurvey(*s);
  ASSERT_TRUE(storetesting::WriteArrayFile(Path("1.arr"), Survey(), "South", "", {Record(1), Record(2)}));
  // Record 20000 is dated a day after record 3, so this one file has to appear as two lines.
  ASSERT_TRUE(storetesting::WriteArrayFile(Path("2.arr"), Survey(), "North", "Anna", {Record(3), Record(20000)}));
  ASSERT_EQ(s->LoadArrayFile(Path("1.arr"), "").status, store::LoadOutcome::Status::Loaded);
  ASSERT_EQ(s->LoadArrayFile(Path("2.arr"), "Anna").status, store::LoadOutcome::Status::Loaded);
  std::vector<store::ReportLine> lines;
  std::string error;
  ASSERT_TRUE(s->ReportLines(lines, error)) << error;
  ASSERT_EQ(lines.size(), 3u);
  // Anna_North comes first although its file was loaded second, so the order does not follow the
  // loads. The days are those of the questionnaires, not of loading.
  EXPECT_EQ(lines[0].arrayName, "Anna_North");
  EXPECT_EQ(lines[0].palmUser, "Anna");
  EXPECT_EQ(lines[0].day, "2026-12-01");
  EXPECT_EQ(lines[0].questionnaires, 1);
  EXPECT_EQ(lines[1].day, "2026-12-02");
  EXPECT_EQ(lines[2].arrayName, "South");
  EXPECT_EQ(lines[2].questionnaires, 2);
}

// The names a store is given: PostgreSQL as libpq takes it, files, and what
// is refused rather than made into a file named after it.
TEST(StoreNameTest, UrlsInAnyCaseKeywordStringsFilesAndRefusals) {
  using Kind = store::StoreName::Kind;
  // Each case gives the name, how it is read and the text handed on. A scheme is put in lower
  // case, and an @ within a password becomes %40 so that only the last one ends the user part. A
  // leading ./ keeps a name with an equals sign a file, while a foreign scheme or a file name
  // mixed with keywords is refused.
  const struct {
    std::string name;
    Kind kind;
    std::string target;
  } cases[] = {
      {"survey.db", Kind::Sqlite, "survey.db"},
      {"/data/2026/survey.db", Kind::Sqlite, "/data/2026/survey.db"},
      {"./host=north.db", Kind::Sqlite, "./host=north.db"},
      {"postgresql://ann@db/survey", Kind::Postgres, "postgresql://ann@db/survey"},
      {"POSTGRESQL://ann@db/survey", Kind::Postgres, "postgresql://ann@db/survey"},
      {"Postgres://ann@db/survey", Kind::Postgres, "postgres://ann@db/survey"},
      {"postgresql://ann:p@ss@db/survey", Kind::Postgres, "postgresql://ann:p%40ss@db/survey"},
      {"host=db dbname=survey password=secret", Kind::Postgres, "host=db dbname=survey password=secret"},
      {"  service=survey", Kind::Postgres, "  service=survey"},
      {"mysql://ann:secret@db/survey", Kind::Refused, ""},
      {"jdbc:postgresql://db/survey", Kind::Refused, ""},
      {"postgresql:/db/survey", Kind::Refused, ""},
      {"survey.db host=db password=secret", Kind::Refused, ""},
  };
  for (const auto& c : cases) {
    const store::StoreName n = store::ParseStoreName(c.name);
    EXPECT_EQ(n.kind, c.kind) << c.name;
    EXPECT_EQ(n.target, c.target) << c.name;
    // A refusal has to carry a reason, and an accepted name must not have one.
    EXPECT_EQ(n.refusal.empty(), c.kind != Kind::Refused) << c.name;
    EXPECT_EQ(n.refusal.find("secret"), std::string::npos) << n.refusal;
  }
}

// Every way of writing a password is hidden, in our texts and in whatever
// quotes it (libpq's messages).
TEST(StoreNameTest, NoFormOfAPasswordIsShown) {
  // The second value is the password as read, after unescaping: se%40cret in a URL is listed as
  // se@cret, the form in which a message might quote it.
  const std::pair<std::string, std::string> cases[] = {
      {"postgresql://ann:secret@db/survey", "secret"},
      {"postgresql://ann:se@cret@db/survey?host=/tmp", "se@cret"},
      {"postgres://ann@db/survey?PASSWORD=secret", "secret"},
      {"postgresql://ann@db/survey?sslmode=disable&password=se%40cret&application_name=x", "se@cret"},
      {"host=db password=secret dbname=survey", "secret"},
      {"host=db password = 'sec\\' ret' dbname=survey", "sec' ret"},
      {"host=db password secret", "secret"},
      {"mysql://ann:secret@db/survey", "secret"},
  };
  for (const auto& [name, password] : cases) {
    const std::string shown = store::RedactUrl(name);
    // Every password here ends in "ret" and nothing else in the names contains it, so a password
    // cut at its @ or at its quote and hidden only in part is noticed too.
    EXPECT_EQ(shown.find("ret"), std::string::npos) << shown;
    EXPECT_NE(shown.find("***"), std::string::npos) << shown;
    // Stands in for a library message that repeats both the bare password and the whole name.
    const std::string quoted = store::RedactConnectionText("said \"" + password + "\" of " + name, name);
    EXPECT_EQ(quoted.find("ret"), std::string::npos) << quoted;
  }
}

// On PostgreSQL the keyword string, a URL in capitals and a service name
// connect, and libpq's messages about a name it cannot read show no
// password; on SQLite, a name that is no file name makes no file.
TEST_P(StoreTest, StoreNamesReadAsMeantWithoutShowingPasswords) {
  std::string error;
  const std::vector<std::string> refused = {"host=/nonexistent/qern password=secret", "mysql://ann:secret@db/survey"};
  if (GetParam() == EngineKind::Sqlite) {
    for (const std::string& name : refused) {
      EXPECT_FALSE(store::SurveyStore::Open(name, error)) << name;
      EXPECT_EQ(error.find("secret"), std::string::npos) << error;
      // SQLite creates a file for a name it does not know, so a connection string taken for a file
      // name would leave one behind.
      EXPECT_FALSE(std::filesystem::exists(name)) << name;
    }
    return;
  }
  const std::string dir = PostgresFolder();
  const std::string database = Url().substr(Url().find("@/") + 2, Url().find('?') - Url().find("@/") - 2);
  ASSERT_TRUE(Open());
  // libpq looks a service up in the file that PGSERVICEFILE names, so the variable has to be set
  // before the loop and is removed after it, to leave other tests unaffected.
  const std::string service = Path("pg_service.conf");
  {
    std::ofstream out(service);
    out << "[qernstore]\nhost=" << dir << "\ndbname=" << database << "\nuser=qern\n";
  }
  ::setenv("PGSERVICEFILE", service.c_str(), 1);
  for (const std::string& name :
       {"host=" + dir + " dbname=" + database + " user=qern", "POSTGRESQL://qern@/" + database + "?host=" + dir,
        std::string("service=qernstore"), "postgresql://qern:p@ss@/" + database + "?host=" + dir}) {
    auto s = store::SurveyStore::Open(name, error);
    // Not a fatal check: the remaining forms are still tried, and the test goes on to clear the
    // variable.
    EXPECT_TRUE(s) << name << ": " << error;
    if (s) {
      // The count is 0, not -1, only if the name led to a database that has the store's tables.
      EXPECT_EQ(Count(*s, "templates"), 0);
    }
  }
  ::unsetenv("PGSERVICEFILE");
  // Each of these has to fail, either because the database does not exist or because the text
  // cannot be parsed, like the bad escape %zz or the quote that is never closed.
  for (const std::string& name :
       {"postgresql://qern:secret@/nosuchdb?host=" + dir,
        "postgresql://qern@/nosuchdb?host=" + dir + "&password=se%zzcret",
        "postgresql://qern@/nosuchdb?host=" + dir + "&PASSWORD=secret",
        "postgresql://qern:se@cret@/nosuchdb?host=" + dir, "host=" + dir + " dbname=nosuchdb password secret",
        "host=" + dir + " dbname=nosuchdb password='se\\'cret"}) {
    EXPECT_FALSE(store::SurveyStore::Open(name, error)) << name;
    EXPECT_FALSE(error.empty());
    // All the passwords end in "cret", so even the tail of one, left over after a split at @ or at
    // a quote, would be found.
    EXPECT_EQ(error.find("cret"), std::string::npos) << error;
  }
}

// Every TEST_P above runs once per engine, with EngineName giving the end of its name.
INSTANTIATE_TEST_SUITE_P(Engines, StoreTest, ::testing::Values(EngineKind::Sqlite, EngineKind::Postgres), EngineName);

}  // namespace
