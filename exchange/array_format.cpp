// The size of each question type's answer field in an array file, and the
// bit order of a multiple-choice field.
#include "exchange/array_format.h"

#include <charconv>
#include <cstdlib>

#include "exchange/question_types.h"

namespace exchange {

int32_t ArrayFieldSize(uint8_t type, int32_t largestAlternativeKod) {
  switch (static_cast<QuestionType>(type)) {
    case QuestionType::SingleChoice:
    case QuestionType::YesNo:
    case QuestionType::YesNoDontKnow: return 2;
    case QuestionType::Text: return 1;
    case QuestionType::MultipleChoice:
      if (largestAlternativeKod < 1) return 1;
      return (largestAlternativeKod - 1) / 8 + 1;
    default:  // Real and Integer as Float, every other code as Long
      return 4;
  }
}

std::string FloatDecimal(float value) {
  char text[32];
  const std::to_chars_result r = std::to_chars(text, text + sizeof text, value);
  return std::string(text, r.ptr);
}

double FloatDecimalValue(float value) {
  char text[32];
  const std::to_chars_result r = std::to_chars(text, text + sizeof text, value);
  // The text is "C" notation: inf and nan come back as they went in.
  double result = 0;
  std::from_chars(text, r.ptr, result);
  return result;
}

}  // namespace exchange

uint8_t ReverseBits(uint8_t byte) {
  // Halves, then quarters, then neighbours swapped: bit i ends at 7 - i.
  unsigned b = byte;
  b = ((b & 0xF0u) >> 4) | ((b & 0x0Fu) << 4);
  b = ((b & 0xCCu) >> 2) | ((b & 0x33u) << 2);
  b = ((b & 0xAAu) >> 1) | ((b & 0x55u) << 1);
  return static_cast<uint8_t>(b);
}
