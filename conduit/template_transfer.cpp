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
#include "exchange/record_hash.h"
#include "exchange/template_reader.h"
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

// The records of one template file, built and written as the reader hands
// over its pieces; the conduit's log hears what is wrong. `code` is what
// the transfer returns when the reading stops.
class TemplateRecords : public exchange::TemplateSink, public exchange::TemplateReporter {
 public:
  // Stays -1 when the file's own content is refused; Failed() replaces it with the result of a
  // failed database call. Both are nonzero, which is what makes TransferFiles stop.
  long code = -1;
  // Built up during the reading: Header sets the name and first index, QuestionEnd and RuleEnd the
  // counts. It is encoded twice, in Header and again in Finish.
  ListTemplateRecord list;
  // Id of the list record written by Header. Finish rewrites that same record through it, and the
  // template's version hash is filed under it.
  uint32_t listId = 0;

  bool Header(const exchange::TemplateHeader& header) override;
  bool QuestionStart(int q, const std::string& text, uint8_t type, const std::string& comment) override;
  bool AlternativeCount(int q, uint16_t count) override;
  bool Alternative(int q, const exchange::AlternativeDefinition& a) override;
  bool Interval(int q, bool navigation, uint32_t from, uint32_t to, uint16_t target) override;
  bool Classifier(int q, const std::string& name) override;
  bool QuestionEnd(int q, const std::string& flags, uint16_t blankJump, uint16_t jump) override;
  bool RuleStart(int r, uint8_t status) override;
  bool Condition(int r, int c, const exchange::ConditionDefinition& condition, uint16_t values) override;
  bool ListedValue(int r, int c, uint16_t value) override;
  bool RuleEnd(int r, const std::string& message) override;

  void Problem(const std::string& message) override { ConduitLogPrintf("%s", message.c_str()); }
  void SeekFailed(int line) override { ConduitLogPrintf("Line %d: Cannot read file", line); }

  bool Finish();

 private:
  // Logs why question q does not fit the handheld; false.
  bool Refuse(int q, const char* format, long value);
  // The comma expression stores the result and yields false, so a callback can record the error
  // and stop the reader in one return.
  bool Failed(long result) { return code = result, false; }

  // Open from Header until Finish closes it. If the reading stops in between, the guard deletes
  // every record in the database, including those of templates transferred earlier.
  RemoteDatabase records_{RemoteDatabase::EmptyOnFailure};
  // Scratch buffer shared by all the encoders; its content matters only until the write that
  // follows.
  std::vector<uint8_t> bytes_;
  std::string why_;
  QuestionRecord question_;
  RuleRecord rule_;
  size_t ruleSize_ = 0;
};

// The format must take exactly one long (%ld). The question text comes from question_, so
// QuestionStart must have run for q. The code stays -1.
bool TemplateRecords::Refuse(int q, const char* format, long value) {
  char reason[160];
  std::snprintf(reason, sizeof reason, format, value);
  ConduitLogPrintf("Question %d '%s': %s", q, question_.text.c_str(), reason);
  return false;
}

// Writes the list record before any question, because its id is needed later; the counts are not
// known yet and are filled in by Finish.
bool TemplateRecords::Header(const exchange::TemplateHeader& header) {
  const char* name = header.name.c_str();
  list.name = header.name;
  if (!EncodeListTemplateRecord(list, &bytes_, &why_)) {
    ConduitLogPrintf("Template '%s' cannot be stored on the handheld: %s", name, why_.c_str());
    return false;
  }
  {
    RemoteDatabase lists(RemoteDatabase::EmptyOnFailure);
    if (long result = lists.OpenOrCreate(LIST_TEMPLATE_DB)) {
      ConduitLogPrintf("Cannot open remote database %s", LIST_TEMPLATE_DB);
      return Failed(result);
    }
    ConduitLogPrintf("Template: '%s'", name);
    if (long result = lists.WriteNew(bytes_, 0, &listId)) {
      ConduitLogPrintf("Error adding record to %s", LIST_TEMPLATE_DB);
      return Failed(result);
    }
    // Closed by hand rather than left to the guard, which would take a still open database for a
    // failure and empty it.
    if (long result = lists.Close()) {
      ConduitLogPrintf("Error closing remote database %s", LIST_TEMPLATE_DB);
      return Failed(result);
    }
  }
  if (long result = records_.OpenOrCreate(TEMPLATE_DB)) {
    ConduitLogPrintf("Cannot open remote database %s", TEMPLATE_DB);
    return Failed(result);
  }
  // Taken before this template's first question is written, so it counts just the records already
  // there: with 40 records present, firstIndex is 40.
  if (long result = records_.Count(&list.firstIndex)) return Failed(result);
  return true;
}

// Starting from a fresh record drops the alternatives, intervals and jumps of the previous
// question.
bool TemplateRecords::QuestionStart(int, const std::string& text, uint8_t type, const std::string& comment) {
  question_ = QuestionRecord();
  question_.text = text;
  question_.comment = comment;
  question_.type = type;
  return true;
}

bool TemplateRecords::AlternativeCount(int q, uint16_t count) {
  if (question_.type == QUESTION_YES_NO && count != YES_NO_ALTERNATIVES)
    return Refuse(q, "a yes/no question needs exactly 2 alternatives, the file has %ld", count);
  if (question_.type == QUESTION_YES_NO_DONT_KNOW && count != YES_NO_DONT_KNOW_ALTERNATIVES)
    return Refuse(q, "a yes/no/don't know question needs exactly 3 alternatives, the file has %ld", count);
  // Both texts count with their terminators and are padded to an even length: a text of 10 bytes
  // and a comment of 5 give 11 + 6 = 17, padded to 18.
  size_t texts = question_.text.size() + 1 + question_.comment.size() + 1;
  size_t size = texts + (texts & 1) + TYPED_ALTERNATIVES + size_t{count} * CHOICE_ALTERNATIVE_SIZE;
  if (size > HANDHELD_RECORD_MAX) return Refuse(q, "%ld alternatives do not fit a handheld record", count);
  // Reserved only after the size check, so a huge count in the file cannot cause a huge
  // allocation.
  question_.alternatives.reserve(count);
  return true;
}

// The text flag is kept for single choice questions only; for the other types it is stored as 0.
bool TemplateRecords::Alternative(int q, const exchange::AlternativeDefinition& a) {
  ChoiceAlternative alternative;
  alternative.code = a.kod;
  alternative.textFlag = question_.type == QUESTION_SINGLE_CHOICE ? a.textFlag : 0;
  alternative.target = ForwardTarget(a.navItemCode, q);
  alternative.name = a.name;
  question_.alternatives.push_back(std::move(alternative));
  return true;
}

bool TemplateRecords::Interval(int q, bool navigation, uint32_t f, uint32_t t, uint16_t target) {
  // A text question's intervals are read and dropped.
  if (question_.type == QUESTION_TEXT) return true;
  const bool integer = question_.type == QUESTION_INTEGER;
  // Bounds arrive as raw 32-bit patterns. Only those of integer questions are converted; for other
  // types the bits are stored unchanged.
  auto bound = [&](uint32_t bits) { return integer ? IntegerIntervalBound(bits) : bits; };
  if (!navigation) {
    // Testing for equality is enough, since each call adds at most one interval and the list
    // cannot pass the limit.
    if (question_.plainIntervals.size() == PLAIN_SLOT_COUNT)
      return Refuse(q, "more than %ld plain intervals, the handheld has room for 3",
                    static_cast<long>(PLAIN_SLOT_COUNT));
    question_.plainIntervals.push_back({bound(f), bound(t)});
    return true;
  }
  if (question_.navigationIntervals.size() == NAVIGATION_INTERVAL_MAX)
    return Refuse(q, "more than %ld navigation intervals", static_cast<long>(NAVIGATION_INTERVAL_MAX));
  question_.navigationIntervals.push_back({bound(f), bound(t), ForwardTarget(target, q)});
  return true;
}

// Looks the name up in the run's table, ignoring case. RunSession empties that table and transfers
// the classifier files before the templates, so this order must be kept for names to be found
// here.
bool TemplateRecords::Classifier(int, const std::string& classifier) {
  const RunClassifierTable& table = RunClassifiers();
  int found = -1;
  for (int i = 0; i < table.count && found < 0; ++i)
    if (AnsiEqualsNoCase(table.entries[static_cast<size_t>(i)].name.data(), classifier)) found = i;
  if (found < 0) {
    ConduitLogPrintf("Classifier '%s' is not found", classifier.c_str());
    return false;
  }
  // Overrides the type QuestionStart took from the file; the record refers to the classifier by
  // its record id, not by its name.
  question_.type = QUESTION_CLASSIFIER;
  question_.classifierId = table.entries[static_cast<size_t>(found)].recordId;
  return true;
}

bool TemplateRecords::QuestionEnd(int q, const std::string& flags, uint16_t blankJump, uint16_t jump) {
  // The letters mean what they mean in the template file everywhere.
  question_.flags = static_cast<uint8_t>(exchange::FlagBits(flags));
  question_.blankJump = ForwardTarget(blankJump, q);
  question_.jump = ForwardTarget(jump, q);
  if (!EncodeQuestionRecord(question_, &bytes_, &why_)) {
    ConduitLogPrintf("Question %d '%s': %s", q, question_.text.c_str(), why_.c_str());
    return false;
  }
  if (long result = records_.WriteNew(bytes_, 0, nullptr)) {
    // Questions are numbered from 1, the logged records from 0: question 1 is record 0 of this
    // template.
    ConduitLogPrintf("Error writing %d record into %s", q - 1, TEMPLATE_DB);
    return Failed(result);
  }
  // Set only after the write succeeded; as questions come numbered from 1 in order, the last q is
  // the count.
  list.questionCount = static_cast<uint16_t>(q);
  return true;
}

bool TemplateRecords::RuleStart(int, uint8_t status) {
  rule_ = RuleRecord();
  rule_.status = status;
  // The record's size so far, with the message's terminator: checked before
  // each condition's values are read, so that a huge rule is refused, never held.
  ruleSize_ = RULE_CONDITIONS + 1;
  return true;
}

bool TemplateRecords::Condition(int r, int, const exchange::ConditionDefinition& condition, uint16_t values) {
  RuleRecordCondition c;
  c.question = condition.itemCode;
  c.secondQuestion = condition.itemCode2;
  c.op = condition.op;
  // Copies the four bytes as they stand, with no numeric conversion.
  std::memcpy(&c.value, &condition.value, 4);
  // Each listed value takes two bytes, so a condition with 3 values adds CONDITION_FIXED_SIZE + 6.
  ruleSize_ += CONDITION_FIXED_SIZE + 2 * size_t{values};
  if (ruleSize_ > RULE_RECORD_MAX) {
    ConduitLogPrintf("Rule %d: more than %d bytes, a rule record holds at most %d", r,
                     static_cast<int>(RULE_RECORD_MAX), static_cast<int>(RULE_RECORD_MAX));
    return false;
  }
  c.values.reserve(values);
  rule_.conditions.push_back(std::move(c));
  return true;
}

bool TemplateRecords::ListedValue(int, int, uint16_t value) {
  // Belongs to the condition added last, so Condition must have been called for this rule first;
  // back() on an empty list is undefined.
  rule_.conditions.back().values.push_back(value);
  return true;
}

bool TemplateRecords::RuleEnd(int r, const std::string& message) {
  rule_.message = message;
  // The message's terminator was already counted in RuleStart, so only its length is added. A rule
  // of exactly RULE_RECORD_MAX bytes still passes.
  if (ruleSize_ + message.size() > RULE_RECORD_MAX) {
    ConduitLogPrintf("Rule %d: %d bytes, a rule record holds at most %d", r,
                     static_cast<int>(ruleSize_ + message.size()), static_cast<int>(RULE_RECORD_MAX));
    return false;
  }
  if (!EncodeRuleRecord(rule_, &bytes_, &why_)) {
    ConduitLogPrintf("Rule %d: %s", r, why_.c_str());
    return false;
  }
  if (long result = records_.WriteNew(bytes_, 0, nullptr)) {
    // Rules follow the questions in the same database: with 5 questions, rule 1 is record 5 of
    // this template.
    ConduitLogPrintf("Error writing %d record into %s", list.questionCount + r - 1, TEMPLATE_DB);
    return Failed(result);
  }
  list.ruleCount = static_cast<uint16_t>(r);
  return true;
}

// After the end marker: the records are closed and the list record gets its counts.
bool TemplateRecords::Finish() {
  // Closing first means the counts reach the list record only after the questions and rules have
  // been written out.
  if (long result = records_.Close()) {
    ConduitLogPrintf("Error closing remote database %s", TEMPLATE_DB);
    return Failed(result);
  }
  RemoteDatabase lists(RemoteDatabase::EmptyOnFailure);
  // Open is enough here, as Header has already created the database if it was missing.
  if (long result = lists.Open(LIST_TEMPLATE_DB)) {
    ConduitLogPrintf("Cannot open remote database %s", LIST_TEMPLATE_DB);
    return Failed(result);
  }
  if (!EncodeListTemplateRecord(list, &bytes_, &why_)) return false;  // the name fitted before
  if (long result = lists.Rewrite(listId, bytes_)) {
    ConduitLogPrintf("Error updating record in %s", LIST_TEMPLATE_DB);
    return Failed(result);
  }
  if (long result = lists.Close()) {
    ConduitLogPrintf("Error closing remote database %s", LIST_TEMPLATE_DB);
    return Failed(result);
  }
  return true;
}

}  // namespace

long TransferTemplateFile(const std::string& user, const std::string& path) {
  // The deleter closes the file on every return path; it is not called for a null pointer.
  File file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) {
    ConduitLogPrintf("Cannot open file '%s'", path.c_str());
    return 0;
  }
  exchange::TemplateReadOptions options;
  options.form = exchange::TemplateForm::PalmUser;
  options.user = user;
  // The handheld's question record holds less of a question text than the file may carry.
  options.questionTextKeep = QUESTION_TEXT_MAX;
  options.questionTextLimit = QUESTION_TEXT_MAX;
  options.log = ConduitExchangeLog();
  TemplateRecords records;
  // The same object serves as sink and reporter. Finish runs only when the whole file was read,
  // and the code is copied out before the guard of records_ does its cleanup.
  if (!exchange::ReadTemplate(file.get(), options, records, records) || !records.Finish()) return records.code;
  ConduitLogPrintf("Template '%s' was successfully transferred", records.list.name.c_str());
  // Its version as the main PC names it, for the manifests of its arrays:
  // kept in the user's folder (the one above ToPalm) by its list record.
  exchange::TemplateDefinition definition;
  std::string error, hash;
  // The first pass handed its pieces over without keeping the whole template, so the file is read
  // again from the start to hash it. A failure leaves the hash empty.
  if (std::fseek(file.get(), 0, SEEK_SET) == 0 && exchange::ReadTemplate(file.get(), user, definition, error))
    hash = exchange::TemplateVersionHash(definition);
  // Two cuts: "/sync/u1/ToPalm/a.tmt" becomes "/sync/u1/ToPalm", then "/sync/u1/". A relative
  // "ToPalm/a.tmt" ends up empty, which is replaced by "./" below.
  std::string folder = path.substr(0, path.rfind('/') == std::string::npos ? 0 : path.rfind('/'));
  folder = folder.substr(0, folder.rfind('/') == std::string::npos ? 0 : folder.rfind('/') + 1);
  // Only logged: the template is already on the handheld by now, so a hash that cannot be recorded
  // does not fail the transfer.
  if (hash.empty() || !RecordTemplateHash(TemplateHashesPath(folder.empty() ? "./" : folder), records.listId, hash))
    ConduitLogPrintf("The version of template '%s' is not recorded", records.list.name.c_str());
  return 0;
}
