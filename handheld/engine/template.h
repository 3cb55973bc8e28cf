// The in-memory form of one questionnaire template: its questions with their
// alternatives, numeric intervals and jumps, and optionally its logical rules.
// Item codes of the database are turned into question indexes once, at load;
// -1 means no question, and questionCount the end of the questionnaire.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "exchange/question_types.h"

// PASSPORT.TYPE2 codes (a classifier question's code is its CODETBLS.KOD,
// from QuestionType::Classifier up) and PASSPORT.FLAGS bits, by name.
using exchange::BlankAllowed, exchange::Key, exchange::CarryOver, exchange::Comment, exchange::AutoKey;
using exchange::QuestionFlag;
using exchange::QuestionType;
using exchange::SingleChoice, exchange::Text, exchange::Real, exchange::MultipleChoice, exchange::Integer,
    exchange::YesNo, exchange::YesNoDontKnow;

// The item code that, as a jump target, means past the last question.
constexpr int32_t EndOfQuestionnaire = 6000;

// Bytes of the answer blob's slot of a question of `type`.
constexpr int32_t AnswerSizeOfType(uint8_t type) {
  switch (type) {
    case SingleChoice: return 2;
    case Text: return 1;
    case Real: return 8;
    case MultipleChoice: return 64;
    case YesNo:
    case YesNoDontKnow: return 1;
    default: return 4;
  }
}

// An alternative's TextFlag: 0 no comment, 1 comment field shown, 2 comment required.
struct Alternative {
  int32_t kod = 0;
  std::u16string name;  // at most 120 characters
  uint8_t textFlag = 0;
  int32_t navItemCode = 0;
  int32_t navTarget = -1;
};

// A closed interval from <= x <= to; navigation intervals carry a target.
struct AnswerRange {
  double from = 0;
  double to = 0;
  int32_t navItemCode = 0;
  int32_t navTarget = -1;
};

struct Question {
  uint8_t type = 0;  // a QuestionType, or a classifier's code
  int32_t itemCode = 0;
  uint32_t flags = 0;
  std::u16string text;     // QUESTION then QUESTION2, at most 508 characters
  std::u16string comment;  // at most 254 characters
  int32_t blankJump = -1;
  int32_t jump = -1;
  std::vector<Alternative> alternatives;  // types 1, 5, 7, 8; ascending kod
  std::vector<AnswerRange> validRanges;   // types 3, 6; ascending NORDER
  std::vector<AnswerRange> navigationRanges;

  bool IsClassifier() const { return exchange::IsClassifierType(type); }
};

struct RuleCondition {
  int32_t condKod = 0;
  int32_t question = -1;   // question index, -1 when no question has the item code
  int32_t question2 = -1;  // -1 when 0 or not found
  uint8_t op = 0;          // RuleOperator code
  double value = 0;
  std::vector<int32_t> values;
};

struct LogicalRule {
  std::vector<RuleCondition> conditions;  // ascending COND_KOD
  int32_t ruleKod = 0;
  std::u16string message;  // at most 253 characters
};

class Template {
 public:
  Template() = default;
  Template(const Template&) = delete;
  Template& operator=(const Template&) = delete;

  // Loads template `kod` from the database, with or without its rules; answered
  // from memory when this template is loaded already.
  bool Load(int32_t kod, bool withRules);
  // With `endAllowed` and the item code 6000: questionCount(). Otherwise the
  // index of the first question with that item code, or -1.
  int32_t FindQuestion(int32_t itemCode, bool endAllowed) const;
  // Turns the item codes that blankJump and jump hold, and those of the
  // alternatives' and navigation ranges' navItemCode, into question indexes
  // (-1: no target). Load does it; a template put together in memory from
  // item codes calls it once.
  void ResolveTargets();
  // Bytes of a question's slot in the answer blob.
  int32_t AnswerSize(int32_t question) const;
  // The whole blob: the sum of the slots.
  int32_t AnswerLength() const;
  void Clear();

  int32_t kod = 0;
  std::u16string name;  // at most 80 characters
  std::vector<Question> questions;
  int32_t keyQuestion = -1;
  std::vector<LogicalRule> rules;

  int32_t questionCount() const { return static_cast<int32_t>(questions.size()); }
  int32_t ruleCount() const { return static_cast<int32_t>(rules.size()); }

 private:
  uint64_t generation_ = 0;  // the count of InvalidateLoadedTemplates calls when loaded, + 1
  // The first question index of each item code, made by Load so that an item
  // code is found without a walk over the questions: indexed by the code (-1
  // none) when every code lies in 0..65535, as the database's SMALLINT codes
  // do. Empty for a template put together in memory, which is searched in turn.
  std::vector<int32_t> byItemCode_;
  size_t indexedQuestions_ = 0;
};

// Every import replaces the templates and may give a new one the key of a
// template loaded before: it calls this, and every Template reloads at its
// next Load instead of answering from memory.
void InvalidateLoadedTemplates();
