#include "exchange/array_format.h"

namespace exchange {

int32_t ArrayFieldSize(uint8_t type, int32_t largestAlternativeKod) {
  switch (type) {
    case 1:  // SingleChoice
    case 7:  // YesNo
    case 8:  // YesNoDontKnow
      return 2;
    case 2:  // Text
      return 1;
    case 5:  // MultipleChoice
      if (largestAlternativeKod < 1) return 1;
      return (largestAlternativeKod - 1) / 8 + 1;
    default:  // Real and Integer as Float, every other code as Long
      return 4;
  }
}

}  // namespace exchange

uint8_t ReverseBits(uint8_t byte) {
  uint8_t out = 0;
  for (int i = 0; i < 8; ++i)
    if (byte & (1u << i)) out |= static_cast<uint8_t>(0x80u >> i);
  return out;
}
