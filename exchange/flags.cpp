#include "exchange/definitions.h"

namespace exchange {

uint32_t FlagBits(const std::string& letters) {
  uint32_t bits = 0;
  for (char c : letters) {
    switch (c) {
      case 'N': bits |= FlagBlankAllowed; break;
      case 'K': bits |= FlagKey; break;
      case 'W': bits |= FlagW; break;
      case 'C': bits |= FlagCarryOver; break;
      case 'T': bits |= FlagComment; break;
      case 'k': bits = (bits & ~FlagBlankAllowed) | FlagKey | FlagAutoKey; break;
      default: break;
    }
  }
  return bits;
}

bool FlagLetters(uint32_t bits, std::string& letters) {
  letters.clear();
  if (bits > 63 || ((bits & FlagAutoKey) && !(bits & FlagKey))) return false;
  // "k" first: it clears BlankAllowed, which "N" after it sets again.
  if (bits & FlagAutoKey) letters += 'k';
  if (bits & FlagBlankAllowed) letters += 'N';
  if ((bits & FlagKey) && !(bits & FlagAutoKey)) letters += 'K';
  if (bits & FlagW) letters += 'W';
  if (bits & FlagCarryOver) letters += 'C';
  if (bits & FlagComment) letters += 'T';
  return true;
}

}  // namespace exchange
