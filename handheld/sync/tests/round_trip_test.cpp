// A definition written by the exchange writer, imported and loaded comes back
// as the same template: questions, alternatives, intervals, jumps, flags and
// rules.
#include <algorithm>
#include <cmath>

#include "handheld/engine/template.h"
#include "handheld/shell/testing/handover_report_testing.h"
#include "handheld/store/schema.h"
#include "handheld/sync/import.h"
#include "handheld/sync/template_file.h"
#include "handheld/sync/tests/import_testing.h"
#include "platform/device/device.h"

namespace {

using namespace testdefs;
using exchange::TemplateDefinition;

// The question index a jump code of question `from` should load as.
int32_t Target(uint16_t code, int32_t from, int32_t count) {
  // Codes count questions from 1 and loaded targets from 0, with -1 for no jump. With 9 questions,
  // code 3 in the first question gives 2.
  if (code == 0) return -1;
  // The end of the questionnaire loads as `count`, one past the last index, so it stays distinct
  // from the -1 of no jump.
  if (code == EndOfQuestionnaire) return count;
  int32_t index = code - 1;
  // A backward or out-of-range target is dropped, but a jump to the question itself is kept: code
  // 3 at index 2 gives 2, code 1 at index 1 gives -1.
  return index >= count || index < from ? -1 : index;
}

// Loaded bounds are compared as doubles, so the float is widened and rounded to hundredths first:
// 0.1f would otherwise carry its float error into the comparison. A missing bound becomes `open`.
double Bound(const std::optional<float>& value, double open) {
  return value ? std::round(static_cast<double>(*value) * 100) / 100 : open;
}

// `classifiers` must be in the order in which the import numbered them, because a position in it
// predicts a question type. The size checks are ASSERTs since the loops index both sides; a
// failing one leaves only this function, and the calling test goes on.
void ExpectSame(const TemplateDefinition& d, const Template& t, const std::vector<std::string>& classifiers) {
  ASSERT_EQ(t.questionCount(), static_cast<int32_t>(d.questions.size()));
  EXPECT_EQ(t.name, AnsiToWide(d.name));
  const int32_t n = t.questionCount();
  for (int32_t i = 0; i < n; ++i) {
    SCOPED_TRACE(i);
    const exchange::QuestionDefinition& dq = d.questions[static_cast<size_t>(i)];
    const Question& q = t.questions[static_cast<size_t>(i)];
    EXPECT_EQ(q.itemCode, i + 1);
    EXPECT_EQ(q.text, AnsiToWide(dq.text));
    EXPECT_EQ(q.comment, AnsiToWide(dq.comment));
    EXPECT_EQ(q.flags, exchange::FlagBits(dq.flags));
    EXPECT_EQ(q.blankJump, Target(dq.blankJump, i, n));
    EXPECT_EQ(q.jump, Target(dq.jump, i, n));
    if (exchange::HasClassifier(dq.type)) {
      auto found = std::find(classifiers.begin(), classifiers.end(), dq.classifier);
      ASSERT_NE(found, classifiers.end());
      // A classifier question loads with its classifier's key in place of the type from the file:
      // the second name in `classifiers` gives 22.
      EXPECT_EQ(q.type, 21 + (found - classifiers.begin()));
    } else {
      EXPECT_EQ(q.type, dq.type);
    }
    auto alternatives = dq.alternatives;
    // Loaded alternatives are expected in `kod` order whatever the order in the definition, so a
    // copy is sorted: 3, 1, 2 is compared as 1, 2, 3.
    std::stable_sort(alternatives.begin(), alternatives.end(),
                     [](const auto& a, const auto& b) { return a.kod < b.kod; });
    ASSERT_EQ(q.alternatives.size(), exchange::HasAlternatives(dq.type) ? alternatives.size() : 0u);
    for (size_t a = 0; a < q.alternatives.size(); ++a) {
      EXPECT_EQ(q.alternatives[a].kod, alternatives[a].kod);
      // Names are expected cut to 80 characters; shorter ones pass through `substr` whole.
      EXPECT_EQ(q.alternatives[a].name, AnsiToWide(alternatives[a].name.substr(0, 80)));
      EXPECT_EQ(q.alternatives[a].textFlag, dq.type == 1 ? alternatives[a].textFlag : 0);
      EXPECT_EQ(q.alternatives[a].navItemCode, alternatives[a].navItemCode);
      EXPECT_EQ(q.alternatives[a].navTarget, Target(alternatives[a].navItemCode, i, n));
    }
    // For other types the expected size is 0 even if the definition holds intervals, and the loops
    // below then do not run.
    bool ranges = dq.type == 3 || dq.type == 6;
    ASSERT_EQ(q.validRanges.size(), ranges ? dq.validRanges.size() : 0u);
    for (size_t r = 0; r < q.validRanges.size(); ++r) {
      EXPECT_DOUBLE_EQ(q.validRanges[r].from, Bound(dq.validRanges[r].from, -1e9));
      EXPECT_DOUBLE_EQ(q.validRanges[r].to, Bound(dq.validRanges[r].to, 1e9));
    }
    ASSERT_EQ(q.navigationRanges.size(), ranges ? dq.navigationRanges.size() : 0u);
    for (size_t r = 0; r < q.navigationRanges.size(); ++r) {
      EXPECT_DOUBLE_EQ(q.navigationRanges[r].from, Bound(dq.navigationRanges[r].from, -1e9));
      EXPECT_DOUBLE_EQ(q.navigationRanges[r].to, Bound(dq.navigationRanges[r].to, 1e9));
      // The code is kept as written even where its target is dropped: code 1 in the second
      // question stays 1 while `navTarget` is -1.
      EXPECT_EQ(q.navigationRanges[r].navItemCode, dq.navigationRanges[r].navItemCode);
      EXPECT_EQ(q.navigationRanges[r].navTarget, Target(dq.navigationRanges[r].navItemCode, i, n));
    }
  }
  ASSERT_EQ(t.ruleCount(), static_cast<int32_t>(d.rules.size()));
  for (size_t r = 0; r < d.rules.size(); ++r) {
    SCOPED_TRACE("rule " + std::to_string(r));
    const LogicalRule& rule = t.rules[r];
    EXPECT_EQ(rule.ruleKod, static_cast<int32_t>(r + 1));
    EXPECT_EQ(rule.message, AnsiToWide(d.rules[r].message));
    ASSERT_EQ(rule.conditions.size(), d.rules[r].conditions.size());
    for (size_t c = 0; c < rule.conditions.size(); ++c) {
      const exchange::ConditionDefinition& dc = d.rules[r].conditions[c];
      const RuleCondition& rc = rule.conditions[c];
      // The rule's number sits above the low 16 bits and the condition's index within them: the
      // second condition of the first rule is 65537, the first of the second rule 131072.
      EXPECT_EQ(rc.condKod, static_cast<int32_t>(c + (r + 1) * 65536));
      // Item codes outside 1 to n, 0 included, mean no question and load as -1.
      EXPECT_EQ(rc.question, dc.itemCode >= 1 && dc.itemCode <= n ? dc.itemCode - 1 : -1);
      EXPECT_EQ(rc.question2, dc.itemCode2 >= 1 && dc.itemCode2 <= n ? dc.itemCode2 - 1 : -1);
      EXPECT_EQ(rc.op, dc.op);
      EXPECT_DOUBLE_EQ(rc.value, std::round(static_cast<double>(dc.value) * 100) / 100);
      ASSERT_EQ(rc.values.size(), dc.values.size());
      for (size_t v = 0; v < rc.values.size(); ++v) EXPECT_EQ(rc.values[v], dc.values[v]);
    }
  }
}

TEST_F(ImportTest, WrittenImportedAndLoadedGivesTheSameTemplate) {
  TemplateDefinition d;
  d.name = "Caf\xE9 survey";  // code page 1252
  auto q1 = Ask(1, "Where do you live? \"Quoted\" and 'quoted'", "NT");
  q1.alternatives = {Alt(3, "Elsewhere", 2, 1), Alt(1, "Town", 1, 4), Alt(2, std::string(110, 'v'), 0, 6000)};
  q1.blankJump = 6000;
  q1.jump = 3;
  // 454 characters, with the letter changing after 254, so that a long text must come back
  // complete and in order.
  auto q2 = Ask(6, std::string(254, 'a') + std::string(200, 'b'), "kN");
  q2.comment = "years";
  q2.validRanges = {Interval(0, 17.25f), Interval(18, std::nullopt), Interval(std::nullopt, -5)};
  q2.navigationRanges = {Interval(0, 17.25f, 5), Interval(std::nullopt, -100, 1)};
  q2.jump = 1;  // backward: dropped at load
  auto q3 = Ask(3, "Weight", "C");
  q3.validRanges = {Interval(0.5f, 300.75f)};
  q3.blankJump = 3;  // to itself
  auto q4 = Ask(7, "Married?", "W");
  q4.alternatives = {Alt(1, "Yes", 2, 6), Alt(2, "No", 1, 5)};
  auto q5 = Ask(8, "Happy?", "");
  q5.alternatives = {Alt(1, "Yes"), Alt(2, "No"), Alt(3, "Don't know", 1, 6000)};
  auto q6 = Ask(5, "Which pets?", "N");
  q6.alternatives = {Alt(1, "Cat", 1), Alt(2, "Dog", 2), Alt(5, "Fish")};
  auto q7 = Ask(2, "Notes", "T");
  q7.validRanges = {Interval(1, 2)};  // a Text question keeps no ranges
  auto q8 = Ask(25, "Region", "N");
  q8.classifier = "Regions";
  auto q9 = Ask(20, "Town", "");
  q9.classifier = "Towns";
  q9.jump = 77;  // no such question
  d.questions = {q1, q2, q3, q4, q5, q6, q7, q8, q9};

  exchange::RuleDefinition r1, r2;
  r1.status = 0;
  r1.message = "Too young to be married";
  exchange::ConditionDefinition c1, c2, c3;
  c1.itemCode = 2;
  c1.op = 2;
  c1.value = 18;
  c2.itemCode = 4;
  c2.op = 1;
  c2.value = 1;
  c2.values = {1};
  r1.conditions = {c1, c2};
  r2.status = 2;
  r2.message = "Pets and region";
  c3.itemCode = 6;
  c3.itemCode2 = 8;
  c3.op = 9;
  c3.value = -2.5f;
  c3.values = {1, 2, 5};
  r2.conditions = {c3};
  d.rules = {r1, r2};

  auto towns = Classifier("Towns", 2);
  auto regions = Classifier("Regions", 2);
  Put("towns.cls", towns);
  Put("regions.cls", regions);
  Put("survey.tmt", d);
  // Listed before the import, which numbers classifiers in listing order and deletes the files
  // once it succeeds.
  std::vector<std::string> classifiers;
  for (const FoundFile& f : FindFiles(std::u16string(SyncFolder) + u"*.cls"))
    classifiers.push_back(f.name == u"towns.cls" ? "Towns" : "Regions");

  // Shared by both imports below, so that the second template's key follows the first's.
  ImportOutcome imports;
  ASSERT_TRUE(ImportAndReport(SyncFolder, imports)) << LogText();
  int32_t kod = imports.lastTemplateKod;
  Template t;
  ASSERT_TRUE(t.Load(kod, true));
  EXPECT_EQ(t.kod, kod);
  ExpectSame(d, t, classifiers);
  // The index of q2, the only question with "k" among its flags.
  EXPECT_EQ(t.keyQuestion, 1);
  // Checked against a literal as well, because `ExpectSame` gets its expected name from
  // `AnsiToWide`.
  EXPECT_EQ(t.name, u"Caf\u00e9 survey");
  EXPECT_TRUE(device.ui().boxes.empty());

  // Without the jump fields (version 3) every jump is none.
  d.version = 3;
  d.name = "Old";
  // Only the questions' own jumps are cleared; the codes in alternatives and navigation intervals
  // stay and must still load.
  for (auto& q : d.questions) q.blankJump = q.jump = 0;
  Put("old.tmt", d);
  // The first import removed these files, and without them the template's classifiers would not be
  // found.
  Put("towns.cls", towns);
  Put("regions.cls", regions);
  ASSERT_TRUE(ImportAndReport(SyncFolder, imports)) << LogText();
  kod = imports.lastTemplateKod;
  Template old;
  ASSERT_TRUE(old.Load(kod, true));
  // The list from the first import still serves: the same two file names are delivered again, and
  // classifier keys start at 21 in each import.
  ExpectSame(d, old, classifiers);
}

}  // namespace
