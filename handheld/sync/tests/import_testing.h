// Test support for the import: a fresh device with its database, files
// written by the exchange writers into its exchange folder, and the log.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exchange/classifier_writer.h"
#include "exchange/definitions.h"
#include "exchange/template_writer.h"
#include "exchange/testing/definition_parts.h"
#include "handheld/log/exchange_log.h"
#include "handheld/store/testing/store_testing.h"
#include "platform/device/testing/scoped_root.h"
#include "platform/text/text.h"

class ImportTest : public ::testing::Test {
 protected:
  void TearDown() override { CloseExchangeLog(); }

  // Host path of a file in the exchange folder.
  std::string SyncHostPath(const std::string& name) const {
    return device.Path("My Documents/Personal/QERN/Sync/" + name);
  }
  // Handheld path of the same file.
  static std::u16string SyncPath(const std::string& name) {
    return u"\\My Documents\\Personal\\QERN\\Sync\\" + Utf8ToWide(name);
  }
  void Put(const std::string& name, const exchange::TemplateDefinition& definition) {
    ASSERT_TRUE(exchange::WriteTemplateFile(SyncHostPath(name), definition));
  }
  void Put(const std::string& name, const exchange::ClassifierDefinition& definition) {
    ASSERT_TRUE(exchange::WriteClassifierFile(SyncHostPath(name), definition));
  }
  // The file's bytes with its last `count` bytes cut off.
  void Truncate(const std::string& name, size_t count) {
    std::string bytes = ReadHostFile(SyncHostPath(name));
    ASSERT_GE(bytes.size(), count);
    WriteHostFile(SyncHostPath(name), bytes.substr(0, bytes.size() - count));
  }
  // Every line of QERN.log, the line ends taken off; "<no line end>" marks a
  // last line without one.
  std::vector<std::string> LogLines() const {
    std::string text = ReadHostFile(device.Path("My Documents/Personal/QERN/QERN.log"));
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find("\r\n", start);
      if (end == std::string::npos) {
        lines.push_back(text.substr(start) + "<no line end>");
        break;
      }
      lines.push_back(text.substr(start, end - start));
      start = end + 2;
    }
    return lines;
  }
  // The whole log, for failure messages.
  std::string LogText() const { return ReadHostFile(device.Path("My Documents/Personal/QERN/QERN.log")); }
  // The log with every call-site number replaced by "N", so that lines can be
  // compared as texts.
  std::vector<std::string> LogLinesWithoutLineNumbers() const {
    std::vector<std::string> lines = LogLines();
    for (std::string& line : lines) {
      if (line.rfind("Line ", 0) != 0) continue;
      size_t colon = line.find(':');
      if (colon != std::string::npos) line = "Line N" + line.substr(colon);
    }
    return lines;
  }

  TestDevice device;
};

namespace testdefs {

// A question whose comment names it, so that a mix-up of comments shows.
inline exchange::QuestionDefinition Ask(uint8_t type, const std::string& text, const std::string& flags = "") {
  return QuestionDef(type, text, flags, "comment of " + text);
}

inline exchange::ClassifierDefinition Classifier(const std::string& name, int entries) {
  exchange::ClassifierDefinition c;
  c.name = name;
  for (int i = 1; i <= entries; ++i) c.entries.push_back({i, name + " " + std::to_string(i)});
  return c;
}

// A template with one question of each kind and one rule.
inline exchange::TemplateDefinition Survey(const std::string& name, const std::string& classifier = "") {
  exchange::TemplateDefinition t;
  t.name = name;
  auto q1 = Ask(1, "Where do you live?", "N");
  q1.alternatives = {Alt(1, "Town", 1, 3), Alt(2, "Village", 2, 6000)};
  q1.jump = 2;
  auto q2 = Ask(6, "Age", "kN");
  q2.validRanges = {Interval(0, 120)};
  q2.navigationRanges = {Interval(std::nullopt, 17.5f, 4)};
  auto q3 = Ask(2, "Remarks", "T");
  t.questions = {q1, q2, q3};
  if (!classifier.empty()) {
    auto q4 = Ask(20, "Town code");
    q4.classifier = classifier;
    t.questions.push_back(q4);
  }
  exchange::RuleDefinition rule;
  rule.status = 2;
  exchange::ConditionDefinition c;
  c.itemCode = 1;
  c.op = 3;
  c.value = 2.5f;
  c.values = {1, 2};
  rule.conditions = {c};
  rule.message = "Check the place";
  t.rules = {rule};
  return t;
}

}  // namespace testdefs
