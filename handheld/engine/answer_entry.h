// Answer entry: what the user put into the entry dialog becomes an Answer,
// and the template's navigation says which question comes next.
//
// The decision takes plain values. The entry dialog reads its controls into
// an AnswerEntry, calls AcceptAnswer, and acts on the AnswerDecision:
//
//   AnswerEntry entry;
//   entry.answerField = <text of 1012>;  entry.textField = <text of 1015>;
//   entry.yes = <1020 checked>;  entry.no = <1021>;  entry.dontKnow = <1022>;
//   AnswerDecision d = AcceptAnswer(EntryQuestionnaire(), current, entry, mode);
//   if (!d.accepted) {
//     MessageBoxById(dialog, d.messageId, IDS_ERROR, MB_OK);   // exactly one message
//     focus d.focus (AnswerField: 1012, TextField: 1015, Unchanged: leave it);
//     stay on the question;
//   } else {
//     go to d.next (== question count: the end of the questionnaire);
//   }
//
// AcceptAnswer changes the current answer (also when it refuses: the answer's
// empty flag and dropped text stay as the entry made them, as the dialog stays
// on the question), the questionnaire's modified flag, and for the key
// question its key and maxKey through Questionnaire::ClaimKey, whose query is
// the only database access here.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "handheld/base/ids.h"
#include "handheld/engine/questionnaire.h"

// How the entry dialog was opened; View changes nothing and skips the checks
// that only guard what is stored.
enum class EntryMode { Append, Edit, View };

// The controls of the entry dialog that the current question's type uses,
// read as they stand (texts are cut to EntryTextCapacity - 1 characters).
struct AnswerEntry {
  std::u16string answerField;  // 1012
  std::u16string textField;    // 1015
  bool yes = false;            // 1020
  bool no = false;             // 1021
  bool dontKnow = false;       // 1022
};
constexpr int EntryTextCapacity = 800;
// The largest whole number a single-precision Float holds exactly, with all
// below it: 2^24.
constexpr int32_t MaxExactInteger = 16777216;

enum class EntryFocus { Unchanged, AnswerField, TextField };

// A refusal names its text (IDS_INVALID_INTEGER ... IDS_WHOLE_NUMBER_RANGE);
// the dialog shows it with the caption IDS_ERROR and one OK button.

struct AnswerDecision {
  bool accepted = false;
  int32_t next = -1;               // accepted: the next question index (question count = the end)
  int messageId = 0;               // refused: the text id to show
  std::u16string messageArgument;  // what replaces the "%s" of the text (the character)
  // IDS_OUT_OF_INTERVALS: the intervals a number may lie in, from and to, so
  // that the message can say what is allowed.
  std::vector<std::pair<double, double>> allowed;
  EntryFocus focus = EntryFocus::Unchanged;
};

// Accepts or refuses the entry for question `question` of the questionnaire
// (bound and started or loaded). The precedence of the next question: for an
// empty answer the blank jump, then the jump; for a given answer the target of
// the chosen alternative (of several, the smallest) or of the first navigation
// range holding the number, then the jump; then question + 1. Targets of
// alternatives and ranges count only beyond the current question.
// Key numbers are stored in 16 bits: a key outside -32768..32767 is refused
// with IDS_OUT_OF_INTERVALS before its uniqueness is asked.
// What is stored can always be handed over as it is: a text or comment with a
// character the code page cannot hold is refused with IDS_CHARACTER_NOT_SENT
// (the character as the argument); an Integer the array file's Float cannot
// carry exactly (beyond +-MaxExactInteger) with IDS_WHOLE_NUMBER_RANGE, a Real
// beyond the Float's range with IDS_INVALID_NUMBER (IDS_INVALID_NUMBER_COMMA,
// with the text as it would be with a point, when a comma was typed as the
// decimal separator); a
// single-choice code of 65535 (the array file's "no answer") and a
// multiple-choice code outside 1 to 512 (the answer set's codes) with
// IDS_WRONG_CODE.
AnswerDecision AcceptAnswer(Questionnaire& questionnaire, int32_t question, const AnswerEntry& entry, EntryMode mode);

// Removes leading and trailing blanks and tabs and turns every run of them
// between other characters into one blank.
void NormalizeBlanks(std::u16string& text);

// A whole number: optional sign and decimal digits, the whole text, within
// 32 bits.
bool ParseWholeNumber(std::u16string_view text, int32_t& value);
// A number with a fraction: optional sign, digits, optional "." and digits,
// optional decimal exponent, the whole text, finite.
bool ParseRealNumber(std::u16string_view text, double& value);
