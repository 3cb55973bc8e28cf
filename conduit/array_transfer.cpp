// The arrays of the handheld into Palm-user array files. The answer layout
// of every template an array uses is worked out from its question records
// before any file is written; every record the handheld sends is checked
// against that layout and its own size before a byte of it is used.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

#include "conduit/conduit.h"
#include "conduit/records/records.h"
#include "conduit/remote.h"
#include "exchange/format.h"
#include "exchange/primitives.h"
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

long ReadArrayList(std::vector<ArrayEntry>* arrays, bool* present) {
  *present = false;
  RemoteDatabase list(RemoteDatabase::CloseOnly);
  long code = list.Open(LIST_ARRAYS_DB);
  if (code == SYNC_ERR_NOT_FOUND) return 0;  // no arrays
  if (code != SYNC_ERR_NONE) return code;
  *present = true;
  uint16_t count = 0;
  if ((code = list.Count(&count))) return code;
  uint8_t record[LIST_ARRAYS_SIZE];
  for (uint16_t i = 0; i < count; ++i) {
    uint32_t size = 0, id = 0;
    if ((code = list.Read(i, record, sizeof record, &size, &id))) return code;
    ListArraysRecord value;
    if (!DecodeListArraysRecord(record, size, &value)) {
      ConduitLogPrintf("Record %d of %s has %d bytes, not %d", i, LIST_ARRAYS_DB,
                       static_cast<int>(size), static_cast<int>(LIST_ARRAYS_SIZE));
      return -1;
    }
    ArrayEntry entry;
    entry.templateRecordId = value.templateId;
    entry.listRecordId = id;
    entry.name = value.name;
    entry.dbName = OwnDatabaseName(ARRAY_DB_PREFIX, id);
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
    if (!DecodeListTemplateRecord(record, size, &value)) {
      ConduitLogPrintf("Record %d of %s has %d bytes, not %d", i, LIST_TEMPLATE_DB,
                       static_cast<int>(size), static_cast<int>(LIST_TEMPLATE_SIZE));
      return -1;
    }
    TemplateLayout layout;
    layout.recordId = id;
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
  if (long code = records.Open(TEMPLATE_DB)) return code;
  std::vector<uint8_t> buffer(largest);
  for (TemplateLayout& t : *templates) {
    if (!t.used) continue;
    size_t offset = ANSWER_FIELDS, fileBytes = 0;
    for (uint16_t q = 0; q < t.questionCount; ++q) {
      uint32_t index = uint32_t{t.firstIndex} + q, size = 0;
      if (index > 0xFFFF) return SYNC_ERR_NOT_FOUND;
      if (long code = records.Read(static_cast<uint16_t>(index), buffer.data(), largest, &size,
                                   nullptr))
        return code;
      QuestionRecord question;
      std::string why;
      if (!DecodeQuestionRecord(buffer.data(), size, &question, &why)) {
        ConduitLogPrintf("Template %s, question %d: %s", t.name.c_str(), q + 1, why.c_str());
        return -1;
      }
      long width = AnswerFieldWidth(question);
      if (width < 0) {
        ConduitLogPrintf("Unknown type: %d", question.type);
        width = 0;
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

// Writes the answer fields of one AnswerRecord (checked to hold the layout).
bool WriteAnswerFields(FILE* f, const TemplateLayout& layout, const uint8_t* record) {
  for (const QuestionLayout& q : layout.questions) {
    const uint8_t* field = record + q.offset;
    int result = 0;
    switch (q.type) {
      case QUESTION_SINGLE_CHOICE:
        result = WriteWord(f, LoadHandheld16(field), __LINE__);
        break;
      case QUESTION_TEXT:
        result = WriteByte(f, field[0], __LINE__);
        break;
      case QUESTION_REAL:  // the float's bits as they are, FF FF FF FF for none
        result = WriteLong(f, static_cast<int32_t>(LoadHandheld32(field)), __LINE__);
        break;
      case QUESTION_MULTIPLE_CHOICE:
        for (size_t i = 0; i < q.width && result == 0; ++i)
          result = WriteByte(f, field[i], __LINE__);
        break;
      case QUESTION_INTEGER: {
        uint32_t value = LoadHandheld32(field);
        if (value == OPEN_BOUND)
          result = WriteLong(f, exchange::AbsentLong, __LINE__);
        else
          result = WriteFloat(f, static_cast<float>(static_cast<int32_t>(value)), __LINE__);
        break;
      }
      case QUESTION_YES_NO:
      case QUESTION_YES_NO_DONT_KNOW: {
        uint8_t code = field[0];
        result = WriteWord(f, code == 0 || code == 0xFF ? exchange::AbsentWord : code, __LINE__);
        break;
      }
      case QUESTION_CLASSIFIER:
        result = WriteLong(f, static_cast<int32_t>(LoadHandheld32(field)), __LINE__);
        break;
      default:
        break;
    }
    if (result < 0) return false;
  }
  return true;
}

// The file of one array, removed unless it was written completely.
class ArrayFileGuard {
 public:
  ArrayFileGuard(FILE* f, std::string path) : f_(f), path_(std::move(path)) {}
  ~ArrayFileGuard() {
    if (!f_) return;
    std::fclose(f_);
    std::remove(path_.c_str());
  }
  ArrayFileGuard(const ArrayFileGuard&) = delete;
  ArrayFileGuard& operator=(const ArrayFileGuard&) = delete;
  FILE* get() const { return f_; }
  // Flushes and closes; false (and the file removed) when the data did not
  // all reach the file.
  bool Finish() {
    FILE* f = f_;
    f_ = nullptr;
    bool ok = std::fflush(f) == 0 && !std::ferror(f);
    if (std::fclose(f) != 0) ok = false;
    if (!ok) std::remove(path_.c_str());
    return ok;
  }

 private:
  FILE* f_;
  std::string path_;
};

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
    if (!taken.count(Lower(name))) return folder + name;
  }
  return std::string();
}

long WriteArrayFile(const std::string& user, const std::string& folder, ArrayEntry& array,
                    const TemplateLayout& layout, ArrayRecordBuffers& buffers) {
  ConduitLogPrintf("Copying array %s. DB name: %s", array.name.c_str(), array.dbName.c_str());
  FILE* opened = nullptr;
  // "x": a file that appears meanwhile is never overwritten; the next number is taken.
  while (!opened) {
    array.path = NextArrayFilePath(folder);
    if (array.path.empty()) {
      ConduitLogPrintf("No free array file name in %s", folder.c_str());
      return -1;
    }
    opened = std::fopen(array.path.c_str(), "wbx");
    if (!opened && errno != EEXIST) {
      ConduitLogPrintf("Cannot create file %s", array.path.c_str());
      return -1;
    }
  }
  ArrayFileGuard file(opened, array.path);
  FILE* f = file.get();
  ScrambleBinding binding(f, user.c_str());

  RemoteDatabase db(RemoteDatabase::CloseOnly);
  long code = db.Open(array.dbName.c_str());
  if (code == SYNC_ERR_NOT_FOUND) {
    ConduitLogPrintf("Cannot open remote database %s", array.dbName.c_str());
    return 0;
  }
  if (code != SYNC_ERR_NONE) return code;
  uint16_t records = 0;
  if ((code = db.Count(&records))) return code;
  ConduitLogPrintf("Template name: %s\nNumber of questionnaires : %d", layout.name.c_str(),
                   records / 2);
  if (records % 2 != 0) {
    ConduitLogPrintf("Array %s: %d records, a questionnaire has two", array.name.c_str(), records);
    return -1;
  }
  if (layout.fileAnswerBytes > 0xFFFF) {
    ConduitLogPrintf("Array %s: %d answer bytes do not fit an array file", array.name.c_str(),
                     static_cast<int>(layout.fileAnswerBytes));
    return -1;
  }

  std::string fileName = user + "_" + array.name;
  if (WriteWord(f, exchange::ArrayMagicPalmUser, __LINE__) < 0 ||
      WriteWord(f, exchange::ArrayVersion, __LINE__) < 0 || WriteText(f, user, __LINE__) < 0 ||
      WriteText(f, fileName, __LINE__) < 0 || WriteText(f, layout.name, __LINE__) < 0 ||
      WriteWord(f, static_cast<uint16_t>(layout.fileAnswerBytes), __LINE__) < 0 ||
      WriteWord(f, static_cast<uint16_t>(layout.questions.size()), __LINE__) < 0)
    return -1;

  const uint16_t largest = static_cast<uint16_t>(buffers.answers.size());
  for (uint32_t k = 0; k < records; k += 2) {
    const int number = static_cast<int>(k / 2 + 1);
    uint32_t answerSize = 0, textSize = 0;
    if ((code = db.Read(static_cast<uint16_t>(k), buffers.answers.data(), largest, &answerSize,
                        nullptr)))
      return code;
    if ((code = db.Read(static_cast<uint16_t>(k + 1), buffers.texts.data(), largest, &textSize,
                        nullptr)))
      return code;
    const uint8_t* answers = buffers.answers.data();
    if (answerSize < layout.endOffset) {
      ConduitLogPrintf("Array %s, questionnaire %d: its answer record has %d bytes, the template "
                       "needs %d",
                       array.name.c_str(), number, static_cast<int>(answerSize),
                       static_cast<int>(layout.endOffset));
      return -1;
    }
    // Entries are checked to lie inside the record before anything is converted.
    uint8_t* texts = buffers.texts.data();
    if (!TextAnswerRecordToHost(texts, textSize)) {
      ConduitLogPrintf("Array %s, questionnaire %d: its text answer record of %d bytes is damaged",
                       array.name.c_str(), number, static_cast<int>(textSize));
      return -1;
    }
    std::string created = FieldText(answers + ANSWER_CREATED, ANSWER_DATE_WIDTH);
    std::string changed = FieldText(answers + ANSWER_CHANGED, ANSWER_DATE_WIDTH);
    if (WriteText(f, created, __LINE__) < 0 || WriteText(f, changed, __LINE__) < 0 ||
        WriteText(f, changed, __LINE__) < 0 || WriteText(f, "", __LINE__) < 0 ||
        WriteText(f, "", __LINE__) < 0 || WriteText(f, "", __LINE__) < 0)
      return -1;
    if (!WriteAnswerFields(f, layout, answers)) return -1;

    uint16_t entries = 0;
    std::memcpy(&entries, texts + TEXT_ANSWER_COUNT, 2);
    size_t at = TEXT_ANSWER_ENTRIES;
    for (uint16_t e = 0; e < entries; ++e) {
      uint16_t question = 0, length = 0;
      std::memcpy(&question, texts + at + TEXT_ENTRY_QUESTION, 2);
      std::memcpy(&length, texts + at + TEXT_ENTRY_LENGTH, 2);
      if (question >= layout.questions.size()) {
        ConduitLogPrintf("Array %s, questionnaire %d: a text answer names question %d, the "
                         "template has %d",
                         array.name.c_str(), number, question + 1,
                         static_cast<int>(layout.questions.size()));
        return -1;
      }
      // The text ends at its terminator, or with its area.
      std::string text = FieldText(texts + at + TEXT_ENTRY_TEXT, size_t{length} + 1);
      if (WriteWord(f, question, __LINE__) < 0 || WriteText(f, text, __LINE__) < 0) return -1;
      at += TEXT_ENTRY_HEADER_SIZE + length;
    }
    if (WriteWord(f, exchange::ArrayRecordEnd, __LINE__) < 0) return -1;
  }

  if ((code = db.Close())) return code;
  if (!file.Finish()) {
    ConduitLogPrintf("Cannot write file %s", array.path.c_str());
    return -1;
  }
  return 0;
}

long CopyArrays(const std::string& user, const std::string& fromPalmFolder) {
  ConduitLogPrintf("Copying arrays");
  uint32_t largest = 0;
  if (long code = SyncMaxRemoteRecSize(&largest)) return code;
  // A record buffer's size is a 16-bit count.
  uint16_t bufferSize = static_cast<uint16_t>(std::min<uint32_t>(largest, HANDHELD_RECORD_MAX));

  std::vector<ArrayEntry> arrays;
  bool present = false;
  if (long code = ReadArrayList(&arrays, &present)) return code;
  if (!present) return 0;
  if (arrays.empty()) {
    ConduitLogPrintf("No arrays found\n");
    return 0;
  }

  std::vector<TemplateLayout> templates;
  if (long code = ReadTemplateList(&templates)) return code;
  for (ArrayEntry& array : arrays) {
    for (size_t t = 0; t < templates.size() && array.layout < 0; ++t)
      if (templates[t].recordId == array.templateRecordId) array.layout = static_cast<int>(t);
    // Without its template the answers cannot be told apart: the array stays
    // on the handheld, untouched, and nothing is written.
    if (array.layout < 0) {
      ConduitLogPrintf("Array %s: no template with record id %lu on the handheld",
                       array.name.c_str(), static_cast<unsigned long>(array.templateRecordId));
      return -1;
    }
    templates[static_cast<size_t>(array.layout)].used = true;
  }
  if (long code = ComputeLayouts(&templates, bufferSize)) return code;

  ArrayRecordBuffers buffers;
  buffers.answers.assign(bufferSize, 0);
  buffers.texts.assign(bufferSize, 0);
  for (ArrayEntry& array : arrays)
    if (long code = WriteArrayFile(user, fromPalmFolder, array,
                                   templates[static_cast<size_t>(array.layout)], buffers))
      return code;

  ClearRemoteDatabase(LIST_ARRAYS_DB);
  for (const ArrayEntry& array : arrays)
    if (long code = SyncDeleteDatabase(array.dbName.c_str(), 0)) return code;
  return 0;
}
