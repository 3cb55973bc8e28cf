#include "exchange/manifest.h"

#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>

namespace exchange {

std::string ManifestFileName(const std::string& arrayFileName) { return arrayFileName + ManifestSuffix; }

std::string ManifestTime(std::string_view t) {
  if (t.size() != 14 || !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::string(t);
  const char iso[19] = {t[0], t[1], t[2], t[3], '-',   t[4],  t[5], '-',   t[6], t[7],
                        'T',  t[8], t[9], ':',  t[10], t[11], ':',  t[12], t[13]};
  return std::string(iso, sizeof iso);
}

namespace {

// The length of the UTF-8 sequence at `p` (at most `left` bytes), 0 when it is not one.
size_t Utf8Sequence(const unsigned char* p, size_t left) {
  const unsigned char c = p[0];
  size_t n = 0;
  uint32_t min = 0;
  if (c >= 0xC2 && c <= 0xDF)
    n = 2, min = 0x80;
  else if (c >= 0xE0 && c <= 0xEF)
    n = 3, min = 0x800;
  else if (c >= 0xF0 && c <= 0xF4)
    n = 4, min = 0x10000;
  else
    return 0;
  if (n > left) return 0;
  uint32_t v = c & (0x7F >> n);
  for (size_t i = 1; i < n; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    v = (v << 6) | (p[i] & 0x3F);
  }
  if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
  return n;
}

// A JSON string; bytes that are not UTF-8 become U+FFFD so that the file stays JSON.
void Quote(std::string& out, std::string_view text) {
  static const char hex[] = "0123456789abcdef";
  out += '"';
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t size = text.size();
  for (size_t i = 0; i < size;) {
    size_t run = i;
    while (run < size && p[run] >= 0x20 && p[run] < 0x80 && p[run] != '"' && p[run] != '\\') ++run;
    if (run > i) {
      out.append(text.substr(i, run - i));
      i = run;
      continue;
    }
    const unsigned char c = p[i];
    if (c >= 0x80) {
      const size_t n = Utf8Sequence(p + i, size - i);
      if (n) {
        out.append(text.substr(i, n));
        i += n;
      } else {
        out += "\\ufffd";
        ++i;
      }
      continue;
    }
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20) {
      out += "\\u00";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
    ++i;
  }
  out += '"';
}

void Number(std::string& out, int64_t v) {
  char digits[24];
  out.append(digits, static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, v).ptr - digits));
}

void Field(std::string& out, const char* name, const std::string& value, bool first = false) {
  if (!first) out += ',';
  out += '"';
  out += name;
  out += "\":";
  Quote(out, value);
}

void Field(std::string& out, const char* name, int64_t value, bool first = false) {
  if (!first) out += ',';
  out += '"';
  out += name;
  out += "\":";
  Number(out, value);
}

using Json = nlohmann::json;

// The checks of the strict reading: each names the field it refuses.
class Fields {
 public:
  Fields(std::string& error) : error_(error) {}

  const Json* Member(const Json& object, const char* name, const std::string& where, bool required = true) {
    auto it = object.find(name);
    if (it == object.end()) {
      if (required) Fail(where + name + " is missing");
      return nullptr;
    }
    return &*it;
  }
  bool Object(const Json& object, const char* name, const std::string& where, const Json*& out) {
    out = Member(object, name, where);
    if (!out) return false;
    if (!out->is_object()) return Fail(where + name + " must be an object");
    return true;
  }
  bool Text(const Json& object, const char* name, const std::string& where, std::string& out, bool required = true) {
    const Json* v = Member(object, name, where, required);
    if (!v) return !required;
    if (!v->is_string()) return Fail(where + name + " must be a text");
    out = v->get<std::string>();
    return true;
  }
  bool Integer(const Json& object, const char* name, const std::string& where, int64_t& out, int64_t min) {
    const Json* v = Member(object, name, where);
    if (!v) return false;
    if (!v->is_number_integer()) return Fail(where + name + " must be a whole number");
    out = v->get<int64_t>();
    if (out < min) return Fail(where + name + " must be at least " + std::to_string(min));
    return true;
  }
  bool Hex(const Json& object, const char* name, const std::string& where, std::string& out, size_t digits) {
    if (!Text(object, name, where, out)) return false;
    if (out.size() != digits ||
        !std::all_of(out.begin(), out.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
      return Fail(where + name + " must be " + std::to_string(digits) + " lowercase hexadecimal digits");
    return true;
  }
  bool Fail(const std::string& message) {
    error_ = "the manifest's " + message;
    return false;
  }

 private:
  std::string& error_;
};

bool ReadQuestionnaire(Fields& f, const Json& q, size_t index, ManifestQuestionnaire& out) {
  const std::string where = "questionnaires[" + std::to_string(index) + "].";
  if (!q.is_object()) return f.Fail(where.substr(0, where.size() - 1) + " must be an object");
  std::string status;
  if (!f.Integer(q, "position", where, out.position, 1) || !f.Hex(q, "record_hash", where, out.recordHash, 64) ||
      !f.Integer(q, "kod", where, out.kod, INT64_MIN) || !f.Text(q, "key", where, out.key) ||
      !f.Text(q, "status", where, status) || !f.Text(q, "first_stored", where, out.firstStored) ||
      !f.Text(q, "last_stored", where, out.lastStored) || !f.Integer(q, "answers", where, out.answers, 0))
    return false;
  if (out.position != static_cast<int64_t>(index) + 1)
    return f.Fail(where + "position must be " + std::to_string(index + 1) + ", the record's place in the file");
  if (status != "correct" && status != "ignored")
    return f.Fail(where + "status must be \"correct\" or \"ignored\", not \"" + status + "\"");
  out.correct = status == "correct";
  if (const Json* rules = f.Member(q, "ignored_rules", where, false)) {
    if (!rules->is_array()) return f.Fail(where + "ignored_rules must be a list");
    for (const Json& r : *rules) {
      if (!r.is_number_integer()) return f.Fail(where + "ignored_rules must hold whole numbers");
      out.ignoredRules.push_back(r.get<int64_t>());
    }
    if (out.correct && !out.ignoredRules.empty())
      return f.Fail(where + "ignored_rules must be empty for a correct questionnaire");
  }
  if (const Json* interview = f.Member(q, "interview", where, false)) {
    const std::string in = where + "interview.";
    if (!interview->is_object()) return f.Fail(where + "interview must be an object");
    ManifestInterview i;
    if (!f.Text(*interview, "start", in, i.start) || !f.Text(*interview, "end", in, i.end) ||
        !f.Integer(*interview, "active_seconds", in, i.activeSeconds, 0) ||
        !f.Integer(*interview, "corrections", in, i.corrections, 0))
      return false;
    out.interview = std::move(i);
  }
  return true;
}

}  // namespace

void AppendManifestQuestionnaireJson(std::string& out, const ManifestQuestionnaire& q, bool first) {
  out += first ? "\n{" : ",\n{";
  Field(out, "position", q.position, true);
  Field(out, "record_hash", q.recordHash);
  Field(out, "kod", q.kod);
  Field(out, "key", q.key);
  Field(out, "status", std::string(q.correct ? "correct" : "ignored"));
  if (!q.correct) {
    out += ",\"ignored_rules\":[";
    for (size_t r = 0; r < q.ignoredRules.size(); ++r) {
      if (r) out += ',';
      Number(out, q.ignoredRules[r]);
    }
    out += ']';
  }
  Field(out, "first_stored", q.firstStored);
  Field(out, "last_stored", q.lastStored);
  Field(out, "answers", q.answers);
  if (q.interview) {
    out += ",\"interview\":{";
    Field(out, "start", q.interview->start, true);
    Field(out, "end", q.interview->end);
    Field(out, "active_seconds", q.interview->activeSeconds);
    Field(out, "corrections", q.interview->corrections);
    out += '}';
  }
  out += '}';
}

std::string WriteManifestJson(const HandOverManifest& m, std::string_view questionnairesJson) {
  std::string out;
  out.reserve(512 + questionnairesJson.size() + m.questionnaires.size() * 320);
  out += '{';
  Field(out, "format", static_cast<int64_t>(m.format), true);
  out += ",\"device\":{";
  Field(out, "id", m.deviceId, true);
  Field(out, "kind", m.deviceKind);
  if (!m.palmUser.empty()) Field(out, "palm_user", m.palmUser);
  if (!m.deviceName.empty()) Field(out, "name", m.deviceName);
  out += "},\"handover\":{";
  Field(out, "sequence", m.sequence, true);
  Field(out, "file", m.file);
  Field(out, "files", m.files);
  Field(out, "written", m.written);
  out += "},\"array_file\":{";
  Field(out, "name", m.arrayFileName, true);
  Field(out, "size", m.arrayFileSize);
  Field(out, "sha256", m.arrayFileSha256);
  out += '}';
  Field(out, "array", m.array);
  out += ",\"template\":{";
  Field(out, "name", m.templateName, true);
  Field(out, "sha256", m.templateSha256);
  out += "},\"questionnaires\":[";
  out += questionnairesJson;
  for (size_t i = 0; i < m.questionnaires.size(); ++i)
    AppendManifestQuestionnaireJson(out, m.questionnaires[i], i == 0 && questionnairesJson.empty());
  out += ']';
  if (!m.collectedAt.empty()) {
    out += ",\"collected\":{";
    Field(out, "at", m.collectedAt, true);
    Field(out, "to", m.collectedTo);
    out += '}';
  }
  out += "}\n";
  return out;
}

std::string WriteManifestJson(const HandOverManifest& m) { return WriteManifestJson(m, {}); }

bool ReadManifestJson(const std::string& text, HandOverManifest& m, std::string& error) {
  m = HandOverManifest();
  error.clear();
  Json root = Json::parse(text, nullptr, false);
  Fields f(error);
  if (root.is_discarded()) {
    error = "the manifest is not JSON";
    return false;
  }
  if (!root.is_object()) {
    error = "the manifest is not a JSON object";
    return false;
  }
  int64_t format = 0;
  if (!f.Integer(root, "format", "", format, INT64_MIN)) return false;
  if (format != ManifestFormat) {
    error = "the manifest's format " + std::to_string(format) + " is not known (this program reads format " +
            std::to_string(ManifestFormat) + ")";
    return false;
  }
  m.format = static_cast<int>(format);
  const Json *device = nullptr, *handover = nullptr, *file = nullptr, *templ = nullptr;
  if (!f.Object(root, "device", "", device) || !f.Hex(*device, "id", "device.", m.deviceId, 32) ||
      !f.Text(*device, "kind", "device.", m.deviceKind) || !f.Text(*device, "name", "device.", m.deviceName, false))
    return false;
  if (m.deviceKind == "palm") {
    if (!f.Text(*device, "palm_user", "device.", m.palmUser)) return false;
  } else if (m.deviceKind != "handheld") {
    return f.Fail("device.kind must be \"handheld\" or \"palm\", not \"" + m.deviceKind + "\"");
  }
  if (!f.Object(root, "handover", "", handover) || !f.Integer(*handover, "sequence", "handover.", m.sequence, 1) ||
      !f.Integer(*handover, "file", "handover.", m.file, 1) ||
      !f.Integer(*handover, "files", "handover.", m.files, 1) || !f.Text(*handover, "written", "handover.", m.written))
    return false;
  if (m.file > m.files)
    return f.Fail("handover.file " + std::to_string(m.file) + " is past its files " + std::to_string(m.files));
  if (!f.Object(root, "array_file", "", file) || !f.Text(*file, "name", "array_file.", m.arrayFileName) ||
      !f.Integer(*file, "size", "array_file.", m.arrayFileSize, 0) ||
      !f.Hex(*file, "sha256", "array_file.", m.arrayFileSha256, 64) || !f.Text(root, "array", "", m.array) ||
      !f.Object(root, "template", "", templ) || !f.Text(*templ, "name", "template.", m.templateName) ||
      !f.Hex(*templ, "sha256", "template.", m.templateSha256, 64))
    return false;
  const Json* list = f.Member(root, "questionnaires", "");
  if (!list) return false;
  if (!list->is_array()) return f.Fail("questionnaires must be a list");
  m.questionnaires.resize(list->size());
  for (size_t i = 0; i < list->size(); ++i)
    if (!ReadQuestionnaire(f, (*list)[i], i, m.questionnaires[i])) return false;
  if (const Json* collected = f.Member(root, "collected", "", false)) {
    if (!collected->is_object()) return f.Fail("collected must be an object");
    if (!f.Text(*collected, "at", "collected.", m.collectedAt, false) ||
        !f.Text(*collected, "to", "collected.", m.collectedTo, false))
      return false;
  }
  return true;
}

}  // namespace exchange
