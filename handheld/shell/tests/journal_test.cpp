// The interview journal around the entry dialog: what comes back and what
// does not, and how every command that would destroy it resolves it first.
// An interruption is played by ending the dialog without its Close (the
// journal stays as a kill leaves it; journal_kill_test kills for real).
#include "handheld/engine/journal.h"

#include <filesystem>

#include "exchange/array_reader.h"
#include "exchange/manifest.h"
#include "handheld/entry/tests/dialog_testing.h"
#include "handheld/shell/app.h"
#include "handheld/shell/testing/handover_report_testing.h"
#include "handheld/sync/export.h"
#include "platform/device/testing/scoped_root.h"

namespace {

using namespace dialogtest;

std::u16string At(ScriptedDialog& d) { return d.Text(IDC_QUESTION_NUMBER); }

class JournalTest : public DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    Import({Visits()});
    templateKod = firstTemplateKod;
    array = NewArray(templateKod, u"Visits");
  }
  void TearDown() override {
    if (IsWindow(MainDialog)) DestroyWindow(MainDialog);
    if (IsWindow(MainWindow)) DestroyWindow(MainWindow);
    MainDialog = MainWindow = nullptr;
    PumpMessages();
    ClearQuitMessage();
    DialogTest::TearDown();
  }

  // Four questions; the rule fires when more than 50 people were seen.
  static exchange::TemplateDefinition Visits(const std::string& firstQuestion = "People seen") {
    exchange::TemplateDefinition t;
    t.name = "Visits";
    t.questions = {Ask(6, firstQuestion), Ask(2, "Remarks"), Ask(7, "Came back?"), Ask(6, "Rooms")};
    t.questions[2].alternatives = {Alt(1, "Yes"), Alt(2, "No")};
    exchange::RuleDefinition rule;
    rule.conditions = {Condition(1, 2, 50)};
    rule.message = "Too many people";
    t.rules = {rule};
    return t;
  }

  // Answers 1 and 2 of a new questionnaire, then the interruption on question 3.
  void InterruptedAppend(const std::u16string& people = u"70") {
    Append(array, [people](ScriptedDialog& d) {
      d.Type(IDC_ANSWER, people);
      d.Press(IDC_NEXT);
      d.Type(IDC_TEXT, u"Nobody's home at first");
      d.Press(IDC_NEXT);
      EXPECT_EQ(At(d), u"3/4");
      d.dialog().EndDialog(0);
    });
  }

  std::string LiveJournals() const {
    return device->Value("select count(*) from entry_journal where name = 'current'");
  }
  std::vector<std::string> AsideNames() const {
    return device->Rows("select name from entry_journal where name like 'aside %' order by name");
  }
  std::string LogText() const { return ReadHostFile(device->Path("My Documents/Personal/QERN/QERN.log")); }

  void StartApp() {
    ASSERT_TRUE(InitInstance());
    PumpMessages();
    ASSERT_NE(MainDialog, nullptr);
  }
  ScriptedDialog Main() const { return ScriptedDialog(dynamic_cast<Dialog*>(MainDialog)); }

  int32_t templateKod = 0;
  int32_t array = 0;
};

TEST_F(JournalTest, StartUpOffersItBackAndContinueEndsAtItsSave) {
  InterruptedAppend();
  EXPECT_EQ(LiveJournals(), "1");
  EXPECT_EQ(device->Value("select count(*) from anketa"), "0");

  user->Answer(IDYES);  // continue
  user->OnDialog(IDD_ENTRY, [](ScriptedDialog& d) {
    EXPECT_EQ(At(d), u"3/4");
    d.SetCheck(IDC_YES, true);
    d.Press(IDC_PREV);  // the history came back too
    EXPECT_EQ(d.Text(IDC_TEXT), u"Nobody's home at first");
    d.Press(IDC_PREV);
    EXPECT_EQ(d.Text(IDC_ANSWER), u"70");
    for (int i = 0; i < 2; ++i) d.Press(IDC_NEXT);
    EXPECT_TRUE(d.IsChecked(IDC_YES));
    d.Press(IDC_NEXT);
    d.Type(IDC_ANSWER, u"3");
    d.Press(IDC_NEXT);  // the end: the rule fires, the errors are ignored
  });
  user->OnDialog(IDD_ERRORS, [](ScriptedDialog& e) { e.Press(IDC_IGNORE); });
  user->Answer(IDNO);  // no further questionnaire
  const size_t opened = user->dialogsOpened.size();
  StartApp();
  ASSERT_GE(user->boxes.size(), 1u);
  EXPECT_EQ(user->boxes[0].caption, u"Interrupted interview");
  EXPECT_NE(user->boxes[0].text.find(u"Array: Visits\n"), std::u16string::npos);
  EXPECT_NE(user->boxes[0].text.find(u"Answers: 2\n"), std::u16string::npos);
  EXPECT_EQ(std::vector<int>(user->dialogsOpened.begin() + static_cast<long>(opened), user->dialogsOpened.end()),
            (std::vector<int>{IDD_ENTRY, IDD_ERRORS}));
  EXPECT_EQ(LiveJournals(), "0");
  EXPECT_EQ(device->Rows("select STATUS, FKEY from anketa"), (std::vector<std::string>{"1|-1"}));
  EXPECT_EQ(device->Rows("select ITEM_KOD, TEXT2 from anketa_text"),
            (std::vector<std::string>{"2|Nobody's home at first"}));
}

double fakeNow = 0;
double FakeClock() { return fakeNow; }

// The interview's timings: its active time counts the intervals between
// accepted answers while QERN ran (each up to the cap), never the time
// between the interruption and the continuation; the correction of an answer
// is counted; both reach the hand-over's manifest.
TEST_F(JournalTest, ActiveTimeLeavesOutTheTimeQernWasNotRunning) {
  SetInterviewClockForTesting(FakeClock);
  fakeNow = 1000;  // the dialog opens
  Append(array, [](ScriptedDialog& d) {
    fakeNow = 1010;
    d.Type(IDC_ANSWER, u"70");
    d.Press(IDC_NEXT);
    fakeNow = 1030;
    d.Type(IDC_TEXT, u"Nobody's home at first");
    d.Press(IDC_NEXT);
    d.dialog().EndDialog(0);  // killed on question 3
  });
  EXPECT_EQ(device->Value("select round(ACTIVE_SECONDS) from interview_times where name = 'current'"), "30.0");
  fakeNow = 1000000;  // QERN was not running for days
  user->Answer(IDYES);
  user->OnDialog(IDD_ENTRY, [](ScriptedDialog& d) {
    fakeNow = 1000050;
    d.SetCheck(IDC_YES, true);
    d.Press(IDC_PREV);
    d.Press(IDC_PREV);
    d.Type(IDC_ANSWER, u"60");  // a correction
    d.Press(IDC_NEXT);
    fakeNow = 1000060;
    d.Press(IDC_NEXT);
    fakeNow = 1000070;
    d.Press(IDC_NEXT);
    fakeNow = 1001070;  // a pause longer than the cap
    d.Type(IDC_ANSWER, u"3");
    d.Press(IDC_NEXT);
  });
  user->OnDialog(IDD_ERRORS, [](ScriptedDialog& e) { e.Press(IDC_IGNORE); });
  user->Answer(IDNO);
  StartApp();
  SetInterviewClockForTesting(nullptr);
  const double expected = 30 + 70 + InterviewGapCapSeconds;
  EXPECT_EQ(device->Rows("select round(ACTIVE_SECONDS), CORRECTIONS from interview_times where name = 'saved'"),
            (std::vector<std::string>{FormatA("%.1f|1", expected)}));

  ASSERT_TRUE(ExportAndReport(SyncFolder));
  exchange::HandOverManifest m;
  std::string error;
  ASSERT_TRUE(exchange::ReadManifestJson(
      ReadHostFile(device->Path("My Documents/Personal/QERN/Sync/ARR00001.ARR.manifest")), m, error))
      << error;
  ASSERT_EQ(m.questionnaires.size(), 1u);
  ASSERT_TRUE(m.questionnaires[0].interview.has_value());
  EXPECT_EQ(m.questionnaires[0].interview->activeSeconds, static_cast<int64_t>(expected));
  EXPECT_EQ(m.questionnaires[0].interview->corrections, 1);
  EXPECT_LE(m.questionnaires[0].interview->start, m.questionnaires[0].interview->end);
  EXPECT_FALSE(m.questionnaires[0].correct);
  EXPECT_EQ(device->Value("select count(*) from interview_times"), "0");
}

TEST_F(JournalTest, DiscardAsksOnceMoreThenDropsIt) {
  InterruptedAppend();
  user->Answer(IDNO);  // not continued
  user->Answer(IDNO);  // ... and not discarded either
  EXPECT_EQ(OfferInterruptedInterview(nullptr), InterviewOffer::Kept);
  EXPECT_EQ(LiveJournals(), "1");
  EXPECT_EQ(user->BoxTexts().back(), u"The answers of the interrupted interview will be lost. Discard it?");

  user->Answer(IDNO);
  user->Answer(IDYES);
  EXPECT_EQ(OfferInterruptedInterview(nullptr), InterviewOffer::Discarded);
  EXPECT_EQ(LiveJournals(), "0");
  EXPECT_EQ(OfferInterruptedInterview(nullptr), InterviewOffer::None);
  // A new interview of the array starts at its first question, empty.
  Append(array, [](ScriptedDialog& d) {
    EXPECT_EQ(At(d), u"1/4");
    EXPECT_EQ(d.Text(IDC_ANSWER), u"");
    d.Press(IDC_ENTRY_CLOSE);
  });
}

TEST_F(JournalTest, CloseAnsweredYesEndsItAndNoKeepsIt) {
  Append(array, [&](ScriptedDialog& d) {
    d.Type(IDC_ANSWER, u"7");
    d.Press(IDC_NEXT);
    EXPECT_EQ(LiveJournals(), "1");
    user->Answer(IDNO);
    d.Press(IDC_ENTRY_CLOSE);
    EXPECT_EQ(LiveJournals(), "1");
    user->Answer(IDYES);
    d.Press(IDC_ENTRY_CLOSE);
  });
  EXPECT_EQ(LiveJournals(), "0");
  EXPECT_EQ(CountArrays(), 0);  // left empty: removed as before
}

TEST_F(JournalTest, AJournalThatCannotBeWrittenIsToldOnceAndTheInterviewGoesOn) {
  Append(array, [&](ScriptedDialog& d) {
    d.Type(IDC_ANSWER, u"7");
    d.Press(IDC_NEXT);
    ASSERT_TRUE(device->Exec("drop table entry_journal"));
    d.Type(IDC_TEXT, u"first");
    d.Press(IDC_NEXT);
    d.SetCheck(IDC_NO, true);
    d.Press(IDC_NEXT);
    EXPECT_EQ(user->BoxTexts(), (Texts{u"The answers cannot be kept safe against an interruption (no such table: "
                                       u"entry_journal). The interview goes on and is stored when it is saved."}));
    EXPECT_EQ(user->boxes[0].caption, u"Warning");
    user->Answer(IDNO);  // no further questionnaire
    d.Type(IDC_ANSWER, u"2");
    d.Press(IDC_NEXT);
  });
  EXPECT_EQ(device->Value("select count(*) from anketa"), "1");
  EXPECT_EQ(user->boxes.size(), 2u);  // and the question about another questionnaire
}

TEST_F(JournalTest, InterruptedEditLeavesTheStoredQuestionnaireUntilSaved) {
  user->Answer(IDNO);  // no further questionnaire
  Append(array, [](ScriptedDialog& d) {
    d.Type(IDC_ANSWER, u"7");
    d.Press(IDC_NEXT);
    d.Type(IDC_TEXT, u"first");
    d.Press(IDC_NEXT);
    d.SetCheck(IDC_NO, true);
    d.Press(IDC_NEXT);
    d.Type(IDC_ANSWER, u"2");
    d.Press(IDC_NEXT);
  });
  const auto stored = device->Rows("select KOD, STATUS, FKEY, indate, lastdate, hex(ANS) from anketa");
  const auto texts = device->Rows("select ITEM_KOD, TEXT2 from anketa_text");
  const auto kept = device->Rows("select KOD, indate from anketa");
  ASSERT_EQ(stored.size(), 1u);
  // View journals nothing.
  Browse(array, true, [](ScriptedDialog& d) {
    d.Press(IDC_NEXT);
    d.dialog().EndDialog(0);
  });
  EXPECT_EQ(LiveJournals(), "0");

  Browse(array, false, [](ScriptedDialog& d) {
    d.Type(IDC_ANSWER, u"8");
    d.Press(IDC_NEXT);
    d.Type(IDC_TEXT, u"second");
    d.Press(IDC_NEXT);
    d.dialog().EndDialog(0);
  });
  EXPECT_EQ(device->Rows("select KOD, STATUS, FKEY, indate, lastdate, hex(ANS) from anketa"), stored);
  EXPECT_EQ(device->Rows("select ITEM_KOD, TEXT2 from anketa_text"), texts);
  // Another edit of the array first resolves it: Continue opens the edit where it stopped.
  user->Answer(IDYES);
  user->OnDialog(IDD_ENTRY, [](ScriptedDialog& d) {
    EXPECT_EQ(d.Title(), u"Editing array Visits");
    EXPECT_EQ(At(d), u"3/4");
    EXPECT_TRUE(d.IsChecked(IDC_NO));
    d.Press(IDC_PREV);
    EXPECT_EQ(d.Text(IDC_TEXT), u"second");
    d.Press(IDC_ENTRY_CLOSE);  // saves the edit
  });
  EXPECT_EQ(OfferInterruptedInterview(nullptr, array), InterviewOffer::Continued);
  EXPECT_EQ(LiveJournals(), "0");
  EXPECT_EQ(device->Rows("select ITEM_KOD, TEXT2 from anketa_text"), (std::vector<std::string>{"2|second"}));
  EXPECT_EQ(device->Value("select count(*) from anketa"), "1");
  EXPECT_EQ(device->Rows("select KOD, indate from anketa"), kept);
}

TEST_F(JournalTest, ImportSavesItIntoItsArrayForTheProtectionStep) {
  InterruptedAppend(u"70");  // the rule fires
  const std::string sync = device->Path("My Documents/Personal/QERN/Sync/");
  ASSERT_TRUE(exchange::WriteTemplateFile(sync + "new.tmt", Visits("Adults seen")));
  ASSERT_TRUE(ImportAndReport(SyncFolder));
  EXPECT_EQ(device->Value("select count(*) from entry_journal"), "0");
  EXPECT_EQ(device->Value("select count(*) from anketa"), "0");
  // The protection step wrote the array with the interrupted questionnaire.
  exchange::ArrayFile file;
  std::string error;
  ASSERT_TRUE(exchange::ReadArrayFile(sync + "ARR00001.ARR", "", {}, file, error)) << error;
  EXPECT_EQ(file.arrayName, "Visits");
  ASSERT_EQ(file.records.size(), 1u);
  ASSERT_EQ(file.records[0].textAnswers.size(), 1u);
  EXPECT_EQ(file.records[0].textAnswers[0].text, "Nobody's home at first");
  EXPECT_NE(LogText().find("Interrupted questionnaire No. 1 saved into array 'Visits' (with errors)"),
            std::string::npos)
      << LogText();
}

TEST_F(JournalTest, StartUpWithAnImportWaitingAsksNothing) {
  InterruptedAppend();
  const std::string sync = device->Path("My Documents/Personal/QERN/Sync/");
  ASSERT_TRUE(exchange::WriteTemplateFile(sync + "new.tmt", Visits("Adults seen")));
  WriteDbState(DbStateImportPending);
  StartApp();
  // No question about the interview: only the import's own summary.
  EXPECT_EQ(user->BoxTexts(), std::vector<std::u16string>{u"Templates imported: 1\nClassifiers imported: 0"});
  EXPECT_EQ(CurrentDbState, DbStateReady);
  EXPECT_EQ(device->Value("select count(*) from entry_journal"), "0");
  exchange::ArrayFile file;
  std::string error;
  ASSERT_TRUE(exchange::ReadArrayFile(sync + "ARR00001.ARR", "", {}, file, error)) << error;
  EXPECT_EQ(file.records.size(), 1u);
}

TEST_F(JournalTest, CreateAppendAndEditAskFirst) {
  InterruptedAppend();
  user->Answer(IDNO);
  user->Answer(IDNO);
  StartApp();
  ScriptedDialog main = Main();
  for (int button : {IDC_CREATE, IDC_APPEND, IDC_EDIT}) {
    SCOPED_TRACE(button);
    const size_t boxes = user->boxes.size(), opened = user->dialogsOpened.size();
    ASSERT_TRUE(main.SelectText(IDC_ARRAYS, u"Visits"));
    user->Answer(IDNO);
    user->Answer(IDNO);  // kept: the command stops there
    main.Press(button);
    ASSERT_EQ(user->boxes.size(), boxes + 2);
    EXPECT_EQ(user->boxes[boxes].caption, u"Interrupted interview");
    EXPECT_EQ(user->dialogsOpened.size(), opened);
  }
  // View asks nothing and writes nothing.
  const size_t boxes = user->boxes.size();
  main.Press(IDC_VIEW);
  ASSERT_EQ(user->boxes.size(), boxes + 1);
  EXPECT_EQ(user->boxes.back().text, u"Error opening questionnaire");  // the array holds none
  EXPECT_EQ(LiveJournals(), "1");
}

TEST_F(JournalTest, SynchAsksFirst) {
  InterruptedAppend();
  user->Answer(IDNO);  // at the start-up question, the discard is withdrawn
  user->Answer(IDNO);
  StartApp();
  ASSERT_EQ(LiveJournals(), "1");

  // Synch: Continue opens the interview, and the Synch waits for another press.
  ScriptedDialog main = Main();
  user->Answer(IDYES);
  user->OnDialog(IDD_ENTRY, [](ScriptedDialog& d) {
    EXPECT_EQ(At(d), u"3/4");
    d.dialog().EndDialog(0);
  });
  main.SetCheck(IDC_SYNCH, true);
  EXPECT_FALSE(main.IsChecked(IDC_SYNCH));
  EXPECT_EQ(LiveJournals(), "1");
  EXPECT_EQ(CurrentDbState, DbStateReady);

  // Discarded: the Synch goes on and hands the array over, without it.
  user->Answer(IDNO);
  user->Answer(IDYES);
  user->Answer(IDYES);  // prepare the arrays for the main PC
  main.SetCheck(IDC_SYNCH, true);
  EXPECT_TRUE(main.IsChecked(IDC_SYNCH));
  EXPECT_EQ(CurrentDbState, DbStateSynchronized);
  EXPECT_EQ(LiveJournals(), "0");
  EXPECT_EQ(CountArrays(), 0);
}

TEST_F(JournalTest, DeleteAndRenameOfItsArrayAskFirst) {
  const int32_t other = NewArray(templateKod, u"Other");
  InterruptedAppend();
  user->Answer(IDNO);
  user->Answer(IDNO);  // kept at the start-up question
  StartApp();
  ScriptedDialog main = Main();
  // Another array is deleted without a word about it.
  ASSERT_TRUE(main.SelectText(IDC_ARRAYS, u"Other"));
  user->Answer(IDYES);
  main.Press(IDC_DELETE);
  EXPECT_EQ(device->Value("select count(*) from arrays where kod = " + std::to_string(other)), "0");
  // Its own array: the question comes first; withdrawn, nothing is deleted.
  const size_t boxes = user->boxes.size();
  ASSERT_TRUE(main.SelectText(IDC_ARRAYS, u"Visits"));
  user->Answer(IDNO);
  user->Answer(IDNO);
  main.Press(IDC_DELETE);
  ASSERT_EQ(user->boxes.size(), boxes + 2);
  EXPECT_EQ(user->boxes[boxes].caption, u"Interrupted interview");
  EXPECT_EQ(CountArrays(), 1);
  user->Answer(IDNO);
  user->Answer(IDNO);
  main.Press(IDC_RENAME);  // no name dialog: the question stopped it
  EXPECT_EQ(LiveJournals(), "1");
}

TEST_F(JournalTest, DamagedJournalIsKeptAsideAndLogged) {
  InterruptedAppend();
  const std::string body = device->Value("select hex(body) from entry_journal");
  // One answer byte changed in place: the checksum tells.
  ASSERT_TRUE(device->Exec("update entry_journal set body = x'" + body.substr(0, 80) + (body[80] == '0' ? "1" : "0") +
                           body.substr(81) + "'"));
  EXPECT_EQ(OfferInterruptedInterview(nullptr), InterviewOffer::None);
  EXPECT_TRUE(user->boxes.empty());
  const auto aside = AsideNames();
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(aside[0].size(), std::string("aside 20261218-203000").size());
  EXPECT_EQ(LiveJournals(), "0");
  EXPECT_NE(LogText().find("Interrupted questionnaire cannot be read (damaged: checksum does not match): kept as '" +
                           aside[0] + "'"),
            std::string::npos)
      << LogText();

  // A second one in the same second gets a name of its own; neither is ever deleted.
  InterruptedAppend();
  ASSERT_TRUE(device->Exec("update entry_journal set body = x'00' where name = 'current'"));
  EXPECT_EQ(ReadJournal(*std::make_unique<InterviewJournal>()), JournalState::SetAside);
  EXPECT_EQ(AsideNames().size(), 2u);
  EXPECT_EQ(device->Value("select count(*) from entry_journal"), "2");
}

TEST_F(JournalTest, JournalOfAReplacedTemplateIsNeverApplied) {
  InterruptedAppend();
  // The same template KOD, other questions: as a template replaced behind the journal's back.
  ASSERT_TRUE(device->Exec("update passport set type2 = 3 where item_kod = 1"));
  LaunchTemplate().Clear();
  EXPECT_EQ(OfferInterruptedInterview(nullptr), InterviewOffer::None);
  EXPECT_EQ(AsideNames().size(), 1u);
  EXPECT_NE(LogText().find("Interrupted questionnaire No. 1 of array " + std::to_string(array) +
                           " ('Visits') cannot be continued (written for another template)"),
            std::string::npos)
      << LogText();
  Append(array, [](ScriptedDialog& d) {
    EXPECT_EQ(At(d), u"1/4");
    EXPECT_EQ(d.Text(IDC_ANSWER), u"");
    d.Press(IDC_ENTRY_CLOSE);
  });
}

TEST_F(JournalTest, JournalWhoseArrayOrQuestionnaireIsGoneIsKeptAside) {
  const struct {
    const char* what;
    bool edit;
    const char* sql;
    const char* why;
  } cases[] = {
      {"the array is gone", false, "delete from arrays", "its array is not on the handheld"},
      {"the edited questionnaire is gone", true, "delete from anketa",
       "the edited questionnaire is not on the handheld"},
      {"the template is gone", false, "delete from passports", "its template is not on the handheld"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    device->Exec("delete from entry_journal where name = 'current'");  // none yet in the first case
    ASSERT_TRUE(device->Exec("delete from anketa; delete from anketa_text; delete from arrays"));
    ASSERT_TRUE(device->Exec("insert into arrays values (" + std::to_string(templateKod) + ", " +
                             std::to_string(array) + ", 'Visits')"));
    if (c.edit) {
      user->Answer(IDNO);
      Append(array, [](ScriptedDialog& d) {
        d.Type(IDC_ANSWER, u"7");
        d.Press(IDC_NEXT);
        d.Type(IDC_TEXT, u"first");
        d.Press(IDC_NEXT);
        d.SetCheck(IDC_YES, true);
        d.Press(IDC_NEXT);
        d.Type(IDC_ANSWER, u"2");
        d.Press(IDC_NEXT);
      });
      Browse(array, false, [](ScriptedDialog& d) {
        d.Type(IDC_ANSWER, u"8");
        d.Press(IDC_NEXT);
        d.dialog().EndDialog(0);
      });
    } else {
      InterruptedAppend(u"7");
    }
    ASSERT_EQ(LiveJournals(), "1");
    ASSERT_TRUE(device->Exec(c.sql));
    InterviewJournal j;
    EXPECT_EQ(ReadJournal(j), JournalState::SetAside);
    EXPECT_EQ(LiveJournals(), "0");
    EXPECT_NE(LogText().find(std::string("cannot be continued (") + c.why + ")"), std::string::npos) << LogText();
  }
}

TEST_F(JournalTest, DatabaseRecreationSavesItIntoTheKeptDatabase) {
  InterruptedAppend(u"7");
  // A creation that never finished: the start-up re-creates the database.
  ASSERT_TRUE(device->Exec("update options set state = 1"));
  StartApp();
  EXPECT_TRUE(user->boxes.empty());
  std::string backup;
  for (const auto& entry : std::filesystem::directory_iterator(device->Path("My Documents/Personal/QERN")))
    if (entry.path().extension() == ".bak") backup = entry.path().string();
  ASSERT_FALSE(backup.empty());
  EXPECT_EQ(device->Value("select count(*) from anketa"), "0");
  // The kept database holds the interview as a questionnaire of its array, and no journal.
  const std::string live = device->DatabaseFile();
  std::filesystem::rename(live, live + ".new");
  std::filesystem::copy_file(backup, live);
  EXPECT_EQ(device->Value("select status from anketa"), "0");
  EXPECT_EQ(device->Value("select text2 from anketa_text"), "Nobody's home at first");
  EXPECT_EQ(device->Value("select count(*) from entry_journal"), "0");
}

}  // namespace
