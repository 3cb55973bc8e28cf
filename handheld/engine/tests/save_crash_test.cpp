// A save killed in the middle: a child process saves a questionnaire and is
// killed by the parent with SIGKILL at a known step of the save; the database
// then holds the old questionnaire whole, or nothing of a new one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "handheld/engine/questionnaire.h"
#include "handheld/engine/tests/engine_testing.h"

using namespace enginetest;

namespace {

int reportPipe = -1;
const char* stopAt = nullptr;

// In the child: at the chosen step, tell the parent and wait to be killed.
void StopAtStep(const char* step) {
  if (std::strcmp(step, stopAt) != 0) return;
  char byte = 1;
  if (write(reportPipe, &byte, 1) != 1) _exit(3);
  for (;;) pause();
}

class SaveCrashBase : public ::testing::Test {
 protected:
  void SetUp() override {
    t.kod = 5;
    t.questions = {MakeQuestion(Integer, 0), MakeQuestion(Text, 0), MakeQuestion(SingleChoice, 0, Comment)};
    t.questions[2].alternatives = {Alt(1), Alt(2)};
    Number(t);
    AddArray(device, 1, 5);
  }

  // Runs `save` in a child process killed at step `step`; true when the
  // child reached the step and died of the kill.
  template <typename Save>
  bool KilledAt(const char* step, Save save) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    pid_t child = fork();
    if (child == 0) {
      close(fds[0]);
      reportPipe = fds[1];
      stopAt = step;
      SetSaveStepHook(&StopAtStep);
      save();
      _exit(2);  // the step was never reached
    }
    close(fds[1]);
    char byte = 0;
    bool reached = read(fds[0], &byte, 1) == 1;
    close(fds[0]);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    return reached && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }

  TestDevice device;
  Template t;
};

class SaveCrashTest : public SaveCrashBase, public ::testing::WithParamInterface<const char*> {};

TEST_P(SaveCrashTest, StoredQuestionnaireStaysWhole) {
  {
    Questionnaire q;
    ASSERT_TRUE(q.OpenArray(t, 1));
    q.StartNew();
    Give(q, 0, 11);
    q.answers[1].empty = 0;
    q.answers[1].text = u"first text";
    Give(q, 2, 1);
    q.answers[2].text = u"first comment";
    SaveOk(q);
  }
  const auto before = device.Rows("select KOD, ARRAY_KOD, STATUS, FKEY, indate, lastdate, hex(ANS) from anketa");
  const auto textsBefore = device.Rows("select ANK_KOD, ITEM_KOD, TEXT2 from anketa_text order by ITEM_KOD");
  ASSERT_EQ(before.size(), 1u);

  ASSERT_TRUE(KilledAt(GetParam(), [&] {
    Questionnaire q;
    q.OpenArray(t, 1);
    q.LoadByPosition(0);
    Give(q, 0, 22);
    q.answers[1].text = u"second text";
    q.answers[2].text = u"second comment";
    q.Save();
  }));

  EXPECT_EQ(device.Rows("select KOD, ARRAY_KOD, STATUS, FKEY, indate, lastdate, hex(ANS) from anketa"), before);
  EXPECT_EQ(device.Rows("select ANK_KOD, ITEM_KOD, TEXT2 from anketa_text order by ITEM_KOD"), textsBefore);
  // And it loads as it was.
  Questionnaire q;
  ASSERT_TRUE(q.OpenArray(t, 1));
  ASSERT_TRUE(q.LoadByPosition(0));
  EXPECT_EQ(q.answers[0].IntValue(), 11);
  EXPECT_EQ(*q.answers[1].text, u"first text");
}

TEST_P(SaveCrashTest, NewQuestionnaireLeavesNoHalfRow) {
  ASSERT_TRUE(KilledAt(GetParam(), [&] {
    Questionnaire q;
    q.OpenArray(t, 1);
    q.StartNew();
    Give(q, 0, 5);
    q.answers[1].empty = 0;
    q.answers[1].text = u"text";
    q.Save();
  }));
  EXPECT_EQ(device.Value("select count(*) from anketa"), "0");
  EXPECT_EQ(device.Value("select count(*) from anketa_text"), "0");
}

// The steps of a new questionnaire's save have no "delete".
INSTANTIATE_TEST_SUITE_P(Steps, SaveCrashTest,
                         ::testing::Values("addnew", "field:KOD", "field:FKEY", "field:lastdate", "field:ANS", "text",
                                           "commit"),
                         [](const ::testing::TestParamInfo<const char*>& step) {
                           std::string name = step.param;
                           for (char& c : name)
                             if (c == ':') c = '_';
                           return name;
                         });

// Killed right after the old rows were deleted: the worst moment of all.
TEST_F(SaveCrashBase, AfterTheDeletes) {
  Questionnaire q;
  ASSERT_TRUE(q.OpenArray(t, 1));
  q.StartNew();
  Give(q, 0, 11);
  SaveOk(q);
  const auto before = device.Rows("select KOD, FKEY, hex(ANS) from anketa");
  ASSERT_TRUE(KilledAt("delete", [&] {
    Questionnaire edited;
    edited.OpenArray(t, 1);
    edited.LoadByPosition(0);
    Give(edited, 0, 33);
    edited.Save();
  }));
  EXPECT_EQ(device.Rows("select KOD, FKEY, hex(ANS) from anketa"), before);
}

}  // namespace
