// A question's flags as the letters of a definition, and back.
#include "exchange/definitions.h"

namespace exchange {

uint32_t FlagBits(const std::string& letters) {
  uint32_t bits = 0;
  for (char c : letters) {
    switch (c) {
      case 'N': bits |= QuestionFlag::BlankAllowed; break;
      case 'K': bits |= QuestionFlag::Key; break;
      case 'W': bits |= QuestionFlag::W; break;
      case 'C': bits |= QuestionFlag::CarryOver; break;
      case 'T': bits |= QuestionFlag::Comment; break;
      // Order counts here: "Nk" gives 34, but "kN" gives 35.
      case 'k': bits = (bits & ~QuestionFlag::BlankAllowed) | QuestionFlag::Key | QuestionFlag::AutoKey; break;
      default: break;
    }
  }
  return bits;
}

bool FlagLetters(uint32_t bits, std::string& letters) {
  letters.clear();
  if (bits > 63 || ((bits & QuestionFlag::AutoKey) && !(bits & QuestionFlag::Key))) return false;
  // "k" first: it clears BlankAllowed, which "N" after it sets again.
  if (bits & QuestionFlag::AutoKey) letters += 'k';
  if (bits & QuestionFlag::BlankAllowed) letters += 'N';
  // "k" already brings Key. Writing "K" as well would make six letters for the bits 63, and
  // FlagsKeep lets a reader accept five.
  if ((bits & QuestionFlag::Key) && !(bits & QuestionFlag::AutoKey)) letters += 'K';
  if (bits & QuestionFlag::W) letters += 'W';
  if (bits & QuestionFlag::CarryOver) letters += 'C';
  if (bits & QuestionFlag::Comment) letters += 'T';
  return true;
}

}  // namespace exchange
