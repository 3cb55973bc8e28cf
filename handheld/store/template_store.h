// The template tables (PASSPORTS, PASSPORT, ALTS, RANGE, LOGRULES,
// LOGRULESVAL, LOGRULE_MSG): one template's rows read as they are stored, in
// a fixed number of queries whatever its size, and the rows the import
// writes. Item codes stay codes here: the engine turns them into questions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class DbConnection;

struct StoredQuestion {
  std::u16string question, question2, comment;  // NULL is empty
  int32_t type = 0, flags = 0, itemCode = 0, blankJump = 0, jump = 0;
};
struct StoredAlternative {
  int32_t itemCode = 0, kod = 0, navKod = 0, textFlag = 0;
  std::u16string name;
};
struct StoredRange {
  int32_t itemCode = 0, navKod = 0;
  double from = 0, to = 0;
};
struct StoredRule {
  int32_t ruleKod = 0;
  std::u16string message;
};
struct StoredCondition {
  int32_t ruleKod = 0, itemCode = 0, itemCode2 = 0, op = 0, condKod = 0;
  double value = 0;
};
struct StoredRuleValue {
  int32_t ruleKod = 0, condKod = 0, value = 0;
};

// A template's questions by TAG, and every alternative and interval of it,
// each list ordered by item code and then as the engine reads them (kod,
// NORDER; rows alike in both in the order they were stored).
struct StoredTemplateQuestions {
  std::u16string name;
  std::vector<StoredQuestion> questions;
  std::vector<StoredAlternative> alternatives;
  std::vector<StoredRange> validRanges;       // NAV_KOD = 0
  std::vector<StoredRange> navigationRanges;  // NAV_KOD <> 0
};
// Its rules by RULE_KOD; conditions by RULE_KOD, COND_KOD; listed values by
// RULE_KOD, COND_KOD.
struct StoredTemplateRules {
  std::vector<StoredRule> rules;
  std::vector<StoredCondition> conditions;
  std::vector<StoredRuleValue> values;
};

// False when the template is not there or a query failed (reported through
// the database reporter). The rules' rows read before a failure stay in
// `rows`.
bool LoadTemplateQuestions(int32_t kod, StoredTemplateQuestions& rows);
bool LoadTemplateRules(int32_t kod, StoredTemplateRules& rows);

// The template list of the main dialog and the template choice: KOD, NAME.
inline constexpr const char16_t* TemplateListQuery = u"select kod, name from passports";

// The import's writes, one row each, literals as the import's format gives
// them (texts in the code page, their quotes doubled here; bounds as SQL
// literals). False when the row could not be stored.
class TemplateTableWriter {
 public:
  explicit TemplateTableWriter(DbConnection& connection) : db_(connection) {}
  bool Template(int32_t kod, const std::string& name);
  bool Alternative(int32_t kod, int32_t itemCode, int32_t alternativeKod, const std::string& name, int32_t navKod,
                   int32_t textFlag);
  // `navKod` 0: a valid interval.
  bool Interval(int32_t kod, int32_t itemCode, int32_t norder, const std::u16string& fromLiteral,
                const std::u16string& toLiteral, int32_t navKod);
  bool Question(int32_t kod, int32_t itemCode, int32_t tag, const std::string& first, int32_t type,
                const std::string& comment, int32_t flags, const std::string& rest, int32_t blankJump, int32_t jump);
  bool RuleValue(int32_t kod, int32_t ruleKod, int32_t condKod, int32_t value);
  bool Condition(int32_t kod, int32_t ruleKod, int32_t itemCode, int32_t op, double value, int32_t itemCode2,
                 int32_t condKod);
  bool RuleMessage(int32_t kod, int32_t ruleKod, const std::string& message);
  // The PASSPORTS row of a template whose file failed.
  bool DeleteTemplate(int32_t kod);

 private:
  DbConnection& db_;
};

// Empties the template and classifier tables (the template versions
// included); false at the first statement that fails.
bool ClearTemplateRows(DbConnection& connection);
