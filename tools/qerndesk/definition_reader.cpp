// The template definition (JSON) read into a TemplateDefinition: its
// questions with their types, flags, intervals, missing codes and jumps,
// and its rules, each checked as the handheld needs it.
#include "tools/qerndesk/definition_reader.h"

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "exchange/format.h"
#include "platform/text/text.h"
#include "tools/qerndesk/definition_checks.h"

namespace {

using namespace definition_checks;
using namespace exchange;

// Question types by their names in definitions.
struct TypeName {
  // Looked up with EqualsNoCase, so "singlechoice" in a definition finds SingleChoice.
  const char* name;
  QuestionType type;
};
// A new type must also be added to the error text in ReadQuestion, which spells these names out by
// hand.
constexpr TypeName typeNames[] = {{"SingleChoice", QuestionType::SingleChoice},
                                  {"Text", QuestionType::Text},
                                  {"Real", QuestionType::Real},
                                  {"MultipleChoice", QuestionType::MultipleChoice},
                                  {"Integer", QuestionType::Integer},
                                  {"YesNo", QuestionType::YesNo},
                                  {"YesNoDontKnow", QuestionType::YesNoDontKnow},
                                  {"Classifier", QuestionType::Classifier}};

// Rule operators by their names in rule texts.
struct OperatorName {
  // Matched as a whole and ignoring letter case: "Not Less" is found, "not  less" with two spaces
  // is not.
  const char* name;
  uint8_t code;
};
// Lookup goes by name, so the order of the entries does not matter. The codes do: ReadRule copies
// them into the condition as they stand here.
constexpr OperatorName operatorNames[] = {{"less", 1},
                                          {"greater", 2},
                                          {"not greater", 3},
                                          {"not less", 4},
                                          {"equal", 5},
                                          {"not equal", 6},
                                          {"(", 7},
                                          {")", 8},
                                          {"OR", 9},
                                          {"no answer", 10},
                                          {"is answered", 11},
                                          {"no answer in some", 12},
                                          {"some is answered", 13},
                                          {"in", 14},
                                          {"not in", 15}};

// Flag names in definitions, with their bits.
struct FlagName {
  // Used for the list form of "flags"; the letter form does not pass through this table.
  const char* name;
  QuestionFlag flag;
};
constexpr FlagName flagNames[] = {{"BlankAllowed", QuestionFlag::BlankAllowed},
                                  {"Key", QuestionFlag::Key},
                                  {"W", QuestionFlag::W},
                                  {"CarryOver", QuestionFlag::CarryOver},
                                  {"Comment", QuestionFlag::Comment},
                                  {"AutoKey", QuestionFlag::AutoKey}};

// Two spellings lead to the same result, a string of flag letters. A string is checked letter by
// letter and kept as written; a list of names is gathered into bits, which FlagLetters turns into
// letters. On every failure before that call `letters` stays empty.
bool ReadFlags(Checker& c, const json& q, const std::string& at, std::string& letters) {
  const json* v = Checker::Field(q, "flags");
  std::string where = Checker::At(at, "flags");
  letters.clear();
  if (!v) return true;
  if (v->is_string()) {
    const std::string& text = v->get_ref<const std::string&>();
    // The search tells letter cases apart, because K and k are two different flags. The first
    // foreign letter ends the reading.
    for (char ch : text) {
      if (std::string_view("NKWCTk").find(ch) == std::string_view::npos) {
        c.Error(where, std::string("'") + ch + "' is no flag letter (N K W C T k)");
        return false;
      }
    }
    // Repeated letters are not merged in this form, so they count towards the limit.
    if (text.size() > FlagsKeep) {
      c.Error(where, "at most " + std::to_string(FlagsKeep) + " letters fit");
      return false;
    }
    letters = text;
    return true;
  }
  if (!v->is_array()) {
    c.Error(where, "must be flag letters (\"NK\") or a list of flag names");
    return false;
  }
  // Names are combined with OR, so naming a flag twice changes nothing.
  uint32_t bits = 0;
  bool ok = true;
  for (size_t i = 0; i < v->size(); ++i) {
    const json& name = (*v)[i];
    bool found = false;
    // The is_string test has to come first: get_ref throws on a JSON value of another type. A
    // number in the list therefore ends as "not found" and gets the ordinary message.
    for (const FlagName& f : flagNames) {
      if (name.is_string() && EqualsNoCase(name.get_ref<const std::string&>(), f.name)) {
        bits |= f.flag;
        found = true;
      }
    }
    // The loop goes on after a bad name, so that one run reports all of them.
    if (!found) {
      c.Error(Checker::At(where, i), "must be one of BlankAllowed, Key, W, CarryOver, Comment, AutoKey");
      ok = false;
    }
  }
  // AutoKey is a kind of key.
  if (bits & QuestionFlag::AutoKey) bits |= QuestionFlag::Key;
  // After a bad name FlagLetters is not called, and no letters are made from the names that were
  // good.
  return ok && FlagLetters(bits, letters);
}

bool ReadIntervals(Checker& c, const json& q, const char* key, const std::string& at, bool navigation,
                   std::vector<IntervalDefinition>& out) {
  // Serves both interval lists of a number question. `navigation` decides about "next": there it
  // is required and must name a target, in "ranges" it is refused.
  const json* list = Checker::Field(q, key);
  // No list is no error and leaves `out` as it was. ReadMissingCodes later takes empty valid
  // ranges to mean that any number may be entered.
  if (!list) return true;
  std::string where = Checker::At(at, key);
  if (!list->is_array()) {
    c.Error(where, "must be a list of intervals");
    return false;
  }
  bool ok = true;
  for (size_t i = 0; i < list->size(); ++i) {
    const json& r = (*list)[i];
    std::string ra = Checker::At(where, i);
    if (!c.Object(r, ra, {"from", "to", "next"})) {
      ok = false;
      continue;
    }
    IntervalDefinition interval;
    // Both bounds are read, so that both are reported when both are wrong.
    const bool from = c.Float(r, "from", ra, interval.from, true);
    const bool to = c.Float(r, "to", ra, interval.to, true);
    bool fine = from && to;
    // One bound may be left out: {"from": 5} means 5 and above. An interval with neither would
    // admit everything, so it is refused.
    if (fine && !interval.from && !interval.to) {
      c.Error(ra, "an interval needs at least one bound");
      fine = false;
    }
    // Equal bounds pass, which is how a single value is written: from 99 to 99 admits just 99.
    if (fine && interval.from && interval.to && *interval.from > *interval.to) {
      c.Error(ra, "from is above to");
      fine = false;
    }
    if (navigation) {
      fine = c.Item(r, "next", ra, interval.navItemCode) && fine;
      // Code 0 stands for "no target", so a "next" that is present but comes out as 0 leads
      // nowhere and is refused here.
      if (Checker::Field(r, "next") && interval.navItemCode == 0) {
        c.Error(Checker::At(ra, "next"), "must name a question or \"end\"");
        fine = false;
      } else if (!Checker::Field(r, "next")) {
        c.Error(Checker::At(ra, "next"), "is missing");
        fine = false;
      }
    } else if (Checker::Field(r, "next")) {
      c.Error(Checker::At(ra, "next"), "belongs in \"navigation\", not in \"ranges\"");
      fine = false;
    }
    // A faulty interval is still stored, so that later checks can go on and report more. The
    // result, not the contents of `out`, says whether the list was sound.
    ok = ok && fine;
    out.push_back(interval);
  }
  return ok;
}

// Tells the two keys apart by their first letter, as the loops over "dont_know" and "refused" do;
// a third key beginning with another letter would be taken for "refused".
std::string MissingName(const char* key) { return key[0] == 'd' ? "don't know" : "refused"; }

// "dont_know": CODE and "refused": CODE on a question: answers it can be
// given (an alternative's code, a number in its valid intervals), never the
// same for both; and the alternatives marked so, once each.
bool ReadMissingCodes(Checker& c, const json& q, const std::string& at, QuestionDefinition& out) {
  // The code lists may already hold codes, put there by marked alternatives in ReadQuestion. The
  // question's own code is checked and added, then each list is sorted and searched for doubles,
  // and at last the two lists are compared.
  bool ok = true;
  const bool choices = HasAlternatives(out.type);
  // What an array file's Float carries exactly.
  constexpr int64_t MaxExactWhole = 16777216;
  for (const char* key : {"dont_know", "refused"}) {
    // A reference, so sorting and erasing below change the question itself.
    std::vector<int32_t>& codes = key[0] == 'd' ? out.dontKnowCodes : out.refusedCodes;
    const std::string where = Checker::At(at, key);
    const json* v = Checker::Field(q, key);
    if (v) {
      // A float has 24 significant bits: 16777216 is held exactly, but 16777217 would come back as
      // 16777216. The limit also keeps the comparison with the float interval bounds below exact.
      int64_t code = 0;
      if (IsType(out.type, QuestionType::Text)) {
        c.Error(where, "a text question has no codes; only choice, number and classifier questions name one");
        ok = false;
      } else if (!c.IntegerValue(*v, where, -MaxExactWhole, MaxExactWhole, code)) {
        ok = false;
      } else if (choices) {
        // Checked against the alternatives read so far. With none on the question, every code
        // fails and the message lists "none".
        bool listed = false;
        for (const AlternativeDefinition& a : out.alternatives) listed = listed || a.kod == code;
        if (!listed) {
          std::string known;
          for (const AlternativeDefinition& a : out.alternatives)
            known += (known.empty() ? "" : ", ") + std::to_string(a.kod);
          c.Error(where, std::to_string(code) + " is not the code of one of its alternatives (" +
                             (known.empty() ? std::string("none") : known) + ")");
          ok = false;
        } else {
          codes.push_back(static_cast<int32_t>(code));
        }
      } else {
        // Without valid ranges any code within the limit passes. Classifier questions come this
        // way too, as they have neither alternatives nor ranges.
        bool inside = out.validRanges.empty();
        // One admitting interval is enough, and bounds are inclusive. With the ranges 0 to 10 and
        // 99 to 99, code 99 passes by the second; 98 is above the first and below the second, so
        // it is refused.
        for (const IntervalDefinition& r : out.validRanges)
          inside = inside || ((!r.from || *r.from <= code) && (!r.to || code <= *r.to));
        if (!inside) {
          c.Error(where, std::to_string(code) +
                             " lies outside the question's valid intervals, so it cannot be entered; add it to "
                             "\"ranges\"");
          ok = false;
        } else {
          codes.push_back(static_cast<int32_t>(code));
        }
      }
    }
    // Sorting is needed twice: adjacent_find sees only neighbouring equals, and the binary_search
    // after the loop needs the refused codes in order.
    std::sort(codes.begin(), codes.end());
    // Several alternatives with different codes may carry the same mark, so {8, 9} is fine. {9, 9}
    // arises when alternative 9 is marked and the question names 9 as well.
    if (std::adjacent_find(codes.begin(), codes.end()) != codes.end()) {
      c.Error(where, "the " + MissingName(key) + " code is given twice (on the question and on its alternative)");
      ok = false;
      // With doubles removed, the comparison of the two lists reports a shared code once.
      codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
    }
  }
  for (int32_t code : out.dontKnowCodes)
    if (std::binary_search(out.refusedCodes.begin(), out.refusedCodes.end(), code)) {
      c.Error(Checker::At(at, "refused"), "code " + std::to_string(code) + " cannot be both don't know and refused");
      ok = false;
    }
  return ok;
}

// Targets to check once the number of questions is known.
struct PendingTarget {
  // A copy of the code, not a pointer into the question, because the question is moved into the
  // template before the targets are checked.
  uint16_t target;
  int number;  // the question it belongs to (1 up)
  std::string at;
};

bool ReadQuestion(Checker& c, const json& q, const std::string& at, int number, QuestionDefinition& out,
                  std::vector<PendingTarget>& targets) {
  // Fills `out` from one question and queues its jump targets for a later check. The type comes
  // first, since it decides which of the other fields are allowed. `out` may be partly filled when
  // the result is false.
  if (!c.Object(q, at,
                {"type", "text", "comment", "flags", "alternatives", "ranges", "navigation", "classifier", "jump",
                 "blankJump", "variable", "dont_know", "refused"}))
    return false;
  bool ok = true;
  const json* type = Checker::Field(q, "type");
  bool typed = false;
  if (!type) {
    c.Error(Checker::At(at, "type"), "is missing");
  } else {
    for (const TypeName& t : typeNames) {
      if (type->is_string() && EqualsNoCase(type->get_ref<const std::string&>(), t.name)) {
        out.type = TypeCode(t.type);
        typed = true;
      }
    }
    if (!typed)
      c.Error(Checker::At(at, "type"),
              "must be one of SingleChoice, Text, Real, MultipleChoice, Integer, YesNo, YesNoDontKnow, Classifier");
  }
  // Text, comment, flags and jumps do not depend on the type, so they are read even when it is
  // wrong. In these lines the call stands left of `&& ok`; the other way round, an earlier error
  // would skip the reading and hide further errors.
  ok = typed;
  ok = c.Text(q, "text", at, QuestionTextKeep, false, out.text) && ok;
  ok = c.Text(q, "comment", at, QuestionCommentKeep, false, out.comment) && ok;
  ok = ReadFlags(c, q, at, out.flags) && ok;
  for (const char* key : {"jump", "blankJump"}) {
    // First letter again: 'j' is "jump", otherwise "blankJump".
    uint16_t& field = key[0] == 'j' ? out.jump : out.blankJump;
    ok = c.Item(q, key, at, field) && ok;
    targets.push_back({field, number, Checker::At(at, key)});
  }
  // Whether alternatives, ranges or a classifier belong here cannot be judged without a type, so
  // reading stops instead of adding misleading messages.
  if (!typed) return false;

  const json* alternatives = Checker::Field(q, "alternatives");
  if (alternatives && !HasAlternatives(out.type)) {
    c.Error(Checker::At(at, "alternatives"),
            "only SingleChoice, MultipleChoice, YesNo and YesNoDontKnow questions have alternatives");
    ok = false;
  } else if (alternatives && !alternatives->is_array()) {
    c.Error(Checker::At(at, "alternatives"), "must be a list");
    ok = false;
  } else if (alternatives) {
    // Codes already used in this question.
    std::set<int64_t> codes;
    for (size_t i = 0; i < alternatives->size(); ++i) {
      const json& a = (*alternatives)[i];
      std::string aa = Checker::At(Checker::At(at, "alternatives"), i);
      if (!c.Object(a, aa, {"code", "name", "textFlag", "next", "dont_know", "refused"})) {
        ok = false;
        continue;
      }
      AlternativeDefinition alt;
      int64_t code = 0, textFlag = 0;
      // Codes an answer can hold: a multiple-choice answer keeps the codes 1 to
      // 512, and a single-choice code of 65535 is the array file's "no answer".
      const bool multiple = IsType(out.type, QuestionType::MultipleChoice);
      // Types other than the two choice types may use the whole 16-bit range, 0 to 65535.
      const int64_t lowest = multiple ? 1 : 0;
      const int64_t highest = multiple                                       ? MaxMultipleChoiceCode
                              : IsType(out.type, QuestionType::SingleChoice) ? MaxSingleChoiceCode
                                                                             : 65535;
      bool fine = c.Integer(a, "code", aa, lowest, highest, true, code);
      // insert gives false in `second` when the code is already there. `fine` is tested first, so
      // a code that could not be read is not also called a duplicate.
      if (fine && !codes.insert(code).second) {
        c.Error(Checker::At(aa, "code"), "code " + std::to_string(code) + " is given twice");
        fine = false;
      }
      // Two limits apply: a name over AlternativeNameLimit is for c.Text to refuse, one that
      // merely exceeds AlternativeNameKeep is accepted with a warning.
      fine = c.Text(a, "name", aa, AlternativeNameLimit, false, alt.name) && fine;
      if (alt.name.size() > AlternativeNameKeep)
        c.Warn(Checker::At(aa, "name"), std::to_string(alt.name.size()) + " bytes; the handheld keeps the first " +
                                            std::to_string(AlternativeNameKeep));
      fine = c.Integer(a, "textFlag", aa, 0, 2, false, textFlag) && fine;
      // Just a warning: the flag is still stored with the alternative below.
      if (textFlag != 0 && !IsType(out.type, QuestionType::SingleChoice))
        c.Warn(Checker::At(aa, "textFlag"), "only a SingleChoice alternative asks for a comment; ignored");
      fine = c.Item(a, "next", aa, alt.navItemCode) && fine;
      targets.push_back({alt.navItemCode, number, Checker::At(aa, "next")});
      // "dont_know": true marks the alternative's code as the answer "don't know".
      for (const char* key : {"dont_know", "refused"}) {
        // Marks go into the same lists as the question's own codes, so ReadMissingCodes can find
        // doubles and conflicts between them. A mark of false equals no mark.
        const json* mark = Checker::Field(a, key);
        if (!mark) continue;
        if (!mark->is_boolean()) {
          c.Error(Checker::At(aa, key), "must be true or false (the alternative's code is the " + MissingName(key) +
                                            " code); a question names its code with \"" + key + "\": CODE");
          fine = false;
        } else if (mark->get<bool>()) {
          (key[0] == 'd' ? out.dontKnowCodes : out.refusedCodes).push_back(static_cast<int32_t>(code));
        }
      }
      // The ranges given to c.Integer, 0 to 65535 and 0 to 2, are what lets these casts keep the
      // value.
      alt.kod = static_cast<uint16_t>(code);
      alt.textFlag = static_cast<uint8_t>(textFlag);
      out.alternatives.push_back(alt);
      ok = ok && fine;
    }
    if (out.alternatives.size() > 0xFFFF) {
      c.Error(Checker::At(at, "alternatives"), "too many alternatives");
      ok = false;
    }
  }

  bool ranged = IsType(out.type, QuestionType::Real) || IsType(out.type, QuestionType::Integer);
  for (const char* key : {"ranges", "navigation"}) {
    if (Checker::Field(q, key) && !ranged) {
      c.Error(Checker::At(at, key), "only Integer and Real questions have intervals");
      ok = false;
    }
  }
  if (ranged) {
    // Fills validRanges, against which ReadMissingCodes then tests the codes.
    ok = ReadIntervals(c, q, "ranges", at, false, out.validRanges) && ok;
    ok = ReadIntervals(c, q, "navigation", at, true, out.navigationRanges) && ok;
    for (size_t i = 0; i < out.navigationRanges.size(); ++i)
      targets.push_back({out.navigationRanges[i].navItemCode, number,
                         Checker::At(Checker::At(Checker::At(at, "navigation"), i), "next")});
  }

  // Has to follow the alternatives and the ranges: run earlier, it would refuse every choice code
  // as unlisted and accept numbers outside the valid intervals.
  ok = ReadMissingCodes(c, q, at, out) && ok;

  if (IsType(out.type, QuestionType::Classifier)) {
    ok = c.Text(q, "classifier", at, ClassifierNameKeep, true, out.classifier) && ok;
    // Asked only while the question has no error so far; otherwise it is refused already.
    if (ok && out.classifier.empty()) {
      c.Error(Checker::At(at, "classifier"), "must not be empty");
      ok = false;
    }
  } else if (Checker::Field(q, "classifier")) {
    c.Error(Checker::At(at, "classifier"), "only Classifier questions name a classifier");
    ok = false;
  }
  return ok;
}

bool ReadRule(Checker& c, const json& r, const std::string& at, int questionCount, RuleDefinition& out) {
  // `questionCount` must be the final number of questions, since conditions refer to questions by
  // number.
  if (!c.Object(r, at, {"status", "message", "conditions"})) return false;
  int64_t status = 0;
  // The range check lets 1 through, so it is excluded separately. Without a "status" the rule gets
  // 0.
  bool ok = c.Integer(r, "status", at, 0, 2, false, status);
  if (ok && status == 1) {
    c.Error(Checker::At(at, "status"), "must be 0 or 2");
    ok = false;
  }
  out.status = static_cast<uint8_t>(status);
  ok = c.Text(r, "message", at, RuleMessageKeep, false, out.message) && ok;
  const json* conditions = Checker::Field(r, "conditions");
  // A rule without conditions is accepted.
  if (!conditions) return ok;
  std::string ca = Checker::At(at, "conditions");
  if (!conditions->is_array()) {
    c.Error(ca, "must be a list");
    return false;
  }
  for (size_t i = 0; i < conditions->size(); ++i) {
    const json& j = (*conditions)[i];
    std::string ja = Checker::At(ca, i);
    if (!c.Object(j, ja, {"item", "item2", "operator", "value", "values"})) {
      ok = false;
      continue;
    }
    ConditionDefinition cond;
    int64_t item = 0, item2 = 0;
    // The limits are those of int16_t, to which both numbers are cast when the condition is
    // stored.
    bool fine = c.Integer(j, "item", ja, -32768, 32767, false, item);
    fine = c.Integer(j, "item2", ja, -32768, 32767, false, item2) && fine;
    // With 5 questions, item 6 or -1 gives this warning and is kept as written. 0 passes silently,
    // being also the value when "item" is left out.
    if (fine && item != 0 && (item < 1 || item > questionCount))
      c.Warn(Checker::At(ja, "item"), "names no question; the rule never fires");
    const json* op = Checker::Field(j, "operator");
    bool known = false;
    if (!op) {
      c.Error(Checker::At(ja, "operator"), "is missing");
    } else if (op->is_string()) {
      for (const OperatorName& o : operatorNames) {
        if (EqualsNoCase(op->get_ref<const std::string&>(), o.name)) {
          cond.op = o.code;
          known = true;
        }
      }
      if (!known) c.Error(Checker::At(ja, "operator"), "is no operator name (less, greater, ..., in, not in)");
    } else {
      // A number is taken as the operator code itself without a look into operatorNames: 5 and
      // "equal" give the same condition. 255 is the most that uint8_t holds.
      int64_t code = 0;
      known = c.IntegerValue(*op, Checker::At(ja, "operator"), 0, 255, code);
      cond.op = static_cast<uint8_t>(code);
    }
    fine = known && fine;
    // A condition without "value" gets 0 and cannot be told from one that says 0.
    std::optional<float> value;
    fine = c.Float(j, "value", ja, value, true) && fine;
    cond.value = value.value_or(0);
    const json* values = Checker::Field(j, "values");
    if (values && !values->is_array()) {
      c.Error(Checker::At(ja, "values"), "must be a list of whole numbers");
      fine = false;
    } else if (values) {
      // 0x7FFF is 32767. An overlong list is still read through, so that bad entries in it are
      // reported too.
      if (values->size() > 0x7FFF) {
        c.Error(Checker::At(ja, "values"), "too many values");
        fine = false;
      }
      for (size_t v = 0; v < values->size(); ++v) {
        int64_t listed = 0;
        if (c.IntegerValue((*values)[v], Checker::At(Checker::At(ja, "values"), v), 0, 65535, listed))
          cond.values.push_back(static_cast<uint16_t>(listed));
        else
          fine = false;
      }
    }
    cond.itemCode = static_cast<int16_t>(item);
    cond.itemCode2 = static_cast<int16_t>(item2);
    out.conditions.push_back(cond);
    ok = ok && fine;
  }
  if (out.conditions.size() > 0xFFFF) {
    c.Error(ca, "too many conditions");
    ok = false;
  }
  return ok;
}

}  // namespace

bool ReadTemplateDefinition(std::string_view text, int codePage, const TemplateOverrides& overrides,
                            TemplateDefinition& out, Diagnostics& d) {
  // Errors collect in `d` through the checker, and reading continues past most of them, so the
  // user sees many at once. The verdict is c.Failed() at the end, which is why the results of the
  // readers called here go unused.
  json root;
  if (!Parse(text, root, d)) return false;
  Checker c(codePage, d);
  // Clears what the caller had in `out`. When the text does not parse, this is not reached and
  // `out` stays untouched.
  out = TemplateDefinition();
  if (!c.Object(root, "", {"name", "version", "palmUser", "language", "questions", "rules"})) return false;
  // The language of the labels the store's exports add; the file does not carry it.
  if (const json* language = Checker::Field(root, "language")) {
    // A value that is not a string becomes an empty one and so gets the same message as an unknown
    // language.
    std::string l = language->is_string() ? language->get<std::string>() : std::string();
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // bytes of UTF-8 letters can be where char is signed.
    for (char& ch : l) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (l != "english" && l != "russian" && l != "ukrainian" && l != "german")
      c.Error("language", "must be English, Russian, Ukrainian or German");
  }
  c.Text(root, "name", "", TemplateNameKeep, true, out.name);
  // Left out once anything has failed, so that a name already refused above does not get a second
  // message.
  if (Checker::Field(root, "name") && out.name.empty() && !c.Failed()) c.Error("name", "must not be empty");

  // The highest version applies when neither the command line nor the definition gives one.
  int64_t version = TemplateMaxVersion;
  if (overrides.version) {
    version = *overrides.version;
    // The override is unsigned, so the upper bound is the only one to test. The definition's own
    // "version" is not read in this case.
    if (version > TemplateMaxVersion) c.Error("--version", "must be from 0 to " + std::to_string(TemplateMaxVersion));
  } else {
    c.Integer(root, "version", "", 0, TemplateMaxVersion, false, version);
  }
  out.version = static_cast<uint16_t>(version);

  if (overrides.palmUser) {
    // The length is tested after conversion, because the limit counts bytes in the code page: a
    // Cyrillic letter takes two bytes in UTF-8 but one in code page 1251.
    if (!c.Convert(*overrides.palmUser, "--palm-user", out.palmUser)) {
    } else if (out.palmUser.size() > TemplateUserKeep) {
      c.Error("--palm-user", "at most " + std::to_string(TemplateUserKeep) + " bytes fit");
    }
  } else {
    c.Text(root, "palmUser", "", TemplateUserKeep, false, out.palmUser);
  }

  // Jumps may lead forward to questions not read yet, so targets are gathered here and checked
  // after the last question.
  std::vector<PendingTarget> targets;
  const json* questions = Checker::Field(root, "questions");
  if (questions && !questions->is_array()) {
    c.Error("questions", "must be a list");
  } else if (questions) {
    if (questions->size() > static_cast<size_t>(MaxQuestions))
      c.Error("questions", "at most " + std::to_string(MaxQuestions) + " questions fit a template");
    for (size_t i = 0; i < questions->size(); ++i) {
      QuestionDefinition q;
      ReadQuestion(c, (*questions)[i], Checker::At("questions", i), static_cast<int>(i) + 1, q, targets);
      // Stored even when ReadQuestion failed. Dropping it would shift the numbers of all later
      // questions and lower the count, and sound jumps and rules would then be reported as wrong.
      out.questions.push_back(std::move(q));
    }
  }
  int count = static_cast<int>(out.questions.size());
  for (const PendingTarget& t : targets) c.CheckTarget(t.target, t.number, count, t.at);
  if (out.version < 4) {
    for (size_t i = 0; i < out.questions.size(); ++i) {
      const QuestionDefinition& q = out.questions[i];
      // One message per question, even when both jumps are set. The "next" targets of alternatives
      // and intervals are not part of this test.
      if (q.jump || q.blankJump)
        c.Error(Checker::At("questions", i),
                "jumps need file version 4 (this file is version " + std::to_string(out.version) + ")");
    }
  }

  // Rules come last because ReadRule needs the number of questions.
  const json* rules = Checker::Field(root, "rules");
  if (rules && !rules->is_array()) {
    c.Error("rules", "must be a list");
  } else if (rules) {
    for (size_t i = 0; i < rules->size(); ++i) {
      RuleDefinition r;
      ReadRule(c, (*rules)[i], Checker::At("rules", i), count, r);
      out.rules.push_back(std::move(r));
    }
  }
  // False if anything failed along the way; `out` then holds whatever could be read and must not
  // be written to a file.
  return !c.Failed();
}
