// The tests' stand-in for the Palm application: what it writes onto the
// emulated handheld, in the layouts the conduit reads.
#include "conduit/testing/handheld_app.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/device/testing/temp_folder.h"
#include "platform/palm/pdb.h"
#include "platform/palm/sync.h"

namespace {

// Checks the handheld writers by reading the device's files back with the PDB and preference
// readers instead of through the Sync Manager. Each fixture test gets its own temporary device
// folder, writes templates, arrays or the sync state into it and compares record counts, ids and
// raw bytes. The answer field test works on byte buffers alone. The last test holds a registration
// of its own to see the writers refuse.
class HandheldApp : public ::testing::Test {
 protected:
  PdbDatabase Read(const std::string& name) {
    PdbDatabase db;
    std::string why;
    // A failed read is reported but does not stop the test, so callers assert the record count
    // before they index into the result.
    EXPECT_TRUE(ReadPdbFile(PdbFilePath(folder_, name), &db, &why)) << why;
    return db;
  }
  ScopedTempFolder temp_{"handheld"};
  // Initialised from temp_, so it must stay declared after it.
  std::string folder_ = temp_.path();
};

QuestionRecord Question(uint8_t type) {
  QuestionRecord q;
  q.type = type;
  q.text = "Question " + std::to_string(type);
  if (type == QUESTION_SINGLE_CHOICE) q.alternatives = {{1, 0, 0, "One"}, {2, 0, 0, "Two"}};
  if (type == QUESTION_YES_NO) q.alternatives = {{1, 0, 0, "Yes"}, {2, 0, 0, "No"}};
  return q;
}

TEST_F(HandheldApp, WritesTemplatesAndArraysInTheHandheldLayouts) {
  std::string why;
  uint32_t first = WriteHandheldTemplate(folder_, "Survey", {Question(1), Question(7), Question(6)},
                                         {RuleRecord{0, {{1, 0, 1, 0, {2}}}, "Rule"}}, &why);
  ASSERT_NE(first, 0u) << why;
  // The second template shows that records are appended and that its first index counts what the
  // first one left.
  uint32_t second = WriteHandheldTemplate(folder_, "Other", {Question(2)}, {}, &why);
  ASSERT_NE(second, 0u) << why;

  PdbDatabase lists = Read(LIST_TEMPLATE_DB);
  EXPECT_EQ(lists.creator, QERN_CREATOR);
  EXPECT_EQ(lists.type, QERN_DB_TYPE);
  EXPECT_EQ(lists.version, 1);
  ASSERT_EQ(lists.records.size(), 2u);
  EXPECT_EQ(lists.records[0].uniqueId, first);
  ListTemplateRecord lt;
  ASSERT_TRUE(DecodeListTemplateRecord(lists.records[1].data.data(), lists.records[1].data.size(), &lt));
  EXPECT_EQ(lt.name, "Other");
  EXPECT_EQ(lt.questionCount, 1);
  EXPECT_EQ(lt.firstIndex, 4);  // after 3 questions and 1 rule
  // Both templates share this database: 3 questions and 1 rule, then 1 question.
  EXPECT_EQ(Read(TEMPLATE_DB).records.size(), 5u);

  HandheldQuestionnaire q;
  q.answers.created = "20240501103000";
  q.answers.changed = "20240501104500";
  q.answers.answers = AnswerFields().SingleChoice(2).YesNo(0).Integer(-5).bytes();
  q.texts.entries = {{0, "a comment", 0}};
  // The same questionnaire goes in twice, so that the second pair can be checked at records 2 and
  // 3.
  uint32_t array = WriteHandheldArray(folder_, first, "Morning", {q, q}, &why);
  ASSERT_NE(array, 0u) << why;

  PdbDatabase arrays = Read(LIST_ARRAYS_DB);
  ASSERT_EQ(arrays.records.size(), 1u);
  EXPECT_EQ(arrays.records[0].uniqueId, array);
  ListArraysRecord la;
  ASSERT_TRUE(DecodeListArraysRecord(arrays.records[0].data.data(), arrays.records[0].data.size(), &la));
  EXPECT_EQ(la.templateId, first);
  EXPECT_EQ(la.name, "Morning");

  PdbDatabase records = Read(OwnDatabaseName(ARRAY_DB_PREFIX, array));
  ASSERT_EQ(records.records.size(), 4u);
  const std::vector<uint8_t>& answer = records.records[2].data;
  // The answers start at offset 41: single choice takes 2 bytes, yes/no 1 and integer 4, which
  // makes 48.
  ASSERT_EQ(answer.size(), 41u + 2 + 1 + 4);
  // The string is built up to the first zero byte, so equality also shows that the time is
  // terminated.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(answer.data() + 10)), "20240501103000");
  EXPECT_EQ(std::vector<uint8_t>(answer.begin() + 41, answer.end()),
            (std::vector<uint8_t>{0x00, 0x02, 0x00, 0xFF, 0xFF, 0xFF, 0xFB}));
  TextAnswerRecord texts;
  ASSERT_TRUE(DecodeTextAnswerRecord(records.records[3].data.data(), records.records[3].data.size(), &texts));
  ASSERT_EQ(texts.entries.size(), 1u);
  EXPECT_EQ(texts.entries[0].text, "a comment");
}

TEST_F(HandheldApp, SyncStatePreference) {
  SyncStatePreference state;
  // Starts as true so that the failed read has to clear it.
  bool exists = true;
  std::string why;
  EXPECT_FALSE(ReadSyncState(folder_, &state, &exists, &why));
  EXPECT_FALSE(exists);
  ASSERT_TRUE(WriteSyncState(folder_, {9, 1}, &why)) << why;
  ASSERT_TRUE(ReadSyncState(folder_, &state, &exists, &why)) << why;
  EXPECT_TRUE(exists);
  EXPECT_EQ(state.keptByte, 9);
  EXPECT_EQ(state.state, 1);

  std::vector<AppPreference> prefs;
  // Reads the stored preference itself, because a write and a read that shared one layout mistake
  // would still agree with each other.
  ASSERT_TRUE(ReadPreferenceFile(folder_, &prefs, &why));
  ASSERT_EQ(prefs.size(), 1u);
  EXPECT_TRUE(prefs[0].saved);
  EXPECT_EQ(prefs[0].creator, QERN_CREATOR);
  EXPECT_EQ(prefs[0].id, 0);
  EXPECT_EQ(prefs[0].version, 1);
  EXPECT_EQ(prefs[0].data, (std::vector<uint8_t>{9, 1}));
}

TEST(HandheldAnswerFields, MultipleChoiceBitsAndUnanswered) {
  EXPECT_EQ(AnswerFields().MultipleChoice({1, 10}, 2).bytes(), (std::vector<uint8_t>{0x80, 0x40}));
  // Code 8 is the lowest bit of the first byte. Code 17 lies outside two bytes and leaves no
  // trace.
  EXPECT_EQ(AnswerFields().MultipleChoice({8, 17}, 2).bytes(), (std::vector<uint8_t>{0x01, 0x00}));
  EXPECT_EQ(AnswerFields().Unanswered32().Text(true).Classifier(0x01020304).bytes(),
            (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 1, 1, 2, 3, 4}));
  EXPECT_EQ(AnswerFields().Real(7.0f).bytes(), (std::vector<uint8_t>{0x40, 0xE0, 0x00, 0x00}));
}

TEST_F(HandheldApp, RefusesWhileAConduitIsRegistered) {
  // The test takes the registration first, so the writer's own attempt to register fails before
  // anything is encoded or written.
  ASSERT_EQ(SyncSetDeviceFolder(folder_.c_str()), 0);
  uint32_t conduit = 0;
  ASSERT_EQ(SyncRegister(&conduit), 0);
  std::string why;
  EXPECT_EQ(WriteHandheldArray(folder_, 1, "A", {}, &why), 0u);
  EXPECT_NE(why.find("cannot register"), std::string::npos) << why;
  // Success here shows that the refused call did not end a registration it did not own.
  EXPECT_EQ(SyncUnregister(conduit), 0);
}

}  // namespace
