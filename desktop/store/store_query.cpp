// What the survey store answers: the template versions and their questions,
// classifier values, the answers' layout, and the questionnaires as the
// export and the report read them, filtered, counted and recorded.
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

// Reads back what registration and loading put into the store's tables. A caller takes a version
// from Templates and Questions fills in its questions; LayoutOf joins both into a cached
// description of the answers' columns and byte offsets. Counting and reading questionnaires share
// one FROM clause and one set of filter clauses, so that a filter means the same rows to both.
// RecordExport notes the runs an export took, and the newFor filter later leaves those runs out.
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

// Needs version.id and version.naming. The first read makes the list in number order; the other
// three find their question at number - 1, which holds because RegisterTemplate numbers questions
// from 1 without gaps. A failed later read leaves the list partly filled, so it counts only when
// the result is true.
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
               // Keeps each former name once and leaves out the current one. With namings q1, age,
               // q1 and the third in force, the read sees the first two: q1 equals the current
               // column, so only age is kept.
               if (r[1].text != q.column &&
                   std::find(q.earlierColumns.begin(), q.earlierColumns.end(), r[1].text) == q.earlierColumns.end())
                 q.earlierColumns.push_back(r[1].text);
               return true;
             },
             error) &&
         engine_->Query(
             "SELECT number, code, cause FROM template_missing_codes WHERE template_id = ? ORDER BY number, code", {id},
             [&](const Row& r) {
               size_t n = static_cast<size_t>(r[0].AsInt());
               if (n < 1 || n > version.questions.size()) return true;
               StoredQuestion& q = version.questions[n - 1];
               (r[2].text == "d" ? q.dontKnowCodes : q.refusedCodes).push_back(static_cast<int32_t>(r[1].AsInt()));
               return true;
             },
             error);
}

// Matches the name through the database's lower() and takes the newest registration, as ids
// descend and the callback stops at the first row. An unknown name is no error: the result is true
// and values is empty.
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
  if (!id) return true;
  return engine_->Query(
      "SELECT code, value FROM classifier_values WHERE classifier_id = ? ORDER BY position", {Value::Int(id)},
      [&](const Row& r) {
        values.push_back({static_cast<int32_t>(r[0].AsInt()), r[1].text});
        return true;
      },
      error);
}

// Hands out a pointer into layouts_, not a copy. It ends with the entry, which RenameColumns
// erases, so callers should not keep it across a registration.
bool SurveyStore::LayoutOf(const TemplateVersion& version, const Layout*& layout, std::string& error) {
  // A version's questions never change once registered, its names only with
  // a new naming: layouts are kept while the naming stands.
  auto cached = layouts_.find(version.id);
  if (cached != layouts_.end() && cached->second.version.naming == version.naming) {
    layout = &cached->second;
    return true;
  }
  Layout l;
  l.version = version;
  if (!Questions(l.version, error)) return false;
  // Seven fixed columns come before the answers; each question adds its column and, if it has one,
  // its comment column right after. Three questions, the second commented, make 7 + 4 = 11 names,
  // but three entries each in questions, codes, offsets and commented.
  l.columns = {"load_id", "position", "first_stored", "last_stored", "record_hash", "occurrence", "other_texts"};
  for (const StoredQuestion& q : l.version.questions) {
    exchange::ArrayQuestion a;
    a.type = exchange::ArrayTypeOf(q.type);
    std::vector<int32_t> codes;
    for (const StoredAlternative& alt : q.alternatives) {
      a.largestAlternativeKod = std::max(a.largestAlternativeKod, alt.code);
      codes.push_back(alt.code);
    }
    l.questions.push_back(a);
    l.codes.push_back(std::move(codes));
    // An offset is the sum of the sizes before it: fields of 2, 4 and 1 bytes start at 0, 2 and 6
    // and make 7 bytes.
    l.offsets.push_back(l.answerBytes);
    l.answerBytes += static_cast<size_t>(exchange::ArrayFieldSize(a.type, a.largestAlternativeKod));
    l.columns.push_back(q.column);
    l.commented.push_back(!q.commentColumn.empty());
    if (l.commented.back()) l.columns.push_back(q.commentColumn);
  }
  layout = &(layouts_[version.id] = std::move(l));
  return true;
}

namespace {

// The filter as SQL over the answers table `a`, its load `l` and its first
// hand-over `h`: " AND ..." clauses and their parameters.
void FilterClauses(const TemplateVersion& version, const QuestionnaireFilter& f, std::string& sql,
                   std::vector<Value>& parameters) {
  // Each clause adds its placeholders and parameters in the same order, because they are matched
  // by place. A day given as since sorts before that day's times, being their prefix, so the whole
  // day is taken in. Rows with a NULL first_stored fall out once either bound is set.
  if (!f.since.empty()) {
    sql += " AND a.first_stored >= ?";
    parameters.push_back(Value::Text(f.since));
  }
  // With a day of 10 characters the clause compares substr(a.first_stored, 1, 10), so 23:59 on
  // that day is still inside. Comparing the whole text would drop the day itself.
  if (!f.until.empty()) {
    // A day, or a time, taken whole: its prefix compared.
    sql += " AND substr(a.first_stored, 1, " + std::to_string(f.until.size()) + ") <= ?";
    parameters.push_back(Value::Text(f.until));
  }
  // The load's own Palm user lets a device be found where the file has no hand-over. One text
  // fills four placeholders.
  if (!f.device.empty()) {
    sql += " AND (h.device_id = ? OR h.device_name = ? OR l.palm_user = ? OR h.palm_user = ?)";
    for (int i = 0; i < 4; ++i) parameters.push_back(Value::Text(f.device));
  }
  if (!f.arrayName.empty()) {
    sql += " AND l.array_name = ?";
    parameters.push_back(Value::Text(f.arrayName));
  }
  if (f.load) {
    sql += " AND a.load_id = ?";
    parameters.push_back(Value::Int(f.load));
  }
  // Leaves out what earlier exports of this version to the same file name took. Both ends of a run
  // count: after a run of load 7 from 1 to 40, position 40 is skipped and 41 comes through.
  if (!f.newFor.empty()) {
    sql +=
        " AND NOT EXISTS (SELECT 1 FROM export_runs r JOIN exports x ON x.id = r.export_id WHERE x.template_id = ? "
        "AND x.file_name = ? AND r.load_id = a.load_id AND a.position BETWEEN r.from_position AND r.to_position)";
    parameters.push_back(Value::Int(version.id));
    parameters.push_back(Value::Text(f.newFor));
  }
}

// The answers table with the load and the first hand-over of its file.
std::string QuestionnairesFrom(const TemplateVersion& version) {
  // FilterClauses and the select list of ForEachQuestionnaire rely on the aliases a, l, h and q.
  // The subquery picks the loaded hand-over with the smallest id, so that a file handed over twice
  // does not repeat its questionnaires. The LEFT JOINs keep questionnaires without a hand-over,
  // with NULL in those columns.
  return " FROM " + QuoteIdentifier(version.answersTable) +
         " a JOIN loads l ON l.id = a.load_id LEFT JOIN handovers h ON h.id = (SELECT min(x.id) "
         "FROM handovers x WHERE x.load_id = a.load_id AND x.state = 'loaded') LEFT JOIN "
         "handover_questionnaires q ON q.handover_id = h.id AND q.position = a.position";
}

}  // namespace

// Takes a day of 10 characters or a day and time of 19, and turns a T between them into a space,
// since FilterClauses compares plain text. normalized is written before the checks, so it counts
// only when the result is true.
bool NormalizedFilterDate(const std::string& text, std::string& normalized) {
  const char* day = "dddd-dd-dd";
  const char* time = "dddd-dd-dd dd:dd:dd";
  if (text.size() != 10 && text.size() != 19) return false;
  normalized = text;
  if (normalized.size() == 19 && normalized[10] == 'T') normalized[10] = ' ';
  const char* shape = normalized.size() == 10 ? day : time;
  for (size_t i = 0; i < normalized.size(); ++i)
    if (shape[i] == 'd' ? (normalized[i] < '0' || normalized[i] > '9') : normalized[i] != shape[i]) return false;
  const int month = std::stoi(normalized.substr(5, 2)), dayOfMonth = std::stoi(normalized.substr(8, 2));
  return month >= 1 && month <= 12 && dayOfMonth >= 1 && dayOfMonth <= 31;
}

// Without a filter the answers table alone is counted, which spares the joins; with one, the count
// uses the same FROM and clauses as ForEachQuestionnaire.
bool SurveyStore::CountQuestionnaires(const TemplateVersion& version, int64_t& count, std::string& error,
                                      const QuestionnaireFilter& filter) {
  count = 0;
  auto take = [&](const Row& r) {
    count = r[0].AsInt();
    return false;
  };
  if (filter.Empty())
    return engine_->Query("SELECT count(*) FROM " + QuoteIdentifier(version.answersTable), {}, take, error);
  std::string where;
  std::vector<Value> parameters;
  FilterClauses(version, filter, where, parameters);
  return engine_->Query("SELECT count(*)" + QuestionnairesFrom(version) + " WHERE 1 = 1" + where, parameters, take,
                        error);
}

// The export and its runs go in as one transaction, so that newFor does not meet an export with
// only part of its runs.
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

// Gives sink the matching questionnaires in load and position order, their answers in the order of
// columns. A sink that returns false ends the read early, which is still a success. One
// QuestionnaireRow is refilled for each row, so sink must copy what it keeps.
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
  // The select list holds no placeholders, the version's id being written into it, so the filter's
  // parameters keep their places.
  for (const std::string& c : columns) select += ", a." + QuoteIdentifier(c);
  const std::string from = QuestionnairesFrom(version);
  std::string filtered;
  std::vector<Value> filterParameters;
  FilterClauses(version, filter, filtered, filterParameters);
  QuestionnaireRow q;
  // The select names eleven columns from a.record_hash to the review decision. HandOverFieldCount
  // has to match them, or answers would start at the wrong column.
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
    const std::string cursor = "qern_rows_" + std::to_string(++cursors);
    // A cursor declared this way lives only inside a transaction. One the caller already has open
    // is used and left open.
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
            // load_id and position were added after the answers; they are cut off here so that
            // take finds only answers behind the fixed columns.
            q.loadId = r[r.size() - 2].AsInt();
            q.position = r.back().AsInt();
            stopped = !take(Row(r.begin(), r.end() - 2));
            return !stopped;
          },
          error);
      // A short page is the last. 4500 rows come as 2000, 2000 and 500; with exactly 4000 a third
      // fetch returns nothing and ends the loop.
      more = ok && !stopped && rows == Page;
    }
    // After an error PostgreSQL refuses further statements in the transaction, so CLOSE is sent
    // only when all went well, and error keeps the first cause.
    if (ok) ok = engine_->Execute("CLOSE " + cursor, error);
    if (own) engine_->Rollback();
    return ok;
  }
  // Pages in load and file order (the index on load_id, position), so that
  // memory stays flat however many there are.
  int64_t afterLoad = 0, afterPosition = 0;
  // Each page starts after the last pair read, so late pages need not walk over earlier rows.
  // After (3, 2000) comes (3, 2001) or the first row of a later load; the start (0, 0) lets in the
  // loads from id 1 up.
  for (;;) {
    int64_t rows = 0;
    bool stopped = false;
    // The pair's placeholders stand before the filter's in the text, so its values come first.
    std::vector<Value> parameters = {Value::Int(afterLoad), Value::Int(afterPosition)};
    parameters.insert(parameters.end(), filterParameters.begin(), filterParameters.end());
    if (!engine_->Query(
            select + ", a.load_id, a.position" + from + " WHERE (a.load_id, a.position) > (?, ?)" + filtered +
                " ORDER BY a.load_id, a.position LIMIT " + std::to_string(Page),
            parameters,
            [&](const Row& r) {
              ++rows;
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

// The length is in bytes, not characters: five Cyrillic letters are ten bytes in UTF-8. The column
// is quoted into the text because an identifier cannot be a parameter.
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

}  // namespace store
