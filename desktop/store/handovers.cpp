// The hand-over manifests in the store: each one as it arrived (loaded with
// its file, refused with it, or come without it), and the reconciliation of
// what every device handed over with what the store holds.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "desktop/store/store.h"
#include "desktop/store/store_internal.h"
#include "desktop/store/summaries.h"
#include "platform/text/text.h"

namespace store {

namespace {

// An empty text becomes NULL, so an optional column holds NULL rather than an empty string when
// the manifest gave nothing.
Value TextOrNull(const std::string& text) { return text.empty() ? Value::Null() : Value::Text(text); }

// Joins the rule numbers with single spaces: {3, 12} gives "3 12", one rule has no space around
// it, and an empty list gives an empty text.
std::string RulesText(const std::vector<int64_t>& rules) {
  std::string out;
  for (int64_t r : rules) out += (out.empty() ? "" : " ") + std::to_string(r);
  return out;
}

}  // namespace

// Takes the first of name, Palm user and id that is not empty, so a message has something to call
// the device by; with all three empty it is "?".
std::string DeviceLabel(const std::string& id, const std::string& palmUser, const std::string& name) {
  if (!name.empty()) return name;
  if (!palmUser.empty()) return palmUser;
  return id.empty() ? std::string("?") : id;
}

// Reads like "hand-over 7 of Palm 'Anna', file 1 of 2". A device kind other than "palm" is called
// a handheld.
std::string HandOverText(const exchange::HandOverManifest& m) {
  return "hand-over " + std::to_string(m.sequence) + " of " + (m.deviceKind == "palm" ? "Palm" : "handheld") + " '" +
         DeviceLabel(m.deviceId, m.palmUser, m.deviceName) + "', file " + std::to_string(m.file) + " of " +
         std::to_string(m.files);
}

// The result says only whether a manifest file is there, not whether it could be used. False means
// none was found; true with arrived.read false means it exists but could not be read or parsed,
// with the reason in arrived.error. Callers must check arrived.read before they rely on
// arrived.manifest.
bool ReadManifestBeside(const std::string& arrayPath, ArrivedManifest& arrived) {
  arrived = ArrivedManifest();
  arrived.path = exchange::ManifestFileName(arrayPath);
  std::error_code ec;
  // With the error_code overload a path that cannot be examined does not throw; it counts as
  // having no manifest.
  if (!std::filesystem::is_regular_file(arrived.path, ec)) return false;
  std::string text;
  {
    // In one read of its size: a manifest is some 300 bytes per questionnaire.
    std::ifstream in(arrived.path, std::ios::binary | std::ios::ate);
    // The stream was opened at its end, so tellg gives the size; -1 stands for a file that did not
    // open. A size of 0 is no read error: the empty text goes on to the parser.
    const std::streamoff size = in.is_open() ? static_cast<std::streamoff>(in.tellg()) : -1;
    if (size > 0) {
      text.resize(static_cast<size_t>(size));
      in.seekg(0);
      in.read(text.data(), size);
      // A file that shrank since its size was taken yields fewer bytes, and the text is cut to
      // those. The short read also sets the fail bit, so the append below is then skipped.
      text.resize(static_cast<size_t>(in.gcount()));
      // A file that grew meanwhile is read to its end.
      if (in) text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Only bad() counts as a failed read: a short read sets the eof and fail bits, not the bad
    // one, and what was read still goes to the parser.
    if (in.bad() || !in.is_open() || size < 0) {
      arrived.error = std::string("cannot read the manifest: ") + std::strerror(errno);
      return true;
    }
  }
  // The hash is taken over the raw bytes before parsing, so a manifest that does not parse still
  // has one. One that could not be read returned above with its hash empty.
  arrived.hash = Sha256Hex(text);
  arrived.read = exchange::ReadManifestJson(text, arrived.manifest, arrived.error);
  return true;
}

// Begins and commits nothing itself: the caller must hold a transaction and roll it back on false,
// since some rows may be written by then. A loadId or templateId of 0 means there is none and is
// stored as NULL.
bool SurveyStore::RecordHandOver(const ArrivedManifest& arrived, const std::string& state, int64_t loadId,
                                 const std::string& filePath, const std::string& fileHash, int64_t templateId,
                                 std::string& error) {
  Engine& e = *engine_;
  const exchange::HandOverManifest& m = arrived.manifest;
  // A file that loads now settles what was noted of it before (refused, or missed beside its manifest).
  if (state == "loaded") {
    // The questionnaires must go before their hand-overs, because the subquery finds them through
    // the handovers rows that the last statement deletes.
    if (!ForgetSettledHandOvers(e, fileHash, error) ||
        !e.Query("DELETE FROM handover_questionnaires WHERE handover_id IN "
                 "(SELECT id FROM handovers WHERE file_hash = ? AND state <> 'loaded')",
                 {Value::Text(fileHash)}, nullptr, error) ||
        !e.Query("DELETE FROM handovers WHERE file_hash = ? AND state <> 'loaded'", {Value::Text(fileHash)}, nullptr,
                 error))
      return false;
  }
  int64_t id = 0;
  // RETURNING gives a row only when one was really inserted. On a conflict the sink is not called
  // and id stays 0, which is how a repeated arrival is told apart from a new one below.
  if (!e.Query(
          "INSERT INTO handovers (load_id, state, message, manifest_path, file_path, file_hash, manifest_hash, "
          "device_id, device_kind, palm_user, device_name, sequence, file_number, file_count, written, collected_at, "
          "array_file_name, array_name, template_name, template_hash, template_id, questionnaire_count, seen_at) "
          "VALUES (?, ?, NULL, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
          "ON CONFLICT DO NOTHING RETURNING id",
          {loadId ? Value::Int(loadId) : Value::Null(),
           Value::Text(state),
           Value::Text(std::filesystem::absolute(arrived.path).lexically_normal().string()),
           Value::Text(filePath),
           Value::Text(fileHash),
           Value::Text(arrived.hash),
           Value::Text(m.deviceId),
           Value::Text(m.deviceKind),
           TextOrNull(m.palmUser),
           TextOrNull(m.deviceName),
           Value::Int(m.sequence),
           Value::Int(m.file),
           Value::Int(m.files),
           Value::Text(m.written),
           TextOrNull(m.collectedAt),
           Value::Text(m.arrayFileName),
           Value::Text(m.array),
           Value::Text(m.templateName),
           Value::Text(m.templateSha256),
           templateId ? Value::Int(templateId) : Value::Null(),
           Value::Int(static_cast<int64_t>(m.questionnaires.size())),
           Value::Text(NowText())},
          [&](const Row& r) {
            id = r[0].AsInt();
            return true;
          },
          error))
    return false;
  if (!id) return true;  // this arrival is known already
  std::vector<Row> rows;
  rows.reserve(m.questionnaires.size());
  for (const exchange::ManifestQuestionnaire& q : m.questionnaires) {
    // Without an interview the four timing columns are NULL, which keeps "not timed" apart from a
    // real interview with 0 corrections.
    const bool timed = q.interview.has_value();
    // The values stand in the order of the column names given to InsertPlain below; change both
    // together. A correct questionnaire has NULL for its ignored rules, while an ignored one with
    // no rules listed has an empty text.
    rows.push_back({Value::Int(id), Value::Int(q.position), Value::Text(q.recordHash), Value::Int(q.kod),
                    Value::Text(q.key), Value::Text(q.correct ? "correct" : "ignored"),
                    q.correct ? Value::Null() : Value::Text(RulesText(q.ignoredRules)), TextOrNull(q.firstStored),
                    TextOrNull(q.lastStored), Value::Int(q.answers),
                    timed ? TextOrNull(q.interview->start) : Value::Null(),
                    timed ? TextOrNull(q.interview->end) : Value::Null(),
                    timed ? Value::Int(q.interview->activeSeconds) : Value::Null(),
                    timed ? Value::Int(q.interview->corrections) : Value::Null()});
  }
  // NoteHandOver runs only once the questionnaires are in, and within the same transaction, so a
  // failure of either leaves the caller one thing to roll back.
  return e.InsertPlain(
             "handover_questionnaires",
             {"handover_id", "position", "record_hash", "kod", "key_text", "status", "ignored_rules", "first_stored",
              "last_stored", "answer_count", "interview_start", "interview_end", "active_seconds", "corrections"},
             rows, error) &&
         NoteHandOver(e, id, state, templateId, error);
}

// Runs in a transaction of its own and reports no failure to the caller. Only the number of
// questionnaires is kept, not their rows, so a refused hand-over adds nothing to
// handover_questionnaires.
void SurveyStore::RecordRefusal(const ArrivedManifest& arrived, const std::string& filePath,
                                const std::string& fileHash, const std::string& message) {
  Engine& e = *engine_;
  const exchange::HandOverManifest& m = arrived.manifest;
  std::string error;
  // The refusal is told on the command line already; keeping it is for the
  // reconciliation, and its failure loses nothing.
  if (!e.Begin(error)) return;
  // Manifest fields are used only when it parsed; otherwise texts are empty or NULL and numbers 0.
  // A manifest that could not even be read has no hash and gets "-". Reconcile still lists such a
  // row as refused, but with its empty device id it counts towards no device's sequence.
  if (!e.Query("INSERT INTO handovers (state, message, manifest_path, file_path, file_hash, manifest_hash, device_id, "
               "device_kind, palm_user, device_name, sequence, file_number, file_count, written, array_file_name, "
               "array_name, template_name, template_hash, questionnaire_count, seen_at) "
               "VALUES ('refused', ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT DO NOTHING",
               {Value::Text(message), Value::Text(std::filesystem::absolute(arrived.path).lexically_normal().string()),
                Value::Text(filePath), Value::Text(fileHash), Value::Text(arrived.hash.empty() ? "-" : arrived.hash),
                Value::Text(arrived.read ? m.deviceId : ""), Value::Text(arrived.read ? m.deviceKind : ""),
                TextOrNull(arrived.read ? m.palmUser : ""), TextOrNull(arrived.read ? m.deviceName : ""),
                Value::Int(arrived.read ? m.sequence : 0), Value::Int(arrived.read ? m.file : 0),
                Value::Int(arrived.read ? m.files : 0), Value::Text(arrived.read ? m.written : ""),
                Value::Text(arrived.read ? m.arrayFileName : ""), Value::Text(arrived.read ? m.array : ""),
                Value::Text(arrived.read ? m.templateName : ""), Value::Text(arrived.read ? m.templateSha256 : ""),
                Value::Int(arrived.read ? static_cast<int64_t>(m.questionnaires.size()) : 0), Value::Text(NowText())},
               nullptr, error) ||
      !e.Commit(error))
    e.Rollback();
}

// Refused is the outcome both for a manifest that cannot be used and for one noted as missing its
// file. AlreadyLoaded means the file's content is in the store, and Failed means a database error.
LoadOutcome SurveyStore::NoteManifestWithoutFile(const std::string& manifestPath) {
  LoadOutcome out;
  out.status = LoadOutcome::Status::Refused;
  const std::string suffix = exchange::ManifestSuffix;
  // Cuts the suffix off to get the array file's path, from which ReadManifestBeside works out the
  // manifest's path again. A path no longer than the suffix is kept whole.
  const std::string arrayPath =
      manifestPath.size() > suffix.size() ? manifestPath.substr(0, manifestPath.size() - suffix.size()) : manifestPath;
  ArrivedManifest arrived;
  if (!ReadManifestBeside(arrayPath, arrived)) {
    out.message = "cannot open the manifest";
    return out;
  }
  const std::string filePath = std::filesystem::absolute(arrayPath).lexically_normal().string();
  // An unparsed manifest cannot say which content its array file had, so the refusal is recorded
  // with an empty file hash and no lookup is made.
  if (!arrived.read) {
    out.message = arrived.error;
    RecordRefusal(arrived, filePath, "", "its array file is missing, and " + arrived.error);
    return out;
  }
  const exchange::HandOverManifest& m = arrived.manifest;
  Engine& e = *engine_;
  std::string error;
  bool loaded = false;
  int64_t templateId = 0;
  // Takes error by reference, so the message is whatever the last failing call left there.
  auto failed = [&]() {
    e.Rollback();
    out.status = LoadOutcome::Status::Failed;
    out.message = error;
    return out;
  };
  if (!e.Begin(error)) return failed();
  // Looks the file up by content hash, not by name, so an array file that was loaded under another
  // name or from another folder is recognised. One row is enough, hence the false.
  if (!e.Query(
          "SELECT file_name FROM loads WHERE file_hash = ?", {Value::Text(m.arrayFileSha256)},
          [&](const Row& r) {
            out.message = "its array file was loaded from " + r[0].text;
            loaded = true;
            return false;
          },
          error) ||
      !e.Query(
          "SELECT id FROM templates WHERE content_hash = ? AND name = ?",
          {Value::Text(m.templateSha256), Value::Text(m.templateName)},
          [&](const Row& r) {
            // Stays 0 unless a template matches both hash and name; RecordHandOver then stores
            // NULL, and Reconcile reports the questionnaires with "its template is not
            // registered".
            templateId = r[0].AsInt();
            return false;
          },
          error))
    return failed();
  // Only reads have happened so far, so the rollback just ends the transaction. The message was
  // set by the first query's sink.
  if (loaded) {
    e.Rollback();
    out.status = LoadOutcome::Status::AlreadyLoaded;
    return out;
  }
  // The hash is the one the manifest states for its array file. When a file with that hash loads
  // later, RecordHandOver with state "loaded" deletes this note by it.
  if (!RecordHandOver(arrived, "missing", 0, filePath, m.arrayFileSha256, templateId, error) || !e.Commit(error))
    return failed();
  out.records = static_cast<int64_t>(m.questionnaires.size());
  out.message = "its array file " + m.arrayFileName + " is not beside it; its " + std::to_string(out.records) +
                " questionnaires are noted as missing";
  return out;
}

// Clock disagreements do not count here: they say something about the device's clock, not that
// data is lacking.
bool Reconciliation::AccountedFor() const {
  if (!refused.empty() || !withoutManifest.empty()) return false;
  for (const ReconcileDevice& d : devices)
    if (!d.missing.empty() || !d.incomplete.empty() || !d.twice.empty() || !d.notInStore.empty()) return false;
  return true;
}

// Works in three steps: gathers the hand-overs per device, looks for gaps and repeats in them,
// then compares questionnaires with the answers. It opens no transaction, so its queries see one
// common state only if the caller holds a snapshot. On false, out may be partly filled.
bool SurveyStore::Reconcile(Reconciliation& out, std::string& error, bool fromSummaries) {
  out = Reconciliation();
  Engine& e = *engine_;
  std::map<std::string, ReconcileDevice> devices;
  // Per device and hand-over file: the manifests that arrived for it.
  std::map<std::string, std::map<std::pair<int64_t, int64_t>, std::set<std::string>>> arrivals;
  // One path for each distinct manifest in arrivals, under the same device, sequence and file.
  std::map<std::string, std::map<std::pair<int64_t, int64_t>, std::vector<std::string>>> paths;
  std::map<std::string, std::map<int64_t, ReconcileHandOver>> handovers;
  std::map<std::string, std::set<int64_t>> refusedSequences;
  if (!e.Query(
          "SELECT state, message, file_path, device_id, device_kind, palm_user, device_name, sequence, file_number, "
          "file_count, written, manifest_hash, questionnaire_count FROM handovers "
          "ORDER BY device_id, sequence, file_number, id",
          {},
          [&](const Row& r) {
            const std::string& state = r[0].text;
            const std::string& device = r[3].text;
            const int64_t sequence = r[7].AsInt(), file = r[8].AsInt();
            // A refused file is named as such, not as missing.
            if (state == "refused") {
              out.refused.push_back({r[2].text, r[1].text, device, sequence, file});
              if (!device.empty()) refusedSequences[device].insert(sequence);
              return true;
            }
            ReconcileDevice& d = devices[device];
            d.id = device;
            d.kind = r[4].text;
            // Rows come in order of sequence, so the latest name that is not empty wins; a later
            // manifest without one does not erase it.
            if (!r[5].text.empty()) d.palmUser = r[5].text;
            if (!r[6].text.empty()) d.name = r[6].text;
            ReconcileHandOver& h = handovers[device][sequence];
            h.sequence = sequence;
            h.files = std::max(h.files, r[9].AsInt());
            // Keeps the earliest time among the hand-over's manifests. Times are compared as text
            // here and below, so their format must sort in order of time.
            if (h.written.empty() || r[10].text < h.written) h.written = r[10].text;
            std::set<std::string>& manifests = arrivals[device][{sequence, file}];
            // Only the first manifest of a file is counted: if two different ones for the same
            // file name 30 and 32 questionnaires, the device's total grows by 30.
            if (manifests.empty()) d.questionnaires += r[12].AsInt();
            // The same manifest hash seen again is not a second arrival; only a different one adds
            // a path, and so leads to an entry in twice.
            if (manifests.insert(r[11].text).second) paths[device][{sequence, file}].push_back(r[2].text);
            // A file in state "missing" is left out of arrived, which makes its hand-over
            // incomplete. The search keeps a file with several loaded rows from being counted
            // twice.
            if (state == "loaded" && std::find(h.arrived.begin(), h.arrived.end(), file) == h.arrived.end())
              h.arrived.push_back(file);
            return true;
          },
          error))
    return false;

  for (auto& [id, d] : devices) {
    std::string latest;
    int64_t latestSequence = 0, expected = 1;
    const std::set<int64_t>& refused = refusedSequences[id];
    for (auto& [sequence, h] : handovers[id]) {
      // Sequences count from 1. With 1, 2 and 5 arrived and 3 refused, expected is 3 on reaching
      // 5: 3 is passed over, 4 is missing, and expected becomes 6. A hand-over known only from a
      // manifest without its file has an entry here, so it shows as incomplete, not missing.
      for (; expected < sequence; ++expected)
        if (!refused.count(expected)) d.missing.push_back(expected);
      expected = sequence + 1;
      std::sort(h.arrived.begin(), h.arrived.end());
      // With 3 files stated and files 1 and 3 arrived, 2 < 3 makes it incomplete. The copy is
      // taken after the sort, so its file numbers are in order.
      if (static_cast<int64_t>(h.arrived.size()) < h.files) d.incomplete.push_back(h);
      // The device's clock: a later hand-over is never written before an earlier one.
      if (!h.written.empty() && h.written < latest) d.clock.push_back({sequence, latestSequence, h.written, latest});
      // latest only moves forward. For hand-overs written at 10:00, 12:00, 11:00 and 11:30, the
      // third and the fourth are both reported against the second.
      if (h.written > latest) {
        latest = h.written;
        latestSequence = sequence;
      }
      d.handovers.push_back(h);
    }
    // Refused hand-overs after the last one that arrived.
    for (; !refused.empty() && expected < *refused.rbegin(); ++expected)
      if (!refused.count(expected)) d.missing.push_back(expected);
    for (const auto& [place, manifests] : arrivals[id])
      if (manifests.size() > 1) d.twice.push_back({place.first, place.second, paths[id][place]});
  }

  // Questionnaires the manifests name that no answers table holds, and those
  // the answers tables hold that no loaded manifest names.
  std::vector<TemplateVersion> versions;
  if (!Templates(versions, error)) return false;
  // Device, sequence, file and position of each questionnaire already reported, so that two
  // manifests for the same file do not list it twice.
  std::set<std::tuple<std::string, int64_t, int64_t, int64_t>> named;
  // The sink shared by the queries below, which must therefore select the same nine columns in the
  // same order, from device_id at 0 to template_id at 8.
  auto notInStore = [&](const Row& r) {
    if (!named.insert({r[0].text, r[1].AsInt(), r[2].AsInt(), r[3].AsInt()}).second) return true;
    // A NULL template_id overrides this reason below: a hand-over in state "missing" whose
    // template is unknown is reported for its template, not for its file.
    const std::string why = r[7].text == "missing"  ? "its array file was not beside its manifest"
                            : r[7].text == "loaded" ? "loaded, but no longer in the store"
                                                    : "its template is not registered";
    auto d = devices.find(r[0].text);
    if (d != devices.end())
      d->second.notInStore.push_back({r[1].AsInt(), r[2].AsInt(), r[3].AsInt(), r[4].AsInt(), r[5].text, r[6].text,
                                      r[8].IsNull() ? "its template is not registered" : why});
    return true;
  };
  // Ends in AND: each use must add its own condition on the template, and its ORDER BY.
  const std::string columns =
      "SELECT h.device_id, h.sequence, h.file_number, q.position, q.kod, q.key_text, q.record_hash, h.state, "
      "h.template_id FROM handover_questionnaires q JOIN handovers h ON h.id = q.handover_id WHERE h.state <> "
      "'refused' AND ";
  // Both branches fill the same two lists. This one reads the rows kept in reconcile_missing and
  // summary_unnamed, so it is only as current as those tables; the other compares the manifests
  // with the answers tables directly.
  if (fromSummaries) {
    // From the few that are missing (SQLite keeps the order of a CROSS JOIN).
    if (!e.Query("SELECT h.device_id, h.sequence, h.file_number, q.position, q.kod, q.key_text, q.record_hash, "
                 "h.state, h.template_id FROM reconcile_missing m CROSS JOIN handovers h CROSS JOIN "
                 "handover_questionnaires q WHERE h.id = m.handover_id AND q.handover_id = m.handover_id AND "
                 "q.position = m.position ORDER BY 1, 2, 3, 4",
                 {}, notInStore, error))
      return false;
    // Grouped by file name rather than by load, so two loads from the same file name give one
    // entry with their questionnaires added up.
    for (const TemplateVersion& v : versions)
      if (!e.Query(
              "SELECT l.file_name, sum(s.questionnaires) FROM summary_unnamed s JOIN loads l ON l.id = s.load_id "
              "WHERE s.template_id = ? GROUP BY l.file_name ORDER BY l.file_name",
              {Value::Int(v.id)},
              [&](const Row& r) {
                out.withoutManifest.push_back({v.name, r[0].text, v.number, r[1].AsInt()});
                return true;
              },
              error))
        return false;
  } else {
    // Each template version has its own answers table, and a table name cannot be a "?" parameter,
    // so there is one quoted query per version. The match is by record hash alone: a questionnaire
    // counts as present whichever file brought it in.
    for (const TemplateVersion& v : versions) {
      if (!e.Query(columns + "h.template_id = ? AND NOT EXISTS (SELECT 1 FROM " + QuoteIdentifier(v.answersTable) +
                       " a WHERE a.record_hash = q.record_hash) ORDER BY 1, 2, 3, 4",
                   {Value::Int(v.id)}, notInStore, error))
        return false;
      const std::string unnamed = NamedByNoManifest(e);
      if (!e.Query(
              "SELECT l.file_name, count(*) FROM " + QuoteIdentifier(v.answersTable) +
                  " a JOIN loads l ON l.id = a.load_id WHERE " + unnamed + " GROUP BY l.file_name ORDER BY l.file_name",
              {},
              [&](const Row& r) {
                out.withoutManifest.push_back({v.name, r[0].text, v.number, r[1].AsInt()});
                return true;
              },
              error))
        return false;
    }
    // Hand-overs without a template match no version in the loop above. There is no answers table
    // to look in, so each of their questionnaires is reported.
    if (!e.Query(columns + "h.template_id IS NULL ORDER BY 1, 2, 3, 4", {}, notInStore, error)) return false;
  }
  for (auto& [id, d] : devices) {
    // The rows came one template at a time, each query sorted only within itself, so a device with
    // several templates needs one more sort. Position 9 of file 1 comes before position 1 of file
    // 2.
    std::sort(d.notInStore.begin(), d.notInStore.end(),
              [](const ReconcileQuestionnaire& a, const ReconcileQuestionnaire& b) {
                return std::tie(a.sequence, a.file, a.position) < std::tie(b.sequence, b.file, b.position);
              });
    // The map is keyed by device id, so devices come out in that order. Its entries are moved from
    // and must not be read after this.
    out.devices.push_back(std::move(d));
  }
  return true;
}

}  // namespace store
