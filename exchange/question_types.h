// Question types and flags: the codes a template file, the handheld's
// database (PASSPORT.TYPE2, PASSPORT.FLAGS), an array file and the Palm
// records all carry. Defined here once; every layer names them from here,
// as QuestionType::Text or, where a layer imports them (the handheld's
// engine), as Text. They are plain enums in this namespace on purpose: a
// type code or a flag set is stored as the byte or bits the files carry (a
// classifier question's code on the handheld is any code from Classifier
// up), and the names compare with and combine into those values directly.
#pragma once

#include <cstdint>

namespace exchange {

enum QuestionType : uint8_t {
  SingleChoice = 1,
  Text = 2,
  Real = 3,
  MultipleChoice = 5,
  Integer = 6,
  YesNo = 7,
  YesNoDontKnow = 8,
  // A classifier question. On the handheld every code from here up names a
  // classifier (its CODETBLS.KOD); a template file carries the classifier's
  // name instead of a code.
  Classifier = 20,
};

constexpr uint8_t TypeCode(QuestionType type) { return static_cast<uint8_t>(type); }
// True when the code `code`, as a file or record carries it, is `type`.
constexpr bool IsType(uint8_t code, QuestionType type) { return code == TypeCode(type); }
constexpr bool IsClassifierType(uint8_t code) { return code >= QuestionType::Classifier; }

// Which type part a question carries in a template file: alternatives,
// the two interval lists, or (every other code) a classifier's name.
constexpr bool HasAlternatives(QuestionType type) {
  return type == QuestionType::SingleChoice || type == QuestionType::MultipleChoice || type == QuestionType::YesNo ||
         type == QuestionType::YesNoDontKnow;
}
constexpr bool HasIntervals(QuestionType type) {
  return type == QuestionType::Text || type == QuestionType::Real || type == QuestionType::Integer;
}
constexpr bool HasClassifier(QuestionType type) { return !HasAlternatives(type) && !HasIntervals(type); }
// The same for a code as a file carries it.
constexpr bool HasAlternatives(uint8_t code) { return HasAlternatives(static_cast<QuestionType>(code)); }
constexpr bool HasIntervals(uint8_t code) { return HasIntervals(static_cast<QuestionType>(code)); }
constexpr bool HasClassifier(uint8_t code) { return HasClassifier(static_cast<QuestionType>(code)); }

// Flag bits of a question (letters in a template file, see FlagLetters).
enum QuestionFlag : uint32_t {
  BlankAllowed = 1,  // N
  Key = 2,           // K
  W = 4,             // W: carried, not acted on
  CarryOver = 8,     // C
  Comment = 16,      // T
  AutoKey = 32,      // k (with Key)
};

constexpr uint32_t FlagBit(QuestionFlag flag) { return static_cast<uint32_t>(flag); }
constexpr bool HasFlag(uint32_t flags, QuestionFlag flag) { return (flags & FlagBit(flag)) != 0; }

}  // namespace exchange
