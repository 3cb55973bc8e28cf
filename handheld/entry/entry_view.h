// What the entry and selection dialogs show and decide, as plain values: the
// dialog procedures only move these between their controls and the engine,
// so the decisions are tested without windows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "handheld/engine/answer_entry.h"
#include "handheld/engine/questionnaire.h"
#include "handheld/engine/template.h"
// ClassifierStatement, the classifier dialog's query.
#include "handheld/store/classifier_store.h"

// ---- the entry dialog

// The question indexes left by Next, newest last. It holds 1000 entries; a
// push onto a full history drops the oldest one, so a question that jumps to
// itself can be left with Next any number of times and Prev still walks back
// through the latest 1000 moves (then falls back to the question before).
class QuestionHistory {
 public:
  static constexpr int32_t Capacity = 1000;
  void Clear() { count_ = 0; }
  void Push(int32_t index);
  // False when empty.
  bool Pop(int32_t& index);
  int32_t Count() const { return count_; }
  // Oldest first (the interview journal keeps them).
  std::vector<int32_t> Entries() const { return std::vector<int32_t>(entries_, entries_ + count_); }

 private:
  int32_t entries_[Capacity] = {};
  int32_t count_ = 0;
};

constexpr int AnswerTextLimit = 254;  // the text field's limit

// Everything ShowQuestion puts on the screen for one question.
struct QuestionView {
  int32_t index = 0;
  std::u16string questionText;    // 1010: text, an empty line, comment
  std::u16string questionNumber;  // 1027: "%d/%d"
  std::u16string anketaNumber;    // 1028: key/maxKey or position/count
  bool prevShown = false;
  bool answerShown = false;  // 1012 with its label 1013
  bool textShown = false;    // 1015 with its label 1014
  bool selectShown = false;  // V
  bool clearShown = false;   // X
  bool numberOnly = false;
  int answerLimit = 80;
  bool yesShown = false, noShown = false, dontKnowShown = false, noAnswerShown = false;
  bool alternativeNameShown = false;
  std::u16string alternativeName;  // 1058
  std::u16string answerText;       // 1012
  std::u16string textText;         // 1015
  int checkedRadio = 0;            // id of the radio button to check, 0 none
  bool panelShown = false;         // the input panel: up while entering, down in View
  bool readOnly = false;           // View: fields read-only, radio buttons disabled
  int focus = 0;                   // id of the control that gets the focus
};

// What question `index` of the questionnaire shows in `mode`. A single-choice
// answer whose code names no alternative, and a multiple-choice answer none
// of whose codes does, are marked empty here, as the screen shows them.
QuestionView DecideQuestionView(Questionnaire& questionnaire, int32_t index, EntryMode mode);

// The alternative name and the text field that follow the code typed into the
// answer field of a single-choice question. The text field also stays for a
// question with the Comment flag, whose comment the user must go on seeing.
struct AlternativeNameView {
  std::u16string name;  // empty when no alternative has the code
  bool textShown = false;
};
AlternativeNameView DecideAlternativeName(const Question& question, int32_t code);

// The code the answer field's text stands for in the single-choice handlers:
// the text as a whole number, when it is one (an empty text is 0).
bool CodeOfText(std::u16string_view text, int32_t& code);

// The intervals a refused number may lie in, as the refusal shows them
// ("15 to 110, 200 to 300"): whole bounds without decimals, others in the
// fewest digits that give the template's value back.
std::u16string IntervalsText(const std::vector<std::pair<double, double>>& intervals);

// What a refused answer's box says: its text with what fills it (the allowed
// intervals, the character with the device's code page, ...).
std::u16string RefusalText(const AnswerDecision& decision);

// ---- the selection dialogs

// The codes of a starting list for the multiple-choice selection: decimal
// numbers separated by blanks, read from the start; reading stops at the first
// number not followed by a blank or the end (that number is not taken), and
// at anything that is not a number.
std::vector<int32_t> ReadCodeList(std::u16string_view text);
// The chosen codes, each followed by one blank ("%d ").
std::u16string WriteCodeList(const std::vector<int32_t>& codes);

// The number prompt's value: the leading decimal digits of the text (with an
// optional sign), 0 when there are none; numbers beyond 32 bits stop at the
// largest (or smallest) 32-bit value.
int32_t LeadingNumber(std::u16string_view text);
