// The summary tables the supervisor's pages read: questionnaires per day,
// device, Palm user and array, and the questionnaires flagged by their
// hand-over's paradata. They are kept by the load in its own transaction, from
// the rows of that one load (the answers table's index on load_id), so that
// no page ever counts the answers themselves.
#include "desktop/store/summaries.h"

namespace store {

namespace {

std::string DeviceOfLoad(Engine& e, int64_t loadId, std::string& error, bool& ok) {
  std::string device;
  ok = e.Query(
      "SELECT device_id FROM handovers WHERE load_id = ? ORDER BY id LIMIT 1", {Value::Int(loadId)},
      [&](const Row& r) {
        device = r[0].text;
        return false;
      },
      error);
  return device;
}

}  // namespace

bool UpdateSummaries(Engine& e, int64_t templateId, const std::string& answersTable, int64_t loadId,
                     std::string& error) {
  bool ok = false;
  const std::string device = DeviceOfLoad(e, loadId, error, ok);
  if (!ok) return false;
  const std::string answers = QuoteIdentifier(answersTable);
  if (!e.Query("INSERT INTO summary_days (template_id, day, device_id, palm_user, array_name, questionnaires) "
               "SELECT CAST(? AS BIGINT), coalesce(substr(a.first_stored, 1, 10), ''), CAST(? AS TEXT), "
               "coalesce(l.palm_user, ''), l.array_name, count(*) FROM " +
                   answers +
                   " a JOIN loads l ON l.id = a.load_id WHERE a.load_id = ? "
                   "GROUP BY coalesce(substr(a.first_stored, 1, 10), ''), coalesce(l.palm_user, ''), l.array_name "
                   "ON CONFLICT (template_id, day, device_id, palm_user, array_name) DO UPDATE SET "
                   "questionnaires = summary_days.questionnaires + excluded.questionnaires",
               {Value::Int(templateId), Value::Text(device), Value::Int(loadId)}, nullptr, error))
    return false;
  if (device.empty()) return true;  // without a manifest there is no paradata to flag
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
    if (!e.Query(std::string("INSERT INTO questionnaire_flags (template_id, load_id, position, device_id, kind, "
                             "detail) SELECT CAST(? AS BIGINT), a.load_id, a.position, h.device_id, '") +
                     f.kind + "', " + f.detail + " FROM " + answers +
                     " a JOIN handovers h ON h.id = (SELECT min(id) FROM handovers WHERE load_id = a.load_id) "
                     "JOIN handover_questionnaires q ON q.handover_id = h.id AND q.position = a.position "
                     "WHERE a.load_id = ? AND " +
                     f.condition,
                 {Value::Int(templateId), Value::Int(loadId)}, nullptr, error))
      return false;
  return e.Query(
      "INSERT INTO summary_flags (template_id, kind, device_id, questionnaires) "
      "SELECT template_id, kind, device_id, count(*) FROM questionnaire_flags WHERE load_id = ? "
      "GROUP BY template_id, kind, device_id "
      "ON CONFLICT (template_id, kind, device_id) DO UPDATE SET "
      "questionnaires = summary_flags.questionnaires + excluded.questionnaires",
      {Value::Int(loadId)}, nullptr, error);
}

bool FillSummaries(Engine& e, std::string& error) {
  // Made anew, whatever a store marked older already held of them.
  for (const char* table : {"summary_flags", "questionnaire_flags", "summary_days"})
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
