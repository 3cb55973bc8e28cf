// The template reader's hand-over to a sink: every piece in file order, as
// soon as it is read (the handheld's statements and the conduit's records
// follow this order), and a refusing sink ends the reading where it refused.
#include "exchange/template_reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "exchange/template_writer.h"
#include "exchange/testing/captured_log.h"
#include "platform/device/testing/host_files.h"
#include "platform/text/text.h"

namespace {

using namespace exchange;

using exchangetest::CaptureLog;
using exchangetest::logLines;

std::string Bytes(const TemplateDefinition& t) {
  char* buffer = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&buffer, &size);
  EXPECT_TRUE(WriteTemplate(f, t));
  std::fclose(f);
  std::string bytes(buffer, size);
  std::free(buffer);
  return bytes;
}

// Notes every call; refuses the call named `refuse`.
struct RecordingSink : TemplateSink, TemplateReporter {
  std::vector<std::string> calls;
  std::string refuse;

  bool Note(const std::string& call) {
    calls.push_back(call);
    return call.rfind(refuse, 0) != 0 || refuse.empty();
  }
  bool Header(const TemplateHeader& h) override { return Note("Header " + h.user + "/" + h.name); }
  bool QuestionStart(int q, const std::string& text, uint8_t type, const std::string&) override {
    return Note(FormatA("QuestionStart %d %s %d", q, text.c_str(), type));
  }
  bool AlternativeCount(int q, uint16_t count) override { return Note(FormatA("AlternativeCount %d %d", q, count)); }
  bool Alternative(int q, const AlternativeDefinition& a) override {
    return Note(FormatA("Alternative %d %d %s", q, a.kod, a.name.c_str()));
  }
  bool Interval(int q, bool navigation, uint32_t from, uint32_t to, uint16_t nav) override {
    return Note(FormatA("Interval %d %d %08x %08x %d", q, navigation ? 1 : 0, from, to, nav));
  }
  bool Classifier(int q, const std::string& name) override {
    return Note(FormatA("Classifier %d %s", q, name.c_str()));
  }
  bool QuestionEnd(int q, const std::string& flags, uint16_t blankJump, uint16_t jump) override {
    return Note(FormatA("QuestionEnd %d %s %d %d", q, flags.c_str(), blankJump, jump));
  }
  bool RuleStart(int r, uint8_t status) override { return Note(FormatA("RuleStart %d %d", r, status)); }
  bool Condition(int r, int c, const ConditionDefinition& d, uint16_t values) override {
    return Note(FormatA("Condition %d %d %d %d", r, c, d.itemCode, values));
  }
  bool ListedValue(int r, int c, uint16_t v) override { return Note(FormatA("ListedValue %d %d %d", r, c, v)); }
  bool ConditionEnd(int r, int c) override { return Note(FormatA("ConditionEnd %d %d", r, c)); }
  bool RuleEnd(int r, const std::string& message) override {
    return Note(FormatA("RuleEnd %d %s", r, message.c_str()));
  }
  bool End(uint16_t marker) override { return Note(FormatA("End %04x", marker)); }
  void Problem(const std::string& message) override { calls.push_back("Problem " + message); }
  void SeekFailed(int) override { calls.push_back("SeekFailed"); }
};

TemplateDefinition Survey() {
  TemplateDefinition t;
  t.palmUser = "Ann";
  t.name = "Visit";
  QuestionDefinition home;
  home.text = "Home";
  home.type = QuestionType::SingleChoice;
  home.alternatives = {{1, 0, 0, "Town"}, {2, 1, 3, "Village"}};
  home.flags = "N";
  QuestionDefinition age;
  age.text = "Age";
  age.type = QuestionType::Integer;
  age.validRanges = {{0.0f, std::nullopt, 0}};
  age.navigationRanges = {{0.0f, 17.0f, 6000}};
  age.flags = "K";
  age.jump = 3;
  QuestionDefinition town;
  town.text = "Town";
  town.type = QuestionType::Classifier;
  town.classifier = "towns";
  t.questions = {home, age, town};
  RuleDefinition rule;
  rule.conditions = {{2, 0, 1, 1.0f, {4, 5}}};
  rule.message = "Too young";
  t.rules = {rule};
  return t;
}

bool Read(const std::string& bytes, const TemplateReadOptions& options, RecordingSink& sink) {
  FILE* f = fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
  const bool ok = ReadTemplate(f, options, sink, sink);
  std::fclose(f);
  return ok;
}

TemplateReadOptions PalmUser(const std::string& user) {
  TemplateReadOptions options;
  options.form = TemplateForm::PalmUser;
  options.user = user;
  options.log = ExchangeLog{&CaptureLog, ExchangeWording::Handheld};
  return options;
}

TEST(TemplateReaderTest, HandsEveryPieceOverInFileOrder) {
  RecordingSink sink;
  ASSERT_TRUE(Read(Bytes(Survey()), PalmUser("Ann"), sink));
  EXPECT_EQ(sink.calls, (std::vector<std::string>{
                            "Header Ann/Visit",
                            "QuestionStart 1 Home 1",
                            "AlternativeCount 1 2",
                            "Alternative 1 1 Town",
                            "Alternative 1 2 Village",
                            "QuestionEnd 1 N 0 0",
                            "QuestionStart 2 Age 6",
                            "Interval 2 0 00000000 ffffffff 0",
                            "Interval 2 1 00000000 41880000 6000",
                            "QuestionEnd 2 K 0 3",
                            "QuestionStart 3 Town 20",
                            "Classifier 3 towns",
                            "QuestionEnd 3  0 0",
                            "RuleStart 1 0",
                            "Condition 1 0 2 2",
                            "ListedValue 1 0 4",
                            "ListedValue 1 0 5",
                            "ConditionEnd 1 0",
                            "RuleEnd 1 Too young",
                            "End 4589",
                        }));
}

// A sink that refuses ends the reading at once: nothing after it is read or
// handed over, and the reporter hears nothing (the sink has said why).
TEST(TemplateReaderTest, ARefusingSinkEndsTheReadingWhereItRefused) {
  const std::string bytes = Bytes(Survey());
  for (const char* refuse : {"Header", "AlternativeCount", "Alternative 1 2", "Interval 2 1", "Classifier", "Condition",
                             "ListedValue 1 0 5", "RuleEnd", "End"}) {
    RecordingSink sink;
    sink.refuse = refuse;
    EXPECT_FALSE(Read(bytes, PalmUser("Ann"), sink)) << refuse;
    ASSERT_FALSE(sink.calls.empty());
    EXPECT_EQ(sink.calls.back().rfind(refuse, 0), 0u) << refuse;
  }
}

// What is wrong with the file reaches the reporter in one wording for every
// caller; the primitives' own lines go to the log the options carry.
TEST(TemplateReaderTest, ProblemsGoToTheReporterAndPrimitiveFailuresToTheLog) {
  const std::string bytes = Bytes(Survey());
  {
    RecordingSink sink;
    EXPECT_FALSE(Read(bytes, PalmUser("Bob"), sink));
    // The user field itself is read with Bob's key.
    ASSERT_EQ(sink.calls.size(), 1u);
    EXPECT_EQ(sink.calls[0].rfind("Problem Expected Palm user: Bob, File Palm user: ", 0), 0u);
  }
  {
    RecordingSink sink;
    EXPECT_FALSE(Read(bytes, TemplateReadOptions(), sink));
    EXPECT_EQ(sink.calls, (std::vector<std::string>{"Problem Invalid file header"}));
  }
  {
    logLines.clear();
    RecordingSink sink;
    EXPECT_FALSE(Read(bytes.substr(0, bytes.size() - 1), PalmUser("Ann"), sink));
    EXPECT_EQ(sink.calls.back(), "RuleEnd 1 Too young");
    ASSERT_EQ(logLines.size(), 1u);
    EXPECT_NE(logLines[0].find(": Cannot read file"), std::string::npos);
  }
}

// A plain file that ends after the text of its second question, where its
// type byte should be: the first question is handed over whole, the second
// never starts, and the log says where the reading stopped.
TEST(TemplateReaderTest, AFileCutInsideAQuestionHandsOverTheQuestionsBeforeTheCut) {
  logLines.clear();
  TemplateReadOptions options;
  options.log = ExchangeLog{&CaptureLog, ExchangeWording::Handheld};
  RecordingSink sink;
  EXPECT_FALSE(Read(ReadHostFile(EXCHANGE_TEST_DATA "/cut_in_question.tmt"), options, sink));
  EXPECT_EQ(sink.calls,
            (std::vector<std::string>{"Header /Visit", "QuestionStart 1 Where do you live? 1", "AlternativeCount 1 2",
                                      "Alternative 1 1 Town", "Alternative 1 2 Village", "QuestionEnd 1  0 0"}));
  ASSERT_EQ(logLines.size(), 1u);
  EXPECT_NE(logLines[0].find(": Cannot read file"), std::string::npos) << logLines[0];
}

}  // namespace
