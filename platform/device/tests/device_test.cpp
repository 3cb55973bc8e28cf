// The device root: handheld paths in any letter case, patterns, files and
// folders.
#include "platform/device/device.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/device/testing/scoped_root.h"

// Checks path mapping, pattern search, name matching and basic file operations of the device
// layer. The tests that touch files each build a ScopedDeviceRoot first, since handheld paths
// resolve below the root it sets. Files are made under one spelling and looked up under another,
// so that a comparison sensitive to case would fail.
TEST(DeviceTest, HandheldPathsMapBelowTheRootInAnyLetterCase) {
  ScopedDeviceRoot root;
  // Nothing exists below the root yet, so the path keeps the spelling given.
  EXPECT_EQ(HostPath(u"\\My Documents\\Personal\\QERN\\QERN.cdb"),
            root.root() + "/My Documents/Personal/QERN/QERN.cdb");
  WriteHostFile(root.Path("My Documents/Personal/QERN/Sync/SURVEY.TMT"), "x");
  EXPECT_EQ(HostPath(u"\\my documents\\PERSONAL\\qern\\sync\\survey.tmt"),
            root.Path("My Documents/Personal/QERN/Sync/SURVEY.TMT"));
  EXPECT_TRUE(FileExists(u"\\My Documents\\Personal\\QERN\\Sync\\Survey.tmt"));
  EXPECT_TRUE(FolderExists(u"\\MY DOCUMENTS"));
  EXPECT_FALSE(FolderExists(u"\\My Documents\\Personal\\QERN\\Sync\\SURVEY.TMT"));
  // ".." never leads out of the device root.
  EXPECT_EQ(HostPath(u"\\..\\..\\etc\\passwd"), root.root() + "/etc/passwd");
}

TEST(DeviceTest, PatternSearchIgnoresCase) {
  ScopedDeviceRoot root;
  for (const char* name : {"SURVEY.TMT", "towns.cls", "b.tmt", "notes.txt"})
    WriteHostFile(root.Path(std::string("Sync/") + name), "x");
  auto names = [](std::u16string_view pattern) {
    std::vector<std::u16string> out;
    for (const auto& f : FindFiles(pattern)) out.push_back(f.name);
    // A folder listing has no fixed order, so the names are sorted; capitals come first, which
    // puts SURVEY.TMT before b.tmt.
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(names(u"\\sync\\*.tmt"), (std::vector<std::u16string>{u"SURVEY.TMT", u"b.tmt"}));
  EXPECT_EQ(names(u"\\Sync\\*.CLS"), (std::vector<std::u16string>{u"towns.cls"}));
  EXPECT_EQ(names(u"\\Sync\\*.*").size(), 4u);
  EXPECT_TRUE(names(u"\\Missing\\*.tmt").empty());
}

TEST(DeviceTest, MatchesPatternTable) {
  // README has no dot and still has to match *.*, while a.tmtx shows that a pattern must cover the
  // name to its end.
  struct Case {
    const char16_t *name, *pattern;
    bool match;
  } cases[] = {
      {u"ARR00001.ARR", u"ARR00001.ARR", true},
      {u"arr00001.arr", u"ARR00001.ARR", true},
      {u"a.tmt", u"*.tmt", true},
      {u"a.tmtx", u"*.tmt", false},
      {u"README", u"*.*", true},
      {u"ab", u"a?", true},
      {u"abc", u"a?", false},
      {u"x.tmt.bak", u"*.tmt", false},
  };
  for (const auto& c : cases) EXPECT_EQ(MatchesPattern(c.name, c.pattern), c.match);
}

TEST(DeviceTest, FilesAndFolders) {
  ScopedDeviceRoot root;
  EXPECT_EQ(GetFileAttributes(u"\\Nothing"), INVALID_FILE_ATTRIBUTES);
  ASSERT_TRUE(CreateDirectory(u"\\My Documents"));
  EXPECT_FALSE(CreateDirectory(u"\\My Documents"));
  EXPECT_TRUE(GetFileAttributes(u"\\My Documents") & FILE_ATTRIBUTE_DIRECTORY);
  FILE* f = OpenFile(u"\\My Documents\\a.bin", "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("abc", f);
  std::fclose(f);
  EXPECT_EQ(GetFileSize(u"\\my documents\\A.BIN"), 3);
  // On Linux a plain fopen with rb opens a folder, so the null has to come from OpenFile itself.
  EXPECT_EQ(OpenFile(u"\\My Documents", "rb"), nullptr);
  EXPECT_TRUE(MoveFile(u"\\My Documents\\a.bin", u"\\My Documents\\b.bin"));
  // DeleteFile has to refuse a folder, here one that still holds b.bin.
  EXPECT_FALSE(DeleteFile(u"\\My Documents"));
  EXPECT_TRUE(DeleteFile(u"\\My Documents\\B.bin"));
  EXPECT_FALSE(FileExists(u"\\My Documents\\b.bin"));
}
