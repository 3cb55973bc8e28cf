// Definitions read into exchange definitions: what is kept, and every
// refusal naming its field.
#include "tools/qerndesk/definition_reader.h"

#include <gtest/gtest.h>

#include "platform/text/text.h"

namespace {

using exchange::ClassifierDefinition;
using exchange::TemplateDefinition;

// Calls the readers for template JSON, classifier JSON and classifier CSV directly and compares
// the exchange definitions and messages they produce. Texts enter as UTF-8 and are kept as bytes
// of the chosen code page, so the checks compare bytes. A reader returns false when it has found
// errors, while warnings leave the result true. Messages about a field start with its path, with
// places in lists counted from 0, and CSV messages start with a line number counted from 1. The
// table of refusals feeds a single test that compares the whole list of errors for each row.
TEST(DefinitionReader, TemplateFieldsAsTheFileCarriesThem) {
  const char* json = R"({
    "name": "Caf\u00e9", "version": 4,
    "questions": [
      {"type": "singlechoice", "text": "Pick", "comment": "c", "flags": "kN", "jump": "end",
       "alternatives": [{"code": 2, "name": "Two", "textFlag": 2, "next": 3}, {"code": 1}]},
      {"type": "Integer", "text": "Age", "flags": ["AutoKey", "CarryOver"], "blankJump": 2,
       "ranges": [{"from": 0, "to": 10.5}, {"from": 20, "to": null}, {"to": -1}],
       "navigation": [{"from": 1, "to": 2, "next": "end"}]},
      {"type": "Classifier", "text": "Town", "classifier": "Towns"}
    ],
    "rules": [{"status": 2, "message": "m", "conditions": [
      {"item": 1, "operator": "not in", "values": [1, 2]}, {"item": 2, "item2": 3, "operator": 10, "value": 2.25}]}]
  })";
  TemplateDefinition t;
  Diagnostics d;
  // On failure the first error is printed, since the result alone would not tell which field was
  // refused.
  ASSERT_TRUE(ReadTemplateDefinition(json, 1252, {}, t, d)) << (d.errors.empty() ? "" : d.errors[0]);
  EXPECT_TRUE(d.warnings.empty());
  EXPECT_EQ(t.name, "Caf\xE9");
  EXPECT_TRUE(t.palmUser.empty());
  ASSERT_EQ(t.questions.size(), 3u);
  const auto& q1 = t.questions[0];
  // The type is written in small letters in the definition and is still recognised, so case does
  // not matter in type names.
  EXPECT_EQ(q1.type, 1);
  EXPECT_EQ(q1.flags, "kN");
  // The word "end" becomes the number 6000, both here and in the navigation of the next question;
  // other targets are question numbers counted from 1.
  EXPECT_EQ(q1.jump, 6000);
  ASSERT_EQ(q1.alternatives.size(), 2u);
  EXPECT_EQ(q1.alternatives[0].kod, 2);
  EXPECT_EQ(q1.alternatives[0].textFlag, 2);
  EXPECT_EQ(q1.alternatives[0].navItemCode, 3);
  // An alternative without a name is accepted and gets an empty one.
  EXPECT_EQ(q1.alternatives[1].name, "");
  const auto& q2 = t.questions[1];
  // Flags may be a string of letters or a list of names. AutoKey brings Key with it: the list
  // names AutoKey and CarryOver, yet three bits are set.
  EXPECT_EQ(exchange::FlagBits(q2.flags),
            exchange::QuestionFlag::Key | exchange::QuestionFlag::AutoKey | exchange::QuestionFlag::CarryOver);
  EXPECT_EQ(q2.blankJump, 2);
  ASSERT_EQ(q2.validRanges.size(), 3u);
  EXPECT_EQ(q2.validRanges[0].to, 10.5f);
  // A bound given as null and a bound left out both mean that the interval is open on that side,
  // so {"from": 20, "to": null} has no upper end.
  EXPECT_FALSE(q2.validRanges[1].to.has_value());
  EXPECT_FALSE(q2.validRanges[2].from.has_value());
  ASSERT_EQ(q2.navigationRanges.size(), 1u);
  EXPECT_EQ(q2.navigationRanges[0].navItemCode, 6000);
  // Type 20 marks a classifier question, and the classifier itself is kept by name beside it.
  EXPECT_EQ(t.questions[2].type, 20);
  EXPECT_EQ(t.questions[2].classifier, "Towns");
  ASSERT_EQ(t.rules.size(), 1u);
  EXPECT_EQ(t.rules[0].status, 2);
  ASSERT_EQ(t.rules[0].conditions.size(), 2u);
  // An operator can be given by name, where "not in" becomes 15, or directly by number, as the 10
  // of the second condition.
  EXPECT_EQ(t.rules[0].conditions[0].op, 15);
  EXPECT_EQ(t.rules[0].conditions[0].values, (std::vector<uint16_t>{1, 2}));
  EXPECT_EQ(t.rules[0].conditions[1].itemCode2, 3);
  EXPECT_EQ(t.rules[0].conditions[1].value, 2.25f);

  // A value from the caller goes into the definition without the JSON naming it: the same text
  // gave an empty palmUser before.
  TemplateOverrides overrides;
  overrides.version = 4;
  overrides.palmUser = "Anna";
  ASSERT_TRUE(ReadTemplateDefinition(json, 1252, overrides, t, d));
  EXPECT_EQ(t.palmUser, "Anna");
}

TEST(DefinitionReader, CodePageOfTheTexts) {
  const char* json =
      R"({"name": "\u041e\u043f\u0440\u043e\u0441", "questions": [{"type": "Text", "text": "\u0418\u043c\u044f"}]})";
  TemplateDefinition t;
  Diagnostics d;
  ASSERT_TRUE(ReadTemplateDefinition(json, 1251, {}, t, d));
  // Each Cyrillic letter takes one byte in code page 1251, so five letters give five bytes.
  EXPECT_EQ(t.name, "\xCE\xEF\xF0\xEE\xF1");
  EXPECT_EQ(t.questions[0].text, "\xC8\xEC\xFF");
  EXPECT_FALSE(ReadTemplateDefinition(json, 1252, {}, t, d));
  // One error per text and not per letter: none of the five letters of the name exists in code
  // page 1252, and only the first is named.
  ASSERT_EQ(d.errors.size(), 2u);
  EXPECT_EQ(d.errors[0], "name: the character '\xD0\x9E' (U+041E) cannot be written in code page 1252");
  // rfind with position 0 matches at the start of the string only, so this checks how the message
  // begins.
  EXPECT_EQ(d.errors[1].rfind("questions[0].text: the character", 0), 0u);
}

// A carriage return is a blank to every reader of the files (the handheld
// reads "Survey A"): the definition gives the same text, and says so.
TEST(DefinitionReader, CarriageReturnsAreBlanksAsTheFilesReadThem) {
  TemplateDefinition t;
  Diagnostics d;
  ASSERT_TRUE(ReadTemplateDefinition(
      R"({"name": "Survey\rA", "questions": [{"type": "Text", "text": "Line\r\nnext"}]})", 1252, {}, t, d));
  EXPECT_EQ(t.name, "Survey A");
  // Only the carriage return turns into a blank; the line feed after it stays, which leaves a
  // blank before the line break.
  EXPECT_EQ(t.questions[0].text, "Line \nnext");
  // The name and the question text each give one warning, and the result is still true.
  ASSERT_EQ(d.warnings.size(), 2u);
  EXPECT_EQ(d.warnings[0], "name: a carriage return is read as a blank by every reader of the file; written as one");
  ClassifierDefinition c;
  Diagnostics cd;
  // The carriage return stands inside quotes, so it belongs to the value and does not end the
  // line.
  ASSERT_TRUE(ReadClassifierCsv("code,value\n1,\"Old\rtown\"\n", 1252, "Towns", c, cd));
  ASSERT_EQ(c.entries.size(), 1u);
  EXPECT_EQ(c.entries[0].value, "Old town");
}

// One definition to be refused, with the full list of messages expected for it, in the order in
// which they are reported.
struct Refusal {
  const char* json;
  std::vector<std::string> errors;
};

// Rows with several faults show that reading goes on after the first one. Limits are tried on both
// sides where that matters: code 0 is fine for SingleChoice but not for MultipleChoice, where 512
// passes and 513 does not. A name of 121 bytes misses the limit of 120 by one, and six flag
// letters miss the limit of 5. Errors inside a question's alternatives come before those about its
// don't know and refused codes. Text that is not valid JSON gives the parser's message alone.
const Refusal refusals[] = {
    {R"({"questions": []})", {"name: is missing"}},
    {R"({"name": ""})", {"name: must not be empty"}},
    {R"({"name": "T", "version": 5})", {"version: must be a whole number from 0 to 4"}},
    {R"({"name": "T", "qestions": []})", {"qestions: is not a field here"}},
    {R"({"name": "T", "questions": [{"type": "Date"}]})",
     {"questions[0].type: must be one of SingleChoice, Text, Real, MultipleChoice, Integer, YesNo, YesNoDontKnow, "
      "Classifier"}},
    {R"({"name": "T", "questions": [{"type": "Text"}, {"type": "Text"}, {"type": "Text"},
        {"type": "SingleChoice", "alternatives": [{"code": 1}, {"code": 2, "name": "\u0141\u00f3d\u017a"}]}]})",
     {"questions[3].alternatives[1].name: the character '\xC5\x81' (U+0141) cannot be written in code page 1252"}},
    {R"({"name": "T", "questions": [{"type": "SingleChoice", "alternatives": [{"code": 1, "name": "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"}]}]})",
     {"questions[0].alternatives[0].name: is 121 bytes long in code page 1252; at most 120 fit"}},
    {R"({"name": "T", "questions": [{"type": "SingleChoice", "alternatives": [{"code": 1}, {"code": 1}]}]})",
     {"questions[0].alternatives[1].code: code 1 is given twice"}},
    // Codes no answer can hold.
    {R"({"name": "T", "questions": [{"type": "SingleChoice", "alternatives": [{"code": 0}, {"code": 65535}]},
        {"type": "MultipleChoice", "alternatives": [{"code": 0}, {"code": 512}, {"code": 513}]}]})",
     {"questions[0].alternatives[1].code: must be a whole number from 0 to 65534",
      "questions[1].alternatives[0].code: must be a whole number from 1 to 512",
      "questions[1].alternatives[2].code: must be a whole number from 1 to 512"}},
    {R"({"name": "T", "questions": [{"type": "Text", "flags": "NKWCTk"}]})",
     {"questions[0].flags: at most 5 letters fit"}},
    {R"({"name": "T", "questions": [{"type": "Text", "flags": "Nx"}]})",
     {"questions[0].flags: 'x' is no flag letter (N K W C T k)"}},
    {R"({"name": "T", "questions": [{"type": "Text", "ranges": [{"from": 1}]}]})",
     {"questions[0].ranges: only Integer and Real questions have intervals"}},
    {R"({"name": "T", "questions": [{"type": "Integer", "ranges": [{}, {"from": 3, "to": 1}],
        "navigation": [{"from": 1}]}]})",
     {"questions[0].ranges[0]: an interval needs at least one bound", "questions[0].ranges[1]: from is above to",
      "questions[0].navigation[0].next: is missing"}},
    {R"({"name": "T", "questions": [{"type": "Classifier"}]})", {"questions[0].classifier: is missing"}},
    {R"({"name": "T", "questions": [{"type": "Text", "jump": 7}]})",
     {"questions[0].jump: names question 7, but the template has 1"}},
    {R"({"name": "T", "version": 3, "questions": [{"type": "Text", "jump": 1}]})",
     {"questions[0]: jumps need file version 4 (this file is version 3)"}},
    {R"({"name": "T", "rules": [{"status": 1, "conditions": [{"item": 1, "operator": "sometimes"}]}]})",
     {"rules[0].status: must be 0 or 2",
      "rules[0].conditions[0].operator: is no operator name (less, greater, ..., "
      "in, not in)"}},
    {R"({"name": "T", "rules": [{"conditions": [{"operator": 14, "values": [70000]}]}]})",
     {"rules[0].conditions[0].values[0]: must be a whole number from 0 to 65535"}},
    // Missing codes: answers the question can be given, never one code for both causes.
    {R"({"name": "T", "questions": [{"type": "Text", "dont_know": 98},
        {"type": "SingleChoice", "alternatives": [{"code": 1}, {"code": 2}], "dont_know": 98, "refused": "99"},
        {"type": "Integer", "ranges": [{"from": 0, "to": 90}], "dont_know": 98},
        {"type": "Real", "dont_know": 98.5},
        {"type": "Integer", "dont_know": 7, "refused": 7},
        {"type": "SingleChoice", "dont_know": 1, "alternatives": [{"code": 1, "dont_know": true},
         {"code": 2, "refused": 1}, {"code": 3, "dont_know": true, "refused": true}]}]})",
     {"questions[0].dont_know: a text question has no codes; only choice, number and classifier questions name one",
      "questions[1].dont_know: 98 is not the code of one of its alternatives (1, 2)",
      "questions[1].refused: must be a whole number from -16777216 to 16777216",
      "questions[2].dont_know: 98 lies outside the question's valid intervals, so it cannot be entered; add it to "
      "\"ranges\"",
      "questions[3].dont_know: must be a whole number from -16777216 to 16777216",
      "questions[4].refused: code 7 cannot be both don't know and refused",
      "questions[5].alternatives[1].refused: must be true or false (the alternative's code is the refused code); a "
      "question names its code with \"refused\": CODE",
      "questions[5].dont_know: the don't know code is given twice (on the question and on its alternative)",
      "questions[5].refused: code 3 cannot be both don't know and refused"}},
    {R"({"name": "T",)",
     {"parse error at line 1, column 14: syntax error while parsing object key - unexpected "
      "end of input; expected string literal"}},
};

TEST(DefinitionReader, RefusalsNameEveryBadField) {
  for (const Refusal& r : refusals) {
    // Names the row in the output of a failed check, as the loop would otherwise not show which
    // definition it was. The checks below do not stop the loop, so one bad row does not hide the
    // others.
    SCOPED_TRACE(r.json);
    TemplateDefinition t;
    Diagnostics d;
    EXPECT_FALSE(ReadTemplateDefinition(r.json, 1252, {}, t, d));
    // Compares the whole list, so an additional message, a missing one or a different order fails
    // as well.
    EXPECT_EQ(d.errors, r.errors);
  }
}

// The codes named on a question and on its alternatives, for the store; the
// template file has no place for them.
TEST(DefinitionReader, MissingCodesOnQuestionsAndAlternatives) {
  // The codes 998 and 999 are accepted because the second interval allows them; without it they
  // would be refused as answers that cannot be entered. Code 9 is accepted because one of the
  // alternatives has it.
  const char* json = R"({"name": "T", "questions": [
      {"type": "Integer", "ranges": [{"from": 0, "to": 120}, {"from": 998, "to": 999}], "dont_know": 998,
       "refused": 999},
      {"type": "SingleChoice", "refused": 9, "alternatives": [{"code": 1}, {"code": 8, "dont_know": true},
       {"code": 9}, {"code": 7, "dont_know": true}]},
      {"type": "Classifier", "classifier": "Towns", "dont_know": -1}]})";
  TemplateDefinition t;
  Diagnostics d;
  ASSERT_TRUE(ReadTemplateDefinition(json, 1252, {}, t, d)) << (d.errors.empty() ? "" : d.errors[0]);
  EXPECT_EQ(t.questions[0].dontKnowCodes, std::vector<int32_t>{998});
  EXPECT_EQ(t.questions[0].refusedCodes, std::vector<int32_t>{999});
  // Two alternatives are marked, 8 before 7, and the codes come out in ascending order.
  EXPECT_EQ(t.questions[1].dontKnowCodes, (std::vector<int32_t>{7, 8}));
  EXPECT_EQ(t.questions[1].refusedCodes, std::vector<int32_t>{9});
  // The definition holds just the classifier's name and not its entries, so the code is not
  // checked against them, and a negative one is allowed.
  EXPECT_EQ(t.questions[2].dontKnowCodes, std::vector<int32_t>{-1});
}

TEST(DefinitionReader, WarningsDoNotRefuse) {
  const char* json = R"({"name": "T", "questions": [
      {"type": "Text"},
      {"type": "YesNo", "jump": 1, "alternatives": [{"code": 1, "textFlag": 1,
        "name": "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"}]},
      {"type": "Real", "ranges": [{"from": 0.125}]}]})";
  TemplateDefinition t;
  Diagnostics d;
  ASSERT_TRUE(ReadTemplateDefinition(json, 1252, {}, t, d));
  // The name of 92 bytes fits the file's limit of 120 but not the 80 that the handheld keeps, so
  // it is a warning and not an error. The bound 0.125 lies halfway between two hundredths and
  // becomes 0.12. The jump of questions[1] is reported after the warning about questions[2],
  // because jump targets are judged once the questions have been read.
  EXPECT_EQ(d.warnings,
            (std::vector<std::string>{
                "questions[1].alternatives[0].name: 92 bytes; the handheld keeps the first 80",
                "questions[1].alternatives[0].textFlag: only a SingleChoice alternative asks for a comment; ignored",
                "questions[2].ranges[0].from: the handheld keeps two decimals: 0.125 becomes 0.12",
                "questions[1].jump: points back to question 1; the handheld ignores it"}));
}

TEST(DefinitionReader, ClassifierFromJsonAndCsv) {
  ClassifierDefinition c;
  Diagnostics d;
  ASSERT_TRUE(ReadClassifierJson(R"({"name": "Towns", "version": 0, "entries": [{"code": -5, "value": "K'yiv"}]})",
                                 1252, std::nullopt, c, d));
  EXPECT_EQ(c.name, "Towns");
  // Version 0 and negative codes are valid values and must not be taken for missing ones.
  EXPECT_EQ(c.version, 0);
  ASSERT_EQ(c.entries.size(), 1u);
  EXPECT_EQ(c.entries[0].code, -5);
  EXPECT_EQ(c.entries[0].value, "K'yiv");

  // The input starts with a UTF-8 byte order mark and a heading line and has a blank line in the
  // middle; none of them becomes an entry. The literal is split after \xBF because the c of "code"
  // is a hex digit and would join the escape. The CSV has no place for a name, so the caller gives
  // it.
  ASSERT_TRUE(
      ReadClassifierCsv("\xEF\xBB\xBF"
                        "code,value\r\n1,Kyiv\r\n\r\n2,\"Lviv, \"\"old\"\" town\"\r\n",
                        1252, "Towns", c, d));
  // The definition still held one entry from the JSON above, so a count of 2 shows that the reader
  // replaces the entries and does not add to them.
  ASSERT_EQ(c.entries.size(), 2u);
  EXPECT_EQ(c.entries[1].code, 2);
  EXPECT_EQ(c.entries[1].value, "Lviv, \"old\" town");

  EXPECT_FALSE(ReadClassifierCsv("1,a\nx,b\n1,c\n4,\"open\n5,\xC5\x81\n6\n", 1252, "T", c, d));
  EXPECT_EQ(d.errors, (std::vector<std::string>{
                          "line 2, code: 'x' is not a whole number from -2147483648 to 2147483647",
                          "line 3, code: code 1 is given already on line 1", "line 4: a quote is not closed",
                          "line 5, value: the character '\xC5\x81' (U+0141) cannot be written in code page 1252",
                          "line 6: must be code,value (found 1 fields)"}));

  // Emptied so that the next comparison sees just the messages of the next call.
  d = Diagnostics();
  // The first entry has no value and draws no error, while the number given as the second value
  // does. A repeated code points back to the earlier entry by its index from 0, where the CSV
  // reader gives a line number.
  EXPECT_FALSE(ReadClassifierJson(R"({"entries": [{"code": 1}, {"code": 1, "value": 3}]})", 1252, std::nullopt, c, d));
  EXPECT_EQ(d.errors,
            (std::vector<std::string>{"name: is missing", "entries[1].code: code 1 is given already in entries[0]",
                                      "entries[1].value: must be a text"}));
}

}  // namespace
