// The entry and selection dialogs' decisions as plain values: what a question
// shows and which controls it uses.
#include "handheld/entry/entry_view.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "handheld/base/base.h"
#include "handheld/base/resource_ids.h"
#include "handheld/db/db.h"
#include "platform/text/text.h"

namespace {

// Null means the template has no alternative with this code; the callers use that to blank the
// name or to drop a stored answer.
const Alternative* FindAlternative(const Question& q, int32_t kod) {
  for (const Alternative& a : q.alternatives)
    if (a.kod == kod) return &a;
  return nullptr;
}

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// An optional sign and decimal digits from `at`; `end` is where they stop.
// False when there are no digits. Beyond 32 bits the value stops at the limit.
bool ScanNumber(std::u16string_view text, size_t at, size_t& end, int64_t& value) {
  size_t i = at;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  const size_t digits = i;
  int64_t v = 0;
  constexpr int64_t limit = static_cast<int64_t>(std::numeric_limits<int32_t>::max()) + 1;
  // The cap is 2147483648, one more than the largest 32-bit value, so a positive number that is
  // too long still shows as out of range to the callers, while v * 10 stays far inside 64 bits.
  // For "99999999999" v sticks at the cap, yet the loop runs on so that `end` lies behind the last
  // digit.
  for (; i < text.size() && IsDigit(text[i]); ++i) v = std::min(limit, v * 10 + (text[i] - u'0'));
  if (i == digits) return false;
  end = i;
  value = negative ? -v : v;
  return true;
}

// Needed because ScanNumber can return 2147483648, which becomes 2147483647 here.
int32_t Clamp32(int64_t v) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

}  // namespace

// A full history drops its oldest entry, so going back works for the latest Capacity questions.
void QuestionHistory::Push(int32_t index) {
  if (count_ == Capacity) {
    std::memmove(entries_, entries_ + 1, sizeof(entries_[0]) * (Capacity - 1));
    --count_;
  }
  entries_[count_++] = index;
}

// On an empty history `index` is left as it was; the entry dialog then steps back to the question
// before the current one.
bool QuestionHistory::Pop(int32_t& index) {
  if (count_ == 0) return false;
  index = entries_[--count_];
  return true;
}

// `index` must be a valid question number, which ShowQuestion ensures by clamping. The
// questionnaire is not const because an answer that no longer matches the template's alternatives
// is marked empty in it, not just left out of the view.
QuestionView DecideQuestionView(Questionnaire& questionnaire, int32_t index, EntryMode mode) {
  const Template& t = *questionnaire.tmpl;
  const Question& q = t.questions[static_cast<size_t>(index)];
  Answer& a = questionnaire.answers[static_cast<size_t>(index)];
  const bool view = mode == EntryMode::View;

  QuestionView v;
  v.index = index;
  v.questionText = FormatW(u"%s\r\n\r\n%s", q.text.c_str(), q.comment.c_str());
  v.questionNumber = FormatW(u"%d/%d", index + 1, t.questionCount());
  // With a key question the label is key and highest key, otherwise position and count: key 17
  // with highest key 40 gives "17/40".
  v.anketaNumber = t.keyQuestion >= 0 ? FormatW(u"%d/%d", questionnaire.key, questionnaire.maxKey)
                                      : FormatW(u"%d/%d", questionnaire.position, questionnaire.count);
  v.prevShown = index > 0;

  bool usesSelect = false;
  const bool yesNo = q.type == YesNo || q.type == YesNoDontKnow;
  switch (q.type) {
    case SingleChoice:
      v.answerShown = usesSelect = v.numberOnly = v.alternativeNameShown = true;
      v.answerLimit = 5;
      break;
    case Text: v.textShown = true; break;
    case Real:
      v.answerShown = true;
      v.answerLimit = 20;
      break;
    case MultipleChoice:
      v.answerShown = usesSelect = true;
      v.answerLimit = 50;
      break;
    case Integer:
      v.answerShown = v.numberOnly = true;
      v.answerLimit = 10;
      break;
    case YesNo:
    case YesNoDontKnow:
      v.yesShown = v.noShown = v.noAnswerShown = true;
      v.dontKnowShown = q.type == YesNoDontKnow;
      break;
    default:
      // alternativeNameShown stays unset here, since ShowQuestion looks up the classifier's value
      // and shows that field itself.
      if (q.IsClassifier()) {
        v.answerShown = usesSelect = v.numberOnly = true;
        v.answerLimit = 10;
      }
      break;
  }
  // Comes after the switch so that a comment field is added to whatever controls the type uses.
  if (q.flags & Comment) v.textShown = true;

  if (!a.empty) {
    switch (q.type) {
      case SingleChoice:
        if (const Alternative* alt = FindAlternative(q, a.IntValue())) {
          v.alternativeName = alt->name;
          if (alt->textFlag != 0) v.textShown = true;
        } else {
          // The stored code has no alternative: the answer counts as empty from here on, so
          // neither the code nor its text is shown.
          a.empty = 1;
        }
        if (!a.empty) v.answerText = FormatW(u"%d", a.IntValue());
        break;
      case Text:
        if (a.text) v.textText = *a.text;
        break;
      case Real: v.answerText = FormatW(u"%.2f", a.RealValue()); break;
      case MultipleChoice: {
        std::u16string codes;
        // Codes come out in the template's order, not the order they were entered: choices 3 and 1
        // with alternatives listed 1, 2, 3 give "1 3 ", and the last blank is cut off below.
        for (const Alternative& alt : q.alternatives)
          if (a.choices.Contains(alt.kod)) codes += FormatW(u"%d ", alt.kod);
        if (codes.empty()) {
          a.empty = 1;
        } else {
          codes.pop_back();
          v.answerText = codes;
        }
        break;
      }
      case Integer: v.answerText = FormatW(u"%d", a.IntValue()); break;
      default:
        if (q.IsClassifier()) v.answerText = FormatW(u"%d", a.IntValue());
        break;
    }
  }
  if (yesNo) {
    // The default for an empty answer, and it also stands when the stored value is none of 1, 2 or
    // 3.
    v.checkedRadio = IDC_NO_ANSWER;
    if (!a.empty) {
      switch (a.IntValue()) {
        case 1: v.checkedRadio = IDC_YES; break;
        case 2: v.checkedRadio = IDC_NO; break;
        case 3: v.checkedRadio = IDC_DONT_KNOW; break;
        default: break;
      }
    }
  }
  // Must follow the switch above, which may have turned on the text field for the chosen
  // alternative or emptied the answer. Text questions have filled textText there already.
  if (v.textShown && q.type != Text && !a.empty && a.text) v.textText = *a.text;

  // Up on every question that is entered, yes/no ones too: the dialog sits
  // above the panel, and a panel that came and went would move Prev and Next
  // under the interviewer's finger from one question to the next.
  v.panelShown = !view;
  v.selectShown = usesSelect && !view;
  v.clearShown = v.answerShown && !view;
  v.readOnly = view;
  // A yes/no question is answered with its radio buttons: the checked one
  // takes the focus, so that the keys move between them.
  if (v.answerShown)
    v.focus = IDC_ANSWER;
  else if (yesNo)
    v.focus = v.checkedRadio;
  else if (v.textShown)
    v.focus = IDC_TEXT;
  else
    v.focus = IDC_QUESTION_TEXT;
  return v;
}

// Lets the dialog follow the code while it is being typed. An unknown code gives an empty name,
// and the text field then stays only if the question takes a comment.
AlternativeNameView DecideAlternativeName(const Question& question, int32_t code) {
  AlternativeNameView v;
  const Alternative* alt = FindAlternative(question, code);
  if (alt) v.name = alt->name;
  v.textShown = (alt && alt->textFlag != 0) || (question.flags & Comment);
  return v;
}

// Empty text succeeds with code 0, so a caller that must tell "nothing typed" from a typed 0
// checks the text as well, as AnswerChanged does.
bool CodeOfText(std::u16string_view text, int32_t& code) {
  if (text.empty()) {
    code = 0;
    return true;
  }
  return ParseWholeNumber(text, code);
}

// Reads codes separated by single blanks and keeps what it has read when something else turns up:
// "1 3 " gives 1 and 3, "1 3x 5" gives only 1.
std::vector<int32_t> ReadCodeList(std::u16string_view text) {
  std::vector<int32_t> codes;
  size_t at = 0;
  for (;;) {
    size_t end = 0;
    int64_t value = 0;
    if (!ScanNumber(text, at, end, value)) break;
    if (end < text.size() && text[end] != u' ') break;
    // A number beyond 32 bits names no alternative.
    if (value >= std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max())
      codes.push_back(static_cast<int32_t>(value));
    if (end >= text.size()) break;
    at = end + 1;
  }
  return codes;
}

// Each code is followed by a blank, the last one too; ReadCodeList accepts that form.
std::u16string WriteCodeList(const std::vector<int32_t>& codes) {
  std::u16string text;
  for (int32_t c : codes) text += FormatW(u"%d ", c);
  return text;
}

std::u16string IntervalsText(const std::vector<std::pair<double, double>>& intervals) {
  auto number = [](double v) {
    // Whole bounds are printed without decimals, 5.0 as "5"; the 1e15 bound keeps the cast to long
    // long in range.
    if (std::trunc(v) == v && std::fabs(v) < 1e15) return FormatW(u"%lld", static_cast<long long>(v));
    // The template keeps its bounds as Floats: their shortest form is what was meant.
    char digits[32];
    const auto end = std::to_chars(digits, digits + sizeof digits, static_cast<float>(v)).ptr;
    return std::u16string(digits, end);
  };
  std::u16string text;
  for (const auto& [from, to] : intervals) {
    if (!text.empty()) text += u", ";
    text += LoadTextFilled(IDS_INTERVAL, {number(from), number(to)});
  }
  return text;
}

// Out-of-interval refusals list the allowed intervals; the default fills the message with the
// decision's own argument.
std::u16string RefusalText(const AnswerDecision& d) {
  switch (d.messageId) {
    case IDS_OUT_OF_INTERVALS: return LoadTextFilled(d.messageId, {IntervalsText(d.allowed)});
    case IDS_CHARACTER_NOT_SENT: return CharacterNotSentText(d.messageArgument);
    default: return LoadTextFilled(d.messageId, {d.messageArgument});
  }
}

// Reads only the start of the text: "12abc" gives 12. Text that does not start with a number gives
// 0, the same as a real 0.
int32_t LeadingNumber(std::u16string_view text) {
  size_t end = 0;
  int64_t value = 0;
  return ScanNumber(text, 0, end, value) ? Clamp32(value) : 0;
}
