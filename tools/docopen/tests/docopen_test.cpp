// docopen: the path passed whole, and failures shown with the system's text.
#include "tools/docopen/docopen.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/device/testing/scoped_root.h"
#include "platform/text/text.h"
#include "platform/ui/scripted_user.h"
#include "platform/ui/testing/offscreen.h"

namespace {

class DocOpenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitOffscreenUi();
    // A stand-in opener that records its arguments and exits as told.
    bin = root.Path("bin");
    WriteHostFile(bin + "/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"" + root.Path("opened") +
                                         "\"\nexit ${OPENER_EXIT:-0}\n");
    ::chmod((bin + "/xdg-open").c_str(), 0755);
    // The value is copied because setenv may invalidate the pointer getenv returned; TearDown
    // needs the old text.
    oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (bin + ":" + oldPath).c_str(), 1);
    unsetenv("OPENER_EXIT");
  }
  void TearDown() override { setenv("PATH", oldPath.c_str(), 1); }

  ScopedDeviceRoot root;
  std::string bin, oldPath;
};

TEST_F(DocOpenTest, OpensThePathWholeAsOneArgument) {
  WriteHostFile(root.Path("My Documents/Survey report.txt"), "text");
  ScriptedUser user;
  EXPECT_EQ(OpenDocument(u"\\My Documents\\Survey report.txt"), 0);
  EXPECT_EQ(ReadHostFile(root.Path("opened")), "1\n" + root.Path("My Documents/Survey report.txt") + "\n");
  EXPECT_TRUE(user.boxes.empty());
  // Words of a command line are one path.
  char a0[] = "docopen", a1[] = "/tmp/some", a2[] = "name.txt";
  char* argv[] = {a0, a1, a2, nullptr};
  EXPECT_EQ(CommandLineOf(3, argv), u"/tmp/some name.txt");
}

TEST_F(DocOpenTest, FailuresShowTheSystemsText) {
  ScriptedUser user;
  user.Answer(IDOK);
  user.Answer(IDOK);
  user.Answer(IDOK);
  EXPECT_EQ(OpenDocument(u"\\My Documents\\missing.pdf"), 1);
  errno = EACCES;                   // what an earlier call left must not be reported
  EXPECT_EQ(OpenDocument(u""), 1);  // an empty name is the shell's error too
  WriteHostFile(root.Path("My Documents/strange.xyz"), "?");
  setenv("OPENER_EXIT", "4", 1);  // nothing can open it
  EXPECT_EQ(OpenDocument(u"\\My Documents\\strange.xyz"), 1);
  ASSERT_EQ(user.boxes.size(), 3u);
  EXPECT_EQ(user.boxes[0].caption, FormatW(u"Error %d", ENOENT));
  EXPECT_EQ(user.boxes[0].text, Utf8ToWide(std::strerror(ENOENT)));
  EXPECT_EQ(user.boxes[0].owner, nullptr);
  EXPECT_EQ(user.boxes[0].flags, MB_OK);
  EXPECT_EQ(user.boxes[1].caption, FormatW(u"Error %d", ENOENT));
  EXPECT_EQ(user.boxes[2].caption, FormatW(u"Error %d", ENOEXEC));
  EXPECT_TRUE(user.problems.empty());
}

}  // namespace
