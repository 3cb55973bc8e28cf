// Registering templates and classifiers in the survey store: each version
// once, its questions and answer columns, the missing codes, the renames of
// columns, and the classifier's values.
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

#include "desktop/store/store.h"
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

// Turns template and classifier definitions into rows and, for a template, into an answers table
// of its own. Both are known by their name and a hash of their content, so registering the same
// content again finds the stored entry instead of adding one. RegisterTemplate checks everything
// it can before it opens a transaction, then either adds a version or brings the names and missing
// codes of the existing one up to date. InsertMissingCodes and RenameColumns work inside that
// transaction and leave commit and rollback to it.
void AppendText(std::string& out, const std::string& text) {
  // The length goes first, low byte before high: 300 is 0x012C and gives 0x2C, 0x01. It marks
  // where a text ends, so that neighbouring texts cannot run together in the hash. Another layout
  // would change the hashes, and classifiers already stored would no longer be recognised.
  out += static_cast<char>(text.size() & 0xFF);
  out += static_cast<char>((text.size() >> 8) & 0xFF);
  out += text;
}

// Expects the type as ArrayTypeOf gives it, not the question's raw type. Types not named here get
// whole numbers.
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

// Returns with registration.added set for a new version, with renamed set when an existing one got
// other column names, and with neither when the version was there under the same names. The id and
// number are filled in before the commit, so they count only when the result is true. Empty
// variables mean default names for a new version and no change of names for an existing one.
bool SurveyStore::RegisterTemplate(const exchange::TemplateDefinition& t, int codePage,
                                   const std::vector<std::string>& variables, Registration& registration,
                                   std::string& error, const std::string& language) {
  registration = Registration();
  if (!language.empty() && KnownLanguage(language).empty()) {
    error = "the language '" + language + "' is none of English, Russian, Ukrainian and German";
    return false;
  }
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
  if (!CheckVariableNames(t, variables, names, problems)) {
    error.clear();
    for (const VariableProblem& p : problems) error += (error.empty() ? "" : "; ") + p.Text();
    return false;
  }
  // A question with a comment takes two columns: 800 questions, 750 of them commented, need 1550
  // and are refused.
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
  const std::string name = Utf8(t.name, codePage);
  int answerBytes = 0;
  for (const exchange::ArrayQuestion& q : exchange::ArrayQuestionsOf(t))
    answerBytes += exchange::ArrayFieldSize(q.type, q.largestAlternativeKod);

  Engine& e = *engine_;
  if (!e.Begin(error)) return false;
  auto fail = [&]() {
    e.Rollback();
    return false;
  };
  // Comes before the look-ups, because what they find decides what the rest of the transaction
  // writes.
  if (!e.LockSchema(error)) return fail();
  bool existing = false;
  int versionNumber = 0;
  // Name and content hash together make a version. When none matches, the second query numbers the
  // new one within its name: 1 for a name not seen before, 3 after versions 1 and 2.
  if (!e.Query(
          "SELECT id, version_number FROM templates WHERE name = ? AND content_hash = ?",
          {Value::Text(name), Value::Text(hash)},
          [&](const Row& r) {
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
             versionNumber = static_cast<int>(r[0].AsInt());
             return false;
           },
           error)))
    return fail();
  if (existing) {
    // The same template: only its variable names may have changed.
    std::vector<TemplateVersion> versions;
    TemplateVersion* found = nullptr;
    if (!variables.empty()) {
      if (!Templates(versions, error)) return fail();
      for (TemplateVersion& v : versions)
        if (v.id == registration.id) found = &v;
    }
    // found stays null when no variable names were given, and the comparison below is then
    // skipped.
    if (found && !Questions(*found, error)) return fail();
    bool same = true;
    for (size_t i = 0; found && i < columns.size() && i < found->questions.size(); ++i)
      same = same && found->questions[i].column == columns[i] && found->questions[i].commentColumn == commentColumns[i];
    // A definition that names missing codes gives them to the version (the
    // template file, and so the version, is the same without them).
    bool coded = false;
    for (const exchange::QuestionDefinition& q : t.questions)
      coded = coded || !q.dontKnowCodes.empty() || !q.refusedCodes.empty();
    // The new codes replace the whole stored set. A definition without codes leaves the stored
    // ones alone instead of clearing them.
    if (coded) {
      if (!e.Query("DELETE FROM template_missing_codes WHERE template_id = ?", {Value::Int(registration.id)}, nullptr,
                   error) ||
          !InsertMissingCodes(e, registration.id, t, error))
        return fail();
    }
    // No renaming is needed here. Without codes nothing has been written, so the transaction is
    // simply dropped and the call succeeds; with codes the replaced set must be committed. fail()
    // returns false, so a failed commit rolls back and gives false.
    if (!found || same) {
      if (!coded) {
        e.Rollback();
        return true;
      }
      return e.Commit(error) || fail();
    }
    if (!RenameColumns(*found, columns, commentColumns, error) || !e.Commit(error)) return fail();
    registration.renamed = true;
    return true;
  }
  registration.number = versionNumber;
  // The table's name is made from the id, which exists only after this insert, so answers_table
  // starts empty and is filled in just below. Id 12 gives answers_12.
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

  std::vector<Row> questions, alternatives, intervals, rules, conditions;
  // PostgreSQL: no numbered key (an index every loader appends to, and
  // nothing reads it), and parts by the hash of the identity (AnswerParts).
  std::string ddl =
      "CREATE TABLE " + QuoteIdentifier(table) + " (" +
      (e.IsPostgres() ? "" : std::string("id ") + e.IdColumn() + ", ") +
      "load_id BIGINT NOT NULL REFERENCES loads (id), position INTEGER NOT NULL, "
      "first_stored TEXT, last_stored TEXT, record_hash TEXT NOT NULL, occurrence INTEGER NOT NULL DEFAULT 1, "
      "other_texts TEXT";
  for (size_t i = 0; i < t.questions.size(); ++i) {
    const exchange::QuestionDefinition& q = t.questions[i];
    // Numbers count from 1, and Questions relies on it when it looks up a question at number - 1.
    const int64_t number = static_cast<int64_t>(i) + 1;
    ddl += ", " + QuoteIdentifier(columns[i]) + " " + ColumnType(exchange::ArrayTypeOf(q.type));
    if (!commentColumns[i].empty()) ddl += ", " + QuoteIdentifier(commentColumns[i]) + " TEXT";
    // The values stand in the order of the column names given to InsertPlain for
    // template_questions below; a change to one needs the same change to the other.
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
    // The position runs on over both lists, valid ranges first. Two valid ranges and one
    // navigation range get positions 0, 1 and 2, with navigation 0, 0 and 1. A missing bound is
    // stored as NULL.
    int64_t position = 0;
    for (int list = 0; list < 2; ++list)
      for (const exchange::IntervalDefinition& r : list ? q.navigationRanges : q.validRanges)
        intervals.push_back({id, Value::Int(number), Value::Int(position++), Value::Int(list),
                             r.from ? Value::Real(*r.from) : Value::Null(), r.to ? Value::Real(*r.to) : Value::Null(),
                             Value::Int(r.navItemCode)});
  }
  // The same record may be stored more than once, told apart by its occurrence. PostgreSQL wants
  // the partition column inside every unique key of a partitioned table, so record_hash has to
  // stay in this one.
  ddl += ", UNIQUE (record_hash, occurrence))";
  if (e.IsPostgres()) ddl += " PARTITION BY HASH (record_hash)";
  // Naming 1 holds the names the version starts with. RenameColumns adds the next ones, and
  // Questions reads those before the current one as earlier names.
  std::vector<Row> naming;
  for (size_t i = 0; i < columns.size(); ++i)
    naming.push_back({id, Value::Int(1), Value::Int(static_cast<int64_t>(i) + 1), Value::Text(columns[i]),
                      commentColumns[i].empty() ? Value::Null() : Value::Text(commentColumns[i]),
                      Value::Text(NowText())});
  for (size_t r = 0; r < t.rules.size(); ++r) {
    const exchange::RuleDefinition& rule = t.rules[r];
    rules.push_back({id, Value::Int(static_cast<int64_t>(r) + 1), Value::Int(rule.status),
                     Value::Text(Utf8(rule.message, codePage))});
    for (size_t c = 0; c < rule.conditions.size(); ++c) {
      const exchange::ConditionDefinition& cond = rule.conditions[c];
      std::string list;
      // Several values become one text with spaces between, such as "3 5 9"; no values give an
      // empty text.
      for (uint16_t v : cond.values) list += (list.empty() ? "" : " ") + std::to_string(v);
      conditions.push_back({id, Value::Int(static_cast<int64_t>(r) + 1), Value::Int(static_cast<int64_t>(c)),
                            Value::Int(cond.itemCode), Value::Int(cond.itemCode2), Value::Int(cond.op),
                            Value::Real(cond.value), Value::Text(list)});
    }
  }
  // The first step that fails skips the rest, and the rollback takes back the rows and the new
  // table alike, as both databases create tables inside transactions. The parts and the index need
  // the table, so they follow it. The index on load and position serves the order in which
  // ForEachQuestionnaire reads.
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

// Stores don't-know codes with cause "d" and refused codes with "r", which Questions uses to sort
// them again. It only adds, so RegisterTemplate deletes the old set first for an existing version.
// With no codes it succeeds without touching the database.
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

// Must run inside the caller's transaction, since a failure halfway leaves some columns under
// temporary names until the rollback. version must come with its questions read, and both name
// lists need one entry for each question.
bool SurveyStore::RenameColumns(const TemplateVersion& version, const std::vector<std::string>& columns,
                                const std::vector<std::string>& commentColumns, std::string& error) {
  Engine& e = *engine_;
  const std::string table = QuoteIdentifier(version.answersTable);
  // Through names of their own first, so that two questions may swap names.
  std::vector<std::pair<std::string, std::string>> renames;  // from, to
  for (size_t i = 0; i < columns.size(); ++i) {
    const StoredQuestion& q = version.questions[i];
    if (q.column != columns[i]) renames.push_back({q.column, columns[i]});
    if (q.commentColumn != commentColumns[i]) renames.push_back({q.commentColumn, commentColumns[i]});
  }
  // To swap a and b, a becomes qern_renaming_0 and b qern_renaming_1, then the first becomes b and
  // the second a. Renaming a straight to b would fail, as b is still taken.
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
  const int naming = version.naming + 1;
  const Value id = Value::Int(version.id);
  std::vector<Row> rows;
  // Every question is written again, also one whose name stays, so that each naming in
  // template_namings is complete by itself.
  for (size_t i = 0; i < columns.size(); ++i) {
    const Value number = Value::Int(static_cast<int64_t>(i) + 1);
    const Value comment = commentColumns[i].empty() ? Value::Null() : Value::Text(commentColumns[i]);
    // NULL stands for the default name, so only names that differ from it are kept as the
    // variable.
    const Value variable =
        columns[i] == DefaultVariableName(static_cast<int>(i) + 1) ? Value::Null() : Value::Text(columns[i]);
    if (!e.Query("UPDATE template_questions SET column_name = ?, comment_column = ?, variable = ? "
                 "WHERE template_id = ? AND number = ?",
                 {Value::Text(columns[i]), comment, variable, id, number}, nullptr, error))
      return false;
    rows.push_back({id, Value::Int(naming), number, Value::Text(columns[i]), comment, Value::Text(NowText())});
  }
  // The cached layout holds the old column names. If the caller rolls back after this, LayoutOf
  // merely builds it again.
  layouts_.erase(version.id);
  return e.Query("UPDATE templates SET naming = ? WHERE id = ?", {Value::Int(naming), id}, nullptr, error) &&
         e.InsertPlain("template_namings",
                       {"template_id", "naming", "number", "column_name", "comment_column", "registered_at"}, rows,
                       error);
}

// The hash covers the name and the entries in their order, as the bytes came and before they are
// turned into UTF-8. Other values, codes or order under the same name therefore count as other
// content, and ClassifierValues then goes by the newest.
bool SurveyStore::RegisterClassifier(const exchange::ClassifierDefinition& c, int codePage, Registration& registration,
                                     std::string& error) {
  registration = Registration();
  std::string content;
  AppendText(content, c.name);
  for (const exchange::ClassifierEntryDefinition& entry : c.entries) {
    // Code 12 with the value "abc" adds "12:", the length bytes 3 and 0, then "abc".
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
  // On a conflict the insert returns no row, so the callback does not run and added stays false.
  // That is how a classifier already stored is told from a new one.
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
    e.Rollback();
    return true;
  }
  // The position keeps the definition's order, which ClassifierValues sorts by.
  std::vector<Row> rows;
  for (size_t i = 0; i < c.entries.size(); ++i)
    rows.push_back({Value::Int(registration.id), Value::Int(static_cast<int64_t>(i)), Value::Int(c.entries[i].code),
                    Value::Text(Utf8(c.entries[i].value, codePage))});
  if (!e.InsertPlain("classifier_values", {"classifier_id", "position", "code", "value"}, rows, error) ||
      !e.Commit(error))
    return fail();
  return true;
}

}  // namespace store
