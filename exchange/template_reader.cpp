// The reader of template files: questions, alternatives, intervals and rules
// handed to a sink as they are read, each fault to the caller's reporter.
#include "exchange/template_reader.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "exchange/primitives.h"
#include "platform/text/text.h"

namespace exchange {

namespace {

// Walks a template file from front to back and hands each piece to a sink as soon as it is read:
// the header, the questions with their type parts, the rules with their conditions, then the end
// marker. The stream's position is the only record of progress, so the order of the read calls is
// the file format itself. A false from a read or from the sink stops everything and is passed up
// unchanged. DefinitionSink is sink and reporter in one: it collects the pieces into a
// TemplateDefinition and keeps the first fault as the error text.
uint32_t BitsOf(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, 4);
  return bits;
}

// The Float bits of a number a template carries, or the all-ones absent
// pattern: NaN and the infinities (exponent all ones) are neither.
bool IsNumberOrAbsent(uint32_t bits) { return bits == AbsentFloatBits || (bits & 0x7F800000u) != 0x7F800000u; }

// Holds the options, sink and reporter by reference, so all three must outlive it. Faults in the
// file go to the reporter where they are found; when the sink refuses a piece, nothing is
// reported, as the sink knows its own reason.
class Reader {
 public:
  // The key may be a temporary string here. That is enough, because ExchangeStream copies the
  // key's bytes while it is being constructed.
  Reader(FILE* stream, const TemplateReadOptions& options, TemplateSink& sink, TemplateReporter& reporter)
      : f_(stream, options.log, options.form == TemplateForm::PalmUser ? options.user : std::string()),
        options_(options),
        sink_(sink),
        reporter_(reporter),
        buffer_(65536) {}

  bool Read();

 private:
  bool Text(std::string& out, uint16_t keep, uint16_t limit, int line) {
    // The buffer's 65536 bytes cover the keep + 1 that ReadText needs even for the largest 16-bit
    // `keep`, 65535.
    int n = ReadText(f_, buffer_.data(), keep, limit, line);
    if (n < 0) return Failed(line, true);
    out.assign(buffer_.data(), static_cast<size_t>(n));
    return true;
  }
  bool Byte(uint8_t& v, int line) { return ReadByte(f_, v, line) >= 0 || Failed(line, false); }
  bool Word(uint16_t& v, int line) { return ReadWord(f_, v, line) >= 0 || Failed(line, false); }
  bool Short(int16_t& v, int line) { return ReadShort(f_, v, line) >= 0 || Failed(line, false); }
  bool Float(float& v, int line) { return ReadFloat(f_, v, line) >= 0 || Failed(line, false); }
  // Returns false like Problem does, so a caller can report and give up in one expression.
  bool Failed(int line, bool text) {
    reporter_.ReadFailed(line, text);
    return false;
  }
  bool Problem(const std::string& message) {
    reporter_.Problem(message);
    return false;
  }
  bool Question(int q, uint16_t version);
  bool Intervals(int q);
  bool Rule(int r, uint8_t status);

  ExchangeStream f_;
  const TemplateReadOptions& options_;
  TemplateSink& sink_;
  TemplateReporter& reporter_;
  std::vector<char> buffer_;
};

// Interval list A (valid) and list B (navigation), each ended by a pair of
// absent bounds.
bool Reader::Intervals(int q) {
  for (bool navigation : {false, true}) {
    for (;;) {
      float from = 0, to = 0;
      if (!Float(from, __LINE__) || !Float(to, __LINE__)) return false;
      uint32_t f = BitsOf(from), t = BitsOf(to);
      // Only a pair with both bounds absent ends the list. A single absent bound is an open end:
      // from 5 with no upper bound is an ordinary interval and goes to the sink.
      if (f == AbsentFloatBits && t == AbsentFloatBits) break;
      if (!IsNumberOrAbsent(f) || !IsNumberOrAbsent(t)) return Problem("Invalid file format");
      uint16_t nav = 0;
      // Only navigation intervals carry this word, and the closing pair has none. Reading it
      // before the test for the end would swallow the start of the next field.
      if (navigation && !Word(nav, __LINE__)) return false;
      if (!sink_.Interval(q, navigation, f, t, nav)) return false;
    }
  }
  return true;
}

bool Reader::Question(int q, uint16_t version) {
  std::string text, comment;
  uint8_t type = 0;
  if (!Text(text, options_.questionTextKeep, options_.questionTextLimit, __LINE__) || !Byte(type, __LINE__) ||
      !Text(comment, QuestionCommentKeep, 0, __LINE__))
    return false;
  if (!sink_.QuestionStart(q, text, type, comment)) return false;
  if (HasAlternatives(type)) {
    uint16_t count = 0;
    // The count reaches the sink before the first alternative does, and also when it is 0.
    if (!Word(count, __LINE__) || !sink_.AlternativeCount(q, count)) return false;
    for (uint16_t i = 0; i < count; ++i) {
      AlternativeDefinition a;
      if (!Word(a.kod, __LINE__) || !Byte(a.textFlag, __LINE__) || !Word(a.navItemCode, __LINE__) ||
          !Text(a.name, AlternativeNameKeep, AlternativeNameLimit, __LINE__) || !sink_.Alternative(q, a))
        return false;
    }
  } else if (HasIntervals(type)) {
    // Any code that is neither of the two groups falls to the branch below and is read as a
    // classifier name, so a new question type must first be placed in HasAlternatives or
    // HasIntervals.
    if (!Intervals(q)) return false;
  } else {
    std::string classifier;
    if (!Text(classifier, ClassifierNameKeep, 0, __LINE__) || !sink_.Classifier(q, classifier)) return false;
  }
  std::string flags;
  uint16_t blankJump = 0, jump = 0;
  if (!Text(flags, FlagsKeep, 0, __LINE__)) return false;
  // Files below version 4 have no jump words; both stay 0 and the sink gets them like read ones.
  if (version >= 4 && (!Word(blankJump, __LINE__) || !Word(jump, __LINE__))) return false;
  return sink_.QuestionEnd(q, flags, blankJump, jump);
}

bool Reader::Rule(int r, uint8_t status) {
  if (!sink_.RuleStart(r, status)) return false;
  uint16_t count = 0;
  if (!Word(count, __LINE__)) return false;
  for (int c = 0; c < count; ++c) {
    ConditionDefinition condition;
    int16_t n = 0;
    if (!Short(condition.itemCode, __LINE__) || !Short(condition.itemCode2, __LINE__) ||
        !Byte(condition.op, __LINE__) || !Float(condition.value, __LINE__) || !Short(n, __LINE__))
      return false;
    // A NaN other than the absent pattern, or an infinity, is refused before the sink sees the
    // condition.
    if (!IsNumberOrAbsent(BitsOf(condition.value))) return Problem("Invalid file format");
    // A negative count reads no values.
    const uint16_t values = n < 0 ? 0 : static_cast<uint16_t>(n);
    // The sink gets the count as the file's raw 16 bits: -1 arrives as 65535, although no
    // ListedValue call follows.
    if (!sink_.Condition(r, c, condition, static_cast<uint16_t>(n))) return false;
    for (uint16_t k = 0; k < values; ++k) {
      uint16_t v = 0;
      if (!Word(v, __LINE__) || !sink_.ListedValue(r, c, v)) return false;
    }
    if (!sink_.ConditionEnd(r, c)) return false;
  }
  std::string message;
  return Text(message, RuleMessageKeep, 0, __LINE__) && sink_.RuleEnd(r, message);
}

bool Reader::Read() {
  const bool palmUser = options_.form == TemplateForm::PalmUser;
  TemplateHeader h;
  if (!Word(h.magic, __LINE__) || !Word(h.version, __LINE__)) return false;
  // Checked before the first text is read, so a file of the other form stops here and is not
  // unscrambled with a wrong key or none.
  if (h.magic != (palmUser ? TemplateMagicPalmUser : TemplateMagicPlain)) return Problem("Invalid file header");
  if (h.version > TemplateMaxVersion) return Problem("Unsupported file version");
  if (palmUser) {
    // This name is itself a text body and is unscrambled with options_.user, the very name it is
    // then compared with.
    if (!Text(h.user, TemplateUserKeep, 0, __LINE__)) return false;
    if (!AnsiEqualsNoCase(h.user, options_.user))
      return Problem(FormatA("Expected Palm user: %s, File Palm user: %s", options_.user.c_str(), h.user.c_str()));
  }
  if (!Text(h.name, TemplateNameKeep, 0, __LINE__)) return false;
  if (h.name.empty()) return Problem("Empty template name");
  if (!sink_.Header(h)) return false;
  const uint16_t version = h.version;

  for (int q = 1;; ++q) {
    // A look ahead: the word is either the list's end mark or the length that opens the next
    // question's text. A question text can therefore never have the end mark's value as its
    // length.
    uint16_t next = 0;
    if (!Word(next, __LINE__)) return false;
    if (next == QuestionListEnd) break;
    // Steps back over the two bytes so that Question reads the length itself, and the text's
    // offset for unscrambling comes out right.
    if (std::fseek(f_.file(), -2, SEEK_CUR) != 0) {
      reporter_.SeekFailed(__LINE__);
      return false;
    }
    if (!Question(q, version)) return false;
  }
  for (int r = 1;; ++r) {
    uint8_t status = 0;
    if (!Byte(status, __LINE__)) return false;
    // Tested before the status check below, which would otherwise refuse the end mark. The status
    // byte is not read again but handed on to Rule.
    if (status == RuleListEnd) break;
    if (status != 0 && status != 2) return Problem("Invalid logical rule status");
    if (!Rule(r, status)) return false;
  }
  uint16_t end = 0;
  if (!Word(end, __LINE__)) return false;
  // The sink is given the marker before it is checked, so it also learns of a wrong one.
  if (!sink_.End(end)) return false;
  if (end != TemplateEndMarker) return Problem("Invalid file format");
  return true;
}

float FloatOf(uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, 4);
  return value;
}

std::optional<float> Bound(uint32_t bits) {
  // Absent becomes an empty optional; any other pattern is taken as the number it encodes, such as
  // 0x3F800000 for 1.0.
  if (bits == AbsentFloatBits) return std::nullopt;
  return FloatOf(bits);
}

// Builds the definition; the first problem is the error.
class DefinitionSink : public TemplateSink, public TemplateReporter {
 public:
  DefinitionSink(TemplateDefinition& t, std::string& error) : t_(t), error_(error) {}

  bool Header(const TemplateHeader& h) override {
    t_.magic = h.magic;
    t_.version = h.version;
    t_.palmUser = h.user;
    t_.name = h.name;
    return true;
  }
  bool End(uint16_t marker) override { return t_.endMarker = marker, true; }
  bool QuestionStart(int, const std::string& text, uint8_t type, const std::string& comment) override {
    QuestionDefinition q;
    q.text = text;
    q.type = type;
    q.comment = comment;
    t_.questions.push_back(std::move(q));
    return true;
  }
  bool Alternative(int, const AlternativeDefinition& a) override {
    // back() relies on QuestionStart having added the question, which Reader calls before any of
    // its parts. The rule calls below depend on RuleStart in the same way.
    t_.questions.back().alternatives.push_back(a);
    return true;
  }
  bool Interval(int, bool navigation, uint32_t from, uint32_t to, uint16_t nav) override {
    IntervalDefinition interval;
    interval.from = Bound(from);
    interval.to = Bound(to);
    // Set only for navigation intervals, as Reader passes 0 for the valid ones without having read
    // a word.
    if (navigation) interval.navItemCode = nav;
    QuestionDefinition& q = t_.questions.back();
    (navigation ? q.navigationRanges : q.validRanges).push_back(interval);
    return true;
  }
  bool Classifier(int, const std::string& name) override { return t_.questions.back().classifier = name, true; }
  bool QuestionEnd(int, const std::string& flags, uint16_t blankJump, uint16_t jump) override {
    QuestionDefinition& q = t_.questions.back();
    q.flags = flags;
    q.blankJump = blankJump;
    q.jump = jump;
    return true;
  }
  bool RuleStart(int, uint8_t status) override {
    RuleDefinition rule;
    rule.status = status;
    t_.rules.push_back(std::move(rule));
    return true;
  }
  bool Condition(int, int, const ConditionDefinition& condition, uint16_t) override {
    t_.rules.back().conditions.push_back(condition);
    return true;
  }
  bool ListedValue(int, int, uint16_t value) override {
    // Belongs to the latest condition of the latest rule, so Condition must have come before it.
    t_.rules.back().conditions.back().values.push_back(value);
    return true;
  }
  bool RuleEnd(int, const std::string& message) override { return t_.rules.back().message = message, true; }

  void Problem(const std::string& message) override { Fail(message); }
  void ReadFailed(int line, bool text) override {
    Fail(FormatA(text ? "Line %d: a text cannot be read" : "Line %d: file ends early", line));
  }
  void SeekFailed(int) override { Fail("the file cannot be read"); }

 private:
  void Fail(const std::string& message) {
    // The first message is the cause, so later ones do not replace it. This needs `error` to be
    // empty at the start, which ReadTemplate sees to.
    if (error_.empty()) error_ = message;
  }
  TemplateDefinition& t_;
  std::string& error_;
};

}  // namespace

bool ReadTemplate(FILE* stream, const TemplateReadOptions& options, TemplateSink& sink, TemplateReporter& reporter) {
  Reader reader(stream, options, sink, reporter);
  return reader.Read();
}

bool ReadTemplate(FILE* stream, const std::string& palmUser, TemplateDefinition& definition, std::string& error,
                  const ExchangeLog& log) {
  error.clear();
  // Emptied so that nothing of an earlier template remains. After a failure it holds whatever was
  // read up to the fault, so only a true result means a whole template.
  definition = TemplateDefinition();
  if (!stream) {
    error = "the file cannot be opened";
    return false;
  }
  TemplateReadOptions options;
  // The user name alone picks the form: an empty one expects a plain file, any other a Palm-user
  // file.
  options.form = palmUser.empty() ? TemplateForm::Plain : TemplateForm::PalmUser;
  options.user = palmUser;
  options.log = log;
  DefinitionSink sink(definition, error);
  // The one object is passed twice, as sink and as reporter.
  return ReadTemplate(stream, options, sink, sink);
}

bool ReadTemplateFile(const std::string& path, const std::string& palmUser, TemplateDefinition& definition,
                      std::string& error, const ExchangeLog& log) {
  // Cleared here as well, because a file that cannot be opened never gets to ReadTemplate.
  definition = TemplateDefinition();
  return ReadFileAt(path, error, [&](FILE* f) { return ReadTemplate(f, palmUser, definition, error, log); });
}

}  // namespace exchange
