// Template and classifier files into the handheld's databases.
#include <cmath>

#include "conduit/tests/conduit_fixture.h"

namespace {

using def::Alt;
using def::Interval;

// Puts single classifier and template files through their transfer and checks the resulting
// handheld records down to sizes and bytes. The Transfer helpers write a definition to ToPalm, run
// the transfer between Register and Unregister and hand back its result: 0, -1 for a file that is
// refused, or the error of the failed handheld operation. Two kinds of state carry over between
// transfers, the databases in the device folder and the run's table of classifiers, which
// templates use to find a classifier by name. A classifier must therefore be transferred before a
// template that names it, and FreshDevice resets both.
class TransferTest : public ConduitTest {
 protected:
  long Transfer(const exchange::ClassifierDefinition& c) {
    std::string path = WriteClassifier(c, "c.cls");
    Register();
    long result = TransferClassifierFile(path);
    Unregister();
    return result;
  }
  long Transfer(const exchange::TemplateDefinition& t) {
    std::string path = WriteTemplate(t, "t.tmt");
    Register();
    long result = TransferTemplateFile(user_, path);
    Unregister();
    return result;
  }
  void FreshDevice() {
    std::filesystem::remove_all(device_);
    std::filesystem::create_directory(device_);
    ClearLog();
    // The table is not part of the device folder, so removing the folder does not clear it.
    // Without this call, classifiers of an earlier case would still count and could still be found
    // by name.
    EmptyRunClassifierTable();
  }
  // Transfers a classifier so that questions can name it; its list record id.
  uint32_t Towns() {
    EXPECT_EQ(Transfer(def::Classifier("Towns", {{1, "Kyiv"}})), 0) << Log();
    // Entry 0 is the right one as long as this is the first classifier since the table was
    // emptied, so call this before any other classifier transfer.
    return RunClassifiers().entries[0].recordId;
  }
  // The first n records of "QERNTemplate", decoded as questions.
  std::vector<QuestionRecord> Questions(size_t n) {
    std::vector<QuestionRecord> out;
    PdbDatabase db = Database(TEMPLATE_DB);
    // Rule records follow the questions in the same database and would not decode as questions, so
    // the caller passes the question count. A database with fewer records gives a shorter result,
    // which is why callers check the size before indexing.
    for (size_t i = 0; i < n && i < db.records.size(); ++i) {
      QuestionRecord q;
      std::string why;
      EXPECT_TRUE(DecodeQuestionRecord(db.records[i].data.data(), db.records[i].data.size(), &q, &why))
          << i << ": " << why;
      // A record that fails to decode is still added, so that positions in the result match record
      // positions.
      out.push_back(q);
    }
    return out;
  }
};

TEST_F(TransferTest, ClassifierFileBecomesAListRecordAndOneRecordPerValue) {
  EXPECT_EQ(Transfer(def::Classifier("YesNo", {{1, "Yes"}, {2, "No"}})), 0);
  EXPECT_TRUE(Has(Log(), "Classifier YesNo was successfully transferred\n")) << Log();

  PdbDatabase list = Database(LIST_CLASSF_DB);
  ASSERT_EQ(list.records.size(), 1u);
  const PdbRecord& head = list.records[0];
  EXPECT_EQ(head.attributes, 0);
  ListClassfRecord value;
  ASSERT_TRUE(DecodeListClassfRecord(head.data.data(), head.data.size(), &value));
  EXPECT_EQ(head.data.size(), 72u);
  EXPECT_EQ(value.name, "YesNo");
  EXPECT_EQ(value.valueCount, 2);
  ASSERT_EQ(RunClassifiers().count, 1);
  EXPECT_STREQ(RunClassifiers().entries[0].name.data(), "YesNo");
  // The table must hold the id the handheld gave the list record, since questions store that id
  // and the value database is named after it.
  EXPECT_EQ(RunClassifiers().entries[0].recordId, head.uniqueId);

  PdbDatabase values = Database(OwnDatabaseName(CLASSIFIER_DB_PREFIX, head.uniqueId));
  EXPECT_EQ(values.creator, QERN_CREATOR);
  EXPECT_EQ(values.type, QERN_DB_TYPE);
  EXPECT_EQ(values.version, 1);
  EXPECT_EQ(values.attributes, 0);
  ASSERT_EQ(values.records.size(), 2u);
  // The id is expected with its highest byte first, whatever the byte order of the desktop.
  const uint8_t id[4] = {static_cast<uint8_t>(head.uniqueId >> 24), static_cast<uint8_t>(head.uniqueId >> 16),
                         static_cast<uint8_t>(head.uniqueId >> 8), static_cast<uint8_t>(head.uniqueId)};
  // A value record is the list record's id in 4 bytes, the code in 4 bytes and the text with its
  // closing zero: 4 + 4 + 4 = 12 for "Yes" and 4 + 4 + 3 = 11 for "No".
  EXPECT_EQ(values.records[0].data, (std::vector<uint8_t>{id[0], id[1], id[2], id[3], 0, 0, 0, 1, 'Y', 'e', 's', 0}));
  EXPECT_EQ(values.records[1].data.size(), 11u);
  // The low four bits of the attributes hold the category; the mask leaves the other flag bits out
  // of the comparison.
  for (const PdbRecord& r : values.records) EXPECT_EQ(r.attributes & 0x0F, 1);  // category 1

  // A value with an empty text takes 9 bytes.
  FreshDevice();
  EXPECT_EQ(Transfer(def::Classifier("Empty", {{-5, ""}})), 0);
  uint32_t listId = Database(LIST_CLASSF_DB).records.at(0).uniqueId;
  PdbDatabase one = Database(OwnDatabaseName(CLASSIFIER_DB_PREFIX, listId));
  ASSERT_EQ(one.records.size(), 1u);
  EXPECT_EQ(one.records[0].data.size(), 9u);
  // The code is signed: -5 is stored as 0xFFFFFFFB in two's complement.
  EXPECT_EQ(LoadHandheld32(one.records[0].data.data() + 4), 0xFFFFFFFBu);
}

TEST_F(TransferTest, BrokenClassifierFilesFail) {
  struct Case {
    const char* what;
    std::function<void(exchange::ClassifierDefinition&)> damage;
    const char* message;
    bool headerOnly;  // refused before the handheld is touched
  };
  // Each case damages one thing in a valid definition, so the message can be traced to that
  // change. The name may have 64 bytes and a value 80, and the cases go one byte over.
  const Case cases[] = {
      {"empty name", [](auto& c) { c.name = ""; }, "Invalid file header", true},
      {"template magic", [](auto& c) { c.magic = 0x8944; }, "Invalid file header", true},
      {"version 2", [](auto& c) { c.version = 2; }, "Invalid file header", true},
      {"name of 65 bytes", [](auto& c) { c.name = std::string(65, 'n'); }, "Wrong string format - 65 instead of 64",
       true},
      {"end marker", [](auto& c) { c.endMarker = 0; }, "Invalid file format", false},
      {"value of 81 bytes", [](auto& c) { c.entries[1].value = std::string(81, 'v'); },
       "Wrong string format - 81 instead of 80", false},
  };
  for (const Case& c : cases) {
    FreshDevice();
    exchange::ClassifierDefinition cls = def::Classifier("Towns", {{1, "Kyiv"}, {2, "Lviv"}});
    c.damage(cls);
    EXPECT_EQ(Transfer(cls), -1) << c.what;
    EXPECT_TRUE(Has(Log(), c.message)) << c.what << "\n" << Log();
    // A bad header is found before the list database is created and before the run's table grows.
    // Later damage is found when the list record is already written, so there the check is that no
    // values remain.
    if (c.headerOnly) {
      EXPECT_FALSE(Exists(LIST_CLASSF_DB)) << c.what;
      EXPECT_EQ(RunClassifiers().count, 0) << c.what;
    } else {
      // The value database it had open is emptied.
      uint32_t listId = Database(LIST_CLASSF_DB).records.at(0).uniqueId;
      EXPECT_EQ(Records(OwnDatabaseName(CLASSIFIER_DB_PREFIX, listId)), 0u) << c.what;
    }
  }

  FreshDevice();
  Register();
  // A file that cannot be opened is logged but gives 0, unlike a file with bad content, which
  // gives -1.
  EXPECT_EQ(TransferClassifierFile(toPalm_ + "missing.cls"), 0);
  EXPECT_TRUE(Has(Log(), "Cannot open file " + toPalm_ + "missing.cls\n"));
}

TEST_F(TransferTest, TheHundredAndFirstClassifierOfARunIsRefused) {
  // Setting the count directly stands in for 99 transfers. The next one takes the last slot, index
  // 99, and the one after it finds the table full.
  RunClassifiers().count = RUN_CLASSIFIER_MAX - 1;
  EXPECT_EQ(Transfer(def::Classifier("Last", {{1, "a"}})), 0);
  EXPECT_EQ(RunClassifiers().count, RUN_CLASSIFIER_MAX);
  EXPECT_STREQ(RunClassifiers().entries[RUN_CLASSIFIER_MAX - 1].name.data(), "Last");

  EXPECT_EQ(Transfer(def::Classifier("OneMore", {{1, "a"}})), -1);
  EXPECT_TRUE(Has(Log(), "Classifier OneMore: more than 100 classifiers in one run")) << Log();
  EXPECT_EQ(RunClassifiers().count, RUN_CLASSIFIER_MAX);
  // The table is checked before the first write; otherwise a second list record would be there.
  EXPECT_EQ(Records(LIST_CLASSF_DB), 1u);  // nothing written for it
}

// Builds one template that covers the question types and the odd cases of each. Question numbers
// used as targets count from 1 and depend on the order in the final list, so moving a question
// changes which jumps point forward and with them the expected values of the tests that use it.
exchange::TemplateDefinition EveryType(const std::string& user) {
  using namespace def;
  // After code and name an alternative takes its text flag and its target. Target 3 lies ahead and
  // is kept; target 1 on the second alternative is this question itself and becomes 0.
  exchange::QuestionDefinition sex = Choice(1, "Sex", {Alt(1, "Male", 1, 3), Alt(2, "Female", 2, 1)});
  sex.comment = "odd";
  sex.flags = "kN";
  exchange::QuestionDefinition fruit = Choice(5, "Fruit", {Alt(1, "Apple", 1), Alt(9, "Plum")});
  fruit.flags = "Nk";
  exchange::QuestionDefinition married = YesNo("Married?");
  married.alternatives[0].textFlag = 2;
  // None of these letters is a known flag, and the expected flags value is 0 rather than an error.
  married.flags = "xyz";
  exchange::QuestionDefinition age = Question(6, "Age");
  age.validRanges = {Interval(1.5f, 10.49f), Interval(std::nullopt, -2.7f)};
  age.navigationRanges = {Interval(0.0f, 5.0f, 6), Interval(2.5f, std::nullopt, 4)};
  age.flags = "NKWCT";
  // The template has 8 questions, yet 6000 is expected unchanged: a target has to lie after its
  // question but is not checked against the last one. Jump 2 points back from question 4 and
  // becomes 0.
  age.blankJump = 6000;
  age.jump = 2;
  exchange::QuestionDefinition weight = Question(3, "Weight", "kg");
  weight.validRanges = {Interval(1.5f, std::nullopt)};
  weight.navigationRanges = {Interval(std::nullopt, 2.5f, 5)};
  weight.blankJump = 5;
  weight.jump = 6;
  exchange::QuestionDefinition name = Question(2, "Name");
  name.validRanges = {Interval(1.0f, 2.0f)};
  name.navigationRanges = {Interval(1.0f, 2.0f, 9)};
  // Spelled in capitals on purpose: the classifier was transferred as "Towns", and the lookup has
  // to ignore case.
  exchange::QuestionDefinition town = ClassifierQuestion("Town", "TOWNS");
  exchange::QuestionDefinition sure = Choice(8, "Sure?", {Alt(1, "Yes"), Alt(2, "No"), Alt(3, "?")});

  exchange::RuleDefinition rule;
  rule.status = 2;
  // A condition lists the question, the second question, the operator, the value and the list of
  // values. The second one has a negative question number and no values, so the sign and the empty
  // list are covered too.
  rule.conditions = {{1, 0, 3, 2.5f, {1, 2}}, {-4, 2, 1, 0.0f, {}}};
  rule.message = "Too young";
  return Template(user, "Survey", {sex, fruit, married, age, weight, name, town, sure}, {rule});
}

TEST_F(TransferTest, TemplateFileBecomesQuestionAndRuleRecordsAndAListRecord) {
  // Has to run before the template, whose seventh question needs this classifier in the run's
  // table.
  uint32_t towns = Towns();
  EXPECT_EQ(Transfer(EveryType(user_)), 0) << Log();
  EXPECT_TRUE(Has(Log(), "Template: 'Survey'\nTemplate 'Survey' was successfully transferred\n")) << Log();

  PdbDatabase lists = Database(LIST_TEMPLATE_DB);
  ASSERT_EQ(lists.records.size(), 1u);
  ListTemplateRecord list;
  ASSERT_TRUE(DecodeListTemplateRecord(lists.records[0].data.data(), lists.records[0].data.size(), &list));
  EXPECT_EQ(list.name, "Survey");
  EXPECT_EQ(list.questionCount, 8);
  EXPECT_EQ(list.ruleCount, 1);
  EXPECT_EQ(list.firstIndex, 0);

  PdbDatabase records = Database(TEMPLATE_DB);
  // Eight questions and then one rule, in one database; the rule is the record at index 8.
  ASSERT_EQ(records.records.size(), 9u);
  std::vector<QuestionRecord> q = Questions(8);
  ASSERT_EQ(q.size(), 8u);

  // Sex: "Sex\0odd\0" is even, the typed part starts at 8; 2 alternatives.
  EXPECT_EQ(records.records[0].data.size(), 8u + 8 + 2 * 88);
  EXPECT_EQ(q[0].type, QUESTION_SINGLE_CHOICE);
  EXPECT_EQ(q[0].comment, "odd");
  EXPECT_EQ(q[0].flags, 34 | 1);  // k then N
  ASSERT_EQ(q[0].alternatives.size(), 2u);
  EXPECT_EQ(q[0].alternatives[0].target, 3);
  EXPECT_EQ(q[0].alternatives[0].textFlag, 1);
  EXPECT_EQ(q[0].alternatives[1].target, 0);  // back to itself
  EXPECT_EQ(q[0].alternatives[1].textFlag, 2);
  EXPECT_EQ(q[0].alternatives[1].name, "Female");

  // The order of the letters counts. "k" sets the value to 34 and drops the N before it, while an
  // N after "k" is added, which gives 34 | 1 = 35 for the first question.
  EXPECT_EQ(q[1].flags, 34);                    // N then k
  EXPECT_EQ(q[1].alternatives[0].textFlag, 0);  // kept for single choice only
  EXPECT_EQ(q[1].alternatives[1].code, 9);
  EXPECT_EQ(q[2].type, QUESTION_YES_NO);
  EXPECT_EQ(q[2].flags, 0);
  EXPECT_EQ(q[2].alternatives[0].textFlag, 0);
  // The typed part of a choice question is 8 bytes plus 88 for each alternative: 8 + 2 * 88 = 184
  // here, and 8 + 3 * 88 = 272 for the question with three.
  EXPECT_EQ(records.records[2].data.size(), 10u + 184);  // "Married?\0\0" + typed part

  // Age: "Age\0\0" is odd: a pad byte; integer bounds rounded.
  EXPECT_EQ(records.records[3].data.size(), 6u + 34 + 2 * 10);
  // "Age" and its empty comment take 4 + 1 = 5 bytes. The pad byte at index 5 moves the typed part
  // to the even offset 6.
  EXPECT_EQ(records.records[3].data[5], 0);
  // Five different letters set five bits: 1 + 2 + 4 + 8 + 16 = 31.
  EXPECT_EQ(q[3].flags, 31);
  EXPECT_EQ(q[3].blankJump, 6000);
  EXPECT_EQ(q[3].jump, 0);
  ASSERT_EQ(q[3].plainIntervals.size(), 2u);
  // The expected bounds fit adding 0.5 and cutting the fraction: 1.5 gives 2, 10.49 gives 10 and
  // 2.5 gives 3, while -2.7 becomes -2.2 and then -2.
  EXPECT_EQ(q[3].plainIntervals[0].from, 2u);
  EXPECT_EQ(q[3].plainIntervals[0].to, 10u);
  EXPECT_EQ(q[3].plainIntervals[1].from, OPEN_BOUND);
  // Bounds are held as unsigned 32-bit values, so a negative one has to be cast back before it is
  // compared.
  EXPECT_EQ(static_cast<int32_t>(q[3].plainIntervals[1].to), -2);
  ASSERT_EQ(q[3].navigationIntervals.size(), 2u);
  EXPECT_EQ(q[3].navigationIntervals[0].target, 6);
  EXPECT_EQ(q[3].navigationIntervals[1].from, 3u);
  EXPECT_EQ(q[3].navigationIntervals[1].to, OPEN_BOUND);
  EXPECT_EQ(q[3].navigationIntervals[1].target, 0);  // 4 is not after question 4
  // The unused interval slot stays zero.
  const std::vector<uint8_t>& age = records.records[3].data;
  // The typed part has room for three plain intervals of 8 bytes, at offsets 8, 16 and 24. Age
  // uses two, so the slot at 24 must be zero and not leftover memory.
  EXPECT_EQ(std::vector<uint8_t>(age.begin() + 6 + 24, age.begin() + 6 + 32), std::vector<uint8_t>(8, 0));

  // Weight: real bounds copied bit for bit; jumps forward only.
  EXPECT_EQ(q[4].plainIntervals.at(0).from, BitsOf(1.5f));
  EXPECT_EQ(q[4].plainIntervals.at(0).to, OPEN_BOUND);
  EXPECT_EQ(q[4].navigationIntervals.at(0).to, BitsOf(2.5f));
  EXPECT_EQ(q[4].navigationIntervals.at(0).target, 0);  // 5 is question 5 itself
  EXPECT_EQ(q[4].blankJump, 0);
  EXPECT_EQ(q[4].jump, 6);

  // Text: its intervals are dropped.
  EXPECT_EQ(q[5].type, QUESTION_TEXT);
  EXPECT_EQ(records.records[5].data.size(), 6u + 6);
  // The classifier, named in other letters, found by its record id.
  EXPECT_EQ(q[6].type, QUESTION_CLASSIFIER);
  EXPECT_EQ(q[6].classifierId, towns);
  EXPECT_EQ(records.records[6].data.size(), 6u + 10);
  EXPECT_EQ(q[7].type, QUESTION_YES_NO_DONT_KNOW);
  EXPECT_EQ(records.records[7].data.size(), 8u + 272);  // "Sure?\0\0" and a pad byte

  RuleRecord rule;
  ASSERT_TRUE(DecodeRuleRecord(records.records[8].data.data(), records.records[8].data.size(), &rule));
  // 4 bytes of head, 12 for the first condition with two values of 2 bytes each, 12 for the second
  // without values, and 10 for "Too young" with its closing zero: 42 in all.
  EXPECT_EQ(records.records[8].data.size(), 4u + (12 + 4) + 12 + 10);
  EXPECT_EQ(rule.status, 2);
  ASSERT_EQ(rule.conditions.size(), 2u);
  EXPECT_EQ(rule.conditions[0].question, 1);
  EXPECT_EQ(rule.conditions[0].op, 3);
  EXPECT_EQ(rule.conditions[0].value, BitsOf(2.5f));
  EXPECT_EQ(rule.conditions[0].values, (std::vector<uint16_t>{1, 2}));
  EXPECT_EQ(rule.conditions[1].question, -4);
  EXPECT_EQ(rule.conditions[1].secondQuestion, 2);
  EXPECT_EQ(rule.message, "Too young");
  for (const PdbRecord& r : records.records) EXPECT_EQ(r.attributes, 0);
}

TEST_F(TransferTest, VersionThreeHasNoJumps) {
  Towns();
  exchange::TemplateDefinition t = EveryType(user_);
  // The definition still carries its jumps, such as Weight's jump to 6, which version 4 style
  // transfer keeps in the test above. The zeros below therefore come from the version number.
  t.version = 3;
  EXPECT_EQ(Transfer(t), 0) << Log();
  std::vector<QuestionRecord> q = Questions(8);
  ASSERT_EQ(q.size(), 8u);
  for (size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(q[i].blankJump, 0) << i;
    EXPECT_EQ(q[i].jump, 0) << i;
  }
  EXPECT_EQ(q[3].navigationIntervals.at(0).target, 6);  // navigation targets stay
}

TEST_F(TransferTest, TemplatesFollowEachOtherInTheirDatabase) {
  std::vector<exchange::QuestionDefinition> twelve;
  for (int i = 1; i <= 12; ++i) twelve.push_back(def::YesNo("Q" + std::to_string(i)));
  exchange::RuleDefinition rule;
  rule.message = "r";
  EXPECT_EQ(Transfer(def::Template(user_, "First", twelve, {rule, rule})), 0) << Log();
  // No FreshDevice between the two transfers: the second template has to be appended behind the
  // first.
  EXPECT_EQ(Transfer(def::Template(user_, "Second", {def::YesNo("Q")})), 0) << Log();

  PdbDatabase lists = Database(LIST_TEMPLATE_DB);
  ASSERT_EQ(lists.records.size(), 2u);
  ListTemplateRecord first, second;
  ASSERT_TRUE(DecodeListTemplateRecord(lists.records[0].data.data(), 88, &first));
  ASSERT_TRUE(DecodeListTemplateRecord(lists.records[1].data.data(), 88, &second));
  EXPECT_EQ(first.questionCount, 12);
  EXPECT_EQ(first.ruleCount, 2);
  EXPECT_EQ(first.firstIndex, 0);
  EXPECT_EQ(second.questionCount, 1);
  EXPECT_EQ(second.ruleCount, 0);
  // The first template fills indexes 0 to 13 with 12 questions and 2 rules, so the second starts
  // at 14 and its single question brings the total to 15.
  EXPECT_EQ(second.firstIndex, 14);
  EXPECT_EQ(Records(TEMPLATE_DB), 15u);
}

TEST_F(TransferTest, WhatTheHandheldHasNoRoomForRefusesTheFile) {
  using namespace def;
  auto intervals = [](size_t plain, size_t navigation) {
    exchange::QuestionDefinition q = Question(6, "Age");
    for (size_t i = 0; i < plain; ++i) q.validRanges.push_back(Interval(1.0f, 2.0f));
    for (size_t i = 0; i < navigation; ++i) q.navigationRanges.push_back(Interval(1.0f, 2.0f, 3));
    return q;
  };
  // Values take 2 bytes each, so their number sets the size of the rule record almost exactly. The
  // text of the message with its closing zero does the rest.
  auto ruleOf = [](size_t values, const std::string& message) {
    exchange::RuleDefinition r;
    r.conditions = {{1, 0, 1, 0.0f, std::vector<uint16_t>(values, 7)}};
    r.message = message;
    return r;
  };
  struct Case {
    const char* what;
    exchange::TemplateDefinition t;
    const char* message;
  };
  // For the rule, 32500 values make 4 + 12 + 65000 bytes before the message is even added, which
  // is over the limit of 65000.
  const Case cases[] = {
      {"4 plain intervals", Template(user_, "T", {YesNo("Q"), intervals(4, 0)}),
       "Question 2 'Age': more than 3 plain intervals, the handheld has room for 3"},
      {"1001 navigation intervals", Template(user_, "T", {intervals(0, 1001)}),
       "Question 1 'Age': more than 1000 navigation intervals"},
      {"yes/no with 3", Template(user_, "T", {Choice(7, "Q", {Alt(1, "a"), Alt(2, "b"), Alt(3, "c")})}),
       "Question 1 'Q': a yes/no question needs exactly 2 alternatives, the file has 3"},
      {"yes/no/don't know with 2", Template(user_, "T", {Choice(8, "Q", {Alt(1, "a"), Alt(2, "b")})}),
       "Question 1 'Q': a yes/no/don't know question needs exactly 3 alternatives, the file has 2"},
      {"rule over 65000 bytes", Template(user_, "T", {YesNo("Q")}, {ruleOf(32500, "m")}),
       "Rule 1: more than 65000 bytes, a rule record holds at most 65000"},
  };
  for (const Case& c : cases) {
    FreshDevice();
    EXPECT_EQ(Transfer(c.t), -1) << c.what;
    EXPECT_TRUE(Has(Log(), std::string(c.message) + "\n")) << c.what << "\n" << Log();
    EXPECT_EQ(Records(TEMPLATE_DB), 0u) << c.what;  // nothing cut, nothing left
  }

  // Up to the limits everything fits.
  FreshDevice();
  // 32491 values make 4 + 12 + 64982 + 2 = 65000 bytes, exactly the limit, and the question has
  // the full 3 plain and 1000 navigation intervals. An off-by-one in any of these checks would
  // refuse the file.
  EXPECT_EQ(Transfer(Template(user_, "T", {intervals(3, 1000)}, {ruleOf(32491, "x")})), 0) << Log();
  PdbDatabase records = Database(TEMPLATE_DB);
  ASSERT_EQ(records.records.size(), 2u);
  EXPECT_EQ(records.records[0].data.size(), 6u + 34 + 10 * 1000);
  EXPECT_EQ(records.records[1].data.size(), 65000u);
}

TEST_F(TransferTest, BrokenTemplateFilesFail) {
  using namespace def;
  // Starts each case from a fresh valid template and returns the damaged copy, so no case sees the
  // damage of another.
  auto with = [&](std::function<void(exchange::TemplateDefinition&)> damage) {
    exchange::TemplateDefinition t = Template(user_, "Survey", {YesNo("Q1"), YesNo("Q2")});
    damage(t);
    return t;
  };
  struct Case {
    const char* what;
    exchange::TemplateDefinition t;
    const char* message;
    bool headerOnly;
  };
  const Case cases[] = {
      {"plain form", with([](auto& t) { t.palmUser = ""; }), "Invalid file header", true},
      {"version 5", with([](auto& t) { t.version = 5; }), "Unsupported file version", true},
      {"another user", with([](auto& t) { t.palmUser = "Bob"; }), "Expected Palm user: Ann, File Palm user: ", true},
      {"empty name", with([](auto& t) { t.name = ""; }), "Empty template name", true},
      {"unknown classifier", with([](auto& t) { t.questions.push_back(ClassifierQuestion("Town", "Nowhere")); }),
       "Classifier 'Nowhere' is not found", false},
      {"rule status 1", with([](auto& t) {
         // The rule has no conditions and a short message, which leaves the status as the thing to
         // refuse; 0 and 2 are used as valid ones elsewhere in these tests.
         t.rules = {{1, {}, "m"}};
       }),
       "Invalid logical rule status", false},
      {"end marker", with([](auto& t) { t.endMarker = 0x1234; }), "Invalid file format", false},
      {"question of 255 bytes", with([](auto& t) { t.questions[1].text = std::string(255, 'q'); }),
       "Wrong string format - 255 instead of 254", false},
      {"alternative of 121 bytes", with([](auto& t) { t.questions[1].alternatives[0].name = std::string(121, 'a'); }),
       "Wrong string format - 121 instead of 120", false},
      {"flags of 6 bytes", with([](auto& t) { t.questions[0].flags = "NKWCTk"; }),
       "Wrong string format - 6 instead of 5", false},
      // NaN and the infinities are no number; the all-ones pattern (absent) is.
      {"NaN interval bound", with([](auto& t) {
         auto q = Question(6, "Age");
         q.validRanges = {Interval(NAN, 10)};
         t.questions.push_back(q);
       }),
       "Invalid file format", false},
      {"infinite navigation bound", with([](auto& t) {
         auto q = Question(3, "Weight");
         q.navigationRanges = {Interval(0, INFINITY, 1)};
         t.questions.push_back(q);
       }),
       "Invalid file format", false},
      {"infinite rule value", with([](auto& t) {
         exchange::RuleDefinition r{0, {{1, 0, 5, -INFINITY, {}}}, "m"};
         t.rules = {r};
       }),
       "Invalid file format", false},
  };
  for (const Case& c : cases) {
    FreshDevice();
    EXPECT_EQ(Transfer(c.t), -1) << c.what;
    EXPECT_TRUE(Has(Log(), c.message)) << c.what << "\n" << Log();
    // A header fault must be found before the template list is created. Faults further in show up
    // while questions or rules are being read, and then no record may remain in the question
    // database.
    if (c.headerOnly)
      EXPECT_FALSE(Exists(LIST_TEMPLATE_DB)) << c.what;
    else
      EXPECT_EQ(Records(TEMPLATE_DB), 0u) << c.what;
  }

  // Ann's file ending after the text of its second question, where the type
  // byte should be: nothing of it stays on the handheld.
  FreshDevice();
  const std::string cut = toPalm_ + "cut.tmt";
  WriteHostFile(cut, ReadHostFile(CONDUIT_TEST_DATA "/cut_in_question.tmt"));
  Register();
  EXPECT_EQ(TransferTemplateFile(user_, cut), -1);
  Unregister();
  // The name in the log shows that the header was accepted and the transfer had begun, so the
  // empty database below is the result of cleaning up.
  EXPECT_TRUE(Has(Log(), "Template: 'Visit'\n")) << Log();
  EXPECT_TRUE(Has(Log(), ": Cannot read file\n")) << Log();
  EXPECT_EQ(Records(TEMPLATE_DB), 0u);

  // An alternative of 100 bytes is kept to 80.
  FreshDevice();
  // Two limits apply to an alternative's name: the file may hold up to 120 bytes, and the handheld
  // record keeps 80. So 100 bytes are shortened, while 121 are refused above.
  EXPECT_EQ(Transfer(with([](auto& t) { t.questions[0].alternatives[1].name = std::string(100, 'n'); })), 0) << Log();
  EXPECT_EQ(Questions(1).at(0).alternatives.at(1).name, std::string(80, 'n'));

  FreshDevice();
  Register();
  EXPECT_EQ(TransferTemplateFile(user_, toPalm_ + "missing.tmt"), 0);
  EXPECT_TRUE(Has(Log(), "Cannot open file '" + toPalm_ + "missing.tmt'\n"));
}

TEST_F(TransferTest, AFailedWriteEmptiesTheDatabaseAndPassesTheErrorUp) {
  std::string path =
      WriteTemplate(def::Template(user_, "Survey", {def::YesNo("Q1"), def::YesNo("Q2"), def::YesNo("Q3")}), "t.tmt");
  Register();
  SyncFailOperation(SYNC_OP_WRITE_RECORD, 4, 0x400C);  // list record, Q1, Q2, Q3
  EXPECT_EQ(TransferTemplateFile(user_, path), 0x400C);
  Unregister();
  // Counted from 0, record 2 is the third question.
  EXPECT_TRUE(Has(Log(), "Error writing 2 record into QERNTemplate\n")) << Log();
  EXPECT_EQ(Records(TEMPLATE_DB), 0u);
  // Its list record stays with zero counts until the next run clears the handheld.
  EXPECT_EQ(Records(LIST_TEMPLATE_DB), 1u);

  Register();
  // The fifth write comes after the list record and the three questions: the list record is
  // written again with its counts once the records are in place.
  SyncFailOperation(SYNC_OP_WRITE_RECORD, 5, 0x400C);  // the list record rewritten
  EXPECT_EQ(TransferTemplateFile(user_, path), 0x400C);
  Unregister();
  EXPECT_TRUE(Has(Log(), "Error updating record in QERNListTemplate\n")) << Log();
}

TEST_F(TransferTest, DeleteAllOnHandheldClearsListsAndClassifierDatabases) {
  EXPECT_EQ(Transfer(def::Classifier("A", {{1, "a"}})), 0);
  EXPECT_EQ(Transfer(def::Classifier("B", {{1, "b"}})), 0);
  // The question names "a" and the classifier is "A", so this too relies on the lookup ignoring
  // case.
  EXPECT_EQ(Transfer(def::Template(user_, "T", {def::ClassifierQuestion("Q", "a")})), 0) << Log();
  PdbDatabase list = Database(LIST_CLASSF_DB);
  ASSERT_EQ(list.records.size(), 2u);
  // The values of the first are already gone: the list is emptied all the same.
  std::filesystem::remove(PdbFilePath(device_, OwnDatabaseName(CLASSIFIER_DB_PREFIX, list.records[0].uniqueId)));
  ClearLog();
  Register();
  EXPECT_EQ(DeleteAllOnHandheld(), 0);
  Unregister();
  // The first line of the log is skipped and the rest compared whole, so the value database that
  // was already gone must not leave an error message.
  EXPECT_EQ(Log().substr(Log().find('\n') + 1), "Deleting all arrays, templates, classifiers...\n\n");
  EXPECT_EQ(Records(LIST_CLASSF_DB), 0u);
  EXPECT_EQ(Records(LIST_TEMPLATE_DB), 0u);
  EXPECT_EQ(Records(TEMPLATE_DB), 0u);
  EXPECT_FALSE(Exists(OwnDatabaseName(CLASSIFIER_DB_PREFIX, list.records[1].uniqueId)));

  // Another error stops it, and the list keeps its records.
  EXPECT_EQ(Transfer(def::Classifier("C", {{1, "c"}})), 0);
  Register();
  SyncFailOperation(SYNC_OP_DELETE_DATABASE, 1, 0x4007);
  EXPECT_EQ(DeleteAllOnHandheld(), 0x4007);
  Unregister();
  // The value databases are named after the ids in this list. Keeping the records lets a later run
  // find the databases it still has to delete.
  EXPECT_EQ(Records(LIST_CLASSF_DB), 1u);
}

}  // namespace
