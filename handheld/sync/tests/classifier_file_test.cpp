// The classifier-file reader against files made by the writer.
#include "handheld/sync/classifier_file.h"

#include <cstring>

#include "handheld/db/db.h"
#include "handheld/sync/template_file.h"
#include "handheld/sync/tests/import_testing.h"

namespace {

using namespace testdefs;
using exchange::ClassifierDefinition;
using Lines = std::vector<std::string>;

// Writes classifier files, some deliberately broken, imports them into the database and compares
// the table rows, the exchange log and the message boxes with what is expected. The fixture keeps
// one import outcome for a whole test, so successive imports number on from each other as in one
// run. The last test needs no file: it compares the text of the insert statement with a formatted
// one.
class ClassifierFileTest : public ImportTest {
 protected:
  bool Import(const std::string& name) {
    DbConnection connection(DatabasePath);
    return ImportClassifierFile(connection, imports, SyncPath(name));
  }
  ImportOutcome imports;
};

// The empty classifier goes first and still takes KOD 21, so Towns gets 22. The codes 7, -5, 3 are
// unsorted, so ordering by rowid proves that file order is kept; the 80-byte value is the longest
// accepted.
TEST_F(ClassifierFileTest, EntriesInFileOrderNumberedByImportOrder) {
  ClassifierDefinition towns;
  towns.name = "Towns";
  towns.entries = {{7, "Kyiv"}, {-5, "Below zero"}, {3, "O'Hara's"}, {2147483647, std::string(80, 'v')}};
  Put("towns.cls", towns);
  auto empty = Classifier("Nothing", 0);
  empty.version = 0;
  Put("empty.cls", empty);

  ASSERT_TRUE(Import("empty.cls"));
  ASSERT_TRUE(Import("towns.cls"));
  EXPECT_EQ(device.Rows("select kod, name from codetbls order by kod"), (Lines{"21|Nothing", "22|Towns"}));
  EXPECT_EQ(device.Rows("select codetbl_kod, code, codestr, typeof(codestr), value2 from codetbl_value order by rowid"),
            (Lines{"22|7|7|text|Kyiv", "22|-5|-5|text|Below zero", "22|3|3|text|O'Hara's",
                   "22|2147483647|2147483647|text|" + std::string(80, 'v')}));
  EXPECT_EQ(imports.classifiers, (std::vector<std::string>{"Nothing", "Towns"}));
  EXPECT_EQ(LogLines(),
            (Lines{"Classifier 'Nothing' was successfully imported", "Classifier 'Towns' was successfully imported"}));
}

struct BrokenCase {
  const char* what;
  void (*Break)(ClassifierDefinition&);
  // Bytes taken off the end of the written file; 0 leaves it whole.
  size_t cut;
  Lines log;
  // Entries read before the fault stay in the table: a bad third entry leaves 2, a bad end marker
  // all 4.
  int entriesLeft;  // -1: not even the CODETBLS row
};

const BrokenCase brokenCases[] = {
    {"version 2", [](ClassifierDefinition& c) { c.version = 2; }, 0, {"Invalid file header"}, -1},
    {"template magic", [](ClassifierDefinition& c) { c.magic = 0x8944; }, 0, {"Invalid file header"}, -1},
    {"empty name", [](ClassifierDefinition& c) { c.name.clear(); }, 0, {"Invalid file header"}, -1},
    {"81-byte value",
     [](ClassifierDefinition& c) { c.entries[2].value = std::string(81, 'x'); },
     0,
     {"Line N: Wrong string length - 81 instead of 80"},
     2},
    {"65-byte name",
     [](ClassifierDefinition& c) { c.name = std::string(65, 'n'); },
     0,
     {"Line N: Wrong string length - 65 instead of 64"},
     -1},
    {"end marker 0x0000", [](ClassifierDefinition& c) { c.endMarker = 0; }, 0, {"Invalid file format"}, 4},
    {"no end marker", [](ClassifierDefinition&) {}, 2, {"Line N: Cannot read file"}, 4},
    {"last entry cut", [](ClassifierDefinition&) {}, 2 + 3, {"Line N: Cannot read file"}, 3},
    {"header cut", [](ClassifierDefinition&) {}, 2 + 4 * 14 + 1, {"Line N: Cannot read file"}, -1},
};

// The cuts count back from the end: 2 bytes are the end marker, 2 + 3 reach into the last entry,
// and 2 + 4 * 14 + 1 = 59 remove all four entries and the last byte of the header.
TEST_F(ClassifierFileTest, BrokenFilesFailWithTheirMessage) {
  for (const BrokenCase& c : brokenCases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(device.Exec("delete from codetbls; delete from codetbl_value;"));
    // The log is closed before its file is removed, so that each case compares only its own lines.
    CloseExchangeLog();
    std::remove(device.Path("My Documents/Personal/QERN/QERN.log").c_str());
    imports.classifiers.clear();
    auto cls = Classifier("Cities", 4);  // values "Cities 1" ...: 8 bytes, entries of 14 bytes
    c.Break(cls);
    Put("broken.cls", cls);
    if (c.cut) Truncate("broken.cls", c.cut);

    EXPECT_FALSE(Import("broken.cls"));
    EXPECT_EQ(LogLinesWithoutLineNumbers(), c.log);
    EXPECT_EQ(device.Value("select count(*) from codetbls"), c.entriesLeft < 0 ? "0" : "1");
    EXPECT_EQ(device.Value("select count(*) from codetbl_value"), std::to_string(std::max(c.entriesLeft, 0)));
  }
  EXPECT_TRUE(device.ui().boxes.empty());
}

TEST_F(ClassifierFileTest, MissingFileAndFailedStatement) {
  EXPECT_FALSE(Import("absent.cls"));
  EXPECT_EQ(LogLines(), Lines{"Cannot open file \\My Documents\\Personal\\QERN\\Sync\\absent.cls"});

  // Without the value table the CODETBLS row still goes in and the first entry fails. Unlike a
  // broken file, a failed statement shows a message box, which names the table.
  ASSERT_TRUE(device.Exec("drop table codetbl_value;"));
  Put("c.cls", Classifier("C", 3));
  EXPECT_FALSE(Import("c.cls"));
  ASSERT_EQ(device.ui().boxes.size(), 1u);
  EXPECT_NE(device.ui().boxes[0].text.find(u"codetbl_value"), std::u16string::npos);
  EXPECT_EQ(device.Value("select count(*) from codetbls"), "1");
}

TEST_F(ClassifierFileTest, TheHundredAndFirstIsRefused) {
  Put("c.cls", Classifier("C", 1));
  // With 99 names present the next classifier is entry 99 and gets KOD 21 + 99 = 120. That fills
  // the list, so the second import must add neither a name nor a row.
  imports.classifiers.assign(MaxImportedClassifiers - 1, "Other");
  ASSERT_TRUE(Import("c.cls"));
  EXPECT_EQ(device.Value("select kod from codetbls"), "120");
  EXPECT_FALSE(Import("c.cls"));
  EXPECT_EQ(imports.classifiers.size(), static_cast<size_t>(MaxImportedClassifiers));
  EXPECT_EQ(LogLines().back(), "Too many classifier files: at most 100 can be imported at once");
  EXPECT_EQ(device.Value("select count(*) from codetbls"), "1");
}

}  // namespace

namespace {

TEST(ClassifierEntryStatement, SameTextAsTheFormat) {
  struct Case {
    int32_t kod, code;
    // The values cover quotes to be doubled, an empty string and bytes above 0x7F, the codes both
    // ends of the int32_t range.
    std::string value;
  } cases[] = {{21, 1, "Kyiv"}, {120, -5, "O'Hara's"}, {22, INT32_MIN, ""}, {23, INT32_MAX, "Caf\xE9 'x' \x80"}};
  for (const Case& c : cases) {
    std::u16string built;
    MakeClassifierEntryStatement(built, c.kod, c.code, c.value);
    EXPECT_EQ(built, FormatW(u"insert into codetbl_value ( CODETBL_KOD, CODE, CODESTR, VALUE2 ) values( %d, %d, '%d', "
                             u"'%S' )",
                             c.kod, c.code, c.code, EscapeSqlQuotes(std::string_view(c.value)).c_str()));
  }
}

}  // namespace
