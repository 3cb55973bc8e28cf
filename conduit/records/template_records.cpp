// Question and rule records of "QERNTemplate".
#include "conduit/records/image.h"
#include "conduit/records/records.h"

using namespace records_detail;

namespace {

// These four types share one typed part: the header, a count, then fixed-size alternatives. The
// two yes/no types differ only in the number of alternatives BuildQuestionRecord accepts.
bool IsChoice(uint8_t type) {
  return type == QUESTION_SINGLE_CHOICE || type == QUESTION_MULTIPLE_CHOICE || type == QUESTION_YES_NO ||
         type == QUESTION_YES_NO_DONT_KNOW;
}
// Both types share one layout because bounds are kept as raw 32-bit values: float bits for a real
// question, whole numbers for an integer one.
bool IsInterval(uint8_t type) { return type == QUESTION_REAL || type == QUESTION_INTEGER; }

std::string TypeText(uint8_t type) { return "question of type " + std::to_string(type); }

// Converts a typed part in `order`; counts are read in the order the bytes
// are in before their own conversion. Nothing is converted unless the whole
// walk fits the typed part.
bool ConvertTyped(uint8_t* t, size_t size, Order order, std::string* why) {
  if (size < TYPED_HEADER_SIZE) return Short(why, "question typed part", size, TYPED_HEADER_SIZE);
  // The type is a single byte and reads the same in both orders, so it can choose the layout
  // before anything is converted.
  uint8_t type = t[TYPED_TYPE];
  size_t count = 0;
  if (IsChoice(type)) {
    if (size < TYPED_ALTERNATIVES) return Short(why, "choice typed part", size, TYPED_ALTERNATIVES);
    count = WalkValue16(t + TYPED_ALTERNATIVE_COUNT, order);
    // The count comes from the record and is not yet proven, so the space it implies is worked out
    // first. With an 8-byte start and 88-byte alternatives, a count of 2 needs 8 + 2 * 88 = 184
    // bytes.
    size_t needed = TYPED_ALTERNATIVES + count * CHOICE_ALTERNATIVE_SIZE;
    if (size < needed)
      return Fail(why, std::to_string(count) + " alternatives need " + std::to_string(needed) +
                           " bytes, the typed part has " + std::to_string(size));
  } else if (IsInterval(type)) {
    // The fixed part reaches through the plain slots to the navigation count, so this one check
    // covers both counts and the slots converted below.
    if (size < TYPED_NAVIGATION) return Short(why, "interval typed part", size, TYPED_NAVIGATION);
    count = WalkValue16(t + TYPED_NAVIGATION_COUNT, order);
    size_t needed = TYPED_NAVIGATION + count * NAVIGATION_INTERVAL_SIZE;
    if (size < needed)
      return Fail(why, std::to_string(count) + " navigation intervals need " + std::to_string(needed) +
                           " bytes, the typed part has " + std::to_string(size));
  } else if (type == QUESTION_CLASSIFIER) {
    if (size < TYPED_CLASSIFIER_SIZE) return Short(why, "classifier typed part", size, TYPED_CLASSIFIER_SIZE);
  }

  // From here on nothing can fail. Convert16 and Convert32 take no order, so the same calls serve
  // both directions; `order` matters only for reading the counts.
  Convert16(t + TYPED_BLANK_JUMP);
  Convert16(t + TYPED_JUMP);
  if (IsChoice(type)) {
    for (size_t i = 0; i < count; ++i) {
      uint8_t* a = t + TYPED_ALTERNATIVES + i * CHOICE_ALTERNATIVE_SIZE;
      Convert16(a + ALTERNATIVE_CODE);
      Convert16(a + ALTERNATIVE_TARGET);
    }
    Convert16(t + TYPED_ALTERNATIVE_COUNT);
  } else if (IsInterval(type)) {
    // The slots are converted whether used or not, so the plain count need not be believed here.
    // ParseQuestionRecord is what checks it against the number of slots.
    for (size_t i = 0; i < PLAIN_SLOT_COUNT; ++i) {
      uint8_t* s = t + TYPED_PLAIN_SLOTS + i * PLAIN_INTERVAL_SIZE;
      Convert32(s + INTERVAL_FROM);
      Convert32(s + INTERVAL_TO);
    }
    for (size_t i = 0; i < count; ++i) {
      uint8_t* n = t + TYPED_NAVIGATION + i * NAVIGATION_INTERVAL_SIZE;
      Convert32(n + INTERVAL_FROM);
      Convert32(n + INTERVAL_TO);
      Convert16(n + INTERVAL_TARGET);
    }
    Convert16(t + TYPED_PLAIN_COUNT);
    Convert16(t + TYPED_NAVIGATION_COUNT);
  } else if (type == QUESTION_CLASSIFIER) {
    Convert32(t + TYPED_CLASSIFIER_ID);
  }
  // Text questions have nothing more; an unknown type only its header.
  return true;
}

// The two texts are plain bytes and need no conversion; they are scanned only to find where the
// typed part starts.
bool ConvertQuestion(uint8_t* r, size_t size, Order order, std::string* why) {
  long offset = QuestionTypedPartOffset(r, size);
  // This must come before the cast below, which would turn -1 into a huge offset.
  if (offset < 0) return Fail(why, "question record ends inside its texts");
  return ConvertTyped(r + offset, size - static_cast<size_t>(offset), order, why);
}
bool QuestionToHandheld(uint8_t* r, size_t size, std::string* why) {
  return ConvertQuestion(r, size, Order::ToHandheld, why);
}
bool QuestionToHost(uint8_t* r, size_t size, std::string* why) { return ConvertQuestion(r, size, Order::ToHost, why); }

// Walks the conditions twice: first to check that they fit, then to convert.
bool ConvertRule(uint8_t* r, size_t size, Order order, std::string* why) {
  // This makes the count readable and also starts `at` no further than `size`, which the
  // subtractions below rely on.
  if (size < RULE_CONDITIONS) return Short(why, "RuleRecord", size, RULE_CONDITIONS);
  size_t count = WalkValue16(r + RULE_CONDITION_COUNT, order);
  // Pass 0 changes nothing, so a rule refused at its last condition is still wholly in its old
  // order. Pass 1 repeats the same steps over bytes already proven to fit and needs no checks.
  for (int pass = 0; pass < 2; ++pass) {
    size_t at = RULE_CONDITIONS;
    for (size_t i = 0; i < count; ++i) {
      uint8_t* c = r + at;
      // `size - at` cannot wrap, because `at` moves on only by amounts that pass 0 has found to
      // fit.
      if (pass == 0 && size - at < CONDITION_FIXED_SIZE)
        return Fail(why, "condition " + std::to_string(i + 1) + " of " + std::to_string(count) +
                             " runs past the end of the " + std::to_string(size) + "-byte rule");
      // Both passes read this count from the record, so pass 1 must read it before converting it
      // further down; otherwise the step to the next condition would use a swapped number.
      size_t values = WalkValue16(c + CONDITION_VALUE_COUNT, order);
      // The room left is counted in whole 16-bit values. In a 20-byte rule whose first condition
      // starts at 4, (20 - 4 - 12) / 2 = 2 values fit, so a count of 3 is refused.
      if (pass == 0 && (size - at - CONDITION_FIXED_SIZE) / 2 < values)
        return Fail(why, "the " + std::to_string(values) + " listed values of condition " + std::to_string(i + 1) +
                             " run past the end of the " + std::to_string(size) + "-byte rule");
      if (pass == 1) {
        Convert16(c + CONDITION_QUESTION);
        Convert16(c + CONDITION_SECOND_QUESTION);
        Convert32(c + CONDITION_VALUE);
        for (size_t v = 0; v < values; ++v) Convert16(c + CONDITION_VALUES + 2 * v);
        Convert16(c + CONDITION_VALUE_COUNT);
      }
      at += CONDITION_FIXED_SIZE + 2 * values;
    }
  }
  // The message after the conditions is text and stays as it is. Whether it is terminated is left
  // to ParseRuleRecord.
  Convert16(r + RULE_CONDITION_COUNT);
  return true;
}
bool RuleToHandheld(uint8_t* r, size_t size, std::string* why) { return ConvertRule(r, size, Order::ToHandheld, why); }
bool RuleToHost(uint8_t* r, size_t size, std::string* why) { return ConvertRule(r, size, Order::ToHost, why); }

}  // namespace

// ---- QuestionRecord ----------------------------------------------------------

long QuestionTypedPartSize(const QuestionRecord& q) {
  // The size follows from the type and the list that type uses; lists belonging to other types are
  // ignored. A type without a layout gives -1, which callers must test before using the result as
  // a size.
  if (IsChoice(q.type)) return static_cast<long>(TYPED_ALTERNATIVES + q.alternatives.size() * CHOICE_ALTERNATIVE_SIZE);
  if (IsInterval(q.type))
    return static_cast<long>(TYPED_NAVIGATION + q.navigationIntervals.size() * NAVIGATION_INTERVAL_SIZE);
  if (q.type == QUESTION_TEXT) return static_cast<long>(TYPED_HEADER_SIZE);
  if (q.type == QUESTION_CLASSIFIER) return static_cast<long>(TYPED_CLASSIFIER_SIZE);
  return -1;
}

// Finds the typed part by skipping two terminated texts and padding to an even offset. It works in
// either byte order, as it looks at text bytes alone. Texts "Q" and "" take 2 + 1 = 3 bytes, so
// the typed part is at 4.
long QuestionTypedPartOffset(const uint8_t* r, size_t size) {
  if (size == 0) return -1;
  const void* end1 = std::memchr(r, 0, size);
  if (!end1) return -1;
  size_t commentAt = static_cast<size_t>(static_cast<const uint8_t*>(end1) - r) + 1;
  // The first text may end on the record's last byte, which leaves no room for the second one's
  // terminator.
  if (commentAt >= size) return -1;
  const void* end2 = std::memchr(r + commentAt, 0, size - commentAt);
  if (!end2) return -1;
  size_t texts = static_cast<size_t>(static_cast<const uint8_t*>(end2) - r) + 1;
  size_t typed = texts + (texts & 1);
  // The pad byte has to lie inside the record too. An offset equal to `size` is still returned,
  // meaning an empty typed part, and ConvertTyped then refuses it as too short.
  return typed <= size ? static_cast<long>(typed) : -1;
}

// Makes the record in host order. Every check comes before `image` is touched, so a refusal leaves
// the caller's bytes as they were. The result still has to go through QuestionToHandheld before it
// is sent.
bool BuildQuestionRecord(const QuestionRecord& q, std::vector<uint8_t>* image, std::string* why) {
  if (!CheckText(q.text, QUESTION_TEXT_MAX, "question text", why) ||
      !CheckText(q.comment, QUESTION_COMMENT_MAX, "question comment", why))
    return false;
  long typedSize = QuestionTypedPartSize(q);
  if (typedSize < 0) return Fail(why, TypeText(q.type) + " has no handheld layout");
  // The layout stores a count even for the yes/no types, so nothing but this check holds them to
  // their fixed numbers.
  if (q.type == QUESTION_YES_NO && q.alternatives.size() != YES_NO_ALTERNATIVES)
    return Fail(why, "a yes/no question has " + std::to_string(q.alternatives.size()) + " alternatives, not 2");
  if (q.type == QUESTION_YES_NO_DONT_KNOW && q.alternatives.size() != YES_NO_DONT_KNOW_ALTERNATIVES)
    return Fail(why,
                "a yes/no/don't know question has " + std::to_string(q.alternatives.size()) + " alternatives, not 3");
  if (IsChoice(q.type)) {
    // The count field has 16 bits; a larger number would be cut by the cast that writes it and no
    // longer match the alternatives.
    if (q.alternatives.size() > 0xFFFF) return Fail(why, "too many alternatives");
    for (size_t i = 0; i < q.alternatives.size(); ++i)
      if (!CheckText(q.alternatives[i].name, ALTERNATIVE_NAME_MAX, "name of alternative " + std::to_string(i + 1), why))
        return false;
  }
  if (IsInterval(q.type)) {
    // The slots have a fixed place in front of the navigation count, so a fourth plain interval
    // would overwrite it.
    if (q.plainIntervals.size() > PLAIN_SLOT_COUNT)
      return Fail(why, std::to_string(q.plainIntervals.size()) + " plain intervals, the layout has room for 3");
    if (q.navigationIntervals.size() > 0xFFFF) return Fail(why, "too many navigation intervals");
  }
  size_t texts = q.text.size() + 1 + q.comment.size() + 1;
  // Must pad exactly as QuestionTypedPartOffset and ParseQuestionRecord do, or the typed part is
  // looked for one byte away from where it was written.
  size_t typedAt = texts + (texts & 1);
  size_t total = typedAt + static_cast<size_t>(typedSize);
  if (total > HANDHELD_RECORD_MAX)
    return Fail(why, "question record of " + std::to_string(total) + " bytes is larger than a handheld record");

  // The zero fill gives the pad before the typed part, the unused plain slots, the gaps between
  // fields and the rest of the name fields their value; the code below does not write them.
  image->assign(total, 0);
  uint8_t* r = image->data();
  PutText(r, q.text);
  PutText(r + q.text.size() + 1, q.comment);
  uint8_t* t = r + typedAt;
  t[TYPED_TYPE] = q.type;
  t[TYPED_FLAGS] = q.flags;
  PutHost16(t + TYPED_BLANK_JUMP, q.blankJump);
  PutHost16(t + TYPED_JUMP, q.jump);
  if (IsChoice(q.type)) {
    PutHost16(t + TYPED_ALTERNATIVE_COUNT, static_cast<uint16_t>(q.alternatives.size()));
    for (size_t i = 0; i < q.alternatives.size(); ++i) {
      const ChoiceAlternative& alt = q.alternatives[i];
      uint8_t* a = t + TYPED_ALTERNATIVES + i * CHOICE_ALTERNATIVE_SIZE;
      PutHost16(a + ALTERNATIVE_CODE, alt.code);
      // The flag is stored for single choice only; for the other choice types a set flag is
      // dropped without an error.
      a[ALTERNATIVE_TEXT_FLAG] = q.type == QUESTION_SINGLE_CHOICE ? alt.textFlag : 0;
      PutHost16(a + ALTERNATIVE_TARGET, alt.target);
      PutText(a + ALTERNATIVE_NAME, alt.name);
    }
  } else if (IsInterval(q.type)) {
    PutHost16(t + TYPED_PLAIN_COUNT, static_cast<uint16_t>(q.plainIntervals.size()));
    for (size_t i = 0; i < q.plainIntervals.size(); ++i) {
      uint8_t* s = t + TYPED_PLAIN_SLOTS + i * PLAIN_INTERVAL_SIZE;
      PutHost32(s + INTERVAL_FROM, q.plainIntervals[i].from);
      PutHost32(s + INTERVAL_TO, q.plainIntervals[i].to);
    }
    PutHost16(t + TYPED_NAVIGATION_COUNT, static_cast<uint16_t>(q.navigationIntervals.size()));
    for (size_t i = 0; i < q.navigationIntervals.size(); ++i) {
      uint8_t* n = t + TYPED_NAVIGATION + i * NAVIGATION_INTERVAL_SIZE;
      PutHost32(n + INTERVAL_FROM, q.navigationIntervals[i].from);
      PutHost32(n + INTERVAL_TO, q.navigationIntervals[i].to);
      PutHost16(n + INTERVAL_TARGET, q.navigationIntervals[i].target);
    }
  } else if (q.type == QUESTION_CLASSIFIER) {
    PutHost32(t + TYPED_CLASSIFIER_ID, q.classifierId);
  }
  return true;
}

// Reads a record already in host order. Fields are collected in a local `q` and moved to `*value`
// at the end, so a failed parse leaves the caller's value alone.
bool ParseQuestionRecord(const uint8_t* r, size_t size, QuestionRecord* value, std::string* why) {
  QuestionRecord q;
  size_t next = 0;
  // The order matters: the first call sets `next` to the byte after the question text, and the
  // second starts there.
  if (!TerminatedText(r, 0, size, &q.text, &next) || !TerminatedText(r, next, size, &q.comment, &next))
    return Fail(why, "question texts are not terminated inside the record");
  size_t typedAt = next + (next & 1);
  // The first comparison protects the subtraction in the second. Texts of 3 bytes in a 3-byte
  // record put the typed part at 4, and 3 - 4 would wrap to a huge size.
  if (typedAt > size || size - typedAt < TYPED_HEADER_SIZE)
    return Fail(why, "question record of " + std::to_string(size) + " bytes ends before its typed part");
  const uint8_t* t = r + typedAt;
  size_t typedSize = size - typedAt;
  q.type = t[TYPED_TYPE];
  q.flags = t[TYPED_FLAGS];
  q.blankJump = GetHost16(t + TYPED_BLANK_JUMP);
  q.jump = GetHost16(t + TYPED_JUMP);
  if (IsChoice(q.type)) {
    if (typedSize < TYPED_ALTERNATIVES) return Short(why, "choice typed part", typedSize, TYPED_ALTERNATIVES);
    size_t count = GetHost16(t + TYPED_ALTERNATIVE_COUNT);
    // ConvertTyped makes the same check, but this function can also be called on its own, so it
    // does not rely on that.
    if (typedSize < TYPED_ALTERNATIVES + count * CHOICE_ALTERNATIVE_SIZE)
      return Fail(why, std::to_string(count) + " alternatives run past the end of the record");
    for (size_t i = 0; i < count; ++i) {
      const uint8_t* a = t + TYPED_ALTERNATIVES + i * CHOICE_ALTERNATIVE_SIZE;
      ChoiceAlternative alt;
      alt.code = GetHost16(a + ALTERNATIVE_CODE);
      // The flag is taken as stored for all four choice types, while BuildQuestionRecord clears it
      // for types other than single choice.
      alt.textFlag = a[ALTERNATIVE_TEXT_FLAG];
      alt.target = GetHost16(a + ALTERNATIVE_TARGET);
      alt.name = FixedText(a + ALTERNATIVE_NAME, ALTERNATIVE_NAME_WIDTH);
      q.alternatives.push_back(std::move(alt));
    }
  } else if (IsInterval(q.type)) {
    if (typedSize < TYPED_NAVIGATION) return Short(why, "interval typed part", typedSize, TYPED_NAVIGATION);
    size_t plain = GetHost16(t + TYPED_PLAIN_COUNT);
    // A larger count would make the loop below read the navigation count and intervals as if they
    // were plain slots.
    if (plain > PLAIN_SLOT_COUNT)
      return Fail(why, std::to_string(plain) + " plain intervals, the layout has room for 3");
    size_t count = GetHost16(t + TYPED_NAVIGATION_COUNT);
    if (typedSize < TYPED_NAVIGATION + count * NAVIGATION_INTERVAL_SIZE)
      return Fail(why, std::to_string(count) + " navigation intervals run past the end of the record");
    for (size_t i = 0; i < plain; ++i) {
      const uint8_t* s = t + TYPED_PLAIN_SLOTS + i * PLAIN_INTERVAL_SIZE;
      q.plainIntervals.push_back({GetHost32(s + INTERVAL_FROM), GetHost32(s + INTERVAL_TO)});
    }
    for (size_t i = 0; i < count; ++i) {
      const uint8_t* n = t + TYPED_NAVIGATION + i * NAVIGATION_INTERVAL_SIZE;
      q.navigationIntervals.push_back(
          {GetHost32(n + INTERVAL_FROM), GetHost32(n + INTERVAL_TO), GetHost16(n + INTERVAL_TARGET)});
    }
  } else if (q.type == QUESTION_CLASSIFIER) {
    if (typedSize < TYPED_CLASSIFIER_SIZE) return Short(why, "classifier typed part", typedSize, TYPED_CLASSIFIER_SIZE);
    // A type that matches none of the branches is not an error here: it keeps its header fields
    // and empty lists. BuildQuestionRecord does refuse such a type.
    q.classifierId = GetHost32(t + TYPED_CLASSIFIER_ID);
  }
  *value = std::move(q);
  return true;
}

// Takes the typed part alone, for a caller that has already found it with QuestionTypedPartOffset.
// The reason for a failure is not passed on.
bool QuestionTypedPartToHost(uint8_t* typed, size_t size) { return ConvertTyped(typed, size, Order::ToHost, nullptr); }
bool QuestionRecordToHandheld(uint8_t* r, size_t size) { return QuestionToHandheld(r, size, nullptr); }

bool EncodeQuestionRecord(const QuestionRecord& value, std::vector<uint8_t>* bytes, std::string* why) {
  // The pair belongs together: the builder leaves host order, and QuestionToHandheld reads its
  // counts in that order before swapping them.
  return EncodeWith(value, bytes, why, BuildQuestionRecord, QuestionToHandheld);
}
bool DecodeQuestionRecord(const uint8_t* bytes, size_t size, QuestionRecord* value, std::string* why) {
  // The conversion must run before the parse, since ParseQuestionRecord reads its numbers in host
  // order.
  return DecodeWith(bytes, size, value, why, QuestionToHost, ParseQuestionRecord);
}

// ---- RuleRecord --------------------------------------------------------------

bool BuildRuleRecord(const RuleRecord& rule, std::vector<uint8_t>* image, std::string* why) {
  // As with questions, the checks are done before `image` changes. The size is summed condition by
  // condition because their value lists differ in length: one condition with two values and the
  // message "Bad" give 4 + 12 + 4 + 4 = 24 bytes.
  if (!CheckText(rule.message, RULE_MESSAGE_MAX, "rule message", why)) return false;
  if (rule.conditions.size() > 0xFFFF) return Fail(why, "too many conditions");
  size_t total = RULE_CONDITIONS + rule.message.size() + 1;
  for (const RuleRecordCondition& c : rule.conditions) {
    if (c.values.size() > 0xFFFF) return Fail(why, "too many listed values");
    total += CONDITION_FIXED_SIZE + 2 * c.values.size();
  }
  if (total > RULE_RECORD_MAX)
    return Fail(why,
                "rule record of " + std::to_string(total) + " bytes is larger than " + std::to_string(RULE_RECORD_MAX));
  image->assign(total, 0);
  uint8_t* r = image->data();
  r[RULE_STATUS] = rule.status;
  PutHost16(r + RULE_CONDITION_COUNT, static_cast<uint16_t>(rule.conditions.size()));
  // Conditions vary in length, so their places cannot be computed from an index; `c` steps over
  // each one after it is written.
  uint8_t* c = r + RULE_CONDITIONS;
  for (const RuleRecordCondition& cond : rule.conditions) {
    // The cast keeps the bits of a negative number: -1 is stored as 0xFFFF, and ParseRuleRecord
    // casts it back to -1.
    PutHost16(c + CONDITION_QUESTION, static_cast<uint16_t>(cond.question));
    PutHost16(c + CONDITION_SECOND_QUESTION, static_cast<uint16_t>(cond.secondQuestion));
    c[CONDITION_OPERATOR] = cond.op;
    PutHost32(c + CONDITION_VALUE, cond.value);
    PutHost16(c + CONDITION_VALUE_COUNT, static_cast<uint16_t>(cond.values.size()));
    for (size_t v = 0; v < cond.values.size(); ++v) PutHost16(c + CONDITION_VALUES + 2 * v, cond.values[v]);
    c += CONDITION_FIXED_SIZE + 2 * cond.values.size();
  }
  // After the loop `c` is just past the last condition, or at RULE_CONDITIONS when there are none.
  // The byte counted for the terminator ends the record.
  PutText(c, rule.message);
  return true;
}

// Needs host order, as ParseQuestionRecord does, and likewise sets `*value` only when the whole
// record has been read.
bool ParseRuleRecord(const uint8_t* r, size_t size, RuleRecord* value, std::string* why) {
  if (size < RULE_CONDITIONS) return Short(why, "RuleRecord", size, RULE_CONDITIONS);
  RuleRecord rule;
  rule.status = r[RULE_STATUS];
  size_t count = GetHost16(r + RULE_CONDITION_COUNT);
  size_t at = RULE_CONDITIONS;
  for (size_t i = 0; i < count; ++i) {
    // `at` never passes `size`: it starts within the record and grows by lengths these two checks
    // have proven, so the subtraction cannot wrap.
    if (size - at < CONDITION_FIXED_SIZE)
      return Fail(why, "condition " + std::to_string(i + 1) + " runs past the end of the rule");
    const uint8_t* c = r + at;
    RuleRecordCondition cond;
    cond.question = static_cast<int16_t>(GetHost16(c + CONDITION_QUESTION));
    cond.secondQuestion = static_cast<int16_t>(GetHost16(c + CONDITION_SECOND_QUESTION));
    cond.op = c[CONDITION_OPERATOR];
    cond.value = GetHost32(c + CONDITION_VALUE);
    size_t values = GetHost16(c + CONDITION_VALUE_COUNT);
    if ((size - at - CONDITION_FIXED_SIZE) / 2 < values)
      return Fail(why, "listed values of condition " + std::to_string(i + 1) + " run past the end of the rule");
    for (size_t v = 0; v < values; ++v) cond.values.push_back(GetHost16(c + CONDITION_VALUES + 2 * v));
    at += CONDITION_FIXED_SIZE + 2 * values;
    rule.conditions.push_back(std::move(cond));
  }
  size_t next = 0;
  // The message begins where the walk ended. `next` is not looked at afterwards, so bytes behind
  // the terminator are accepted and ignored.
  if (!TerminatedText(r, at, size, &rule.message, &next))
    return Fail(why, "rule message is not terminated inside the record");
  *value = std::move(rule);
  return true;
}

// These two drop the reason and work in place; after a false result the bytes are unchanged,
// because the checking pass comes first.
bool RuleRecordToHandheld(uint8_t* r, size_t size) { return RuleToHandheld(r, size, nullptr); }
bool RuleRecordToHost(uint8_t* r, size_t size) { return RuleToHost(r, size, nullptr); }

bool EncodeRuleRecord(const RuleRecord& value, std::vector<uint8_t>* bytes, std::string* why) {
  // Here too the conversion depends on the builder's host order: it finds each condition by the
  // counts the builder wrote.
  return EncodeWith(value, bytes, why, BuildRuleRecord, RuleToHandheld);
}
bool DecodeRuleRecord(const uint8_t* bytes, size_t size, RuleRecord* value, std::string* why) {
  // RuleToHost proves that the conditions fit, and ParseRuleRecord then adds the check of the
  // message's terminator.
  return DecodeWith(bytes, size, value, why, RuleToHost, ParseRuleRecord);
}
