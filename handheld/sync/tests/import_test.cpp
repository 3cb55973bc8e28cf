// The whole import on a real device: files written by the exchange writers
// into the exchange folder, the database checked with SQL of the test's own.
#include "handheld/sync/import.h"

#include <algorithm>

#include "exchange/array_reader.h"
#include "exchange/record_hash.h"
#include "handheld/base/base.h"
#include "handheld/base/ids.h"
#include "handheld/db/db.h"
#include "handheld/engine/template.h"
#include "handheld/shell/testing/handover_report_testing.h"
#include "handheld/store/schema.h"
#include "handheld/sync/handover.h"
#include "handheld/sync/template_file.h"
#include "handheld/sync/tests/import_testing.h"
#include "platform/device/device.h"

namespace {

using namespace testdefs;
using Lines = std::vector<std::string>;

class ImportExchangeTest : public ImportTest {
 protected:
  void SetUp() override {
    ImportTest::SetUp();
    WriteDbState(DbStateImportPending);
    // An array with a questionnaire and its text, and an old template.
    ASSERT_TRUE(
        device.Exec("insert into arrays (PASS_KOD, KOD, NAME) values (1, 1, 'Old array');"
                    "insert into anketa (KOD, ARRAY_KOD, PASS_KOD, ANS, STATUS, FKEY) values (1, 1, 1, x'', 0, 1);"
                    "insert into anketa_text (ANK_KOD, ITEM_KOD, TEXT2) values (1, 1, 'words');"
                    "insert into passports (KOD, NAME) values (1, 'Old template');"
                    "insert into codetbls (KOD, NAME) values (21, 'Old classifier');"));
    // The log viewer: what it would show when it opens.
    device.ui().dialogs[IDD_LOG_VIEWER] = [this](WindowHandle, intptr_t) -> intptr_t {
      shown.push_back(WideToUtf8(CurrentRunLogText()));
      return 1;
    };
  }
  bool Import() { return ImportAndReport(SyncFolder, imports).ok(); }
  ImportOutcome imports;  // the numbering of one program run
  // The lines with which the import hands the array still on the handheld
  // over into an array file before it empties the tables.
  static Lines Saved() {
    return {"Copying arrays...", "Copying array Old array", "Template name: Old template",
            "Successfully exported 1 questionnaire(s)", ""};
  }
  static std::string Text(const Lines& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    return text;
  }
  static Lines Plus(Lines first, const Lines& then) {
    first.insert(first.end(), then.begin(), then.end());
    return first;
  }
  static std::vector<std::string> Sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
  }
  // Names of the exchange folder's files matching `pattern`, in listing order
  // (the folder's lock file aside).
  static std::vector<std::string> Listed(const char16_t* pattern) {
    std::vector<std::string> names;
    for (const FoundFile& f : FindFiles(std::u16string(SyncFolder) + pattern))
      if (f.name != u".qern.lock") names.push_back(WideToUtf8(f.name));
    return names;
  }
  static std::string Processing(const std::string& name) {
    return "Processing file \\My Documents\\Personal\\QERN\\Sync\\" + name;
  }
  int Count(const std::string& table) const { return std::stoi(device.Value("select count(*) from " + table)); }
  bool ArraysEmpty() const { return Count("arrays") + Count("anketa") + Count("anketa_text") == 0; }
  bool TemplatesEmpty() const {
    int rows = 0;
    for (const char* t : {"passports", "passport", "range", "alts", "logrules", "logrulesval", "logrule_msg",
                          "codetbls", "codetbl_value"})
      rows += Count(t);
    return rows == 0;
  }

  std::vector<std::string> shown;  // texts of the log viewer runs
};

TEST_F(ImportExchangeTest, ClassifiersThenTemplatesReplaceEverything) {
  Put("regions.cls", Classifier("Regions", 3));
  Put("TOWNS.CLS", Classifier("Towns", 5));
  // The template names its classifiers in other letter case; one of them is
  // the second classifier file read, whatever the listing order.
  auto survey = Survey("Survey", "regions");
  auto town = Ask(20, "Town");
  town.classifier = "towns";
  survey.questions.push_back(town);
  Put("Survey.Tmt", survey);
  Put("b.tmt", Survey("B"));
  Put("c.tmt", Survey("C"));
  std::vector<std::string> classifiers = Listed(u"*.cls");
  std::vector<std::string> templates = Listed(u"*.tmt");
  ASSERT_EQ(classifiers.size(), 2u);
  ASSERT_EQ(templates.size(), 3u);

  int32_t before = imports.lastTemplateKod;
  SetWaitCursor(true);
  ASSERT_TRUE(Import());
  EXPECT_FALSE(device.ui().waitCursorShown);

  // Classifiers are numbered in listing order.
  std::string first = classifiers[0] == "regions.cls" ? "Regions" : "Towns";
  std::string second = first == "Regions" ? "Towns" : "Regions";
  EXPECT_EQ(device.Rows("select kod, name from codetbls order by kod"), (Lines{"21|" + first, "22|" + second}));
  EXPECT_EQ(device.Rows("select codetbl_kod, count(*) from codetbl_value group by codetbl_kod order by 1"),
            (Lines{first == "Regions" ? "21|3" : "21|5", first == "Regions" ? "22|5" : "22|3"}));
  int32_t surveyKod = std::stoi(device.Value("select kod from passports where name = 'Survey'"));
  EXPECT_EQ(device.Rows("select question, type2 from passport where pass_kod = " + std::to_string(surveyKod) +
                        " and item_kod >= 4 order by item_kod"),
            (Lines{"Town code|" + std::string(first == "Regions" ? "21" : "22"),
                   "Town|" + std::string(first == "Towns" ? "21" : "22")}));
  // Templates get the next KODs in listing order.
  Lines kods;
  for (size_t i = 0; i < templates.size(); ++i) {
    std::string name = templates[i] == "Survey.Tmt" ? "Survey" : templates[i] == "b.tmt" ? "B" : "C";
    kods.push_back(std::to_string(before + 1 + static_cast<int>(i)) + "|" + name);
  }
  EXPECT_EQ(device.Rows("select kod, name from passports order by kod"), kods);
  EXPECT_EQ(imports.lastTemplateKod, before + 3);
  EXPECT_TRUE(ArraysEmpty());
  EXPECT_EQ(ReadDbState(), DbStateReady);
  // The arrays handed over first, each with its manifest.
  EXPECT_EQ(Sorted(Listed(u"*")), (std::vector<std::string>{"ARR00001.ARR", "ARR00001.ARR.manifest"}));
  // Each template's version as the main PC names it: the hash of its plain form.
  EXPECT_EQ(device.Value("select t.content_hash from template_identity t join passports p on p.kod = t.pass_kod "
                         "where p.name = 'Survey'"),
            exchange::TemplateVersionHash(survey));
  EXPECT_EQ(device.Value("select count(distinct content_hash) from template_identity"), "3");

  Lines expected = Saved();
  for (const std::string& c : classifiers) {
    expected.push_back(Processing(c));
    expected.push_back("Classifier '" + std::string(c == "regions.cls" ? "Regions" : "Towns") +
                       "' was successfully imported");
    expected.push_back("");
  }
  expected.push_back("");
  for (const std::string& t : templates) {
    std::string name = t == "Survey.Tmt" ? "Survey" : t == "b.tmt" ? "B" : "C";
    expected.insert(expected.end(), {Processing(t), "Template: '" + name + "'",
                                     "Template '" + name + "' was successfully imported", ""});
  }
  expected.push_back("");
  EXPECT_EQ(LogLines(), expected);
  EXPECT_EQ(device.ui().progressTexts,
            (std::vector<std::u16string>{u"Synchronizing...", u"Importing new templates..."}));
  EXPECT_TRUE(shown.empty());
  EXPECT_TRUE(device.ui().boxes.empty());
}

TEST_F(ImportExchangeTest, WithoutTemplateFilesOnlyTheArraysGo) {
  Put("towns.cls", Classifier("Towns", 2));
  ASSERT_TRUE(Import());
  EXPECT_TRUE(ArraysEmpty());
  EXPECT_EQ(device.Rows("select name from passports"), Lines{"Old template"});
  EXPECT_EQ(device.Rows("select kod, name from codetbls"), Lines{"21|Old classifier"});
  EXPECT_EQ(Sorted(Listed(u"*")), (std::vector<std::string>{"ARR00001.ARR", "ARR00001.ARR.manifest", "towns.cls"}));
  EXPECT_EQ(ReadDbState(), DbStateImportPending);  // the main dialog writes the state
  EXPECT_EQ(LogLines(), Saved());
}

TEST_F(ImportExchangeTest, UnknownClassifierFailsTheImportAndEmptiesTheTables) {
  Put("survey.tmt", Survey("Survey", "Towns"));
  EXPECT_FALSE(Import());
  EXPECT_TRUE(ArraysEmpty());
  EXPECT_TRUE(TemplatesEmpty());
  EXPECT_EQ(ReadDbState(), DbStateImporting);  // the main dialog writes 3 over it
  EXPECT_EQ(Sorted(Listed(u"*")), (std::vector<std::string>{"ARR00001.ARR", "ARR00001.ARR.manifest", "survey.tmt"}));
  Lines expected = Plus(Saved(), {"No classifiers found to import", "", Processing("survey.tmt"), "Template: 'Survey'",
                                  "Classifier 'Towns' is not found", "Error importing template"});
  EXPECT_EQ(LogLines(), expected);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0], Text(expected));
  EXPECT_FALSE(IsExchangeLogOpen());
}

TEST_F(ImportExchangeTest, FailingSecondTemplateRemovesTheFirstAndShowsOnlyThisRun) {
  auto broken = Survey("Broken");
  broken.endMarker = 0x1234;
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    // Two files; whichever is listed first, the broken one fails the import.
    Put("good.tmt", Survey("Good"));
    Put("broken.tmt", broken);
    EXPECT_FALSE(Import());
    EXPECT_TRUE(TemplatesEmpty());
    EXPECT_EQ(ReadDbState(), DbStateImporting);
    EXPECT_EQ(Listed(u"*.tmt").size(), 2u);
    ASSERT_EQ(shown.size(), static_cast<size_t>(run + 1));
    // The viewer shows this run's lines only, though the file holds both runs;
    // the first run handed the array over first.
    std::string start = run == 0 ? Text(Saved()) : std::string();
    EXPECT_EQ(shown[static_cast<size_t>(run)].rfind(start + "No classifiers found to import\r\n\r\n", 0), 0u);
    EXPECT_NE(shown[static_cast<size_t>(run)].find("Invalid file format\r\nError importing template\r\n"),
              std::string::npos);
    EXPECT_EQ(std::count(shown[static_cast<size_t>(run)].begin(), shown[static_cast<size_t>(run)].end(), '\n'),
              (Listed(u"*.tmt")[0] == "good.tmt" ? 10 : 6) + (run == 0 ? 5 : 0));
  }
}

TEST_F(ImportExchangeTest, BrokenClassifierStopsTheImportAtThatFile) {
  auto cls = Classifier("Towns", 3);
  cls.entries[1].value = std::string(81, 'v');
  Put("towns.cls", cls);
  Put("survey.tmt", Survey("Survey", "Towns"));
  EXPECT_FALSE(Import());
  EXPECT_TRUE(TemplatesEmpty());
  Lines log = LogLinesWithoutLineNumbers();
  EXPECT_EQ(log, Plus(Saved(), {Processing("towns.cls"), "Line N: Wrong string length - 81 instead of 80"}));
}

TEST_F(ImportExchangeTest, AHundredAndOneClassifiersFailCleanly) {
  for (int i = 1; i <= MaxImportedClassifiers + 1; ++i) Put("c" + std::to_string(i) + ".cls", Classifier("C", 1));
  Put("survey.tmt", Survey("Survey"));
  EXPECT_FALSE(Import());
  EXPECT_TRUE(TemplatesEmpty());
  EXPECT_EQ(imports.classifiers.size(), static_cast<size_t>(MaxImportedClassifiers));
  Lines log = LogLines();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log.back(), "Too many classifier files: at most 100 can be imported at once");
  EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& l) { return l.rfind("Processing", 0) == 0; }),
            MaxImportedClassifiers + 1);
}

TEST_F(ImportExchangeTest, FailedDeleteStopsBeforeAnyFileIsRead) {
  Put("survey.tmt", Survey("Survey"));
  ASSERT_TRUE(device.Exec("drop table alts;"));
  EXPECT_FALSE(Import());
  ASSERT_EQ(device.ui().boxes.size(), 1u);
  EXPECT_EQ(ReadDbState(), DbStateImportPending);  // not yet importing
  EXPECT_TRUE(ArraysEmpty());
  EXPECT_EQ(device.Value("select count(*) from codetbls"), "1");  // later statements did not run
  // The viewer shows that the array went into its file before the failure.
  EXPECT_EQ(shown, std::vector<std::string>{Text(Saved())});
  EXPECT_EQ(LogLines(), Saved());
}

TEST_F(ImportExchangeTest, DeleteImportedFilesTouchesClassifiersOnlyWithTemplates) {
  Put("a.cls", Classifier("A", 1));
  WriteHostFile(SyncHostPath("notes.txt"), "keep");
  DeleteImportedFiles(SyncFolder);
  EXPECT_EQ(Listed(u"*").size(), 2u);
  Put("T.TMT", Survey("T"));
  DeleteImportedFiles(SyncFolder);
  EXPECT_EQ(Listed(u"*"), std::vector<std::string>{"notes.txt"});
}

TEST_F(ImportExchangeTest, QuestionnairesStillOnTheHandheldGoIntoAnArrayFileFirst) {
  Put("survey.tmt", Survey("Survey"));
  ASSERT_TRUE(Import());
  EXPECT_TRUE(ArraysEmpty());
  exchange::ArrayFile file;
  std::string error;
  ASSERT_TRUE(exchange::ReadArrayFile(SyncHostPath("ARR00001.ARR"), "", {}, file, error)) << error;
  EXPECT_EQ(file.arrayName, "Old array");
  EXPECT_EQ(file.templateName, "Old template");
  EXPECT_EQ(file.records.size(), 1u);
}

TEST_F(ImportExchangeTest, ArraysThatCannotBeWrittenStopTheImportBeforeAnythingIsEmptied) {
  // The second array's template is gone: its questionnaires cannot be written.
  ASSERT_TRUE(
      device.Exec("insert into arrays (PASS_KOD, KOD, NAME) values (9, 2, 'Orphan');"
                  "insert into anketa (KOD, ARRAY_KOD, PASS_KOD, ANS, STATUS, FKEY) values (2, 2, 9, x'', 0, 1);"));
  Put("survey.tmt", Survey("Survey"));
  EXPECT_FALSE(Import());
  EXPECT_EQ(Count("arrays"), 2);
  EXPECT_EQ(Count("anketa"), 2);
  EXPECT_EQ(Count("anketa_text"), 1);
  EXPECT_EQ(device.Rows("select name from passports"), Lines{"Old template"});
  EXPECT_EQ(ReadDbState(), DbStateImportPending);
  EXPECT_EQ(Listed(u"*"), std::vector<std::string>{"survey.tmt"});  // no array file left behind
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].rfind("Copying arrays...\r\n", 0), 0u);
}

TEST_F(ImportExchangeTest, ArraysThatCannotBeRemovedLeaveNoArrayFile) {
  // The file is written, then emptying the tables fails: the questionnaire
  // stays on the handheld only, not also in a file the main PC would collect.
  ASSERT_TRUE(device.Exec("create trigger refuse before delete on anketa_text begin select raise(abort, 'no'); end"));
  Put("survey.tmt", Survey("Survey"));
  EXPECT_FALSE(Import());
  EXPECT_EQ(Count("arrays"), 1);
  EXPECT_EQ(Count("anketa"), 1);
  EXPECT_EQ(Count("anketa_text"), 1);
  EXPECT_EQ(Listed(u"*"), std::vector<std::string>{"survey.tmt"});
  EXPECT_EQ(device.Value("select count(*) from HANDOVER_FILES"), "0");
}

TEST_F(ImportExchangeTest, ReadFilesGoAfterAKillUnlessDeliveredAgain) {
  Put("a.tmt", Survey("A"));
  Put("b.tmt", Survey("B"));
  {
    DbConnection connection(DatabasePath);
    ASSERT_TRUE(RecordImportedFiles(connection, SyncFolder, {u"a.tmt", u"b.tmt"}));
  }
  // Killed before the deletion; then the main PC delivers b.tmt again.
  Put(".b.tmt.tmp", Survey("B again"));
  ASSERT_EQ(std::rename(SyncHostPath(".b.tmt.tmp").c_str(), SyncHostPath("b.tmt").c_str()), 0);
  ASSERT_TRUE(CompletePendingHandOver(SyncFolder));
  EXPECT_EQ(Listed(u"*.tmt"), std::vector<std::string>{"b.tmt"});
  EXPECT_EQ(device.Value("select count(*) from HANDOVER_FILES"), "0");
}

TEST_F(ImportExchangeTest, ImportInvalidatesEveryLoadedTemplate) {
  Put("first.tmt", Survey("First"));
  imports = ImportOutcome();
  ASSERT_TRUE(Import());
  Template loaded;
  ASSERT_TRUE(loaded.Load(1, false));
  EXPECT_EQ(loaded.name, u"First");
  EXPECT_EQ(loaded.questionCount(), 3);

  // A later run numbers its templates from 0 again: the new template gets the
  // key of the one still loaded, and must not be answered from memory.
  imports = ImportOutcome();
  WriteDbState(DbStateImportPending);
  auto second = Survey("Second", "towns");
  Put("towns.cls", Classifier("Towns", 2));
  Put("second.tmt", second);
  ASSERT_TRUE(Import());
  ASSERT_TRUE(loaded.Load(1, false));
  EXPECT_EQ(loaded.name, u"Second");
  EXPECT_EQ(loaded.questionCount(), 4);
}

// Within one run the KODs count on; the classifiers are the last import's only.
TEST_F(ImportExchangeTest, TheNextImportOfARunNumbersOn) {
  Put("towns.cls", Classifier("Towns", 2));
  Put("first.tmt", Survey("First", "Towns"));
  Put("second.tmt", Survey("Second"));
  ASSERT_TRUE(Import());
  EXPECT_EQ(imports.classifiers, std::vector<std::string>{"Towns"});
  ASSERT_EQ(imports.templateKods.size(), 2u);

  WriteDbState(DbStateImportPending);
  Put("third.tmt", Survey("Third"));
  ASSERT_TRUE(Import());
  EXPECT_EQ(imports.templateKods, std::vector<int32_t>{3});
  EXPECT_EQ(imports.lastTemplateKod, 3);
  EXPECT_TRUE(imports.classifiers.empty());
  EXPECT_EQ(device.Rows("select kod, name from passports"), Lines{"3|Third"});
}

TEST_F(ImportExchangeTest, ClearTablesStopAtTheFirstFailure) {
  DbConnection connection(DatabasePath);
  EXPECT_EQ(ClearArrayTables(connection), 0);
  EXPECT_EQ(ClearTemplateTables(connection), 0);
  EXPECT_TRUE(ArraysEmpty());
  EXPECT_TRUE(TemplatesEmpty());
  ASSERT_TRUE(
      device.Exec("insert into arrays (KOD) values (1); insert into anketa_text (ANK_KOD) values (1);"
                  "drop table anketa;"));
  EXPECT_EQ(ClearArrayTables(connection), -1);
  EXPECT_EQ(Count("arrays"), 0);
  EXPECT_EQ(Count("anketa_text"), 1);
}

}  // namespace
