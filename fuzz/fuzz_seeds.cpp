// The definitions the fuzz corpora start from.
#include "fuzz/fuzz_seeds.h"

#include "exchange/testing/definition_parts.h"

namespace fuzz {

namespace {

// The fourth text is built from the question's own, so "Age" comes with "About Age".
exchange::QuestionDefinition Ask(uint8_t type, const std::string& text, const std::string& flags) {
  return testdefs::QuestionDef(type, text, flags, "About " + text);
}

using testdefs::Alt;

}  // namespace

// The array reader target decodes with the questions built here, so a changed type or order also
// changes which array files match.
exchange::TemplateDefinition EveryTypeTemplate(const std::string& palmUser, uint16_t version) {
  exchange::TemplateDefinition t;
  t.palmUser = palmUser;
  t.version = version;
  t.name = "Every type";
  auto single = Ask(1, "Where do you live?", "N");
  single.alternatives = {Alt(1, "Town", 1, 3), Alt(2, "Village", 2, 6000), Alt(3, "Elsewhere")};
  single.jump = 2;
  auto text = Ask(2, "Remarks", "T");
  text.validRanges = {{1.0f, 40.0f, 0}};
  auto real = Ask(3, "Height", "W");
  // An interval may leave a bound out: the second one here has only its upper bound, 3.0.
  real.validRanges = {{0.5f, 2.5f, 0}, {std::nullopt, 3.0f, 0}};
  real.navigationRanges = {{2.0f, std::nullopt, 6}};
  auto multiple = Ask(5, "Which of these?", "C");
  // The codes have gaps, so a code cannot pass for a place in the list: "Twelve" stands third but
  // has code 12.
  multiple.alternatives = {Alt(1, "One"), Alt(9, "Nine"), Alt(12, "Twelve", 0, 7)};
  auto integer = Ask(6, "Age", "kN");
  integer.validRanges = {{0.0f, 120.0f, 0}};
  integer.navigationRanges = {{std::nullopt, 17.0f, 8}};
  integer.blankJump = 8;
  auto yesNo = Ask(7, "Do you work?", "");
  yesNo.alternatives = {Alt(1, "Yes", 0, 8), Alt(2, "No")};
  auto dontKnow = Ask(8, "Will you move?", "K");
  dontKnow.alternatives = {Alt(1, "Yes"), Alt(2, "No"), Alt(3, "Don't know")};
  auto classifier = Ask(20, "Settlement", "");
  // Must stay the name that SettlementsClassifier gives, since the two are spelled separately.
  classifier.classifier = "Settlements";
  // The conditions below refer to questions by place in this list, counted from 1: 5 is "Age".
  // Reordering the list would point them at other questions.
  t.questions = {single, text, real, multiple, integer, yesNo, dontKnow, classifier};

  exchange::RuleDefinition rule;
  rule.status = 2;
  // Question, second question, operator, value, listed values.
  const exchange::ConditionDefinition c{1, 0, 3, 2.5f, {1, 2}}, d{5, 3, 1, 18.0f, {}};
  rule.conditions = {c, d};
  rule.message = "Check the place and the age";
  exchange::RuleDefinition soft = rule;
  soft.status = 0;
  soft.conditions = {d};
  soft.message = "Young";
  t.rules = {rule, soft};
  return t;
}

exchange::ClassifierDefinition SettlementsClassifier(int entries) {
  exchange::ClassifierDefinition c;
  c.name = "Settlements";
  // Codes are ten times the place, so three entries get 10, 20 and 30; a count of zero leaves the
  // classifier empty.
  for (int i = 1; i <= entries; ++i) c.entries.push_back({i * 10, "Settlement " + std::to_string(i)});
  return c;
}

}  // namespace fuzz
