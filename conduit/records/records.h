// The records of the handheld's QERN databases, and their conversions.
//
// A record travels in three forms:
//   values        the structures below;
//   host image    the record's bytes, multi-byte fields in the host's order;
//   handheld      the same bytes with every multi-byte field big-endian, as
//                 they are written to and read from the handheld.
// Build* turns values into a host image and Parse* back; *ToHandheld and
// *ToHost convert an image in place, field by field (counts are used in host
// order while a record is walked: before they are converted when writing,
// after when reading). Encode* = Build + ToHandheld, Decode* = ToHost + Parse.
//
// Builders refuse (false, with the reason) what the layout has no room for;
// they never cut. Pad bytes and the bytes after a text's terminator are 0.
// Parsers and the to-host conversions treat the bytes as outside input: they
// check every count and length against the record's size and never read past
// it; a record shorter than its layout is refused with the reason.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "conduit/records/layout.h"

// ---- Values -----------------------------------------------------------------

struct ListTemplateRecord {
  std::string name;  // at most 80 characters
  uint16_t questionCount = 0;
  uint16_t ruleCount = 0;
  uint16_t firstIndex = 0;  // of its first question record in "QERNTemplate"
};

struct ChoiceAlternative {
  uint16_t code = 0;
  uint8_t textFlag = 0;  // kept for single choice only; 0 for types 5, 7, 8
  uint16_t target = 0;   // navigation target question, 0 = none
  std::string name;      // at most 80 characters
};

// Interval bounds are kept as their 32-bit patterns: a float for Real
// questions, a signed integer for Integer questions; OPEN_BOUND is open.
struct PlainInterval {
  uint32_t from = 0;
  uint32_t to = 0;
};

struct NavigationInterval {
  uint32_t from = 0;
  uint32_t to = 0;
  uint16_t target = 0;
};

struct QuestionRecord {
  std::string text;     // at most 254 characters
  std::string comment;  // at most 254 characters
  uint8_t type = 0;     // QUESTION_*
  uint8_t flags = 0;
  uint16_t blankJump = 0;
  uint16_t jump = 0;
  std::vector<ChoiceAlternative> alternatives;          // types 1, 5, 7, 8
  std::vector<PlainInterval> plainIntervals;            // types 3, 6; at most 3
  std::vector<NavigationInterval> navigationIntervals;  // types 3, 6
  uint32_t classifierId = 0;                            // type 20
};

struct RuleRecordCondition {
  int16_t question = 0;
  int16_t secondQuestion = 0;
  uint8_t op = 0;
  uint32_t value = 0;  // the f32 comparison value's bit pattern
  std::vector<uint16_t> values;
};

struct RuleRecord {
  uint8_t status = 0;  // 0 or 2
  std::vector<RuleRecordCondition> conditions;
  std::string message;  // at most 250 characters
};

struct ListClassfRecord {
  std::string name;  // at most 64 characters
  uint16_t zeroWord = 0;
  uint16_t valueCount = 0;
  uint8_t zeroByte = 0;
};

struct ClassifierValueRecord {
  uint32_t listId = 0;  // id of the classifier's ListClassfRecord
  int32_t code = 0;
  std::string text;  // at most 80 characters
};

struct ListArraysRecord {
  uint32_t templateId = 0;  // id of the template's ListTemplateRecord
  std::string name;         // at most 81 characters
  uint32_t unusedLong = 0;
  std::array<uint8_t, 4> unusedBytes{};
};

struct AnswerRecord {
  std::array<uint8_t, ANSWER_UNUSED_HEAD_WIDTH> unusedHead{};
  std::string created;  // "YYYYMMDDhhmmss"
  std::string changed;
  uint8_t unusedByte = 0;
  // The answer fields from offset 41 on, one per question without gaps, each
  // in the order of its form (convert with AnswerFieldToHost).
  std::vector<uint8_t> answers;
};

struct TextAnswerEntry {
  uint16_t questionIndex = 0;  // 0-based
  std::string text;
  // The text area's length L; 0 when building means text length + 1.
  uint16_t areaLength = 0;
};

struct TextAnswerRecord {
  uint32_t unusedLong1 = 0;
  uint32_t unusedLong2 = 0;
  std::array<uint8_t, 2> unusedBytes{};
  std::vector<TextAnswerEntry> entries;
};

struct SyncStatePreference {
  uint8_t keptByte = 1;  // written back as it was read
  uint8_t state = 1;     // 0 = nothing to do; 2 = a template transfer began
};

// ---- Builders, parsers, conversions ---------------------------------------

bool BuildListTemplateRecord(const ListTemplateRecord& value, std::vector<uint8_t>* image, std::string* why = nullptr);
bool ParseListTemplateRecord(const uint8_t* image, size_t size, ListTemplateRecord* value, std::string* why = nullptr);
bool EncodeListTemplateRecord(const ListTemplateRecord& value, std::vector<uint8_t>* bytes, std::string* why = nullptr);
bool DecodeListTemplateRecord(const uint8_t* bytes, size_t size, ListTemplateRecord* value, std::string* why = nullptr);

bool BuildQuestionRecord(const QuestionRecord& value, std::vector<uint8_t>* image, std::string* why = nullptr);
bool ParseQuestionRecord(const uint8_t* image, size_t size, QuestionRecord* value, std::string* why = nullptr);
// Offset of the typed part: after both terminated texts and the pad byte;
// -1 when the record ends before that.
long QuestionTypedPartOffset(const uint8_t* record, size_t size);
// Convert the typed part (the texts are never converted). A type the layout
// does not know has only its header converted. False when a count runs past
// the record.
bool QuestionTypedPartToHost(uint8_t* typed, size_t size);
bool QuestionRecordToHandheld(uint8_t* record, size_t size);
bool EncodeQuestionRecord(const QuestionRecord& value, std::vector<uint8_t>* bytes, std::string* why = nullptr);
bool DecodeQuestionRecord(const uint8_t* bytes, size_t size, QuestionRecord* value, std::string* why = nullptr);
// Size of the typed part of `value`'s type; -1 for a type without a layout.
long QuestionTypedPartSize(const QuestionRecord& value);

bool BuildRuleRecord(const RuleRecord& value, std::vector<uint8_t>* image, std::string* why = nullptr);
bool ParseRuleRecord(const uint8_t* image, size_t size, RuleRecord* value, std::string* why = nullptr);
bool RuleRecordToHandheld(uint8_t* record, size_t size);
bool RuleRecordToHost(uint8_t* record, size_t size);
bool EncodeRuleRecord(const RuleRecord& value, std::vector<uint8_t>* bytes, std::string* why = nullptr);
bool DecodeRuleRecord(const uint8_t* bytes, size_t size, RuleRecord* value, std::string* why = nullptr);

bool BuildListClassfRecord(const ListClassfRecord& value, std::vector<uint8_t>* image, std::string* why = nullptr);
bool ParseListClassfRecord(const uint8_t* image, size_t size, ListClassfRecord* value, std::string* why = nullptr);
bool EncodeListClassfRecord(const ListClassfRecord& value, std::vector<uint8_t>* bytes, std::string* why = nullptr);
bool DecodeListClassfRecord(const uint8_t* bytes, size_t size, ListClassfRecord* value, std::string* why = nullptr);

bool BuildClassifierValueRecord(const ClassifierValueRecord& value, std::vector<uint8_t>* image,
                                std::string* why = nullptr);
bool ParseClassifierValueRecord(const uint8_t* image, size_t size, ClassifierValueRecord* value,
                                std::string* why = nullptr);
bool EncodeClassifierValueRecord(const ClassifierValueRecord& value, std::vector<uint8_t>* bytes,
                                 std::string* why = nullptr);
bool DecodeClassifierValueRecord(const uint8_t* bytes, size_t size, ClassifierValueRecord* value,
                                 std::string* why = nullptr);

bool BuildListArraysRecord(const ListArraysRecord& value, std::vector<uint8_t>* image, std::string* why = nullptr);
bool ParseListArraysRecord(const uint8_t* image, size_t size, ListArraysRecord* value, std::string* why = nullptr);
bool EncodeListArraysRecord(const ListArraysRecord& value, std::vector<uint8_t>* bytes, std::string* why = nullptr);
bool DecodeListArraysRecord(const uint8_t* bytes, size_t size, ListArraysRecord* value, std::string* why = nullptr);

// The answer record's fixed part has no multi-byte field: its image is the
// same in both orders; the answer fields are converted one by one.
bool EncodeAnswerRecord(const AnswerRecord& value, std::vector<uint8_t>* bytes, std::string* why = nullptr);
bool DecodeAnswerRecord(const uint8_t* bytes, size_t size, AnswerRecord* value, std::string* why = nullptr);
// Converts one answer field of a question of `type` in place (2 bytes for
// type 1, 4 for 3, 6 and 20, nothing for the others). `size` is the bytes
// available from `field`; false when the field does not fit.
bool AnswerFieldToHost(uint8_t* field, size_t size, uint8_t type);

bool BuildTextAnswerRecord(const TextAnswerRecord& value, std::vector<uint8_t>* image, std::string* why = nullptr);
bool ParseTextAnswerRecord(const uint8_t* image, size_t size, TextAnswerRecord* value, std::string* why = nullptr);
bool TextAnswerRecordToHandheld(uint8_t* record, size_t size);
bool TextAnswerRecordToHost(uint8_t* record, size_t size);
bool EncodeTextAnswerRecord(const TextAnswerRecord& value, std::vector<uint8_t>* bytes, std::string* why = nullptr);
bool DecodeTextAnswerRecord(const uint8_t* bytes, size_t size, TextAnswerRecord* value, std::string* why = nullptr);

// Two single bytes: the same in both orders.
std::array<uint8_t, SYNC_STATE_PREFERENCE_SIZE> EncodeSyncStatePreference(const SyncStatePreference& value);
bool DecodeSyncStatePreference(const uint8_t* bytes, size_t size, SyncStatePreference* value,
                               std::string* why = nullptr);

// ---- Rules of the layouts ---------------------------------------------------

// Targets point forward: one not greater than the question's own 1-based
// number becomes 0.
uint16_t ForwardTarget(uint16_t target, int questionNumber);
// An Integer question's bound from the file's float bits: the float plus 0.5,
// truncated toward zero (clamped to the 32-bit range, NaN gives 0); the open
// pattern stays as it is.
uint32_t IntegerIntervalBound(uint32_t floatBits);
// Width of a question's field in an AnswerRecord; -1 for a type without
// one. Multiple choice: ((largest alternative code - 1) div 8) + 1, the
// division truncated toward zero (no alternative or largest 0 gives 1).
long AnswerFieldWidth(const QuestionRecord& question);
// Width of the same answer in the array file: 2 for types 7 and 8, else the
// answer field's width.
long ArrayFileFieldWidth(uint8_t type, long answerFieldWidth);
// "QERNCLS_00000012" and the like.
std::string OwnDatabaseName(const char* prefix, uint32_t listRecordId);

// ---- Big-endian fields, for walking records in handheld order -------------

uint16_t LoadHandheld16(const uint8_t* p);
uint32_t LoadHandheld32(const uint8_t* p);
void StoreHandheld16(uint8_t* p, uint16_t value);
void StoreHandheld32(uint8_t* p, uint32_t value);
