// The transfer of one Palm-user template file: its list record, its question
// and rule records in "QERNTemplate", and its list record again with the
// counts. What the handheld's layouts have no room for refuses the file with
// a log line naming the question or rule; nothing is cut.
#include <cstdio>
#include <cstring>
#include <memory>

#include "conduit/conduit.h"
#include "conduit/records/records.h"
#include "conduit/remote.h"
#include "exchange/definitions.h"
#include "exchange/format.h"
#include "exchange/primitives.h"
#include "platform/palm/sync.h"
#include "platform/text/text.h"

// The texts read from the file are what the records hold: the same limits.
static_assert(exchange::TemplateNameKeep == LIST_TEMPLATE_NAME_MAX);
static_assert(exchange::QuestionCommentKeep == QUESTION_COMMENT_MAX);
static_assert(exchange::AlternativeNameKeep == ALTERNATIVE_NAME_MAX);
static_assert(exchange::RuleMessageKeep == RULE_MESSAGE_MAX);
static_assert(exchange::ClassifierNameKeep == LIST_CLASSF_NAME_MAX);
static_assert(exchange::ClassifierValueKeep == CLASSIFIER_VALUE_TEXT_MAX);

namespace {

using File = std::unique_ptr<FILE, int (*)(FILE*)>;

bool IsChoiceType(uint8_t type) {
  return type == QUESTION_SINGLE_CHOICE || type == QUESTION_MULTIPLE_CHOICE ||
         type == QUESTION_YES_NO || type == QUESTION_YES_NO_DONT_KNOW;
}

// The template file being read, with the numbering of its questions.
class TemplateReader {
 public:
  TemplateReader(FILE* file, uint16_t version) : f_(file), version_(version) {}

  // Reads question q into *question; 1 when read, 0 at the end of the
  // questions, -1 on a failure (logged).
  int Question(int q, QuestionRecord* question);
  // Reads rule r; 1, 0 at the end of the rules, -1.
  int Rule(int r, RuleRecord* rule);

 private:
  int Alternatives(int q, QuestionRecord* question);
  int Intervals(int q, QuestionRecord* question, bool keep);
  int Refuse(int q, const char* text, const char* format, long value);

  FILE* f_;
  uint16_t version_;
};

// The Float bits of a number a template carries, or the all-ones absent
// pattern: NaN and the infinities (exponent all ones) are neither.
bool IsNumberOrAbsent(uint32_t bits) {
  return bits == exchange::AbsentFloatBits || (bits & 0x7F800000u) != 0x7F800000u;
}

int BadFile() {
  ConduitLogPrintf("Invalid file format");
  return -1;
}

// Logs why question q does not fit the handheld; -1.
int TemplateReader::Refuse(int q, const char* text, const char* format, long value) {
  char reason[160];
  std::snprintf(reason, sizeof reason, format, value);
  ConduitLogPrintf("Question %d '%s': %s", q, text, reason);
  return -1;
}

int TemplateReader::Alternatives(int q, QuestionRecord* question) {
  uint16_t count = 0;
  if (ReadWord(f_, count, __LINE__) < 0) return -1;
  const char* text = question->text.c_str();
  if (question->type == QUESTION_YES_NO && count != YES_NO_ALTERNATIVES)
    return Refuse(q, text, "a yes/no question needs exactly 2 alternatives, the file has %ld",
                  count);
  if (question->type == QUESTION_YES_NO_DONT_KNOW && count != YES_NO_DONT_KNOW_ALTERNATIVES)
    return Refuse(q, text,
                  "a yes/no/don't know question needs exactly 3 alternatives, the file has %ld",
                  count);
  size_t texts = question->text.size() + 1 + question->comment.size() + 1;
  size_t size = texts + (texts & 1) + TYPED_ALTERNATIVES + size_t{count} * CHOICE_ALTERNATIVE_SIZE;
  if (size > HANDHELD_RECORD_MAX)
    return Refuse(q, text, "%ld alternatives do not fit a handheld record", count);
  char name[exchange::AlternativeNameKeep + 1];
  question->alternatives.resize(count);
  for (ChoiceAlternative& alternative : question->alternatives) {
    int n = 0;
    if (ReadWord(f_, alternative.code, __LINE__) < 0 ||
        ReadByte(f_, alternative.textFlag, __LINE__) < 0 ||
        ReadWord(f_, alternative.target, __LINE__) < 0 ||
        (n = ReadText(f_, name, exchange::AlternativeNameKeep, exchange::AlternativeNameLimit,
                      __LINE__)) < 0)
      return -1;
    alternative.name.assign(name, static_cast<size_t>(n));
    if (question->type != QUESTION_SINGLE_CHOICE) alternative.textFlag = 0;
    alternative.target = ForwardTarget(alternative.target, q);
  }
  return 1;
}

// Both interval lists; with `keep` false they are read and dropped.
int TemplateReader::Intervals(int q, QuestionRecord* question, bool keep) {
  bool integer = question->type == QUESTION_INTEGER;
  auto bound = [&](uint32_t bits) { return integer ? IntegerIntervalBound(bits) : bits; };
  const char* text = question->text.c_str();
  for (;;) {
    int32_t from = 0, to = 0;
    if (ReadLong(f_, from, __LINE__) < 0 || ReadLong(f_, to, __LINE__) < 0) return -1;
    uint32_t f = static_cast<uint32_t>(from), t = static_cast<uint32_t>(to);
    if (f == exchange::AbsentFloatBits && t == exchange::AbsentFloatBits) break;
    if (!IsNumberOrAbsent(f) || !IsNumberOrAbsent(t)) return BadFile();
    if (!keep) continue;
    if (question->plainIntervals.size() == PLAIN_SLOT_COUNT)
      return Refuse(q, text, "more than %ld plain intervals, the handheld has room for 3",
                    static_cast<long>(PLAIN_SLOT_COUNT));
    question->plainIntervals.push_back({bound(f), bound(t)});
  }
  for (;;) {
    int32_t from = 0, to = 0;
    uint16_t target = 0;
    if (ReadLong(f_, from, __LINE__) < 0 || ReadLong(f_, to, __LINE__) < 0) return -1;
    uint32_t f = static_cast<uint32_t>(from), t = static_cast<uint32_t>(to);
    if (f == exchange::AbsentFloatBits && t == exchange::AbsentFloatBits) break;
    if (!IsNumberOrAbsent(f) || !IsNumberOrAbsent(t)) return BadFile();
    if (ReadWord(f_, target, __LINE__) < 0) return -1;
    if (!keep) continue;
    if (question->navigationIntervals.size() == NAVIGATION_INTERVAL_MAX)
      return Refuse(q, text, "more than %ld navigation intervals",
                    static_cast<long>(NAVIGATION_INTERVAL_MAX));
    question->navigationIntervals.push_back({bound(f), bound(t), ForwardTarget(target, q)});
  }
  return 1;
}

int TemplateReader::Question(int q, QuestionRecord* question) {
  uint16_t next = 0;
  if (ReadWord(f_, next, __LINE__) < 0) return -1;
  if (next == exchange::QuestionListEnd) return 0;
  if (std::fseek(f_, -2, SEEK_CUR) != 0) {
    ConduitLogPrintf("Line %d: Cannot read file", __LINE__);
    return -1;
  }
  *question = QuestionRecord();
  char text[QUESTION_TEXT_MAX + 1];
  char comment[exchange::QuestionCommentKeep + 1];
  uint8_t type = 0;
  int n = 0, m = 0;
  if ((n = ReadText(f_, text, QUESTION_TEXT_MAX, QUESTION_TEXT_MAX, __LINE__)) < 0 ||
      ReadByte(f_, type, __LINE__) < 0 ||
      (m = ReadText(f_, comment, exchange::QuestionCommentKeep, 0, __LINE__)) < 0)
    return -1;
  question->text.assign(text, static_cast<size_t>(n));
  question->comment.assign(comment, static_cast<size_t>(m));
  question->type = type;

  int read = 1;
  if (IsChoiceType(type)) {
    read = Alternatives(q, question);
  } else if (type == QUESTION_INTEGER || type == QUESTION_REAL) {
    read = Intervals(q, question, true);
  } else if (type == QUESTION_TEXT) {
    read = Intervals(q, question, false);
  } else {
    char classifier[exchange::ClassifierNameKeep + 1];
    if (ReadText(f_, classifier, exchange::ClassifierNameKeep, 0, __LINE__) < 0) return -1;
    const RunClassifierTable& table = RunClassifiers();
    int found = -1;
    for (int i = 0; i < table.count && found < 0; ++i)
      if (AnsiEqualsNoCase(table.entries[static_cast<size_t>(i)].name.data(), classifier)) found = i;
    if (found < 0) {
      ConduitLogPrintf("Classifier '%s' is not found", classifier);
      return -1;
    }
    question->type = QUESTION_CLASSIFIER;
    question->classifierId = table.entries[static_cast<size_t>(found)].recordId;
  }
  if (read < 0) return -1;

  char flags[exchange::FlagsKeep + 1];
  if (ReadText(f_, flags, exchange::FlagsKeep, 0, __LINE__) < 0) return -1;
  // The letters mean what they mean in the template file everywhere.
  question->flags = static_cast<uint8_t>(exchange::FlagBits(flags));
  if (version_ >= 4) {
    if (ReadWord(f_, question->blankJump, __LINE__) < 0 ||
        ReadWord(f_, question->jump, __LINE__) < 0)
      return -1;
    question->blankJump = ForwardTarget(question->blankJump, q);
    question->jump = ForwardTarget(question->jump, q);
  }
  return 1;
}

int TemplateReader::Rule(int r, RuleRecord* rule) {
  uint8_t status = 0;
  if (ReadByte(f_, status, __LINE__) < 0) return -1;
  if (status == exchange::RuleListEnd) return 0;
  if (status != 0 && status != 2) {
    ConduitLogPrintf("Invalid logical rule status");
    return -1;
  }
  *rule = RuleRecord();
  rule->status = status;
  uint16_t count = 0;
  if (ReadWord(f_, count, __LINE__) < 0) return -1;
  // The record's size so far, with the message's terminator: checked before
  // each condition is read, so that a huge rule is refused, never held.
  size_t size = RULE_CONDITIONS + 1;
  rule->conditions.resize(count);
  for (RuleRecordCondition& c : rule->conditions) {
    int32_t value = 0;
    uint16_t values = 0;
    if (ReadShort(f_, c.question, __LINE__) < 0 || ReadShort(f_, c.secondQuestion, __LINE__) < 0 ||
        ReadByte(f_, c.op, __LINE__) < 0 || ReadLong(f_, value, __LINE__) < 0 ||
        ReadWord(f_, values, __LINE__) < 0)
      return -1;
    c.value = static_cast<uint32_t>(value);
    if (!IsNumberOrAbsent(c.value)) return BadFile();
    size += CONDITION_FIXED_SIZE + 2 * size_t{values};
    if (size > RULE_RECORD_MAX) {
      ConduitLogPrintf("Rule %d: more than %d bytes, a rule record holds at most %d", r,
                       static_cast<int>(RULE_RECORD_MAX), static_cast<int>(RULE_RECORD_MAX));
      return -1;
    }
    c.values.resize(values);
    for (uint16_t& v : c.values)
      if (ReadWord(f_, v, __LINE__) < 0) return -1;
  }
  char message[RULE_MESSAGE_MAX + 1];
  int n = ReadText(f_, message, RULE_MESSAGE_MAX, 0, __LINE__);
  if (n < 0) return -1;
  rule->message.assign(message, static_cast<size_t>(n));
  if (size + static_cast<size_t>(n) > RULE_RECORD_MAX) {
    ConduitLogPrintf("Rule %d: %d bytes, a rule record holds at most %d", r,
                     static_cast<int>(size) + n, static_cast<int>(RULE_RECORD_MAX));
    return -1;
  }
  return 1;
}

}  // namespace

long TransferTemplateFile(const std::string& user, const std::string& path) {
  File file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) {
    ConduitLogPrintf("Cannot open file '%s'", path.c_str());
    return 0;
  }
  FILE* f = file.get();
  // Declared after the file: unbound before the file is closed.
  ScrambleBinding binding(f, user.c_str());

  uint16_t magic = 0, version = 0;
  if (ReadWord(f, magic, __LINE__) < 0 || ReadWord(f, version, __LINE__) < 0) return -1;
  if (magic != exchange::TemplateMagicPalmUser) {
    ConduitLogPrintf("Invalid file header");
    return -1;
  }
  if (version > exchange::TemplateMaxVersion) {
    ConduitLogPrintf("Unsupported file version");
    return -1;
  }
  char fileUser[exchange::TemplateUserKeep + 1];
  if (ReadText(f, fileUser, exchange::TemplateUserKeep, 0, __LINE__) < 0) return -1;
  if (!AnsiEqualsNoCase(fileUser, user)) {
    ConduitLogPrintf("Expected Palm user: %s, File Palm user: %s", user.c_str(), fileUser);
    return -1;
  }
  char name[LIST_TEMPLATE_NAME_MAX + 1];
  if (ReadText(f, name, exchange::TemplateNameKeep, 0, __LINE__) < 0) return -1;
  if (name[0] == 0) {
    ConduitLogPrintf("Empty template name");
    return -1;
  }

  std::vector<uint8_t> bytes;
  std::string why;
  ListTemplateRecord list;
  list.name = name;
  if (!EncodeListTemplateRecord(list, &bytes, &why)) {
    ConduitLogPrintf("Template '%s' cannot be stored on the handheld: %s", name, why.c_str());
    return -1;
  }
  uint32_t listId = 0;
  {
    RemoteDatabase lists(RemoteDatabase::EmptyOnFailure);
    if (long code = lists.OpenOrCreate(LIST_TEMPLATE_DB)) {
      ConduitLogPrintf("Cannot open remote database %s", LIST_TEMPLATE_DB);
      return code;
    }
    ConduitLogPrintf("Template: '%s'", name);
    if (long code = lists.WriteNew(bytes, 0, &listId)) {
      ConduitLogPrintf("Error adding record to %s", LIST_TEMPLATE_DB);
      return code;
    }
    if (long code = lists.Close()) {
      ConduitLogPrintf("Error closing remote database %s", LIST_TEMPLATE_DB);
      return code;
    }
  }

  RemoteDatabase records(RemoteDatabase::EmptyOnFailure);
  if (long code = records.OpenOrCreate(TEMPLATE_DB)) {
    ConduitLogPrintf("Cannot open remote database %s", TEMPLATE_DB);
    return code;
  }
  if (long code = records.Count(&list.firstIndex)) return code;

  TemplateReader reader(f, version);
  QuestionRecord question;
  int q = 1;
  for (;; ++q) {
    int read = reader.Question(q, &question);
    if (read < 0) return -1;
    if (read == 0) break;
    if (!EncodeQuestionRecord(question, &bytes, &why)) {
      ConduitLogPrintf("Question %d '%s': %s", q, question.text.c_str(), why.c_str());
      return -1;
    }
    if (long code = records.WriteNew(bytes, 0, nullptr)) {
      ConduitLogPrintf("Error writing %d record into %s", q - 1, TEMPLATE_DB);
      return code;
    }
  }
  list.questionCount = static_cast<uint16_t>(q - 1);

  RuleRecord rule;
  int r = 1;
  for (;; ++r) {
    int read = reader.Rule(r, &rule);
    if (read < 0) return -1;
    if (read == 0) break;
    if (!EncodeRuleRecord(rule, &bytes, &why)) {
      ConduitLogPrintf("Rule %d: %s", r, why.c_str());
      return -1;
    }
    if (long code = records.WriteNew(bytes, 0, nullptr)) {
      ConduitLogPrintf("Error writing %d record into %s", list.questionCount + r - 1, TEMPLATE_DB);
      return code;
    }
  }
  list.ruleCount = static_cast<uint16_t>(r - 1);

  uint16_t end = 0;
  if (ReadWord(f, end, __LINE__) < 0) return -1;
  if (end != exchange::TemplateEndMarker) {
    ConduitLogPrintf("Invalid file format");
    return -1;
  }
  if (long code = records.Close()) {
    ConduitLogPrintf("Error closing remote database %s", TEMPLATE_DB);
    return code;
  }

  RemoteDatabase lists(RemoteDatabase::EmptyOnFailure);
  if (long code = lists.Open(LIST_TEMPLATE_DB)) {
    ConduitLogPrintf("Cannot open remote database %s", LIST_TEMPLATE_DB);
    return code;
  }
  if (!EncodeListTemplateRecord(list, &bytes, &why)) return -1;  // the name fitted before
  if (long code = lists.Rewrite(listId, bytes)) {
    ConduitLogPrintf("Error updating record in %s", LIST_TEMPLATE_DB);
    return code;
  }
  if (long code = lists.Close()) {
    ConduitLogPrintf("Error closing remote database %s", LIST_TEMPLATE_DB);
    return code;
  }
  ConduitLogPrintf("Template '%s' was successfully transferred", name);
  return 0;
}
