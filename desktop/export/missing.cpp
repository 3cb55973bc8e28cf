// Why an answer is missing, found by retracing each questionnaire's path
// through the template with the handheld's own navigation.
#include "desktop/export/missing.h"

#include <algorithm>
#include <cstdlib>

#include "exchange/array_format.h"
#include "exchange/definitions.h"
#include "handheld/engine/navigation.h"

namespace exporter {

using store::Value;

namespace {

// The bounds the handheld gives an interval's open end when it imports a template.
constexpr double OpenBelow = -1000000000.0, OpenAbove = 1000000000.0;

}  // namespace

const char* CauseName(Cause cause) {
  switch (cause) {
    case Cause::Answered: return "answered";
    case Cause::DontKnow: return "don't know";
    case Cause::Refused: return "refused";
    case Cause::Skipped: return "skipped";
    case Cause::Unanswered: return "unanswered";
  }
  return "";
}

// Reads whole numbers off the text until strtol finds none: "1 4 7" gives 1, 4, 7, since strtol
// skips the blanks before each number. Order and duplicates stay as stored, and an empty text
// gives an empty list.
std::vector<int32_t> ChosenCodes(const std::string& text) {
  std::vector<int32_t> codes;
  const char* p = text.c_str();
  for (char* end = nullptr;; p = end) {
    const long c = std::strtol(p, &end, 10);
    // No digits were consumed: the end of the text, or something that is no number. Without this
    // stop the loop would stay on the same spot for ever.
    if (end == p) break;
    codes.push_back(static_cast<int32_t>(c));
  }
  return codes;
}

// Builds the template that Causes walks, so it has to succeed before Causes is called. Questions
// are read first because the alternatives and intervals are attached to them by number. After a
// failure the template may be half filled.
bool Replay::Load(store::SurveyStore& s, const store::TemplateVersion& version, std::string& error) {
  Template& t = navigation_;
  t.Clear();
  const Value id = Value::Int(version.id);
  // Item codes are the questions' numbers, as the handheld's import gives them.
  if (!s.engine().Query(
          "SELECT number, type, flags, blank_jump, jump FROM template_questions WHERE template_id = ? ORDER BY number",
          {id},
          [&](const store::Row& r) {
            Question& q = t.questions.emplace_back();
            q.itemCode = static_cast<int32_t>(r[0].AsInt());
            q.type = static_cast<uint8_t>(r[1].AsInt());
            q.flags = exchange::FlagBits(r[2].text);
            q.blankJump = static_cast<int32_t>(r[3].AsInt());
            q.jump = static_cast<int32_t>(r[4].AsInt());
            return true;
          },
          error))
    return false;
  // Finds a question by its number, counted from 1, while the vector counts from 0: number 3 is
  // questions[2]. This holds only if the numbers run from 1 without gaps. A number out of range
  // gives null, and the callers pass over that row.
  auto question = [&](const Value& number) -> Question* {
    const int64_t n = number.AsInt();
    return n >= 1 && n <= t.questionCount() ? &t.questions[static_cast<size_t>(n - 1)] : nullptr;
  };
  if (!s.engine().Query(
          "SELECT number, code, nav_item FROM template_alternatives WHERE template_id = ? ORDER BY number, position",
          {id},
          [&](const store::Row& r) {
            Question* q = question(r[0]);
            if (!q || !exchange::HasAlternatives(q->type)) return true;
            Alternative& a = q->alternatives.emplace_back();
            a.kod = static_cast<int32_t>(r[1].AsInt());
            a.navItemCode = static_cast<int32_t>(r[2].AsInt());
            return true;
          },
          error) ||
      !s.engine().Query(
          "SELECT number, navigation, rng_from, rng_to, nav_item FROM template_intervals WHERE template_id = ? "
          "ORDER BY number, position",
          {id},
          [&](const store::Row& r) {
            Question* q = question(r[0]);
            if (!q || (q->type != Integer && q->type != Real)) return true;
            AnswerRange range;
            range.from = r[2].IsNull() ? OpenBelow : r[2].AsReal();
            range.to = r[3].IsNull() ? OpenAbove : r[3].AsReal();
            range.navItemCode = static_cast<int32_t>(r[4].AsInt());
            (r[1].AsInt() ? q->navigationRanges : q->validRanges).push_back(range);
            return true;
          },
          error))
    return false;
  // The handheld keeps alternatives by ascending code.
  for (Question& q : t.questions)
    std::stable_sort(q.alternatives.begin(), q.alternatives.end(),
                     [](const Alternative& a, const Alternative& b) { return a.kod < b.kod; });
  // Comes after the alternatives are sorted and the ranges filled, so that every jump is in place
  // by then.
  t.ResolveTargets();
  // Sized by the template's questions, not by version.questions, so that CauseOfValue can index
  // both lists for any question. A question without an entry in version.questions keeps empty
  // lists, and none of its codes count as missing through them.
  dontKnow_.assign(t.questions.size(), {});
  refused_.assign(t.questions.size(), {});
  for (size_t i = 0; i < version.questions.size() && i < t.questions.size(); ++i) {
    dontKnow_[i] = version.questions[i].dontKnowCodes;
    refused_[i] = version.questions[i].refusedCodes;
  }
  return true;
}

// Expects a value that is not null; Causes deals with nulls itself. A code in both lists counts as
// don't know, as that list is asked first.
Cause Replay::CauseOfValue(size_t index, const Value& value) const {
  const Question& q = navigation_.questions[index];
  const std::vector<int32_t>& dontKnow = dontKnow_[index];
  const std::vector<int32_t>& refused = refused_[index];
  // The binary search needs both code lists in ascending order; in an unsorted list a code could
  // be missed and pass as an answer.
  auto named = [](const std::vector<int32_t>& codes, int64_t code) {
    return std::binary_search(codes.begin(), codes.end(), static_cast<int32_t>(code));
  };
  switch (q.type) {
    case Text: return Cause::Answered;
    case MultipleChoice: {
      // Missing only when every chosen code is a missing code; with a
      // substantive code beside it the answer stands.
      if (dontKnow.empty() && refused.empty()) return Cause::Answered;
      // With don't know 8 and refused 9, "9" is refused, "8 9" is don't know and "1 9" is
      // answered. A text without any code counts as answered.
      bool anyDontKnow = false, any = false;
      for (int32_t code : ChosenCodes(value.text)) {
        any = true;
        if (named(dontKnow, code))
          anyDontKnow = true;
        else if (!named(refused, code))
          return Cause::Answered;
      }
      return !any ? Cause::Answered : anyDontKnow ? Cause::DontKnow : Cause::Refused;
    }
    case Real: {
      const double x = value.AsReal();
      // Only a whole number can be a missing code: 9.5 truncates to 9, differs from it and is an
      // answer, while 9.0 is looked up as 9.
      if (x != static_cast<double>(static_cast<int64_t>(x))) return Cause::Answered;
      return named(dontKnow, static_cast<int64_t>(x))  ? Cause::DontKnow
             : named(refused, static_cast<int64_t>(x)) ? Cause::Refused
                                                       : Cause::Answered;
    }
    default: {
      const int64_t code = value.AsInt();
      // Code 3 of this question type is don't know even when the question's own list does not name
      // it.
      if (q.type == YesNoDontKnow && code == 3) return Cause::DontKnow;
      return named(dontKnow, code) ? Cause::DontKnow : named(refused, code) ? Cause::Refused : Cause::Answered;
    }
  }
}

// Walks the path first, then gives each question its cause. sources[i] is the position in
// `answers` of question i's value, so it needs an entry for every template question. The walk
// writes to onPath_ and scratch_ although the method is const, so calls on one Replay must not
// overlap.
void Replay::Causes(const std::vector<Value>& answers, const std::vector<int>& sources, std::vector<Cause>& out) const {
  const Template& t = navigation_;
  const int32_t count = t.questionCount();
  onPath_.assign(static_cast<size_t>(count), 0);
  Answer& a = scratch_;
  // The path from the first question; a question reached twice (a jump back
  // to itself) ends it, as nothing new would follow.
  for (int32_t i = 0; i >= 0 && i < count && !onPath_[static_cast<size_t>(i)];) {
    onPath_[static_cast<size_t>(i)] = 1;
    const Value& v = answers[static_cast<size_t>(sources[static_cast<size_t>(i)])];
    a.empty = v.IsNull() ? 1 : 0;
    if (!a.empty) {
      switch (t.questions[static_cast<size_t>(i)].type) {
        // The decimal typed, which the handheld compared with the intervals.
        case Real: a.SetRealValue(exchange::FloatDecimalValue(static_cast<float>(v.AsReal()))); break;
        case MultipleChoice:
          // The same Answer serves every question, so the set is emptied first; otherwise codes
          // chosen in an earlier question would remain in it.
          a.choices = AlternativeSet();
          for (int32_t code : ChosenCodes(v.text)) a.choices.Add(code);
          break;
        // For a text the navigation learns only whether it is empty.
        case Text: break;
        default: a.SetIntValue(static_cast<int32_t>(v.AsInt())); break;
      }
    }
    // The answer just set decides the next index; a negative one, or one past the last question,
    // ends the walk.
    i = NextQuestion(t, i, a);
  }
  out.resize(static_cast<size_t>(count));
  for (size_t i = 0; i < out.size(); ++i) {
    const Value& v = answers[static_cast<size_t>(sources[i])];
    // A stored value keeps its own cause even off the path. Only a null depends on the walk: if
    // question 1 jumps to 3, a null in 2 is skipped and a null in 3 is unanswered.
    out[i] = !v.IsNull() ? CauseOfValue(i, v) : onPath_[i] ? Cause::Unanswered : Cause::Skipped;
  }
}

bool CountCauses(store::SurveyStore& s, store::TemplateVersion& version, const store::QuestionnaireFilter& filter,
                 std::vector<std::array<int64_t, CauseCount>>& counts, std::string& error) {
  // The questions must be there before Load, which copies their don't know and refused codes.
  if (version.questions.empty() && !s.Questions(version, error)) return false;
  Replay replay;
  if (!replay.Load(s, version, error)) return false;
  std::vector<std::string> columns;
  std::vector<int> sources;
  for (const store::StoredQuestion& q : version.questions) {
    // The position the column is about to get, taken before it is added: 0, 1, 2 and so on.
    sources.push_back(static_cast<int>(columns.size()));
    columns.push_back(q.column);
  }
  counts.assign(version.questions.size(), {});
  std::vector<Cause> causes;
  return s.ForEachQuestionnaire(
      version, columns,
      [&](const store::QuestionnaireRow& row) {
        replay.Causes(row.answers, sources, causes);
        // The numeric value of the cause picks the counter, so each Cause has to stay below
        // CauseCount.
        for (size_t i = 0; i < causes.size() && i < counts.size(); ++i) ++counts[i][static_cast<size_t>(causes[i])];
        return true;
      },
      error, filter);
}

}  // namespace exporter
