#include "handheld/sync/array_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "exchange/format.h"
#include "exchange/primitives.h"
#include "handheld/engine/questionnaire.h"
#include "handheld/sync/log/exchange_log.h"
#include "platform/device/device.h"
#include "platform/text/text.h"

namespace {

// One record of the file, built in memory and written with one call; its
// fields exactly as the field primitives would write them one by one.
class RecordBuffer {
 public:
  void Clear() {
    size_ = 0;
    bodies_.clear();
  }
  void Byte(uint8_t v) { *Room(1) = static_cast<char>(v); }
  void Word(uint16_t v) {
    char* p = Room(2);
    p[0] = static_cast<char>(v);
    p[1] = static_cast<char>(v >> 8);
  }
  void Long(uint32_t v) {
    char* p = Room(4);
    for (int i = 0; i < 4; ++i) p[i] = static_cast<char>(v >> (8 * i));
  }
  void Float(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    Long(bits);
  }
  // A Text field: the length Word and the body, up to the first NUL as
  // WriteText counts it. The body's place is kept for the scrambling.
  void Text(std::string_view text) {
    const size_t end = text.find('\0');
    const uint16_t n = static_cast<uint16_t>(end == std::string_view::npos ? text.size() : end);
    Word(n);
    if (n == 0) return;
    bodies_.emplace_back(size_, n);
    std::memcpy(Room(n), text.data(), n);
  }
  // A Text field of a text of ASCII characters without NUL.
  void AsciiText(std::u16string_view text) {
    const uint16_t n = static_cast<uint16_t>(text.size());
    Word(n);
    if (n == 0) return;
    bodies_.emplace_back(size_, n);
    char* p = Room(n);
    for (char16_t c : text) *p++ = static_cast<char>(c);
  }
  // "%04d%02d%02d%02d%02d%02d" of a date, the empty text of anything else;
  // the length of the text put at `out` (room for 40).
  static size_t FormatDateDigits(const DbValue& value, char* out) {
    SystemTime t;
    if (value.kind() != DbValueKind::Date || !OleDateToSystemTime(value.real(), t)) return 0;
    size_t n = 0;
    for (auto [v, width] : {std::pair<int, int>{t.year, 4}, {t.month, 2}, {t.day, 2}, {t.hour, 2}, {t.minute, 2},
                            {t.second, 2}})
      n += Padded(v, width, out + n);
    return n;
  }
  // Scrambles the text bodies for a file whose record starts at `offset`.
  void Scramble(long offset) {
    for (auto [at, n] : bodies_) ScrambleText(reinterpret_cast<uint8_t*>(&bytes_[at]), n, offset + static_cast<long>(at));
  }
  const char* data() const { return bytes_.data(); }
  size_t size() const { return size_; }

 private:
  // Room for n more bytes at the end; the buffer keeps its size from record to record.
  char* Room(size_t n) {
    if (size_ + n > bytes_.size()) bytes_.resize(std::max(bytes_.size() * 2, size_ + n + 256));
    char* p = &bytes_[size_];
    size_ += n;
    return p;
  }

  // printf's "%0*d": digits padded with zeros to the width, the sign included.
  static size_t Padded(int v, int width, char* out) {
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

  std::vector<char> bytes_;
  size_t size_ = 0;
  std::vector<std::pair<size_t, uint16_t>> bodies_;
};

void AppendAnswer(RecordBuffer& r, const Question& q, const Answer& a, int32_t choiceBytes) {
  const bool answered = a.empty == 0;
  switch (q.type) {
    case SingleChoice:
      r.Word(answered ? static_cast<uint16_t>(a.IntValue()) : exchange::AbsentWord);
      return;
    case Text:
      r.Byte(answered ? 1 : 0);
      return;
    case Real:
      if (answered)
        r.Float(static_cast<float>(a.RealValue()));
      else
        r.Long(exchange::AbsentFloatBits);
      return;
    case MultipleChoice: {
      // An unanswered set is written as loaded: empty. Byte j of the set is
      // byte j % 4 of its word j / 4, as AlternativeSet::ToBytes lays it out.
      for (int32_t j = 0; j < choiceBytes; ++j) {
        const uint8_t byte = answered && j < AlternativeSet::Bytes
                                 ? static_cast<uint8_t>(a.choices.words[j / 4] >> (8 * (j % 4)))
                                 : 0;
        r.Byte(j < exchange::ArrayChoiceBytesMax ? ReverseBits(byte) : 0);
      }
      return;
    }
    case Integer:
      if (answered)
        r.Float(static_cast<float>(a.IntValue()));
      else
        r.Long(exchange::AbsentFloatBits);
      return;
    case YesNo:
    case YesNoDontKnow: {
      const int32_t v = a.IntValue();
      const bool known = answered && v != 0 && v != 0xFF;
      r.Word(known ? static_cast<uint16_t>(v) : exchange::AbsentWord);
      return;
    }
    default:
      r.Long(static_cast<uint32_t>(answered ? a.IntValue() : exchange::AbsentLong));
      return;
  }
}

// Builds the questionnaire's record; `choiceBytes` holds ArrayAnswerSize of
// each question (it matters for MultipleChoice only).
void BuildRecord(RecordBuffer& r, const Template& t, const Questionnaire& questionnaire,
                 const std::vector<int32_t>& choiceBytes) {
  r.Clear();
  char first[40], last[40];
  const size_t firstLength = RecordBuffer::FormatDateDigits(questionnaire.inDate, first);
  const size_t lastLength = RecordBuffer::FormatDateDigits(questionnaire.lastDate, last);
  r.Text(std::string_view(first, firstLength));
  r.Text(std::string_view(last, lastLength));
  r.Text(std::string_view(last, lastLength));
  r.Text("");
  r.Text("");
  r.Text("");
  for (int32_t i = 0; i < t.questionCount(); ++i)
    AppendAnswer(r, t.questions[static_cast<size_t>(i)], questionnaire.answers[static_cast<size_t>(i)],
                 choiceBytes[static_cast<size_t>(i)]);
  static thread_local std::string text;  // kept from text to text: no allocation for each
  for (int32_t i = 0; i < t.questionCount(); ++i) {
    const Answer& a = questionnaire.answers[static_cast<size_t>(i)];
    if (!a.text) continue;
    r.Word(static_cast<uint16_t>(i));
    // Plain ASCII is its own ANSI form and holds no NUL but its end.
    const std::u16string& wide = *a.text;
    if (wide.size() <= ArrayTextAnswerMax &&
        std::all_of(wide.begin(), wide.end(), [](char16_t c) { return c < 0x80 && c != 0; })) {
      r.AsciiText(wide);
      continue;
    }
    WideToAnsi(wide, text);  // unconvertible characters become '?'
    if (text.size() > ArrayTextAnswerMax) text.resize(ArrayTextAnswerMax);
    r.Text(text);
  }
  r.Word(exchange::ArrayRecordEnd);
}

bool WriteRecord(FILE* f, RecordBuffer& r, bool scrambled) {
  if (scrambled) {
    const long offset = std::ftell(f);
    if (offset < 0) {
      LogPrintf("Line %d: Cannot write file", __LINE__);
      return false;
    }
    r.Scramble(offset);
  }
  if (std::fwrite(r.data(), 1, r.size(), f) != r.size()) {
    LogPrintf("Line %d: Cannot write file", __LINE__);
    return false;
  }
  return true;
}

// Writes header and records; false at the first failure.
bool WriteArray(FILE* f, const std::string& palmUser, const ArrayExportEntry& entry, const Template& t,
                int& written) {
  int32_t answerBytes = 0;
  for (const Question& q : t.questions) answerBytes += ArrayAnswerSize(q);
  if (answerBytes > 0xFFFF || t.questionCount() > 0xFFFF) {
    LogPrintf("Line %d: %d answer bytes of %d questions do not fit the header", __LINE__, answerBytes,
              t.questionCount());
    return false;
  }
  if (palmUser.empty()) {
    if (WriteWord(f, exchange::ArrayMagicPlain, __LINE__) < 0 || WriteWord(f, exchange::ArrayVersion, __LINE__) < 0 ||
        WriteWideText(f, entry.name.c_str(), __LINE__) < 0)
      return false;
  } else {
    const std::string name = FormatA("%s_%S", palmUser.c_str(), entry.name.c_str());
    if (WriteWord(f, exchange::ArrayMagicPalmUser, __LINE__) < 0 ||
        WriteWord(f, exchange::ArrayVersion, __LINE__) < 0 || WriteText(f, palmUser, __LINE__) < 0 ||
        WriteText(f, name, __LINE__) < 0)
      return false;
  }
  if (WriteWideText(f, t.name.c_str(), __LINE__) < 0 ||
      WriteWord(f, static_cast<uint16_t>(answerBytes), __LINE__) < 0 ||
      WriteWord(f, static_cast<uint16_t>(t.questionCount()), __LINE__) < 0)
    return false;

  // Bound to the template alone: the export reads no counters, no names.
  Questionnaire questionnaire;
  questionnaire.refreshCountersOnLoad = false;
  questionnaire.tmpl = &t;
  questionnaire.arrayKod = entry.arrayKod;
  std::vector<int32_t> choiceBytes;
  choiceBytes.reserve(t.questions.size());
  for (const Question& q : t.questions) choiceBytes.push_back(ArrayAnswerSize(q));
  RecordBuffer record;

  DbConnection connection(DatabasePath);
  ReportingRecordset rows(connection);
  if (!rows.Open(FormatW(u"select KOD, STATUS, FKEY, ANS, indate, lastdate from anketa where array_kod = %d order "
                         u"by kod",
                         entry.arrayKod),
                 DbCursorType::ForwardOnly, DbLockType::ReadOnly, DbSourceKind::Text))
    return false;
  written = 0;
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
    BuildRecord(record, t, questionnaire, choiceBytes);
    if (!WriteRecord(f, record, !palmUser.empty())) return false;
    ++written;
  }
  // Rows the store failed to give would be in no file.
  if (rows.ReadFailed()) {
    LogPrintf("Line %d: Cannot read the questionnaires", __LINE__);
    return false;
  }
  rows.Close();
  return true;
}

}  // namespace

int32_t ArrayAnswerSize(const Question& question) {
  int32_t largest = 0;
  for (const Alternative& a : question.alternatives) largest = std::max(largest, a.kod);
  return exchange::ArrayFieldSize(question.type, largest);
}

std::string FormatExportDate(const DbValue& value) {
  char digits[40];
  return std::string(digits, RecordBuffer::FormatDateDigits(value, digits));
}

bool HandOverDiskFull = false;

std::u16string TemporaryFilePath(const std::u16string& path) {
  const size_t cut = path.find_last_of(u"\\/");
  const size_t name = cut == std::u16string::npos ? 0 : cut + 1;
  return path.substr(0, name) + u"." + path.substr(name) + u".tmp";
}

bool SyncFolderOf(const std::u16string& path) {
  std::string host = HostPath(path);
  const size_t cut = host.find_last_of('/');
  host = cut == std::string::npos || cut == 0 ? std::string("/") : host.substr(0, cut);
  int fd = ::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

bool RenameDurably(const std::u16string& from, const std::u16string& to) {
  return MoveFile(from, to) && SyncFolderOf(to);
}

bool ExportArrayFileTemporary(const std::string& palmUser, const std::u16string& path, ArrayExportList& list,
                              int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= list.entries.size()) return false;
  const ArrayExportEntry& entry = list.entries[static_cast<size_t>(index)];
  const std::u16string temporary = TemporaryFilePath(path);
  LogPrintf("Copying array %S", entry.name.c_str());
  errno = 0;
  FILE* f = OpenFile(temporary, "wb");
  if (!f) {
    const bool full = errno == ENOSPC;
    LogPrintf("Cannot open file '%S'", path.c_str());
    if (full) {
      HandOverDiskFull = true;
      LogPrintf(DiskFullMessage);
    }
    return false;
  }
  bool ok = true;
  bool full = false;
  int written = 0;
  {
    std::optional<ScrambleBinding> binding;
    if (!palmUser.empty()) binding.emplace(f, palmUser.c_str());
    if (!list.tmpl) list.tmpl = std::make_unique<Template>();
    if (!list.tmpl->Load(entry.templateKod, false)) {
      // Without its template no answer could be written: the array fails
      // rather than leave a file of dates only behind.
      LogPrintf("Error loading template");
      ok = false;
    } else {
      LogPrintf("Template name: %S", list.tmpl->name.c_str());
      ok = WriteArray(f, palmUser, entry, *list.tmpl, written);
      full = !ok && errno == ENOSPC;
    }
    // A buffered write may fail only now, and a file is handed over only once
    // it is on the disk.
    if (ok && (std::fflush(f) != 0 || ::fsync(fileno(f)) != 0)) {
      full = errno == ENOSPC;
      LogPrintf("Line %d: Cannot write file", __LINE__);
      ok = false;
    }
  }
  if (std::fclose(f) != 0 && ok) {
    full = errno == ENOSPC;
    LogPrintf("Line %d: Cannot write file", __LINE__);
    ok = false;
  }
  if (!ok) {
    if (full) {
      HandOverDiskFull = true;
      LogPrintf(DiskFullMessage);
    }
    DeleteFile(temporary);
    return false;
  }
  LogPrintf("Successfully exported %d questionnaire(s)\r\n", written);
  return true;
}

bool ExportArrayFile(const std::string& palmUser, const std::u16string& path, ArrayExportList& list, int32_t index) {
  if (FileExists(path)) {
    LogPrintf("Cannot open file '%S'", path.c_str());
    return false;
  }
  if (!ExportArrayFileTemporary(palmUser, path, list, index)) return false;
  const std::u16string temporary = TemporaryFilePath(path);
  if (MoveFile(temporary, path)) {
    if (SyncFolderOf(path)) return true;
    DeleteFile(path);
  }
  LogPrintf("Cannot rename file '%S'", path.c_str());
  DeleteFile(temporary);
  return false;
}
