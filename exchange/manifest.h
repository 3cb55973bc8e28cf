// The hand-over manifest: a JSON file beside each array file that says which
// device handed it over, in which hand-over, with which template, and what
// each of its questionnaires is (its record hash, status and interview
// timings). The array file stays as it is; a reader that does not know the
// manifest ignores it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace exchange {

constexpr int ManifestFormat = 1;
// "ARR00001.ARR" -> "ARR00001.ARR.manifest"
constexpr const char* ManifestSuffix = ".manifest";
std::string ManifestFileName(const std::string& arrayFileName);

struct ManifestInterview {
  std::string start;  // device time, "YYYY-MM-DDThh:mm:ss"
  std::string end;
  int64_t activeSeconds = 0;
  int64_t corrections = 0;
};

struct ManifestQuestionnaire {
  int64_t position = 0;    // 1-based place in the array file
  std::string recordHash;  // 64 lowercase hex digits (RecordHash)
  int64_t kod = 0;
  std::string key;  // UTF-8, may be empty
  bool correct = true;
  std::vector<int64_t> ignoredRules;  // when not correct: the rules whose errors were ignored
  std::string firstStored;            // "YYYY-MM-DDThh:mm:ss", or empty when the record has none
  std::string lastStored;
  int64_t answers = 0;
  std::optional<ManifestInterview> interview;  // absent when the journal kept no timings
};

struct HandOverManifest {
  int format = ManifestFormat;
  std::string deviceId;    // 32 lowercase hex digits
  std::string deviceKind;  // "handheld" or "palm"
  std::string palmUser;    // palm only
  std::string deviceName;  // optional
  int64_t sequence = 0;    // the device's hand-over, from 1
  int64_t file = 0;        // this file's place in the hand-over, from 1
  int64_t files = 0;       // the hand-over's files
  std::string written;     // device time of the hand-over
  std::string arrayFileName;
  int64_t arrayFileSize = 0;
  std::string arrayFileSha256;  // 64 lowercase hex digits of the whole file
  std::string array;            // UTF-8
  std::string templateName;     // UTF-8
  std::string templateSha256;   // the template's plain form (the store's version hash)
  std::vector<ManifestQuestionnaire> questionnaires;
  // What the main PC's collect stamps in: its time (UTC, "...T...Z") and the
  // path it collected the file to. Empty in a device's own manifest.
  std::string collectedAt, collectedTo;
};

// The manifest as UTF-8 JSON text (one object, a final newline).
std::string WriteManifestJson(const HandOverManifest& manifest);
// The same with the questionnaires' entries already written (by
// AppendManifestQuestionnaireJson, in order) put before those of `manifest`:
// a writer builds them as it writes the records.
std::string WriteManifestJson(const HandOverManifest& manifest, std::string_view questionnairesJson);
// Appends the questionnaire's entry as the manifest's list carries it; `first` for the list's first.
void AppendManifestQuestionnaireJson(std::string& out, const ManifestQuestionnaire& q, bool first);
// Strict: an unknown format, a missing or mistyped field, a hex text of the
// wrong length, positions out of order are refused with `error` saying which.
// Fields it does not know are ignored.
bool ReadManifestJson(const std::string& text, HandOverManifest& manifest, std::string& error);

// "YYYYMMDDhhmmss" -> "YYYY-MM-DDThh:mm:ss"; empty stays empty; any other text as it stands.
std::string ManifestTime(std::string_view arrayDate);
// The same into `out`, which keeps its room (one entry after another).
void ManifestTime(std::string_view arrayDate, std::string& out);

}  // namespace exchange
