// The writer of template files, plain or in the Palm-user form, from a
// template definition.
#include "exchange/template_writer.h"

#include <cstdlib>

#include "exchange/primitives.h"
#include "exchange/writer_support.h"

namespace exchange {

namespace {

// An absent bound goes out as AbsentFloat and its value is ignored, which is why callers may pass
// value_or(0) for it. True means written; the primitives themselves return 0 on success and a
// negative number on failure.
bool WriteBound(ExchangeStream& stream, bool present, float value, int line) {
  return WriteFloat(stream, present ? value : AbsentFloat(), line) == 0;
}

// Neither list has a count in front. List A is pairs of bounds and list B is pairs followed by a
// Word, and two absent bounds in a row close each list. An empty list is therefore just its
// closing pair, and a question without intervals takes four absent Floats, 16 bytes.
bool WriteIntervals(ExchangeStream& stream, const QuestionDefinition& q) {
  for (const IntervalDefinition& r : q.validRanges)
    if (!WriteBound(stream, r.from.has_value(), r.from.value_or(0), __LINE__) ||
        !WriteBound(stream, r.to.has_value(), r.to.value_or(0), __LINE__))
      return false;
  if (WriteFloat(stream, AbsentFloat(), __LINE__) < 0 || WriteFloat(stream, AbsentFloat(), __LINE__) < 0) return false;
  for (const IntervalDefinition& r : q.navigationRanges)
    if (!WriteBound(stream, r.from.has_value(), r.from.value_or(0), __LINE__) ||
        !WriteBound(stream, r.to.has_value(), r.to.value_or(0), __LINE__) ||
        WriteWord(stream, r.navItemCode, __LINE__) < 0)
      return false;
  // The closing pair of list B carries no navItemCode, so a reader has to recognise the end from
  // the two bounds before it reads a Word.
  return WriteFloat(stream, AbsentFloat(), __LINE__) == 0 && WriteFloat(stream, AbsentFloat(), __LINE__) == 0;
}

// The type byte decides which one of three parts follows the comment: alternatives, intervals or a
// classifier name. The order of the tests and fields is the file format, so a change here has to
// be matched in the reader.
bool WriteQuestion(ExchangeStream& stream, const QuestionDefinition& q, uint16_t version) {
  if (WriteTextField(stream, q.text, __LINE__) < 0 || WriteByte(stream, q.type, __LINE__) < 0 ||
      WriteTextField(stream, q.comment, __LINE__) < 0)
    return false;
  if (HasAlternatives(q.type)) {
    // The count is a Word, so 65536 alternatives would be cast to 0 and the reader would take the
    // first alternative for the flags text.
    if (q.alternatives.size() > 0xFFFF) {
      stream.log().Printf("Line %d: %d alternatives do not fit the count", __LINE__,
                          static_cast<int>(q.alternatives.size()));
      return false;
    }
    if (WriteWord(stream, static_cast<uint16_t>(q.alternatives.size()), __LINE__) < 0) return false;
    for (const AlternativeDefinition& a : q.alternatives)
      if (WriteWord(stream, a.kod, __LINE__) < 0 || WriteByte(stream, a.textFlag, __LINE__) < 0 ||
          WriteWord(stream, a.navItemCode, __LINE__) < 0 || WriteTextField(stream, a.name, __LINE__) < 0)
        return false;
  } else if (HasIntervals(q.type)) {
    if (!WriteIntervals(stream, q)) return false;
  } else if (WriteTextField(stream, q.classifier, __LINE__) < 0) {
    return false;
  }
  if (WriteTextField(stream, q.flags, __LINE__) < 0) return false;
  // Both jumps exist in version 4 alone; with another version they are dropped from the file even
  // when the definition sets them.
  if (version == 4 && (WriteWord(stream, q.blankJump, __LINE__) < 0 || WriteWord(stream, q.jump, __LINE__) < 0))
    return false;
  return true;
}

// A rule begins with its status byte, at the place where RuleListEnd would stand after the last
// rule.
bool WriteRule(ExchangeStream& stream, const RuleDefinition& rule) {
  if (rule.conditions.size() > 0xFFFF) {
    stream.log().Printf("Line %d: %d conditions do not fit the count", __LINE__,
                        static_cast<int>(rule.conditions.size()));
    return false;
  }
  if (WriteByte(stream, rule.status, __LINE__) < 0 ||
      WriteWord(stream, static_cast<uint16_t>(rule.conditions.size()), __LINE__) < 0)
    return false;
  for (const ConditionDefinition& c : rule.conditions) {
    // This count is written as a signed Short, so its limit is half that of the other counts:
    // 32768 values would come out as -32768.
    if (c.values.size() > 0x7FFF) {
      stream.log().Printf("Line %d: %d values do not fit the count", __LINE__, static_cast<int>(c.values.size()));
      return false;
    }
    if (WriteShort(stream, c.itemCode, __LINE__) < 0 || WriteShort(stream, c.itemCode2, __LINE__) < 0 ||
        WriteByte(stream, c.op, __LINE__) < 0 || WriteFloat(stream, c.value, __LINE__) < 0 ||
        WriteShort(stream, static_cast<int16_t>(c.values.size()), __LINE__) < 0)
      return false;
    for (uint16_t v : c.values)
      if (WriteWord(stream, v, __LINE__) < 0) return false;
  }
  return WriteTextField(stream, rule.message, __LINE__) == 0;
}

// The lists of questions and rules have no counts either; each runs until its end value.
// QuestionListEnd is a Word because a question starts with the Word length of its text, and
// RuleListEnd is a byte because a rule starts with its status.
bool WriteBody(ExchangeStream& stream, const TemplateDefinition& t) {
  bool palmUser = !t.palmUser.empty();
  // A magic stated in the definition wins over the one implied by the form, but whether the user's
  // name follows depends on palmUser alone.
  uint16_t magic = t.magic.value_or(palmUser ? TemplateMagicPalmUser : TemplateMagicPlain);
  if (WriteWord(stream, magic, __LINE__) < 0 || WriteWord(stream, t.version, __LINE__) < 0) return false;
  if (palmUser && WriteTextField(stream, t.palmUser, __LINE__) < 0) return false;
  if (WriteTextField(stream, t.name, __LINE__) < 0) return false;
  for (const QuestionDefinition& q : t.questions)
    if (!WriteQuestion(stream, q, t.version)) return false;
  if (WriteWord(stream, QuestionListEnd, __LINE__) < 0) return false;
  for (const RuleDefinition& r : t.rules)
    if (!WriteRule(stream, r)) return false;
  return WriteByte(stream, RuleListEnd, __LINE__) == 0 && WriteWord(stream, t.endMarker, __LINE__) == 0;
}

}  // namespace

bool WriteTemplate(FILE* file, const TemplateDefinition& definition, const ExchangeLog& log) {
  // The Palm-user form has its texts scrambled with the user's name.
  ExchangeStream stream(file, log, definition.palmUser);
  return FlushWritten(stream, WriteBody(stream, definition), __LINE__);
}

bool WriteTemplateFile(const std::string& path, const TemplateDefinition& definition, const ExchangeLog& log) {
  return WriteWholeFile(path, log, [&](FILE* stream) { return WriteTemplate(stream, definition, log); });
}

bool PlainTemplateBytes(TemplateDefinition definition, std::string& bytes) {
  // The definition is a by-value copy, so the caller's stays as it was. Without palmUser no name
  // field is written and no user name reaches the stream; without a stated magic WriteBody picks
  // the plain one. Version and end marker are kept and so count towards the bytes.
  definition.palmUser.clear();
  definition.magic.reset();
  char* buffer = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&buffer, &size);
  if (!f) return false;
  bool ok = WriteTemplate(f, definition);
  // The buffer and size of open_memstream are settled only by a flush or close, so the close comes
  // before they are used. The buffer then belongs to this function and is freed on failure too,
  // when bytes is left untouched.
  std::fclose(f);
  if (ok) bytes.assign(buffer, size);
  std::free(buffer);
  return ok;
}

}  // namespace exchange
