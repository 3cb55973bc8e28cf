#include "handheld/sync/array_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>

#include "exchange/format.h"
#include "exchange/primitives.h"
#include "handheld/engine/questionnaire.h"
#include "handheld/sync/log/exchange_log.h"
#include "platform/device/device.h"
#include "platform/text/text.h"

namespace {

bool WriteAnswer(FILE* f, const Question& q, const Answer& a) {
  const bool answered = a.empty == 0;
  switch (q.type) {
    case SingleChoice:
      return WriteWord(f, answered ? static_cast<uint16_t>(a.IntValue()) : exchange::AbsentWord, __LINE__) == 0;
    case Text:
      return WriteByte(f, answered ? 1 : 0, __LINE__) == 0;
    case Real:
      return WriteFloat(f, answered ? static_cast<float>(a.RealValue()) : AbsentFloat(), __LINE__) == 0;
    case MultipleChoice: {
      const int32_t size = ArrayAnswerSize(q);
      uint8_t set[AlternativeSet::Bytes] = {};
      // An unanswered set is written as loaded: empty.
      if (answered) a.choices.ToBytes(set);
      for (int32_t j = 0; j < size; ++j) {
        uint8_t byte = j < exchange::ArrayChoiceBytesMax ? ReverseBits(set[j]) : 0;
        if (WriteByte(f, byte, __LINE__) < 0) return false;
      }
      return true;
    }
    case Integer:
      return WriteFloat(f, answered ? static_cast<float>(a.IntValue()) : AbsentFloat(), __LINE__) == 0;
    case YesNo:
    case YesNoDontKnow: {
      const int32_t v = a.IntValue();
      const bool known = answered && v != 0 && v != 0xFF;
      return WriteWord(f, known ? static_cast<uint16_t>(v) : exchange::AbsentWord, __LINE__) == 0;
    }
    default:
      return WriteLong(f, answered ? a.IntValue() : exchange::AbsentLong, __LINE__) == 0;
  }
}

bool WriteRecord(FILE* f, const Template& t, const Questionnaire& questionnaire) {
  const std::string first = FormatExportDate(questionnaire.inDate);
  const std::string last = FormatExportDate(questionnaire.lastDate);
  if (WriteText(f, first, __LINE__) < 0 || WriteText(f, last, __LINE__) < 0 || WriteText(f, last, __LINE__) < 0 ||
      WriteText(f, "", __LINE__) < 0 || WriteText(f, "", __LINE__) < 0 || WriteText(f, "", __LINE__) < 0)
    return false;
  for (int32_t i = 0; i < t.questionCount(); ++i)
    if (!WriteAnswer(f, t.questions[static_cast<size_t>(i)], questionnaire.answers[static_cast<size_t>(i)]))
      return false;
  for (int32_t i = 0; i < t.questionCount(); ++i) {
    const Answer& a = questionnaire.answers[static_cast<size_t>(i)];
    if (!a.text) continue;
    std::string text = WideToAnsiLossy(*a.text);
    if (text.size() > ArrayTextAnswerMax) text.resize(ArrayTextAnswerMax);
    if (WriteWord(f, static_cast<uint16_t>(i), __LINE__) < 0 || WriteText(f, text, __LINE__) < 0) return false;
  }
  return WriteWord(f, exchange::ArrayRecordEnd, __LINE__) == 0;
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

  Questionnaire questionnaire;
  questionnaire.refreshCountersOnLoad = false;
  questionnaire.OpenArray(t, entry.arrayKod);  // only the template matters here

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
    if (!WriteRecord(f, t, questionnaire)) return false;
    ++written;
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
  SystemTime t;
  if (value.kind() != DbValueKind::Date || !OleDateToSystemTime(value.real(), t)) return std::string();
  return FormatA("%04d%02d%02d%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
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
