// What the survey store's parts share (texts in UTF-8, the time, the
// templates' languages, opening a store) and the load: an array file's
// version chosen, read and stored whole or not at all, every questionnaire
// once. Registering, the queries and the report are in store_register.cpp,
// store_query.cpp and store_report.cpp.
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

void (*loadHook)(const char*) = nullptr;

bool IsAscii(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

void SetLoadHookForTesting(void (*hook)(const char*)) { loadHook = hook; }

// ASCII is the same in every code page and in UTF-8: most answers need no conversion.
std::string Utf8(const std::string& ansi, int codePage) {
  if (IsAscii(ansi)) return ansi;
  return WideToUtf8(AnsiToWide(ansi, codePage));
}

std::string NowText() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%SZ", &tm);
  return text;
}

const char* const TemplateLanguages[4] = {"english", "russian", "ukrainian", "german"};

std::string DefaultLanguage(int codePage) { return codePage == 1251 ? "russian" : "english"; }

std::string KnownLanguage(const std::string& name) {
  for (const char* l : TemplateLanguages)
    if (std::equal(name.begin(), name.end(), l, l + std::strlen(l),
                   [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; }))
      return l;
  return std::string();
}

std::string DefaultStorePath() { return DesktopRootPath() + "/survey.db"; }

std::string Sha256Hex(const std::string& bytes) { return exchange::Sha256Hex(bytes); }

std::unique_ptr<SurveyStore> SurveyStore::Open(const std::string& url, std::string& error) {
  std::unique_ptr<Engine> engine = OpenEngine(url, error);
  if (!engine) return nullptr;
  std::unique_ptr<SurveyStore> s(new SurveyStore(std::move(engine)));
  if (!s->Migrate(error)) return nullptr;
  return s;
}

namespace {

// Whether every answer of `file` is one that version could have taken: each
// chosen code one of its question's alternatives, each Integer whole.
bool AnswersFit(const std::vector<exchange::ArrayQuestion>& questions, const std::vector<size_t>& offsets,
                const std::vector<std::vector<int32_t>>& codes, const exchange::ArrayFile& file) {
  exchange::ArrayAnswer a;
  auto known = [](const std::vector<int32_t>& list, int32_t code) {
    return std::find(list.begin(), list.end(), code) != list.end();
  };
  for (const exchange::ArrayRecord& r : file.records)
    for (size_t k = 0; k < questions.size(); ++k) {
      exchange::DecodeArrayAnswer(questions[k], r.answerBytes.data() + offsets[k], a);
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
          if (!a.wholeNumber && !(std::isfinite(a.number) && std::trunc(a.number) == a.number)) return false;
          break;
        default: break;
      }
    }
  return true;
}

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

bool SurveyStore::ChooseVersion(const exchange::ArrayFile& file, const VersionChoice& choice,
                                const std::vector<TemplateVersion>& versions, const Layout*& chosen,
                                std::string& refusal, std::string& error) {
  chosen = nullptr;
  std::vector<const TemplateVersion*> named, shaped;
  for (const TemplateVersion& v : versions)
    if (Utf8(file.templateName, v.codePage) == v.name) named.push_back(&v);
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
    for (const TemplateVersion& v : versions)
      if (v.contentHash == choice.contentHash) named1 = &v;
    if (!named1) {
      refusal = "the version of '" + name + "' it was filled from (hash " + choice.contentHash +
                ") is not registered: register that template first";
      return true;
    }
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
    shaped = {named1};
  }
  if (shaped.empty()) {
    if (named.empty()) {
      refusal = "no registered template is named '" + name + "'";
      return true;
    }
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
    const Layout* l = nullptr;
    if (!LayoutOf(*v, l, error)) return false;
    if (l->questions.size() != file.questionCount || l->answerBytes != file.answerBytes) {
      refusal = "the template (" + std::to_string(l->questions.size()) + " questions, " +
                std::to_string(l->answerBytes) + " answer bytes) does not match the file (" +
                std::to_string(file.questionCount) + " questions, " + std::to_string(file.answerBytes) +
                " answer bytes)";
      return true;
    }
    if (shaped.size() == 1 || AnswersFit(l->questions, l->offsets, l->codes, file)) {
      layouts.push_back(l);
      fitting.push_back(v);
    }
  }
  if (layouts.size() == 1) {
    chosen = layouts[0];
    return true;
  }
  const std::vector<const TemplateVersion*>& candidates = fitting.empty() ? shaped : fitting;
  std::string commands;
  for (size_t i = 0; i < candidates.size(); ++i)
    commands +=
        (i == 0 ? "" : " or ") + std::string("--template '") + name + "@" + std::to_string(candidates[i]->number) + "'";
  refusal = "the file " + std::string(fitting.empty() ? "has the shape of" : "fits") + " versions " +
            VersionList(candidates) + " of '" + name + "'" +
            (fitting.empty() ? ", but its answers fit none of them wholly" : "") +
            "; say which one it was filled from: " + commands;
  return true;
}

SurveyStore::ReadArray SurveyStore::ReadForLoad(const std::string& path, const std::string& palmUser) {
  ReadArray read;
  {
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!f) {
      read.refusal = std::string("cannot open the file: ") + std::strerror(errno);
      return read;
    }
    char buffer[65536];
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
    std::string ignored;
    if (!f || !exchange::ReadArrayFile(f.get(), palmForm ? palmUser : std::string(), {}, read.file, ignored))
      return read;
  }
  read.parsed = true;
  exchange::Sha256 sha;
  std::string record;
  read.hashes.resize(64 * read.file.records.size());
  std::unordered_map<std::string_view, int> occurrences;
  read.claims.reserve(read.file.records.size() + 1);
  for (size_t i = 0; i < read.file.records.size(); ++i) {
    exchange::RecordHash(sha, read.file.records[i], record, &read.hashes[64 * i]);
    const std::string_view hash(read.hashes.data() + 64 * i, 64);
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
    if (!retry || out.status != LoadOutcome::Status::Failed || attempt >= 20 || !engine_->Retryable(out.message))
      return out;
    // The other side (often a worker's batch) commits soon: wait a little,
    // longer each time and not in step with the other retries.
    std::this_thread::sleep_for(std::chrono::milliseconds(5 * (attempt + 1) + std::rand() % 10));
  }
}

LoadOutcome SurveyStore::LoadOnce(const std::string& path, const ReadArray& read, const LoadRequest& request) {
  const std::string& bytes = read.bytes;
  const std::string& fileHash = read.fileHash;
  const ArrivedManifest* manifest = read.withManifest ? &read.arrived : nullptr;
  const std::string& palmUserGiven = request.palmUser;
  LoadOutcome out;
  Engine& e = *engine_;
  const std::string filePath = std::filesystem::absolute(path).lexically_normal().string();
  // With a manifest, the file and its manifest are refused together, and the
  // refusal is kept for the reconciliation.
  auto refuse = [&](const std::string& message) {
    out.status = LoadOutcome::Status::Refused;
    out.message = message;
    if (manifest) RecordRefusal(*manifest, filePath, fileHash, message);
    return out;
  };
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
  const std::string palmUser = palmForm ? palmUserGiven : std::string();
  if (palmForm && palmUser.empty())
    return refuse(
        "the file is in the Palm-user form: its Palm user is needed (--palm-user, or load it from "
        "<user>/FromPalm/)");

  // The whole file is read (the answer parts raw) before anything is written:
  // a damaged file is refused with nothing begun.
  if (bytes.empty()) return refuse("the file is empty");
  exchange::ArrayFile parsedHere;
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
    const bool hashed = !hashes.empty();
    hashes.resize(64 * file.records.size());
    for (size_t i = 0; i < file.records.size(); ++i) {
      if (!hashed) exchange::RecordHash(sha, file.records[i], record, &hashes[64 * i]);
      const exchange::ManifestQuestionnaire& q = m.questionnaires[i];
      if (q.position != static_cast<int64_t>(i) + 1 || hashes.compare(64 * i, 64, q.recordHash) != 0)
        return mismatch("questionnaire " + std::to_string(i + 1) + " of the file has another record hash (" +
                        hashes.substr(64 * i, 64) + ") than the manifest names at that place");
    }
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
    std::snprintf(formatted, 20, "%.4s-%.2s-%.2s %.2s:%.2s:%.2s", t.data(), t.data() + 4, t.data() + 6, t.data() + 8,
                  t.data() + 10, t.data() + 12);
    w->Text(formatted, 19);
  };
  for (size_t i = 0; i < file.records.size(); ++i) {
    const exchange::ArrayRecord& r = file.records[i];
    commented.clear();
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
        othersJson[std::to_string(version.questions[k].number)] =
            Utf8(r.textAnswers[static_cast<size_t>(textOf[k])].text, cp);
      }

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
      const std::string* typed = textOf[k] >= 0 ? &r.textAnswers[static_cast<size_t>(textOf[k])].text : nullptr;
      switch (q.type) {
        case exchange::QuestionType::Text:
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
            char digits[12];
            codes.append(digits, static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, c).ptr - digits));
          }
          w->Text(codes.data(), codes.size());
          break;
        }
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
      if (layout.commented[k]) {
        if (typed && !exchange::IsType(q.type, exchange::QuestionType::Text))
          text(*typed, commentTexts[k]);
        else
          w->Null();
      }
    }
    if (!w->End(error)) return failed(error);
    for (uint16_t k : commented) textOf[k] = -1;
  }
  if (!w->Finish(out.added, error)) return failed(error);
  w.reset();
  out.skipped = out.records - out.added;
  if (!e.Query("UPDATE loads SET added_count = ?, skipped_count = ? WHERE id = ?",
               {Value::Int(out.added), Value::Int(out.skipped), Value::Int(loadId)}, nullptr, error))
    return failed(error);
  if (manifest) {
    if (!RecordHandOver(*manifest, "loaded", loadId, filePath, fileHash, version.id, error)) return failed(error);
    out.handover = HandOverText(manifest->manifest);
  }
  if (!UpdateSummaries(e, version.id, version.answersTable, loadId, error)) return failed(error);
  if (loadHook) loadHook("inserted");
  if (!e.Commit(error)) return failed(error);
  out.status = LoadOutcome::Status::Loaded;
  out.message = "template '" + version.name + "'";
  out.templateName = version.name;
  out.templateNumber = version.number;
  out.loadId = loadId;
  return out;
}

}  // namespace store
