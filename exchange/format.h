// Layout constants of the exchange files (template, classifier and array
// files), shared by every reader and writer of both deliverables and by the
// main-PC tool.
#pragma once

#include <cstdint>

namespace exchange {

// First Words of the files.
constexpr uint16_t TemplateMagicPalmUser = 0x8944;
constexpr uint16_t TemplateMagicPlain = 0x8945;
constexpr uint16_t ArrayMagicPlain = 0x8946;
constexpr uint16_t ClassifierMagic = 0x8947;
constexpr uint16_t ArrayMagicPalmUser = 0x8949;

constexpr uint16_t TemplateMaxVersion = 4;  // version 4 adds the two jump fields
constexpr uint16_t ClassifierMaxVersion = 1;
constexpr uint16_t ArrayVersion = 2;

// End markers.
constexpr uint16_t QuestionListEnd = 0xFFFF;
constexpr uint8_t RuleListEnd = 0xFF;
constexpr uint16_t TemplateEndMarker = 0x4589;
constexpr uint16_t ClassifierEndMarker = 0xFFFF;
constexpr uint16_t ArrayRecordEnd = 0xFFFF;

// Absent values.
constexpr uint16_t AbsentWord = 0xFFFF;
constexpr int32_t AbsentLong = -1;
constexpr uint32_t AbsentFloatBits = 0xFFFFFFFF;  // compared as bytes, never as a number

// Codes an answer can carry: a multiple-choice answer is a set of the codes 1
// to 512; a single-choice answer is a Word, where AbsentWord means unanswered.
constexpr uint16_t MaxMultipleChoiceCode = 512;
constexpr uint16_t MaxSingleChoiceCode = AbsentWord - 1;
// Why no answer of a question of type `typeCode` can carry the alternative
// code `kod` (the end of "alternative code N cannot be chosen, ..."), or null
// when one can. Every reader of templates warns with it.
constexpr const char* UnchoosableCodeReason(uint8_t typeCode, int32_t kod) {
  if (typeCode == 5 && (kod < 1 || kod > MaxMultipleChoiceCode)) return "multiple-choice codes are 1 to 512";
  if (typeCode == 1 && kod > MaxSingleChoiceCode) return "it means no answer in an array file";
  return nullptr;
}

// The addend of the text scrambling of Palm-user files: one value for every
// reader and writer of such files, the main PC's included.
constexpr uint8_t ScrambleAddend = 0x5D;
// Key bytes kept from the Palm user name.
constexpr int ScrambleKeyMax = 32;

// Text fields (keep, and the limit where it differs).
constexpr uint16_t TemplateUserKeep = 256;
constexpr uint16_t TemplateNameKeep = 80;
constexpr uint16_t QuestionTextKeep = 508;
constexpr uint16_t QuestionCommentKeep = 254;
constexpr uint16_t AlternativeNameKeep = 80;
constexpr uint16_t AlternativeNameLimit = 120;
constexpr uint16_t ClassifierNameKeep = 64;
constexpr uint16_t FlagsKeep = 5;
constexpr uint16_t RuleMessageKeep = 250;
constexpr uint16_t ClassifierValueKeep = 80;

}  // namespace exchange
