// The records the handheld application writes: array lists, questionnaires
// (answer and text-answer records) and the synchronisation-state preference.
#include "conduit/records/image.h"
#include "conduit/records/records.h"

using namespace records_detail;

namespace {

// Turns the records of the handheld application into structs and back, and converts number fields
// in place between host and handheld byte order. Array lists and text answers take two steps:
// encoding builds a host-order image and then converts it, while decoding converts first and then
// parses. Answer records skip the conversion step, because how a field converts depends on its
// question type, which the caller passes to AnswerFieldToHost one field at a time. The preference
// holds two single bytes and needs no conversion. Sizes are checked before fields are touched, and
// failures return false.
bool ConvertListArrays(uint8_t* r, size_t size, std::string* why) {
  if (size < LIST_ARRAYS_SIZE) return Short(why, "ListArraysRecord", size, LIST_ARRAYS_SIZE);
  Convert32(r + LIST_ARRAYS_TEMPLATE_ID);
  Convert32(r + LIST_ARRAYS_UNUSED_LONG);
  return true;
}

// Checks the whole entry list first, then converts; nothing is converted when
// an entry runs past the record.
bool ConvertTextAnswers(uint8_t* r, size_t size, Order order, std::string* why) {
  // The fixed head must be present before the count inside it can be read. A record of exactly
  // this size passes if its count is zero.
  if (size < TEXT_ANSWER_ENTRIES) return Short(why, "TextAnswerRecord", size, TEXT_ANSWER_ENTRIES);
  // The count and the entry lengths steer the walk, so they must be read in the byte order the
  // record has now. That depends on the direction, hence the order argument; Convert16 and
  // Convert32 need none.
  size_t count = WalkValue16(r + TEXT_ANSWER_COUNT, order);
  for (int pass = 0; pass < 2; ++pass) {
    size_t at = TEXT_ANSWER_ENTRIES;
    for (size_t i = 0; i < count; ++i) {
      uint8_t* e = r + at;
      // Pass 0 keeps `at` no greater than `size`, so this unsigned subtraction cannot wrap. Pass 1
      // follows the same lengths and needs no checks of its own.
      if (pass == 0 && size - at < TEXT_ENTRY_HEADER_SIZE)
        return Fail(why, "text entry " + std::to_string(i + 1) + " of " + std::to_string(count) +
                             " runs past the end of the " + std::to_string(size) + "-byte record");
      // Must come before the conversion below: once the length field is converted, reading it in
      // the old order would give a wrong step to the next entry.
      size_t length = WalkValue16(e + TEXT_ENTRY_LENGTH, order);
      if (pass == 0 && size - at - TEXT_ENTRY_HEADER_SIZE < length)
        return Fail(why, "text entry " + std::to_string(i + 1) + " of " + std::to_string(length) +
                             " bytes runs past the end of the " + std::to_string(size) + "-byte record");
      if (pass == 1) {
        Convert16(e + TEXT_ENTRY_QUESTION);
        Convert16(e + TEXT_ENTRY_LENGTH);
      }
      // With lengths 5 and 3, the second entry starts one entry header plus 5 bytes after the
      // first. The text itself is bytes and is stepped over unconverted. Bytes left after the last
      // entry are accepted and stay as they are.
      at += TEXT_ENTRY_HEADER_SIZE + length;
    }
  }
  Convert32(r + TEXT_ANSWER_UNUSED_LONG_1);
  Convert32(r + TEXT_ANSWER_UNUSED_LONG_2);
  Convert16(r + TEXT_ANSWER_COUNT);
  return true;
}
bool TextAnswersToHandheld(uint8_t* r, size_t size, std::string* why) {
  return ConvertTextAnswers(r, size, Order::ToHandheld, why);
}
bool TextAnswersToHost(uint8_t* r, size_t size, std::string* why) {
  return ConvertTextAnswers(r, size, Order::ToHost, why);
}

// Gives the number of bytes to convert as one unit. The 0 for other types means their bytes stay
// as they are, not that the type is refused.
size_t AnswerFieldConversionWidth(uint8_t type) {
  switch (type) {
    case QUESTION_SINGLE_CHOICE: return 2;
    case QUESTION_REAL:
    case QUESTION_INTEGER:
    case QUESTION_CLASSIFIER: return 4;
    default: return 0;
  }
}

// A field shorter than its width is refused untouched: an integer field of 3 bytes returns false.
// A type of width 0 succeeds at any size, even 0.
bool ConvertAnswerField(uint8_t* field, size_t size, uint8_t type) {
  size_t width = AnswerFieldConversionWidth(type);
  if (size < width) return false;
  if (width == 2) Convert16(field);
  if (width == 4) Convert32(field);
  return true;
}

}  // namespace

// ---- ListArraysRecord --------------------------------------------------------

bool BuildListArraysRecord(const ListArraysRecord& value, std::vector<uint8_t>* image, std::string* why) {
  if (!CheckText(value.name, LIST_ARRAYS_NAME_MAX, "array name", why)) return false;
  // Starting from zeros gives the bytes that no field fills a fixed value. The name is checked
  // first, so a refused name leaves the caller's image as it was.
  image->assign(LIST_ARRAYS_SIZE, 0);
  uint8_t* r = image->data();
  PutHost32(r + LIST_ARRAYS_TEMPLATE_ID, value.templateId);
  PutText(r + LIST_ARRAYS_NAME, value.name);
  PutHost32(r + LIST_ARRAYS_UNUSED_LONG, value.unusedLong);
  // The unused fields are carried through both directions, so decoding a record and encoding it
  // again keeps their contents.
  std::memcpy(r + LIST_ARRAYS_UNUSED_BYTES, value.unusedBytes.data(), value.unusedBytes.size());
  return true;
}

// Expects host order, so a record from the handheld must go through ConvertListArrays first. A
// longer record is accepted and its extra bytes are ignored.
bool ParseListArraysRecord(const uint8_t* r, size_t size, ListArraysRecord* value, std::string* why) {
  if (size < LIST_ARRAYS_SIZE) return Short(why, "ListArraysRecord", size, LIST_ARRAYS_SIZE);
  value->templateId = GetHost32(r + LIST_ARRAYS_TEMPLATE_ID);
  value->name = FixedText(r + LIST_ARRAYS_NAME, LIST_ARRAYS_NAME_WIDTH);
  value->unusedLong = GetHost32(r + LIST_ARRAYS_UNUSED_LONG);
  std::memcpy(value->unusedBytes.data(), r + LIST_ARRAYS_UNUSED_BYTES, value->unusedBytes.size());
  return true;
}

bool EncodeListArraysRecord(const ListArraysRecord& value, std::vector<uint8_t>* bytes, std::string* why) {
  return EncodeWith(value, bytes, why, BuildListArraysRecord, ConvertListArrays);
}
bool DecodeListArraysRecord(const uint8_t* bytes, size_t size, ListArraysRecord* value, std::string* why) {
  return DecodeWith(bytes, size, value, why, ConvertListArrays, ParseListArraysRecord);
}

// ---- AnswerRecord ------------------------------------------------------------

bool EncodeAnswerRecord(const AnswerRecord& value, std::vector<uint8_t>* bytes, std::string* why) {
  if (!CheckText(value.created, ANSWER_DATE_MAX, "creation date", why) ||
      !CheckText(value.changed, ANSWER_DATE_MAX, "change date", why))
    return false;
  // Checked before the output is assigned, so an oversized record leaves the caller's bytes
  // unchanged.
  if (ANSWER_FIELDS + value.answers.size() > HANDHELD_RECORD_MAX)
    return Fail(why, "answer record is larger than a handheld record");
  bytes->assign(ANSWER_FIELDS + value.answers.size(), 0);
  uint8_t* r = bytes->data();
  std::memcpy(r + ANSWER_UNUSED_HEAD, value.unusedHead.data(), value.unusedHead.size());
  PutText(r + ANSWER_CREATED, value.created);
  PutText(r + ANSWER_CHANGED, value.changed);
  r[ANSWER_UNUSED_BYTE] = value.unusedByte;
  // The answers are copied as they stand, so they must already be in handheld byte order. The test
  // avoids handing memcpy the pointer of an empty vector, which may be null.
  if (!value.answers.empty()) std::memcpy(r + ANSWER_FIELDS, value.answers.data(), value.answers.size());
  return true;
}

bool DecodeAnswerRecord(const uint8_t* r, size_t size, AnswerRecord* value, std::string* why) {
  if (size < ANSWER_FIELDS) return Short(why, "AnswerRecord", size, ANSWER_FIELDS);
  std::memcpy(value->unusedHead.data(), r + ANSWER_UNUSED_HEAD, value->unusedHead.size());
  value->created = FixedText(r + ANSWER_CREATED, ANSWER_DATE_WIDTH);
  value->changed = FixedText(r + ANSWER_CHANGED, ANSWER_DATE_WIDTH);
  value->unusedByte = r[ANSWER_UNUSED_BYTE];
  // All bytes after the fixed part become the answers, still in handheld order; a record of
  // exactly ANSWER_FIELDS bytes gives an empty list.
  value->answers.assign(r + ANSWER_FIELDS, r + size);
  return true;
}

bool AnswerFieldToHost(uint8_t* field, size_t size, uint8_t type) { return ConvertAnswerField(field, size, type); }

// ---- TextAnswerRecord --------------------------------------------------------

bool BuildTextAnswerRecord(const TextAnswerRecord& value, std::vector<uint8_t>* image, std::string* why) {
  // The count is stored in 16 bits, so a larger number would be cut off by the cast below.
  if (value.entries.size() > 0xFFFF) return Fail(why, "too many text entries");
  size_t total = TEXT_ANSWER_ENTRIES;
  std::vector<size_t> lengths;
  for (size_t i = 0; i < value.entries.size(); ++i) {
    const TextAnswerEntry& e = value.entries[i];
    // At most 0xFFFE bytes, so that the text with its terminator still fits the 16-bit length
    // field.
    if (!CheckText(e.text, 0xFFFE, "text entry " + std::to_string(i + 1), why)) return false;
    // An area keeps its given length unless the text needs more. Area 10 with a 3-byte text stays
    // 10; area 10 with a 12-byte text grows to 13, terminator included.
    size_t length = std::max<size_t>(e.areaLength, e.text.size() + 1);
    lengths.push_back(length);
    total += TEXT_ENTRY_HEADER_SIZE + length;
  }
  if (total > HANDHELD_RECORD_MAX)
    return Fail(why, "text answer record of " + std::to_string(total) + " bytes is larger than a handheld record");
  image->assign(total, 0);
  uint8_t* r = image->data();
  PutHost32(r + TEXT_ANSWER_UNUSED_LONG_1, value.unusedLong1);
  PutHost32(r + TEXT_ANSWER_UNUSED_LONG_2, value.unusedLong2);
  std::memcpy(r + TEXT_ANSWER_UNUSED_BYTES, value.unusedBytes.data(), value.unusedBytes.size());
  PutHost16(r + TEXT_ANSWER_COUNT, static_cast<uint16_t>(value.entries.size()));
  uint8_t* e = r + TEXT_ANSWER_ENTRIES;
  for (size_t i = 0; i < value.entries.size(); ++i) {
    PutHost16(e + TEXT_ENTRY_QUESTION, value.entries[i].questionIndex);
    // Writes the length worked out in the first loop, not areaLength, so the entries fill exactly
    // the total that was allocated.
    PutHost16(e + TEXT_ENTRY_LENGTH, static_cast<uint16_t>(lengths[i]));
    PutText(e + TEXT_ENTRY_TEXT, value.entries[i].text);
    e += TEXT_ENTRY_HEADER_SIZE + lengths[i];
  }
  return true;
}

bool ParseTextAnswerRecord(const uint8_t* r, size_t size, TextAnswerRecord* value, std::string* why) {
  if (size < TEXT_ANSWER_ENTRIES) return Short(why, "TextAnswerRecord", size, TEXT_ANSWER_ENTRIES);
  // Filled apart from `value`, so a record that fails halfway through its entries leaves the
  // caller's struct unchanged.
  TextAnswerRecord out;
  out.unusedLong1 = GetHost32(r + TEXT_ANSWER_UNUSED_LONG_1);
  out.unusedLong2 = GetHost32(r + TEXT_ANSWER_UNUSED_LONG_2);
  std::memcpy(out.unusedBytes.data(), r + TEXT_ANSWER_UNUSED_BYTES, out.unusedBytes.size());
  size_t count = GetHost16(r + TEXT_ANSWER_COUNT);
  size_t at = TEXT_ANSWER_ENTRIES;
  for (size_t i = 0; i < count; ++i) {
    // `at` starts within the record and moves only past areas already checked, so the subtraction
    // cannot wrap.
    if (size - at < TEXT_ENTRY_HEADER_SIZE)
      return Fail(why, "text entry " + std::to_string(i + 1) + " of " + std::to_string(count) +
                           " runs past the end of the " + std::to_string(size) + "-byte record");
    const uint8_t* e = r + at;
    TextAnswerEntry entry;
    entry.questionIndex = GetHost16(e + TEXT_ENTRY_QUESTION);
    entry.areaLength = GetHost16(e + TEXT_ENTRY_LENGTH);
    // An area ending exactly at the end of the record passes. This must hold before the text is
    // read.
    if (size - at - TEXT_ENTRY_HEADER_SIZE < entry.areaLength)
      return Fail(why, "text entry " + std::to_string(i + 1) + " of " + std::to_string(entry.areaLength) +
                           " bytes runs past the end of the " + std::to_string(size) + "-byte record");
    // The text up to its terminator; a text without one ends with its area.
    entry.text = FixedText(e + TEXT_ENTRY_TEXT, size_t{entry.areaLength} + 1);
    at += TEXT_ENTRY_HEADER_SIZE + entry.areaLength;
    out.entries.push_back(std::move(entry));
  }
  *value = std::move(out);
  return true;
}

// These two convert in place and pass no place for a reason, so the result is the only sign of
// failure. On false the record is unchanged, because the entry list is checked before anything is
// converted.
bool TextAnswerRecordToHandheld(uint8_t* r, size_t size) { return TextAnswersToHandheld(r, size, nullptr); }
bool TextAnswerRecordToHost(uint8_t* r, size_t size) { return TextAnswersToHost(r, size, nullptr); }

bool EncodeTextAnswerRecord(const TextAnswerRecord& value, std::vector<uint8_t>* bytes, std::string* why) {
  return EncodeWith(value, bytes, why, BuildTextAnswerRecord, TextAnswersToHandheld);
}
bool DecodeTextAnswerRecord(const uint8_t* bytes, size_t size, TextAnswerRecord* value, std::string* why) {
  return DecodeWith(bytes, size, value, why, TextAnswersToHost, ParseTextAnswerRecord);
}

// ---- SyncStatePreference -----------------------------------------------------

std::array<uint8_t, SYNC_STATE_PREFERENCE_SIZE> EncodeSyncStatePreference(const SyncStatePreference& value) {
  // Bytes other than the two set below go out as zero.
  std::array<uint8_t, SYNC_STATE_PREFERENCE_SIZE> bytes{};
  bytes[SYNC_STATE_KEPT_BYTE] = value.keptByte;
  bytes[SYNC_STATE_BYTE] = value.state;
  return bytes;
}

bool DecodeSyncStatePreference(const uint8_t* bytes, size_t size, SyncStatePreference* value, std::string* why) {
  // A longer preference is accepted, and only the two known bytes are taken from it.
  if (size < SYNC_STATE_PREFERENCE_SIZE) return Short(why, "SyncStatePreference", size, SYNC_STATE_PREFERENCE_SIZE);
  value->keptByte = bytes[SYNC_STATE_KEPT_BYTE];
  value->state = bytes[SYNC_STATE_BYTE];
  return true;
}
