/*
 * Keeps survey templates and the questionnaires filled from them in an SQLite or PostgreSQL
 * database, reached through one engine. Registering a template gives it a version number and an
 * answers table with columns for its questions. Loading a file reads and hashes it before the
 * transaction, picks the version whose layout its bytes have, then writes load, rows, hand-over
 * and summaries together or not at all. A row is known by its record hash and occurrence, so a
 * questionnaire loaded twice is stored once. LayoutOf caches how a version's answers are decoded,
 * and RenameColumns drops that entry when names change. Exports walk the rows in load order.
 */
#include "desktop/store/store.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "desktop/store/store_internal.h"
#include "desktop/store/summaries.h"
#include "desktop/store/variable_names.h"
#include "exchange/array_format.h"
#include "exchange/array_reader.h"
#include "exchange/format.h"
#include "exchange/record_hash.h"
#include "exchange/template_writer.h"
#include "platform/device/device.h"
#include "platform/text/text.h"

namespace store {

namespace {

// Null outside tests. LoadOnce calls it when the rows and summaries are written but not yet
// committed, so that a test can act while the transaction is open.
void (*loadHook)(const char*) = nullptr;

// The cast matters where char is signed: there a byte such as 0xE9 is negative and would pass for
// less than 0x80.
bool IsAscii(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Puts the length before the text, low byte first, so that neighbouring texts cannot run together
// in the hashed content: 300 bytes give 0x2C 0x01 and then the text. Classifier hashes depend on
// this form, and a change to it would make registered classifiers look new.
void AppendText(std::string& out, const std::string& text) {
  out += static_cast<char>(text.size() & 0xFF);
  out += static_cast<char>((text.size() >> 8) & 0xFF);
  out += text;
}

// The column type must suit what LoadOnce writes for the same question type: Text, Real and
// MultipleChoice have their own cases there, and the rest are written as integers.
const char* ColumnType(uint8_t type) {
  switch (static_cast<exchange::QuestionType>(type)) {
    case exchange::QuestionType::Text:            // Text
    case exchange::QuestionType::MultipleChoice:  // MultipleChoice: the chosen codes, "1 4 7"
      return "TEXT";
    case exchange::QuestionType::Real: return "DOUBLE PRECISION";
    default: return "BIGINT";
  }
}

// SQLite's and PostgreSQL's limits on columns, with room for the others.
constexpr size_t MaxAnswerColumns = 1500;

}  // namespace

// One pointer serves every store of the process and has no lock, so set it before loads run on
// other threads. Null switches the hook off.
void SetLoadHookForTesting(void (*hook)(const char*)) { loadHook = hook; }

// ASCII is the same in every code page and in UTF-8: most answers need no conversion.
std::string Utf8(const std::string& ansi, int codePage) {
  if (IsAscii(ansi)) return ansi;
  return WideToUtf8(AnsiToWide(ansi, codePage));
}

// UTC in the form YYYY-MM-DD hh:mm:ssZ, 20 characters in a buffer of 32. The fixed width makes
// text order the same as time order.
std::string NowText() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%SZ", &tm);
  return text;
}

// In lower case, because KnownLanguage lowers the given name's letters and compares them with
// these as they stand.
const char* const TemplateLanguages[4] = {"english", "russian", "ukrainian", "german"};

// The fallback for a template registered without a language: Templates works it out from the code
// page at each reading, as the database holds NULL for it.
std::string DefaultLanguage(int codePage) { return codePage == 1251 ? "russian" : "english"; }

// Compares without regard to case and returns the list's own spelling, so "German" gives "german".
// An empty or unknown name gives an empty string; lengths must match, so a mere beginning of a
// name is not taken.
std::string KnownLanguage(const std::string& name) {
  for (const char* l : TemplateLanguages)
    if (std::equal(name.begin(), name.end(), l, l + std::strlen(l),
                   [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; }))
      return l;
  return std::string();
}

std::string DefaultStorePath() { return DesktopRootPath() + "/survey.db"; }

std::string Sha256Hex(const std::string& bytes) { return exchange::Sha256Hex(bytes); }

// A store is handed out only after Migrate has succeeded, so the other methods may count on its
// tables. On failure the result is null, and an engine already opened is closed with the
// unique_ptr that owns it.
std::unique_ptr<SurveyStore> SurveyStore::Open(const std::string& url, std::string& error) {
  std::unique_ptr<Engine> engine = OpenEngine(url, error);
  if (!engine) return nullptr;
  std::unique_ptr<SurveyStore> s(new SurveyStore(std::move(engine)));
  if (!s->Migrate(error)) return nullptr;
  return s;
}

// Checks that need no database come first, then one transaction does the rest. A template is known
// by its name and the hash of its written-out bytes: if both are registered, only its variable
// names and missing codes can change; otherwise it becomes a new version with a new answers table.
// An empty variables list asks for no particular names and leaves those of a registered version
// alone.
bool SurveyStore::RegisterTemplate(const exchange::TemplateDefinition& t, int codePage,
                                   const std::vector<std::string>& variables, Registration& registration,
                                   std::string& error, const std::string& language) {
  registration = Registration();
  // An empty language is allowed: it is stored as NULL, and Templates fills in the default of the
  // code page.
  if (!language.empty() && KnownLanguage(language).empty()) {
    error = "the language '" + language + "' is none of English, Russian, Ukrainian and German";
    return false;
  }
  // The hash is taken over the definition written out again, so what counts is the content the
  // writer puts down. Details it leaves out, such as the missing codes, do not make a new version.
  std::string bytes;
  if (!exchange::PlainTemplateBytes(t, bytes)) {
    error = "the template cannot be written out to be hashed";
    return false;
  }
  if (!variables.empty() && variables.size() != t.questions.size()) {
    error = "one variable name per question is needed";
    return false;
  }
  // The columns: every name, and every name the exports make from it, valid
  // in every format and taken once.
  std::vector<QuestionNames> names;
  std::vector<VariableProblem> problems;
  // The problems are joined into one message, so the user can mend the names in one go. The code
  // below indexes the names by question, so it needs one entry per question, in question order.
  if (!CheckVariableNames(t, variables, names, problems)) {
    error.clear();
    for (const VariableProblem& p : problems) error += (error.empty() ? "" : "; ") + p.Text();
    return false;
  }
  // A question with a comment column takes two: 1000 questions, 600 of them with comments, make
  // 1600 columns and are turned away at the limit of 1500.
  size_t columnCount = 0;
  for (const QuestionNames& n : names) columnCount += n.commentColumn.empty() ? 1 : 2;
  if (columnCount > MaxAnswerColumns) {
    error = "the template needs more columns than a table holds";
    return false;
  }
  std::vector<std::string> columns, commentColumns;
  for (const QuestionNames& n : names) {
    columns.push_back(n.column);
    commentColumns.push_back(n.commentColumn);
  }

  const std::string hash = Sha256Hex(bytes);
  // Names are stored in UTF-8, while the template and its files hold them in a code page.
  // ChooseVersion makes the same conversion before it compares.
  const std::string name = Utf8(t.name, codePage);
  // The width of one record's answer part, the sum of its fields. ChooseVersion holds it against
  // the width a file states, and LayoutOf works it out again from the stored questions.
  int answerBytes = 0;
  for (const exchange::ArrayQuestion& q : exchange::ArrayQuestionsOf(t))
    answerBytes += exchange::ArrayFieldSize(q.type, q.largestAlternativeKod);

  Engine& e = *engine_;
  if (!e.Begin(error)) return false;
  // Ends the transaction and gives the false to return, so that a step failing after Begin leaves
  // no half-registered template.
  auto fail = [&]() {
    e.Rollback();
    return false;
  };
  // Comes before the version number is read: the highest number plus one is right only while no
  // other registration adds a version between that read and the insert.
  if (!e.LockSchema(error)) return fail();
  bool existing = false;
  int versionNumber = 0;
  if (!e.Query(
          "SELECT id, version_number FROM templates WHERE name = ? AND content_hash = ?",
          {Value::Text(name), Value::Text(hash)},
          [&](const Row& r) {
            // Returning false from a row callback ends the query after this row; one match is
            // enough.
            registration.id = r[0].AsInt();
            registration.number = static_cast<int>(r[1].AsInt());
            existing = true;
            return false;
          },
          error) ||
      (!existing &&
       !e.Query(
           "SELECT coalesce(max(version_number), 0) + 1 FROM templates WHERE name = ?", {Value::Text(name)},
           [&](const Row& r) {
             // With no version of that name the maximum is NULL and coalesce makes it 0, so the
             // first version gets 1; after versions 1 to 3 the next is 4.
             versionNumber = static_cast<int>(r[0].AsInt());
             return false;
           },
           error)))
    return fail();
  if (existing) {
    // The same template: only its variable names may have changed.
    std::vector<TemplateVersion> versions;
    // Stays null when no variable names were given, and then nothing is compared or renamed. It
    // points into versions, which must not change while it is in use.
    TemplateVersion* found = nullptr;
    if (!variables.empty()) {
      if (!Templates(versions, error)) return fail();
      for (TemplateVersion& v : versions)
        if (v.id == registration.id) found = &v;
    }
    if (found && !Questions(*found, error)) return fail();
    // Both names of a question must match, its answer column and its comment column. One
    // difference sends the whole set through RenameColumns, which picks out the columns that
    // really change.
    bool same = true;
    for (size_t i = 0; found && i < columns.size() && i < found->questions.size(); ++i)
      same = same && found->questions[i].column == columns[i] && found->questions[i].commentColumn == commentColumns[i];
    // A definition that names missing codes gives them to the version (the
    // template file, and so the version, is the same without them).
    bool coded = false;
    // A definition without missing codes leaves the stored ones as they are; one that names some
    // replaces the whole set.
    for (const exchange::QuestionDefinition& q : t.questions)
      coded = coded || !q.dontKnowCodes.empty() || !q.refusedCodes.empty();
    if (coded) {
      // The old codes go first, since the new list may lack some of them. Both steps are in the
      // open transaction, so a failed insert brings the old codes back.
      if (!e.Query("DELETE FROM template_missing_codes WHERE template_id = ?", {Value::Int(registration.id)}, nullptr,
                   error) ||
          !InsertMissingCodes(e, registration.id, t, error))
        return fail();
    }
    if (!found || same) {
      if (!coded) {
        // Nothing has been written on this path, so a rollback is enough to end the transaction
        // and the registration still counts as successful.
        e.Rollback();
        return true;
      }
      return e.Commit(error) || fail();
    }
    // New missing codes, if there were some, are committed together with the renaming.
    if (!RenameColumns(*found, columns, commentColumns, error) || !e.Commit(error)) return fail();
    registration.renamed = true;
    return true;
  }
  registration.number = versionNumber;
  // The answers table's name contains the new id, which exists only after this insert, so the
  // column starts empty and the update below fills it: id 12 gives answers_12.
  if (!e.Query(
          "INSERT INTO templates (name, content_hash, version, code_page, question_count, answer_bytes, "
          "answers_table, registered_at, version_number, language) VALUES (?, ?, ?, ?, ?, ?, '', ?, ?, ?) RETURNING id",
          {Value::Text(name), Value::Text(hash), Value::Int(t.version), Value::Int(codePage),
           Value::Int(static_cast<int64_t>(t.questions.size())), Value::Int(answerBytes), Value::Text(NowText()),
           Value::Int(versionNumber), language.empty() ? Value::Null() : Value::Text(KnownLanguage(language))},
          [&](const Row& r) {
            registration.id = r[0].AsInt();
            return true;
          },
          error))
    return fail();
  const Value id = Value::Int(registration.id);
  const std::string table = "answers_" + std::to_string(registration.id);
  if (!e.Query("UPDATE templates SET answers_table = ? WHERE id = ?", {Value::Text(table), id}, nullptr, error))
    return fail();

  // The rows for the template's own tables are gathered while the CREATE TABLE text grows, and all
  // of it is written in one chain further down.
  std::vector<Row> questions, alternatives, intervals, rules, conditions;
  // PostgreSQL: no numbered key (an index every loader appends to, and
  // nothing reads it), and parts by the hash of the identity (AnswerParts).
  std::string ddl =
      "CREATE TABLE " + QuoteIdentifier(table) + " (" +
      (e.IsPostgres() ? "" : std::string("id ") + e.IdColumn() + ", ") +
      "load_id BIGINT NOT NULL REFERENCES loads (id), position INTEGER NOT NULL, "
      "first_stored TEXT, last_stored TEXT, record_hash TEXT NOT NULL, occurrence INTEGER NOT NULL DEFAULT 1, "
      "other_texts TEXT";
  // Questions are numbered from 1 in the database while the loops count from 0; Questions relies
  // on this when it finds a question at number - 1.
  for (size_t i = 0; i < t.questions.size(); ++i) {
    const exchange::QuestionDefinition& q = t.questions[i];
    const int64_t number = static_cast<int64_t>(i) + 1;
    // Column names go into the statement as text, since a name cannot be a bound parameter; hence
    // QuoteIdentifier on each of them.
    ddl += ", " + QuoteIdentifier(columns[i]) + " " + ColumnType(exchange::ArrayTypeOf(q.type));
    if (!commentColumns[i].empty()) ddl += ", " + QuoteIdentifier(commentColumns[i]) + " TEXT";
    // The values stand in the order of the column list given to InsertPlain for
    // template_questions; change the two together. The variable is NULL unless a name was given
    // for this very question, and the classifier is NULL for types that have none.
    questions.push_back({id, Value::Int(number), Value::Int(q.type), Value::Text(columns[i]),
                         commentColumns[i].empty() ? Value::Null() : Value::Text(commentColumns[i]),
                         variables.empty() || variables[i].empty() ? Value::Null() : Value::Text(variables[i]),
                         Value::Text(Utf8(q.text, codePage)), Value::Text(Utf8(q.comment, codePage)),
                         Value::Text(Utf8(q.flags, codePage)),
                         exchange::HasClassifier(q.type) ? Value::Text(Utf8(q.classifier, codePage)) : Value::Null(),
                         Value::Int(q.blankJump), Value::Int(q.jump)});
    for (size_t a = 0; a < q.alternatives.size(); ++a)
      alternatives.push_back({id, Value::Int(number), Value::Int(static_cast<int64_t>(a)),
                              Value::Int(q.alternatives[a].kod), Value::Text(Utf8(q.alternatives[a].name, codePage)),
                              Value::Int(q.alternatives[a].textFlag), Value::Int(q.alternatives[a].navItemCode)});
    // The position runs on over both lists, valid ranges first: two valid ranges and one
    // navigation range get positions 0, 1, 2 and navigation marks 0, 0, 1. An open end of a range
    // is stored as NULL.
    int64_t position = 0;
    for (int list = 0; list < 2; ++list)
      for (const exchange::IntervalDefinition& r : list ? q.navigationRanges : q.validRanges)
        intervals.push_back({id, Value::Int(number), Value::Int(position++), Value::Int(list),
                             r.from ? Value::Real(*r.from) : Value::Null(), r.to ? Value::Real(*r.to) : Value::Null(),
                             Value::Int(r.navItemCode)});
  }
  // LoadOnce leaves it to this key to drop questionnaires that are there already. PostgreSQL
  // demands that a unique key of a partitioned table include the partitioning column, and
  // record_hash is in it.
  ddl += ", UNIQUE (record_hash, occurrence))";
  if (e.IsPostgres()) ddl += " PARTITION BY HASH (record_hash)";
  // The first names are kept as naming 1. RenameColumns adds a set for each later naming, and
  // Questions reads the older sets to find a column's earlier names.
  std::vector<Row> naming;
  for (size_t i = 0; i < columns.size(); ++i)
    naming.push_back({id, Value::Int(1), Value::Int(static_cast<int64_t>(i) + 1), Value::Text(columns[i]),
                      commentColumns[i].empty() ? Value::Null() : Value::Text(commentColumns[i]),
                      Value::Text(NowText())});
  // Rules are numbered from 1, but the conditions inside a rule from 0.
  for (size_t r = 0; r < t.rules.size(); ++r) {
    const exchange::RuleDefinition& rule = t.rules[r];
    rules.push_back({id, Value::Int(static_cast<int64_t>(r) + 1), Value::Int(rule.status),
                     Value::Text(Utf8(rule.message, codePage))});
    for (size_t c = 0; c < rule.conditions.size(); ++c) {
      const exchange::ConditionDefinition& cond = rule.conditions[c];
      // The values are kept as one text with single spaces between them, such as "3 5 9"; a
      // condition without values gets an empty text.
      std::string list;
      for (uint16_t v : cond.values) list += (list.empty() ? "" : " ") + std::to_string(v);
      conditions.push_back({id, Value::Int(static_cast<int64_t>(r) + 1), Value::Int(static_cast<int64_t>(c)),
                            Value::Int(cond.itemCode), Value::Int(cond.itemCode2), Value::Int(cond.op),
                            Value::Real(cond.value), Value::Text(list)});
    }
  }
  // The chain stops at the first failure. Both databases undo CREATE TABLE with a rollback, so
  // fail() removes the new table as well as the rows. The order matters at the end: the parts and
  // the index need the table.
  if (!e.InsertPlain("template_questions",
                     {"template_id", "number", "type", "column_name", "comment_column", "variable", "text", "comment",
                      "flags", "classifier", "blank_jump", "jump"},
                     questions, error) ||
      !e.InsertPlain("template_alternatives",
                     {"template_id", "number", "position", "code", "name", "text_flag", "nav_item"}, alternatives,
                     error) ||
      !e.InsertPlain("template_intervals",
                     {"template_id", "number", "position", "navigation", "rng_from", "rng_to", "nav_item"}, intervals,
                     error) ||
      !e.InsertPlain("template_namings",
                     {"template_id", "naming", "number", "column_name", "comment_column", "registered_at"}, naming,
                     error) ||
      !e.InsertPlain("template_rules", {"template_id", "rule", "status", "message"}, rules, error) ||
      !InsertMissingCodes(e, registration.id, t, error) ||
      !e.InsertPlain("template_conditions",
                     {"template_id", "rule", "position", "item", "item2", "operator", "value", "value_list"},
                     conditions, error) ||
      !e.Execute(ddl, error) || !MakeAnswerParts(e, table, error) ||
      !e.Execute(
          "CREATE INDEX " + QuoteIdentifier(table + "_load") + " ON " + QuoteIdentifier(table) + " (load_id, position)",
          error) ||
      !e.Commit(error))
    return fail();
  registration.added = true;
  return true;
}

// Runs inside the caller's transaction and adds without clearing, so a caller that replaces codes
// deletes the old ones first. The cause is "d" for the don't-know codes and "r" for the refused
// ones, the letters Questions tells them apart by. Without codes it succeeds and writes nothing.
bool SurveyStore::InsertMissingCodes(Engine& e, int64_t id, const exchange::TemplateDefinition& t, std::string& error) {
  std::vector<Row> rows;
  for (size_t i = 0; i < t.questions.size(); ++i)
    for (const auto& [codes, cause] :
         {std::pair(&t.questions[i].dontKnowCodes, "d"), std::pair(&t.questions[i].refusedCodes, "r")})
      for (int32_t code : *codes)
        rows.push_back({Value::Int(id), Value::Int(static_cast<int64_t>(i) + 1), Value::Int(code), Value::Text(cause)});
  return rows.empty() ||
         e.InsertPlain("template_missing_codes", {"template_id", "number", "code", "cause"}, rows, error);
}

// Renames the columns of the answers table and keeps the old names as an earlier naming. The
// caller must have opened a transaction and filled version.questions, and both name lists must
// have one entry per question; the caller also commits or rolls back.
bool SurveyStore::RenameColumns(const TemplateVersion& version, const std::vector<std::string>& columns,
                                const std::vector<std::string>& commentColumns, std::string& error) {
  Engine& e = *engine_;
  const std::string table = QuoteIdentifier(version.answersTable);
  // Through names of their own first, so that two questions may swap names.
  std::vector<std::pair<std::string, std::string>> renames;  // from, to
  // Only real changes are collected. Equal names add nothing, and neither does a question whose
  // comment column is empty before and after.
  for (size_t i = 0; i < columns.size(); ++i) {
    const StoredQuestion& q = version.questions[i];
    if (q.column != columns[i]) renames.push_back({q.column, columns[i]});
    if (q.commentColumn != commentColumns[i]) renames.push_back({q.commentColumn, commentColumns[i]});
  }
  // If question 1 goes from A to B and question 2 from B to A, renaming directly would fail at
  // once because B still exists. So both first become qern_renaming_0 and qern_renaming_1, which
  // leaves A and B free for the second pass.
  for (size_t k = 0; k < renames.size(); ++k)
    if (!e.Execute("ALTER TABLE " + table + " RENAME COLUMN " + QuoteIdentifier(renames[k].first) + " TO " +
                       QuoteIdentifier("qern_renaming_" + std::to_string(k)),
                   error))
      return false;
  for (size_t k = 0; k < renames.size(); ++k)
    if (!e.Execute("ALTER TABLE " + table + " RENAME COLUMN " + QuoteIdentifier("qern_renaming_" + std::to_string(k)) +
                       " TO " + QuoteIdentifier(renames[k].second),
                   error))
      return false;
  // The whole set of names is stored under the next naming, unchanged ones too, so that a naming
  // can be read by itself.
  const int naming = version.naming + 1;
  const Value id = Value::Int(version.id);
  std::vector<Row> rows;
  for (size_t i = 0; i < columns.size(); ++i) {
    const Value number = Value::Int(static_cast<int64_t>(i) + 1);
    const Value comment = commentColumns[i].empty() ? Value::Null() : Value::Text(commentColumns[i]);
    // A name equal to the question's default counts as no name of the user's own and is stored as
    // NULL.
    const Value variable =
        columns[i] == DefaultVariableName(static_cast<int>(i) + 1) ? Value::Null() : Value::Text(columns[i]);
    if (!e.Query("UPDATE template_questions SET column_name = ?, comment_column = ?, variable = ? "
                 "WHERE template_id = ? AND number = ?",
                 {Value::Text(columns[i]), comment, variable, id, number}, nullptr, error))
      return false;
    rows.push_back({id, Value::Int(naming), number, Value::Text(columns[i]), comment, Value::Text(NowText())});
  }
  // The cached layout holds the old column names. Dropping it ends the life of pointers LayoutOf
  // gave out for this version; if the caller rolls back, the layout is simply read again.
  layouts_.erase(version.id);
  return e.Query("UPDATE templates SET naming = ? WHERE id = ?", {Value::Int(naming), id}, nullptr, error) &&
         e.InsertPlain("template_namings",
                       {"template_id", "naming", "number", "column_name", "comment_column", "registered_at"}, rows,
                       error);
}

// Stores a classifier under its name and content hash. The same content again gives the id it
// already has, with added left false; changed content under the same name becomes a further
// classifier, and ClassifierValues reads the newest.
bool SurveyStore::RegisterClassifier(const exchange::ClassifierDefinition& c, int codePage, Registration& registration,
                                     std::string& error) {
  registration = Registration();
  std::string content;
  AppendText(content, c.name);
  // Entries enter the hash in their given order, so the same entries in another order are another
  // classifier. The colon marks where the digits of the code end and the length bytes begin.
  for (const exchange::ClassifierEntryDefinition& entry : c.entries) {
    content += std::to_string(entry.code) + ":";
    AppendText(content, entry.value);
  }
  const std::string hash = Sha256Hex(content), name = Utf8(c.name, codePage);
  Engine& e = *engine_;
  if (!e.Begin(error)) return false;
  auto fail = [&]() {
    e.Rollback();
    return false;
  };
  // When the insert runs into an existing row it does nothing and returns no row, so the callback
  // is not called and added stays false. This takes one statement, with no gap between looking and
  // inserting.
  if (!e.Query(
          "INSERT INTO classifiers (name, content_hash, code_page, entry_count, registered_at) "
          "VALUES (?, ?, ?, ?, ?) ON CONFLICT DO NOTHING RETURNING id",
          {Value::Text(name), Value::Text(hash), Value::Int(codePage),
           Value::Int(static_cast<int64_t>(c.entries.size())), Value::Text(NowText())},
          [&](const Row& r) {
            registration.id = r[0].AsInt();
            registration.added = true;
            return true;
          },
          error))
    return fail();
  if (!registration.added) {
    e.Query(
        "SELECT id FROM classifiers WHERE name = ? AND content_hash = ?", {Value::Text(name), Value::Text(hash)},
        [&](const Row& r) {
          registration.id = r[0].AsInt();
          return false;
        },
        error);
    // The insert did nothing on this path, so the rollback loses no data.
    e.Rollback();
    return true;
  }
  std::vector<Row> rows;
  // The position keeps the order of the definition, which ClassifierValues gives back.
  for (size_t i = 0; i < c.entries.size(); ++i)
    rows.push_back({Value::Int(registration.id), Value::Int(static_cast<int64_t>(i)), Value::Int(c.entries[i].code),
                    Value::Text(Utf8(c.entries[i].value, codePage))});
  if (!e.InsertPlain("classifier_values", {"classifier_id", "position", "code", "value"}, rows, error) ||
      !e.Commit(error))
    return fail();
  return true;
}

// Gives the versions in the order of their ids, without their questions, which Questions reads for
// one version at a time. Also called inside RegisterTemplate's transaction, so it must not begin
// one of its own.
bool SurveyStore::Templates(std::vector<TemplateVersion>& versions, std::string& error) {
  versions.clear();
  return engine_->Query(
      "SELECT id, name, content_hash, code_page, question_count, answer_bytes, answers_table, registered_at, "
      "version_number, naming, language FROM templates ORDER BY id",
      {},
      [&](const Row& r) {
        TemplateVersion v;
        v.id = r[0].AsInt();
        v.name = r[1].text;
        v.contentHash = r[2].text;
        v.codePage = static_cast<int>(r[3].AsInt());
        v.questionCount = static_cast<int>(r[4].AsInt());
        v.answerBytes = static_cast<int>(r[5].AsInt());
        v.answersTable = r[6].text;
        v.registeredAt = r[7].text;
        v.number = static_cast<int>(r[8].AsInt());
        v.naming = static_cast<int>(r[9].AsInt());
        v.language = r[10].IsNull() ? DefaultLanguage(v.codePage) : r[10].text;
        versions.push_back(std::move(v));
        return true;
      },
      error);
}

// Needs the id and the naming in version. The questions are read first, and the three queries
// after them attach alternatives, earlier names and missing codes to the question at index number
// - 1, which is right because questions are numbered from 1 without gaps.
bool SurveyStore::Questions(TemplateVersion& version, std::string& error) {
  version.questions.clear();
  const Value id = Value::Int(version.id);
  if (!engine_->Query(
          "SELECT number, type, column_name, comment_column, text, comment, classifier "
          "FROM template_questions WHERE template_id = ? ORDER BY number",
          {id},
          [&](const Row& r) {
            StoredQuestion q;
            q.number = static_cast<int>(r[0].AsInt());
            q.type = static_cast<uint8_t>(r[1].AsInt());
            q.column = r[2].text;
            q.commentColumn = r[3].text;
            q.text = r[4].text;
            q.comment = r[5].text;
            q.classifier = r[6].text;
            version.questions.push_back(std::move(q));
            return true;
          },
          error))
    return false;
  return engine_->Query(
             "SELECT number, code, name FROM template_alternatives WHERE template_id = ? "
             "ORDER BY number, position",
             {id},
             [&](const Row& r) {
               // A number outside the questions read is passed over, so a stray row cannot index
               // past the end of the vector.
               size_t n = static_cast<size_t>(r[0].AsInt());
               if (n >= 1 && n <= version.questions.size())
                 version.questions[n - 1].alternatives.push_back({static_cast<int32_t>(r[1].AsInt()), r[2].text});
               return true;
             },
             error) &&
         engine_->Query(
             "SELECT number, column_name FROM template_namings WHERE template_id = ? AND naming < ? "
             "ORDER BY naming, number",
             {id, Value::Int(version.naming)},
             [&](const Row& r) {
               size_t n = static_cast<size_t>(r[0].AsInt());
               if (n < 1 || n > version.questions.size()) return true;
               StoredQuestion& q = version.questions[n - 1];
               // Each earlier name is listed once, and the present one not at all: a question
               // named A, then B, then A again has just B as an earlier name.
               if (r[1].text != q.column &&
                   std::find(q.earlierColumns.begin(), q.earlierColumns.end(), r[1].text) == q.earlierColumns.end())
                 q.earlierColumns.push_back(r[1].text);
               return true;
             },
             error) &&
         engine_->Query(
             "SELECT number, code, cause FROM template_missing_codes WHERE template_id = ? ORDER BY number, code", {id},
             [&](const Row& r) {
               // A cause other than "d" is taken as refused; InsertMissingCodes writes no letter
               // but "d" and "r".
               size_t n = static_cast<size_t>(r[0].AsInt());
               if (n < 1 || n > version.questions.size()) return true;
               StoredQuestion& q = version.questions[n - 1];
               (r[2].text == "d" ? q.dontKnowCodes : q.refusedCodes).push_back(static_cast<int32_t>(r[1].AsInt()));
               return true;
             },
             error);
}

// Finds the classifier by name regardless of case and takes the one with the highest id, the
// latest registered. An unknown name is no error: the result is true with no values.
bool SurveyStore::ClassifierValues(const std::string& name, std::vector<StoredAlternative>& values,
                                   std::string& error) {
  values.clear();
  int64_t id = 0;
  if (!engine_->Query(
          "SELECT id FROM classifiers WHERE lower(name) = lower(?) ORDER BY id DESC", {Value::Text(name)},
          [&](const Row& r) {
            id = r[0].AsInt();
            return false;
          },
          error))
    return false;
  // The id still being 0 means that no row came.
  if (!id) return true;
  return engine_->Query(
      "SELECT code, value FROM classifier_values WHERE classifier_id = ? ORDER BY position", {Value::Int(id)},
      [&](const Row& r) {
        values.push_back({static_cast<int32_t>(r[0].AsInt()), r[1].text});
        return true;
      },
      error);
}

bool SurveyStore::LayoutOf(const TemplateVersion& version, const Layout*& layout, std::string& error) {
  // A version's questions never change once registered, its names only with
  // a new naming: layouts are kept while the naming stands.
  auto cached = layouts_.find(version.id);
  // The cached entry carries the naming it was read with. A rename made through another store
  // raises the number in the database, so the next version read from there fails this test and the
  // layout is built anew.
  if (cached != layouts_.end() && cached->second.version.naming == version.naming) {
    layout = &cached->second;
    return true;
  }
  // Built aside and put into the cache only when complete, so a failed query leaves no half layout
  // behind.
  Layout l;
  l.version = version;
  if (!Questions(l.version, error)) return false;
  // LoadOnce writes its values in exactly this order, then the question columns. A column added,
  // removed or moved here needs the same change there.
  l.columns = {"load_id", "position", "first_stored", "last_stored", "record_hash", "occurrence", "other_texts"};
  for (const StoredQuestion& q : l.version.questions) {
    exchange::ArrayQuestion a;
    a.type = exchange::ArrayTypeOf(q.type);
    // The width of some answer fields depends on the largest alternative code, so this maximum
    // must come from the stored alternatives before the field's size is asked for.
    std::vector<int32_t> codes;
    for (const StoredAlternative& alt : q.alternatives) {
      a.largestAlternativeKod = std::max(a.largestAlternativeKod, alt.code);
      codes.push_back(alt.code);
    }
    l.questions.push_back(a);
    l.codes.push_back(std::move(codes));
    // A question's offset is the sum of the fields before it: widths 1, 4 and 2 give offsets 0, 1
    // and 5 and 7 answer bytes in all.
    l.offsets.push_back(l.answerBytes);
    l.answerBytes += static_cast<size_t>(exchange::ArrayFieldSize(a.type, a.largestAlternativeKod));
    l.columns.push_back(q.column);
    l.commented.push_back(!q.commentColumn.empty());
    // A comment column comes straight after its question's column, and LoadOnce writes the two
    // values in that order.
    if (l.commented.back()) l.columns.push_back(q.commentColumn);
  }
  // The pointer leads into the cache and not to a copy, so it holds until the entry is replaced or
  // RenameColumns erases it.
  layout = &(layouts_[version.id] = std::move(l));
  return true;
}

namespace {

// Whether every answer of `file` is one that version could have taken: each
// chosen code one of its question's alternatives, each Integer whole.
bool AnswersFit(const std::vector<exchange::ArrayQuestion>& questions, const std::vector<size_t>& offsets,
                const std::vector<std::vector<int32_t>>& codes, const exchange::ArrayFile& file) {
  // One answer object serves the whole file, so its list of codes need not be allocated anew for
  // each question. The caller must have checked that the file has the layout's number of questions
  // and answer bytes, or the offsets would point to the wrong place.
  exchange::ArrayAnswer a;
  auto known = [](const std::vector<int32_t>& list, int32_t code) {
    return std::find(list.begin(), list.end(), code) != list.end();
  };
  for (const exchange::ArrayRecord& r : file.records)
    for (size_t k = 0; k < questions.size(); ++k) {
      exchange::DecodeArrayAnswer(questions[k], r.answerBytes.data() + offsets[k], a);
      // An unanswered question fits whatever version it is read as.
      if (!a.answered) continue;
      switch (static_cast<exchange::QuestionType>(questions[k].type)) {
        case exchange::QuestionType::SingleChoice:
          if (!known(codes[k], a.code)) return false;
          break;
        case exchange::QuestionType::MultipleChoice:
          for (int32_t c : a.codes)
            if (!known(codes[k], c)) return false;
          break;
        case exchange::QuestionType::Integer:
          // A whole number too large for the answer's code still counts, so 3000000000 fits and
          // 2.5 does not. LoadOnce uses a like test when it stores the value.
          if (!a.wholeNumber && !(std::isfinite(a.number) && std::trunc(a.number) == a.number)) return false;
          break;
        default: break;
      }
    }
  return true;
}

// Reads as a sentence would: "2" for one version, "1 and 2" for two, "1, 2 and 4" for three.
std::string VersionList(const std::vector<const TemplateVersion*>& versions) {
  std::string list;
  for (size_t i = 0; i < versions.size(); ++i)
    list += (i == 0 ? "" : i + 1 == versions.size() ? " and " : ", ") + std::to_string(versions[i]->number);
  return list;
}

std::string Shape(int questions, int answerBytes) {
  return std::to_string(questions) + " questions and " + std::to_string(answerBytes) + " answer bytes";
}

}  // namespace

// False means that the database failed, with error set. True means a decision: either chosen
// points to the layout to use, or chosen is null and refusal tells the user why. The candidates
// are narrowed by template name, then by a version named by manifest or user, then by shape, and
// at last by whether the answers fit.
bool SurveyStore::ChooseVersion(const exchange::ArrayFile& file, const VersionChoice& choice,
                                const std::vector<TemplateVersion>& versions, const Layout*& chosen,
                                std::string& refusal, std::string& error) {
  chosen = nullptr;
  std::vector<const TemplateVersion*> named, shaped;
  // The file's name is bytes in an unstated code page, so it is converted with each version's own
  // code page before the comparison.
  for (const TemplateVersion& v : versions)
    if (Utf8(file.templateName, v.codePage) == v.name) named.push_back(&v);
  // Without a match there is no code page to go by; 1252 serves just to show the name in the
  // message.
  const std::string name = named.empty() ? Utf8(file.templateName, 1252) : named[0]->name;
  const std::string fileShape = Shape(static_cast<int>(file.questionCount), static_cast<int>(file.answerBytes));
  auto fits = [&](const TemplateVersion* v) {
    return v->questionCount == static_cast<int>(file.questionCount) &&
           v->answerBytes == static_cast<int>(file.answerBytes);
  };
  for (const TemplateVersion* v : named)
    if (fits(v)) shaped.push_back(v);
  // The one named: it must be the file's template and have its shape.
  const TemplateVersion* named1 = nullptr;
  if (!choice.contentHash.empty()) {
    // The search covers versions of every template, so that a hash belonging to another template
    // can be told from one that is not registered at all.
    for (const TemplateVersion& v : versions)
      if (v.contentHash == choice.contentHash) named1 = &v;
    if (!named1) {
      refusal = "the version of '" + name + "' it was filled from (hash " + choice.contentHash +
                ") is not registered: register that template first";
      return true;
    }
    // Comparing pointers is enough here, as named holds pointers into the same versions vector.
    if (std::find(named.begin(), named.end(), named1) == named.end()) {
      refusal = "the version it was filled from (hash " + choice.contentHash + ") is of template '" + named1->name +
                "', but the file names template '" + name + "'";
      return true;
    }
    // A version asked for that the manifest contradicts: one of the two is
    // wrong, and the file waits until the user says which.
    if (!choice.name.empty() && choice.name == name && choice.number != named1->number) {
      refusal = "its manifest names version " + std::to_string(named1->number) + " of '" + name + "' (hash " +
                choice.contentHash + "), but version " + std::to_string(choice.number) +
                " was asked for: load it without that version, or with version " + std::to_string(named1->number);
      return true;
    }
  } else if (!choice.name.empty() && choice.name == name) {
    // Reached when no hash is given. A version asked for under another template's name does not
    // count for this file, which then goes through the ordinary choice.
    for (const TemplateVersion* v : named)
      if (v->number == choice.number) named1 = v;
    if (!named1) {
      refusal = "'" + name + "' has no version " + std::to_string(choice.number) +
                " (its versions: " + VersionList(named) + ")";
      return true;
    }
  }
  if (named1) {
    if (!fits(named1)) {
      refusal = "the file has " + fileShape + "; version " + std::to_string(named1->number) + " of '" + name +
                "' has " + Shape(named1->questionCount, named1->answerBytes);
      return true;
    }
    // With one candidate left, the loop below takes it without testing its answers, even when
    // other versions share its shape.
    shaped = {named1};
  }
  if (shaped.empty()) {
    if (named.empty()) {
      refusal = "no registered template is named '" + name + "'";
      return true;
    }
    // The shapes of the registered versions are listed so that the user can see how far the file
    // is from them.
    std::string known;
    for (const TemplateVersion* v : named)
      known += (known.empty() ? "" : ", ") + Shape(v->questionCount, v->answerBytes);
    refusal = "the file has " + fileShape + "; the registered versions of '" + name + "' have " + known;
    return true;
  }
  // Versions of the same shape read the same bytes: only a version whose
  // alternatives and types the answers fit may be the one, and a file that
  // more than one fits waits for the user to say which.
  std::vector<const Layout*> layouts;
  std::vector<const TemplateVersion*> fitting;
  for (const TemplateVersion* v : shaped) {
    // Several of these pointers are kept while further layouts are added, so layouts_ must be a
    // container that leaves its elements in place on insertion.
    const Layout* l = nullptr;
    if (!LayoutOf(*v, l, error)) return false;
    // The counts compared so far came from the templates table; these come from the stored
    // questions themselves. They must agree with the file before AnswersFit or LoadOnce decodes at
    // the layout's offsets.
    if (l->questions.size() != file.questionCount || l->answerBytes != file.answerBytes) {
      refusal = "the template (" + std::to_string(l->questions.size()) + " questions, " +
                std::to_string(l->answerBytes) + " answer bytes) does not match the file (" +
                std::to_string(file.questionCount) + " questions, " + std::to_string(file.answerBytes) +
                " answer bytes)";
      return true;
    }
    // A sole candidate is taken on its shape alone. The answers decide only between several of the
    // same shape.
    if (shaped.size() == 1 || AnswersFit(l->questions, l->offsets, l->codes, file)) {
      layouts.push_back(l);
      fitting.push_back(v);
    }
  }
  if (layouts.size() == 1) {
    chosen = layouts[0];
    return true;
  }
  // When no version fits, the user is offered all those of the right shape, otherwise just the
  // ones that fit.
  const std::vector<const TemplateVersion*>& candidates = fitting.empty() ? shaped : fitting;
  std::string commands;
  // Gives text ready to be used on the command line: for versions 2 and 3 of a template T,
  // --template 'T@2' or --template 'T@3'.
  for (size_t i = 0; i < candidates.size(); ++i)
    commands +=
        (i == 0 ? "" : " or ") + std::string("--template '") + name + "@" + std::to_string(candidates[i]->number) + "'";
  refusal = "the file " + std::string(fitting.empty() ? "has the shape of" : "fits") + " versions " +
            VersionList(candidates) + " of '" + name + "'" +
            (fitting.empty() ? ", but its answers fit none of them wholly" : "") +
            "; say which one it was filled from: " + commands;
  return true;
}

// Does the part of a load that needs no engine: reading, hashing, parsing, and listing what the
// load will claim. A failure to read the file sets refusal; a file that does not parse is returned
// with parsed false, and LoadOnce parses it again to report why.
SurveyStore::ReadArray SurveyStore::ReadForLoad(const std::string& path, const std::string& palmUser) {
  ReadArray read;
  {
    // The inner block closes the file before the hashing and parsing begin.
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!f) {
      read.refusal = std::string("cannot open the file: ") + std::strerror(errno);
      return read;
    }
    char buffer[65536];
    // fread gives 0 both at the end of the file and on an error, hence the ferror check after the
    // loop.
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f.get())) > 0) read.bytes.append(buffer, n);
    if (std::ferror(f.get())) {
      read.refusal = "cannot read the file";
      return read;
    }
  }
  read.fileHash = Sha256Hex(read.bytes);
  read.withManifest = ReadManifestBeside(path, read.arrived);
  // Parsed here too, so that a queue's worker parses the next file while the
  // store takes the one before. A file that needs its Palm user and has none
  // is left to the load, which refuses it.
  const bool palmForm = exchange::ArrayFormOf(read.bytes) == exchange::ArrayFileForm::PalmUser;
  if (read.bytes.empty() || (palmForm && palmUser.empty())) return read;
  {
    std::unique_ptr<FILE, int (*)(FILE*)> f(fmemopen(read.bytes.data(), read.bytes.size(), "rb"), &std::fclose);
    // Not reported from here: LoadOnce meets the same error in its own attempt and refuses the
    // file with that message.
    std::string ignored;
    if (!f || !exchange::ReadArrayFile(f.get(), palmForm ? palmUser : std::string(), {}, read.file, ignored))
      return read;
  }
  read.parsed = true;
  exchange::Sha256 sha;
  std::string record;
  // Hashes lie end to end, 64 characters each with no terminator, so record i starts at 64 * i.
  // The string gets its full size before the loop because the views used as map keys point into
  // it, and growing it would leave them dangling.
  read.hashes.resize(64 * read.file.records.size());
  std::unordered_map<std::string_view, int> occurrences;
  read.claims.reserve(read.file.records.size() + 1);
  for (size_t i = 0; i < read.file.records.size(); ++i) {
    exchange::RecordHash(sha, read.file.records[i], record, &read.hashes[64 * i]);
    const std::string_view hash(read.hashes.data() + 64 * i, 64);
    // Names a row the way LoadOnce identifies it, by hash and occurrence: the second of two
    // identical records gives "q", the hash and 2. Both counts must follow the same rule, or the
    // claims would not match the rows.
    read.claims.push_back("q " + std::string(hash) + " " + std::to_string(++occurrences[hash]));
  }
  // The summary rows a load adds to are those of its array, Palm user and
  // device (day by day); claimed whole, whatever the days.
  read.claims.push_back("s " + read.file.arrayName + "\t" + read.file.user + "\t" +
                        (read.withManifest && read.arrived.read ? read.arrived.manifest.deviceId : std::string()));
  return read;
}

LoadOutcome SurveyStore::LoadArrayFile(const std::string& path, const LoadRequest& request) {
  return LoadRead(path, ReadForLoad(path, request.palmUser), request);
}

// Runs LoadOnce until it gives a result worth keeping. The file's content comes ready in read, so
// a repeated try costs no second reading.
LoadOutcome SurveyStore::LoadRead(const std::string& path, const ReadArray& read, const LoadRequest& request,
                                  bool retry) {
  LoadOutcome out;
  if (!read.refusal.empty()) {
    out.status = LoadOutcome::Status::Refused;
    out.message = read.refusal;
    return out;
  }
  // Another loader may hold the same rows: a conflict PostgreSQL resolves by
  // aborting one transaction is retried whole.
  for (int attempt = 0;; ++attempt) {
    out = LoadOnce(path, read, request);
    // Loaded, refused and already loaded are final; only a failure the engine calls retryable is
    // tried again. The attempts count from 0 and stop at 20, so there are at most 21 tries.
    if (!retry || out.status != LoadOutcome::Status::Failed || attempt >= 20 || !engine_->Retryable(out.message))
      return out;
    // The other side (often a worker's batch) commits soon: wait a little,
    // longer each time and not in step with the other retries.
    std::this_thread::sleep_for(std::chrono::milliseconds(5 * (attempt + 1) + std::rand() % 10));
  }
}

// One try at loading a file. Everything that can refuse it comes before Begin; after that, a
// failure rolls back the whole load. With a manifest, the file's size, hash and record hashes must
// match it, and the template version it names is the one used.
LoadOutcome SurveyStore::LoadOnce(const std::string& path, const ReadArray& read, const LoadRequest& request) {
  const std::string& bytes = read.bytes;
  const std::string& fileHash = read.fileHash;
  const ArrivedManifest* manifest = read.withManifest ? &read.arrived : nullptr;
  const std::string& palmUserGiven = request.palmUser;
  LoadOutcome out;
  Engine& e = *engine_;
  // An absolute path without "." or ".." parts, so the stored one does not depend on the directory
  // the program ran in.
  const std::string filePath = std::filesystem::absolute(path).lexically_normal().string();
  // With a manifest, the file and its manifest are refused together, and the
  // refusal is kept for the reconciliation.
  auto refuse = [&](const std::string& message) {
    out.status = LoadOutcome::Status::Refused;
    out.message = message;
    if (manifest) RecordRefusal(*manifest, filePath, fileHash, message);
    return out;
  };
  // The rollback comes before the return, so LoadRead can start its next try with no transaction
  // open.
  auto failed = [&](const std::string& message) {
    e.Rollback();
    out.status = LoadOutcome::Status::Failed;
    out.message = message;
    return out;
  };
  std::string error;
  if (manifest && !manifest->read)
    return refuse("its manifest " + std::filesystem::path(manifest->path).filename().string() +
                  " cannot be read: " + manifest->error);
  bool seen = false;
  int64_t seenLoad = 0, seenTemplate = 0;
  std::string seenMessage;
  // The file is recognised by the hash of its bytes, so a copy under another name counts as the
  // same file.
  if (!e.Query(
          "SELECT file_name, loaded_at, id, template_id FROM loads WHERE file_hash = ?", {Value::Text(fileHash)},
          [&](const Row& r) {
            seenMessage = "the same file was loaded from " + r[0].text + " at " + r[1].text;
            seenLoad = r[2].AsInt();
            seenTemplate = r[3].AsInt();
            seen = true;
            return false;
          },
          error))
    return failed(error);
  // A file loaded before without its manifest still has the manifest checked
  // and kept (one collected twice, or whose manifest came later).
  if (seen && !manifest) {
    out.status = LoadOutcome::Status::AlreadyLoaded;
    out.message = seenMessage;
    return out;
  }

  const exchange::ArrayFileForm form = exchange::ArrayFormOf(bytes);
  const bool palmForm = form == exchange::ArrayFileForm::PalmUser;
  // A Palm user given for a file of another form is left out of account, and the reader gets an
  // empty one.
  const std::string palmUser = palmForm ? palmUserGiven : std::string();
  if (palmForm && palmUser.empty())
    return refuse(
        "the file is in the Palm-user form: its Palm user is needed (--palm-user, or load it from "
        "<user>/FromPalm/)");

  // The whole file is read (the answer parts raw) before anything is written:
  // a damaged file is refused with nothing begun.
  if (bytes.empty()) return refuse("the file is empty");
  exchange::ArrayFile parsedHere;
  // Reached when ReadForLoad could not parse the file; the reader's message then becomes the
  // refusal.
  if (!read.parsed) {
    std::unique_ptr<FILE, int (*)(FILE*)> f(fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb"),
                                            &std::fclose);
    if (!exchange::ReadArrayFile(f.get(), palmUser, {}, parsedHere, error)) return refuse(error);
  }
  const exchange::ArrayFile& file = read.parsed ? read.file : parsedHere;
  // The manifest must describe this very file: its size and hash, and each
  // record by its hash, in order. The hashes are kept for the rows.
  std::string hashes = read.parsed ? read.hashes : std::string();
  if (manifest) {
    const exchange::HandOverManifest& m = manifest->manifest;
    const std::string name = std::filesystem::path(manifest->path).filename().string();
    auto mismatch = [&](const std::string& what) {
      return refuse("its manifest " + name + " does not match it: " + what);
    };
    if (m.arrayFileSize != static_cast<int64_t>(bytes.size()) || m.arrayFileSha256 != fileHash)
      return mismatch("the manifest names a file of " + std::to_string(m.arrayFileSize) + " bytes with SHA-256 " +
                      m.arrayFileSha256 + ", the file has " + std::to_string(bytes.size()) + " bytes with SHA-256 " +
                      fileHash);
    if (m.questionnaires.size() != file.records.size())
      return mismatch("the manifest names " + std::to_string(m.questionnaires.size()) +
                      " questionnaires, the file holds " + std::to_string(file.records.size()));
    exchange::Sha256 sha;
    std::string record;
    // Must be noted before the resize, which makes the string non-empty whether or not it holds
    // hashes.
    const bool hashed = !hashes.empty();
    hashes.resize(64 * file.records.size());
    for (size_t i = 0; i < file.records.size(); ++i) {
      if (!hashed) exchange::RecordHash(sha, file.records[i], record, &hashes[64 * i]);
      const exchange::ManifestQuestionnaire& q = m.questionnaires[i];
      // Manifest positions start at 1. Record i's hash is the 64 characters from 64 * i, so the
      // third record's begins at 128. One that differs or stands in another place refuses the
      // whole file.
      if (q.position != static_cast<int64_t>(i) + 1 || hashes.compare(64 * i, 64, q.recordHash) != 0)
        return mismatch("questionnaire " + std::to_string(i + 1) + " of the file has another record hash (" +
                        hashes.substr(64 * i, 64) + ") than the manifest names at that place");
    }
    // The questionnaires are stored already, so just the hand-over is added, tied to the load that
    // brought them.
    if (seen) {
      out.status = LoadOutcome::Status::AlreadyLoaded;
      out.message = seenMessage;
      out.handover = HandOverText(m);
      if (!e.Begin(error)) return failed(error);
      if (!RecordHandOver(*manifest, "loaded", seenLoad, filePath, fileHash, seenTemplate, error) || !e.Commit(error))
        return failed(error);
      return out;
    }
  }

  std::vector<TemplateVersion> versions;
  if (!Templates(versions, error)) return failed(error);
  // The manifest names the exact version: no other is ever chosen.
  VersionChoice choice = request.version;
  // Replaces a hash the request may carry. A version the user asked for by name and number stays
  // in choice, so that ChooseVersion can notice when it contradicts the manifest.
  if (manifest) choice.contentHash = manifest->manifest.templateSha256;
  const Layout* chosen = nullptr;
  std::string refusal;
  if (!ChooseVersion(file, choice, versions, chosen, refusal, error)) return failed(error);
  if (!chosen) return refuse(refusal);
  const Layout& layout = *chosen;
  const TemplateVersion& version = layout.version;
  const size_t count = layout.questions.size();
  const int cp = version.codePage;

  out.records = static_cast<int64_t>(file.records.size());
  if (!e.Begin(error)) return failed(error);
  int64_t loadId = 0;
  // The load's row comes first because the answer rows refer to its id. Its counts start at 0 and
  // are set once the rows are in.
  if (!e.Query(
          "INSERT INTO loads (file_name, file, file_hash, form, palm_user, array_name, template_id, template_name, "
          "questionnaire_count, added_count, skipped_count, loaded_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 0, 0, ?) "
          "ON CONFLICT DO NOTHING RETURNING id",
          {Value::Text(filePath),
           Value::Text(request.fileName.empty() ? std::filesystem::path(path).filename().string() : request.fileName),
           Value::Text(fileHash), Value::Text(exchange::ArrayFormName(form)),
           palmForm ? Value::Text(Utf8(file.user, cp)) : Value::Null(), Value::Text(Utf8(file.arrayName, cp)),
           Value::Int(version.id), Value::Text(version.name), Value::Int(out.records), Value::Text(NowText())},
          [&](const Row& r) {
            loadId = r[0].AsInt();
            return true;
          },
          error))
    return failed(error);
  if (!loadId) {  // another loader took the same file meanwhile
    e.Rollback();
    out.status = LoadOutcome::Status::AlreadyLoaded;
    out.message = "the same file was loaded at the same time by another load";
    return out;
  }

  // Each row's values go straight to the prepared insert. Texts are bound
  // where they lie; only a converted text or a list of codes needs a buffer,
  // one per column, reused from row to row.
  std::unique_ptr<RowWriter> w =
      e.InsertIgnoringDuplicates(version.answersTable, layout.columns, {"record_hash", "occurrence"}, error);
  if (!w) return failed(error);
  // A bound text must stay where it is until End has run, so two columns of a row must not share a
  // buffer.
  std::vector<std::string> answerTexts(count), commentTexts(count);
  std::string firstText, lastText, otherText, record;
  std::vector<int> textOf(count, -1);  // the record's last text answer of each question
  std::vector<uint16_t> commented;     // the questions of the record's text answers
  exchange::ArrayAnswer a;
  exchange::Sha256 sha;
  // A questionnaire is its record's hash and the record's occurrence among
  // the identical records of its file: the same file again, or the same
  // questionnaire in another file, is there already, while two identical
  // interviews of one file are two.
  std::unordered_map<std::string, int64_t> occurrences;
  char hash[64], first[20], last[20];  // the dates: 19 characters and the terminator
  // Plain ASCII is bound straight from the record; other text is converted into the caller's
  // buffer, which has to outlive the row.
  auto text = [&](const std::string& ansi, std::string& buffer) {
    if (IsAscii(ansi)) return w->Text(ansi.data(), ansi.size());
    buffer = WideToUtf8(AnsiToWide(ansi, cp));
    w->Text(buffer.data(), buffer.size());
  };
  // "YYYYMMDDhhmmss" as "YYYY-MM-DD hh:mm:ss"; NULL when empty; any other text as it stands.
  auto date = [&](const std::string& t, char* formatted, std::string& buffer) {
    if (t.empty()) return w->Null();
    if (t.size() != 14 || !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return text(t, buffer);
    // The precision in each %.Ns stops the reading at that many characters, so the pieces are cut
    // from one string without copies: the year at 0, month at 4, day at 6, then the time from 8.
    // The result is 19 characters and a terminator, which fills the 20 bytes.
    std::snprintf(formatted, 20, "%.4s-%.2s-%.2s %.2s:%.2s:%.2s", t.data(), t.data() + 4, t.data() + 6, t.data() + 8,
                  t.data() + 10, t.data() + 12);
    w->Text(formatted, 19);
  };
  for (size_t i = 0; i < file.records.size(); ++i) {
    const exchange::ArrayRecord& r = file.records[i];
    commented.clear();
    // If a question has several text answers the last one counts, while its index enters commented
    // once.
    for (size_t t = 0; t < r.textAnswers.size(); ++t) {
      const uint16_t k = r.textAnswers[t].question;
      if (textOf[k] < 0) commented.push_back(k);
      textOf[k] = static_cast<int>(t);
    }
    // Comments of questions that have no column for them are kept, though the
    // template has no place for them.
    bool others = false;
    nlohmann::json othersJson;
    for (uint16_t k : commented)
      if (!exchange::IsType(layout.questions[k].type, exchange::QuestionType::Text) && !layout.commented[k]) {
        if (!others) othersJson = nlohmann::json::object();
        others = true;
        // Keyed by the question's number, counted from 1, so a comment on the seventh question is
        // stored under "7".
        othersJson[std::to_string(version.questions[k].number)] =
            Utf8(r.textAnswers[static_cast<size_t>(textOf[k])].text, cp);
      }

    // From here to the end of the question loop the values follow the column order set in
    // LayoutOf: load, position, two dates, hash, occurrence, other texts, then the questions.
    w->Int(loadId);
    w->Int(static_cast<int64_t>(i) + 1);
    date(r.firstStored, first, firstText);
    date(r.lastStored, last, lastText);
    if (!hashes.empty()) {
      w->Text(hashes.data() + 64 * i, 64);
    } else {
      exchange::RecordHash(sha, r, record, hash);
      w->Text(hash, sizeof hash);
    }
    // Two identical records of one file get occurrences 1 and 2 and are both stored. A later file
    // with one such record gives it 1, which the table has, so it is skipped.
    w->Int(++occurrences[std::string(hashes.empty() ? hash : hashes.data() + 64 * i, 64)]);
    if (others) {
      otherText = othersJson.dump();
      w->Text(otherText.data(), otherText.size());
    } else {
      w->Null();
    }
    for (size_t k = 0; k < count; ++k) {
      const exchange::ArrayQuestion& q = layout.questions[k];
      exchange::DecodeArrayAnswer(q, r.answerBytes.data() + layout.offsets[k], a);
      // Null when the record has no text for this question. For a Text question it is the answer
      // itself, for other types a comment.
      const std::string* typed = textOf[k] >= 0 ? &r.textAnswers[static_cast<size_t>(textOf[k])].text : nullptr;
      switch (q.type) {
        case exchange::QuestionType::Text:
          // An answered question without text is stored as an empty text, which keeps it apart
          // from the NULL of an unanswered one.
          if (!a.answered)
            w->Null();
          else if (typed)
            text(*typed, answerTexts[k]);
          else
            w->Text("", 0);
          break;
        case exchange::QuestionType::Real:
          // The decimal the interviewer typed, not the float's binary noise.
          if (a.answered && std::isfinite(a.number))
            w->Real(exchange::FloatDecimalValue(a.number));
          else
            w->Null();
          break;
        case exchange::QuestionType::MultipleChoice: {
          if (!a.answered) {
            w->Null();
            break;
          }
          std::string& codes = answerTexts[k];
          codes.clear();
          for (int32_t c : a.codes) {
            if (!codes.empty()) codes += ' ';
            // The longest 32-bit value, -2147483648, has 11 characters. to_chars writes no
            // terminator, so the length comes from the pointer it returns.
            char digits[12];
            codes.append(digits, static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, c).ptr - digits));
          }
          w->Text(codes.data(), codes.size());
          break;
        }
        // The bound of 9.0e18 lies below 2^63, about 9.22e18, so the conversion to 64 bits stays
        // in range. For example 3000000000 is stored as it is, while 2.5 becomes NULL.
        case exchange::QuestionType::Integer:
          // A whole number beyond 32 bits keeps its value in the 64-bit column;
          // one with a fraction is no Integer answer and is stored as none,
          // never as a 0 that could be a real answer.
          if (a.answered && a.wholeNumber)
            w->Int(a.code);
          else if (a.answered && std::isfinite(a.number) && std::trunc(a.number) == a.number &&
                   std::fabs(a.number) < 9.0e18f)
            w->Int(static_cast<int64_t>(a.number));
          else
            w->Null();
          break;
        default:
          if (a.answered)
            w->Int(a.code);
          else
            w->Null();
      }
      // A column that exists must get a value in every row, so a question without a comment writes
      // NULL here; leaving it out would shift the values that follow.
      if (layout.commented[k]) {
        if (typed && !exchange::IsType(q.type, exchange::QuestionType::Text))
          text(*typed, commentTexts[k]);
        else
          w->Null();
      }
    }
    if (!w->End(error)) return failed(error);
    // Only the entries this record set are cleared, which is cheaper than clearing one per
    // question for each record. A value left behind would give the next record this one's text.
    for (uint16_t k : commented) textOf[k] = -1;
  }
  if (!w->Finish(out.added, error)) return failed(error);
  // The writer is released before further statements use the same engine.
  w.reset();
  // With 40 records of which 37 were added, 3 were there already.
  out.skipped = out.records - out.added;
  if (!e.Query("UPDATE loads SET added_count = ?, skipped_count = ? WHERE id = ?",
               {Value::Int(out.added), Value::Int(out.skipped), Value::Int(loadId)}, nullptr, error))
    return failed(error);
  if (manifest) {
    // In the load's transaction, so that a hand-over marked "loaded" cannot exist without the rows
    // it speaks of.
    if (!RecordHandOver(*manifest, "loaded", loadId, filePath, fileHash, version.id, error)) return failed(error);
    out.handover = HandOverText(manifest->manifest);
  }
  // Needs the load's rows in place, and shares their transaction so that summaries and rows cannot
  // drift apart.
  if (!UpdateSummaries(e, version.id, version.answersTable, loadId, error)) return failed(error);
  if (loadHook) loadHook("inserted");
  // A conflict with another loader may show up as late as the commit; it comes back as Failed,
  // which LoadRead may try again.
  if (!e.Commit(error)) return failed(error);
  out.status = LoadOutcome::Status::Loaded;
  out.message = "template '" + version.name + "'";
  out.templateName = version.name;
  out.templateNumber = version.number;
  out.loadId = loadId;
  return out;
}

namespace {

// The filter as SQL over the answers table `a`, its load `l` and its first
// hand-over `h`: " AND ..." clauses and their parameters.
void FilterClauses(const TemplateVersion& version, const QuestionnaireFilter& f, std::string& sql,
                   std::vector<Value>& parameters) {
  // The parameters must be pushed in the order of the question marks in the text. The dates
  // compare as text because stored times have a fixed width, and a bare day sorts before the times
  // of that day, so since takes in the whole day. A row with no date meets neither limit.
  if (!f.since.empty()) {
    sql += " AND a.first_stored >= ?";
    parameters.push_back(Value::Text(f.since));
  }
  if (!f.until.empty()) {
    // A day, or a time, taken whole: its prefix compared.
    sql += " AND substr(a.first_stored, 1, " + std::to_string(f.until.size()) + ") <= ?";
    parameters.push_back(Value::Text(f.until));
  }
  // One given word may be a device id, a device name or a Palm user. Rows without a hand-over have
  // NULL for the h columns and can match by the load's Palm user alone.
  if (!f.device.empty()) {
    sql += " AND (h.device_id = ? OR h.device_name = ? OR l.palm_user = ? OR h.palm_user = ?)";
    for (int i = 0; i < 4; ++i) parameters.push_back(Value::Text(f.device));
  }
  if (!f.arrayName.empty()) {
    sql += " AND l.array_name = ?";
    parameters.push_back(Value::Text(f.arrayName));
  }
  // A load of 0 stands for no restriction.
  if (f.load) {
    sql += " AND a.load_id = ?";
    parameters.push_back(Value::Int(f.load));
  }
  if (!f.newFor.empty()) {
    // Leaves out rows that an earlier export to the same file name took, going by the runs
    // RecordExport stored. If positions 1 to 40 of a load were taken, its position 41 is still
    // new. Both ends of a run are included.
    sql +=
        " AND NOT EXISTS (SELECT 1 FROM export_runs r JOIN exports x ON x.id = r.export_id WHERE x.template_id = ? "
        "AND x.file_name = ? AND r.load_id = a.load_id AND a.position BETWEEN r.from_position AND r.to_position)";
    parameters.push_back(Value::Int(version.id));
    parameters.push_back(Value::Text(f.newFor));
  }
}

// The answers table with the load and the first hand-over of its file.
std::string QuestionnairesFrom(const TemplateVersion& version) {
  // A file may have been handed over more than once, and min(x.id) picks one hand-over; joining
  // them all would repeat each questionnaire and spoil the counts. The left joins keep rows that
  // came without a manifest.
  return " FROM " + QuoteIdentifier(version.answersTable) +
         " a JOIN loads l ON l.id = a.load_id LEFT JOIN handovers h ON h.id = (SELECT min(x.id) "
         "FROM handovers x WHERE x.load_id = a.load_id AND x.state = 'loaded') LEFT JOIN "
         "handover_questionnaires q ON q.handover_id = h.id AND q.position = a.position";
}

}  // namespace

// Accepts a day of 10 characters or a day and time of 19, with a space or a T between them, and
// gives the form with the space, which is how stored dates look. Use normalized only when the
// result is true, since it may be changed before a check fails.
bool NormalizedFilterDate(const std::string& text, std::string& normalized) {
  const char* day = "dddd-dd-dd";
  const char* time = "dddd-dd-dd dd:dd:dd";
  if (text.size() != 10 && text.size() != 19) return false;
  normalized = text;
  if (normalized.size() == 19 && normalized[10] == 'T') normalized[10] = ' ';
  const char* shape = normalized.size() == 10 ? day : time;
  // In the shape a "d" stands for a digit and other characters stand for themselves.
  for (size_t i = 0; i < normalized.size(); ++i)
    if (shape[i] == 'd' ? (normalized[i] < '0' || normalized[i] > '9') : normalized[i] != shape[i]) return false;
  // Both pieces are known to be two digits by now, so stoi cannot throw.
  const int month = std::stoi(normalized.substr(5, 2)), dayOfMonth = std::stoi(normalized.substr(8, 2));
  return month >= 1 && month <= 12 && dayOfMonth >= 1 && dayOfMonth <= 31;
}

bool SurveyStore::CountQuestionnaires(const TemplateVersion& version, int64_t& count, std::string& error,
                                      const QuestionnaireFilter& filter) {
  count = 0;
  auto take = [&](const Row& r) {
    count = r[0].AsInt();
    return false;
  };
  // Without a filter no joins are needed, and the answers table is counted by itself.
  if (filter.Empty())
    return engine_->Query("SELECT count(*) FROM " + QuoteIdentifier(version.answersTable), {}, take, error);
  std::string where;
  std::vector<Value> parameters;
  FilterClauses(version, filter, where, parameters);
  // The condition 1 = 1 is there because each filter clause begins with AND; it keeps the
  // statement valid whichever clauses are present.
  return engine_->Query("SELECT count(*)" + QuestionnairesFrom(version) + " WHERE 1 = 1" + where, parameters, take,
                        error);
}

// Stores an export together with the runs of positions it took, in one transaction. A later export
// with newFor set to this file name skips those runs, so a record with part of its runs missing
// would send questionnaires out twice.
bool SurveyStore::RecordExport(const TemplateVersion& version, const std::string& file, const std::string& filters,
                               int64_t questionnaires, const std::vector<TakenRun>& taken, std::string& error) {
  Engine& e = *engine_;
  if (!e.Begin(error)) return false;
  int64_t id = 0;
  if (!e.Query(
          "INSERT INTO exports (template_id, file_name, filters, questionnaire_count, exported_at) "
          "VALUES (?, ?, ?, ?, ?) RETURNING id",
          {Value::Int(version.id), Value::Text(file), Value::Text(filters), Value::Int(questionnaires),
           Value::Text(NowText())},
          [&](const Row& r) {
            id = r[0].AsInt();
            return true;
          },
          error)) {
    e.Rollback();
    return false;
  }
  // A run is a load and a first and last position, which needs far fewer rows than noting
  // questionnaires one by one.
  for (const TakenRun& run : taken)
    if (!e.Query("INSERT INTO export_runs (export_id, load_id, from_position, to_position) VALUES (?, ?, ?, ?)",
                 {Value::Int(id), Value::Int(run.load), Value::Int(run.from), Value::Int(run.to)}, nullptr, error)) {
      e.Rollback();
      return false;
    }
  if (!e.Commit(error)) {
    e.Rollback();
    return false;
  }
  return true;
}

// Hands the questionnaires to sink in load and file order, with the answers in the order of
// columns. When sink returns false the walk ends early and still counts as a success; false from
// here means a database error.
bool SurveyStore::ForEachQuestionnaire(const TemplateVersion& version, const std::vector<std::string>& columns,
                                       const std::function<bool(const QuestionnaireRow&)>& sink, std::string& error,
                                       const QuestionnaireFilter& filter) {
  // The hand-over fields in HandOverField's order; the manifest is the first
  // that arrived with the questionnaire's file.
  std::string select =
      "SELECT l.file, l.palm_user, l.array_name, a.first_stored, a.last_stored, a.record_hash, h.device_id, "
      "coalesce(h.device_name, h.palm_user), h.sequence, q.status, q.ignored_rules, "
      "replace(q.interview_start, 'T', ' '), replace(q.interview_end, 'T', ' '), q.active_seconds, l.loaded_at, "
      "(SELECT r.decision FROM review_state r WHERE r.template_id = " +
      std::to_string(version.id) + " AND r.load_id = a.load_id AND r.position = a.position)";
  for (const std::string& c : columns) select += ", a." + QuoteIdentifier(c);
  const std::string from = QuestionnairesFrom(version);
  std::string filtered;
  std::vector<Value> filterParameters;
  FilterClauses(version, filter, filtered, filterParameters);
  // One object is refilled for each row, so sink must copy what it wants to keep after it returns.
  QuestionnaireRow q;
  // Where the answers begin in a row: after the five load and date columns and the hand-over
  // fields.
  constexpr size_t Fixed = 5 + HandOverFieldCount;
  auto take = [&](const Row& r) {
    q.file = r[0].text;
    q.palmUser = r[1].text;
    q.arrayName = r[2].text;
    q.firstStored = r[3].text;
    q.lastStored = r[4].text;
    q.handover.assign(r.begin() + 5, r.begin() + Fixed);
    q.answers.assign(r.begin() + Fixed, r.end());
    return sink(q);
  };
  constexpr int Page = 2000;
  if (engine_->IsPostgres()) {
    // One server-side cursor in load and file order, fetched a page at a
    // time: memory stays flat, and the server plans and walks the index once.
    // Inside a snapshot of its own when none is open.
    static std::atomic<int> cursors{0};
    // A new number for each walk, so that one started while another is open on the same connection
    // does not meet a cursor of the same name.
    const std::string cursor = "qern_rows_" + std::to_string(++cursors);
    // A cursor lives inside a transaction. If the caller has one open it is used and left open;
    // otherwise this walk opens its own and ends it.
    const bool own = !engine_->InTransaction();
    if (own && !engine_->BeginSnapshot(error)) return false;
    bool ok = engine_->Query("DECLARE " + cursor + " NO SCROLL CURSOR FOR " + select + ", a.load_id, a.position" +
                                 from + " WHERE 1 = 1" + filtered + " ORDER BY a.load_id, a.position",
                             filterParameters, nullptr, error);
    for (bool more = ok; more;) {
      int64_t rows = 0;
      bool stopped = false;
      ok = engine_->Query(
          "FETCH FORWARD " + std::to_string(Page) + " FROM " + cursor, {},
          [&](const Row& r) {
            ++rows;
            q.loadId = r[r.size() - 2].AsInt();
            q.position = r.back().AsInt();
            // The load id and position were added for the walk and are cut off, so that they do
            // not end up among the answers.
            stopped = !take(Row(r.begin(), r.end() - 2));
            return !stopped;
          },
          error);
      // A page that is not full is the last. With exactly 4000 rows, a third fetch finds none and
      // ends the loop.
      more = ok && !stopped && rows == Page;
    }
    // After an error PostgreSQL refuses further statements in the transaction, so the cursor is
    // closed only when the walk went well.
    if (ok) ok = engine_->Execute("CLOSE " + cursor, error);
    // The walk only reads, so ending its own snapshot with a rollback loses nothing.
    if (own) engine_->Rollback();
    return ok;
  }
  // Pages in load and file order (the index on load_id, position), so that
  // memory stays flat however many there are.
  int64_t afterLoad = 0, afterPosition = 0;
  for (;;) {
    int64_t rows = 0;
    bool stopped = false;
    std::vector<Value> parameters = {Value::Int(afterLoad), Value::Int(afterPosition)};
    // The two page marks come first, as their question marks stand before those of the filter. The
    // id in the select list is written out as a number for the same reason: a parameter there
    // would come before both.
    parameters.insert(parameters.end(), filterParameters.begin(), filterParameters.end());
    if (!engine_->Query(
            select + ", a.load_id, a.position" + from + " WHERE (a.load_id, a.position) > (?, ?)" + filtered +
                " ORDER BY a.load_id, a.position LIMIT " + std::to_string(Page),
            parameters,
            [&](const Row& r) {
              ++rows;
              // Moved on before sink sees the row, so the next page begins after the last row read
              // and none is repeated or left out.
              afterLoad = r[r.size() - 2].AsInt();
              afterPosition = r.back().AsInt();
              q.loadId = afterLoad;
              q.position = afterPosition;
              Row copy(r.begin(), r.end() - 2);
              if (!take(copy)) {
                stopped = true;
                return false;
              }
              return true;
            },
            error))
      return false;
    if (stopped || rows < Page) return true;
  }
}

// Only PostgreSQL is asked; with the other engine the answer is false and no query is run.
bool SurveyStore::IsStandby(bool& standby, std::string& error) {
  standby = false;
  if (!engine_->IsPostgres()) return true;
  return engine_->Query(
      "SELECT pg_is_in_recovery()", {},
      [&](const Row& r) {
        standby = r[0].AsInt() != 0;
        return false;
      },
      error);
}

// Measures in bytes and not characters, so non-ASCII text in UTF-8 counts for more than its
// letters. The engine supplies the expression for the length.
bool SurveyStore::LongestText(const TemplateVersion& version, const std::string& column, int64_t& bytes,
                              std::string& error) {
  bytes = 0;
  return engine_->Query(
      "SELECT max(" + engine_->ByteLength(QuoteIdentifier(column)) + ") FROM " + QuoteIdentifier(version.answersTable),
      {},
      [&](const Row& r) {
        bytes = r[0].AsInt();
        return false;
      },
      error);
}

// Counts questionnaires by template, array, Palm user and day. Each version has a table of its
// own, so there is one query per version, and two versions of one template give separate lines
// under the same name. On an error, lines may hold the versions done so far.
bool SurveyStore::ReportLines(std::vector<ReportLine>& lines, std::string& error) {
  lines.clear();
  std::vector<TemplateVersion> versions;
  if (!Templates(versions, error)) return false;
  for (const TemplateVersion& v : versions) {
    // The day is the first 10 characters of the stored date, YYYY-MM-DD. Grouping by that piece,
    // and not by the full time, is what puts a day's questionnaires on one line.
    if (!engine_->Query(
            "SELECT l.array_name, l.palm_user, substr(a.first_stored, 1, 10), count(*) FROM " +
                QuoteIdentifier(v.answersTable) +
                " a JOIN loads l ON l.id = a.load_id GROUP BY l.array_name, l.palm_user, "
                "substr(a.first_stored, 1, 10) ORDER BY 1, 2, 3",
            {},
            [&](const Row& r) {
              lines.push_back({v.name, r[0].text, r[1].text, r[2].text, r[3].AsInt()});
              return true;
            },
            error))
      return false;
  }
  return true;
}

}  // namespace store
