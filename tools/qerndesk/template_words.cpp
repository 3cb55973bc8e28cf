// A template's logic in words, for the paper form and the codebook.
#include "tools/qerndesk/template_words.h"

#include "platform/text/format.h"

namespace words {

namespace {

// Target tests this before the range check, because a code this high would otherwise be dropped as
// a question that does not exist.
constexpr uint16_t EndCode = 6000;

std::string QuestionRef(int item, size_t questionCount) {
  if (item < 1 || static_cast<size_t>(item) > questionCount) return "question " + std::to_string(item);
  return "Q" + std::to_string(item);
}

}  // namespace

std::string Number(double v) {
  std::string s = FormatA("%.2f", v);
  // Stripping stops at the dot, so 2.50 becomes 2.5 and 100.00 becomes 100 with its own zeros
  // kept.
  while (s.find('.') != std::string::npos && (s.back() == '0' || s.back() == '.')) {
    bool dot = s.back() == '.';
    s.pop_back();
    if (dot) break;
  }
  return s;
}

std::string Interval(const exchange::IntervalDefinition& r) {
  if (r.from && r.to) return *r.from == *r.to ? Number(*r.from) : Number(*r.from) + " to " + Number(*r.to);
  if (r.from) return Number(*r.from) + " or more";
  if (r.to) return Number(*r.to) + " or less";
  return "any number";
}

std::string Target(uint16_t code, size_t from, size_t questionCount) {
  if (code == EndCode) return "end the questionnaire";
  if (code == 0 || code > questionCount) return "";
  // `from` counts from 0 and `code` from 1, so from + 1 is the question itself. From index 4, code
  // 5 gives "" and code 6 gives "go to question 6".
  if (code <= from + 1) return "";
  return "go to question " + std::to_string(code);
}

std::string RuleText(const exchange::RuleDefinition& r, size_t questionCount) {
  static const char* ops[] = {"",
                              "<",
                              ">",
                              "\xE2\x89\xA4",  // ≤
                              "\xE2\x89\xA5",  // ≥
                              "=",
                              "\xE2\x89\xA0",  // ≠
                              "(",
                              ")",
                              "or",
                              "is not answered",
                              "is answered",
                              "not all answered",
                              "some answered",
                              "in",
                              "not in"};
  std::string text;
  bool previousOperand = false;
  for (const exchange::ConditionDefinition& c : r.conditions) {
    // Everything but the brackets and "or" counts as an operand.
    bool operand = c.op != 7 && c.op != 8 && c.op != 9;
    // The conditions store no "and", so it is put in where an operand or "(" follows an operand or
    // ")". Codes 5, 7, 5, 9, 5, 8 read "Q1 = 1 and ( Q2 = 2 or Q3 = 3 )".
    if (previousOperand && (operand || c.op == 7)) text += " and";
    if (!text.empty()) text += " ";
    std::string subject = QuestionRef(c.itemCode, questionCount);
    // A second item code counts only when it is higher than the first: 3 and 5 give Q3–Q5, while 3
    // and 0 give Q3.
    if (c.itemCode2 > c.itemCode) subject += "\xE2\x80\x93" + QuestionRef(c.itemCode2, questionCount);  // –
    const char* op = c.op < sizeof ops / sizeof *ops ? ops[c.op] : "?";
    if (c.op >= 1 && c.op <= 6) {
      text += subject + " " + op + " " + Number(c.value);
    } else if (c.op >= 10 && c.op <= 13) {
      text += subject + " " + op;
    } else if (c.op == 14 || c.op == 15) {
      std::string values;
      for (uint16_t v : c.values) values += (values.empty() ? "" : ", ") + std::to_string(v);
      text += subject + " " + op + " (" + values + ")";
    } else {
      text += op;
    }
    // A closing bracket ends an operand, so what follows it can need an "and" too.
    previousOperand = operand || c.op == 8;
  }
  return text;
}

}  // namespace words
