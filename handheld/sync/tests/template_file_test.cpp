// The template-file reader against files made by the writer and rows read
// back with SQL of the test's own.
#include "handheld/sync/template_file.h"

#include <cmath>
#include <cstring>

#include "handheld/db/db.h"
#include "handheld/sync/tests/import_testing.h"

namespace {

using namespace testdefs;
using exchange::TemplateDefinition;
using Lines = std::vector<std::string>;

// The hex escape ends at Z, which is not a hex digit, so the mark is byte 1 followed by the four
// letters ZERO. Being free of zero bytes itself, it passes the writer and can be searched for as a
// C string.
constexpr const char* ZeroMark = "\x01ZERO";

// Fixture for one test: a test writes a file with Put, runs it through Import, then checks the
// tables, the exchange log and the message boxes. Import outcomes gather in imports, so a second
// import in the same test builds on the first.
class TemplateFileTest : public ImportTest {
 protected:
  // Reads the file through the import's kind of connection; the KOD it was given.
  bool Import(const std::string& name, int32_t& kod, const std::string& user = "") {
    // The last KOD is remembered first because imports outlives the call. Without the comparison,
    // a file that fails before getting a KOD would report the KOD of the file before it; this way
    // it reports 0.
    int32_t before = imports.lastTemplateKod;
    DbConnection connection(DatabasePath);
    bool ok = ImportTemplateFile(connection, imports, user, SyncPath(name));
    kod = imports.lastTemplateKod > before ? imports.lastTemplateKod : 0;
    return ok;
  }
  // Shared by the Import calls of a test. Tests fill classifiers before importing a survey that
  // names one, and lastTemplateKod only tells of a new file when compared with its earlier value.
  ImportOutcome imports;
  std::string K(int32_t kod) const { return std::to_string(kod); }
  // The writer refuses zero bytes in texts: the tests write ZeroMark and
  // turn its first byte into a zero in the file.
  void ZeroTheMarks(const std::string& name) const {
    std::string bytes = ReadHostFile(SyncHostPath(name));
    // Overwriting one byte breaks the match, so the search can go on from the same position and
    // still ends. The file keeps its size: the letters ZERO stay behind the zero byte as text the
    // reader has to drop.
    for (size_t at = bytes.find(ZeroMark); at != std::string::npos; at = bytes.find(ZeroMark, at)) bytes[at] = '\0';
    WriteHostFile(SyncHostPath(name), bytes);
  }
};

// One survey covers the column mappings together: questions are numbered 1 to 5 by position, and
// rules 1 to 3. The apostrophes in the name, a comment and a rule message would end an SQL literal
// early if they were not handled.
TEST_F(TemplateFileTest, RowsOfEveryKindOfQuestionAndRule) {
  TemplateDefinition t;
  t.name = "O'Neil survey";
  auto single = Ask(1, "Pick one", "C");
  single.comment = "It's yours";
  // The third argument ends up in text_flag and the fourth in nav_kod, so the first row reads 3|2.
  // The 100-byte name is accepted but stored as its first 80 bytes.
  single.alternatives = {Alt(1, "A", 2, 3), Alt(2, std::string(100, 'x'), 1)};
  single.blankJump = 3;
  single.jump = 6000;
  // 300 bytes do not fit QUESTION: the first 254 stay there and the other 46 go to QUESTION2. The
  // 254-byte text of the next question is the edge case, filling QUESTION and leaving QUESTION2
  // empty.
  auto yesNo = Ask(7, std::string(300, 'y'), "kN");
  yesNo.comment = "c2";
  yesNo.alternatives = {Alt(1, "Yes", 2, 5), Alt(2, "No")};
  auto integer = Ask(6, std::string(254, 'i'), "Nk");
  integer.comment = "c3";
  // A missing bound is stored as minus or plus 1000000000. Valid intervals come first with nav_kod
  // 0, and navigation intervals continue the same norder count, so these four get 0 to 3.
  integer.validRanges = {Interval(std::nullopt, 10.5f), Interval(20, std::nullopt)};
  integer.navigationRanges = {Interval(0, 1, 5), Interval(2.125f, 3, 6000)};
  auto text = Ask(2, "Free text", "xyz");
  // Intervals on this type 2 question leave no rows: the query on range below has no filter on the
  // question and still expects rows of question 3 alone.
  text.validRanges = {Interval(1, 2)};
  text.navigationRanges = {Interval(3, 4, 1)};
  auto classifier = Ask(40, "Town", "TW");
  classifier.classifier = "towns";  // the file named it TOWNS
  t.questions = {single, yesNo, integer, text, classifier};

  // Rules r1 and r2 have no conditions, so they appear in logrule_msg but not in logrules. Status
  // 2 is accepted here, while status 1 is refused in the broken cases.
  exchange::RuleDefinition r1, r2, r3;
  r1.message = "first";
  r2.status = 2;
  r2.message = "second";
  exchange::ConditionDefinition c0, c1;
  c0.itemCode = 1;
  c0.itemCode2 = -2;
  c0.op = 4;
  c0.value = 1.5f;
  c0.values = {7, 8};
  c1.itemCode = 3;
  c1.op = 1;
  c1.value = -0.25f;
  r3.conditions = {c0, c1};
  r3.message = "third's";
  t.rules = {r1, r2, r3};
  Put("survey.tmt", t);

  // The position in this list decides the stored question type: TOWNS is at index 1, so type 40 in
  // the file becomes 21 + 1 = 22 in type2.
  imports.classifiers = {"REGIONS", "TOWNS"};

  int32_t kod = 0;
  ASSERT_TRUE(Import("survey.tmt", kod));
  ASSERT_GT(kod, 0);
  EXPECT_EQ(device.Rows("select kod, name from passports"), Lines{K(kod) + "|O'Neil survey"});

  // The tag is the template's KOD times 65536 plus the question number, so subtracting item_kod
  // must leave the same product in each row. Letters outside the known flags add nothing: "xyz"
  // gives 0.
  EXPECT_EQ(device.Rows("select item_kod, tag - item_kod, length(question), length(question2), type2, commnt, flags, "
                        "blank_jump, jump from passport where pass_kod = " +
                        K(kod) + " order by tag"),
            (Lines{"1|" + std::to_string(kod * 65536) + "|8|0|1|It's yours|8|3|6000",
                   "2|" + std::to_string(kod * 65536) + "|254|46|7|c2|35|0|0",
                   "3|" + std::to_string(kod * 65536) + "|254|0|6|c3|34|0|0",
                   "4|" + std::to_string(kod * 65536) + "|9|0|2|comment of Free text|0|0|0",
                   "5|" + std::to_string(kod * 65536) + "|4|0|22|comment of Town|20|0|0"}));
  EXPECT_EQ(device.Rows("select kod, item_kod, name, pass_kod, nav_kod, text_flag from alts order by item_kod, kod"),
            (Lines{"1|1|A|" + K(kod) + "|3|2", "2|1|" + std::string(80, 'x') + "|" + K(kod) + "|0|1",
                   "1|2|Yes|" + K(kod) + "|5|0", "2|2|No|" + K(kod) + "|0|0"}));
  EXPECT_EQ(
      device.Rows("select item_kod, norder, printf('%.2f', rng_from), printf('%.2f', rng_to), nav_kod from range "
                  "order by item_kod, norder"),
      (Lines{"3|0|-1000000000.00|10.50|0", "3|1|20.00|1000000000.00|0", "3|2|0.00|1.00|5", "3|3|2.12|3.00|6000"}));
  // The printf in the query above would also format a bound stored as text, so the storage type is
  // checked separately, on the row with an open lower end.
  EXPECT_EQ(device.Rows("select typeof(rng_from), typeof(rng_to) from range where norder = 0"), Lines{"real|real"});

  EXPECT_EQ(device.Rows("select rule_kod, msg from logrule_msg where pass_kod = " + K(kod) + " order by rule_kod"),
            (Lines{"1|first", "2|second", "3|third's"}));
  // cond_kod is the rule number times 65536 plus the condition's index: 3 * 65536 = 196608 for the
  // first condition of rule 3, then 196609. A listed value gets a row of its own in logrulesval
  // under the same cond_kod.
  EXPECT_EQ(device.Rows("select rule_kod, item_kod, oper, printf('%.2f', value2), item_kod2, cond_kod from logrules "
                        "order by cond_kod"),
            (Lines{"3|1|4|1.50|-2|196608", "3|3|1|-0.25|0|196609"}));
  EXPECT_EQ(device.Rows("select rule_kod, cond_kod, value2 from logrulesval order by rowid"),
            (Lines{"3|196608|7", "3|196608|8"}));

  EXPECT_EQ(LogLines(), (Lines{"Template: 'O'Neil survey'", "Template 'O'Neil survey' was successfully imported"}));
  EXPECT_TRUE(device.ui().boxes.empty());
}

// The two imports share one outcome, so the second file gets the next KOD. For version 3 both jump
// columns must be 0 in all rows, which select distinct reduces to a single line.
TEST_F(TemplateFileTest, VersionThreeHasNoJumpFieldsAndKodsCountOn) {
  auto t = Survey("Old");
  t.version = 3;
  Put("old.tmt", t);
  Put("new.tmt", Survey("New"));
  int32_t first = 0, second = 0;
  ASSERT_TRUE(Import("old.tmt", first));
  ASSERT_TRUE(Import("new.tmt", second));
  EXPECT_EQ(second, first + 1);
  EXPECT_EQ(device.Rows("select distinct blank_jump, jump from passport where pass_kod = " + K(first)), Lines{"0|0"});
  EXPECT_EQ(device.Value("select jump from passport where item_kod = 1 and pass_kod = " + K(second)), "2");
  EXPECT_EQ(device.Value("select tag from passport where item_kod = 2 and pass_kod = " + K(second)),
            std::to_string(2 + second * 65536));
}

// The expected user name picks the form that is read: with a name the file is unscrambled by it,
// and with an empty name the plain reader runs and stops at the header.
TEST_F(TemplateFileTest, PalmUserFormForTheExpectedUser) {
  auto t = Survey("Palm");
  t.palmUser = "Anna Smith";
  Put("palm.tmt", t);
  // The texts are not readable in the file.
  EXPECT_EQ(ReadHostFile(SyncHostPath("palm.tmt")).find("Where do you live?"), std::string::npos);

  int32_t kod = 0;
  ASSERT_TRUE(Import("palm.tmt", kod, "Anna Smith"));
  EXPECT_EQ(device.Value("select question from passport where item_kod = 1 and pass_kod = " + K(kod)),
            "Where do you live?");
  EXPECT_EQ(device.Value("select name from alts where kod = 2 and pass_kod = " + K(kod)), "Village");

  // The log still holds the lines of the successful import, so the checks from here on count from
  // its end: the last line is the general failure and the one before it gives the reason.
  EXPECT_FALSE(Import("palm.tmt", kod, "Bob"));
  Lines after = LogLines();
  EXPECT_EQ(after.back(), "Error importing template");
  // The user field itself is scrambled with the expected name, so another
  // user's file shows an unreadable name.
  EXPECT_EQ(after[after.size() - 2].rfind("Expected Palm user: Bob, File Palm user: ", 0), 0u);
  EXPECT_EQ(after[after.size() - 2].find("Anna Smith"), std::string::npos);
  // The plain reader refuses the Palm-user form.
  EXPECT_FALSE(Import("palm.tmt", kod));
  EXPECT_EQ(LogLines()[LogLines().size() - 2], "Invalid file header");
}

// A broken file: what the log says and what stays in the tables.
struct BrokenCase {
  const char* what;
  // Damages a fresh Survey before it is written. The lambdas in the table capture nothing, so they
  // convert to this plain pointer, and their question and rule indexes depend on how Survey lays
  // out its questions.
  void (*Break)(TemplateDefinition&);
  size_t cut;    // bytes cut off the end of the file
  Lines log;     // after "Template: 'T'" when the name was read
  bool named;    // the file got its KOD
  // Rows go in as the file is read: 0 when the header fails, 1 when the second alternative of
  // question 1 is refused, and 2 when the failure comes after both.
  int altsLeft;  // ALTS rows of the file that stay
};

// The cases differ in how far the reader gets. The limits are tested one past the edge, 121 bytes
// against 120 and 6 against 5, and a wrong end marker fails the file although all its questions
// and rules were read.
const BrokenCase brokenCases[] = {
    {"wrong magic", [](TemplateDefinition& t) { t.magic = 0x8944; }, 0, {"Invalid file header"}, false, 0},
    {"version 5", [](TemplateDefinition& t) { t.version = 5; }, 0, {"Unsupported file version"}, false, 0},
    {"empty name", [](TemplateDefinition& t) { t.name.clear(); }, 0, {"Empty template name"}, false, 0},
    {"121-byte alternative name",
     [](TemplateDefinition& t) { t.questions[0].alternatives[1].name = std::string(121, 'n'); },
     0,
     {"Line N: Wrong string length - 121 instead of 120"},
     true,
     1},
    {"6-byte flags text",
     [](TemplateDefinition& t) { t.questions[1].flags = "NKWCTk"; },
     0,
     {"Line N: Wrong string length - 6 instead of 5"},
     true,
     2},
    {"unknown classifier",
     [](TemplateDefinition& t) { t.questions[3].classifier = "Streets"; },
     0,
     {"Classifier 'Streets' is not found"},
     true,
     2},
    {"bad rule status",
     [](TemplateDefinition& t) { t.rules[0].status = 1; },
     0,
     {"Invalid logical rule status"},
     true,
     2},
    {"wrong end marker", [](TemplateDefinition& t) { t.endMarker = 0x4588; }, 0, {"Invalid file format"}, true, 2},
    {"file ends after the rules", [](TemplateDefinition&) {}, 2, {"Line N: Cannot read file"}, true, 2},
    // NaN and the infinities would be stored as the texts 'nan' and 'inf'.
    {"NaN interval bound",
     [](TemplateDefinition& t) { t.questions[1].validRanges[0].to = NAN; },
     0,
     {"Invalid file format"},
     true,
     2},
    {"infinite interval bound",
     [](TemplateDefinition& t) { t.questions[1].validRanges[0].from = -INFINITY; },
     0,
     {"Invalid file format"},
     true,
     2},
    {"infinite navigation bound",
     [](TemplateDefinition& t) { t.questions[1].navigationRanges[0].to = INFINITY; },
     0,
     {"Invalid file format"},
     true,
     2},
    {"NaN rule value",
     [](TemplateDefinition& t) { t.rules[0].conditions[0].value = NAN; },
     0,
     {"Invalid file format"},
     true,
     2},
    // A text ends at a zero byte, whatever follows it.
    {"name beginning with a zero byte",
     [](TemplateDefinition& t) { t.name = ZeroMark; },
     0,
     {"Empty template name"},
     false,
     0},
    {"file ends inside a question",
     [](TemplateDefinition& t) { t.rules.clear(); },
     3 + 12,
     {"Line N: Cannot read file"},
     true,
     2},
};

TEST_F(TemplateFileTest, BrokenFilesFailWithTheirMessage) {
  // Survey names the classifier Towns, so it has to be known here. Otherwise the cases would fail
  // on the classifier instead of reaching their own fault.
  imports.classifiers = {"Towns"};
  for (const BrokenCase& c : brokenCases) {
    SCOPED_TRACE(c.what);
    // Only the tables named here are emptied, so that the counts below belong to this case alone.
    // KODs are not reset and go on rising, which Import allows for.
    ASSERT_TRUE(device.Exec("delete from passports; delete from alts; delete from passport;"));
    // The log is closed before its file is removed, so that the next import starts a new one and
    // the exact comparison below sees only the lines of this case.
    CloseExchangeLog();
    std::remove(device.Path("My Documents/Personal/QERN/QERN.log").c_str());
    auto t = Survey("T", "Towns");
    c.Break(t);
    Put("broken.tmt", t);
    if (c.cut) Truncate("broken.tmt", c.cut);
    // Runs for each case, but changes only the one whose name holds the mark; for the others it
    // writes the same bytes back.
    ZeroTheMarks("broken.tmt");

    int32_t kod = 0;
    EXPECT_FALSE(Import("broken.tmt", kod));
    EXPECT_EQ(kod != 0, c.named);
    Lines expected;
    if (c.named) expected.push_back("Template: 'T'");
    expected.insert(expected.end(), c.log.begin(), c.log.end());
    expected.push_back("Error importing template");
    EXPECT_EQ(LogLinesWithoutLineNumbers(), expected);
    // A failed file loses its PASSPORTS row; what was inserted before stays.
    EXPECT_EQ(device.Value("select count(*) from passports"), "0");
    EXPECT_EQ(device.Value("select count(*) from alts"), std::to_string(c.altsLeft));
  }
  EXPECT_TRUE(device.ui().boxes.empty());
}

// Codes no answer can hold are accepted, as a peer may write them, with a
// warning naming the question.
TEST_F(TemplateFileTest, CodesNoAnswerCanHoldAreWarnedAbout) {
  TemplateDefinition t;
  t.name = "T";
  auto single = Ask(1, "One", "N");
  single.alternatives = {Alt(1, "A"), Alt(65535, "Blank")};
  auto multiple = Ask(5, "Many", "N");
  // Code 512 is the highest that can be chosen and must give no warning, while 0 and 513 on either
  // side of the range do. All five alternatives are still stored.
  multiple.alternatives = {Alt(0, "Zero"), Alt(512, "Last"), Alt(513, "Beyond")};
  t.questions = {single, multiple};
  Put("codes.tmt", t);
  int32_t kod = 0;
  ASSERT_TRUE(Import("codes.tmt", kod));
  EXPECT_EQ(LogLines(),
            (Lines{"Template: 'T'",
                   "Question 1: alternative code 65535 cannot be chosen, it means no answer in an array file",
                   "Question 2: alternative code 0 cannot be chosen, multiple-choice codes are 1 to 512",
                   "Question 2: alternative code 513 cannot be chosen, multiple-choice codes are 1 to 512",
                   "Template 'T' was successfully imported"}));
  EXPECT_EQ(device.Value("select count(*) from alts"), "5");
}

// A zero byte ends a text: the question is what comes before it, and no
// part of what follows reaches QUESTION or QUESTION2.
TEST_F(TemplateFileTest, AZeroByteEndsTheQuestionText) {
  TemplateDefinition t;
  t.name = "T";
  // With the mark the text is 6 + 5 + 300 = 311 bytes, longer than the 254 of QUESTION. Were it
  // split before being ended at the zero byte, 57 letters would land in QUESTION2.
  t.questions = {Ask(2, "Before" + std::string(ZeroMark) + std::string(300, 'a'), "N")};
  t.questions[0].comment = "Remark";
  Put("zero.tmt", t);
  ZeroTheMarks("zero.tmt");
  int32_t kod = 0;
  ASSERT_TRUE(Import("zero.tmt", kod));
  EXPECT_EQ(device.Rows("select QUESTION, QUESTION2 from passport"), Lines{"Before|"});
}

// A file that cannot be opened ends earlier than a broken one: no KOD is used up, and the log
// lacks the closing "Error importing template" line.
TEST_F(TemplateFileTest, MissingFileLogsOnlyThat) {
  int32_t before = imports.lastTemplateKod;
  int32_t kod = 0;
  EXPECT_FALSE(Import("absent.tmt", kod));
  EXPECT_EQ(imports.lastTemplateKod, before);
  EXPECT_EQ(LogLines(), Lines{"Cannot open file '\\My Documents\\Personal\\QERN\\Sync\\absent.tmt'"});
}

// Question 1 needs no interval rows, so the missing table is first hit at question 2. The database
// error goes to a message box, while the log gets only the general failure.
TEST_F(TemplateFileTest, FailedStatementIsShownAndFailsTheFile) {
  ASSERT_TRUE(device.Exec("drop table range;"));
  Put("t.tmt", Survey("T"));
  int32_t kod = 0;
  EXPECT_FALSE(Import("t.tmt", kod));
  ASSERT_EQ(device.ui().boxes.size(), 1u);
  EXPECT_NE(device.ui().boxes[0].text.find(u"range"), std::u16string::npos);
  EXPECT_EQ(LogLines(), (Lines{"Template: 'T'", "Error importing template"}));
  EXPECT_EQ(device.Value("select count(*) from passports"), "0");
  // The first question's rows went in before the failure and stay.
  EXPECT_EQ(device.Value("select count(*) from passport"), "1");
}

TEST_F(TemplateFileTest, FindImportedClassifierIgnoresCase) {
  // Two entries differ only in case, which shows that the first match wins: TOWNS gives type 22
  // from index 1, not 23 from index 2.
  imports.classifiers = {"Regions", "Towns", "towns"};
  uint8_t type = 0;
  EXPECT_EQ(FindImportedClassifier(imports, "TOWNS", type), 0);
  EXPECT_EQ(type, 22);
  EXPECT_EQ(FindImportedClassifier(imports, "regions", type), 0);
  EXPECT_EQ(type, 21);
  // Cuts both spellings of Towns and leaves Regions, so the last lookup must return -1. The log
  // then holds one line, which also shows that the successful lookups write nothing.
  imports.classifiers.resize(1);
  EXPECT_EQ(FindImportedClassifier(imports, "Towns", type), -1);
  EXPECT_EQ(LogLines(), Lines{"Classifier 'Towns' is not found"});
}

}  // namespace
