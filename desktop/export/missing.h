// Why an answer is missing, decided by retracing each questionnaire's path
// through the template with the handheld's own navigation (NextQuestion):
// answered; "don't know" (the yes/no/don't know answer 3, or a code the
// definition names so); refused (a code named so); skipped (not on the path:
// a jump, an interval's target or the end passed over it); or on the path and
// left blank. An answer off the path (kept from before an edit changed the
// path) stays an answer: nothing entered is dropped.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "desktop/store/store.h"
#include "handheld/engine/questionnaire.h"
#include "handheld/engine/template.h"

namespace exporter {

enum class Cause : uint8_t { Answered, DontKnow, Refused, Skipped, Unanswered };
constexpr size_t CauseCount = 5;
// "answered", "don't know", "refused", "skipped", "unanswered".
const char* CauseName(Cause cause);

// One template version's navigation, as the store keeps its definition.
class Replay {
 public:
  // `version` with its questions (SurveyStore::Questions).
  bool Load(store::SurveyStore& s, const store::TemplateVersion& version, std::string& error);

  size_t questionCount() const { return navigation_.questions.size(); }
  // The valid intervals of question `index` (Integer and Real; open bounds as
  // the handheld keeps them, -1e9 and 1e9).
  const std::vector<AnswerRange>& ValidRanges(size_t index) const { return navigation_.questions[index].validRanges; }

  // The cause of every question of one questionnaire. `answers[sources[i]]`
  // is question i's value as the store holds it (NULL: blank).
  void Causes(const std::vector<store::Value>& answers, const std::vector<int>& sources, std::vector<Cause>& out) const;

 private:
  Cause CauseOfValue(size_t index, const store::Value& value) const;

  Template navigation_;
  std::vector<std::vector<int32_t>> dontKnow_, refused_;  // per question, ascending
  mutable Answer scratch_;
  mutable std::vector<uint8_t> onPath_;
};

// The chosen codes of a multiple-choice answer as the store keeps them ("1 3 5").
std::vector<int32_t> ChosenCodes(const std::string& text);

// Missing by cause for every question of a version: counts[i][cause] over
// the questionnaires the filter takes.
bool CountCauses(store::SurveyStore& s, store::TemplateVersion& version, const store::QuestionnaireFilter& filter,
                 std::vector<std::array<int64_t, CauseCount>>& counts, std::string& error);

}  // namespace exporter
