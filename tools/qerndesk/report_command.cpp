// qerndesk report [--db URL] [--json] [--reconcile]
//
// What the store holds: questionnaires per template, array, Palm user and
// day. Array files do not carry a questionnaire's rule status, so the report
// cannot count rule errors; it says so.
//
// --reconcile: what the hand-over manifests say each device handed over,
// against what the store holds; exit status 0 only when all is accounted for.
#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "tools/qerndesk/commands.h"
#include "tools/qerndesk/store_cli.h"

namespace {

// Closes the text report. The JSON form says the same with a null in ruleErrors.
const char* const RuleNote = "rule errors: not known (array files do not carry a questionnaire's rule status)";
const char* const Usage = "usage: qerndesk report [--db URL] [--json] [--reconcile]";

// An empty text becomes a JSON null, so a reader of the output need not treat "" as a special
// value.
nlohmann::json TextOrNull(const std::string& text) {
  return text.empty() ? nlohmann::json(nullptr) : nlohmann::json(text);
}

std::string Numbers(const std::vector<int64_t>& numbers) {
  std::string out;
  for (int64_t n : numbers) out += (out.empty() ? "" : ", ") + std::to_string(n);
  return out;
}

// The Palm user is left out when it equals the name, so that it is not said twice. A Palm named A
// of user B with the id 7 gives "Palm 'A' of Palm user 'B' 7"; a device with neither gives just
// its kind and id. A kind other than "palm" is called a handheld.
std::string DeviceTitle(const store::ReconcileDevice& d) {
  std::string title = std::string(d.kind == "palm" ? "Palm" : "handheld");
  if (!d.name.empty()) title += " '" + d.name + "'";
  if (!d.palmUser.empty() && d.palmUser != d.name) title += " of Palm user '" + d.palmUser + "'";
  return title + " " + d.id;
}

// Carries the same kinds of finding as PrintReconciliation, so a new kind belongs in both. Lists
// are created as empty arrays before they are filled: one without entries then comes out as [] and
// not as null.
nlohmann::json ReconcileJson(const store::Reconciliation& r) {
  nlohmann::json out;
  out["accountedFor"] = r.AccountedFor();
  out["devices"] = nlohmann::json::array();
  auto handover = [](const store::ReconcileHandOver& h) {
    return nlohmann::json{
        {"sequence", h.sequence}, {"files", h.files}, {"arrived", h.arrived}, {"written", TextOrNull(h.written)}};
  };
  for (const store::ReconcileDevice& d : r.devices) {
    nlohmann::json device = {{"id", d.id},
                             {"kind", d.kind},
                             {"palmUser", TextOrNull(d.palmUser)},
                             {"name", TextOrNull(d.name)},
                             {"questionnaires", d.questionnaires},
                             {"handovers", nlohmann::json::array()},
                             {"missing", d.missing},
                             {"incomplete", nlohmann::json::array()},
                             {"twice", nlohmann::json::array()},
                             {"notInStore", nlohmann::json::array()},
                             {"clock", nlohmann::json::array()}};
    for (const store::ReconcileHandOver& h : d.handovers) device["handovers"].push_back(handover(h));
    for (const store::ReconcileHandOver& h : d.incomplete) device["incomplete"].push_back(handover(h));
    for (const store::ReconcileFile& f : d.twice)
      device["twice"].push_back({{"sequence", f.sequence}, {"file", f.file}, {"paths", f.paths}});
    for (const store::ReconcileQuestionnaire& q : d.notInStore)
      device["notInStore"].push_back({{"sequence", q.sequence},
                                      {"file", q.file},
                                      {"position", q.position},
                                      {"kod", q.kod},
                                      {"key", q.key},
                                      {"recordHash", q.recordHash},
                                      {"why", q.why}});
    for (const store::ReconcileClock& c : d.clock)
      device["clock"].push_back({{"sequence", c.sequence},
                                 {"written", c.written},
                                 {"earlierSequence", c.earlierSequence},
                                 {"earlierWritten", c.earlierWritten}});
    out["devices"].push_back(device);
  }
  out["refused"] = nlohmann::json::array();
  // The sequence and file number of a refusal count only together with a device: without a
  // deviceId they become null, not a number that looks real.
  for (const store::ReconcileRefusal& f : r.refused)
    out["refused"].push_back({{"path", f.path},
                              {"message", f.message},
                              {"device", TextOrNull(f.deviceId)},
                              {"sequence", f.deviceId.empty() ? nlohmann::json(nullptr) : nlohmann::json(f.sequence)},
                              {"file", f.deviceId.empty() ? nlohmann::json(nullptr) : nlohmann::json(f.file)}});
  out["withoutManifest"] = nlohmann::json::array();
  for (const store::ReconcileUnmanifested& u : r.withoutManifest)
    out["withoutManifest"].push_back(
        {{"template", u.templateName}, {"version", u.version}, {"file", u.file}, {"questionnaires", u.questionnaires}});
  return out;
}

// Prints a block for each device, then the refusals and the files without a manifest, and the
// verdict last. The casts to long long match %lld whatever type int64_t is on the platform.
// Strings built inside an argument list live until printf has returned, so their c_str() pointers
// hold for the call.
void PrintReconciliation(const store::Reconciliation& r) {
  for (const store::ReconcileDevice& d : r.devices) {
    std::vector<int64_t> seen;
    for (const store::ReconcileHandOver& h : d.handovers) seen.push_back(h.sequence);
    std::printf("%s: hand-overs seen %s; %lld questionnaires named in its manifests\n", DeviceTitle(d).c_str(),
                Numbers(seen).c_str(), static_cast<long long>(d.questionnaires));
    for (int64_t sequence : d.missing)
      std::printf("  hand-over %lld: never arrived\n", static_cast<long long>(sequence));
    // With files 1 and 3 of 4 arrived this prints "2 of its 4 files arrived (file 1, 3)"; when no
    // file arrived, the brackets hold "none".
    for (const store::ReconcileHandOver& h : d.incomplete)
      std::printf("  hand-over %lld: %zu of its %lld files arrived (%s)\n", static_cast<long long>(h.sequence),
                  h.arrived.size(), static_cast<long long>(h.files),
                  h.arrived.empty() ? "none" : ("file " + Numbers(h.arrived)).c_str());
    for (const store::ReconcileFile& f : d.twice) {
      std::printf("  hand-over %lld, file %lld: arrived %zu times:\n", static_cast<long long>(f.sequence),
                  static_cast<long long>(f.file), f.paths.size());
      for (const std::string& p : f.paths) std::printf("    %s\n", p.c_str());
    }
    for (const store::ReconcileQuestionnaire& q : d.notInStore)
      std::printf("  hand-over %lld, file %lld, questionnaire %lld (KOD %lld%s): not in the store, %s\n",
                  static_cast<long long>(q.sequence), static_cast<long long>(q.file),
                  static_cast<long long>(q.position), static_cast<long long>(q.kod),
                  q.key.empty() ? "" : (", key '" + q.key + "'").c_str(), q.why.c_str());
    for (const store::ReconcileClock& c : d.clock)
      std::printf("  clock: hand-over %lld was written at %s, before hand-over %lld (%s)\n",
                  static_cast<long long>(c.sequence), c.written.c_str(), static_cast<long long>(c.earlierSequence),
                  c.earlierWritten.c_str());
  }
  for (const store::ReconcileRefusal& f : r.refused)
    std::printf("refused: %s: %s\n", f.path.c_str(), f.message.c_str());
  for (const store::ReconcileUnmanifested& u : r.withoutManifest)
    std::printf("without a manifest: %lld questionnaires of '%s' (version %lld) from %s\n",
                static_cast<long long>(u.questionnaires), u.templateName.c_str(), static_cast<long long>(u.version),
                u.file.c_str());
  // All three lists must be empty for this line. The verdict below is printed in any case and
  // comes from AccountedFor, which also decides the exit status in ReportCommand.
  if (r.devices.empty() && r.refused.empty() && r.withoutManifest.empty()) std::printf("the store is empty\n");
  std::printf("%s\n", r.AccountedFor() ? "everything is accounted for" : "not everything is accounted for");
}

// Columns line up by what a terminal shows: one place per character, not per
// UTF-8 byte (Cyrillic letters and umlauts take two bytes).
size_t DisplayWidth(const std::string& text) {
  // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted. "Größe" has 7
  // bytes, two of them continuation bytes, and gives 5.
  size_t width = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++width;
  return width;
}

// Text already at or past the width comes back unchanged; the test also keeps the unsigned
// subtraction from wrapping round to a huge count.
std::string Padded(const std::string& text, size_t width) {
  const size_t shown = DisplayWidth(text);
  return text + std::string(shown < width ? width - shown : 0, ' ');
}

// "YYYY-MM-DD" of a real calendar day.
bool IsDay(const std::string& t) {
  // The length is tested first, so the fixed positions used below exist, and the digits are tested
  // before std::stoi, which would throw on a part without a number.
  if (t.size() != 10 || t[4] != '-' || t[7] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (t[i] < '0' || t[i] > '9') return false;
  const int year = std::stoi(t.substr(0, 4)), month = std::stoi(t.substr(5, 2)), day = std::stoi(t.substr(8, 2));
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // The month is tested before days is indexed, which keeps month - 1 within 0 to 11. The bracket
  // adds 1 for a leap February: 2024-02-29 passes with a limit of 29, 2023-02-29 fails with 28.
  // Year 0000 is refused.
  return year >= 1 && month >= 1 && month <= 12 && day >= 1 && day <= days[month - 1] + (month == 2 && leap);
}

// Stands in the day field as a mark: CheckedDays sets it and ReportCommand compares with it. It
// fails IsDay itself, so it cannot be mixed up with a date.
const char* const NotADay = "not a date";

// The lines with their days checked: every first-stored text that is no date
// counts under one line "not a date" of its template, array and Palm user.
std::vector<store::ReportLine> CheckedDays(const std::vector<store::ReportLine>& lines) {
  std::vector<store::ReportLine> out;
  // Taken as a copy, since the day may be changed. An empty day is left as it is and so stays
  // apart from the lines marked as no date.
  for (store::ReportLine l : lines) {
    if (!l.day.empty() && !IsDay(l.day)) l.day = NotADay;
    // Only marked lines are merged; lines with a real or an empty day are passed on one for one.
    // Two lines of the same template, array and Palm user with the days "soon" and "later" and the
    // counts 3 and 4 become one line with 7.
    auto same = std::find_if(out.begin(), out.end(), [&](const store::ReportLine& o) {
      return o.day == NotADay && l.day == NotADay && o.templateName == l.templateName && o.arrayName == l.arrayName &&
             o.palmUser == l.palmUser;
    });
    if (same != out.end())
      same->questionnaires += l.questionnaires;
    else
      out.push_back(l);
  }
  return out;
}

std::string Plural(int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

// Returns 2 for a wrong command line and 1 when the store cannot be opened or read. With
// --reconcile it returns before the ordinary report is fetched, and there 1 also means that
// something is not accounted for.
int ReportCommand(int argc, char** argv) {
  std::vector<std::string> flags;
  CommandLine line;
  if (!ParseFlagsAndOptions("report", argc, argv, {"--json", "--reconcile"}, {"--db"}, line, flags)) return 2;
  if (!line.inputs.empty()) {
    PrintErrors("report", {Usage});
    return 2;
  }
  std::unique_ptr<store::SurveyStore> s = OpenStoreFor("report", line);
  if (!s) return 1;
  std::string error;
  if (HasFlag(flags, "--reconcile")) {
    store::Reconciliation r;
    if (!s->Reconcile(r, error)) {
      PrintErrors("report", {error});
      return 1;
    }
    if (HasFlag(flags, "--json"))
      std::printf("%s\n", ReconcileJson(r).dump(2).c_str());
    else
      PrintReconciliation(r);
    return r.AccountedFor() ? 0 : 1;
  }
  std::vector<store::ReportLine> lines;
  std::vector<store::TemplateVersion> versions;
  if (!s->ReportLines(lines, error) || !s->Templates(versions, error)) {
    PrintErrors("report", {error});
    return 1;
  }
  // Done before the output form is chosen, so that the table and the JSON show the same lines.
  lines = CheckedDays(lines);
  if (HasFlag(flags, "--json")) {
    // The document is built whole and printed at the end: if a count fails on the way, standard
    // output does not get half a document.
    nlohmann::json out;
    out["templates"] = nlohmann::json::array();
    for (store::TemplateVersion& v : versions) {
      int64_t count = 0;
      if (!s->CountQuestionnaires(v, count, error)) {
        PrintErrors("report", {error});
        return 1;
      }
      out["templates"].push_back({{"name", v.name},
                                  {"version", v.number},
                                  {"questions", v.questionCount},
                                  {"registered", v.registeredAt},
                                  {"questionnaires", count}});
    }
    out["groups"] = nlohmann::json::array();
    // day is null both for an empty day and for a text that is no date; notADate tells the two
    // apart.
    for (const store::ReportLine& l : lines)
      out["groups"].push_back(
          {{"template", l.templateName},
           {"array", l.arrayName},
           {"palmUser", l.palmUser.empty() ? nlohmann::json(nullptr) : nlohmann::json(l.palmUser)},
           {"day", l.day.empty() || l.day == NotADay ? nlohmann::json(nullptr) : nlohmann::json(l.day)},
           {"notADate", l.day == NotADay},
           {"questionnaires", l.questionnaires}});
    // Null means not known; a zero would claim that there are no rule errors.
    out["ruleErrors"] = nullptr;
    std::printf("%s\n", out.dump(2).c_str());
    return 0;
  }
  for (store::TemplateVersion& v : versions) {
    int64_t count = 0;
    if (!s->CountQuestionnaires(v, count, error)) {
      PrintErrors("report", {error});
      return 1;
    }
    std::printf("template '%s' (version %d, %s): %s\n", v.name.c_str(), v.number,
                Plural(v.questionCount, "question", "questions").c_str(),
                Plural(count, "questionnaire", "questionnaires").c_str());
  }
  const std::vector<std::string> heads = {"template", "array", "Palm user", "day", "questionnaires"};
  std::vector<std::vector<std::string>> rows;
  for (const store::ReportLine& l : lines)
    rows.push_back({l.templateName, l.arrayName, l.palmUser.empty() ? "-" : l.palmUser, l.day.empty() ? "-" : l.day,
                    std::to_string(l.questionnaires)});
  // A column is as wide as its widest cell, heading included. widths has one entry per heading and
  // is indexed by the cells of a row, so a new column must be added to heads and to rows alike.
  std::vector<size_t> widths;
  for (const std::string& h : heads) widths.push_back(DisplayWidth(h));
  for (const std::vector<std::string>& r : rows)
    for (size_t i = 0; i < r.size(); ++i) widths[i] = std::max(widths[i], DisplayWidth(r[i]));
  auto print = [&](const std::vector<std::string>& cells) {
    std::string text;
    // The last cell is not padded, so lines do not end in filling blanks. Two spaces part the
    // columns.
    for (size_t i = 0; i < cells.size(); ++i)
      text += i + 1 < cells.size() ? Padded(cells[i], widths[i]) + "  " : cells[i];
    std::printf("%s\n", text.c_str());
  };
  if (!rows.empty()) {
    std::printf("\n");
    print(heads);
  }
  for (const std::vector<std::string>& r : rows) print(r);
  std::printf("\n%s\n", RuleNote);
  return 0;
}
