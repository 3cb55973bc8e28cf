// The codebook of a template: every variable with its question, type,
// intervals, alternatives, jumps, rules, missing codes and frequencies.
#include "tools/qerndesk/codebook.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>

#include "desktop/export/missing.h"
#include "desktop/web/html.h"
#include "exchange/array_format.h"
#include "exchange/question_types.h"
#include "tools/qerndesk/template_words.h"

namespace codebook {

namespace {

using nlohmann::json;
using store::Value;

// One version as the codebook reads it: the store's questions and, beside
// them, the template's logic (flags, intervals, jumps, rules), texts in UTF-8.
struct VersionBook {
  // Not owned: it points at the caller's version, whose questions must be loaded before ReadLogic
  // runs.
  store::TemplateVersion* version = nullptr;
  // `logic.questions[i]` and `version->questions[i]` are taken as the same question throughout, so
  // the two lists must stay equal in length and order.
  exchange::TemplateDefinition logic;
  int64_t questionnaires = 0;
  // Indexed like the questions, then by exporter::Cause; Build adds these up over the versions.
  std::vector<std::array<int64_t, exporter::CauseCount>> causes;  // of each question
};

// Fills `b.logic` from five tables, one query after the other; the && chain stops at the first
// that fails and leaves its `error`. Later queries build on earlier ones: conditions attach only
// to rules already read.
bool ReadLogic(store::SurveyStore& s, VersionBook& b, std::string& error) {
  store::Engine& e = s.engine();
  const std::vector<Value> id = {Value::Int(b.version->id)};
  exchange::TemplateDefinition& t = b.logic;
  t.name = b.version->name;
  // One empty definition for each stored question, so the rows below can be placed by number in
  // whatever order they come.
  t.questions.assign(b.version->questions.size(), exchange::QuestionDefinition());
  auto question = [&](const Value& number) -> exchange::QuestionDefinition* {
    const int64_t n = number.AsInt();
    // Question numbers start at 1 and indexes at 0: number 3 is `questions[2]`. A number outside
    // the list gives null, and the callers skip that row.
    return n >= 1 && static_cast<size_t>(n) <= t.questions.size() ? &t.questions[static_cast<size_t>(n - 1)] : nullptr;
  };
  auto code = [](const Value& v) { return static_cast<uint16_t>(v.AsInt()); };
  return e.Query(
             "SELECT number, type, text, comment, flags, classifier, blank_jump, jump FROM template_questions "
             "WHERE template_id = ? ORDER BY number",
             id,
             [&](const store::Row& r) {
               if (exchange::QuestionDefinition* q = question(r[0])) {
                 q->type = static_cast<uint8_t>(r[1].AsInt());
                 q->text = r[2].text;
                 q->comment = r[3].text;
                 q->flags = r[4].text;
                 q->classifier = r[5].text;
                 q->blankJump = code(r[6]);
                 q->jump = code(r[7]);
               }
               return true;
             },
             error) &&
         e.Query(
             "SELECT number, code, name, text_flag, nav_item FROM template_alternatives WHERE template_id = ? "
             "ORDER BY number, position",
             id,
             [&](const store::Row& r) {
               if (exchange::QuestionDefinition* q = question(r[0]))
                 q->alternatives.push_back({code(r[1]), static_cast<uint8_t>(r[3].AsInt()), code(r[4]), r[2].text});
               return true;
             },
             error) &&
         e.Query(
             "SELECT number, navigation, rng_from, rng_to, nav_item FROM template_intervals WHERE template_id = ? "
             "ORDER BY number, position",
             id,
             [&](const store::Row& r) {
               exchange::QuestionDefinition* q = question(r[0]);
               if (!q) return true;
               exchange::IntervalDefinition interval;
               // A null bound is an open side: the interval keeps the default it was constructed
               // with.
               if (!r[2].IsNull()) interval.from = static_cast<float>(r[2].AsReal());
               if (!r[3].IsNull()) interval.to = static_cast<float>(r[3].AsReal());
               interval.navItemCode = code(r[4]);
               (r[1].AsInt() ? q->navigationRanges : q->validRanges).push_back(interval);
               return true;
             },
             error) &&
         e.Query(
             "SELECT rule, status, message FROM template_rules WHERE template_id = ? ORDER BY rule", id,
             [&](const store::Row& r) {
               // Rule n lives at index n - 1. The list only grows, so with rules 1 and 3 in the
               // table it ends with three entries, the second left at its defaults, and the
               // numbering still holds.
               t.rules.resize(std::max<size_t>(t.rules.size(), static_cast<size_t>(r[0].AsInt())));
               if (r[0].AsInt() >= 1) {
                 exchange::RuleDefinition& rule = t.rules[static_cast<size_t>(r[0].AsInt() - 1)];
                 rule.status = static_cast<uint8_t>(r[1].AsInt());
                 rule.message = r[2].text;
               }
               return true;
             },
             error) &&
         e.Query(
             "SELECT rule, item, item2, operator, value, value_list FROM template_conditions WHERE template_id = ? "
             "ORDER BY rule, position",
             id,
             [&](const store::Row& r) {
               const int64_t n = r[0].AsInt();
               // A condition whose rule had no row above is dropped, which is why the rules are
               // read first.
               if (n < 1 || static_cast<size_t>(n) > t.rules.size()) return true;
               exchange::ConditionDefinition c;
               c.itemCode = static_cast<int16_t>(r[1].AsInt());
               c.itemCode2 = static_cast<int16_t>(r[2].AsInt());
               c.op = static_cast<uint8_t>(r[3].AsInt());
               c.value = static_cast<float>(r[4].AsReal());
               const char* p = r[5].text.c_str();
               // strtol skips leading white space, so "3 7 12" gives 3, 7 and 12. When nothing
               // more can be read, `end` stays at `p` and the loop ends; an empty list stops at
               // once.
               for (char* end = nullptr;; p = end) {
                 const long v = std::strtol(p, &end, 10);
                 if (end == p) break;
                 c.values.push_back(static_cast<uint16_t>(v));
               }
               t.rules[static_cast<size_t>(n - 1)].conditions.push_back(c);
               return true;
             },
             error);
}

// A question tied to a classifier counts as one whatever its stored type says. The code below asks
// this instead of `q.type` wherever a classifier must be told apart.
uint8_t TypeOf(const store::StoredQuestion& q) {
  return q.IsClassifier() ? exchange::TypeCode(exchange::QuestionType::Classifier) : q.type;
}

std::string TypeName(uint8_t type) {
  switch (type) {
    case exchange::QuestionType::SingleChoice: return "single choice";
    case exchange::QuestionType::Text: return "text";
    case exchange::QuestionType::Real: return "number";
    case exchange::QuestionType::MultipleChoice: return "multiple choice";
    case exchange::QuestionType::Integer: return "whole number";
    case exchange::QuestionType::YesNo: return "yes/no";
    case exchange::QuestionType::YesNoDontKnow: return "yes/no/don't know";
    default: break;
  }
  // Classifier types are tested by a predicate and not by a case, so they arrive here together
  // with the types that take no answer.
  return exchange::IsClassifierType(type) ? "code from a classifier" : "no answer (shown only)";
}

// True when an answer is one single code. Multiple choice is left out because its answer is a text
// holding several codes; callers that want both test for it separately.
bool Coded(uint8_t type) {
  using exchange::QuestionType;
  return type == QuestionType::SingleChoice || type == QuestionType::YesNo || type == QuestionType::YesNoDontKnow ||
         exchange::IsClassifierType(type);
}

// The codes of a question and their labels, as the exports label them.
std::vector<std::pair<int32_t, std::string>> CodeLabels(const store::StoredQuestion& q,
                                                        const std::vector<store::StoredAlternative>& classifier) {
  // The labels come from three sources: fixed words for yes/no types, the passed values for a
  // classifier, and the question's own alternatives otherwise. A question with none of these, such
  // as a text, gives an empty list, which Build takes as "no alternatives to show".
  std::vector<std::pair<int32_t, std::string>> out;
  using exchange::QuestionType;
  const uint8_t type = TypeOf(q);
  if (type == QuestionType::YesNo || type == QuestionType::YesNoDontKnow) {
    // These codes are fixed by the type, so the names stored with the alternatives are not used.
    // Jumps uses the same words for 1, 2 and 3.
    out = {{1, "Yes"}, {2, "No"}};
    if (type == QuestionType::YesNoDontKnow) out.push_back({3, "Don't know"});
  } else if (exchange::IsClassifierType(type)) {
    for (const store::StoredAlternative& a : classifier) out.push_back({a.code, a.name});
  } else {
    for (const store::StoredAlternative& a : q.alternatives) out.push_back({a.code, a.name});
  }
  return out;
}

std::string NumberText(double v) {
  // Whole values print without decimals: 12.0 becomes "12", while 2.5 goes to FormatReal. The
  // limit lies below 2^53, where a double still holds each whole number exactly, and keeps the
  // cast within int64_t; infinities and NaN fail the test and go to FormatReal too.
  if (v == std::trunc(v) && std::fabs(v) < 9.0e15) return std::to_string(static_cast<int64_t>(v));
  return store::FormatReal(v);
}

// The jumps of question `i` of `t` in words, with the target's variable.
std::vector<std::string> Jumps(const exchange::TemplateDefinition& t, const store::TemplateVersion& v, size_t i) {
  // The result lists the jumps by kind: those of alternatives, then of number intervals, then the
  // one for a blank answer, and last the question's own jump. Changes compares these texts, so a
  // change of wording or order here must apply to both versions alike.
  const exchange::QuestionDefinition& q = t.questions[i];
  // An empty text means there is no jump to report, and each caller below then leaves the line
  // out.
  auto target = [&](uint16_t code) {
    std::string words = words::Target(code, i, t.questions.size());
    // Codes from 1 to the number of questions are question numbers, so code 5 adds the column of
    // `questions[4]`. Other codes keep only the words from words::Target.
    if (!words.empty() && code >= 1 && code <= v.questions.size()) words += " (" + v.questions[code - 1u].column + ")";
    return words;
  };
  std::vector<std::string> out;
  const bool yesNo = exchange::IsType(q.type, exchange::QuestionType::YesNo) ||
                     exchange::IsType(q.type, exchange::QuestionType::YesNoDontKnow);
  static const char* yesNoNames[] = {"", "Yes", "No", "Don't know"};
  for (const exchange::AlternativeDefinition& a : q.alternatives) {
    const std::string to = target(a.navItemCode);
    if (to.empty()) continue;
    // For yes/no types the stored name gives way to the fixed word, so code 2 reads "if 2 (No),
    // ...". The range check keeps the index inside `yesNoNames`, whose entry 0 only fills the
    // place.
    const std::string name = yesNo && a.kod >= 1 && a.kod <= 3 ? yesNoNames[a.kod] : a.name;
    const bool multiple = exchange::IsType(q.type, exchange::QuestionType::MultipleChoice);
    // Several alternatives can be chosen at once in a multiple choice, hence "is chosen" instead
    // of a plain "if 2".
    out.push_back(std::string(multiple ? "if " + std::to_string(a.kod) + " is chosen" : "if " + std::to_string(a.kod)) +
                  (name.empty() ? "" : " (" + name + ")") + ", " + to);
  }
  for (const exchange::IntervalDefinition& r : q.navigationRanges) {
    const std::string to = target(r.navItemCode);
    if (!to.empty()) out.push_back("if " + words::Interval(r) + ", " + to);
  }
  if (const std::string to = target(q.blankJump); !to.empty()) out.push_back("if left blank, " + to);
  if (const std::string to = target(q.jump); !to.empty()) out.push_back("then " + to);
  return out;
}

// The rules (numbers from 1) whose conditions name question `number`.
std::vector<int> RulesNaming(const exchange::TemplateDefinition& t, int number) {
  // Rules come out in rising order, each at most once.
  std::vector<int> out;
  for (size_t r = 0; r < t.rules.size(); ++r)
    for (const exchange::ConditionDefinition& c : t.rules[r].conditions) {
      // Conditions with operator 7, 8 or 9 do not count as naming a question, so a rule that
      // mentions it only in those is not listed.
      const bool test = c.op != 7 && c.op != 8 && c.op != 9;
      // The items form a range when the second is larger: 5 and 8 cover questions 5 to 8, while 5
      // and 0 mean question 5 alone.
      const int last = c.itemCode2 > c.itemCode ? c.itemCode2 : c.itemCode;
      if (test && number >= c.itemCode && number <= last) {
        out.push_back(static_cast<int>(r) + 1);
        // One matching condition is enough; going on would list the rule again.
        break;
      }
    }
  return out;
}

std::string Joined(const std::vector<std::string>& parts, const char* between = ", ") {
  std::string out;
  // The separator goes in only once there is text before it, so an empty list gives an empty
  // string and a single part stands alone.
  for (const std::string& p : parts) out += (out.empty() ? "" : between) + p;
  return out;
}

// What changed from version `a` to version `b`, variable by variable.
std::vector<std::string> Changes(const VersionBook& a, const VersionBook& b,
                                 const std::map<std::string, std::vector<store::StoredAlternative>>& classifiers) {
  // Questions are matched by column name and not by number, so one that moved is reported as moved
  // and not as removed and added. The lines follow the order of `b`'s questions, then come the
  // removed questions, then the rules.
  std::vector<std::string> out;
  // Column name to index. `before` finds a question's older self; `after` only answers whether a
  // column still exists.
  std::map<std::string, size_t> before, after;
  for (size_t i = 0; i < a.version->questions.size(); ++i) before[a.version->questions[i].column] = i;
  for (size_t i = 0; i < b.version->questions.size(); ++i) after[b.version->questions[i].column] = i;
  auto quoted = [](const std::string& t) { return "'" + t + "'"; };
  for (size_t i = 0; i < b.version->questions.size(); ++i) {
    const store::StoredQuestion& q = b.version->questions[i];
    auto found = before.find(q.column);
    if (found == before.end()) {
      out.push_back(q.column + ": added (question " + std::to_string(q.number) + ", " + TypeName(TypeOf(q)) + ")");
      // A new question has nothing to be compared with, so its one line is all that is reported.
      continue;
    }
    const store::StoredQuestion& p = a.version->questions[found->second];
    // The index found in the version's questions also serves for its logic, since both lists run
    // in parallel.
    const exchange::QuestionDefinition& pl = a.logic.questions[found->second];
    const exchange::QuestionDefinition& ql = b.logic.questions[i];
    if (p.number != q.number)
      out.push_back(q.column + ": now question " + std::to_string(q.number) + " (was " + std::to_string(p.number) +
                    ")");
    if (TypeOf(p) != TypeOf(q)) out.push_back(q.column + ": " + TypeName(TypeOf(p)) + ", now " + TypeName(TypeOf(q)));
    if (p.text != q.text) out.push_back(q.column + ": asked " + quoted(p.text) + ", now " + quoted(q.text));
    if (p.classifier != q.classifier)
      out.push_back(q.column + ": classifier " + quoted(p.classifier) + ", now " + quoted(q.classifier));
    // Labels are compared only if the older question had codes. A text that became a single choice
    // gets the type line above but no list of added codes.
    if (Coded(TypeOf(p)) || exchange::IsType(p.type, exchange::QuestionType::MultipleChoice)) {
      auto labels = [&](const store::StoredQuestion& x) {
        // The classifier map is shared by all versions and keyed by name, so a name that is not in
        // it simply yields no labels.
        auto c = classifiers.find(x.classifier);
        const auto codes = CodeLabels(x, c == classifiers.end() ? std::vector<store::StoredAlternative>() : c->second);
        // Keyed by code, so the comparison does not depend on the order of the alternatives; if a
        // code occurs twice, the first label is kept.
        return std::map<int32_t, std::string>(codes.begin(), codes.end());
      };
      const std::map<int32_t, std::string> was = labels(p), now = labels(q);
      // With a classifier in the newer version the codes are not listed one by one; a change of
      // classifier already has its own line above.
      if (!exchange::IsClassifierType(TypeOf(q)))
        for (const auto& [code, name] : now) {
          auto old = was.find(code);
          if (old == was.end())
            out.push_back(q.column + ": code " + std::to_string(code) + " " + quoted(name) + " added");
          else if (old->second != name)
            out.push_back(q.column + ": code " + std::to_string(code) + " was " + quoted(old->second) + ", now " +
                          quoted(name));
        }
      if (!exchange::IsClassifierType(TypeOf(q)))
        for (const auto& [code, name] : was)
          if (!now.count(code))
            out.push_back(q.column + ": code " + std::to_string(code) + " " + quoted(name) + " removed");
    }
    // Intervals are compared as the words a reader sees, so a difference that the words do not
    // show is not reported.
    auto intervals = [](const std::vector<exchange::IntervalDefinition>& list) {
      std::vector<std::string> texts;
      for (const exchange::IntervalDefinition& r : list) texts.push_back(words::Interval(r));
      return Joined(texts);
    };
    // An empty list means no limit, hence "any" in the message.
    if (intervals(pl.validRanges) != intervals(ql.validRanges))
      out.push_back(q.column + ": valid " + (pl.validRanges.empty() ? "any" : intervals(pl.validRanges)) + ", now " +
                    (ql.validRanges.empty() ? "any" : intervals(ql.validRanges)));
    // The texts carry the target's column, so a jump that keeps its code but now lands on another
    // variable is reported as well.
    const std::string jumpsBefore = Joined(Jumps(a.logic, *a.version, found->second), "; ");
    const std::string jumpsAfter = Joined(Jumps(b.logic, *b.version, i), "; ");
    if (jumpsBefore != jumpsAfter)
      out.push_back(q.column + ": jumps " + (jumpsBefore.empty() ? "none" : jumpsBefore) + ", now " +
                    (jumpsAfter.empty() ? "none" : jumpsAfter));
  }
  // Runs over the older version, because a removed question does not appear in the loop above.
  for (const store::StoredQuestion& p : a.version->questions)
    if (!after.count(p.column)) out.push_back(p.column + ": removed (was question " + std::to_string(p.number) + ")");
  // Rules have no name to match by, only their number. Inserting one in the middle therefore shows
  // as changes to the later rules whose text differs, and the last one as added.
  const size_t rules = std::max(a.logic.rules.size(), b.logic.rules.size());
  for (size_t r = 0; r < rules; ++r) {
    const std::string n = "rule " + std::to_string(r + 1);
    if (r >= a.logic.rules.size()) {
      out.push_back(n + " added: " + quoted(b.logic.rules[r].message));
    } else if (r >= b.logic.rules.size()) {
      out.push_back(n + " removed: " + quoted(a.logic.rules[r].message));
    } else {
      // Conditions and message are compared apart, so one rule can give two lines.
      const std::string was = words::RuleText(a.logic.rules[r], a.logic.questions.size());
      const std::string now = words::RuleText(b.logic.rules[r], b.logic.questions.size());
      if (was != now) out.push_back(n + ": when " + was + ", now when " + now);
      if (a.logic.rules[r].message != b.logic.rules[r].message)
        out.push_back(n + ": message " + quoted(a.logic.rules[r].message) + ", now " +
                      quoted(b.logic.rules[r].message));
    }
  }
  return out;
}

// The codes and numbers answered to one question in one version's table.
struct Counts {
  std::map<int64_t, int64_t> codes;  // code (or chosen alternative): questionnaires
  // Kept in full, not as running totals, because the median needs the whole set. Build passes one
  // Counts through all versions of a variable, so both members add up over them.
  std::vector<double> numbers;       // every number answered
};

// A number the definition names "don't know" or "refused" is no number: it
// is counted as its code.
bool Count(store::SurveyStore& s, const store::TemplateVersion& v, const store::StoredQuestion& q, Counts& c,
           std::string& error) {
  // Names cannot be bound as query parameters the way values can, so they are quoted into the SQL
  // text.
  const std::string column = store::QuoteIdentifier(q.column), table = store::QuoteIdentifier(v.answersTable);
  const uint8_t type = TypeOf(q);
  const bool real = exchange::IsType(type, exchange::QuestionType::Real);
  if (real || exchange::IsType(type, exchange::QuestionType::Integer)) {
    // Compares as doubles: with 99 listed as "don't know", 99.0 matches and 99.5 does not. Without
    // this test such codes would pull the minimum, maximum and median. A match is a whole number,
    // so the cast to the code below loses nothing.
    auto named = [&](double value) {
      for (const std::vector<int32_t>* list : {&q.dontKnowCodes, &q.refusedCodes})
        if (std::find(list->begin(), list->end(), value) != list->end()) return true;
      return false;
    };
    return s.engine().Query(
        "SELECT " + column + " FROM " + table + " WHERE " + column + " IS NOT NULL", {},
        [&](const store::Row& r) {
          // A Real is the decimal typed: the float's shortest decimal.
          const double value = real ? exchange::FloatDecimalValue(static_cast<float>(r[0].AsReal())) : r[0].AsReal();
          if (named(value))
            ++c.codes[static_cast<int64_t>(value)];
          else
            c.numbers.push_back(value);
          return true;
        },
        error);
  }
  const bool multiple = exchange::IsType(type, exchange::QuestionType::MultipleChoice);
  // Grouping gives one row for each distinct answer with its number of questionnaires, so codes
  // are added by `n` and not one by one. For a text question the rows match neither branch below
  // and nothing is counted.
  return s.engine().Query(
      "SELECT " + column + ", count(*) FROM " + table + " GROUP BY " + column, {},
      [&](const store::Row& r) {
        const int64_t n = r[1].AsInt();
        // A null or empty text is no answer; Build takes the missing ones from the causes instead.
        if (r[0].IsNull() || (r[0].kind == Value::Kind::Text && r[0].text.empty())) return true;
        if (multiple) {
          const char* p = r[0].text.c_str();
          // The answer is a list of codes parsed like the conditions' values. An answer "1 3"
          // given by 4 questionnaires adds 4 to code 1 and 4 to code 3, so the sum over the codes
          // can exceed the number of questionnaires that answered.
          for (char* end = nullptr;; p = end) {
            const long code = std::strtol(p, &end, 10);
            if (end == p) break;
            c.codes[code] += n;
          }
        } else if (Coded(type)) {
          c.codes[r[0].AsInt()] += n;
        }
        return true;
      },
      error);
}

// Needs at least one value and reorders the caller's vector.
double Median(std::vector<double>& values) {
  const size_t n = values.size();
  // A full sort is not needed: nth_element puts the right value at n / 2 and nothing larger before
  // it.
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(n / 2), values.end());
  const double upper = values[n / 2];
  if (n % 2) return upper;
  // With an even count the lower middle value is the largest of the first half. For 1, 4, 2, 9 the
  // upper is 4 and the lower is 2, the larger of 1 and 2, so the median is 3.
  const double lower = *std::max_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(n / 2));
  return (lower + upper) / 2;
}

}  // namespace

// Reads everything from the store into one JSON book, which Markdown and Html then render without
// touching the store. `versions` must hold at least one version and run from oldest to latest,
// because the last entry names the template and supplies the rules. A failed read returns false
// with `error` set; if it happens while counting answers, `book` is already partly filled.
bool Build(store::SurveyStore& s, const std::vector<store::TemplateVersion*>& versions, const Options& options,
           json& book, std::string& error) {
  std::vector<VersionBook> books(versions.size());
  std::map<std::string, std::vector<store::StoredAlternative>> classifiers;
  for (size_t k = 0; k < versions.size(); ++k) {
    books[k].version = versions[k];
    // The order matters: Questions loads the list that ReadLogic sizes its definitions by.
    if (!s.Questions(*versions[k], error) || !ReadLogic(s, books[k], error) ||
        !s.CountQuestionnaires(*versions[k], books[k].questionnaires, error) ||
        !exporter::CountCauses(s, *versions[k], {}, books[k].causes, error))
      return false;
    // Each classifier is read once, however many questions or versions use it. Naming it in the
    // map creates the entry that ClassifierValues then fills.
    for (const store::StoredQuestion& q : versions[k]->questions)
      if (q.IsClassifier() && !classifiers.count(q.classifier) &&
          !s.ClassifierValues(q.classifier, classifiers[q.classifier], error))
        return false;
  }
  book = json::object();
  book["template"] = versions.back()->name;
  int64_t total = 0;
  json list = json::array();
  for (const VersionBook& b : books) {
    total += b.questionnaires;
    list.push_back({{"version", b.version->number},
                    {"questions", b.version->questionCount},
                    {"registered", b.version->registeredAt},
                    {"sha256", b.version->contentHash},
                    {"questionnaires", b.questionnaires}});
  }
  book["versions"] = list;
  book["questionnaires"] = total;

  // The variables in the order the versions ask them, each from the latest version that has it.
  std::vector<std::string> order;
  std::map<std::string, std::vector<int>> where;  // column: its question's index in each version, -1 none
  for (size_t k = 0; k < books.size(); ++k) {
    // Where the next new variable of this version goes: right after the variable that precedes it
    // in the same version.
    size_t at = 0;
    for (size_t i = 0; i < versions[k]->questions.size(); ++i) {
      const std::string& name = versions[k]->questions[i].column;
      auto found = where.find(name);
      if (found == where.end()) {
        // With a, b, c in the first version and a, x, c in the second, a sets the place to 1 and x
        // goes in there, which gives a, x, b, c. Appending new variables instead would lose their
        // place in the questionnaire.
        order.insert(order.begin() + static_cast<std::ptrdiff_t>(at++), name);
        found = where.emplace(name, std::vector<int>(books.size(), -1)).first;
      } else {
        // A known variable keeps its position, and the insertion point moves to just behind it.
        at = static_cast<size_t>(std::find(order.begin(), order.end(), name) - order.begin()) + 1;
      }
      found->second[k] = static_cast<int>(i);
    }
  }
  json variables = json::array();
  for (const std::string& name : order) {
    const std::vector<int>& in = where[name];
    // Walks back from the latest version to one that has the variable. Each name in `order` was
    // seen in at least one version, so the walk stops before the start of the list.
    size_t lead = books.size() - 1;
    while (in[lead] < 0) --lead;
    // Text, type, labels, jumps and rules below come from this one version; only the counts cover
    // the others.
    const VersionBook& b = books[lead];
    const size_t i = static_cast<size_t>(in[lead]);
    const store::StoredQuestion& q = b.version->questions[i];
    const exchange::QuestionDefinition& logic = b.logic.questions[i];
    const uint8_t type = TypeOf(q);
    json v = {{"name", name}, {"question", q.number}, {"text", q.text}, {"type", TypeName(type)}};
    if (!q.comment.empty()) v["hint"] = q.comment;
    json present = json::array();
    // Each version's questionnaires go into exactly one of the two sums, so together they equal
    // the total of the book.
    int64_t notApplicable = 0, inVersions = 0;
    for (size_t k = 0; k < books.size(); ++k) {
      if (in[k] >= 0) {
        present.push_back(versions[k]->number);
        inVersions += books[k].questionnaires;
      } else {
        notApplicable += books[k].questionnaires;
      }
    }
    v["versions"] = present;
    const uint32_t flags = exchange::FlagBits(logic.flags);
    v["answer"] =
        exchange::HasFlag(flags, exchange::QuestionFlag::BlankAllowed) ? "may be left blank" : "must be answered";
    // Written only when true; Facts reads an absent key as false.
    if (exchange::HasFlag(flags, exchange::QuestionFlag::Key)) v["key"] = true;
    json valid = json::array();
    for (const exchange::IntervalDefinition& r : logic.validRanges) valid.push_back(words::Interval(r));
    if (!valid.empty()) v["valid"] = valid;
    const auto classifier = classifiers.find(q.classifier);
    // Being a named object, it lets the choice below yield a reference; a temporary there would
    // copy the classifier's values for each variable.
    const std::vector<store::StoredAlternative> noValues;
    const auto labels = CodeLabels(q, classifier == classifiers.end() ? noValues : classifier->second);
    if (q.IsClassifier()) {
      json c = {{"name", q.classifier}, {"values", labels.size()}};
      // The full list is written on request only; otherwise the book carries just the number of
      // values.
      if (options.classifierValues) {
        json values = json::array();
        for (const auto& [code, label] : labels) values.push_back({{"code", code}, {"label", label}});
        c["list"] = values;
      }
      v["classifier"] = c;
    } else if (!labels.empty()) {
      json alternatives = json::array();
      for (size_t a = 0; a < labels.size(); ++a) {
        json alternative = {{"code", labels[a].first}, {"label", labels[a].second}};
        // Labels and definitions are paired by position. The bound matters because CodeLabels
        // makes the yes/no labels itself, whether or not the template stores alternatives for
        // them. Flag 2 demands a comment; other non-zero values allow one.
        if (a < logic.alternatives.size() && logic.alternatives[a].textFlag)
          alternative["comment"] = logic.alternatives[a].textFlag == 2 ? "required" : "may be given";
        alternatives.push_back(alternative);
      }
      v["alternatives"] = alternatives;
    }
    const std::vector<std::string> jumps = Jumps(b.logic, *b.version, i);
    if (!jumps.empty()) v["jumps"] = jumps;
    const std::vector<int> rules = RulesNaming(b.logic, q.number);
    if (!rules.empty()) v["rules"] = rules;
    // The codes a missing answer gets in each format. SPSS's codes of the
    // causes lie outside the values each export holds, so its file names them.
    json missing = json::array();
    // All types but text count as numeric here, and that choice decides between the special codes
    // and "empty" in each entry below.
    const bool numeric = !exchange::IsType(type, exchange::QuestionType::Text);
    const std::string spssCause = numeric ? "a user-missing code the file declares" : "empty";
    auto codesOf = [](const std::vector<int32_t>& codes) {
      std::vector<std::string> texts;
      for (int32_t c : codes) texts.push_back(std::to_string(c));
      return Joined(texts);
    };
    std::vector<int32_t> dontKnow = q.dontKnowCodes;
    // Code 3 is the type's own "don't know" and is not expected in the question's list. With 99
    // listed as well, the entry reads "answered 3, 99".
    if (exchange::IsType(type, exchange::QuestionType::YesNoDontKnow)) dontKnow.insert(dontKnow.begin(), 3);
    if (!dontKnow.empty())
      missing.push_back({{"cause", "don't know (answered " + codesOf(dontKnow) + ")"},
                         {"stata", numeric ? ".d" : "the code"},
                         {"spss", spssCause}});
    if (!q.refusedCodes.empty())
      missing.push_back({{"cause", "refused (answered " + codesOf(q.refusedCodes) + ")"},
                         {"stata", numeric ? ".r" : "the code"},
                         {"spss", spssCause}});
    // This entry and the next are written for each variable, since neither depends on codes the
    // question defines.
    missing.push_back(
        {{"cause", "skipped (a jump passed over it)"}, {"stata", numeric ? ".s" : "empty"}, {"spss", spssCause}});
    missing.push_back(
        {{"cause", "unanswered"}, {"stata", numeric ? "." : "empty"}, {"spss", numeric ? "system-missing" : "empty"}});
    // The second test also covers a version that lacks the variable but has no questionnaires yet,
    // where the sum is still 0.
    if (notApplicable > 0 || present.size() < books.size())
      missing.push_back({{"cause", "not applicable (a version without it)"},
                         {"stata", numeric ? ".a" : "empty"},
                         {"spss", numeric ? "-2147483649" : "empty"}});
    v["missing"] = missing;

    // Frequencies over every version that has it; missing answers by cause, from each questionnaire's path.
    Counts counts;
    // The braces set the sums to zero; without them the additions below would start from undefined
    // values.
    std::array<int64_t, exporter::CauseCount> byCause = {};
    for (size_t k = 0; k < books.size(); ++k) {
      if (in[k] < 0) continue;
      // The question's index can differ from version to version, so the causes and the column must
      // be taken by this version's own index.
      const size_t at = static_cast<size_t>(in[k]);
      if (!Count(s, *versions[k], versions[k]->questions[at], counts, error)) return false;
      for (size_t c = 0; c < exporter::CauseCount; ++c) byCause[c] += books[k].causes[at][c];
    }
    // The base is all questionnaires, including those of versions without the variable, which show
    // up as "not applicable" below.
    json f = {{"questionnaires", inVersions + notApplicable},
              {"answered", byCause[static_cast<size_t>(exporter::Cause::Answered)]}};
    json causes = json::object();
    for (exporter::Cause c :
         {exporter::Cause::DontKnow, exporter::Cause::Refused, exporter::Cause::Skipped, exporter::Cause::Unanswered})
      causes[exporter::CauseName(c)] = byCause[static_cast<size_t>(c)];
    if (notApplicable > 0 || present.size() < books.size()) causes["not applicable"] = notApplicable;
    f["missing"] = causes;
    // No numbers means no such keys at all, as for a question that was only skipped or refused.
    // The three are always written together, and as text.
    if (!counts.numbers.empty()) {
      f["min"] = NumberText(*std::min_element(counts.numbers.begin(), counts.numbers.end()));
      f["max"] = NumberText(*std::max_element(counts.numbers.begin(), counts.numbers.end()));
      f["median"] = NumberText(Median(counts.numbers));
    }
    const bool multiple = exchange::IsType(type, exchange::QuestionType::MultipleChoice);
    if (Coded(type) || multiple) {
      json codes = json::array();
      // Codes already listed with their label, so that the second loop adds only the rest.
      std::set<int64_t> shown;
      // A classifier's codes that nobody chose are not listed (there may be 200,000 of them).
      for (const auto& [code, label] : labels) {
        const auto n = counts.codes.find(code);
        // An alternative nobody chose is still listed, with count 0.
        const int64_t count = n == counts.codes.end() ? 0 : n->second;
        if (q.IsClassifier() && count == 0) continue;
        codes.push_back({{"code", code}, {"label", label}, {"count", count}});
        shown.insert(code);
      }
      // Answers whose code has no label in the leading version, for instance an alternative that a
      // later version dropped. They are kept with a null label so that the counts stay complete.
      for (const auto& [code, count] : counts.codes)
        if (!shown.count(code)) codes.push_back({{"code", code}, {"label", nullptr}, {"count", count}});
      // The key also tells the renderers which heading to use: "chosen" counts choices, "codes"
      // counts questionnaires.
      f[multiple ? "chosen" : "codes"] = codes;
    }
    v["frequencies"] = f;
    variables.push_back(v);
  }
  book["variables"] = variables;

  json rules = json::array();
  const VersionBook& latest = books.back();
  // Only the latest version's rules are listed; what differed before appears under the changes.
  for (size_t r = 0; r < latest.logic.rules.size(); ++r)
    rules.push_back({{"number", r + 1},
                     {"message", latest.logic.rules[r].message},
                     {"when", words::RuleText(latest.logic.rules[r], latest.logic.questions.size())}});
  book["rules"] = rules;
  json changes = json::array();
  // Compares neighbours only, so three versions give two entries. A single version gives an empty
  // list, and the renderers then leave the section out.
  for (size_t k = 1; k < books.size(); ++k)
    changes.push_back({{"from", versions[k - 1]->number},
                       {"to", versions[k]->number},
                       {"changes", Changes(books[k - 1], books[k], classifiers)}});
  book["changes"] = changes;
  return true;
}

namespace {

using web::Escape;

// A Markdown table cell: no line breaks, pipes escaped.
std::string Cell(const std::string& text) {
  std::string out;
  for (char c : text) {
    // A bare pipe would end the cell and a line break would end the row, shifting the rest of the
    // table.
    if (c == '|')
      out += "\\|";
    else if (c == '\n' || c == '\r')
      out += ' ';
    else
      out += c;
  }
  return out;
}

std::string Text(const json& v) {
  // A string is taken as it is, because dump() would put it in quotes and escape it. Null becomes
  // empty, which leaves the label cell of an unlabelled code blank; numbers go through dump().
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return "";
  return v.dump();
}

std::string Versions(const json& list) {
  std::vector<std::string> parts;
  for (const json& n : list) parts.push_back(Text(n));
  return Joined(parts);
}

// The facts of one variable as label and text pairs, in the order shown.
std::vector<std::pair<std::string, std::string>> Facts(const json& v, size_t allVersions) {
  // Both renderers use this list, so a fact added here appears in both. The texts are returned
  // unescaped, and Html escapes them itself. Keys that Build writes only sometimes are tested with
  // contains() first, because reading an absent key of a const json is undefined.
  std::vector<std::pair<std::string, std::string>> out;
  out.push_back({"Question", Text(v["question"]) + ": " + Text(v["text"])});
  if (v.contains("hint")) out.push_back({"Hint", Text(v["hint"])});
  out.push_back({"Type", Text(v["type"]) + (v.value("key", false) ? ", the questionnaire's key" : "") + ", " +
                             Text(v["answer"])});
  // Left out when each version has the variable, which the reader can take for granted.
  if (v["versions"].size() < allVersions) out.push_back({"In versions", Versions(v["versions"])});
  if (v.contains("valid")) {
    std::vector<std::string> parts;
    for (const json& r : v["valid"]) parts.push_back(Text(r));
    out.push_back({"Valid", Joined(parts)});
  }
  if (v.contains("classifier")) {
    const json& c = v["classifier"];
    out.push_back(
        {"Classifier", "'" + Text(c["name"]) + "', " + Text(c["values"]) + " values" +
                           (c.contains("list") ? "" : " (qerndesk codebook --classifier-values lists them)")});
  }
  if (v.contains("jumps")) {
    std::vector<std::string> parts;
    for (const json& j : v["jumps"]) parts.push_back(Text(j));
    out.push_back({"Jumps", Joined(parts, "; ")});
  }
  if (v.contains("rules")) {
    std::vector<std::string> parts;
    for (const json& r : v["rules"]) parts.push_back(Text(r));
    out.push_back({"Rules", Joined(parts)});
  }
  std::vector<std::string> missing;
  for (const json& m : v["missing"])
    missing.push_back(Text(m["cause"]) + ": Stata " + Text(m["stata"]) + ", SPSS " + Text(m["spss"]));
  out.push_back(
      {"Missing codes", Joined(missing, "; ") + "; CSV and Excel: empty (with --missing-codes, SPSS's codes)"});
  const json& f = v["frequencies"];
  std::string answered = Text(f["answered"]) + " answered of " + Text(f["questionnaires"]);
  // The order is spelled out because a json object keeps its keys sorted by name. These words must
  // match what CauseName gives and the key Build adds; a cause under another name would read as 0
  // and vanish from the line. Causes with no questionnaires are left out.
  for (const char* cause : {"don't know", "refused", "skipped", "unanswered", "not applicable"})
    if (f["missing"].value(cause, 0) > 0) answered += ", " + Text(f["missing"][cause]) + " " + cause;
  out.push_back({"Answers", answered});
  // Testing one key is enough, because Build writes all three or none.
  if (f.contains("min"))
    out.push_back({"Numbers", "min " + Text(f["min"]) + ", median " + Text(f["median"]) + ", max " + Text(f["max"])});
  return out;
}

// The codes of a variable with their counts: the alternatives, or the classifier values.
json CodeRows(const json& v) {
  const json& f = v["frequencies"];
  // At most one of the two keys exists. A text or number question has neither and gives an empty
  // array, for which the renderers draw no table.
  if (f.contains("codes")) return f["codes"];
  if (f.contains("chosen")) return f["chosen"];
  return json::array();
}

}  // namespace

std::string Markdown(const json& book) {
  // The number of versions, which Facts needs to tell whether a variable is missing from one.
  const size_t all = book["versions"].size();
  std::string out = "# Codebook: " + Text(book["template"]) + "\n\n";
  out += "| Version | Questions | Registered | Questionnaires | SHA-256 |\n|---|---|---|---|---|\n";
  for (const json& v : book["versions"])
    out += "| " + Text(v["version"]) + " | " + Text(v["questions"]) + " | " + Text(v["registered"]) + " | " +
           Text(v["questionnaires"]) + " | " + Text(v["sha256"]) + " |\n";
  out += "\n" + Text(book["questionnaires"]) + " questionnaires in all.\n\n## Variables\n";
  for (const json& v : book["variables"]) {
    out += "\n### " + Text(v["name"]) + "\n\n";
    // Each fact is one list item on one line; the labels are fixed words from Facts.
    for (const auto& [label, text] : Facts(v, all)) out += "- " + label + ": " + text + "\n";
    const json rows = CodeRows(v);
    if (!rows.empty()) {
      out += "\n| Code | Label | " + std::string(v["frequencies"].contains("chosen") ? "Chosen" : "Count") +
             " |\n|---:|---|---:|\n";
      // Labels come from the template and go through Cell; codes and counts are plain numbers and
      // need no escaping.
      for (const json& r : rows)
        out += "| " + Text(r["code"]) + " | " + Cell(Text(r["label"])) + " | " + Text(r["count"]) + " |\n";
    }
    // A second table, present only if the book was built with the classifier values. The one above
    // shows just the values that were answered.
    if (v.contains("classifier") && v["classifier"].contains("list")) {
      out += "\nValues of '" + Text(v["classifier"]["name"]) + "':\n\n| Code | Label |\n|---:|---|\n";
      for (const json& r : v["classifier"]["list"])
        out += "| " + Text(r["code"]) + " | " + Cell(Text(r["label"])) + " |\n";
    }
  }
  if (!book["rules"].empty()) {
    out += "\n## Rules\n\n";
    for (const json& r : book["rules"])
      out += Text(r["number"]) + ". " + Text(r["message"]) + " (when " + Text(r["when"]) + ")\n";
  }
  if (!book["changes"].empty()) {
    out += "\n## Changes between versions\n";
    for (const json& c : book["changes"]) {
      out += "\n### Version " + Text(c["from"]) + " to " + Text(c["to"]) + "\n\n";
      // An empty list is stated in words, so the heading does not stand over nothing.
      if (c["changes"].empty()) out += "- nothing the data shows\n";
      for (const json& line : c["changes"]) out += "- " + Text(line) + "\n";
    }
  }
  return out;
}

std::string Html(const json& book) {
  const size_t all = book["versions"].size();
  // Escaped once here, then used both in the head and as the page's heading.
  const std::string title = "Codebook: " + Escape(Text(book["template"]));
  std::string out =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" + title +
      "</title>\n<style>\n"
      "body { font-family: 'DejaVu Sans', Arial, sans-serif; font-size: 11pt; margin: 2em; max-width: 60em; }\n"
      "h1 { font-size: 18pt; border-bottom: 2px solid #000; }\n"
      "h2 { font-size: 14pt; margin-top: 1.5em; }\n"
      ".variable { border-top: 1px solid #999; padding: 0.4em 0; }\n"
      ".variable h3 { font-size: 12pt; margin: 0.3em 0; font-family: monospace; }\n"
      "table { border-collapse: collapse; margin: 0.3em 0; }\n"
      "th, td { border: 1px solid #bbb; padding: 0.15em 0.5em; text-align: left; vertical-align: top; }\n"
      "td.n { text-align: right; }\n"
      "dl { margin: 0.2em 0; } dt { float: left; clear: left; width: 9em; font-weight: bold; }\n"
      "dd { margin-left: 9.5em; }\n"
      "nav a { margin-right: 0.6em; font-family: monospace; }\n"
      "@media print {\n"
      "  body { margin: 0; font-size: 10pt; max-width: none; }\n"
      "  nav { display: none; }\n"
      "  .variable, table, li { page-break-inside: avoid; break-inside: avoid; }\n"
      "  h2 { page-break-after: avoid; break-after: avoid; }\n"
      "  a { color: inherit; text-decoration: none; }\n"
      "}\n"
      "</style>\n</head>\n<body>\n<h1>" +
      title +
      "</h1>\n<table>\n<tr><th>Version</th><th>Questions</th><th>Registered</th><th>Questionnaires</th>"
      "<th>SHA-256</th></tr>\n";
  for (const json& v : book["versions"])
    out += "<tr><td class=\"n\">" + Text(v["version"]) + "</td><td class=\"n\">" + Text(v["questions"]) + "</td><td>" +
           Escape(Text(v["registered"])) + "</td><td class=\"n\">" + Text(v["questionnaires"]) + "</td><td>" +
           Escape(Text(v["sha256"])) + "</td></tr>\n";
  out += "</table>\n<p>" + Text(book["questionnaires"]) + " questionnaires in all.</p>\n<nav>";
  // The link target and the `id` of the variable's block below must be built the same way, or the
  // links lead nowhere.
  for (const json& v : book["variables"])
    out += "<a href=\"#v-" + Escape(Text(v["name"])) + "\">" + Escape(Text(v["name"])) + "</a> ";
  out += "</nav>\n<h2>Variables</h2>\n";
  for (const json& v : book["variables"]) {
    out += "<div class=\"variable\" id=\"v-" + Escape(Text(v["name"])) + "\">\n<h3>" + Escape(Text(v["name"])) +
           "</h3>\n<dl>\n";
    // Only the text is escaped: it can hold words from the template, while the label is a fixed
    // word from Facts.
    for (const auto& [label, text] : Facts(v, all)) out += "<dt>" + label + "</dt><dd>" + Escape(text) + "</dd>\n";
    out += "</dl>\n";
    const json rows = CodeRows(v);
    if (!rows.empty()) {
      out += "<table>\n<tr><th>Code</th><th>Label</th><th>" +
             std::string(v["frequencies"].contains("chosen") ? "Chosen" : "Count") + "</th></tr>\n";
      for (const json& r : rows)
        out += "<tr><td class=\"n\">" + Text(r["code"]) + "</td><td>" + Escape(Text(r["label"])) +
               "</td><td class=\"n\">" + Text(r["count"]) + "</td></tr>\n";
      out += "</table>\n";
    }
    if (v.contains("classifier") && v["classifier"].contains("list")) {
      out += "<table>\n<tr><th>Code</th><th>Value of '" + Escape(Text(v["classifier"]["name"])) + "'</th></tr>\n";
      for (const json& r : v["classifier"]["list"])
        out += "<tr><td class=\"n\">" + Text(r["code"]) + "</td><td>" + Escape(Text(r["label"])) + "</td></tr>\n";
      out += "</table>\n";
    }
    out += "</div>\n";
  }
  if (!book["rules"].empty()) {
    // The list numbers itself from 1. That agrees with the rule numbers only because Build lists
    // the rules without gaps, starting at 1.
    out += "<h2>Rules</h2>\n<ol>\n";
    for (const json& r : book["rules"])
      out += "<li><strong>" + Escape(Text(r["message"])) + "</strong><br>when " + Escape(Text(r["when"])) + "</li>\n";
    out += "</ol>\n";
  }
  if (!book["changes"].empty()) {
    out += "<h2>Changes between versions</h2>\n";
    for (const json& c : book["changes"]) {
      out += "<h3>Version " + Text(c["from"]) + " to " + Text(c["to"]) + "</h3>\n<ul>\n";
      if (c["changes"].empty()) out += "<li>nothing the data shows</li>\n";
      for (const json& line : c["changes"]) out += "<li>" + Escape(Text(line)) + "</li>\n";
      out += "</ul>\n";
    }
  }
  out += "</body>\n</html>\n";
  return out;
}

}  // namespace codebook
