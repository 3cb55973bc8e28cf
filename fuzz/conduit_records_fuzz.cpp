// The conduit's record parsers: the first byte picks the layout (see kinds),
// the rest is a record as read from the handheld. A record that decodes is
// encoded again, and what the builders make must decode.
#include <cstdlib>
#include <vector>

#include "conduit/records/records.h"

namespace {

template <class Value>
void RoundTrip(const uint8_t* data, size_t size, bool (*decode)(const uint8_t*, size_t, Value*, std::string*),
               bool (*encode)(const Value&, std::vector<uint8_t>*, std::string*)) {
  Value value;
  std::string why;
  if (!decode(data, size, &value, &why)) return;
  std::vector<uint8_t> bytes;
  if (!encode(value, &bytes, &why)) return;
  Value again;
  if (!decode(bytes.data(), bytes.size(), &again, &why)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t kind = data[0];
  const uint8_t* record = data + 1;
  const size_t length = size - 1;
  switch (kind % 9) {
    case 0: RoundTrip<ListTemplateRecord>(record, length, DecodeListTemplateRecord, EncodeListTemplateRecord); break;
    case 1: {
      RoundTrip<QuestionRecord>(record, length, DecodeQuestionRecord, EncodeQuestionRecord);
      QuestionTypedPartOffset(record, length);
      break;
    }
    case 2: RoundTrip<RuleRecord>(record, length, DecodeRuleRecord, EncodeRuleRecord); break;
    case 3: RoundTrip<ListClassfRecord>(record, length, DecodeListClassfRecord, EncodeListClassfRecord); break;
    case 4:
      RoundTrip<ClassifierValueRecord>(record, length, DecodeClassifierValueRecord, EncodeClassifierValueRecord);
      break;
    case 5: RoundTrip<ListArraysRecord>(record, length, DecodeListArraysRecord, EncodeListArraysRecord); break;
    case 6: {
      RoundTrip<AnswerRecord>(record, length, DecodeAnswerRecord, EncodeAnswerRecord);
      // Every answer field form over the same bytes, as the array transfer
      // converts them in place.
      std::vector<uint8_t> copy(record, record + length);
      for (uint8_t type : {QUESTION_SINGLE_CHOICE, QUESTION_TEXT, QUESTION_REAL, QUESTION_MULTIPLE_CHOICE,
                           QUESTION_INTEGER, QUESTION_YES_NO, QUESTION_CLASSIFIER})
        for (size_t offset = 0; offset <= copy.size() && offset < 64; offset += 7)
          AnswerFieldToHost(copy.data() + offset, copy.size() - offset, type);
      break;
    }
    case 7: RoundTrip<TextAnswerRecord>(record, length, DecodeTextAnswerRecord, EncodeTextAnswerRecord); break;
    case 8: {
      SyncStatePreference state;
      DecodeSyncStatePreference(record, length, &state);
      break;
    }
  }
  return 0;
}
