// The template's navigation on its own: which question follows an answer.
// AcceptAnswer takes its next question from here, and so does whatever
// retraces a stored questionnaire's path (the main PC's exports), so that
// both follow the same jump, interval and end rules.
#pragma once

#include <cstdint>

#include "handheld/engine/questionnaire.h"
#include "handheld/engine/template.h"

// The target an answer of question `index` has of its own, or -1: the
// alternative with `code`; the first navigation range holding `x` (later ones
// are not looked at); of several chosen alternatives the smallest target.
// Targets count only beyond the current question.
int32_t AlternativeTarget(const Question& q, int32_t code, int32_t index);
int32_t IntervalTarget(const Question& q, double x, int32_t index);
int32_t ChoicesTarget(const Question& q, const AlternativeSet& chosen, int32_t index);

// With `target` < 0 (the answer has none): the question's jump, else the next
// question.
int32_t FollowJump(const Question& q, int32_t target, int32_t index);

// The question that follows the stored answer `a` of question `index` (the
// question count: the end). For an empty answer the blank jump, then the jump;
// for a given one its own target, then the jump; then index + 1.
int32_t NextQuestion(const Template& t, int32_t index, const Answer& a);
