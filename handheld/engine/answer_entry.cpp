// What the user entered becomes an Answer (AcceptAnswer), checked against the
// question, and the next question is decided.
#include "handheld/engine/answer_entry.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "handheld/base/ids.h"
#include "handheld/engine/navigation.h"
#include "platform/text/text.h"

namespace {

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

AnswerDecision Refuse(int messageId, EntryFocus focus) {
  AnswerDecision d;
  d.messageId = messageId;
  d.focus = focus;
  return d;
}

const Alternative* FindAlternative(const Question& q, int32_t kod) {
  for (const Alternative& a : q.alternatives)
    if (a.kod == kod) return &a;
  return nullptr;
}

AnswerDecision OutOfIntervals(const Question& q) {
  AnswerDecision d = Refuse(IDS_OUT_OF_INTERVALS, EntryFocus::AnswerField);
  for (const AnswerRange& r : q.validRanges) d.allowed.emplace_back(r.from, r.to);
  return d;
}

// "38,5" is a number typed with the comma of a desktop locale: the refusal
// says which separator the device takes, with the text as it should be.
AnswerDecision InvalidNumber(const std::u16string& text) {
  if (text.find(u',') == std::u16string::npos) return Refuse(IDS_INVALID_NUMBER, EntryFocus::AnswerField);
  std::u16string pointed = text;
  std::replace(pointed.begin(), pointed.end(), u',', u'.');
  double x = 0;
  if (!ParseRealNumber(pointed, x)) return Refuse(IDS_INVALID_NUMBER, EntryFocus::AnswerField);
  AnswerDecision d = Refuse(IDS_INVALID_NUMBER_COMMA, EntryFocus::AnswerField);
  d.messageArgument = pointed;
  return d;
}

bool InRange(const AnswerRange& r, double x) { return r.from <= x && x <= r.to; }

bool InValidRanges(const Question& q, double x) {
  if (q.validRanges.empty()) return true;
  for (const AnswerRange& r : q.validRanges)
    if (InRange(r, x)) return true;
  return false;
}

std::u16string Normalized(std::u16string_view text) {
  std::u16string s(text.substr(0, EntryTextCapacity - 1));
  NormalizeBlanks(s);
  return s;
}

// A text that an array file can carry as it stands, else the refusal naming
// its first character the code page cannot hold.
bool Sendable(const std::u16string& text, AnswerDecision& refusal) {
  size_t units = 1;
  const size_t at = FindCharacterOutsideCodePage(text, &units);
  if (at == std::u16string::npos) return true;
  refusal = Refuse(IDS_CHARACTER_NOT_SENT, EntryFocus::TextField);
  refusal.messageArgument = text.substr(at, units);
  return false;
}

// The blob keeps a single-choice code in 16 bits, where FF FF means unanswered.
constexpr int32_t MaxSingleChoiceCode = 0xFFFE;

}  // namespace

void NormalizeBlanks(std::u16string& text) {
  std::u16string out;
  out.reserve(text.size());
  bool pendingBlank = false;
  for (char16_t c : text) {
    if (IsBlank(c)) {
      pendingBlank = !out.empty();
      continue;
    }
    if (pendingBlank) out.push_back(u' ');
    pendingBlank = false;
    out.push_back(c);
  }
  text.swap(out);
}

bool ParseWholeNumber(std::u16string_view text, int32_t& value) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  if (i >= text.size()) return false;
  int64_t v = 0;
  for (; i < text.size(); ++i) {
    if (!IsDigit(text[i])) return false;
    v = v * 10 + (text[i] - u'0');
    if (v > static_cast<int64_t>(std::numeric_limits<int32_t>::max()) + 1) return false;
  }
  if (negative) v = -v;
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) return false;
  value = static_cast<int32_t>(v);
  return true;
}

bool ParseRealNumber(std::u16string_view text, double& value) {
  // Only the decimal form is a number here: no "inf", "nan" or hexadecimal.
  std::string ascii;
  size_t i = 0;
  auto take = [&](char16_t c) {
    ascii.push_back(static_cast<char>(c));
    ++i;
  };
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) take(text[i]);
  size_t digits = 0;
  while (i < text.size() && IsDigit(text[i])) take(text[i]), ++digits;
  if (i < text.size() && text[i] == u'.') {
    take(text[i]);
    while (i < text.size() && IsDigit(text[i])) take(text[i]), ++digits;
  }
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == u'e' || text[i] == u'E')) {
    take(text[i]);
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) take(text[i]);
    size_t exponentDigits = 0;
    while (i < text.size() && IsDigit(text[i])) take(text[i]), ++exponentDigits;
    if (exponentDigits == 0) return false;
  }
  if (i != text.size()) return false;
  // from_chars reads "." whatever the process locale is; it takes no "+".
  const char* first = ascii.c_str() + (ascii[0] == '+' ? 1 : 0);
  double v = 0;
  const std::from_chars_result r = std::from_chars(first, ascii.c_str() + ascii.size(), v);
  if (r.ec != std::errc() || r.ptr != ascii.c_str() + ascii.size() || !std::isfinite(v)) return false;
  value = v;
  return true;
}

AnswerDecision AcceptAnswer(Questionnaire& questionnaire, int32_t i, const AnswerEntry& entry, EntryMode mode) {
  const Template* t = questionnaire.tmpl;
  if (!t || i < 0 || i >= t->questionCount() || static_cast<size_t>(i) >= questionnaire.answers.size())
    return Refuse(IDS_NO_ANSWER_NOT_ALLOWED, EntryFocus::Unchanged);
  const Question& q = t->questions[static_cast<size_t>(i)];
  Answer& a = questionnaire.answers[static_cast<size_t>(i)];
  const bool view = mode == EntryMode::View;

  // 1-2. The entry, by the controls the type uses.
  std::u16string text;
  if (q.type == Text) {
    text = Normalized(entry.textField);
  } else if (q.type == YesNo || q.type == YesNoDontKnow) {
    int v = entry.yes ? 1 : entry.no ? 2 : entry.dontKnow ? 3 : 0;
    if (v) text = std::u16string(1, static_cast<char16_t>(u'0' + v));
  } else {
    text = Normalized(entry.answerField);
  }

  // 3. The entry replaces the answer (a viewed questionnaire keeps its own).
  if (!view) {
    a.text.reset();
    a.empty = text.empty() ? 1 : 0;
  }

  int32_t next = -1;
  if (a.empty) {
    // 5. Unanswered.
    if (!(q.flags & BlankAllowed)) return Refuse(IDS_NO_ANSWER_NOT_ALLOWED, EntryFocus::Unchanged);
    if (q.blankJump >= 0) next = q.blankJump;
  } else {
    // 6. By type; the checks that guard what is stored are skipped in View.
    switch (q.type) {
      case SingleChoice: {
        int32_t code = 0;
        if (!ParseWholeNumber(text, code)) {
          if (!view) return Refuse(IDS_INVALID_INTEGER, EntryFocus::AnswerField);
          break;
        }
        const Alternative* alt = FindAlternative(q, code);
        if (alt && alt->textFlag != 0) {
          std::u16string remark = Normalized(entry.textField);
          if (alt->textFlag == 2 && remark.empty() && !view) return Refuse(IDS_ENTER_COMMENT, EntryFocus::TextField);
          AnswerDecision refusal;
          if (!view && !Sendable(remark, refusal)) return refusal;
          if (!view) a.text = remark;
        }
        next = AlternativeTarget(q, code, i);
        if (!view) {
          if (!alt || code > MaxSingleChoiceCode) return Refuse(IDS_WRONG_CODE, EntryFocus::AnswerField);
          a.SetIntValue(code);
        }
        break;
      }
      case Text: {
        AnswerDecision refusal;
        if (!view && !Sendable(text, refusal)) return refusal;
        if (!view) a.text = text;
        break;
      }
      case Real: {
        double x = 0;
        if (!ParseRealNumber(text, x)) {
          if (!view) return InvalidNumber(text);
          break;
        }
        // The array file carries the number as a Float: beyond its range it would become infinite.
        if (!view && std::fabs(x) > std::numeric_limits<float>::max())
          return Refuse(IDS_INVALID_NUMBER, EntryFocus::AnswerField);
        if (!view && !InValidRanges(q, x)) return OutOfIntervals(q);
        next = IntervalTarget(q, x, i);
        if (!view) a.SetRealValue(x);
        break;
      }
      case MultipleChoice: {
        AlternativeSet set;
        size_t pos = 0;
        while (pos < text.size()) {
          size_t end = text.find(u' ', pos);
          if (end == std::u16string::npos) end = text.size();
          int32_t code = 0;
          if (!ParseWholeNumber(std::u16string_view(text).substr(pos, end - pos), code)) {
            if (!view) return Refuse(IDS_WRONG_CODE, EntryFocus::AnswerField);
            break;  // a viewed list ends at what is not a code
          }
          const Alternative* alt = FindAlternative(q, code);
          if (alt && code >= 1 && code <= AlternativeSet::Bits) {
            set.Add(code);
          } else if (!view) {
            return Refuse(IDS_WRONG_CODE, EntryFocus::AnswerField);
          }
          pos = end + 1;
        }
        next = ChoicesTarget(q, set, i);
        if (!view) a.choices = set;
        break;
      }
      case Integer: {
        int32_t n = 0;
        if (!ParseWholeNumber(text, n)) {
          if (!view) return Refuse(IDS_INVALID_INTEGER, EntryFocus::AnswerField);
          break;
        }
        // The array file carries the number as a Float: beyond 2^24 it would lose digits.
        if (!view && (n > MaxExactInteger || n < -MaxExactInteger))
          return Refuse(IDS_WHOLE_NUMBER_RANGE, EntryFocus::AnswerField);
        if (!view && !InValidRanges(q, static_cast<double>(n))) return OutOfIntervals(q);
        next = IntervalTarget(q, static_cast<double>(n), i);
        if (view) break;
        a.SetIntValue(n);
        if (i == t->keyQuestion) {
          // FKEY keeps 16 bits: a larger key would be stored as another number.
          if (n < std::numeric_limits<int16_t>::min() || n > std::numeric_limits<int16_t>::max()) {
            AnswerDecision d = Refuse(IDS_OUT_OF_INTERVALS, EntryFocus::AnswerField);
            d.allowed.emplace_back(std::numeric_limits<int16_t>::min(), std::numeric_limits<int16_t>::max());
            return d;
          }
          if (!questionnaire.ClaimKey(n)) return Refuse(IDS_KEY_EXISTS, EntryFocus::AnswerField);
        }
        break;
      }
      case YesNo:
      case YesNoDontKnow: {
        // A viewed questionnaire follows the path its answers took.
        const int32_t v = text.empty() ? 0 : text[0] - u'0';
        next = AlternativeTarget(q, v, i);
        if (!view) a.SetIntValue(v);
        break;
      }
      default:
        if (q.IsClassifier() && !view) {
          int32_t code = 0;
          if (!ParseWholeNumber(text, code)) return Refuse(IDS_INVALID_INTEGER, EntryFocus::AnswerField);
          a.SetIntValue(code);
        }
        break;
    }
    // 7. The comment of an answered question.
    if (!view && !a.empty && (q.flags & Comment)) {
      std::u16string remark = Normalized(entry.textField);
      AnswerDecision refusal;
      if (!Sendable(remark, refusal)) return refusal;
      if (!remark.empty()) a.text = remark;
    }
  }

  // 8. Without another target: the jump, else the next question.
  next = FollowJump(q, next, i);
  // 9. Every accepted entry marks the questionnaire, changed or not.
  if (!view) questionnaire.modified = true;
  AnswerDecision d;
  d.accepted = true;
  d.next = next;
  return d;
}
