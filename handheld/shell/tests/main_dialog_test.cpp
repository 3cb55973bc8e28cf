// The main dialog as the user sees it: buttons, lists, messages, the Synch
// states and the registry, with the entry dialog played by the test.
#include <sys/mount.h>

#include <algorithm>
#include <filesystem>
#include <regex>

#include "exchange/template_writer.h"
#include "handheld/entry/dialogs.h"
#include "handheld/shell/tests/shell_testing.h"
#include "platform/device/testing/program.h"
#include "platform/device/testing/scoped_root.h"

namespace {

using Texts = std::vector<std::u16string>;

// The entry dialog's part: store one questionnaire (or none) in the array.
ScriptedUser::StandInFn EntryThatSaves(ShellTest* test, int* seenKod, bool save) {
  return [test, seenKod, save](WindowHandle owner, intptr_t param) -> intptr_t {
    EXPECT_EQ(owner, MainDialog);
    const EntrySession& session = *reinterpret_cast<const EntrySession*>(param);
    EXPECT_EQ(session.mode, EntryMode::Append);
    const int32_t arrayKod = session.arrayKod;
    if (seenKod) *seenKod = static_cast<int>(arrayKod);
    if (save)
      test->device->Exec("insert into anketa (kod, array_kod, pass_kod, status) values (1, " +
                         std::to_string(arrayKod) + ", 1, 0)");
    else  // closed without a questionnaire: the empty array goes
      test->device->Exec("delete from arrays where kod = " + std::to_string(arrayKod));
    return 0;
  };
}

class MainDialogTest : public ShellTest {};

TEST_F(MainDialogTest, ButtonsForNoArraysThenCreateWithTheProposedName) {
  AddTemplate(1, "Census");
  AddTemplate(2, "Health");
  StartApp();
  ScriptedDialog main = Main();
  EXPECT_EQ(ShownButtons(), kOnlySynchCreateQuit);
  EXPECT_EQ(main.Items(IDC_TEMPLATE_FILTER), (Texts{u" <All>", u"Census", u"Health"}));
  EXPECT_EQ(main.Selection(IDC_TEMPLATE_FILTER), 0);
  EXPECT_TRUE(main.Items(IDC_ARRAYS).empty());
  EXPECT_FALSE(main.IsVisible(IDC_IMPORT));
  EXPECT_FALSE(main.IsVisible(IDC_STATUS_FILTER));
  EXPECT_EQ(main.Items(IDC_STATUS_FILTER), (Texts{u" <All>", u"Correct", u"With errors"}));
  EXPECT_EQ(main.Text(IDC_CREATE), u"Create");  // no language file: the prefix goes

  int entered = 0;
  user->OnDialog(IDD_SELECT_TEMPLATE, [](ScriptedDialog& d) {
    EXPECT_EQ(d.Title(), u"Select template");
    EXPECT_EQ(d.Items(IDC_TEMPLATE_LIST), (Texts{u"Census", u"Health"}));
    EXPECT_EQ(d.Selection(IDC_TEMPLATE_LIST), 0);
    d.Select(IDC_TEMPLATE_LIST, 1);
    d.Press(IDOK);
  });
  std::u16string proposed;
  user->OnDialog(IDD_ARRAY_NAME, [&](ScriptedDialog& d) {
    EXPECT_EQ(d.Title(), u"Enter array name");
    EXPECT_TRUE(InputPanelState());  // typing is expected
    proposed = d.Text(IDC_ARRAY_NAME);
    d.Press(IDOK);
  });
  user->StandIn(IDD_ENTRY, EntryThatSaves(this, &entered, true));
  main.Press(IDC_CREATE);
  EXPECT_TRUE(std::regex_match(Narrow(proposed), std::regex(R"(Health_\d\d\.\d\d\.\d{4}\[\d\d-\d\d\])")))
      << Narrow(proposed);
  EXPECT_EQ(main.Items(IDC_ARRAYS), Texts{proposed});
  EXPECT_EQ(main.Selection(IDC_ARRAYS), 0);
  EXPECT_EQ(ListBoxGetSelectedData(GetDlgItem(MainDialog, IDC_ARRAYS)), entered);
  EXPECT_EQ(ShownButtons(), kAllButtons);
  EXPECT_FALSE(InputPanelState());
  EXPECT_TRUE(user->boxes.empty());
}

TEST_F(MainDialogTest, CreateUnderAnotherFilterAndAnEntryLeftEmpty) {
  AddTemplate(1, "Census");
  AddTemplate(2, "Health");
  AddArray(1, 1, "First");
  AddQuestionnaire(1, 1);
  StartApp();
  ScriptedDialog main = Main();
  main.Select(IDC_TEMPLATE_FILTER, 1);  // Census
  EXPECT_EQ(main.Items(IDC_ARRAYS), Texts{u"First"});

  // Another template: the filter goes back to " <All>" and the new array is selected.
  user->OnDialog(IDD_SELECT_TEMPLATE, [](ScriptedDialog& d) {
    d.SelectText(IDC_TEMPLATE_LIST, u"Health");
    d.Press(IDOK);
  });
  user->OnDialog(IDD_ARRAY_NAME, [](ScriptedDialog& d) {
    d.Type(IDC_ARRAY_NAME, u"  A   B\t");
    d.Press(IDOK);
  });
  user->StandIn(IDD_ENTRY, EntryThatSaves(this, nullptr, true));
  main.Press(IDC_CREATE);
  EXPECT_EQ(main.Selection(IDC_TEMPLATE_FILTER), 0);
  EXPECT_EQ(main.Items(IDC_ARRAYS), (Texts{u"A B", u"First"}));  // blanks normalised
  EXPECT_EQ(main.Selection(IDC_ARRAYS), 0);

  // The same template as the filter: it stays. An entry closed without a
  // questionnaire takes its array away, and nothing is selected.
  main.Select(IDC_TEMPLATE_FILTER, 1);
  user->OnDialog(IDD_SELECT_TEMPLATE, [](ScriptedDialog& d) {
    d.DoubleClick(IDC_TEMPLATE_LIST, 0);  // a double tap is OK
  });
  user->OnDialog(IDD_ARRAY_NAME, [](ScriptedDialog& d) {
    d.Type(IDC_ARRAY_NAME, u"Gone");
    d.Press(IDOK);
  });
  user->StandIn(IDD_ENTRY, EntryThatSaves(this, nullptr, false));
  main.Press(IDC_CREATE);
  EXPECT_EQ(main.Selection(IDC_TEMPLATE_FILTER), 1);
  EXPECT_EQ(main.Items(IDC_ARRAYS), Texts{u"First"});
  EXPECT_EQ(main.Selection(IDC_ARRAYS), -1);
}

TEST_F(MainDialogTest, TakenAndEmptyNamesAskAgain) {
  AddTemplate(1, "Census");
  AddArray(1, 1, "Taken");
  AddQuestionnaire(1, 1);
  StartApp();
  ScriptedDialog main = Main();
  user->OnDialog(IDD_SELECT_TEMPLATE, [](ScriptedDialog& d) { d.Press(IDOK); });
  user->OnDialog(IDD_ARRAY_NAME, [](ScriptedDialog& d) {
    d.Type(IDC_ARRAY_NAME, u" \t ");
    d.Press(IDOK);  // empty after normalising: a message, and the dialog stays
    EXPECT_TRUE(d.IsOpen());
    EXPECT_TRUE(d.dialog().Child(IDC_ARRAY_NAME)->HasFocus());
    d.Type(IDC_ARRAY_NAME, u"Taken");
    d.Press(IDOK);
  });
  std::u16string shownAgain;
  user->OnDialog(IDD_ARRAY_NAME, [&](ScriptedDialog& d) {
    shownAgain = d.Text(IDC_ARRAY_NAME);
    d.Type(IDC_ARRAY_NAME, u"Fresh");
    d.Press(IDOK);
  });
  user->StandIn(IDD_ENTRY, EntryThatSaves(this, nullptr, true));
  main.Press(IDC_CREATE);
  ASSERT_EQ(user->boxes.size(), 2u);
  EXPECT_EQ(user->boxes[0].text, u"Please enter array name");
  EXPECT_EQ(user->boxes[0].caption, u"Error");
  EXPECT_EQ(user->boxes[0].ownerDialogId, IDD_ARRAY_NAME);
  EXPECT_EQ(user->boxes[1].text, u"The array with this name already exists");
  EXPECT_EQ(shownAgain, u"Taken");
  EXPECT_EQ(main.Items(IDC_ARRAYS), (Texts{u"Fresh", u"Taken"}));

  // Cancel anywhere ends the command and changes nothing.
  user->OnDialog(IDD_SELECT_TEMPLATE, [](ScriptedDialog& d) { d.Press(IDCANCEL); });
  main.Press(IDC_CREATE);
  user->OnDialog(IDD_SELECT_TEMPLATE, [](ScriptedDialog& d) { d.Press(IDOK); });
  user->OnDialog(IDD_ARRAY_NAME, [](ScriptedDialog& d) { d.Press(IDCANCEL); });
  main.Press(IDC_CREATE);
  EXPECT_EQ(ArrayNames(), (std::vector<std::string>{"Fresh", "Taken"}));
}

// A name the code page cannot hold (1252 here) would fail every Synch: it is
// refused with the character, and the dialog stays.
TEST_F(MainDialogTest, ANameThatCannotBeSentAsksAgain) {
  AddTemplate(1, "Census");
  StartApp();
  ScriptedDialog main = Main();
  user->OnDialog(IDD_SELECT_TEMPLATE, [](ScriptedDialog& d) { d.Press(IDOK); });
  user->OnDialog(IDD_ARRAY_NAME, [](ScriptedDialog& d) {
    d.Type(IDC_ARRAY_NAME, u"\u041a\u0438\u0457\u0432 south");  // Kyiv in Ukrainian
    d.Press(IDOK);
    EXPECT_TRUE(d.IsOpen());
    EXPECT_TRUE(d.dialog().Child(IDC_ARRAY_NAME)->HasFocus());
    d.Type(IDC_ARRAY_NAME, u"Kyiv south");
    d.Press(IDOK);
  });
  user->StandIn(IDD_ENTRY, EntryThatSaves(this, nullptr, true));
  main.Press(IDC_CREATE);
  ASSERT_EQ(user->boxes.size(), 1u);
  EXPECT_EQ(user->boxes[0].text,
            u"The character \"\u041a\" cannot be sent to the main PC: this handheld writes code page 1252 "
            u"(the value ACP under HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\Nls\\CodePage)");
  EXPECT_EQ(user->boxes[0].caption, u"Error");
  EXPECT_EQ(user->boxes[0].ownerDialogId, IDD_ARRAY_NAME);
  EXPECT_EQ(ArrayNames(), (std::vector<std::string>{"Kyiv south"}));
}

// An array named so before such names were refused still goes over; the
// Synch summary says how many names went with '_'.
TEST_F(MainDialogTest, SynchTellsOfNamesSentReplaced) {
  AddTemplate(1, "Census");
  AddArray(1, 1, "\xd0\x9a\xd0\xb8\xd1\x97\xd0\xb2 south");  // Kyiv in Ukrainian
  AddQuestionnaire(1, 1);
  StartApp();
  user->Answer(IDYES);
  Main().Press(IDC_SYNCH);
  ASSERT_EQ(user->boxes.size(), 2u);
  EXPECT_EQ(user->boxes[1].text,
            u"Prepared for the main PC:\nArrays: 1\nQuestionnaires: 1\nNames with characters the main PC cannot "
            u"read: 1 (sent with '_' in their place)");
  EXPECT_TRUE(ArrayNames().empty());
}

TEST_F(MainDialogTest, NoTemplateToChoose) {
  StartApp();
  user->OnDialog(IDD_SELECT_TEMPLATE, [](ScriptedDialog& d) {
    d.Press(IDOK);
    EXPECT_TRUE(d.IsOpen());
    d.Press(IDCANCEL);
  });
  Main().Press(IDC_CREATE);
  ASSERT_EQ(user->boxes.size(), 1u);
  EXPECT_EQ(user->boxes[0].text, u"Please select one of the templates");
  EXPECT_EQ(user->boxes[0].caption, u"Error");
}

TEST_F(MainDialogTest, CopyRenameDeleteAndBrowse) {
  AddTemplate(1, "Census");
  AddArray(1, 1, "Alpha");
  AddQuestionnaire(1, 1);
  StartApp();
  ScriptedDialog main = Main();
  EXPECT_EQ(main.Selection(IDC_ARRAYS), 0);

  // Copy proposes the source's name, which is taken.
  std::vector<std::u16string> proposals;
  user->OnDialog(IDD_ARRAY_NAME, [&](ScriptedDialog& d) {
    proposals.push_back(d.Text(IDC_ARRAY_NAME));
    d.Press(IDOK);
  });
  user->OnDialog(IDD_ARRAY_NAME, [&](ScriptedDialog& d) {
    proposals.push_back(d.Text(IDC_ARRAY_NAME));
    d.Type(IDC_ARRAY_NAME, u"Beta");
    d.Press(IDOK);
  });
  main.Press(IDC_COPY);
  EXPECT_EQ(proposals, (Texts{u"Alpha", u"Alpha"}));
  EXPECT_EQ(user->BoxTexts(), Texts{u"The array with this name already exists"});
  EXPECT_EQ(main.Items(IDC_ARRAYS), (Texts{u"Alpha", u"Beta"}));
  EXPECT_EQ(main.Selection(IDC_ARRAYS), 0);  // the source stays selected
  EXPECT_EQ(device->Value("select count(*) from anketa"), "2");

  // Rename to the same name is accepted and changes nothing visible.
  user->OnDialog(IDD_ARRAY_NAME, [](ScriptedDialog& d) { d.Press(IDOK); });
  main.Press(IDC_RENAME);
  EXPECT_EQ(main.Items(IDC_ARRAYS), (Texts{u"Alpha", u"Beta"}));
  // Rename to another array's name is refused; then to a new one.
  main.Select(IDC_ARRAYS, 1);
  user->OnDialog(IDD_ARRAY_NAME, [](ScriptedDialog& d) {
    d.Type(IDC_ARRAY_NAME, u"Alpha");
    d.Press(IDOK);
  });
  user->OnDialog(IDD_ARRAY_NAME, [](ScriptedDialog& d) {
    d.Type(IDC_ARRAY_NAME, u"Gamma");
    d.Press(IDOK);
  });
  main.Press(IDC_RENAME);
  EXPECT_EQ(main.Items(IDC_ARRAYS), (Texts{u"Alpha", u"Gamma"}));
  EXPECT_EQ(main.Selection(IDC_ARRAYS), 1);

  // Edit and View open the entry dialog on the selected array.
  std::vector<EntryMode> modes;
  user->StandIn(IDD_ENTRY, [&](WindowHandle, intptr_t param) -> intptr_t {
    const EntrySession& session = *reinterpret_cast<const EntrySession*>(param);
    EXPECT_EQ(session.arrayKod, ListBoxGetSelectedData(GetDlgItem(MainDialog, IDC_ARRAYS)));
    modes.push_back(session.mode);
    return 0;
  });
  main.Press(IDC_EDIT);
  main.Press(IDC_VIEW);
  main.Press(IDC_APPEND);
  EXPECT_EQ(modes, (std::vector<EntryMode>{EntryMode::Edit, EntryMode::View, EntryMode::Append}));

  // Delete asks first; No keeps the array, Yes removes it with its questionnaires.
  user->boxes.clear();
  user->Answer(IDNO);
  main.Press(IDC_DELETE);
  EXPECT_EQ(main.Items(IDC_ARRAYS).size(), 2u);
  user->Answer(IDYES);
  main.Press(IDC_DELETE);
  ASSERT_EQ(user->boxes.size(), 2u);
  // The question names the array and what it holds; Enter alone answers No.
  EXPECT_EQ(user->boxes[0].text, u"Are you sure you want to delete this array?\n\nGamma\nQuestionnaires: 1");
  EXPECT_EQ(user->boxes[0].caption, u"Delete");
  EXPECT_EQ(user->boxes[0].flags, MB_YESNO | MB_DEFBUTTON2);
  EXPECT_EQ(main.Items(IDC_ARRAYS), Texts{u"Alpha"});
  EXPECT_EQ(main.Selection(IDC_ARRAYS), -1);
  EXPECT_EQ(device->Value("select count(*) from anketa"), "1");
  main.Select(IDC_ARRAYS, 0);
  user->Answer(IDYES);
  main.Press(IDC_DELETE);
  EXPECT_EQ(ShownButtons(), kOnlySynchCreateQuit);
}

TEST_F(MainDialogTest, SynchWithoutArraysAndInStatesThreeAndFour) {
  AddTemplate(1, "Census");
  StartApp();
  ScriptedDialog main = Main();
  // No arrays: no question, no export, state 3 with the button pressed; the
  // summary says that nothing was handed over.
  main.Press(IDC_SYNCH);
  EXPECT_EQ(user->BoxTexts(), Texts{u"Prepared for the main PC:\nArrays: 0\nQuestionnaires: 0"});
  user->boxes.clear();
  EXPECT_TRUE(main.IsChecked(IDC_SYNCH));
  EXPECT_EQ(RegistryDword("DBState"), 3);
  EXPECT_EQ(ShownButtons(), kSynchQuit);
  EXPECT_EQ(main.Items(IDC_TEMPLATE_FILTER), (Texts{u" <All>", u"Census"}));
  // With only Synch and Quit left, a line says why and what brings the rest back.
  EXPECT_TRUE(main.IsVisible(IDC_SYNCH_NOTE));
  EXPECT_FALSE(main.IsVisible(IDC_ARRAYS));
  EXPECT_EQ(main.Text(IDC_SYNCH_NOTE),
            u"The arrays are waiting for the main PC. Press Synch again to go on working on this handheld.");
  // Released in state 3: back to 0.
  main.Press(IDC_SYNCH);
  EXPECT_FALSE(main.IsChecked(IDC_SYNCH));
  EXPECT_EQ(RegistryDword("DBState"), 0);
  EXPECT_EQ(ShownButtons(), kOnlySynchCreateQuit);
  EXPECT_FALSE(main.IsVisible(IDC_SYNCH_NOTE));
  EXPECT_TRUE(main.IsVisible(IDC_ARRAYS));

  // State 4 (new templates waiting): pressed it stays, nothing else changes;
  // releasing presses it again.
  WriteDbState(DbStateImportPending);
  main.Press(IDC_SYNCH);
  EXPECT_TRUE(main.IsChecked(IDC_SYNCH));
  EXPECT_EQ(RegistryDword("DBState"), 4);
  main.Press(IDC_SYNCH);
  EXPECT_TRUE(main.IsChecked(IDC_SYNCH));
  EXPECT_EQ(RegistryDword("DBState"), 4);
  EXPECT_TRUE(user->boxes.empty());
}

TEST_F(MainDialogTest, DeclinedSynchKeepsTheArrays) {
  AddTemplate(1, "Census");
  AddArray(1, 1, "Alpha");
  AddQuestionnaire(1, 1);
  StartApp();
  ScriptedDialog main = Main();
  user->Answer(IDNO);
  main.Press(IDC_SYNCH);
  ASSERT_EQ(user->boxes.size(), 1u);
  EXPECT_EQ(user->boxes[0].text,
            u"All entered arrays will be prepared for copying to the main PC and then deleted from the handheld. "
            u"\nAre you sure you want to continue?");
  EXPECT_EQ(user->boxes[0].caption, u"Question");
  EXPECT_EQ(user->boxes[0].flags, MB_YESNO);
  EXPECT_FALSE(main.IsChecked(IDC_SYNCH));
  EXPECT_EQ(main.Items(IDC_ARRAYS), Texts{u"Alpha"});
  EXPECT_EQ(RegistryDword("DBState"), 0);
  EXPECT_EQ(ShownButtons(), kAllButtons);
}

TEST_F(MainDialogTest, StartInStatesTwoAndThree) {
  AddTemplate(1, "Census");
  SetRegistryDword("DBState", 3);
  StartApp();
  EXPECT_TRUE(Main().IsChecked(IDC_SYNCH));
  EXPECT_EQ(ShownButtons(), kSynchQuit);
  EXPECT_TRUE(Main().IsVisible(IDC_SYNCH_NOTE));  // after a restart too
  DestroyWindow(MainDialog);
  DestroyWindow(MainWindow);
  PumpMessages();
  ClearQuitMessage();

  // An import that never finished.
  SetRegistryDword("DBState", 2);
  StartApp();
  EXPECT_TRUE(Main().IsChecked(IDC_SYNCH));
  EXPECT_EQ(RegistryDword("DBState"), 3);
  EXPECT_EQ(ShownButtons(), kSynchQuit);
}

TEST_F(MainDialogTest, FailedImportShowsOnlyThisRunsLog) {
  AddTemplate(1, "Census");
  AddArray(1, 1, "Alpha");
  WriteHostFile(device->Path("My Documents/Personal/QERN/QERN.log"), "An earlier run\r\nwith two lines\r\n");
  WriteHostFile(device->Path("My Documents/Personal/QERN/Sync/broken.tmt"), "not a template file");
  SetRegistryDword("DBState", 4);
  std::vector<std::u16string> logs;
  user->OnEveryDialog(IDD_LOG_VIEWER, [&](ScriptedDialog& d) {
    EXPECT_EQ(d.Title(), u"Log");
    EXPECT_EQ(d.Text(IDCANCEL), u"OK");
    logs.push_back(d.Text(IDC_LOG_TEXT));
    d.Press(IDCANCEL);
  });
  StartApp();  // the posted import runs
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].find(u"earlier run"), std::u16string::npos);
  EXPECT_NE(logs[0].find(u"Processing file \\My Documents\\Personal\\QERN\\Sync\\broken.tmt"), std::u16string::npos)
      << Narrow(logs[0]);
  EXPECT_TRUE(Main().IsChecked(IDC_SYNCH));
  EXPECT_EQ(RegistryDword("DBState"), 3);
  EXPECT_EQ(ShownButtons(), kSynchQuit);
  EXPECT_EQ(ProgressWindow(), nullptr);

  // A second failed import (set from outside, started by WM_STARTIMPORT):
  // again only that run's lines.
  WriteDbState(DbStateImportPending);
  EXPECT_EQ(SendMessage(MainWindow, WM_STARTIMPORT), 0);  // returns when it has run
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[1].find(u"earlier run"), std::u16string::npos);
  const std::u16string processing = u"Processing file \\My Documents\\Personal\\QERN\\Sync\\broken.tmt";
  ASSERT_NE(logs[1].find(processing), std::u16string::npos);
  EXPECT_EQ(logs[1].find(processing), logs[1].rfind(processing));  // once: the first run is not shown
  EXPECT_TRUE(logs[0].size() < 2 * 1024 && logs[1].size() < 2 * 1024);
  // The file keeps every run.
  const std::u16string file = Utf8ToWide(ReadHostFile(device->Path("My Documents/Personal/QERN/QERN.log")));
  EXPECT_EQ(file.find(u"An earlier run"), 0u);
  EXPECT_EQ(file.find(logs[0]), file.size() - logs[1].size() - logs[0].size());
  EXPECT_EQ(file.rfind(logs[1]), file.size() - logs[1].size());
}

TEST_F(MainDialogTest, StartImportOnlyWithAMainDialogAndInStateFour) {
  SendMessage(nullptr, WM_STARTIMPORT);
  AddTemplate(1, "Census");
  StartApp();
  SendMessage(MainWindow, WM_STARTIMPORT);  // state 0: the Import command does nothing
  EXPECT_EQ(Main().Items(IDC_TEMPLATE_FILTER), (Texts{u" <All>", u"Census"}));
  DestroyWindow(MainDialog);
  EXPECT_EQ(MainDialog, nullptr);
  SendMessage(MainWindow, WM_STARTIMPORT);  // no main dialog: nothing
  EXPECT_TRUE(user->dialogsOpened.empty());
}

TEST_F(MainDialogTest, CloseQuestionAndQuit) {
  StartApp();
  user->Answer(IDNO);
  SendMessage(MainDialog, WM_CLOSE);
  ASSERT_EQ(user->boxes.size(), 1u);
  EXPECT_EQ(user->boxes[0].text, u"Are you sure you want to exit application?");
  EXPECT_EQ(user->boxes[0].caption, u"Close");
  EXPECT_TRUE(IsWindow(MainDialog));
  PumpMessages();
  EXPECT_FALSE(QuitMessagePosted());

  user->Answer(IDYES);
  SendMessage(MainDialog, WM_CLOSE);
  EXPECT_EQ(MainDialog, nullptr);
  EXPECT_EQ(MainWindow, nullptr);
  EXPECT_EQ(MenuBar, nullptr);
  PumpMessages();
  int code = -1;
  EXPECT_TRUE(QuitMessagePosted(&code));
  EXPECT_EQ(code, 0);
}

TEST_F(MainDialogTest, DatabaseRefusedEndsTheApplication) {
  ASSERT_TRUE(device->Exec("update options set dbversion = 100"));
  user->Answer(IDNO);  // do not re-create the old database
  ASSERT_TRUE(InitInstance());
  PumpMessages();
  ASSERT_EQ(user->boxes.size(), 2u);
  EXPECT_EQ(user->boxes[0].caption, u"Error");
  EXPECT_EQ(user->boxes[1].text, u"Error accessing database");
  EXPECT_EQ(user->boxes[1].caption, u"Fatal Error");
  EXPECT_EQ(MainDialog, nullptr);
  EXPECT_EQ(MainWindow, nullptr);
  EXPECT_TRUE(QuitMessagePosted());
}

// A damaged database goes aside before the main dialog shows anything, and
// the user is told where it is.
TEST_F(MainDialogTest, DamagedDatabaseIsSetAsideAndTheUserTold) {
  WriteHostFile(device->DatabaseFile(), std::string(8192, 'Q'));
  std::u16string log;
  user->OnEveryDialog(IDD_LOG_VIEWER, [&](ScriptedDialog& d) {
    log = d.Text(IDC_LOG_TEXT);
    d.Press(IDCANCEL);
  });
  StartApp();
  EXPECT_NE(log.find(u"No table of \\My Documents\\Personal\\QERN\\QERN.cdb."), std::u16string::npos) << Narrow(log);
  ASSERT_EQ(user->boxes.size(), 1u);
  EXPECT_TRUE(std::regex_match(
      Narrow(user->boxes[0].text),
      std::regex("The database was damaged\\. It has been kept as \\\\My Documents\\\\Personal\\\\QERN\\\\"
                 "QERN\\.cdb\\.[0-9]{8}-[0-9]{6}\\.bak and a new database has been made\\.\n"
                 "No questionnaire could be read from it\\.\n"
                 "Some data could not be read\\. The log lists what is missing\\.")))
      << Narrow(user->boxes[0].text);
  EXPECT_EQ(user->boxes[0].caption, u"Error");
  EXPECT_EQ(user->boxes[0].owner, MainDialog);
  ASSERT_TRUE(IsWindow(MainDialog));
  EXPECT_EQ(device->Rows("select dbversion, state from options"), std::vector<std::string>{"110|0"});
}

TEST_F(MainDialogTest, ShowMainDialogAgainMakesANewerOne) {
  StartApp();
  WindowHandle first = MainDialog;
  PostMessage(MainWindow, WM_SHOWMAINDIALOG);
  PumpMessages();
  ASSERT_NE(MainDialog, first);
  EXPECT_TRUE(IsWindow(first));
  EXPECT_EQ(GetActiveWindow(), MainDialog);
  // Boxes are owned by the newest.
  user->Answer(IDNO);
  SendMessage(MainDialog, WM_CLOSE);
  EXPECT_EQ(user->boxes.back().owner, MainDialog);
}

TEST_F(MainDialogTest, DeliveryWaitsUntilTheEntryDialogCloses) {
  AddTemplate(1, "Census");
  AddArray(1, 1, "Open");
  StartApp();
  WindowHandle first = MainDialog;
  Main().Select(IDC_ARRAYS, 0);
  exchange::TemplateDefinition survey;
  survey.name = "Survey";
  survey.questions.resize(1);
  survey.questions[0].type = 6;
  survey.questions[0].text = "Age";
  user->StandIn(IDD_ENTRY, [&](WindowHandle, intptr_t) -> intptr_t {
    // The main PC delivers while a questionnaire is entered and signals, as
    // qerndesk deliver and showmain do; the entry dialog's loop runs on.
    EXPECT_TRUE(exchange::WriteTemplateFile(device->Path("My Documents/Personal/QERN/Sync/survey.tmt"), survey));
    SetRegistryDword("DBState", 4);
    PostMessage(MainWindow, WM_SHOWMAINDIALOG);
    EXPECT_EQ(SendMessage(MainWindow, WM_STARTIMPORT), MessageDeferred);  // not run yet, and the sender is told
    EXPECT_EQ(SendMessage(MainWindow, WM_SHOWMAINDIALOG), MessageDeferred);
    PumpMessages();
    EXPECT_EQ(MainDialog, first);
    EXPECT_EQ(RegistryDword("DBState"), 4);
    EXPECT_EQ(ArrayNames(), std::vector<std::string>{"Open"});
    EXPECT_EQ(device->Rows("select name from passports"), std::vector<std::string>{"Census"});
    return 0;
  });
  Main().Press(IDC_APPEND);
  // Closed: now the new main dialog imports.
  PumpMessages();
  EXPECT_NE(MainDialog, first);
  EXPECT_EQ(RegistryDword("DBState"), 0);
  EXPECT_EQ(Main().Items(IDC_TEMPLATE_FILTER), (Texts{u" <All>", u"Survey"}));
  EXPECT_TRUE(ArrayNames().empty());
  EXPECT_TRUE(HostFileExists(device->Path("My Documents/Personal/QERN/Sync/ARR00001.ARR")));
}

TEST_F(MainDialogTest, ASignalDuringAnImportWaitsUntilItEnds) {
  AddTemplate(1, "Census");
  WriteHostFile(device->Path("My Documents/Personal/QERN/Sync/broken.tmt"), "not a template file");
  SetRegistryDword("DBState", 4);
  WindowHandle importing = nullptr;
  int viewers = 0;
  user->OnEveryDialog(IDD_LOG_VIEWER, [&](ScriptedDialog& d) {
    // The failed import's log is open (a nested loop) when showmain signals.
    ++viewers;
    importing = MainDialog;
    PostMessage(MainWindow, WM_SHOWMAINDIALOG);
    EXPECT_EQ(SendMessage(MainWindow, WM_STARTIMPORT), MessageDeferred);
    PumpMessages();
    EXPECT_EQ(MainDialog, importing);  // no second main dialog, no nested import
    d.Press(IDCANCEL);
  });
  StartApp();
  PumpMessages();
  ASSERT_NE(importing, nullptr);
  // Once the import has ended, the main dialog asked for is made.
  EXPECT_NE(MainDialog, importing);
  EXPECT_EQ(viewers, 1);
  EXPECT_EQ(RegistryDword("DBState"), 3);
  EXPECT_TRUE(Main().IsChecked(IDC_SYNCH));
}

}  // namespace

// No box waits for a tap with the exchange folder held: the main PC's deliver
// and collect (another process) can take it whenever QERN shows one, after a
// full disk, a Synch, an import and a failed import.
TEST_F(MainDialogTest, NoBoxWaitsWithTheExchangeFolderHeld) {
  AddTemplate(1, "Census");
  AddArray(1, 1, "Alpha");
  AddQuestionnaire(1, 1);
  const std::string sync = device->Path("My Documents/Personal/QERN/Sync");
  std::filesystem::create_directories(sync);
  const auto folderFree = [&] { return RunShell("flock -n '" + sync + "/.qern.lock' true").status == 0; };
  std::vector<std::string> shown, held;
  user->onMessageBox = [&](const ShownMessageBox& box) {
    shown.push_back(Narrow(box.text));
    if (!folderFree()) held.push_back(Narrow(box.text));
    return (box.flags & MB_YESNO) ? IDYES : IDOK;
  };
  user->OnEveryDialog(IDD_LOG_VIEWER, [&](ScriptedDialog& d) {
    shown.push_back("log viewer");
    if (!folderFree()) held.push_back("log viewer");
    d.Press(IDCANCEL);
  });
  StartApp();

  // The exchange folder on a full disk (as root only).
  if (::mount("tmpfs", sync.c_str(), "tmpfs", 0, "size=64k") == 0) {
    RunShell("dd if=/dev/zero of='" + sync + "/filler' bs=4096 2>/dev/null");
    Main().Press(IDC_SYNCH);
    EXPECT_NE(std::find(shown.begin(), shown.end(), "log viewer"), shown.end());
    EXPECT_EQ(ArrayNames(), std::vector<std::string>{"Alpha"});
    ::umount2(sync.c_str(), MNT_DETACH);
  }
  Main().Press(IDC_SYNCH);
  EXPECT_TRUE(ArrayNames().empty());

  exchange::TemplateDefinition survey;
  survey.name = "Survey";
  survey.questions.resize(1);
  survey.questions[0].type = 6;
  survey.questions[0].text = "Age";
  ASSERT_TRUE(exchange::WriteTemplateFile(sync + "/survey.tmt", survey));
  WriteDbState(DbStateImportPending);
  EXPECT_EQ(SendMessage(MainWindow, WM_STARTIMPORT), 0);
  WriteHostFile(sync + "/broken.tmt", "not a template file");
  WriteDbState(DbStateImportPending);
  EXPECT_EQ(SendMessage(MainWindow, WM_STARTIMPORT), 0);

  EXPECT_GE(shown.size(), 5u);  // Synch question and summary, import summary, log viewer
  EXPECT_TRUE(held.empty()) << held.size() << " shown with the folder held, the first: " << held[0];
}
