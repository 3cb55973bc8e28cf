// In-memory definitions of the files the main PC delivers: a template and a
// classifier, field by field as the files carry them. Texts are 8-bit, in the
// ANSI code page of the files. The writers (template_writer.h,
// classifier_writer.h) put a definition into a file as it stands and check
// nothing, so that a test can make a broken file by stating the broken value
// here (a raw type code, a flags text, an end marker, a rule status); callers
// that take definitions from people check them first.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "exchange/format.h"
#include "exchange/question_types.h"

namespace exchange {

struct AlternativeDefinition {
  uint16_t kod = 0;
  uint8_t textFlag = 0;      // 0 no comment, 1 comment shown, 2 comment required
  uint16_t navItemCode = 0;  // 0 none
  std::string name;          // read with keep 80, limit 120
};

// One interval; an absent bound is open (written as the bytes FF FF FF FF).
struct IntervalDefinition {
  std::optional<float> from;
  std::optional<float> to;
  uint16_t navItemCode = 0;  // navigation intervals only
};

struct QuestionDefinition {
  std::string text;                                  // keep 508
  uint8_t type = 0;                                  // the type code as written; see HasAlternatives and HasIntervals
  std::string comment;                               // keep 254
  std::vector<AlternativeDefinition> alternatives;   // types 1, 5, 7, 8
  std::vector<IntervalDefinition> validRanges;       // types 2, 3, 6 (list A)
  std::vector<IntervalDefinition> navigationRanges;  // types 2, 3, 6 (list B)
  std::string classifier;                            // every other type: the classifier's name, keep 64
  std::string flags;                                 // flag letters as written (keep 5), see FlagLetters
  uint16_t blankJump = 0;                            // version 4 only; item code, 0 none
  uint16_t jump = 0;                                 // version 4 only
  // The answers that stand for "don't know" and "refused" (codes of the
  // alternatives, or numbers), for the main PC's exports; the template file
  // has no place for them and its writer leaves them out.
  std::vector<int32_t> dontKnowCodes, refusedCodes;
};

struct ConditionDefinition {
  int16_t itemCode = 0;
  int16_t itemCode2 = 0;  // 0 none
  uint8_t op = 0;         // RuleOperator code
  float value = 0;
  std::vector<uint16_t> values;
};

struct RuleDefinition {
  uint8_t status = 0;  // 0 or 2 in a sound file
  std::vector<ConditionDefinition> conditions;
  std::string message;  // keep 250
};

struct TemplateDefinition {
  // Empty: the plain form. Otherwise the Palm-user form for this user, whose
  // text bodies are scrambled with the name.
  std::string palmUser;
  uint16_t version = TemplateMaxVersion;
  std::optional<uint16_t> magic;  // the form's magic unless given
  std::string name;               // keep 80
  std::vector<QuestionDefinition> questions;
  std::vector<RuleDefinition> rules;
  uint16_t endMarker = TemplateEndMarker;
};

struct ClassifierEntryDefinition {
  int32_t code = 0;
  std::string value;  // keep 80
};

struct ClassifierDefinition {
  uint16_t version = ClassifierMaxVersion;
  uint16_t magic = ClassifierMagic;
  std::string name;  // keep 64
  std::vector<ClassifierEntryDefinition> entries;
  uint16_t endMarker = ClassifierEndMarker;
};

// The flag letters that the reader turns into `bits` ("N" 1, "K" 2, "W" 4,
// "C" 8, "T" 16, "k" = Key and AutoKey without BlankAllowed). False when no
// text gives these bits (AutoKey without Key, or bits above 63).
bool FlagLetters(uint32_t bits, std::string& letters);
// The bits the reader makes of a flags text (left to right; other characters
// are ignored).
uint32_t FlagBits(const std::string& letters);

}  // namespace exchange
