// Interviews killed at random moments: a child process forked from this one
// (which has the sample survey imported and an array made) enters two
// questionnaires of the 36-question sample survey with the scripted user, the
// first short so that the second carries its answers over, and is killed with
// SIGKILL at a point chosen by a fixed seed: while an answer is typed, at
// each step of the journal write, up to 2 ms into its commit, in the save. Afterwards the start-up question offers the
// second interview back with every answer whose write had completed, at the question where it stopped; continuing it to
// its end stores the same array-file record as an interview that was never interrupted.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>

#include "exchange/array_reader.h"
#include "handheld/engine/journal.h"
#include "handheld/entry/tests/dialog_testing.h"
#include "handheld/shell/testing/handover_report_testing.h"
#include "handheld/sync/export.h"
#include "handheld/sync/testing/export_testing.h"

namespace {

using namespace dialogtest;

enum class Kind { Answer, Radio, Text, Keep, AnswerAndText };
struct Move {
  Move(int q, Kind k, std::u16string v, int r = 0, std::u16string t = {})
      : question(q), kind(k), value(std::move(v)), radio(r), text(std::move(t)) {}
  int question;  // 1-based, as the dialog shows it
  Kind kind;
  std::u16string value;
  int radio = 0;
  std::u16string text;
};

// The first questionnaire: refused at question 6, which ends it.
const std::vector<Move> First = {
    {1, Kind::Answer, u"1"},      {2, Kind::Answer, u"17"}, {3, Kind::Answer, u"2"},
    {4, Kind::Answer, u"200001"}, {5, Kind::Answer, u"1"},  {6, Kind::Radio, u"", IDC_NO},
};

// The second: a whole interview through the jumps, every answer type.
const std::vector<Move> Second = {
    {1, Kind::Answer, u"2"},
    {2, Kind::Keep, u"17"},
    {3, Kind::Keep, u"2"},
    {4, Kind::Keep, u"200001"},
    {5, Kind::AnswerAndText, u"9", 0, u"Hamlet by the lake"},
    {6, Kind::Radio, u"", IDC_YES},
    {7, Kind::Answer, u"2"},
    {8, Kind::Answer, u"16"},  // 15 to 17 skip the marital status
    {10, Kind::Answer, u"5"},
    {11, Kind::Answer, u"1"},  // a household of one skips the children
    {13, Kind::Answer, u"1"},
    {14, Kind::Radio, u"", IDC_YES},
    {15, Kind::Text, u"Teacher"},
    {16, Kind::Answer, u"38.5"},
    {17, Kind::Answer, u"1200.75"},
    {18, Kind::Answer, u"1 3 5"},
    {19, Kind::Answer, u"2"},
    {20, Kind::Answer, u"1"},
    {21, Kind::AnswerAndText, u"3", 0, u"One room is a summer kitchen"},
    {22, Kind::Answer, u""},  // may stay empty
    {23, Kind::Answer, u"1 2 4"},
    {24, Kind::Answer, u"4"},
    {25, Kind::Radio, u"", IDC_NO},
    {26, Kind::Answer, u"2"},
    {27, Kind::Radio, u"", IDC_DONT_KNOW},
    {28, Kind::Answer, u"2"},
    {29, Kind::Answer, u"3"},
    {30, Kind::Radio, u"", IDC_NO},
    {31, Kind::Radio, u"", IDC_NO},  // no doctor: the number of visits is skipped
    {33, Kind::Text, u"Heating costs"},
    {34, Kind::Radio, u"", IDC_YES},
    {35, Kind::Text, u"0441 23 45 67"},
    {36, Kind::Text, u"Friendly"},
};
const int Last = static_cast<int>(Second.size()) - 1;

std::u16string Q(int n) { return FormatW(u"%d/36", n); }

// ---- what the child does at the kill point

struct KillPoint {
  int answer;         // index into Second
  std::string phase;  // "typing", a journal step, "save:<step>", "asked"
  int delayMicros;    // -1: the child waits at the point; otherwise it goes on and dies that much later
};

int reportFd = -1;
int currentAnswer = -1;  // index into Second of the move under way; -1 in the first questionnaire
const KillPoint* target = nullptr;
// In the reference run: the journal after each answer's write.
std::function<void()> onWritten;

bool reported = false;

// A timed kill lets the child go on from the point, but no further than the
// next one (the end of the write it is in): the kill lands inside the commit
// or just after it.
void Reached(const std::string& phase) {
  if (!target) return;
  if (reported)
    for (;;) pause();
  if (currentAnswer != target->answer || phase != target->phase) return;
  char byte = 1;
  if (write(reportFd, &byte, 1) != 1) _exit(3);
  reported = true;
  if (target->delayMicros < 0)
    for (;;) pause();
}

void JournalStep(const char* step) {
  Reached(step);
  if (std::strcmp(step, "written") == 0 && onWritten) onWritten();
}
void SaveStep(const char* step) { Reached(std::string("save:") + step); }

void Play(ScriptedDialog& d, const Move& m) {
  EXPECT_EQ(d.Text(IDC_QUESTION_NUMBER), Q(m.question));
  switch (m.kind) {
    case Kind::Answer: d.Type(IDC_ANSWER, m.value); break;
    case Kind::Radio: d.SetCheck(m.radio, true); break;
    case Kind::Text: d.Type(IDC_TEXT, m.value); break;
    case Kind::Keep: EXPECT_EQ(d.Text(IDC_ANSWER), m.value) << "question " << m.question; break;
    case Kind::AnswerAndText:
      d.Type(IDC_ANSWER, m.value);
      d.Type(IDC_TEXT, m.text);
      break;
  }
  Reached("typing");
  d.Press(IDC_NEXT);
}

bool SameAnswers(const std::vector<Answer>& a, const std::vector<Answer>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].empty != b[i].empty || a[i].text != b[i].text) return false;
    if (!a[i].empty && (std::memcmp(a[i].value, b[i].value, sizeof a[i].value) != 0 || !(a[i].choices == b[i].choices)))
      return false;
  }
  return true;
}

class JournalKillTest : public DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    SetSaveStepHook(&SaveStep);
    SetJournalStepHook(&JournalStep);
    const std::string sync = device->Path("My Documents/Personal/QERN/Sync/");
    for (const char* file : {"HOUSEHOLD.TMT", "SETTLEMENTS.CLS"})
      std::filesystem::copy_file(std::string(SAMPLES_FOLDER) + "/" + file, sync + file);
    ASSERT_TRUE(ImportAndReport(SyncFolder));
    templateKod = std::stoi(device->Value("select kod from passports"));
    array = NewArray(templateKod, u"Households");
    snapshot = device->Path("snapshot.cdb");
    std::filesystem::copy_file(device->DatabaseFile(), snapshot);
  }
  void TearDown() override {
    SetSaveStepHook(nullptr);
    SetJournalStepHook(nullptr);
    target = nullptr;
    onWritten = nullptr;
    DialogTest::TearDown();
  }

  // The database as it was after the set-up, with no connection open.
  void Restore() {
    const std::string db = device->DatabaseFile();
    std::filesystem::remove(db + "-wal");
    std::filesystem::remove(db + "-shm");
    std::filesystem::copy_file(snapshot, db, std::filesystem::copy_options::overwrite_existing);
  }

  // The two questionnaires in one Append session, from the start.
  void Interview() {
    user->Answer(IDYES);  // another questionnaire after the first
    user->onMessageBox = [](const ShownMessageBox&) {
      Reached("asked");  // after the second is saved
      return IDNO;
    };
    Append(array, [](ScriptedDialog& d) {
      currentAnswer = -1;
      for (const Move& m : First) Play(d, m);
      for (int k = 0; k <= Last; ++k) {
        currentAnswer = k;
        Play(d, Second[static_cast<size_t>(k)]);
      }
    });
    user->onMessageBox = nullptr;
  }

  // The second questionnaire's record in the array file the export writes.
  exchange::ArrayRecord ExportedSecond(const std::string& folderName) {
    const std::u16string folder = u"\\" + Utf8ToWide(folderName) + u"\\";
    EXPECT_TRUE(MakeDirectoryPath(folder.c_str()));
    EXPECT_TRUE(ExportAllArrays(std::string(), folder.c_str()));
    exchange::ArrayFile file;
    std::string error;
    EXPECT_TRUE(exchange::ReadArrayFile(device->Path(folderName + "/ARR00001.ARR"), "", {}, file, error)) << error;
    EXPECT_EQ(file.records.size(), 2u);
    return file.records.size() == 2 ? file.records[1] : exchange::ArrayRecord();
  }

  int32_t templateKod = 0;
  int32_t array = 0;
  std::string snapshot;
};

TEST_F(JournalKillTest, EveryAcceptedAnswerComesBack) {
  // The uninterrupted interview: its journal after each answer, and its record.
  Restore();
  std::vector<InterviewJournal> after(Second.size());
  onWritten = [&] {
    if (currentAnswer < 0) return;
    std::vector<std::string> hex = device->Rows("select hex(body) from entry_journal where name = 'current'");
    ASSERT_EQ(hex.size(), 1u);
    std::vector<uint8_t> body;
    for (size_t i = 0; i + 1 < hex[0].size(); i += 2)
      body.push_back(static_cast<uint8_t>(std::stoi(hex[0].substr(i, 2), nullptr, 16)));
    std::string why;
    ASSERT_TRUE(DecodeJournal(body, after[static_cast<size_t>(currentAnswer)], why)) << why;
  };
  Interview();
  onWritten = nullptr;
  ASSERT_TRUE(user->problems.empty()) << Problems();
  EXPECT_EQ(device->Value("select count(*) from entry_journal"), "0");
  const exchange::ArrayRecord reference = ExportedSecond("reference");
  ASSERT_FALSE(reference.answerBytes.empty());
  // Carried over from the first questionnaire and journaled with the first answer.
  EXPECT_FALSE(after[0].answers[1].empty);
  EXPECT_EQ(after[0].answers[1].IntValue(), 17);

  // The kill points: every moment of every answer is a candidate; a fixed
  // seed picks 56 of them, and the save's own moments are always there.
  const char* const phases[] = {"typing", "begin", "delete", "addnew", "field:BODY", "commit", "written"};
  std::vector<KillPoint> candidates;
  for (int k = 1; k <= Last; ++k)
    for (const char* phase : phases) candidates.push_back({k, phase, -1});
  std::mt19937 random(14);
  std::shuffle(candidates.begin(), candidates.end(), random);
  std::vector<KillPoint> points(candidates.begin(), candidates.begin() + 44);
  // Killed while the commit runs, at 0 to 2 ms into it: the answer is then kept or not, whole.
  for (int n = 0; n < 8; ++n)
    points.push_back({1 + static_cast<int>(random() % Last), "commit", static_cast<int>(random() % 2000)});
  points.push_back({0, "typing", -1});  // nothing of the second questionnaire was accepted
  points.push_back({Last, "save:addnew", -1});
  points.push_back({Last, "save:commit", -1});
  points.push_back({Last, "asked", -1});  // saved: nothing to continue

  for (const KillPoint& point : points) {
    SCOPED_TRACE("killed at answer " + std::to_string(point.answer) + " (question " +
                 std::to_string(Second[static_cast<size_t>(point.answer)].question) + "), " + point.phase + " +" +
                 std::to_string(point.delayMicros) + " us");
    Restore();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    if (child == 0) {
      close(fds[0]);
      reportFd = fds[1];
      target = &point;
      Interview();
      std::fflush(stdout);
      _exit(2);  // the point was never reached
    }
    close(fds[1]);
    char byte = 0;
    const bool reached = read(fds[0], &byte, 1) == 1;
    close(fds[0]);
    if (point.delayMicros > 0) usleep(static_cast<useconds_t>(point.delayMicros));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(reached) << "the child ended with " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    // What a fresh start finds.
    const std::string phase = point.phase;
    const bool kept = phase == "written" || phase.rfind("save:", 0) == 0;
    int durable = kept ? point.answer : point.answer - 1;  // the last answer whose write completed
    InterviewJournal found;
    const JournalState state = ReadJournal(found);
    if (phase == "asked") {
      EXPECT_EQ(state, JournalState::None);
      EXPECT_EQ(device->Value("select count(*) from anketa"), "2");
      continue;
    }
    if (point.delayMicros >= 0 && state == JournalState::Found &&
        SameAnswers(found.answers, after[static_cast<size_t>(point.answer)].answers))
      durable = point.answer;  // the commit got through before the kill
    if (durable < 0) {
      EXPECT_EQ(state, JournalState::None);
      continue;
    }
    ASSERT_EQ(state, JournalState::Found);
    const InterviewJournal& expected = after[static_cast<size_t>(durable)];
    EXPECT_TRUE(SameAnswers(found.answers, expected.answers));
    EXPECT_EQ(found.current, expected.current);
    EXPECT_EQ(found.history, expected.history);
    EXPECT_EQ(found.key, 2);
    EXPECT_EQ(device->Value("select count(*) from anketa"), "1");  // the first only

    // The start-up question, Continue, and the rest of the interview.
    const int from = durable == Last ? Last : durable + 1;
    user->Answer(IDYES);  // continue it
    user->Answer(IDNO);   // no further questionnaire
    user->OnDialog(IDD_ENTRY, [&](ScriptedDialog& d) {
      EXPECT_EQ(d.Text(IDC_QUESTION_NUMBER), Q(Second[static_cast<size_t>(from)].question));
      for (int k = from; k <= Last; ++k) Play(d, Second[static_cast<size_t>(k)]);
    });
    const size_t boxes = user->boxes.size();
    EXPECT_EQ(OfferInterruptedInterview(nullptr), InterviewOffer::Continued);
    ASSERT_GT(user->boxes.size(), boxes);
    EXPECT_NE(user->boxes[boxes].text.find(FormatW(u"Answers: %d", expected.AnswerCount())), std::u16string::npos)
        << WideToUtf8(user->boxes[boxes].text);
    ASSERT_TRUE(user->problems.empty()) << Problems();
    EXPECT_EQ(device->Value("select count(*) from entry_journal"), "0");

    const exchange::ArrayRecord resumed = ExportedSecond("resumed" + std::to_string(&point - points.data()));
    EXPECT_EQ(resumed.answerBytes, reference.answerBytes);
    ASSERT_EQ(resumed.textAnswers.size(), reference.textAnswers.size());
    for (size_t i = 0; i < reference.textAnswers.size(); ++i) {
      EXPECT_EQ(resumed.textAnswers[i].question, reference.textAnswers[i].question);
      EXPECT_EQ(resumed.textAnswers[i].text, reference.textAnswers[i].text);
    }
  }
}

}  // namespace
