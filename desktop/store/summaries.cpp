// The summary tables the supervisor's pages read: questionnaires per day,
// device, Palm user and array, and the questionnaires flagged by their
// hand-over's paradata or by answers their template does not allow. They are
// kept by the load in its own transaction, from the rows of that one load (the
// answers table's index on load_id), so that no page ever counts the answers
// themselves.
#include "desktop/store/summaries.h"

#include <iterator>
#include <map>
#include <vector>

#include "exchange/question_types.h"

namespace store {

namespace {

// The device of the load's first hand-over, and that hand-over; "" and 0 without one.
std::string DeviceOfLoad(Engine& e, int64_t loadId, int64_t& handover, std::string& error, bool& ok) {
  std::string device;
  handover = 0;
  ok = e.Query(
      "SELECT device_id, id FROM handovers WHERE load_id = ? ORDER BY id LIMIT 1", {Value::Int(loadId)},
      [&](const Row& r) {
        device = r[0].text;
        handover = r[1].AsInt();
        return false;
      },
      error);
  return device;
}

// One check of one question's answers: the SQL condition that flags a value,
// its parameters, and the column it reads.
struct ValueCheck {
  const char* kind;
  std::string column, condition;
  std::vector<Value> params;
};

// The checks of a template version's answers against its own definition:
// numbers outside every valid interval of their question, codes that are
// neither among the question's alternatives nor in its classifier (the latest
// registered version of it; a classifier not registered yet checks nothing).
bool ValueChecks(Engine& e, int64_t templateId, std::vector<ValueCheck>& checks, std::string& error) {
  struct Question {
    int type = 0;
    std::string column, classifier;
    std::vector<int64_t> codes;
    std::vector<std::pair<Value, Value>> intervals;
  };
  std::map<int64_t, Question> questions;
  const Value id = Value::Int(templateId);
  if (!e.Query(
          "SELECT number, type, column_name, coalesce(classifier, '') FROM template_questions WHERE template_id = ?",
          {id},
          [&](const Row& r) {
            Question& q = questions[r[0].AsInt()];
            q.type = static_cast<int>(r[1].AsInt());
            q.column = r[2].text;
            q.classifier = r[3].text;
            return true;
          },
          error) ||
      !e.Query(
          "SELECT number, code FROM template_alternatives WHERE template_id = ? ORDER BY number, position", {id},
          [&](const Row& r) {
            questions[r[0].AsInt()].codes.push_back(r[1].AsInt());
            return true;
          },
          error) ||
      !e.Query(
          "SELECT number, rng_from, rng_to FROM template_intervals WHERE template_id = ? AND navigation = 0 "
          "ORDER BY number, position",
          {id},
          [&](const Row& r) {
            questions[r[0].AsInt()].intervals.push_back({r[1], r[2]});
            return true;
          },
          error))
    return false;
  for (auto& [number, q] : questions) {
    const std::string c = "a." + QuoteIdentifier(q.column);
    const auto type = static_cast<uint8_t>(q.type);
    ValueCheck check{"unknown-code", q.column, "", {}};
    auto codeList = [](const std::vector<int64_t>& codes) {
      std::string list;
      for (int64_t code : codes) list += (list.empty() ? "" : ", ") + std::to_string(code);
      return list;
    };
    if (exchange::HasIntervals(type)) {
      if (exchange::IsType(type, exchange::QuestionType::Text) || q.intervals.empty()) continue;
      check.kind = "out-of-interval";
      std::string inside;
      for (const auto& [from, to] : q.intervals) {
        if (from.IsNull() && to.IsNull()) {
          inside.clear();  // an interval open on both sides takes every number
          break;
        }
        std::string one;
        if (!from.IsNull()) {
          one = c + " >= ?";
          check.params.push_back(from);
        }
        if (!to.IsNull()) {
          one += (one.empty() ? "" : " AND ") + c + " <= ?";
          check.params.push_back(to);
        }
        inside += (inside.empty() ? "(" : " OR (") + one + ")";
      }
      if (inside.empty()) continue;
      check.condition = c + " IS NOT NULL AND NOT (" + inside + ")";
    } else if (exchange::IsType(type, exchange::QuestionType::YesNo) ||
               exchange::IsType(type, exchange::QuestionType::YesNoDontKnow)) {
      // Their codes are fixed; 0 and 255 are no answer.
      check.condition = c + " IS NOT NULL AND " + c + " NOT IN (0, 255, 1, 2" +
                        (exchange::IsType(type, exchange::QuestionType::YesNo) ? ")" : ", 3)");
    } else if (exchange::IsType(type, exchange::QuestionType::MultipleChoice)) {
      // The chosen codes as one text ("1 4 7"): what is left once every
      // alternative's code is taken out is a code the question does not have.
      std::string rest = "' ' || " + c + " || ' '";
      for (int64_t code : q.codes) rest = "replace(" + rest + ", ' " + std::to_string(code) + " ', ' ')";
      check.condition = c + " IS NOT NULL AND trim(" + rest + ") <> ''";
    } else if (exchange::HasAlternatives(type)) {
      check.condition =
          c + " IS NOT NULL" + (q.codes.empty() ? "" : " AND " + c + " NOT IN (" + codeList(q.codes) + ")");
    } else {
      int64_t classifier = 0;
      if (!e.Query(
              "SELECT id FROM classifiers WHERE lower(name) = lower(?) ORDER BY id DESC", {Value::Text(q.classifier)},
              [&](const Row& r) {
                classifier = r[0].AsInt();
                return false;
              },
              error))
        return false;
      if (!classifier) continue;
      check.condition =
          c + " IS NOT NULL AND " + c +
          " NOT IN (SELECT code FROM classifier_values WHERE classifier_id = " + std::to_string(classifier) + ")";
    }
    checks.push_back(std::move(check));
  }
  return true;
}

// The answers of load `loadId` that fail their checks, one flag per answer.
bool FlagValues(Engine& e, int64_t templateId, const std::string& answers, int64_t loadId, const std::string& device,
                std::string& error) {
  std::vector<ValueCheck> checks;
  if (!ValueChecks(e, templateId, checks, error)) return false;
  if (checks.empty()) return true;
  if (e.IsPostgres()) {
    // The load's rows read once, each check a value of the row: a compound
    // SELECT reads them once per check, in every part of the table, and
    // took longer to plan than the load's COPY to run.
    std::string sql =
        "INSERT INTO questionnaire_flags (template_id, load_id, position, device_id, kind, detail) SELECT CAST(? AS "
        "BIGINT), a.load_id, a.position, CAST(? AS TEXT), f.kind, f.detail FROM " +
        answers + " a CROSS JOIN LATERAL (VALUES ";
    std::vector<Value> params = {Value::Int(templateId), Value::Text(device)};
    for (size_t i = 0; i < checks.size(); ++i) {
      const ValueCheck& k = checks[i];
      sql += std::string(i ? ", " : "") + "('" + k.kind + "', CASE WHEN " + k.condition +
             " THEN CAST(? AS TEXT) || CAST(a." + QuoteIdentifier(k.column) + " AS TEXT) END)";
      params.insert(params.end(), k.params.begin(), k.params.end());
      params.push_back(Value::Text(k.column + " = "));
    }
    sql += ") f (kind, detail) WHERE a.load_id = ? AND f.detail IS NOT NULL";
    params.push_back(Value::Int(loadId));
    return e.Query(sql, params, nullptr, error);
  }
  // In statements of some checks each (SQLite takes at most 500 parts in one compound SELECT).
  constexpr size_t PerStatement = 100;
  for (size_t first = 0; first < checks.size(); first += PerStatement) {
    std::string sql = "INSERT INTO questionnaire_flags (template_id, load_id, position, device_id, kind, detail) ";
    std::vector<Value> params;
    for (size_t i = first; i < checks.size() && i < first + PerStatement; ++i) {
      const ValueCheck& k = checks[i];
      if (i > first) sql += " UNION ALL ";
      sql += "SELECT CAST(? AS BIGINT), a.load_id, a.position, CAST(? AS TEXT), '" + std::string(k.kind) +
             "', CAST(? AS TEXT) || CAST(a." + QuoteIdentifier(k.column) + " AS TEXT) FROM " + answers +
             " a WHERE a.load_id = ? AND " + k.condition;
      params.insert(params.end(),
                    {Value::Int(templateId), Value::Text(device), Value::Text(k.column + " = "), Value::Int(loadId)});
      params.insert(params.end(), k.params.begin(), k.params.end());
    }
    if (!e.Query(sql, params, nullptr, error)) return false;
  }
  return true;
}

}  // namespace

bool UpdateSummaries(Engine& e, int64_t templateId, const std::string& answersTable, int64_t loadId,
                     std::string& error) {
  bool ok = false;
  int64_t handover = 0;
  const std::string device = DeviceOfLoad(e, loadId, handover, error, ok);
  if (!ok) return false;
  const std::string answers = QuoteIdentifier(answersTable);
  // What manifests named and the store lacked, this load may have brought;
  // what it brought without a manifest, none names yet (a loaded manifest's
  // questionnaires are all in the store, so none of them is new here).
  if (!e.Query("DELETE FROM reconcile_missing WHERE template_id = ? AND record_hash IN (SELECT record_hash FROM " +
                   answers + " WHERE load_id = ?)",
               {Value::Int(templateId), Value::Int(loadId)}, nullptr, error))
    return false;
  if (device.empty() &&
      (!e.Query("INSERT INTO reconcile_unnamed (template_id, load_id, position, record_hash) SELECT CAST(? AS BIGINT), "
                "load_id, position, record_hash FROM " +
                    answers + " WHERE load_id = ?",
                {Value::Int(templateId), Value::Int(loadId)}, nullptr, error) ||
       !e.Query("INSERT INTO summary_unnamed (template_id, load_id, questionnaires) SELECT CAST(? AS BIGINT), "
                "load_id, count(*) FROM " +
                    answers + " WHERE load_id = ? GROUP BY load_id",
                {Value::Int(templateId), Value::Int(loadId)}, nullptr, error)))
    return false;
  // The summary rows are shared by concurrent loads: each upsert takes them in key order, so two loads
  // never lock them in opposite orders and deadlock.
  if (!e.Query("INSERT INTO summary_days (template_id, day, device_id, palm_user, array_name, questionnaires) "
               "SELECT CAST(? AS BIGINT), coalesce(substr(a.first_stored, 1, 10), ''), CAST(? AS TEXT), "
               "coalesce(l.palm_user, ''), l.array_name, count(*) FROM " +
                   answers +
                   " a JOIN loads l ON l.id = a.load_id WHERE a.load_id = ? "
                   "GROUP BY coalesce(substr(a.first_stored, 1, 10), ''), coalesce(l.palm_user, ''), l.array_name "
                   "ORDER BY 2, 4, 5 "
                   "ON CONFLICT (template_id, day, device_id, palm_user, array_name) DO UPDATE SET "
                   "questionnaires = summary_days.questionnaires + excluded.questionnaires",
               {Value::Int(templateId), Value::Text(device), Value::Int(loadId)}, nullptr, error))
    return false;
  if (!FlagValues(e, templateId, answers, loadId, device, error)) return false;
  struct Flag {
    const char* kind;
    const char* detail;
    std::string condition;
  };
  const Flag flags[] = {
      {"ignored-rules", "q.ignored_rules", "q.ignored_rules IS NOT NULL AND q.ignored_rules <> ''"},
      {"short", "CAST(q.active_seconds AS TEXT)",
       "q.active_seconds IS NOT NULL AND q.active_seconds < " + std::to_string(ShortInterviewSeconds)},
      {"corrections", "CAST(q.corrections AS TEXT)",
       "q.corrections IS NOT NULL AND q.corrections >= " + std::to_string(ManyCorrections)},
  };
  for (const Flag& f : flags)
    if (!device.empty() &&  // without a manifest there is no paradata to flag
        !e.Query(std::string("INSERT INTO questionnaire_flags (template_id, load_id, position, device_id, kind, "
                             "detail) SELECT CAST(? AS BIGINT), a.load_id, a.position, CAST(? AS TEXT), '") +
                     f.kind + "', " + f.detail + " FROM " + answers +
                     " a JOIN handover_questionnaires q ON q.handover_id = ? AND q.position = a.position "
                     "WHERE a.load_id = ? AND " +
                     f.condition,
                 {Value::Int(templateId), Value::Text(device), Value::Int(handover), Value::Int(loadId)}, nullptr,
                 error))
      return false;
  return e.Query(
      "INSERT INTO summary_flags (template_id, kind, device_id, questionnaires) "
      "SELECT template_id, kind, device_id, count(DISTINCT position) FROM questionnaire_flags WHERE load_id = ? "
      "GROUP BY template_id, kind, device_id ORDER BY template_id, kind, device_id "
      "ON CONFLICT (template_id, kind, device_id) DO UPDATE SET "
      "questionnaires = summary_flags.questionnaires + excluded.questionnaires",
      {Value::Int(loadId)}, nullptr, error);
}

bool NoteHandOver(Engine& e, int64_t handoverId, const std::string& state, int64_t templateId, std::string& error) {
  const Value id = Value::Int(handoverId);
  if (!templateId)
    return e.Query(
        "INSERT INTO reconcile_missing (handover_id, position, template_id, record_hash) SELECT handover_id, "
        "position, NULL, record_hash FROM handover_questionnaires WHERE handover_id = ?",
        {id}, nullptr, error);
  std::string table;
  if (!e.Query(
          "SELECT answers_table FROM templates WHERE id = ?", {Value::Int(templateId)},
          [&](const Row& r) {
            table = r[0].text;
            return false;
          },
          error))
    return false;
  if (state != "loaded")  // a loaded file's questionnaires are all in the store: checked against it, then loaded
    return e.Query(
        "INSERT INTO reconcile_missing (handover_id, position, template_id, record_hash) SELECT "
        "q.handover_id, q.position, CAST(? AS BIGINT), q.record_hash FROM handover_questionnaires q WHERE "
        "q.handover_id = ? AND NOT EXISTS (SELECT 1 FROM " +
            QuoteIdentifier(table) + " a WHERE a.record_hash = q.record_hash)",
        {Value::Int(templateId), id}, nullptr, error);
  // Questionnaires that came before without a manifest are named now.
  const std::string named =
      "template_id = ? AND record_hash IN (SELECT record_hash FROM handover_questionnaires WHERE handover_id = ?)";
  std::vector<std::pair<int64_t, int64_t>> counts;
  if (!e.Query(
          "SELECT load_id, count(*) FROM reconcile_unnamed WHERE " + named + " GROUP BY load_id",
          {Value::Int(templateId), id},
          [&](const Row& r) {
            counts.push_back({r[0].AsInt(), r[1].AsInt()});
            return true;
          },
          error))
    return false;
  for (const auto& [load, count] : counts)
    if (!e.Query("UPDATE summary_unnamed SET questionnaires = questionnaires - ? WHERE template_id = ? AND load_id = ?",
                 {Value::Int(count), Value::Int(templateId), Value::Int(load)}, nullptr, error))
      return false;
  return counts.empty() ||
         (e.Query("DELETE FROM reconcile_unnamed WHERE " + named, {Value::Int(templateId), id}, nullptr, error) &&
          e.Query("DELETE FROM summary_unnamed WHERE template_id = ? AND questionnaires <= 0", {Value::Int(templateId)},
                  nullptr, error));
}

bool ForgetSettledHandOvers(Engine& e, const std::string& fileHash, std::string& error) {
  return e.Query(
      "DELETE FROM reconcile_missing WHERE handover_id IN (SELECT id FROM handovers WHERE file_hash = ? AND state <> "
      "'loaded')",
      {Value::Text(fileHash)}, nullptr, error);
}

std::string NamedByNoManifest(const Engine& e) {
  // The manifests' record hashes have no index of their own (it made each
  // load dearer than all else a manifest adds): SQLite builds the list of
  // them once for NOT IN, PostgreSQL hashes them for the NOT EXISTS.
  return e.IsPostgres() ? "NOT EXISTS (SELECT 1 FROM handover_questionnaires q JOIN handovers h ON h.id = "
                          "q.handover_id WHERE q.record_hash = a.record_hash AND h.state = 'loaded')"
                        : "a.record_hash NOT IN (SELECT q.record_hash FROM handover_questionnaires q JOIN handovers h "
                          "ON h.id = q.handover_id WHERE h.state = 'loaded')";
}

bool FillReconciliation(Engine& e, std::string& error) {
  for (const char* table : {"reconcile_missing", "reconcile_unnamed", "summary_unnamed"})
    if (!e.Execute(std::string("DELETE FROM ") + table, error)) return false;
  std::vector<std::pair<int64_t, std::string>> versions;
  if (!e.Query(
          "SELECT id, answers_table FROM templates ORDER BY id", {},
          [&](const Row& r) {
            versions.push_back({r[0].AsInt(), r[1].text});
            return true;
          },
          error))
    return false;
  if (!e.Execute("INSERT INTO reconcile_missing (handover_id, position, template_id, record_hash) SELECT "
                 "q.handover_id, q.position, NULL, q.record_hash FROM handover_questionnaires q JOIN handovers h ON "
                 "h.id = q.handover_id WHERE h.state <> 'refused' AND h.template_id IS NULL",
                 error))
    return false;
  const std::string unnamed = NamedByNoManifest(e);
  for (const auto& [id, table] : versions) {
    const std::string answers = QuoteIdentifier(table);
    if (!e.Query(
            "INSERT INTO reconcile_missing (handover_id, position, template_id, record_hash) SELECT "
            "q.handover_id, q.position, h.template_id, q.record_hash FROM handover_questionnaires q JOIN handovers "
            "h ON h.id = q.handover_id WHERE h.state <> 'refused' AND h.template_id = ? AND NOT EXISTS (SELECT 1 "
            "FROM " +
                answers + " a WHERE a.record_hash = q.record_hash)",
            {Value::Int(id)}, nullptr, error) ||
        !e.Query("INSERT INTO reconcile_unnamed (template_id, load_id, position, record_hash) SELECT CAST(? AS "
                 "BIGINT), a.load_id, a.position, a.record_hash FROM " +
                     answers + " a WHERE " + unnamed,
                 {Value::Int(id)}, nullptr, error))
      return false;
  }
  return e.Execute(
      "INSERT INTO summary_unnamed (template_id, load_id, questionnaires) SELECT template_id, load_id, count(*) FROM "
      "reconcile_unnamed GROUP BY template_id, load_id",
      error);
}

bool FillSummaries(Engine& e, std::string& error) {
  // Made anew, whatever a store marked older already held of them (the
  // reconciliation's tables too: FillReconciliation makes those).
  for (const char* table : {"summary_flags", "questionnaire_flags", "summary_days", "reconcile_missing",
                            "reconcile_unnamed", "summary_unnamed"})
    if (!e.Execute(std::string("DELETE FROM ") + table, error)) return false;
  std::vector<std::pair<int64_t, std::pair<int64_t, std::string>>> loads;
  if (!e.Query(
          "SELECT l.id, t.id, t.answers_table FROM loads l JOIN templates t ON t.id = l.template_id ORDER BY l.id", {},
          [&](const Row& r) {
            loads.push_back({r[0].AsInt(), {r[1].AsInt(), r[2].text}});
            return true;
          },
          error))
    return false;
  for (const auto& [load, version] : loads)
    if (!UpdateSummaries(e, version.first, version.second, load, error)) return false;
  return true;
}

}  // namespace store
