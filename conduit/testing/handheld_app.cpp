// The Palm questionnaire application's part in tests: filled arrays, the
// synchronisation-state preference and templates written onto an emulated
// handheld as that application and the conduit leave them.
#include "conduit/testing/handheld_app.h"

#include <cstdio>
#include <cstring>

#include "conduit/records/sync_calls.h"
#include "platform/palm/sync.h"

namespace {

// Puts questionnaire arrays, templates and the sync-state preference onto an emulated handheld,
// and builds the answer bytes that go into the arrays. Each device function constructs a Session,
// which selects the folder and registers, then encodes its data and writes it; the Session's
// destructor closes and unregisters on return. An array's list record has to be written first,
// because its new id names the database for the questionnaires. A template's list record comes
// last, because it needs the position of the first question. AnswerFields touches no device: it
// appends big-endian fields to its own buffer in call order.
std::string Hex(long code) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%lX", code);
  return text;
}

// The result is false in every case, so a check can record its reason and fail in one expression.
// A null why drops the text.
bool Fail(std::string* why, const std::string& text) {
  if (why) *why = text;
  return false;
}

// One registration with the stand-in; closes what it opened and unregisters
// on every path.
class Session {
 public:
  // Registration is tried only after the folder was selected, so code holds the first failure. A
  // constructor cannot return it, so callers must test ok() before using the session.
  Session(const std::string& folder, std::string* why) : why_(why) {
    long code = SyncSetDeviceFolder(folder.c_str());
    if (code == 0) code = SyncRegister(&conduit_);
    if (code != 0) {
      Fail(why_, "cannot register with the device " + folder + ": " + Hex(code));
      return;
    }
    registered_ = true;
  }
  ~Session() {
    // Handles still listed here were left open by an early return. They are closed before the
    // registration they belong to ends.
    for (uint8_t h : open_) SyncCloseDatabase(h);
    if (registered_) SyncUnregister(conduit_);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  bool ok() const { return registered_; }

  bool OpenOrCreate(const std::string& name, uint8_t* handle) {
    long code = SyncOpenDatabase(name.c_str(), 0, handle, QERN_OPEN_MODE);
    // Only a missing database leads to creation; another error is reported, so an existing
    // database that fails to open is not created anew.
    if (code == SYNC_ERR_NOT_FOUND) {
      SyncCreationRecord c{};
      c.creator = QERN_CREATOR;
      c.type = QERN_DB_TYPE;
      c.version = QERN_DB_VERSION;
      std::snprintf(c.name, sizeof c.name, "%s", name.c_str());
      code = SyncCreateDatabase(&c);
      *handle = c.dbHandle;
    }
    if (code != 0) return Fail(why_, "cannot open or create " + name + ": " + Hex(code));
    // Reached only on success, so the destructor never closes a handle that was not opened.
    open_.push_back(*handle);
    return true;
  }

  bool Close(uint8_t handle, const std::string& name) {
    // The handle leaves the list before the close is tried, so a failed close is not repeated by
    // the destructor.
    std::erase(open_, handle);
    long code = SyncCloseDatabase(handle);
    return code == 0 || Fail(why_, "cannot close " + name + ": " + Hex(code));
  }

  bool Count(uint8_t handle, uint16_t* count) {
    long code = SyncGetDBRecordCount(handle, count);
    return code == 0 || Fail(why_, "cannot count records: " + Hex(code));
  }

  // Writes a record in handheld order; returns its id, 0 on failure.
  uint32_t Write(uint8_t handle, std::vector<uint8_t>& bytes, uint32_t id = 0) {
    // With the default id of 0 the call adds a new record, and the id it was given comes back
    // through the same variable.
    long code = WriteQernRecord(handle, id, bytes, 0, &id);
    if (code != 0) {
      Fail(why_, "cannot write a record: " + Hex(code));
      return 0;
    }
    return id;
  }

  uint32_t conduit() const { return conduit_; }

 private:
  std::string* why_;
  uint32_t conduit_ = 0;
  bool registered_ = false;
  std::vector<uint8_t> open_;
};

void Append16(std::vector<uint8_t>& out, uint16_t v) {
  uint8_t b[2];
  StoreHandheld16(b, v);
  out.insert(out.end(), b, b + 2);
}
void Append32(std::vector<uint8_t>& out, uint32_t v) {
  uint8_t b[4];
  StoreHandheld32(b, v);
  out.insert(out.end(), b, b + 4);
}

}  // namespace

uint32_t WriteHandheldArray(const std::string& deviceFolder, uint32_t templateRecordId, const std::string& arrayName,
                            const std::vector<HandheldQuestionnaire>& questionnaires, std::string* why) {
  Session s(deviceFolder, why);
  if (!s.ok()) return 0;
  std::vector<uint8_t> bytes;
  ListArraysRecord list;
  list.templateId = templateRecordId;
  list.name = arrayName;
  // Encoding precedes opening, so a record that cannot be encoded does not leave a newly created
  // list database behind.
  if (!EncodeListArraysRecord(list, &bytes, why)) return 0;
  uint8_t listDb = 0;
  if (!s.OpenOrCreate(LIST_ARRAYS_DB, &listDb)) return 0;
  uint32_t id = s.Write(listDb, bytes);
  if (!id || !s.Close(listDb, LIST_ARRAYS_DB)) return 0;

  // From here on a failure returns 0 but takes nothing back: the list record and the
  // questionnaires already written stay on the device.
  std::string name = OwnDatabaseName(ARRAY_DB_PREFIX, id);
  uint8_t arrayDb = 0;
  if (!s.OpenOrCreate(name, &arrayDb)) return 0;
  for (const HandheldQuestionnaire& q : questionnaires) {
    if (!EncodeAnswerRecord(q.answers, &bytes, why) || !s.Write(arrayDb, bytes)) return 0;
    // Written even when there are no texts, because the pairs are found by position: the third
    // questionnaire takes records 4 and 5.
    if (!EncodeTextAnswerRecord(q.texts, &bytes, why) || !s.Write(arrayDb, bytes)) return 0;
  }
  if (!s.Close(arrayDb, name)) return 0;
  return id;
}

uint32_t WriteHandheldTemplate(const std::string& deviceFolder, const std::string& name,
                               const std::vector<QuestionRecord>& questions, const std::vector<RuleRecord>& rules,
                               std::string* why) {
  Session s(deviceFolder, why);
  if (!s.ok()) return 0;
  ListTemplateRecord list;
  list.name = name;
  list.questionCount = static_cast<uint16_t>(questions.size());
  list.ruleCount = static_cast<uint16_t>(rules.size());
  uint8_t templates = 0;
  // The count before appending is the index of the first new record. With 3 questions and 1 rule
  // already present, the next template starts at 4.
  if (!s.OpenOrCreate(TEMPLATE_DB, &templates) || !s.Count(templates, &list.firstIndex)) return 0;
  std::vector<uint8_t> bytes;
  for (const QuestionRecord& q : questions)
    if (!EncodeQuestionRecord(q, &bytes, why) || !s.Write(templates, bytes)) return 0;
  // Rules follow the questions directly, so the first rule sits at firstIndex plus questionCount.
  for (const RuleRecord& r : rules)
    if (!EncodeRuleRecord(r, &bytes, why) || !s.Write(templates, bytes)) return 0;
  if (!s.Close(templates, TEMPLATE_DB)) return 0;

  uint8_t lists = 0;
  // The list record is written after its questions and rules are stored, so a failure among them
  // leaves no list entry that points to an incomplete template.
  if (!EncodeListTemplateRecord(list, &bytes, why) || !s.OpenOrCreate(LIST_TEMPLATE_DB, &lists)) return 0;
  uint32_t id = s.Write(lists, bytes);
  if (!id || !s.Close(lists, LIST_TEMPLATE_DB)) return 0;
  return id;
}

bool WriteSyncState(const std::string& deviceFolder, const SyncStatePreference& state, std::string* why) {
  Session s(deviceFolder, why);
  if (!s.ok()) return false;
  auto bytes = EncodeSyncStatePreference(state);
  SyncPreferenceDescriptor p = SyncStateDescriptor(bytes.data(), static_cast<uint16_t>(bytes.size()));
  long code = SyncWriteAppPreference(&p);
  return code == 0 || Fail(why, "cannot write the sync state: " + Hex(code));
}

// Clears *exists before registering, so early failures leave it false. A false result with *exists
// true means that the preference was read but did not decode.
bool ReadSyncState(const std::string& deviceFolder, SyncStatePreference* state, bool* exists, std::string* why) {
  *exists = false;
  Session s(deviceFolder, why);
  if (!s.ok()) return false;
  uint8_t bytes[SYNC_STATE_PREFERENCE_SIZE] = {};
  SyncPreferenceDescriptor p = SyncStateDescriptor(bytes, sizeof bytes);
  long code = SyncReadAppPreference(&p);
  if (code == SYNC_ERR_NOT_FOUND) return Fail(why, "the device has no sync state");
  if (code != 0) return Fail(why, "cannot read the sync state: " + Hex(code));
  *exists = true;
  // The decoder gets the number of bytes the device returned, not the buffer's size, so the zero
  // fill is not taken for stored data.
  return DecodeSyncStatePreference(bytes, p.bytesReturned, state, why);
}

AnswerFields& AnswerFields::SingleChoice(uint16_t code) {
  Append16(bytes_, code);
  return *this;
}
// Stores only whether there is an answer; the words themselves go into the questionnaire's
// TextAnswerRecord.
AnswerFields& AnswerFields::Text(bool answered) {
  bytes_.push_back(answered ? 1 : 0);
  return *this;
}
AnswerFields& AnswerFields::Real(float value) {
  uint32_t bits;
  // Copies the float's bit pattern so that it can be stored in handheld byte order: 7.0f is
  // 0x40E00000 and becomes 40 E0 00 00.
  std::memcpy(&bits, &value, 4);
  Append32(bytes_, bits);
  return *this;
}
AnswerFields& AnswerFields::Unanswered32() {
  Append32(bytes_, OPEN_BOUND);
  return *this;
}
AnswerFields& AnswerFields::MultipleChoice(const std::vector<uint16_t>& codes, size_t width) {
  // Bit 0x80 of byte j stands for code 8j + 1, 0x01 for 8j + 8.
  std::vector<uint8_t> bits(width, 0);
  for (uint16_t code : codes) {
    // Code 0 has no bit, and a code beyond the field is dropped, so the field keeps its width.
    // With width 2, code 17 would need byte 2 and is skipped.
    if (code == 0 || static_cast<size_t>(code - 1) / 8 >= width) continue;
    // Code 10 gives byte 9 / 8 = 1 and mask 0x80 >> 1 = 0x40. A code listed twice sets the same
    // bit again.
    bits[static_cast<size_t>(code - 1) / 8] |= static_cast<uint8_t>(0x80 >> ((code - 1) % 8));
  }
  bytes_.insert(bytes_.end(), bits.begin(), bits.end());
  return *this;
}
AnswerFields& AnswerFields::Integer(int32_t value) {
  // The conversion keeps the two's complement bits, so -5 is stored as FF FF FF FB.
  Append32(bytes_, static_cast<uint32_t>(value));
  return *this;
}
AnswerFields& AnswerFields::YesNo(uint8_t code) {
  bytes_.push_back(code);
  return *this;
}
AnswerFields& AnswerFields::Classifier(uint32_t code) {
  Append32(bytes_, code);
  return *this;
}
// Appends the bytes as they are, with no change of byte order and no check against a question
// type.
AnswerFields& AnswerFields::Raw(const std::vector<uint8_t>& bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return *this;
}
