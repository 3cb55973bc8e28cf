// qerndesk as people run it: files made from the sample definitions are
// imported by the handheld; bad definitions are refused with their fields named.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "handheld/base/peer.h"
#include "handheld/engine/template.h"
#include "handheld/shell/testing/handover_report_testing.h"
#include "handheld/store/testing/store_testing.h"
#include "handheld/sync/import.h"
#include "handheld/sync/template_file.h"
#include "platform/device/testing/program.h"
#include "platform/device/testing/scoped_root.h"

namespace {

// Runs the template and classifier commands as a separate process and checks what they leave
// behind. In the first test the files go straight into the handheld's Sync folder, and the
// handheld's own import, run inside the test, must store and load them with the expected values.
// The other tests look at the exit status, the wording of the errors and whether an output file
// exists. Each test has its own device, so no files carry over between them.
struct Outcome {
  int status;
  std::string errors;
};

class QerndeskTest : public ::testing::Test {
 protected:
  std::string Sync(const std::string& name) const { return device.Path("My Documents/Personal/QERN/Sync/" + name); }
  std::string Scratch(const std::string& name) const { return device.Path(name); }

  // Keeps the error output and drops the standard output, as these commands write their result to
  // the file named by -o. Paths inside the arguments must already be quoted for the shell.
  Outcome Qerndesk(const std::string& arguments) const {
    const ProgramRun run = RunShell(std::string("'") + QERNDESK_PROGRAM + "' " + arguments);
    return {run.status, run.err};
  }
  static std::string Data(const std::string& name) { return std::string("'") + QERNDESK_DATA + "/" + name + "'"; }

  TestDevice device;
};

TEST_F(QerndeskTest, SampleFilesImportOnTheHandheld) {
  Outcome t = Qerndesk("template " + Data("household.json") + " -o '" + Sync("HOUSEHOLD.TMT") + "'");
  ASSERT_EQ(t.status, 0) << t.errors;
  EXPECT_EQ(t.errors, "");
  Outcome c = Qerndesk("classifier " + Data("towns.csv") + " -o '" + Sync("towns.cls") + "' --codepage 1252");
  ASSERT_EQ(c.status, 0) << c.errors;

  ImportOutcome imports;
  ASSERT_TRUE(ImportAndReport(SyncFolder, imports));
  int32_t kod = imports.lastTemplateKod;
  // The import gives the classifier the key 21, the same number that the classifier question has
  // as its type further down.
  EXPECT_EQ(device.Rows("select kod, name from codetbls"), std::vector<std::string>{"21|towns"});
  // The comma inside the second value shows that the CSV quoting was undone before the value was
  // stored.
  EXPECT_EQ(device.Rows("select code, value2 from codetbl_value order by code"),
            (std::vector<std::string>{"1|Kyiv", "2|Lviv, old town", "3|Odesa"}));
  Template loaded;
  ASSERT_TRUE(loaded.Load(kod, true));
  EXPECT_EQ(loaded.name, u"Household survey");
  ASSERT_EQ(loaded.questionCount(), 5);
  EXPECT_EQ(loaded.keyQuestion, 1);
  EXPECT_EQ(loaded.questions[0].alternatives[0].navTarget, 2);
  EXPECT_EQ(loaded.questions[0].alternatives[2].textFlag, 2);
  EXPECT_EQ(loaded.questions[1].navigationRanges[0].navTarget, 5);
  // The question's type is the key of its classifier in codetbls, so the link was made although
  // the two names differ in case.
  EXPECT_EQ(loaded.questions[2].type, 21);  // the classifier "Towns", named "towns" by its CSV
  EXPECT_EQ(loaded.questions[2].blankJump, 4);
  EXPECT_EQ(loaded.questions[3].flags, static_cast<uint32_t>(Comment));
  ASSERT_EQ(loaded.ruleCount(), 1);
  EXPECT_EQ(loaded.rules[0].conditions[0].values, std::vector<int32_t>{2});
  // The import puts up no message box when nothing is wrong with the files.
  EXPECT_TRUE(device.ui().boxes.empty());
}

TEST_F(QerndeskTest, PalmUserFormAndOlderVersion) {
  ASSERT_EQ(
      Qerndesk("template " + Data("household.json") + " -o '" + Scratch("palm.tmt") + "' --palm-user Anna").status, 0);
  std::string palm = ReadHostFile(Scratch("palm.tmt"));
  ASSERT_GE(palm.size(), 4u);
  // The length is given because the last byte is zero; without it the string would end after three
  // bytes and the comparison would fail.
  EXPECT_EQ(palm.substr(0, 4), std::string("\x44\x89\x04\x00", 4));
  // With a Palm user the template's name must not appear as readable text in the file.
  EXPECT_EQ(palm.find("Household"), std::string::npos);

  // Version 3 has no jumps; the sample has one.
  Outcome old = Qerndesk("template " + Data("household.json") + " -o '" + Scratch("old.tmt") + "' --version 3");
  EXPECT_EQ(old.status, 1);
  EXPECT_NE(old.errors.find("questions[2]: jumps need file version 4 (this file is version 3)"), std::string::npos)
      << old.errors;
  // A refused definition must not leave a partly written file that the handheld could later pick
  // up.
  EXPECT_FALSE(HostFileExists(Scratch("old.tmt")));
}

TEST_F(QerndeskTest, RefusalsNameTheFieldAndWriteNothing) {
  WriteHostFile(Scratch("bad.json"),
                R"({"name": "T", "questions": [{"type": "SingleChoice", "alternatives": [{"code": 1},
                   {"code": 2, "name": "\u0141\u00f3d\u017a"}]}, {"type": "Integer", "ranges": [{}]}]})");
  // The definition has two faults, a letter that code page 1252 lacks and an interval with no
  // bounds. Both are reported in one run, in the order of the questions, each on its own line with
  // the command and the file in front.
  Outcome r = Qerndesk("template '" + Scratch("bad.json") + "' -o '" + Scratch("bad.tmt") + "'");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.errors, "qerndesk template: " + Scratch("bad.json") +
                          ": questions[0].alternatives[1].name: the character '\xC5\x81' (U+0141) cannot be written "
                          "in code page 1252\n"
                          "qerndesk template: " +
                          Scratch("bad.json") + ": questions[1].ranges[0]: an interval needs at least one bound\n");
  EXPECT_FALSE(HostFileExists(Scratch("bad.tmt")));
  // The same text is fine in a code page that has it.
  WriteHostFile(Scratch("pl.json"), R"({"name": "\u0141\u00f3d\u017a"})");
  // Code page 1250 has the letter U+0141. The definition also shows that a name alone is enough,
  // as questions may be left out.
  EXPECT_EQ(Qerndesk("template '" + Scratch("pl.json") + "' -o '" + Scratch("pl.tmt") + "' --codepage 1250").status, 0);

  // These four are usage errors with status 2: no output file, an unknown option, an unknown code
  // page and an unknown command. A missing input file, below, gives status 1.
  EXPECT_EQ(Qerndesk("template " + Data("household.json")).status, 2);
  EXPECT_EQ(Qerndesk("template " + Data("household.json") + " -o x --colour red").status, 2);
  EXPECT_EQ(Qerndesk("classifier " + Data("towns.csv") + " -o x --codepage 99999").status, 2);
  EXPECT_EQ(Qerndesk("shuffle").status, 2);
  Outcome missing = Qerndesk("classifier '" + Scratch("none.csv") + "' -o '" + Scratch("none.cls") + "'");
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.errors.find("cannot open"), std::string::npos);
}

TEST_F(QerndeskTest, UnwritableOutputLeavesNoFile) {
  // The folders above the output file do not exist, and the error must give both the cause and the
  // consequence.
  Outcome r = Qerndesk("classifier " + Data("towns.csv") + " -o '" + Scratch("no/such/folder/towns.cls") + "'");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.errors.find("Cannot create file"), std::string::npos) << r.errors;
  EXPECT_NE(r.errors.find("was not written"), std::string::npos) << r.errors;
}

}  // namespace
