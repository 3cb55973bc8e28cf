// The interview journal's body: what is written reads back whole, and a body
// damaged at a known offset is refused with the exact reason.
#include <gtest/gtest.h>

#include <functional>

#include "handheld/engine/journal.h"
#include "handheld/engine/tests/engine_testing.h"

using namespace enginetest;

namespace {

// The round trip and the damage cases both start from this journal. The offsets below are worked
// out from the lengths of its two names and of its history, so a change to any of these moves the
// fields that the damage cases overwrite.
InterviewJournal Sample() {
  InterviewJournal j;
  j.arrayKod = 3;
  j.arrayName = u"Дома_07.03.2008[09-05]";
  j.templateKod = 12;
  j.templateName = u"Visits";
  j.fingerprint = 0x0123456789ABCDEFull;
  j.isNew = false;
  j.kod = 41;
  j.key = 7;
  j.status = StatusWithErrors;
  j.position = 2;
  // This fraction and the one in written are exact in binary, so the doubles can be compared with
  // plain equality after reading back. lastDate stays unset, to be read back as Empty.
  j.inDate = DbValue::Date(39514.375);
  j.written = 46000.5;
  // The last index that three answers allow; one more, 3, is already out of range.
  j.current = 2;
  j.history = {0, 1};
  j.answers.resize(3);
  j.answers[0].empty = 0;
  j.answers[0].SetIntValue(-5);
  j.answers[1].empty = 0;
  j.answers[1].choices.Add(1);
  // Codes 1 and 512 are the lowest and the highest bit of the set, so a choice cut at either end
  // would show.
  j.answers[1].choices.Add(512);
  j.answers[1].text = u"it's \"quoted\"";
  j.answers[2].text = u"";  // an empty comment is a text too
  return j;
}

// Offsets in Sample()'s body: the header (10), arrayKod (4), its name of 22
// units (46), templateKod (4), its name of 6 (14), the fingerprint (8), isNew
// (1), kod, key, status, position (16), two dates (18), written (8).
constexpr size_t CurrentAt = 129;
constexpr size_t HistoryCountAt = CurrentAt + 4;
// Skips the history's count (4) and its two entries of 4 bytes each: 133 + 4 + 8 = 145.
constexpr size_t AnswerCountAt = HistoryCountAt + 4 + 2 * 4;

// Rewrites the checksum after a change, so that the fields themselves are judged.
void Reseal(std::vector<uint8_t>& b) {
  // The checksum is the body's tail and covers everything before it. The body must be at least
  // that long, or the unsigned subtraction wraps.
  const size_t n = b.size() - JournalChecksumSize;
  const uint32_t crc = JournalChecksum(b.data(), n);
  // Lowest byte first, whatever the byte order of the machine.
  for (int i = 0; i < 4; ++i) b[n + static_cast<size_t>(i)] = static_cast<uint8_t>(crc >> (8 * i));
}

TEST(JournalFormat, ReadsBackWhatWasWritten) {
  const InterviewJournal j = Sample();
  InterviewJournal back;
  std::string why;
  ASSERT_TRUE(DecodeJournal(EncodeJournal(j), back, why)) << why;
  EXPECT_EQ(back.arrayKod, 3);
  EXPECT_EQ(back.arrayName, j.arrayName);
  EXPECT_EQ(back.templateKod, 12);
  EXPECT_EQ(back.templateName, u"Visits");
  EXPECT_EQ(back.fingerprint, j.fingerprint);
  EXPECT_FALSE(back.isNew);
  EXPECT_EQ(back.kod, 41);
  EXPECT_EQ(back.key, 7);
  EXPECT_EQ(back.status, StatusWithErrors);
  EXPECT_EQ(back.position, 2);
  EXPECT_EQ(back.inDate.kind(), DbValueKind::Date);
  EXPECT_EQ(back.inDate.real(), 39514.375);
  EXPECT_EQ(back.lastDate.kind(), DbValueKind::Empty);
  EXPECT_EQ(back.written, 46000.5);
  EXPECT_EQ(back.current, 2);
  EXPECT_EQ(back.history, (std::vector<int32_t>{0, 1}));
  ASSERT_EQ(back.answers.size(), 3u);
  EXPECT_EQ(back.answers[0].IntValue(), -5);
  EXPECT_TRUE(back.answers[1].choices.Contains(1));
  EXPECT_TRUE(back.answers[1].choices.Contains(512));
  EXPECT_FALSE(back.answers[1].choices.Contains(2));
  EXPECT_EQ(back.answers[1].text, j.answers[1].text);
  EXPECT_TRUE(back.answers[2].empty);
  ASSERT_TRUE(back.answers[2].text.has_value());
  EXPECT_TRUE(back.answers[2].text->empty());
  EXPECT_FALSE(back.answers[0].text.has_value());
  // The third answer has a text but is still marked empty, so it is not counted.
  EXPECT_EQ(back.AnswerCount(), 2);
}

// The cases follow the order in which a body is judged: magic, version and length are refused with
// their own reasons although the checksum no longer matches either. The last three cases reseal
// the body, since otherwise the checksum would be blamed before the field.
TEST(JournalFormat, DamagedBodiesAreRefusedWithTheirReason) {
  const struct {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
    const char* why;
  } cases[] = {
      {"cut to its header", [](std::vector<uint8_t>& b) { b.resize(JournalHeaderSize); }, "too short"},
      {"another magic", [](std::vector<uint8_t>& b) { b[0] = 'X'; }, "not a journal"},
      {"version 2", [](std::vector<uint8_t>& b) { b[4] = 2; }, "version 2"},
      {"length one more", [](std::vector<uint8_t>& b) { ++b[6]; }, "length does not match"},
      {"cut at its end", [](std::vector<uint8_t>& b) { b.pop_back(); }, "length does not match"},
      {"a byte of an answer", [](std::vector<uint8_t>& b) { b[b.size() - 20] ^= 0x40; }, "checksum does not match"},
      {"the checksum", [](std::vector<uint8_t>& b) { b.back() ^= 1; }, "checksum does not match"},
      {"an answer count beyond the body",
       [](std::vector<uint8_t>& b) {
         const size_t at = AnswerCountAt;
         // Makes sure the offset still hits the count of three before it is changed. With 4 there,
         // a fourth answer would have to be read past the end of the fields.
         ASSERT_EQ(b[at], 3);
         b[at] = 4;
         Reseal(b);
       },
       "fields do not fit"},
      {"a history of 1001 entries",
       [](std::vector<uint8_t>& b) {
         const size_t at = HistoryCountAt;
         ASSERT_EQ(b[at], 2);
         // 0xE9 + 0x03 * 256 = 233 + 768 = 1001. The body has no room for that many entries
         // either, yet the range is the reason expected.
         b[at] = 0xE9;
         b[at + 1] = 0x03;
         Reseal(b);
       },
       "history out of range"},
      {"a current question beyond the answers",
       [](std::vector<uint8_t>& b) {
         const size_t at = CurrentAt;
         ASSERT_EQ(b[at], 2);
         b[at] = 3;
         Reseal(b);
       },
       "question out of range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = EncodeJournal(Sample());
    c.damage(bytes);
    InterviewJournal j;
    // A marker that the sample's own KOD, 41, would overwrite if a refused body were partly copied
    // out.
    j.kod = 99;
    std::string why;
    EXPECT_FALSE(DecodeJournal(bytes, j, why));
    EXPECT_EQ(why, c.why);
    EXPECT_EQ(j.kod, 99);  // untouched
  }
}

TEST(JournalFormat, FingerprintFollowsWhatGivesAnswersTheirMeaning) {
  Template base;
  base.kod = 5;
  base.name = u"Visits";
  base.questions = {MakeQuestion(Integer, 0), MakeQuestion(SingleChoice, 0), MakeQuestion(Real, 0)};
  base.questions[1].alternatives = {Alt(1), Alt(2)};
  base.questions[2].validRanges = {Range(0, 10)};
  // Replaces the zero item codes with 1, 2 and 3, so the change to 9 below is a real one.
  Number(base);
  const uint64_t print = TemplateFingerprint(base);
  const struct {
    const char* what;
    std::function<void(Template&)> change;
  } changes[] = {
      {"a type", [](Template& t) { t.questions[0].type = Real; }},
      {"an item code", [](Template& t) { t.questions[2].itemCode = 9; }},
      {"a flag", [](Template& t) { t.questions[0].flags |= BlankAllowed; }},
      {"a text", [](Template& t) { t.questions[1].text = u"Other question"; }},
      {"an alternative more", [](Template& t) { t.questions[1].alternatives.push_back(Alt(3)); }},
      {"an alternative's code", [](Template& t) { t.questions[1].alternatives[1].kod = 4; }},
      {"an interval", [](Template& t) { t.questions[2].validRanges[0].to = 11; }},
      {"a jump", [](Template& t) { t.questions[0].jump = 2; }},
      {"a question more", [](Template& t) { t.questions.push_back(MakeQuestion(Text, 4)); }},
      {"the key question", [](Template& t) { t.keyQuestion = 0; }},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.what);
    Template t;
    t.kod = base.kod;
    t.name = base.name;
    t.questions = base.questions;
    // The unchanged copy must match first; only then does the difference after the change come
    // from that change alone.
    EXPECT_EQ(TemplateFingerprint(t), print);
    c.change(t);
    EXPECT_NE(TemplateFingerprint(t), print);
  }
  // The name and the KOD are checked on their own, not through the questions.
  Template renamed;
  renamed.kod = 6;
  renamed.name = u"Renamed";
  renamed.questions = base.questions;
  EXPECT_EQ(TemplateFingerprint(renamed), print);
}

}  // namespace
