// A template's logic in words, for the paper form (`print`) and the codebook:
// intervals ("15 to 17"), jump targets ("go to question 10"), and the
// conditions of a rule ("Q8 < 18 and Q9 in (2, 3, 4)"). Plain UTF-8; an
// HTML writer escapes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "exchange/definitions.h"

namespace words {

// A number with at most two decimals and no trailing zeros: "2.5", "17".
std::string Number(double v);
// "15 to 17", "3", "18 or more", "any number".
std::string Interval(const exchange::IntervalDefinition& r);
// Where a jump from question `from` (its index) to item code `code` leads:
// "go to question 17", "end the questionnaire", or "" for none (no code, no
// such question, or one not after it: the handheld ignores jumps back).
std::string Target(uint16_t code, size_t from, size_t questionCount);
// The conditions of a rule as one expression, AND implied between operands.
std::string RuleText(const exchange::RuleDefinition& r, size_t questionCount);

}  // namespace words
