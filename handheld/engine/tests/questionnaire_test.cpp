// The questionnaire record and its store in a real database: the answer blob
// byte for byte, loading back, text rows, keys, counters, new questionnaires.
#include "handheld/engine/questionnaire.h"

#include <gtest/gtest.h>

#include <string>

#include "handheld/base/ids.h"
#include "handheld/engine/rules.h"
#include "handheld/engine/tests/engine_testing.h"
#include "platform/text/text.h"

using namespace enginetest;

namespace {

// --------------------------------------------------------------------------
// AlternativeSet and Answer

TEST(AlternativeSetTest, BitsOfCodes) {
  AlternativeSet one = AlternativeSet::CodeBit(1);
  EXPECT_EQ(one.words[0], 1u);
  AlternativeSet c33 = AlternativeSet::CodeBit(33);
  EXPECT_EQ(c33.words[0], 0u);
  EXPECT_EQ(c33.words[1], 1u);
  for (int w = 2; w < 16; ++w) EXPECT_EQ(c33.words[w], 0u);
  EXPECT_EQ(AlternativeSet::CodeBit(512).words[15], 0x80000000u);
  EXPECT_FALSE(AlternativeSet::CodeBit(0).DiffersFrom(0));
  EXPECT_FALSE(AlternativeSet::CodeBit(513).DiffersFrom(0));

  AlternativeSet shifted = AlternativeSet::FromValue(1).ShiftedLeft(40);
  EXPECT_EQ(shifted.words[1], 1u << 8);
  EXPECT_EQ(shifted, AlternativeSet::CodeBit(41));
  EXPECT_FALSE(AlternativeSet::FromValue(1).ShiftedLeft(512).DiffersFrom(0));
  EXPECT_FALSE(AlternativeSet::FromValue(0xFFFFFFFF).ShiftedLeft(600).DiffersFrom(0));
  // Bits cross word borders and fall off the top.
  AlternativeSet top = AlternativeSet::FromValue(0xC0000001).ShiftedLeft(480);
  EXPECT_EQ(top.words[15], 0xC0000001u);
  top = top.ShiftedLeft(1);
  EXPECT_EQ(top.words[15], 0x80000002u);

  AlternativeSet forty = AlternativeSet::CodeBit(40);
  EXPECT_TRUE(forty.DiffersFrom(0));
  EXPECT_FALSE((forty & AlternativeSet::CodeBit(8)).DiffersFrom(0));
  AlternativeSet both = forty | AlternativeSet::CodeBit(8);
  EXPECT_TRUE(both.Contains(8));
  EXPECT_TRUE(both.Contains(40));
  EXPECT_FALSE(both.Contains(9));
  EXPECT_FALSE(AlternativeSet::FromValue(1).DiffersFrom(1));
}

TEST(AnswerTest, ResetKeepsValueButEmpties) {
  Answer a;
  EXPECT_EQ(a.empty, 1u);
  a.empty = 0;
  a.SetIntValue(-7);
  a.text = u"comment";
  a.Reset();
  EXPECT_EQ(a.empty, 1u);
  EXPECT_FALSE(a.text.has_value());
  EXPECT_EQ(a.IntValue(), -7);
  a.SetRealValue(2.5);
  EXPECT_EQ(a.RealValue(), 2.5);
  EXPECT_EQ(a.value[7], 0x40);  // little-endian double
}

// --------------------------------------------------------------------------
// The store

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // One question of every type; item codes 1 to 9.
    t.kod = 5;
    t.name = u"Every type";
    Question single = MakeQuestion(SingleChoice, 0);
    single.alternatives = {Alt(1), Alt(2), Alt(3, -1, 1)};
    Question multiple = MakeQuestion(MultipleChoice, 0);
    for (int k = 1; k <= 40; ++k) multiple.alternatives.push_back(Alt(k));
    t.questions = {single,
                   MakeQuestion(Text, 0),
                   MakeQuestion(Real, 0, Comment),
                   multiple,
                   MakeQuestion(Integer, 0, Key),
                   MakeQuestion(YesNo, 0),
                   MakeQuestion(YesNoDontKnow, 0),
                   MakeQuestion(21, 0),
                   MakeQuestion(4, 0)};
    Number(t);
    t.keyQuestion = 4;
    AddArray(device, 1, 5);
    AddArray(device, 2, 5);
    ASSERT_TRUE(q.OpenArray(t, 1));
  }

  // hex(ANS) of the questionnaire `kod`.
  std::string Blob(int kod) const {
    return device.Value("select hex(ANS) from anketa where kod = " + std::to_string(kod));
  }

  // Loads questionnaire `kod` through a query of its own, with the reason.
  bool LoadKod(int kod, int32_t& reason) {
    DbConnection connection(DatabasePath);
    ReportingRecordset rows(connection);
    EXPECT_TRUE(rows.Open(FormatW(u"select KOD, STATUS, FKEY, ANS, indate, lastdate from anketa where kod = %d", kod),
                          DbCursorType::ForwardOnly, DbLockType::ReadOnly, DbSourceKind::Text));
    rows.MoveFirst();
    reason = 0;
    return q.LoadFromRow(connection, rows, &reason);
  }

  void FillEveryType() {
    Give(q, 0, 2);
    q.answers[1].empty = 0;
    q.answers[1].text = u"It's fine";
    q.answers[2].empty = 0;
    q.answers[2].SetRealValue(2.5);
    q.answers[2].text = u"about";
    q.answers[3].empty = 0;
    q.answers[3].choices = AlternativeSet::CodeBit(1) | AlternativeSet::CodeBit(33) | AlternativeSet::CodeBit(40);
    Give(q, 4, 7);
    ASSERT_TRUE(q.ClaimKey(7));
    Give(q, 5, 2);
    Give(q, 6, 3);
    Give(q, 7, 12345);
  }

  TestDevice device;
  Template t;
  Questionnaire q;
};

const std::string EmptyMultiple(128, '0');

TEST_F(StoreTest, BlobOfEveryTypeByteForByteAndBack) {
  q.StartNew();
  EXPECT_EQ(q.kod, 1);
  EXPECT_EQ(q.position, 1);
  FillEveryType();
  SaveOk(q);

  std::string multiple =
      "01000000"
      "81000000" +
      std::string(112, '0');
  EXPECT_EQ(Blob(1),
            "0200"
            "01"
            "0000000000000440" +
                multiple +
                "07000000"
                "02"
                "03"
                "39300000"
                "FFFFFFFF");
  EXPECT_EQ(device.Rows("select ARRAY_KOD, PASS_KOD, STATUS, FKEY from anketa"), (std::vector<std::string>{"1|5|0|7"}));
  EXPECT_EQ(device.Rows("select ANK_KOD, ITEM_KOD, TEXT2 from anketa_text order by ITEM_KOD"),
            (std::vector<std::string>{"1|2|It's fine", "1|3|about"}));
  EXPECT_EQ(device.Value("select typeof(indate) || typeof(lastdate) from anketa"), "realreal");

  // An empty questionnaire: FF in every slot, 00 for the multiple choice.
  q.StartNew();
  q.modified = true;
  SaveOk(q);
  EXPECT_EQ(Blob(2),
            "FFFF"
            "FF"
            "FFFFFFFFFFFFFFFF" +
                EmptyMultiple +
                "FFFFFFFF"
                "FF"
                "FF"
                "FFFFFFFF"
                "FFFFFFFF");
  EXPECT_EQ(device.Value("select FKEY from anketa where kod = 2"), "-1");

  ASSERT_TRUE(q.LoadByPosition(0));
  EXPECT_EQ(q.position, 1);
  EXPECT_EQ(q.kod, 1);
  EXPECT_EQ(q.key, 7);
  EXPECT_FALSE(q.isNew);
  EXPECT_FALSE(q.modified);
  EXPECT_EQ(q.inDate.kind(), DbValueKind::Date);
  EXPECT_EQ(q.answers[0].IntValue(), 2);
  EXPECT_EQ(q.answers[1].empty, 0u);
  EXPECT_EQ(*q.answers[1].text, u"It's fine");
  EXPECT_EQ(q.answers[2].RealValue(), 2.5);
  EXPECT_EQ(*q.answers[2].text, u"about");
  EXPECT_EQ(q.answers[3].choices,
            AlternativeSet::CodeBit(1) | AlternativeSet::CodeBit(33) | AlternativeSet::CodeBit(40));
  EXPECT_EQ(q.answers[4].IntValue(), 7);
  EXPECT_EQ(q.answers[5].IntValue(), 2);
  EXPECT_EQ(q.answers[6].IntValue(), 3);
  EXPECT_EQ(q.answers[7].IntValue(), 12345);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(q.answers[static_cast<size_t>(i)].empty, 0u) << i;
  EXPECT_EQ(q.answers[8].empty, 1u);
  EXPECT_EQ(q.count, 2);

  ASSERT_TRUE(q.LoadByPosition(1));
  for (const Answer& a : q.answers) EXPECT_EQ(a.empty, 1u);
  EXPECT_FALSE(q.LoadByPosition(2));
}

TEST_F(StoreTest, ShortLongAndNullBlobs) {
  q.StartNew();
  FillEveryType();
  SaveOk(q);
  const std::string full = Blob(1);
  int32_t reason = 0;

  // Cut inside the Integer slot: everything before it loads, the rest is empty.
  size_t integerAt = 2 + 1 + 8 + 64;
  ASSERT_TRUE(device.Exec("update anketa set ANS = x'" + full.substr(0, (integerAt + 2) * 2) + "'"));
  ASSERT_TRUE(LoadKod(1, reason));
  EXPECT_EQ(q.answers[0].IntValue(), 2);
  EXPECT_EQ(q.answers[3].empty, 0u);
  for (size_t i = 4; i < q.answers.size(); ++i) EXPECT_EQ(q.answers[i].empty, 1u) << i;

  // Longer: read up to the template's length.
  ASSERT_TRUE(device.Exec("update anketa set ANS = x'" + full + "0102030405'"));
  ASSERT_TRUE(LoadKod(1, reason));
  EXPECT_EQ(q.answers[7].IntValue(), 12345);
  EXPECT_EQ(q.answers[8].empty, 1u);

  ASSERT_TRUE(device.Exec("update anketa set ANS = NULL"));
  EXPECT_FALSE(LoadKod(1, reason));
  EXPECT_EQ(reason, LoadReasonNoBlob);

  // Texts that cannot be read: the second reason, the store's error shown.
  ASSERT_TRUE(device.Exec("update anketa set ANS = x'" + full + "'; drop table anketa_text"));
  device.ui().boxes.clear();
  EXPECT_FALSE(LoadKod(1, reason));
  EXPECT_EQ(reason, LoadReasonNoTexts);
  EXPECT_EQ(device.ui().boxes.size(), 1u);
}

TEST_F(StoreTest, AmbiguousValuesLoadAsEmpty) {
  q.StartNew();
  Give(q, 0, 0xFFFF);
  Give(q, 4, -1);
  Give(q, 5, 0xFF);
  q.answers[3].empty = 0;  // a multiple choice without a bit
  SaveOk(q);
  int32_t reason = 0;
  ASSERT_TRUE(LoadKod(1, reason));
  EXPECT_EQ(q.answers[0].empty, 1u);
  EXPECT_EQ(q.answers[3].empty, 1u);
  EXPECT_EQ(q.answers[4].empty, 1u);
  EXPECT_EQ(q.answers[5].empty, 1u);
}

TEST_F(StoreTest, TextRowsOnLoad) {
  q.StartNew();
  Give(q, 4, 3);
  ASSERT_TRUE(q.ClaimKey(3));
  SaveOk(q);
  ASSERT_TRUE(device.Exec(
      "insert into anketa_text (ANK_KOD, ITEM_KOD, TEXT2) values (1, 99, 'unknown item'), (1, 1, 'empty single'), "
      "(1, 2, ''), (1, 5, 'key comment'), (2, 2, 'other questionnaire')"));
  ASSERT_TRUE(q.LoadByKey(3));
  EXPECT_EQ(q.answers[0].empty, 1u);
  EXPECT_FALSE(q.answers[0].text.has_value());  // an empty answer's text is not loaded
  EXPECT_EQ(q.answers[1].empty, 1u);            // an empty text row does not answer a Text question
  EXPECT_EQ(*q.answers[4].text, u"key comment");

  ASSERT_TRUE(device.Exec("insert into anketa_text (ANK_KOD, ITEM_KOD, TEXT2) values (1, 2, 'typed')"));
  ASSERT_TRUE(q.LoadByKey(3));
  EXPECT_EQ(q.answers[1].empty, 0u);
  EXPECT_EQ(*q.answers[1].text, u"typed");
  EXPECT_FALSE(q.LoadByKey(4));
}

TEST_F(StoreTest, EditedQuestionnaireKeepsKodAndFirstDateAndReplacesTexts) {
  q.StartNew();
  FillEveryType();
  SaveOk(q);
  const std::string indate = device.Value("select indate from anketa");
  ASSERT_TRUE(q.LoadByKey(7));
  q.answers[1].text = u"changed";
  q.answers[2].text.reset();
  q.answers[0].SetIntValue(3);
  q.modified = true;
  SaveOk(q);
  EXPECT_EQ(device.Value("select count(*) from anketa"), "1");
  EXPECT_EQ(device.Value("select indate from anketa where kod = 1"), indate);
  EXPECT_EQ(Blob(1).substr(0, 4), "0300");
  EXPECT_EQ(device.Rows("select ITEM_KOD, TEXT2 from anketa_text"), (std::vector<std::string>{"2|changed"}));
}

TEST_F(StoreTest, SaveWritesNothingWhenNotModified) {
  q.StartNew();
  EXPECT_TRUE(q.Save());
  EXPECT_EQ(device.Value("select count(*) from anketa"), "0");
}

TEST_F(StoreTest, TheStatusTheRulesGiveIsStored) {
  RuleCondition c;
  c.question = 4;
  c.op = RuleNoAnswer;
  t.rules.resize(1);
  t.rules[0].conditions = {c};
  t.rules[0].message = u"The key is missing";
  q.StartNew();
  q.modified = true;
  EXPECT_EQ(CheckRules(q).entries.size(), 1u);
  EXPECT_TRUE(q.Save());
  EXPECT_EQ(device.Value("select STATUS from anketa"), "1");

  // Answered: the rule passes and the status goes back to correct.
  ASSERT_TRUE(q.LoadByPosition(0));
  Give(q, 4, 1);
  EXPECT_TRUE(CheckRules(q).entries.empty());
  EXPECT_TRUE(q.Save());
  EXPECT_EQ(device.Value("select STATUS from anketa"), "0");
  EXPECT_TRUE(device.ui().dialogRuns.empty());
}

TEST_F(StoreTest, ClaimKeyIsUniquePerArray) {
  q.StartNew();
  Give(q, 4, 10);
  ASSERT_TRUE(q.ClaimKey(10));
  SaveOk(q);
  // Key 20 exists only in the other array.
  ASSERT_TRUE(device.Exec("insert into anketa (KOD, ARRAY_KOD, PASS_KOD, FKEY, ANS) values (50, 2, 5, 20, x'00')"));

  q.StartNew();
  EXPECT_EQ(q.key, -1);
  EXPECT_FALSE(q.ClaimKey(10));  // another questionnaire of this array has it
  EXPECT_EQ(q.key, -1);
  EXPECT_TRUE(q.ClaimKey(20));
  EXPECT_EQ(q.key, 20);
  EXPECT_EQ(q.maxKey, 20);

  // Its own key, in memory and in the database (same KOD), is no conflict.
  ASSERT_TRUE(q.LoadByKey(10));
  EXPECT_TRUE(q.ClaimKey(10));
  q.key = 0;
  EXPECT_TRUE(q.ClaimKey(10));
}

TEST_F(StoreTest, CountersAndNewNumbers) {
  q.StartNew();
  Give(q, 4, 4);
  q.ClaimKey(4);
  SaveOk(q);
  q.StartNew();
  Give(q, 4, 9);
  q.ClaimKey(9);
  SaveOk(q);
  q.StartNew();
  EXPECT_EQ(q.count, 3);
  EXPECT_EQ(q.position, 3);
  EXPECT_EQ(q.minKey, 4);
  EXPECT_EQ(q.maxKey, 9);
  EXPECT_EQ(q.kod, 3);
  // An abandoned number is given out again after the array is bound anew.
  q.StartNew();
  EXPECT_EQ(q.kod, 4);
  ASSERT_TRUE(q.OpenArray(t, 1));
  EXPECT_EQ(q.maxKod, 2);
  EXPECT_TRUE(q.answers.empty());
  q.StartNew();
  EXPECT_EQ(q.kod, 3);
  // KOD counts over the whole database, the key over the array.
  ASSERT_TRUE(q.OpenArray(t, 2));
  EXPECT_EQ(q.arrayName, u"Array");
  EXPECT_EQ(q.count, 0);
  EXPECT_EQ(q.maxKey, 0);
  q.StartNew();
  EXPECT_EQ(q.kod, 3);
  EXPECT_FALSE(q.OpenArray(t, 77));
}

// Counters read through a held connection are read again after every change
// of the database: a save through it, a save through another connection, and
// rows changed by another program.
TEST_F(StoreTest, CountersThroughAHeldConnectionFollowEveryChange) {
  DbConnection held(DatabasePath);
  ASSERT_TRUE(q.OpenArray(t, 1));
  q.HoldConnection(&held);
  auto counters = [&] {
    q.StartNew();
    return std::vector<int32_t>{q.count, q.minKey, q.maxKey};
  };
  using Counters = std::vector<int32_t>;
  EXPECT_EQ(counters(), (Counters{1, 0, 0}));
  Give(q, 4, 7);
  ASSERT_TRUE(q.ClaimKey(7));
  ASSERT_TRUE(q.Save(held));
  EXPECT_EQ(counters(), (Counters{2, 7, 7}));
  EXPECT_EQ(counters(), (Counters{2, 7, 7}));  // nothing changed: the same
  Give(q, 4, 3);
  ASSERT_TRUE(q.ClaimKey(3));
  SaveOk(q);  // through a connection of its own
  EXPECT_EQ(counters(), (Counters{3, 3, 7}));
  ASSERT_TRUE(device.Exec("insert into anketa (KOD, ARRAY_KOD, PASS_KOD, FKEY, ANS) values (90, 1, 5, 40, x'00')"));
  EXPECT_EQ(counters(), (Counters{4, 3, 40}));
  ASSERT_TRUE(device.Exec("insert into anketa (KOD, ARRAY_KOD, PASS_KOD, ANS) values (91, 1, 5, x'00')"));
  EXPECT_EQ(counters(), (Counters{5, 0, 40}));  // a questionnaire without a key counts as key 0
  ASSERT_TRUE(device.Exec("delete from anketa where kod >= 90"));
  EXPECT_EQ(counters(), (Counters{3, 3, 7}));
  // The count the database keeps for each array follows moves between
  // arrays, and a row of no array counts in none.
  ASSERT_EQ(device.Value("select count(*) from sqlite_master where name = 'QX_ARRAY_COUNTS'"), "1");
  ASSERT_TRUE(device.Exec("update anketa set array_kod = 2 where fkey = 3"));
  EXPECT_EQ(counters(), (Counters{2, 7, 7}));
  ASSERT_TRUE(device.Exec("insert into anketa (KOD, ARRAY_KOD, PASS_KOD, FKEY, ANS) values (92, null, 5, 1, x'00')"));
  ASSERT_TRUE(device.Exec("update anketa set array_kod = 1 where fkey = 3"));
  EXPECT_EQ(counters(), (Counters{3, 3, 7}));
  ASSERT_TRUE(device.Exec("update anketa set array_kod = 1 where kod = 92"));
  EXPECT_EQ(counters(), (Counters{4, 1, 7}));
  ASSERT_TRUE(device.Exec("delete from anketa where kod = 92"));
  EXPECT_EQ(counters(), (Counters{3, 3, 7}));
  q.HoldConnection(nullptr);
  EXPECT_EQ(counters(), (Counters{3, 3, 7}));
}

// Positions and counters through a held connection, checked against the
// array as it is after every kind of change: this questionnaire's saves
// through the held connection (new ones, edits that move the largest and the
// smallest key, an edit of a questionnaire deleted meanwhile) and through one
// of its own, and other programs' inserts and deletes, in this array and in
// another, with keys missing and KODs repeated.
TEST_F(StoreTest, PositionsThroughAHeldConnectionFollowEveryChange) {
  DbConnection held(DatabasePath);
  q.HoldConnection(&held);
  ASSERT_TRUE(q.OpenArray(t, 1));
  auto saveHeld = [&](int32_t newKey) {
    Give(q, 4, newKey);
    ASSERT_TRUE(q.ClaimKey(newKey));
    ASSERT_TRUE(q.Save(held));
  };
  auto saveNew = [&](int32_t newKey) {
    q.StartNew();
    saveHeld(newKey);
  };
  auto editAt = [&](int32_t n, int32_t newKey) {
    ASSERT_TRUE(q.LoadByPosition(n));
    saveHeld(newKey);
  };
  auto insert = [&](int kod, const char* fkey, int array = 1) {
    ASSERT_TRUE(device.Exec("insert into anketa (KOD, ARRAY_KOD, PASS_KOD, FKEY, ANS) values (" + std::to_string(kod) +
                            ", " + std::to_string(array) + ", 5, " + fkey + ", x'00')"));
  };
  auto expectRight = [&](const char* after) {
    SCOPED_TRACE(after);
    const std::vector<std::string> rows =
        device.Rows("select kod || '|' || ifnull(fkey, 0) from anketa where array_kod = 1 order by kod");
    for (size_t n = 0; n < rows.size(); ++n) {
      ASSERT_TRUE(q.LoadByPosition(static_cast<int32_t>(n))) << n;
      EXPECT_EQ(std::to_string(q.kod) + "|" + std::to_string(q.key), rows[n]) << n;
      EXPECT_EQ(q.position, static_cast<int32_t>(n) + 1);
    }
    EXPECT_FALSE(q.LoadByPosition(static_cast<int32_t>(rows.size())));
    Questionnaire fresh;  // counts for itself
    ASSERT_TRUE(fresh.OpenArray(t, 1));
    q.RefreshCounters();
    EXPECT_EQ(q.count, static_cast<int32_t>(rows.size()));
    EXPECT_EQ((std::vector<int32_t>{q.count, q.minKey, q.maxKey}),
              (std::vector<int32_t>{fresh.count, fresh.minKey, fresh.maxKey}));
  };

  expectRight("an empty array");
  saveNew(5);
  saveNew(9);
  saveNew(2);
  expectRight("new questionnaires saved through the held connection");
  editAt(1, 30);
  expectRight("an edit that raises the largest key");
  editAt(1, 1);
  editAt(2, 3);
  expectRight("edits that lower the largest and the smallest key");
  insert(0, "7");
  expectRight("another program's row before the others");
  ASSERT_TRUE(device.Exec("delete from anketa where kod = 2"));
  expectRight("another program's delete");
  insert(40, "8", 2);
  expectRight("a change of another array");
  q.StartNew();
  Give(q, 4, 11);
  ASSERT_TRUE(q.ClaimKey(11));
  SaveOk(q);
  expectRight("a save through a connection of its own");
  ASSERT_TRUE(q.LoadByPosition(1));
  ASSERT_TRUE(device.Exec("delete from anketa where kod = " + std::to_string(q.kod)));
  saveHeld(12);
  expectRight("an edit saved after another program deleted it");
  // Counted, its KODs not read: the edit's questionnaire is looked up.
  insert(50, "13");
  ASSERT_TRUE(q.LoadByKey(13));
  saveHeld(14);
  expectRight("an edit loaded by key after another program's insert");
  insert(60, "null");
  insert(61, "null");
  ASSERT_TRUE(q.LoadByKey(14));
  saveHeld(15);
  expectRight("an edit beside questionnaires without a key");
  editAt(q.count - 2, -3);
  expectRight("an edit that gives one of them a key");
  editAt(q.count - 1, 16);
  expectRight("an edit that gives the last of them a key");
  // Another program took the next KOD: the array has two rows of it.
  insert(q.maxKod + 1, "17");
  ASSERT_TRUE(q.LoadByPosition(0));
  saveNew(18);
  expectRight("a new questionnaire under a KOD the array has");
  ASSERT_TRUE(q.LoadByKey(18));
  saveHeld(19);
  expectRight("an edit of the repeated KOD");
  q.HoldConnection(nullptr);
  expectRight("without a held connection");
}

TEST_F(StoreTest, CarryOverAndAutoKey) {
  t.questions[0].flags |= CarryOver;
  t.questions[1].flags |= CarryOver;
  t.questions[4].flags |= AutoKey;
  ASSERT_TRUE(q.OpenArray(t, 1));
  q.StartNew();
  EXPECT_EQ(q.key, 1);  // the first questionnaire of an empty array
  EXPECT_EQ(q.answers[4].empty, 1u);
  EXPECT_EQ(q.answers[4].IntValue(), 1);
  Give(q, 0, 3);
  q.answers[0].text = u"remark";
  q.answers[1].empty = 0;
  q.answers[1].text = u"kept";
  Give(q, 5, 1);
  q.answers[5].text = u"dropped";
  SaveOk(q);
  EXPECT_EQ(device.Value("select FKEY from anketa"), "1");
  // The largest stored key plus one, also when an abandoned questionnaire had it.
  q.StartNew();
  EXPECT_EQ(q.key, 2);
  q.StartNew();
  EXPECT_EQ(q.key, 2);
  EXPECT_EQ(q.answers[0].empty, 0u);
  EXPECT_EQ(q.answers[0].IntValue(), 3);
  EXPECT_EQ(*q.answers[0].text, u"remark");
  EXPECT_EQ(*q.answers[1].text, u"kept");
  EXPECT_EQ(q.answers[5].empty, 1u);
  EXPECT_FALSE(q.answers[5].text.has_value());
  EXPECT_TRUE(q.isNew);
  EXPECT_FALSE(q.modified);
  // A claimed and stored key raises the next automatic one.
  EXPECT_TRUE(q.ClaimKey(40));
  EXPECT_EQ(q.maxKey, 40);
  q.modified = true;
  SaveOk(q);
  q.StartNew();
  EXPECT_EQ(q.key, 41);
}

TEST_F(StoreTest, ApostrophesAndKeyWrittenInSixteenBits) {
  q.StartNew();
  q.answers[1].empty = 0;
  q.answers[1].text = u"O'Neil's ''quoted''";
  Give(q, 4, 70000);
  q.key = 70000;
  SaveOk(q);
  EXPECT_EQ(device.Value("select FKEY from anketa"), std::to_string(static_cast<int16_t>(70000 & 0xFFFF)));
  ASSERT_TRUE(q.LoadByPosition(0));
  EXPECT_EQ(*q.answers[1].text, u"O'Neil's ''quoted''");
}

TEST_F(StoreTest, FailedSaveLeavesTheStoredQuestionnaire) {
  q.StartNew();
  FillEveryType();
  SaveOk(q);
  const std::string before = Blob(1);
  ASSERT_TRUE(q.LoadByKey(7));
  q.answers[0].SetIntValue(1);
  q.answers[1].text = u"new";
  q.modified = true;
  // The text rows cannot be written: the deletes before them are undone.
  ASSERT_TRUE(device.Exec("create trigger refuse before insert on anketa_text begin select raise(abort, 'full'); end"));
  int32_t number = 3;
  EXPECT_FALSE(q.Save());
  EXPECT_EQ(number, 3);
  EXPECT_FALSE(device.ui().boxes.empty());
  EXPECT_EQ(Blob(1), before);
  EXPECT_EQ(device.Rows("select ITEM_KOD, TEXT2 from anketa_text order by ITEM_KOD"),
            (std::vector<std::string>{"2|It's fine", "3|about"}));
  // Saved again once the store takes it.
  ASSERT_TRUE(device.Exec("drop trigger refuse"));
  EXPECT_TRUE(q.Save());
  EXPECT_EQ(Blob(1).substr(0, 4), "0100");
}

}  // namespace
