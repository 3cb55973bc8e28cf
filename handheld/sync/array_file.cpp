// The handheld's array files: each array's questionnaires written as a
// temporary through the array writer, with its manifest, and the renames that
// give them their names.
#include "handheld/sync/array_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

#include "exchange/array_writer.h"
#include "exchange/format.h"
#include "exchange/manifest.h"
#include "exchange/primitives.h"
#include "exchange/record_hash.h"
#include "handheld/base/ids.h"
#include "handheld/engine/questionnaire.h"
#include "handheld/engine/rules.h"
#include "handheld/log/exchange_log.h"
#include "handheld/store/identity.h"
#include "handheld/store/questionnaire_store.h"
#include "platform/device/device.h"
#include "platform/device/durable_file.h"
#include "platform/text/text.h"

namespace {

// printf's "%0*d": digits padded with zeros to the width, the sign included.
size_t Padded(int v, int width, char* out) {
  char digits[12];
  int n = 0;
  unsigned magnitude = v < 0 ? 0u - static_cast<unsigned>(v) : static_cast<unsigned>(v);
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude);
  size_t k = 0;
  if (v < 0) out[k++] = '-';
  for (int pad = width - n - (v < 0 ? 1 : 0); pad > 0; --pad) out[k++] = '0';
  while (n) out[k++] = digits[--n];
  return k;
}

// "%04d%02d%02d%02d%02d%02d" of a date, the empty text of anything else;
// the length of the text put at `out` (room for 40).
size_t FormatDateDigits(const DbValue& value, char* out) {
  SystemTime t;
  if (value.kind() != DbValueKind::Date || !OleDateToSystemTime(value.real(), t)) return 0;
  size_t n = 0;
  for (auto [v, width] :
       {std::pair<int, int>{t.year, 4}, {t.month, 2}, {t.day, 2}, {t.hour, 2}, {t.minute, 2}, {t.second, 2}})
    n += Padded(v, width, out + n);
  return n;
}

// The answer as an array file's field carries it, into `out` (its buffers
// reused from answer to answer); a multiple choice goes in by AppendAnswer.
void ToArrayAnswer(const exchange::ArrayQuestion& q, const Answer& a, exchange::ArrayAnswer& out) {
  out.answered = a.empty == 0;
  out.code = 0;
  out.number = 0;
  out.wholeNumber = true;
  out.codes.clear();
  if (!out.answered) return;
  switch (q.type) {
    case Text: return;
    case Real: out.number = static_cast<float>(a.RealValue()); return;
    case YesNo:
    case YesNoDontKnow:
      out.code = a.IntValue();
      out.answered = !exchange::IsNoYesNoAnswer(static_cast<uint32_t>(out.code));
      return;
    default: out.code = a.IntValue(); return;
  }
}

void AppendAnswer(exchange::ArrayRecordWriter& r, const exchange::ArrayQuestion& q, const Answer& a) {
  if (q.type == MultipleChoice) {
    // The set's bytes straight into the field: code 8j + 1 is bit 0 of the
    // set's byte j and bit 0x80 of the field's, so each byte is reversed.
    const int32_t size = exchange::ArrayFieldSize(q.type, q.largestAlternativeKod);
    uint8_t* field = r.Field(static_cast<size_t>(size));
    if (a.empty != 0) return;
    const int32_t bytes = std::min(size, std::min<int32_t>(AlternativeSet::Bytes, exchange::ArrayChoiceBytesMax));
    for (int32_t j = 0; j < bytes; ++j)
      if (const uint8_t b = static_cast<uint8_t>(a.choices.words[j / 4] >> (8 * (j % 4)))) field[j] = ReverseBits(b);
    return;
  }
  static thread_local exchange::ArrayAnswer field;  // its codes kept from answer to answer
  ToArrayAnswer(q, a, field);
  exchange::EncodeArrayAnswer(r, q, field);
}

// Builds the questionnaire's record; `fields` holds ArrayQuestionOf each question.
void BuildRecord(exchange::ArrayRecordWriter& r, const Template& t, const Questionnaire& questionnaire,
                 const std::vector<exchange::ArrayQuestion>& fields) {
  char first[40], last[40];
  const size_t firstLength = FormatDateDigits(questionnaire.inDate, first);
  const size_t lastLength = FormatDateDigits(questionnaire.lastDate, last);
  r.Begin(std::string_view(first, firstLength), std::string_view(last, lastLength));
  for (int32_t i = 0; i < t.questionCount(); ++i)
    AppendAnswer(r, fields[static_cast<size_t>(i)], questionnaire.answers[static_cast<size_t>(i)]);
  static thread_local std::string text;  // kept from text to text: no allocation for each
  for (int32_t i = 0; i < t.questionCount(); ++i) {
    const Answer& a = questionnaire.answers[static_cast<size_t>(i)];
    if (!a.text) continue;
    // Plain ASCII is its own ANSI form and holds no NUL but its end.
    const std::u16string& wide = *a.text;
    if (wide.size() <= ArrayTextAnswerMax &&
        std::all_of(wide.begin(), wide.end(), [](char16_t c) { return c < 0x80 && c != 0; })) {
      r.TextAnswer(static_cast<uint16_t>(i), std::u16string_view(wide));
      continue;
    }
    WideToAnsi(wide, text);  // unconvertible characters become '?'
    if (text.size() > ArrayTextAnswerMax) text.resize(ArrayTextAnswerMax);
    r.TextAnswer(static_cast<uint16_t>(i), std::string_view(text));
  }
}

// The digests of a hand-over file, taken on a second thread from chunks of
// records handed over as they are written: each record's hash (of its bytes
// as a reader gets them back) and the whole file's; and the manifest's entry
// of each record, its hash put in, as JSON. All are done when the file is,
// and the thread that reads the rows never waits for them.
class HandOverDigests {
 public:
  explicit HandOverDigests(std::string_view header) {
    file_.Start();
    file_.Add(header.data(), header.size());
    size_ = static_cast<int64_t>(header.size());
    worker_ = std::thread([this] { Run(); });
  }
  ~HandOverDigests() {
    if (worker_.joinable()) Finish(nullptr);
  }
  HandOverDigests(const HandOverDigests&) = delete;
  HandOverDigests& operator=(const HandOverDigests&) = delete;

  // A record: `read` as a reader gets it back, `written` as the file holds
  // it, and its manifest entry but for the hash.
  void Add(std::string_view read, std::string_view written, const exchange::ManifestQuestionnaire& entry) {
    Chunk& c = filling_;
    // The slots keep their texts' room from chunk to chunk.
    if (c.sizes.size() < c.entries.size())
      c.entries[c.sizes.size()] = entry;
    else
      c.entries.push_back(entry);
    if (c.readIsFile && read.data() != written.data() && read != written) {
      c.file.assign(c.read);  // from here on the file's bytes go apart
      c.readIsFile = false;
    }
    c.read.append(read);
    c.sizes.push_back(static_cast<uint32_t>(read.size()));
    if (!c.readIsFile) c.file.append(written);
    size_ += static_cast<int64_t>(written.size());
    if (c.read.size() >= ChunkBytes) Hand();
  }
  int64_t size() const { return size_; }
  // Waits for the digests: the file's as 64 hexadecimal digits at `hex` (none
  // when null); the records' are then in hashes(), 64 digits each, in order.
  void Finish(char* hex) {
    if (!filling_.sizes.empty()) Hand();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    changed_.notify_all();
    worker_.join();
    if (hex) file_.FinishHex(hex);
  }
  // The entries' JSON, as AppendManifestQuestionnaireJson writes them one
  // after the other (valid after Finish).
  std::string& entriesJson() { return json_; }

 private:
  static constexpr size_t ChunkBytes = 256 * 1024;
  struct Chunk {
    std::string read, file;
    std::vector<uint32_t> sizes;
    std::vector<exchange::ManifestQuestionnaire> entries;  // sizes.size() of them are this chunk's
    bool readIsFile = true;
    void Clear() {
      read.clear();
      file.clear();
      sizes.clear();
      readIsFile = true;
    }
  };

  void Hand() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return !handed_; });
    std::swap(filling_, pending_);
    handed_ = true;
    lock.unlock();
    changed_.notify_all();
    filling_.Clear();
  }
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return handed_ || done_; });
      if (!handed_) return;
      lock.unlock();  // the writer fills the other chunk meanwhile
      Chunk& c = pending_;
      size_t at = 0;
      for (size_t i = 0; i < c.sizes.size(); ++i) {
        exchange::ManifestQuestionnaire& entry = c.entries[i];
        entry.recordHash.resize(64);
        record_.Hex(c.read.data() + at, c.sizes[i], entry.recordHash.data());
        at += c.sizes[i];
        exchange::AppendManifestQuestionnaireJson(json_, entry, json_.empty());
      }
      const std::string& bytes = c.readIsFile ? c.read : c.file;
      file_.Add(bytes.data(), bytes.size());
      lock.lock();
      handed_ = false;
      changed_.notify_all();
    }
  }

  exchange::Sha256 file_, record_;
  std::string json_;  // written by the worker alone until it is joined
  Chunk filling_, pending_;
  int64_t size_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool handed_ = false, done_ = false;
  std::thread worker_;
};

// The manifest's entry of a questionnaire, but for its record hash, into `m`
// (one object for all the file's entries: their texts keep their room).
void ManifestEntry(const Template& t, const Questionnaire& q, int position, const HandOverContext& handOver,
                   std::unique_ptr<Template>& ruled, exchange::ManifestQuestionnaire& m) {
  m.position = position;
  m.kod = q.kod;
  m.key.clear();
  if (q.key >= 0) m.key = std::to_string(q.key);
  char date[40];
  exchange::ManifestTime(std::string_view(date, FormatDateDigits(q.inDate, date)), m.firstStored);
  exchange::ManifestTime(std::string_view(date, FormatDateDigits(q.lastDate, date)), m.lastStored);
  m.answers = 0;
  for (const Answer& a : q.answers) m.answers += a.empty == 0;
  m.correct = q.status == StatusCorrect;
  m.ignoredRules.clear();
  if (!m.correct) {
    // The store keeps no more than the status: the rules that fire now are those whose errors were ignored.
    if (!ruled) {
      ruled = std::make_unique<Template>();
      if (!ruled->Load(t.kod, true)) ruled->rules.clear();
    }
    for (const LogicalRule& rule : ruled->rules)
      if (EvaluateRule(rule, q)) m.ignoredRules.push_back(rule.ruleKod);
  }
  auto it = std::lower_bound(handOver.times.begin(), handOver.times.end(), q.kod,
                             [](const InterviewTimes& x, int32_t kod) { return x.kod < kod; });
  if (it == handOver.times.end() || it->kod != q.kod) {
    m.interview.reset();
    return;
  }
  exchange::ManifestInterview& interview = m.interview ? *m.interview : m.interview.emplace();
  exchange::ManifestTime(std::string_view(date, FormatDateDigits(DbValue::Date(it->started), date)), interview.start);
  exchange::ManifestTime(std::string_view(date, FormatDateDigits(DbValue::Date(it->ended), date)), interview.end);
  interview.activeSeconds = static_cast<int64_t>(std::llround(it->activeSeconds));
  interview.corrections = it->corrections;
}

// The array name as the file carries it: true when the code page holds it,
// else false with '_' for each character it cannot hold (one byte each, as
// the field counts them), so that such an array still goes over.
bool ArrayNameInCodePage(const std::u16string& name, std::string& out) {
  if (WideToAnsi(name, out) && out.size() == name.size()) return true;
  out.clear();
  for (size_t i = 0; i < name.size(); ++i) {
    const size_t units = name[i] >= 0xD800 && name[i] < 0xDC00 && i + 1 < name.size() ? 2 : 1;
    std::string one;
    if (WideToAnsi(std::u16string_view(name).substr(i, units), one) && one.size() == 1)
      out += one;
    else
      out += '_';
    i += units - 1;
  }
  return false;
}

// Writes header and records; false at the first failure. With `handOver`,
// `manifest` gets the file's names, size and digest, and `entries` the
// questionnaires' entries as the manifest's JSON carries them: both are taken
// from the bytes as they are written, so nothing is read back.
bool WriteArray(FILE* f, const std::string& palmUser, const ArrayExportEntry& entry, const Template& t, int& written,
                const HandOverContext* handOver, exchange::HandOverManifest& manifest, std::string& entries,
                int32_t& namesReplaced) {
  int32_t answerBytes = 0;
  for (const Question& q : t.questions) answerBytes += ArrayAnswerSize(q);
  if (answerBytes > 0xFFFF || t.questionCount() > 0xFFFF) {
    LogPrintf("Line %d: %d answer bytes of %d questions do not fit the header", __LINE__, answerBytes,
              t.questionCount());
    return false;
  }
  exchange::ArrayFileHeader header;
  header.palmUserForm = !palmUser.empty();
  header.palmUser = palmUser;
  if (palmUser.empty()) {
    if (!ArrayNameInCodePage(entry.name, header.arrayName)) {
      // The log is in the code page too: it shows the name as it goes.
      LogPrintf("The name of array %s holds characters the code page cannot hold: each is handed over as '_'",
                header.arrayName.c_str());
      ++namesReplaced;
    }
  } else {
    header.arrayName = FormatA("%s_%S", palmUser.c_str(), entry.name.c_str());
  }
  if (!WideFieldText(t.name.c_str(), header.templateName, HandheldExchangeLog())) return false;
  header.answerBytes = static_cast<uint16_t>(answerBytes);
  header.questionCount = static_cast<uint16_t>(t.questionCount());
  ExchangeStream stream(f, HandheldExchangeLog(), palmUser);
  // For a hand-over the header goes through memory first: its bytes start the file's digest.
  std::string headerBytes;
  if (handOver) {
    char* buffer = nullptr;
    size_t size = 0;
    FILE* memory = open_memstream(&buffer, &size);
    if (!memory) return false;
    ExchangeStream inMemory(memory, HandheldExchangeLog(), palmUser);
    const bool built = exchange::WriteArrayHeader(inMemory, header);
    const bool closed = std::fclose(memory) == 0;
    if (buffer) headerBytes.assign(buffer, size);
    std::free(buffer);
    if (!built || !closed || std::fwrite(headerBytes.data(), 1, headerBytes.size(), f) != headerBytes.size())
      return false;
  } else if (!exchange::WriteArrayHeader(stream, header)) {
    return false;
  }
  // The records' hashes and the file's, taken from their bytes as they are written.
  std::unique_ptr<HandOverDigests> digests;
  std::string read;
  std::unique_ptr<Template> ruled;
  exchange::ManifestQuestionnaire manifestEntry;
  if (handOver) {
    manifest.array = WideToUtf8(entry.name);
    manifest.templateName = WideToUtf8(t.name);
    digests = std::make_unique<HandOverDigests>(headerBytes);
    entries.clear();
  }

  // Bound to the template alone: the export reads no counters, no names.
  Questionnaire questionnaire;
  questionnaire.refreshCountersOnLoad = false;
  questionnaire.tmpl = &t;
  questionnaire.arrayKod = entry.arrayKod;
  std::vector<exchange::ArrayQuestion> fields;
  fields.reserve(t.questions.size());
  for (const Question& q : t.questions) fields.push_back(ArrayQuestionOf(q));
  exchange::ArrayRecordWriter record;

  DbConnection connection(DatabasePath);
  ReportingRecordset rows(connection);
  if (!StreamQuestionnairesByKod(rows, entry.arrayKod)) return false;
  if (handOver) {
    // 64 zeros: a template imported before its hash was kept.
    auto known = handOver->templateHashes.find(t.kod);
    manifest.templateSha256 = known == handOver->templateHashes.end() ? std::string(64, '0') : known->second;
  }
  written = 0;
  constexpr size_t WritebackBytes = 2 << 20;
  size_t unsynced = 0;
  for (rows.MoveFirst(); !rows.IsEof(); rows.MoveNext()) {
    int32_t reason = 0;
    if (!questionnaire.LoadFromRow(connection, rows, &reason)) {
      if (reason == LoadReasonNoBlob) {
        LogPrintf("Empty questionnaire No. %d. Skipping.", rows.GetInt(0));
        continue;
      }
      // Its answers would be in no file while the export empties the tables:
      // the array fails instead, and the database keeps everything.
      LogPrintf("Error loading questionnaire No. %d", rows.GetInt(0));
      return false;
    }
    BuildRecord(record, t, questionnaire, fields);
    if (!record.WriteTo(stream, digests ? &read : nullptr, true)) {
      LogPrintf("Line %d: Cannot write file", __LINE__);
      return false;
    }
    ++written;
    // The disk starts on the records written so far, so that the sync at the
    // end waits only for the last of them.
    unsynced += record.Written().size();
    if (unsynced >= WritebackBytes) {
      unsynced = 0;
      sync_file_range(fileno(f), 0, 0, SYNC_FILE_RANGE_WRITE);
    }
    if (handOver) {
      ManifestEntry(t, questionnaire, written, *handOver, ruled, manifestEntry);
      digests->Add(record.ReadBackIsWritten() ? record.Written() : std::string_view(read), record.Written(),
                   manifestEntry);
    }
  }
  // Rows the store failed to give would be in no file.
  if (rows.ReadFailed()) {
    LogPrintf("Line %d: Cannot read the questionnaires", __LINE__);
    return false;
  }
  rows.Close();
  if (handOver) {
    manifest.arrayFileSize = digests->size();
    manifest.arrayFileSha256.assign(64, '0');
    digests->Finish(manifest.arrayFileSha256.data());
    entries = std::move(digests->entriesJson());
  }
  return true;
}

// Writes `text` durably as the temporary `path`, which stays for the rename;
// false (with `full` set on a full disk) when it could not.
bool WriteDurably(const std::u16string& path, const std::string& text, bool& full) {
  const std::string host = HostPath(path);
  DurableFile out;
  std::string error;
  DurableFile::Status status = out.Create(host, error, host);
  if (status == DurableFile::Status::Done) status = out.Write(text.data(), text.size(), error);
  if (status == DurableFile::Status::Done) status = out.Keep(error);
  full = status == DurableFile::Status::DiskFull;
  return status == DurableFile::Status::Done;
}

}  // namespace

std::u16string ManifestPath(const std::u16string& path) { return path + u".manifest"; }

exchange::ArrayQuestion ArrayQuestionOf(const Question& question) {
  exchange::ArrayQuestion q;
  q.type = question.type;
  for (const Alternative& a : question.alternatives) q.largestAlternativeKod = std::max(q.largestAlternativeKod, a.kod);
  return q;
}

int32_t ArrayAnswerSize(const Question& question) {
  const exchange::ArrayQuestion q = ArrayQuestionOf(question);
  return exchange::ArrayFieldSize(q.type, q.largestAlternativeKod);
}

std::string FormatExportDate(const DbValue& value) {
  char digits[40];
  return std::string(digits, FormatDateDigits(value, digits));
}

std::u16string TemporaryFilePath(const std::u16string& path) {
  const size_t cut = path.find_last_of(u"\\/");
  const size_t name = cut == std::u16string::npos ? 0 : cut + 1;
  return path.substr(0, name) + u"." + path.substr(name) + u".tmp";
}

bool SyncFolderOf(const std::u16string& path) { return DurableFile::SyncFolder(DurableFile::FolderOf(HostPath(path))); }

bool RenameDurably(const std::u16string& from, const std::u16string& to) {
  std::string error;
  return DurableFile::Rename(HostPath(from), HostPath(to), false, error) == DurableFile::Status::Done;
}

HandheldResult ExportArrayFileTemporary(const std::string& palmUser, const std::u16string& path, ArrayExportList& list,
                                        int32_t index, const HandOverContext* handOver, int32_t fileNumber) {
  if (index < 0 || static_cast<size_t>(index) >= list.entries.size())
    return HandheldResult::Failure(ResultCode::Failed);
  const ArrayExportEntry& entry = list.entries[static_cast<size_t>(index)];
  const std::u16string temporary = TemporaryFilePath(path);
  LogPrintf("Copying array %S", entry.name.c_str());
  // The temporary's name is the hand-over's record of it: a leftover of a
  // killed run at that name goes, and nothing put there is written through.
  // The stream's buffer outlives the file; a large one spares thousands of
  // writes of a page each.
  std::unique_ptr<char[]> buffer;
  DurableFile out;
  std::string error;
  const DurableFile::Status created = out.Create(HostPath(path), error, HostPath(temporary));
  FILE* f = created == DurableFile::Status::Done ? out.Stream() : nullptr;
  if (f) {
    constexpr size_t BufferBytes = 1 << 20;
    buffer.reset(new char[BufferBytes]);
    std::setvbuf(f, buffer.get(), _IOFBF, BufferBytes);
  }
  if (!f) {
    const bool full = created == DurableFile::Status::DiskFull;
    LogPrintf("Cannot open file '%S'", path.c_str());
    if (!full) return HandheldResult::Failure(ResultCode::Failed);
    LogPrintf(DiskFullMessage);
    return HandheldResult::Failure(ResultCode::DiskFull, IDS_DISK_FULL, DiskFullMessage);
  }
  bool ok = true;
  bool full = false;
  int written = 0;
  exchange::HandOverManifest manifest;
  std::string manifestEntries;
  {
    if (!list.tmpl) list.tmpl = std::make_unique<Template>();
    if (!list.tmpl->Load(entry.templateKod, false)) {
      // Without its template no answer could be written: the array fails
      // rather than leave a file of dates only behind.
      LogPrintf("Error loading template");
      ok = false;
    } else {
      LogPrintf("Template name: %S", list.tmpl->name.c_str());
      ok = WriteArray(f, palmUser, entry, *list.tmpl, written, handOver, manifest, manifestEntries, list.namesReplaced);
      full = !ok && errno == ENOSPC;
    }
    // A buffered write may fail only now, and a file is handed over only once
    // it is on the disk.
    if (ok && std::fflush(f) != 0) {
      full = errno == ENOSPC;
      LogPrintf("Line %d: Cannot write file", __LINE__);
      ok = false;
    }
  }
  // The manifest, written as its file was: durable under its temporary name
  // before the hand-over's commit names both. It is written while the file's
  // sync waits for the disk; it counts only when that sync succeeds.
  const std::u16string manifestTemporary = TemporaryFilePath(ManifestPath(path));
  DurableFile::Status synced = DurableFile::Status::Done;
  std::string syncError;
  std::thread syncing;
  if (ok) {
    auto sync = [&synced, &syncError, &out] { synced = out.Sync(syncError); };
    if (handOver)
      syncing = std::thread(sync);
    else
      sync();
  }
  bool manifestWritten = true, manifestFull = false;
  if (ok && handOver) {
    const size_t cut = path.find_last_of(u"\\/");
    manifest.deviceId = handOver->deviceId;
    manifest.deviceKind = "handheld";
    manifest.sequence = handOver->sequence;
    manifest.file = fileNumber;
    manifest.files = handOver->files;
    manifest.written = handOver->written;
    manifest.arrayFileName = WideToUtf8(cut == std::u16string::npos ? path : path.substr(cut + 1));
    manifestWritten =
        WriteDurably(manifestTemporary, exchange::WriteManifestJson(manifest, manifestEntries), manifestFull);
  }
  if (syncing.joinable()) syncing.join();
  if (ok && synced != DurableFile::Status::Done) {
    full = synced == DurableFile::Status::DiskFull;
    LogPrintf("Line %d: Cannot write file", __LINE__);
    ok = false;
  }
  if (ok) {
    const DurableFile::Status kept = out.Keep(error);
    if (kept != DurableFile::Status::Done) {
      full = kept == DurableFile::Status::DiskFull;
      LogPrintf("Line %d: Cannot write file", __LINE__);
      ok = false;
    }
  }
  if (ok && !manifestWritten) {
    full = manifestFull;
    LogPrintf("Cannot write file '%S'", ManifestPath(path).c_str());
    ok = false;
  }
  if (!ok) {
    if (full) LogPrintf(DiskFullMessage);
    DeleteFile(temporary);
    if (handOver) DeleteFile(manifestTemporary);
    return full ? HandheldResult::Failure(ResultCode::DiskFull, IDS_DISK_FULL, DiskFullMessage)
                : HandheldResult::Failure(ResultCode::Failed);
  }
  LogPrintf("Successfully exported %d questionnaire(s)\r\n", written);
  return HandheldResult::Ok();
}
