// The list records of templates and classifiers, classifier values, and the
// layout rules shared by the conduit's transfers.
#include <cmath>
#include <cstdio>
#include <limits>

#include "conduit/records/image.h"
#include "conduit/records/records.h"

using namespace records_detail;

namespace {

// The name is single bytes and has no order, so the swaps touch the three counters alone. A swap
// is its own inverse, which lets one function serve Encode and Decode. The length check comes
// first because the swaps write in place up to byte 87; a refused record stays unchanged.
bool ConvertListTemplate(uint8_t* r, size_t size, std::string* why) {
  if (size < LIST_TEMPLATE_SIZE) return Short(why, "ListTemplateRecord", size, LIST_TEMPLATE_SIZE);
  Convert16(r + LIST_TEMPLATE_QUESTION_COUNT);
  Convert16(r + LIST_TEMPLATE_RULE_COUNT);
  Convert16(r + LIST_TEMPLATE_FIRST_INDEX);
  return true;
}

// The bytes at 70 and 71 are single-byte fields and need no swap.
bool ConvertListClassf(uint8_t* r, size_t size, std::string* why) {
  if (size < LIST_CLASSF_SIZE) return Short(why, "ListClassfRecord", size, LIST_CLASSF_SIZE);
  Convert16(r + LIST_CLASSF_ZERO_WORD);
  Convert16(r + LIST_CLASSF_VALUE_COUNT);
  return true;
}

// The minimum of 9 bytes is two 4-byte numbers plus the terminator of an empty text. A missing
// terminator passes here; the parser catches it.
bool ConvertClassifierValue(uint8_t* r, size_t size, std::string* why) {
  if (size < CLASSIFIER_VALUE_MIN_SIZE) return Short(why, "ClassifierValueRecord", size, CLASSIFIER_VALUE_MIN_SIZE);
  Convert32(r + CLASSIFIER_VALUE_LIST_ID);
  Convert32(r + CLASSIFIER_VALUE_CODE);
  return true;
}

}  // namespace

// ---- ListTemplateRecord ------------------------------------------------------

bool BuildListTemplateRecord(const ListTemplateRecord& value, std::vector<uint8_t>* image, std::string* why) {
  // Must run before PutText, which copies without a bound. 80 characters and the terminator take
  // 81 of the field's 82 bytes. On refusal the image keeps its old contents.
  if (!CheckText(value.name, LIST_TEMPLATE_NAME_MAX, "template name", why)) return false;
  // Discards whatever the vector held, so the tail of the name field is zero.
  image->assign(LIST_TEMPLATE_SIZE, 0);
  uint8_t* r = image->data();
  PutText(r + LIST_TEMPLATE_NAME, value.name);
  PutHost16(r + LIST_TEMPLATE_QUESTION_COUNT, value.questionCount);
  PutHost16(r + LIST_TEMPLATE_RULE_COUNT, value.ruleCount);
  PutHost16(r + LIST_TEMPLATE_FIRST_INDEX, value.firstIndex);
  return true;
}

// Bytes beyond the layout are ignored, so a longer record is accepted.
bool ParseListTemplateRecord(const uint8_t* r, size_t size, ListTemplateRecord* value, std::string* why) {
  if (size < LIST_TEMPLATE_SIZE) return Short(why, "ListTemplateRecord", size, LIST_TEMPLATE_SIZE);
  // A field without a zero byte still ends, after 81 bytes.
  value->name = FixedText(r + LIST_TEMPLATE_NAME, LIST_TEMPLATE_NAME_WIDTH);
  value->questionCount = GetHost16(r + LIST_TEMPLATE_QUESTION_COUNT);
  value->ruleCount = GetHost16(r + LIST_TEMPLATE_RULE_COUNT);
  value->firstIndex = GetHost16(r + LIST_TEMPLATE_FIRST_INDEX);
  return true;
}

bool EncodeListTemplateRecord(const ListTemplateRecord& value, std::vector<uint8_t>* bytes, std::string* why) {
  return EncodeWith(value, bytes, why, BuildListTemplateRecord, ConvertListTemplate);
}
// The swaps work on a private copy, so the caller's bytes keep their handheld order.
bool DecodeListTemplateRecord(const uint8_t* bytes, size_t size, ListTemplateRecord* value, std::string* why) {
  return DecodeWith(bytes, size, value, why, ConvertListTemplate, ParseListTemplateRecord);
}

// ---- ListClassfRecord --------------------------------------------------------

bool BuildListClassfRecord(const ListClassfRecord& value, std::vector<uint8_t>* image, std::string* why) {
  if (!CheckText(value.name, LIST_CLASSF_NAME_MAX, "classifier name", why)) return false;
  image->assign(LIST_CLASSF_SIZE, 0);
  uint8_t* r = image->data();
  PutText(r + LIST_CLASSF_NAME, value.name);
  // The value is stored as given, not forced to 0, so a decoded record encodes back with the same
  // word.
  PutHost16(r + LIST_CLASSF_ZERO_WORD, value.zeroWord);
  PutHost16(r + LIST_CLASSF_VALUE_COUNT, value.valueCount);
  r[LIST_CLASSF_ZERO_BYTE] = value.zeroByte;
  return true;
}

bool ParseListClassfRecord(const uint8_t* r, size_t size, ListClassfRecord* value, std::string* why) {
  if (size < LIST_CLASSF_SIZE) return Short(why, "ListClassfRecord", size, LIST_CLASSF_SIZE);
  value->name = FixedText(r + LIST_CLASSF_NAME, LIST_CLASSF_NAME_WIDTH);
  value->zeroWord = GetHost16(r + LIST_CLASSF_ZERO_WORD);
  value->valueCount = GetHost16(r + LIST_CLASSF_VALUE_COUNT);
  value->zeroByte = r[LIST_CLASSF_ZERO_BYTE];
  return true;
}

bool EncodeListClassfRecord(const ListClassfRecord& value, std::vector<uint8_t>* bytes, std::string* why) {
  return EncodeWith(value, bytes, why, BuildListClassfRecord, ConvertListClassf);
}
bool DecodeListClassfRecord(const uint8_t* bytes, size_t size, ListClassfRecord* value, std::string* why) {
  return DecodeWith(bytes, size, value, why, ConvertListClassf, ParseListClassfRecord);
}

// ---- ClassifierValueRecord ---------------------------------------------------

bool BuildClassifierValueRecord(const ClassifierValueRecord& value, std::vector<uint8_t>* image, std::string* why) {
  if (!CheckText(value.text, CLASSIFIER_VALUE_TEXT_MAX, "classifier value", why)) return false;
  // The minimum size already counts the terminator: "abc" gives 9 + 3 = 12 bytes, with the text at
  // 8 to 10 and its zero at 11.
  image->assign(CLASSIFIER_VALUE_MIN_SIZE + value.text.size(), 0);
  uint8_t* r = image->data();
  PutHost32(r + CLASSIFIER_VALUE_LIST_ID, value.listId);
  // The cast keeps the bit pattern: code -1 is stored as 0xFFFFFFFF, and the parser's cast turns
  // it back.
  PutHost32(r + CLASSIFIER_VALUE_CODE, static_cast<uint32_t>(value.code));
  PutText(r + CLASSIFIER_VALUE_TEXT, value.text);
  return true;
}

bool ParseClassifierValueRecord(const uint8_t* r, size_t size, ClassifierValueRecord* value, std::string* why) {
  if (size < CLASSIFIER_VALUE_MIN_SIZE) return Short(why, "ClassifierValueRecord", size, CLASSIFIER_VALUE_MIN_SIZE);
  value->listId = GetHost32(r + CLASSIFIER_VALUE_LIST_ID);
  value->code = static_cast<int32_t>(GetHost32(r + CLASSIFIER_VALUE_CODE));
  size_t next = 0;
  // The search stops at the record's end, and bytes after the terminator are ignored. On failure
  // the id and code have already been stored in the value.
  if (!TerminatedText(r, CLASSIFIER_VALUE_TEXT, size, &value->text, &next))
    return Fail(why, "classifier value text is not terminated");
  return true;
}

bool EncodeClassifierValueRecord(const ClassifierValueRecord& value, std::vector<uint8_t>* bytes, std::string* why) {
  return EncodeWith(value, bytes, why, BuildClassifierValueRecord, ConvertClassifierValue);
}
bool DecodeClassifierValueRecord(const uint8_t* bytes, size_t size, ClassifierValueRecord* value, std::string* why) {
  return DecodeWith(bytes, size, value, why, ConvertClassifierValue, ParseClassifierValueRecord);
}

// ---- Rules of the layouts ------------------------------------------------------

uint16_t ForwardTarget(uint16_t target, int questionNumber) {
  // For question 5, target 6 stays, while 5 and 3 become 0.
  return static_cast<int>(target) > questionNumber ? target : 0;
}

uint32_t IntegerIntervalBound(uint32_t floatBits) {
  // Must precede the arithmetic: read as a float this pattern is a NaN, which would end up as 0.
  if (floatBits == OPEN_BOUND) return floatBits;
  float f;
  std::memcpy(&f, &floatBits, 4);
  // Double keeps the sum exact where float would round it, as with 16777215 + 0.5. Examples: 2.5
  // gives 3, -2.7 gives -2, -0.3 gives 0.
  double d = static_cast<double>(f) + 0.5;
  int32_t v;
  // Converting a NaN or an out-of-range double to an integer is undefined, so those cases are
  // settled before the cast. NaN needs its own test because it fails both comparisons.
  if (std::isnan(d))
    v = 0;
  else if (d >= 2147483647.0)
    v = std::numeric_limits<int32_t>::max();
  else if (d <= -2147483648.0)
    v = std::numeric_limits<int32_t>::min();
  else
    v = static_cast<int32_t>(d);  // truncation toward zero
  return static_cast<uint32_t>(v);
}

long AnswerFieldWidth(const QuestionRecord& q) {
  switch (q.type) {
    case QUESTION_SINGLE_CHOICE: return 2;
    case QUESTION_TEXT: return 1;
    case QUESTION_REAL: return 4;
    case QUESTION_MULTIPLE_CHOICE: {
      int largest = 0;
      // Alternatives may come in any order; the largest code sets the width, not their number.
      for (const ChoiceAlternative& a : q.alternatives) largest = std::max<int>(largest, a.code);
      // One byte per eight codes: 8 gives 1, 9 gives 2. Signed arithmetic matters here, since an
      // unsigned 0 - 1 would wrap to a huge width.
      return (largest - 1) / 8 + 1;
    }
    case QUESTION_INTEGER: return 4;
    case QUESTION_YES_NO:
    case QUESTION_YES_NO_DONT_KNOW: return 1;
    case QUESTION_CLASSIFIER: return 4;
    default: return -1;
  }
}

// The type is tested first, so yes/no answers widen from 1 byte to 2 whatever width is passed. The
// -1 of a type without a field becomes 0, so it adds nothing to a sum of widths.
long ArrayFileFieldWidth(uint8_t type, long answerFieldWidth) {
  if (type == QUESTION_YES_NO || type == QUESTION_YES_NO_DONT_KNOW) return 2;
  return answerFieldWidth < 0 ? 0 : answerFieldWidth;
}

std::string OwnDatabaseName(const char* prefix, uint32_t listRecordId) {
  char name[64];
  // The cast matches the format's %ld. Eight digits is a minimum: a longer id lengthens the name
  // instead of being cut.
  std::snprintf(name, sizeof name, OWN_DB_NAME_FORMAT, prefix, static_cast<long>(listRecordId));
  return name;
}

// Built by shifts, so the result does not depend on the host's byte order or on the pointer's
// alignment: bytes 0x12, 0x34 give 0x1234.
uint16_t LoadHandheld16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t LoadHandheld32(const uint8_t* p) {
  // Each byte is widened to unsigned before its shift; as a plain int, a first byte of 0x80 or
  // more would run into the sign bit.
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}
void StoreHandheld16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
// Each cast keeps the low 8 bits of the shifted value, highest byte first, so LoadHandheld32 reads
// back the same number.
void StoreHandheld32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}
