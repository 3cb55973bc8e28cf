// The arrays of the handheld into Palm-user array files. The answer layout
// of every template an array uses is worked out from its question records
// before any file is written; every record the handheld sends is checked
// against that layout and its own size before a byte of it is used.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <set>

#include "conduit/conduit.h"
#include "conduit/records/records.h"
#include "conduit/remote.h"
#include "exchange/array_format.h"
#include "exchange/array_reader.h"
#include "exchange/array_writer.h"
#include "exchange/format.h"
#include "exchange/manifest.h"
#include "exchange/primitives.h"
#include "exchange/record_hash.h"
#include "platform/device/durable_file.h"
#include "platform/palm/sync.h"

namespace {

std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return text;
}

// The text of a fixed field of `width` bytes: up to its terminator, at most
// width - 1 bytes.
std::string FieldText(const uint8_t* p, size_t width) {
  size_t n = 0;
  while (n + 1 < width && p[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(p), n);
}

// Every list record is kept whole (bytes, attributes, category), so that
// the list can be written again without the arrays that left.
long ReadArrayList(std::vector<ArrayEntry>* arrays, bool* present, uint16_t largest) {
  *present = false;
  RemoteDatabase list(RemoteDatabase::CloseOnly);
  long code = list.Open(LIST_ARRAYS_DB);
  if (code == SYNC_ERR_NOT_FOUND) return 0;  // no arrays
  if (code != SYNC_ERR_NONE) return code;
  *present = true;
  uint16_t count = 0;
  if ((code = list.Count(&count))) return code;
  std::vector<uint8_t> buffer(largest);
  const uint8_t* record = buffer.data();
  for (uint16_t i = 0; i < count; ++i) {
    SyncRecordDescriptor d;
    std::memset(&d, 0, sizeof d);
    d.dbHandle = list.handle();
    d.recordIndex = i;
    d.buffer = buffer.data();
    d.bufferSize = largest;
    if ((code = SyncReadRecordAtIndex(&d))) return code;
    uint32_t size = d.recordSize, id = d.recordId;
    ListArraysRecord value;
    ArrayEntry entry;
    entry.listRecordId = id;
    entry.listRecord.assign(record, record + size);
    entry.listAttributes = d.attributes;
    entry.listCategory = d.category;
    entry.dbName = OwnDatabaseName(ARRAY_DB_PREFIX, id);
    if (!DecodeListArraysRecord(record, size, &value)) {
      ConduitLogPrintf("Record %d of %s has %d bytes, not %d", i, LIST_ARRAYS_DB, static_cast<int>(size),
                       static_cast<int>(LIST_ARRAYS_SIZE));
      entry.damaged = true;  // this array fails alone
      entry.name = entry.dbName;
    } else {
      entry.templateRecordId = value.templateId;
      entry.name = value.name;
    }
    arrays->push_back(std::move(entry));
  }
  return list.Close();
}

long ReadTemplateList(std::vector<TemplateLayout>* templates) {
  RemoteDatabase list(RemoteDatabase::CloseOnly);
  long code = list.Open(LIST_TEMPLATE_DB);
  // No template list: no array can find its template (each then fails).
  if (code == SYNC_ERR_NOT_FOUND) return 0;
  if (code != SYNC_ERR_NONE) return code;
  uint16_t count = 0;
  if ((code = list.Count(&count))) return code;
  uint8_t record[LIST_TEMPLATE_SIZE];
  for (uint16_t i = 0; i < count; ++i) {
    uint32_t size = 0, id = 0;
    if ((code = list.Read(i, record, sizeof record, &size, &id))) return code;
    ListTemplateRecord value;
    TemplateLayout layout;
    layout.recordId = id;
    if (!DecodeListTemplateRecord(record, size, &value)) {
      ConduitLogPrintf("Record %d of %s has %d bytes, not %d", i, LIST_TEMPLATE_DB, static_cast<int>(size),
                       static_cast<int>(LIST_TEMPLATE_SIZE));
      layout.damaged = true;  // its arrays fail alone
      templates->push_back(std::move(layout));
      continue;
    }
    layout.name = value.name;
    layout.questionCount = value.questionCount;
    layout.ruleCount = value.ruleCount;
    layout.firstIndex = value.firstIndex;
    templates->push_back(std::move(layout));
  }
  return list.Close();
}

// The answer fields of every used template, from its question records.
long ComputeLayouts(std::vector<TemplateLayout>* templates, uint16_t largest) {
  RemoteDatabase records(RemoteDatabase::CloseOnly);
  long opened = records.Open(TEMPLATE_DB);
  if (opened == SYNC_ERR_NOT_FOUND) {
    // No question records at all: every used template's arrays fail alone.
    for (TemplateLayout& t : *templates)
      if (t.used && !t.damaged) {
        ConduitLogPrintf("Template %s: no %s on the handheld", t.name.c_str(), TEMPLATE_DB);
        t.damaged = true;
      }
    return 0;
  }
  if (opened) return opened;
  std::vector<uint8_t> buffer(largest);
  for (TemplateLayout& t : *templates) {
    if (!t.used || t.damaged) continue;
    size_t offset = ANSWER_FIELDS, fileBytes = 0;
    for (uint16_t q = 0; q < t.questionCount && !t.damaged; ++q) {
      uint32_t index = uint32_t{t.firstIndex} + q, size = 0;
      long code = index > 0xFFFF ? long{SYNC_ERR_NOT_FOUND}
                                 : records.Read(static_cast<uint16_t>(index), buffer.data(), largest, &size, nullptr);
      // A question the template's list record points past: that template's
      // arrays fail alone.
      if (code == SYNC_ERR_NOT_FOUND) {
        ConduitLogPrintf("Template %s, question %d: no record %lu in %s", t.name.c_str(), q + 1,
                         static_cast<unsigned long>(index), TEMPLATE_DB);
        t.damaged = true;
        break;
      }
      if (code) return code;
      QuestionRecord question;
      std::string why;
      if (!DecodeQuestionRecord(buffer.data(), size, &question, &why)) {
        ConduitLogPrintf("Template %s, question %d: %s", t.name.c_str(), q + 1, why.c_str());
        t.damaged = true;
        break;
      }
      long width = AnswerFieldWidth(question);
      // Without the width of its answer field no answer after it can be
      // found, and the array file would claim a question it carries nothing
      // of: the template's arrays fail, as with a damaged record.
      if (width < 0) {
        ConduitLogPrintf("Unknown type: %d", question.type);
        t.damaged = true;
        break;
      }
      t.questions.push_back({question.type, offset, static_cast<size_t>(width)});
      offset += static_cast<size_t>(width);
      fileBytes += static_cast<size_t>(ArrayFileFieldWidth(question.type, width));
    }
    t.endOffset = offset;
    t.fileAnswerBytes = fileBytes;
  }
  return records.Close();
}

// Puts the answer fields of one AnswerRecord (checked to hold the layout)
// into the array file's record.
void AppendAnswerFields(exchange::ArrayRecordWriter& r, const TemplateLayout& layout, const uint8_t* record) {
  static thread_local exchange::ArrayAnswer a;  // its codes kept from field to field
  for (const QuestionLayout& q : layout.questions) {
    const uint8_t* field = record + q.offset;
    exchange::ArrayQuestion question{q.type, 0};
    a.answered = false;
    a.code = 0;
    a.number = 0;
    a.wholeNumber = true;
    a.codes.clear();
    switch (q.type) {
      case QUESTION_SINGLE_CHOICE: {
        const uint16_t code = LoadHandheld16(field);
        a.answered = code != exchange::AbsentWord;
        a.code = code;
        break;
      }
      case QUESTION_REAL: {  // the float's bits as they are, FF FF FF FF for none
        const uint32_t bits = LoadHandheld32(field);
        a.answered = bits != exchange::AbsentFloatBits;
        std::memcpy(&a.number, &bits, 4);
        break;
      }
      case QUESTION_TEXT:
      case QUESTION_MULTIPLE_CHOICE:  // already in the array file's bit order
        question.largestAlternativeKod = static_cast<int32_t>(8 * q.width);
        exchange::DecodeArrayAnswer(question, field, a);
        break;
      case QUESTION_INTEGER: {
        const uint32_t value = LoadHandheld32(field);
        a.answered = value != OPEN_BOUND;
        a.code = static_cast<int32_t>(value);
        break;
      }
      case QUESTION_YES_NO:
      case QUESTION_YES_NO_DONT_KNOW:
        a.answered = !exchange::IsNoYesNoAnswer(field[0]);
        a.code = field[0];
        break;
      case QUESTION_CLASSIFIER:
        a.code = static_cast<int32_t>(LoadHandheld32(field));
        a.answered = a.code != exchange::AbsentLong;
        break;
      default: continue;
    }
    exchange::EncodeArrayAnswer(r, question, a);
  }
}

// Writes "QERNListArrays" again with only the arrays that stay on the
// handheld, their records as they were read. The list is rewritten in
// memory and written out by the close, in one step.
long RemoveListRecords(const std::vector<const ArrayEntry*>& staying) {
  RemoteDatabase list(RemoteDatabase::CloseOnly);
  long code = list.Open(LIST_ARRAYS_DB);
  if (code == SYNC_ERR_NOT_FOUND) return 0;
  if (code) return code;
  if ((code = SyncDeleteAllRecords(list.handle()))) return code;
  for (const ArrayEntry* a : staying) {
    std::vector<uint8_t> bytes = a->listRecord;
    SyncRecordDescriptor d;
    std::memset(&d, 0, sizeof d);
    d.dbHandle = list.handle();
    d.recordId = a->listRecordId;  // written again under its own id
    d.attributes = a->listAttributes;
    d.category = a->listCategory;
    d.buffer = bytes.data();
    d.bufferSize = static_cast<uint16_t>(bytes.size());
    d.recordSize = static_cast<uint32_t>(bytes.size());
    if ((code = SyncWriteRecord(&d))) return code;
  }
  return list.Close();
}

// The answered questions of a record as the array file carries it (the six
// texts, then the answer fields).
int64_t CountAnswers(const std::string& bytes, const std::vector<exchange::ArrayQuestion>& questions,
                     exchange::ArrayAnswer& answer) {
  size_t at = 0;
  for (int t = 0; t < 6; ++t) {
    if (at + 2 > bytes.size()) return 0;
    at += 2 + (static_cast<uint8_t>(bytes[at]) | static_cast<size_t>(static_cast<uint8_t>(bytes[at + 1])) << 8);
  }
  int64_t answered = 0;
  for (const exchange::ArrayQuestion& q : questions) {
    const size_t width = static_cast<size_t>(exchange::ArrayFieldSize(q.type, q.largestAlternativeKod));
    if (at + width > bytes.size()) break;
    exchange::DecodeArrayAnswer(q, reinterpret_cast<const uint8_t*>(bytes.data()) + at, answer);
    answered += answer.answered;
    at += width;
  }
  return answered;
}

// Writes a manifest durably at `path` (a temporary name); false (logged) when it cannot.
bool WriteManifestFile(const std::string& path, const exchange::HandOverManifest& manifest) {
  const std::string text = exchange::WriteManifestJson(manifest);
  // What a killed run left at this name goes; it stays for the commit that renames it.
  DurableFile out;
  std::string error;
  const bool ok = out.Create(path, error, path, 0644) == DurableFile::Status::Done &&
                  out.Write(text.data(), text.size(), error) == DurableFile::Status::Done &&
                  out.Keep(error) == DurableFile::Status::Done;
  if (!ok) LogFileError("write file", path, errno);
  return ok;
}

// The manifests of this hand-over's new files, written durably under their
// temporary names before the record commits them: number `sequence` of the
// user's device, each file's place in it, the template hashes the template
// transfer recorded.
bool WriteManifests(const std::string& folder, const PalmIdentity& identity, const std::string& user,
                    std::vector<std::pair<exchange::HandOverManifest*, uint32_t>>& files) {
  const std::string recordPath = HandOverRecordPath(folder);
  const std::map<uint32_t, std::string> hashes =
      ReadTemplateHashes(recordPath.substr(0, recordPath.rfind('/') + 1) + TEMPLATE_HASHES_NAME);
  char written[32];
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::strftime(written, sizeof written, "%Y-%m-%dT%H:%M:%S", &local);
  int64_t place = 0;
  for (auto& [m, templateId] : files) {
    m->deviceId = identity.id;
    m->deviceKind = "palm";
    m->palmUser = user;
    m->sequence = identity.nextSequence;
    m->file = ++place;
    m->files = static_cast<int64_t>(files.size());
    m->written = written;
    auto known = hashes.find(templateId);
    m->templateSha256 = known == hashes.end() ? std::string(64, '0') : known->second;
    if (!WriteManifestFile(folder + TemporaryName(exchange::ManifestFileName(m->arrayFileName)), *m)) return false;
  }
  return true;
}

// A file of an earlier step written again: its manifest is written again
// with it (the same hand-over, the file's new content), as a temporary that
// takes the manifest's name just before the file takes its own. Nothing when
// the file had no manifest.
bool RewriteManifest(const std::string& folder, const std::string& name, const std::string& user,
                     const std::vector<exchange::ArrayQuestion>& questions) {
  exchange::HandOverManifest m;
  if (!ReadManifestFile(folder + exchange::ManifestFileName(name), &m)) return true;
  const std::string temporary = folder + TemporaryName(name);
  exchange::ArrayFile file;
  std::string error;
  if (!exchange::ReadArrayFile(temporary, user, questions, file, error) ||
      !exchange::FileSha256(temporary, m.arrayFileSha256, m.arrayFileSize)) {
    ConduitLogPrintf("Cannot read %s again: %s", temporary.c_str(), error.c_str());
    return false;
  }
  std::vector<exchange::ManifestQuestionnaire> before = std::move(m.questionnaires);
  m.questionnaires.clear();
  for (size_t i = 0; i < file.records.size(); ++i) {
    exchange::ManifestQuestionnaire q;
    q.position = static_cast<int64_t>(i) + 1;
    q.kod = i < before.size() ? before[i].kod : 0;
    q.recordHash = exchange::RecordHash(file.records[i]);
    q.firstStored = exchange::ManifestTime(file.records[i].firstStored);
    q.lastStored = exchange::ManifestTime(file.records[i].lastStored);
    for (const exchange::ArrayAnswer& a : file.records[i].answers) q.answers += a.answered;
    m.questionnaires.push_back(std::move(q));
  }
  return WriteManifestFile(folder + TemporaryName(exchange::ManifestFileName(name)), m);
}

const HandedArray* FindHanded(const HandOverRecord& record, const ArrayEntry& array) {
  for (const HandedArray& a : record)
    if (a.dbName == array.dbName && a.listRecordId == array.listRecordId) return &a;
  return nullptr;
}

std::string FileNameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// Where one questionnaire of an array goes in this step.
enum class Route : uint8_t {
  New,      // into the array's new file
  Known,    // in a final file already, as it is
  Rewrite,  // into a file of an earlier step that is written again
};
struct QuestionnairePlan {
  Route route = Route::New;
  uint64_t hash = 0;
  std::string file;      // Known, Rewrite: the file it lies in
  bool changed = false;  // Rewrite: the newer version of a handed questionnaire
};

const HandedFile* FindFile(const std::vector<HandedFile>& files, const std::string& name) {
  for (const HandedFile& f : files)
    if (f.name == name) return &f;
  return nullptr;
}

// The first pass over an array the hand-over record knows: which of its
// questionnaires are in final files already, which are newer versions of
// handed ones (same answer record id, other content), and which files of
// earlier steps are written again with those newer versions. A file is
// written again only while it is in FromPalm as written and every
// questionnaire that went out in it is still on the handheld; otherwise the
// newer versions go into the new file.
long PlanKnownArray(const RemoteDatabase& db, uint16_t records, ArrayRecordBuffers& buffers, const HandedArray& known,
                    const std::string& folder, const ArrayEntry& array, std::vector<QuestionnairePlan>* plan,
                    std::vector<HandedFile>* rewrite) {
  const uint16_t largest = static_cast<uint16_t>(buffers.answers.size());
  std::vector<uint32_t> ids;
  for (uint32_t k = 0; k + 1 < records; k += 2) {
    uint32_t answerSize = 0, textSize = 0, id = 0;
    if (long code = db.Read(static_cast<uint16_t>(k), buffers.answers.data(), largest, &answerSize, &id)) return code;
    if (long code = db.Read(static_cast<uint16_t>(k + 1), buffers.texts.data(), largest, &textSize, nullptr))
      return code;
    QuestionnairePlan q;
    q.hash = QuestionnaireHash(buffers.answers.data(), answerSize, buffers.texts.data(), textSize);
    plan->push_back(q);
    ids.push_back(id);
  }
  const bool placed = known.places.size() == known.questionnaires.size();
  // In a final file as it is: one handed questionnaire for each.
  std::vector<bool> taken(known.questionnaires.size(), false);
  std::multimap<uint64_t, size_t> byHash;
  for (size_t i = 0; i < known.questionnaires.size(); ++i) byHash.emplace(known.questionnaires[i], i);
  for (QuestionnairePlan& q : *plan) {
    auto it = byHash.find(q.hash);
    if (it == byHash.end()) continue;
    q.route = Route::Known;
    taken[it->second] = true;
    if (placed) q.file = known.places[it->second].file;
    byHash.erase(it);
  }
  if (!placed) return 0;

  // Newer versions.
  std::map<uint32_t, size_t> byId;
  for (size_t i = 0; i < known.places.size(); ++i)
    if (!taken[i] && known.places[i].recordId != 0 && !known.places[i].file.empty()) byId[known.places[i].recordId] = i;
  std::vector<long> older(plan->size(), -1);
  std::set<size_t> replaced;
  std::map<std::string, int> changedIn;
  for (size_t k = 0; k < plan->size(); ++k) {
    auto it = byId.find(ids[k]);
    if ((*plan)[k].route != Route::New || it == byId.end() || replaced.count(it->second)) continue;
    older[k] = static_cast<long>(it->second);
    replaced.insert(it->second);
    ++changedIn[known.places[it->second].file];
  }
  std::set<std::string> rewritten;
  for (const auto& [name, count] : changedIn) {
    const HandedFile* f = FindFile(known.files, name);
    bool found = false;
    const bool asWritten = f && FileContentHash(folder + name, &found) == f->content && found;
    bool whole = true;
    for (size_t i = 0; i < known.places.size(); ++i)
      if (known.places[i].file == name && !taken[i] && !replaced.count(i)) whole = false;
    if (asWritten && whole) {
      rewritten.insert(name);
      rewrite->push_back({name, f->content, true, 0});
      ConduitLogPrintf(
          "%d questionnaire(s) of array %s changed on the handheld since they went out in %s: that file is "
          "written again with their newer versions",
          count, array.name.c_str(), name.c_str());
    } else {
      ConduitLogPrintf(
          "%d questionnaire(s) of array %s changed on the handheld since they went out in %s, which %s: their "
          "newer versions go into a new file",
          count, array.name.c_str(), name.c_str(),
          asWritten ? "holds questionnaires that are no longer on the handheld" : "has left FromPalm");
    }
  }
  for (size_t k = 0; k < plan->size(); ++k) {
    QuestionnairePlan& q = (*plan)[k];
    if (older[k] >= 0 && rewritten.count(known.places[static_cast<size_t>(older[k])].file)) {
      q.route = Route::Rewrite;
      q.file = known.places[static_cast<size_t>(older[k])].file;
      q.changed = true;
    } else if (q.route == Route::Known && rewritten.count(q.file)) {
      q.route = Route::Rewrite;  // the file is written again whole
    }
  }
  return 0;
}

}  // namespace

std::string NextArrayFilePath(const std::string& folder) {
  std::set<std::string> taken;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (dirent* entry = ::readdir(dir)) taken.insert(Lower(entry->d_name));
    ::closedir(dir);
  }
  char name[32];
  for (int n = 1; n <= 99999; ++n) {
    std::snprintf(name, sizeof name, "ARR%05d.arr", n);
    const std::string manifest = exchange::ManifestFileName(name);
    if (!taken.count(Lower(name)) && !taken.count(Lower(TemporaryName(name))) && !taken.count(Lower(manifest)) &&
        !taken.count(Lower(TemporaryName(manifest))))
      return folder + name;
  }
  return std::string();
}

namespace {

// A file of an earlier step, written again.
struct RewriteOutput {
  HandedFile file;
  TemporaryArrayFile temporary;
  std::unique_ptr<ExchangeStream> stream;
};

}  // namespace

long WriteArrayFile(const std::string& user, const std::string& folder, ArrayEntry& array, const TemplateLayout& layout,
                    ArrayRecordBuffers& buffers, ArrayHandOver& handOver, TemporaryArrayFile& file, bool* diskFull) {
  handOver.outcome = ArrayOutcome::Failed;
  handOver.hashes.clear();
  handOver.places.clear();
  handOver.files.clear();
  ConduitLogPrintf("Copying array %s. DB name: %s", array.name.c_str(), array.dbName.c_str());
  RemoteDatabase db(RemoteDatabase::CloseOnly);
  long code = db.Open(array.dbName.c_str());
  if (code == SYNC_ERR_NOT_FOUND) {
    ConduitLogPrintf("Cannot open remote database %s", array.dbName.c_str());
    handOver.outcome = ArrayOutcome::Missing;
    return 0;
  }
  if (code != SYNC_ERR_NONE) return code;
  uint16_t records = 0;
  if ((code = db.Count(&records))) return code;
  ConduitLogPrintf("Template name: %s\nNumber of questionnaires : %d", layout.name.c_str(), records / 2);
  if (records % 2 != 0) {
    ConduitLogPrintf("Array %s: %d records, a questionnaire has two", array.name.c_str(), records);
    return -1;
  }
  if (layout.fileAnswerBytes > 0xFFFF) {
    ConduitLogPrintf("Array %s: %d answer bytes do not fit an array file", array.name.c_str(),
                     static_cast<int>(layout.fileAnswerBytes));
    return -1;
  }
  // An array the hand-over record knows is read twice: first to tell what
  // of it went out already, and in which version.
  std::vector<QuestionnairePlan> plan;
  std::vector<HandedFile> rewrite;
  if (handOver.known && (code = PlanKnownArray(db, records, buffers, *handOver.known, folder, array, &plan, &rewrite)))
    return code;

  // Created exclusively: a name that appears meanwhile is never overwritten.
  while (!file.get()) {
    array.path = NextArrayFilePath(folder);
    if (array.path.empty()) {
      ConduitLogPrintf("No free array file name in %s", folder.c_str());
      return -1;
    }
    if (!file.Create(array.path) && errno != EEXIST) {
      int error = errno;
      if (IsDiskFull(error)) *diskFull = true;
      LogFileError("create file", array.path, error);
      return -1;
    }
  }
  const std::string fileName = FileNameOf(array.path);
  auto writeFailed = [&](const std::string& path) {
    int error = errno;
    if (IsDiskFull(error)) {
      *diskFull = true;
      LogFileError("write file", path, error);
    }
    return -1L;
  };
  std::vector<std::unique_ptr<RewriteOutput>> rewrites;
  int written = 0, skipped = 0;
  exchange::HandOverManifest& manifest = handOver.manifest;
  exchange::Sha256 sha;
  std::string read;
  std::vector<exchange::ArrayQuestion> fileQuestions;
  exchange::ArrayAnswer decoded;
  {
    exchange::ArrayFileHeader header;
    header.palmUserForm = true;
    header.palmUser = user;
    header.arrayName = user + "_" + array.name;
    header.templateName = layout.name;
    header.answerBytes = static_cast<uint16_t>(layout.fileAnswerBytes);
    header.questionCount = static_cast<uint16_t>(layout.questions.size());
    ExchangeStream stream(file.get(), ConduitExchangeLog(), user);
    if (!exchange::WriteArrayHeader(stream, header)) return writeFailed(array.path);
    for (const HandedFile& f : rewrite) {
      auto out = std::make_unique<RewriteOutput>();
      out->file = f;
      if (!out->temporary.Create(folder + f.name)) {
        int error = errno;
        if (IsDiskFull(error)) *diskFull = true;
        LogFileError("create file", folder + TemporaryName(f.name), error);
        return -1;
      }
      out->stream = std::make_unique<ExchangeStream>(out->temporary.get(), ConduitExchangeLog(), user);
      if (!exchange::WriteArrayHeader(*out->stream, header)) return writeFailed(folder + f.name);
      rewrites.push_back(std::move(out));
    }
    exchange::ArrayRecordWriter record;
    // The manifest's part of each questionnaire of the new file: its record
    // as the main PC reads it back, hashed, and its answers counted from that.
    manifest = exchange::HandOverManifest();
    manifest.array = header.arrayName;
    manifest.templateName = layout.name;
    for (const QuestionLayout& q : layout.questions)
      fileQuestions.push_back(
          {q.type, static_cast<int32_t>(q.type == QUESTION_MULTIPLE_CHOICE
                                            ? ArrayFileFieldWidth(q.type, static_cast<long>(q.width)) * 8
                                            : 0)});

    const uint16_t largest = static_cast<uint16_t>(buffers.answers.size());
    for (uint32_t k = 0; k < records; k += 2) {
      const int number = static_cast<int>(k / 2 + 1);
      uint32_t answerSize = 0, textSize = 0, id = 0;
      if ((code = db.Read(static_cast<uint16_t>(k), buffers.answers.data(), largest, &answerSize, &id))) return code;
      if ((code = db.Read(static_cast<uint16_t>(k + 1), buffers.texts.data(), largest, &textSize, nullptr)))
        return code;
      const uint8_t* answers = buffers.answers.data();
      if (answerSize < layout.endOffset) {
        ConduitLogPrintf(
            "Array %s, questionnaire %d: its answer record has %d bytes, the "
            "template needs %d",
            array.name.c_str(), number, static_cast<int>(answerSize), static_cast<int>(layout.endOffset));
        return -1;
      }
      // Its identity is taken from the records as the handheld keeps them.
      uint8_t* texts = buffers.texts.data();
      uint64_t hash = QuestionnaireHash(answers, answerSize, texts, textSize);
      // Entries are checked to lie inside the record before anything is converted.
      if (!TextAnswerRecordToHost(texts, textSize)) {
        ConduitLogPrintf(
            "Array %s, questionnaire %d: its text answer record of %d bytes is "
            "damaged",
            array.name.c_str(), number, static_cast<int>(textSize));
        return -1;
      }
      uint16_t entries = 0;
      std::memcpy(&entries, texts + TEXT_ANSWER_COUNT, 2);
      for (size_t e = 0, at = TEXT_ANSWER_ENTRIES; e < entries; ++e) {
        uint16_t question = 0, length = 0;
        std::memcpy(&question, texts + at + TEXT_ENTRY_QUESTION, 2);
        std::memcpy(&length, texts + at + TEXT_ENTRY_LENGTH, 2);
        if (question >= layout.questions.size()) {
          ConduitLogPrintf(
              "Array %s, questionnaire %d: a text answer names question %d, the "
              "template has %d",
              array.name.c_str(), number, question + 1, static_cast<int>(layout.questions.size()));
          return -1;
        }
        at += TEXT_ENTRY_HEADER_SIZE + length;
      }
      QuestionnairePlan route;
      route.hash = hash;
      if (!plan.empty()) {
        route = plan[k / 2];
        if (route.hash != hash) {
          ConduitLogPrintf("Array %s, questionnaire %d: its records changed during the HotSync", array.name.c_str(),
                           number);
          return -1;
        }
      }
      handOver.hashes.push_back(hash);
      handOver.places.push_back({id, route.route == Route::New ? fileName : route.file, route.changed});
      // Already in a final file from an interrupted HotSync: not again.
      if (route.route == Route::Known) {
        ++skipped;
        continue;
      }
      ExchangeStream* out = &stream;
      std::string outPath = array.path;
      if (route.route == Route::Rewrite)
        for (auto& r : rewrites)
          if (r->file.name == route.file) {
            out = r->stream.get();
            outPath = folder + r->file.name;
          }

      std::string created = FieldText(answers + ANSWER_CREATED, ANSWER_DATE_WIDTH);
      std::string changed = FieldText(answers + ANSWER_CHANGED, ANSWER_DATE_WIDTH);
      record.Begin(created, changed);
      AppendAnswerFields(record, layout, answers);

      size_t at = TEXT_ANSWER_ENTRIES;
      for (uint16_t e = 0; e < entries; ++e) {
        uint16_t question = 0, length = 0;
        std::memcpy(&question, texts + at + TEXT_ENTRY_QUESTION, 2);
        std::memcpy(&length, texts + at + TEXT_ENTRY_LENGTH, 2);
        // The text ends at its terminator, or with its area.
        std::string text = FieldText(texts + at + TEXT_ENTRY_TEXT, size_t{length} + 1);
        record.TextAnswer(question, std::string_view(text));
        at += TEXT_ENTRY_HEADER_SIZE + length;
      }
      if (!record.WriteTo(*out, out == &stream ? &read : nullptr)) {
        ConduitLogPrintf("Line %d: Cannot write file", __LINE__);
        return writeFailed(outPath);
      }
      if (route.route == Route::New) ++written;
      if (out == &stream) {
        exchange::ManifestQuestionnaire m;
        m.position = static_cast<int64_t>(manifest.questionnaires.size()) + 1;
        m.kod = id;  // the handheld keeps no other number of it
        m.recordHash.assign(64, '0');
        sha.Hex(read.data(), read.size(), m.recordHash.data());
        m.firstStored = exchange::ManifestTime(created);
        m.lastStored = exchange::ManifestTime(changed);
        m.answers = CountAnswers(read, fileQuestions, decoded);
        manifest.questionnaires.push_back(std::move(m));
      }
    }
  }

  if ((code = db.Close())) return code;
  if (skipped > 0)
    ConduitLogPrintf("%d questionnaire(s) of array %s are in array files already", skipped, array.name.c_str());
  auto finish = [&](TemporaryArrayFile& temporary, const std::string& path, uint64_t* content) {
    if (!temporary.Finish()) {
      int error = errno;
      if (IsDiskFull(error)) *diskFull = true;
      LogFileError("write file", path, error);
      return false;
    }
    bool found = false;
    *content = FileContentHash(folder + TemporaryName(FileNameOf(path)), &found);
    if (!found) LogFileError("read file", path, errno);
    return found;
  };
  // The files the questionnaires lie in: those of earlier steps as the
  // record knows them, the files written again, and the new file.
  std::set<std::string> named;
  for (const HandedPlace& p : handOver.places) named.insert(p.file);
  for (auto& r : rewrites) {
    if (!finish(r->temporary, folder + r->file.name, &r->file.newContent)) return -1;
    if (!RewriteManifest(folder, r->file.name, user, fileQuestions)) return -1;
    handOver.files.push_back(r->file);
  }
  if (handOver.known)
    for (const HandedFile& f : handOver.known->files)
      if (named.count(f.name) && !FindFile(handOver.files, f.name)) handOver.files.push_back(f);
  if (handOver.known && written == 0) {
    file.Discard();
    handOver.outcome = ArrayOutcome::Recognised;
    return 0;
  }
  HandedFile own;
  own.name = fileName;
  if (!finish(file, array.path, &own.content)) return -1;
  manifest.arrayFileName = fileName;
  if (!exchange::FileSha256(folder + TemporaryName(fileName), manifest.arrayFileSha256, manifest.arrayFileSize)) {
    LogFileError("read file", array.path, errno);
    return -1;
  }
  handOver.files.push_back(own);
  handOver.outcome = ArrayOutcome::Written;
  return 0;
}

long CopyArrays(const std::string& user, const std::string& fromPalmFolder, bool* arraysOnly, int* needingTemplates) {
  if (arraysOnly) *arraysOnly = false;
  if (needingTemplates) *needingTemplates = 0;
  ConduitLogPrintf("Copying arrays");
  uint32_t largest = 0;
  if (long code = SyncMaxRemoteRecSize(&largest)) return code;
  // A record buffer's size is a 16-bit count.
  uint16_t bufferSize = static_cast<uint16_t>(std::min<uint32_t>(largest, HANDHELD_RECORD_MAX));

  const std::string recordPath = HandOverRecordPath(fromPalmFolder);
  HandOverRecord record;
  if (!ReadHandOverRecord(recordPath, &record) || !FinishInterruptedHandOver(fromPalmFolder, recordPath, &record))
    return -1;

  std::vector<ArrayEntry> arrays;
  bool present = false;
  if (long code = ReadArrayList(&arrays, &present, bufferSize)) return code;
  if (!present || arrays.empty()) {
    if (present) ConduitLogPrintf("No arrays found\n");
    // Whatever the record names has left the handheld.
    if (!record.empty() && !WriteHandOverRecord(recordPath, {})) return -1;
    return 0;
  }

  std::vector<TemplateLayout> templates;
  if (long code = ReadTemplateList(&templates)) return code;
  for (ArrayEntry& array : arrays) {
    if (array.damaged) continue;
    for (size_t t = 0; t < templates.size() && array.layout < 0; ++t)
      if (templates[t].recordId == array.templateRecordId) array.layout = static_cast<int>(t);
    // Without its template the answers cannot be told apart: the array stays
    // on the handheld, untouched, and nothing is written.
    if (array.layout < 0) {
      ConduitLogPrintf("Array %s: no template with record id %lu on the handheld", array.name.c_str(),
                       static_cast<unsigned long>(array.templateRecordId));
      continue;
    }
    templates[static_cast<size_t>(array.layout)].used = true;
  }
  if (long code = ComputeLayouts(&templates, bufferSize)) return code;

  ArrayRecordBuffers buffers;
  buffers.answers.assign(bufferSize, 0);
  buffers.texts.assign(bufferSize, 0);
  std::vector<ArrayHandOver> states(arrays.size());
  // Tells how many arrays stay on the handheld that its templates are
  // needed for: those laid out by one of them, and those whose list record
  // is damaged, which may be. `all`: none left, whatever their outcome.
  auto countNeedingTemplates = [&](bool all) {
    if (!needingTemplates) return;
    *needingTemplates = 0;
    for (size_t i = 0; i < arrays.size(); ++i) {
      const ArrayOutcome o = states[i].outcome;
      if ((all ? o != ArrayOutcome::Missing : o == ArrayOutcome::Failed) &&
          (arrays[i].damaged || arrays[i].layout >= 0))
        ++*needingTemplates;
    }
  };
  long failure = 0;
  bool diskFull = false;
  // Removes the durable temporary files of this run when it cannot commit.
  auto discardWritten = [&]() {
    for (size_t i = 0; i < arrays.size(); ++i) {
      if (states[i].outcome == ArrayOutcome::Written) {
        ::unlink((fromPalmFolder + TemporaryName(FileNameOf(arrays[i].path))).c_str());
        ::unlink((fromPalmFolder + TemporaryName(exchange::ManifestFileName(FileNameOf(arrays[i].path)))).c_str());
      }
      if (states[i].outcome == ArrayOutcome::Written || states[i].outcome == ArrayOutcome::Recognised)
        for (const HandedFile& f : states[i].files)
          if (f.rewritten) {
            ::unlink((fromPalmFolder + TemporaryName(f.name)).c_str());
            ::unlink((fromPalmFolder + TemporaryName(exchange::ManifestFileName(f.name))).c_str());
          }
    }
  };
  for (size_t i = 0; i < arrays.size(); ++i) {
    ArrayEntry& array = arrays[i];
    ArrayHandOver& state = states[i];
    state.known = FindHanded(record, array);
    const TemplateLayout* layout = array.layout < 0 ? nullptr : &templates[static_cast<size_t>(array.layout)];
    long code = -1;
    if (diskFull) {
      ConduitLogPrintf("Array %s stays on the handheld: disk is full", array.name.c_str());
    } else if (!array.damaged && layout && !layout->damaged) {
      TemporaryArrayFile file;
      code = WriteArrayFile(user, fromPalmFolder, array, *layout, buffers, state, file, &diskFull);
    }
    if (code == -1) {
      state.outcome = ArrayOutcome::Failed;
      if (!diskFull) ConduitLogPrintf("Array %s stays on the handheld", array.name.c_str());
      if (!failure) failure = -1;
    } else if (code != 0) {
      discardWritten();  // the handheld cannot be reached: nothing leaves it
      return code;
    } else if (state.outcome == ArrayOutcome::Missing && !state.known) {
      // Nothing to hand over; its list record goes, as before, but the
      // run reports the database it could not find.
      if (!failure) failure = SYNC_ERR_NOT_FOUND;
    }
  }

  // The commit point: the record names every array about to leave the
  // handheld (with its new file, if any) and keeps what it knew of the
  // arrays that stay.
  HandOverRecord leaving, staying;
  for (size_t i = 0; i < arrays.size(); ++i) {
    const ArrayHandOver& state = states[i];
    HandedArray a;
    a.dbName = arrays[i].dbName;
    a.listRecordId = arrays[i].listRecordId;
    if (state.outcome == ArrayOutcome::Failed) {
      if (state.known) staying.push_back(*state.known);
      continue;
    }
    if (state.outcome == ArrayOutcome::Written) a.fileName = FileNameOf(arrays[i].path);
    a.questionnaires = state.hashes;
    a.places = state.places;
    a.files = state.files;
    leaving.push_back(std::move(a));
  }
  if (arraysOnly) *arraysOnly = true;
  if (leaving.empty()) {
    countNeedingTemplates(false);
    if (staying.size() != record.size() && !WriteHandOverRecord(recordPath, staying)) return -1;
    return failure;
  }
  // Each new file's manifest beside it, in the same step.
  PalmIdentity identity;
  const std::string identityPath = DeviceIdentityPath(fromPalmFolder);
  std::vector<std::pair<exchange::HandOverManifest*, uint32_t>> manifests;
  for (size_t i = 0; i < arrays.size(); ++i)
    if (states[i].outcome == ArrayOutcome::Written)
      manifests.emplace_back(&states[i].manifest, arrays[i].templateRecordId);
  if (!manifests.empty() &&
      (!ReadPalmIdentity(identityPath, &identity) || !WriteManifests(fromPalmFolder, identity, user, manifests))) {
    discardWritten();
    ConduitLogPrintf("The arrays stay on the handheld");
    countNeedingTemplates(true);
    return -1;
  }
  HandOverRecord next = leaving;
  next.insert(next.end(), staying.begin(), staying.end());
  if (!WriteHandOverRecord(recordPath, next)) {
    discardWritten();
    ConduitLogPrintf("The arrays stay on the handheld");
    countNeedingTemplates(true);
    return -1;
  }
  for (HandedArray& a : leaving) {
    // The record still names what is not renamed yet: the next run completes it.
    for (HandedFile& f : a.files)
      if (f.rewritten && !ReplaceArrayFile(fromPalmFolder, f.name)) {
        if (arraysOnly) *arraysOnly = false;
        return -1;
      }
    if (a.fileName.empty()) continue;
    std::string name = a.fileName;
    if (!CommitArrayFile(fromPalmFolder, &name)) {
      LogFileError("rename the array file", fromPalmFolder + TemporaryName(a.fileName), errno);
      if (arraysOnly) *arraysOnly = false;
      return -1;
    }
  }
  if (!FsyncFolder(fromPalmFolder)) {
    LogFileError("make the array files durable in", fromPalmFolder, errno);
    if (arraysOnly) *arraysOnly = false;
    return -1;
  }
  // The hand-over's files are there: its number is used.
  if (!manifests.empty()) {
    identity.nextSequence += 1;
    if (!WritePalmIdentity(identityPath, identity)) {
      if (arraysOnly) *arraysOnly = false;
      return -1;
    }
  }

  // The files are durable: the arrays leave the handheld. Each database
  // first (an array without its database has nothing left to lose), then
  // their list records in one rewrite; a failure here leaves the record for
  // the next run to finish.
  std::vector<const ArrayEntry*> kept;
  for (size_t i = 0; i < arrays.size(); ++i) {
    if (states[i].outcome == ArrayOutcome::Failed) {
      kept.push_back(&arrays[i]);
      continue;
    }
    long code = SyncDeleteDatabase(arrays[i].dbName.c_str(), 0);
    if (code != SYNC_ERR_NONE && code != SYNC_ERR_NOT_FOUND) {
      if (arraysOnly) *arraysOnly = false;
      return code;
    }
  }
  if (long code = RemoveListRecords(kept)) {
    if (arraysOnly) *arraysOnly = false;
    return code;
  }
  // Only what is known of the arrays that stay is kept.
  WriteHandOverRecord(recordPath, staying);
  countNeedingTemplates(false);
  return failure;
}
