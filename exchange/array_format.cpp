#include "exchange/array_format.h"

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

}  // namespace exchange

uint8_t ReverseBits(uint8_t byte) {
  // Halves, then quarters, then neighbours swapped: bit i ends at 7 - i.
  unsigned b = byte;
  b = ((b & 0xF0u) >> 4) | ((b & 0x0Fu) << 4);
  b = ((b & 0xCCu) >> 2) | ((b & 0x33u) << 2);
  b = ((b & 0xAAu) >> 1) | ((b & 0x55u) << 1);
  return static_cast<uint8_t>(b);
}
