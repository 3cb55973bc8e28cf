// The store's operations on whole arrays: keys, copies, deletes.
#include "handheld/store/arrays.h"

#include <gtest/gtest.h>

#include "handheld/base/base.h"
#include "handheld/db/db.h"
#include "handheld/store/testing/store_testing.h"

namespace {
// Three questionnaires with numbers 1, 2 and 5, texts and dates, in array 1.
void FillArrayOne(TestDevice& device) {
  // Array 1 belongs to template 4, and the values follow the column order KOD, ARRAY_KOD,
  // PASS_KOD, ANS, STATUS, FKEY and the two dates. A failed assertion here ends only this helper;
  // the calling test goes on without the rows.
  ASSERT_TRUE(
      device.Exec("insert into arrays values (4, 1, 'Source');"
                  "insert into anketa values (10, 1, 4, x'0102', 0, 1, 46000.5, 46001.5);"
                  "insert into anketa values (11, 1, 4, x'0304', 1, 2, 46000.5, 46001.5);"
                  "insert into anketa values (12, 1, 4, x'0506', 0, 5, 46000.5, 46001.5);"
                  "insert into anketa_text values (10, 3, 'note');"));
}
}  // namespace

TEST(ArraysTest, KeysStartAtOneAndTheLargestIsGivenOutAgain) {
  TestDevice device;
  EXPECT_EQ(CreateArray(4, u"First"), 1);
  EXPECT_EQ(CreateArray(4, u"Second"), 2);
  // Key 2 is the largest, so once it is gone the next array gets 2 again, as the largest key left
  // plus one.
  EXPECT_TRUE(DeleteArray(2));
  EXPECT_EQ(CreateArray(5, u"O'Brien"), 2);
  EXPECT_EQ(device.Rows("select pass_kod, kod, name from arrays order by kod"),
            (std::vector<std::string>{"4|1|First", "5|2|O'Brien"}));
  EXPECT_EQ(CountArrays(), 2);
}

TEST(ArraysTest, CopyKeepsNumbersAnswersAndStatusUnderNewKeys) {
  TestDevice device;
  FillArrayOne(device);
  // Key 30 is the largest in the whole table although it belongs to array 7, so the three copies
  // must get 31, 32 and 33.
  ASSERT_TRUE(device.Exec("insert into anketa values (30, 7, 4, x'00', 0, 9, NULL, NULL)"));  // another array
  EXPECT_EQ(CopyArray(1, u"Copy"), 1);
  EXPECT_EQ(device.Rows("select kod, pass_kod, name from arrays where kod = 2"), std::vector<std::string>{"2|4|Copy"});
  EXPECT_EQ(device.Rows("select kod, array_kod, pass_kod, ans, status, fkey, indate, lastdate from anketa "
                        "where array_kod = 2 order by kod"),
            (std::vector<std::string>{"31|2|4|x'0102'|0|1|NULL|NULL", "32|2|4|x'0304'|1|2|NULL|NULL",
                                      "33|2|4|x'0506'|0|5|NULL|NULL"}));
  // The note of questionnaire 10 is not carried over to its copy 31.
  EXPECT_EQ(device.Value("select count(*) from anketa_text where ank_kod > 30"), "0");
}

TEST(ArraysTest, CopyOfAnEmptyArrayMakesAnEmptyArray) {
  TestDevice device;
  CreateArray(1, u"Empty");
  EXPECT_EQ(CopyArray(1, u"Empty copy"), 1);
  EXPECT_EQ(CountArrays(), 2);
  EXPECT_EQ(CopyArray(77, u"No source"), 0);
}

TEST(ArraysTest, AFailedCopyLeavesNothingBehind) {
  TestDevice device;
  FillArrayOne(device);
  // The second copied row cannot be written.
  ASSERT_TRUE(
      device.Exec("create trigger refuse before update of FKEY on anketa when new.FKEY = 2 "
                  "begin select raise(abort, 'disk full'); end;"));
  // The questionnaire with number 1 is copied before the trigger refuses number 2, so there is
  // already something to undo.
  EXPECT_EQ(CopyArray(1, u"Copy"), 0);
  EXPECT_EQ(device.Value("select count(*) from anketa"), "3");
  EXPECT_EQ(device.Value("select count(*) from arrays"), "1");
  ASSERT_FALSE(device.ui().boxes.empty());
  // The next new array does not inherit half a copy.
  EXPECT_EQ(CreateArray(4, u"Next"), 2);
  EXPECT_EQ(device.Value("select count(*) from anketa where array_kod = 2"), "0");
}

TEST(ArraysTest, DeleteTakesTheTextAnswersAlong) {
  TestDevice device;
  FillArrayOne(device);
  // Key 99 has no questionnaire in array 1, so it must survive: text answers are deleted by
  // questionnaire, not by emptying the table.
  ASSERT_TRUE(device.Exec("insert into anketa_text values (99, 1, 'other array')"));
  EXPECT_TRUE(DeleteArray(1));
  EXPECT_EQ(CountArrays(), 0);
  EXPECT_EQ(device.Value("select count(*) from anketa"), "0");
  EXPECT_EQ(device.Rows("select ank_kod from anketa_text"), std::vector<std::string>{"99"});
}

TEST(ArraysTest, DeleteIfEmptyKeepsArraysWithQuestionnaires) {
  TestDevice device;
  FillArrayOne(device);
  CreateArray(4, u"Nothing yet");
  // True means that nothing failed, not that the array was deleted: array 1 keeps its three
  // questionnaires and stays, while the empty array 2 goes.
  EXPECT_TRUE(DeleteArrayIfEmpty(1));
  EXPECT_TRUE(DeleteArrayIfEmpty(2));
  EXPECT_EQ(device.Rows("select kod from arrays"), std::vector<std::string>{"1"});
}

TEST(ArraysTest, RenameAndNameCheck) {
  TestDevice device;
  CreateArray(1, u"Alpha");
  CreateArray(1, u"Beta");
  // A made-up address, used only to recognise the owner recorded with the message box.
  Window* mainDialog = reinterpret_cast<Window*>(0x77);
  MainDialog = mainDialog;
  EXPECT_FALSE(ArrayNameExists(u"Alpha", 1));  // its own name, left out
  EXPECT_TRUE(device.ui().boxes.empty());
  EXPECT_TRUE(ArrayNameExists(u"Alpha", -1));
  ASSERT_EQ(device.ui().boxes.size(), 1u);
  EXPECT_EQ(device.ui().boxes[0].text, u"The array with this name already exists");
  EXPECT_EQ(device.ui().boxes[0].caption, u"Error");
  EXPECT_EQ(device.ui().boxes[0].owner, mainDialog);
  // MainDialog is global, so the made-up pointer must not reach the tests that follow.
  MainDialog = nullptr;
  EXPECT_TRUE(RenameArray(2, u"Gamma's"));
  // No array has key 9; an update that matches no row still counts as success.
  EXPECT_TRUE(RenameArray(9, u"Nobody"));
  EXPECT_EQ(device.Rows("select name from arrays order by kod"), (std::vector<std::string>{"Alpha", "Gamma's"}));
}

TEST(ArraysTest, LookupsOfTemplatesAndNumbers) {
  TestDevice device;
  FillArrayOne(device);
  EXPECT_EQ(GetArrayTemplate(1), 4);
  // 0 stands for an array that does not exist.
  EXPECT_EQ(GetArrayTemplate(2), 0);
  int32_t found = 0;
  // With the numbers 1, 2 and 5, direction 1 gives the next larger one and 0 the next smaller one.
  // Gaps are skipped: 2 leads to 5, and 5 back to 2.
  EXPECT_TRUE(FindNeighbourKey(1, 1, 1, found));
  EXPECT_EQ(found, 2);
  EXPECT_TRUE(FindNeighbourKey(1, 2, 1, found));
  EXPECT_EQ(found, 5);
  EXPECT_FALSE(FindNeighbourKey(1, 5, 1, found));
  EXPECT_TRUE(FindNeighbourKey(1, 5, 0, found));
  EXPECT_EQ(found, 2);
  // 1 is the smallest number, so there is nothing below it to find.
  EXPECT_FALSE(FindNeighbourKey(1, 1, -1, found));
  EXPECT_TRUE(QuestionnaireKeyExists(1, 5));
  EXPECT_FALSE(QuestionnaireKeyExists(1, 3));
  EXPECT_EQ(CountArrays(), 1);
}
