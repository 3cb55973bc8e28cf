// The template's navigation: which question follows an answer, by jumps,
// intervals and the end of the questionnaire.
#include "handheld/engine/navigation.h"

int32_t AlternativeTarget(const Question& q, int32_t code, int32_t index) {
  for (const Alternative& a : q.alternatives)
    if (a.kod == code) return a.navTarget > index ? a.navTarget : -1;
  return -1;
}

int32_t IntervalTarget(const Question& q, double x, int32_t index) {
  for (const AnswerRange& r : q.navigationRanges)
    if (r.from <= x && x <= r.to) return r.navTarget > index ? r.navTarget : -1;
  return -1;
}

int32_t ChoicesTarget(const Question& q, const AlternativeSet& chosen, int32_t index) {
  int32_t smallest = -1;
  const Alternative* previous = nullptr;
  for (const Alternative& a : q.alternatives) {
    // Of alternatives sharing a code (ascending kod) the first is the code's.
    const bool first = !previous || previous->kod != a.kod;
    previous = &a;
    if (first && a.kod >= 1 && a.kod <= AlternativeSet::Bits && a.navTarget > index && chosen.Contains(a.kod) &&
        (smallest < 0 || a.navTarget < smallest))
      smallest = a.navTarget;
  }
  return smallest;
}

int32_t FollowJump(const Question& q, int32_t target, int32_t index) {
  if (target >= 0) return target;
  return q.jump > 0 ? q.jump : index + 1;
}

int32_t NextQuestion(const Template& t, int32_t index, const Answer& a) {
  const Question& q = t.questions[static_cast<size_t>(index)];
  int32_t target = -1;
  if (a.empty) {
    target = q.blankJump;
  } else {
    switch (q.type) {
      case SingleChoice:
      case YesNo:
      case YesNoDontKnow: target = AlternativeTarget(q, a.IntValue(), index); break;
      case Integer: target = IntervalTarget(q, static_cast<double>(a.IntValue()), index); break;
      case Real: target = IntervalTarget(q, a.RealValue(), index); break;
      case MultipleChoice: target = ChoicesTarget(q, a.choices, index); break;
      default: break;  // texts and classifier codes have no targets
    }
  }
  return FollowJump(q, target, index);
}
