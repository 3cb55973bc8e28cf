#include "exchange/template_reader.h"

#include <cmath>
#include <memory>
#include <optional>
#include <vector>

#include "exchange/primitives.h"
#include "platform/text/text.h"

namespace exchange {

namespace {

class Reader {
 public:
  Reader(FILE* stream, std::string& error) : f_(stream), error_(error), buffer_(65536) {}

  bool Text(std::string& out, uint16_t keep, uint16_t limit, int line) {
    int n = ReadText(f_, buffer_.data(), keep, limit, line);
    if (n < 0) return Fail(FormatA("Line %d: a text cannot be read", line));
    out.assign(buffer_.data(), static_cast<size_t>(n));
    return true;
  }
  bool Byte(uint8_t& v, int line) { return ReadByte(f_, v, line) >= 0 || Fail(FormatA("Line %d: file ends early", line)); }
  bool Word(uint16_t& v, int line) { return ReadWord(f_, v, line) >= 0 || Fail(FormatA("Line %d: file ends early", line)); }
  bool Short(int16_t& v, int line) { return ReadShort(f_, v, line) >= 0 || Fail(FormatA("Line %d: file ends early", line)); }
  bool Float(float& v, int line) { return ReadFloat(f_, v, line) >= 0 || Fail(FormatA("Line %d: file ends early", line)); }
  bool Fail(const std::string& message) {
    if (error_.empty()) error_ = message;
    return false;
  }
  FILE* stream() { return f_; }

 private:
  FILE* f_;
  std::string& error_;
  std::vector<char> buffer_;
};

// NaN and the infinities are no number a template carries; all ones is absent.
bool IsBoundOrAbsent(float v) { return IsAbsentFloat(v) || std::isfinite(v); }

std::optional<float> Bound(float v) {
  if (IsAbsentFloat(v)) return std::nullopt;
  return v;
}

// Interval list A (valid) and list B (navigation), each ended by a pair of
// absent bounds.
bool ReadIntervals(Reader& r, QuestionDefinition& q) {
  for (int list = 0; list < 2; ++list) {
    for (;;) {
      float from = 0, to = 0;
      if (!r.Float(from, __LINE__) || !r.Float(to, __LINE__)) return false;
      if (IsAbsentFloat(from) && IsAbsentFloat(to)) break;
      if (!IsBoundOrAbsent(from) || !IsBoundOrAbsent(to)) return r.Fail("Invalid file format");
      IntervalDefinition interval;
      interval.from = Bound(from);
      interval.to = Bound(to);
      if (list == 1 && !r.Word(interval.navItemCode, __LINE__)) return false;
      (list == 0 ? q.validRanges : q.navigationRanges).push_back(interval);
    }
  }
  return true;
}

bool ReadQuestion(Reader& r, QuestionDefinition& q, uint16_t version) {
  if (!r.Text(q.text, QuestionTextKeep, 0, __LINE__) || !r.Byte(q.type, __LINE__) ||
      !r.Text(q.comment, QuestionCommentKeep, 0, __LINE__))
    return false;
  if (HasAlternatives(q.type)) {
    uint16_t count = 0;
    if (!r.Word(count, __LINE__)) return false;
    for (uint16_t i = 0; i < count; ++i) {
      AlternativeDefinition a;
      if (!r.Word(a.kod, __LINE__) || !r.Byte(a.textFlag, __LINE__) || !r.Word(a.navItemCode, __LINE__) ||
          !r.Text(a.name, AlternativeNameKeep, AlternativeNameLimit, __LINE__))
        return false;
      q.alternatives.push_back(std::move(a));
    }
  } else if (HasIntervals(q.type)) {
    if (!ReadIntervals(r, q)) return false;
  } else if (!r.Text(q.classifier, ClassifierNameKeep, 0, __LINE__)) {
    return false;
  }
  if (!r.Text(q.flags, FlagsKeep, 0, __LINE__)) return false;
  if (version == 4 && (!r.Word(q.blankJump, __LINE__) || !r.Word(q.jump, __LINE__))) return false;
  return true;
}

bool ReadRule(Reader& r, RuleDefinition& rule) {
  uint16_t count = 0;
  if (!r.Word(count, __LINE__)) return false;
  for (uint16_t c = 0; c < count; ++c) {
    ConditionDefinition condition;
    int16_t n = 0;
    if (!r.Short(condition.itemCode, __LINE__) || !r.Short(condition.itemCode2, __LINE__) ||
        !r.Byte(condition.op, __LINE__) || !r.Float(condition.value, __LINE__) || !r.Short(n, __LINE__))
      return false;
    if (!IsBoundOrAbsent(condition.value)) return r.Fail("Invalid file format");
    for (int16_t k = 0; k < n; ++k) {
      uint16_t v = 0;
      if (!r.Word(v, __LINE__)) return false;
      condition.values.push_back(v);
    }
    rule.conditions.push_back(std::move(condition));
  }
  return r.Text(rule.message, RuleMessageKeep, 0, __LINE__);
}

bool ReadBody(Reader& r, const std::string& palmUser, TemplateDefinition& t) {
  uint16_t magic = 0;
  if (!r.Word(magic, __LINE__) || !r.Word(t.version, __LINE__)) return false;
  t.magic = magic;
  if (magic != (palmUser.empty() ? TemplateMagicPlain : TemplateMagicPalmUser)) return r.Fail("Invalid file header");
  if (t.version > TemplateMaxVersion) return r.Fail("Unsupported file version");
  if (!palmUser.empty()) {
    if (!r.Text(t.palmUser, TemplateUserKeep, 0, __LINE__)) return false;
    if (!AnsiEqualsNoCase(t.palmUser, palmUser))
      return r.Fail(FormatA("Expected Palm user: %s, File Palm user: %s", palmUser.c_str(), t.palmUser.c_str()));
  }
  if (!r.Text(t.name, TemplateNameKeep, 0, __LINE__)) return false;
  if (t.name.empty()) return r.Fail("Empty template name");
  for (;;) {
    uint16_t next = 0;
    if (!r.Word(next, __LINE__)) return false;
    if (next == QuestionListEnd) break;
    if (std::fseek(r.stream(), -2, SEEK_CUR) != 0) return r.Fail("the file cannot be read");
    QuestionDefinition q;
    if (!ReadQuestion(r, q, t.version)) return false;
    t.questions.push_back(std::move(q));
  }
  for (;;) {
    uint8_t status = 0;
    if (!r.Byte(status, __LINE__)) return false;
    if (status == RuleListEnd) break;
    if (status != 0 && status != 2) return r.Fail("Invalid logical rule status");
    RuleDefinition rule;
    rule.status = status;
    if (!ReadRule(r, rule)) return false;
    t.rules.push_back(std::move(rule));
  }
  if (!r.Word(t.endMarker, __LINE__)) return false;
  if (t.endMarker != TemplateEndMarker) return r.Fail("Invalid file format");
  return true;
}

}  // namespace

bool ReadTemplate(FILE* stream, const std::string& palmUser, TemplateDefinition& definition, std::string& error) {
  error.clear();
  definition = TemplateDefinition();
  if (!stream) {
    error = "the file cannot be opened";
    return false;
  }
  Reader reader(stream, error);
  if (palmUser.empty()) return ReadBody(reader, palmUser, definition);
  ScrambleBinding binding(stream, palmUser.c_str());
  return ReadBody(reader, palmUser, definition);
}

bool ReadTemplateFile(const std::string& path, const std::string& palmUser, TemplateDefinition& definition,
                      std::string& error) {
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!f) {
    error = FormatA("Cannot open file '%s'", path.c_str());
    definition = TemplateDefinition();
    return false;
  }
  return ReadTemplate(f.get(), palmUser, definition, error);
}

}  // namespace exchange
