// The exchange log: its lines, their code page, and what each run sees.
#include "handheld/log/exchange_log.h"

#include <gtest/gtest.h>

#include "exchange/primitives.h"
#include "platform/device/device.h"
#include "platform/device/testing/scoped_root.h"

namespace {
const char* kLog = "My Documents/Personal/QERN/QERN.log";
}

// Expects the wide é (U+00E9) as the single byte E9 in the file, and an empty format to still
// produce a line, hence the second "\r\n" at the end.
TEST(ExchangeLogTest, LinesEndWithCrLfAndWideArgumentsBecomeAnsi) {
  ScopedDeviceRoot root;
  ASSERT_TRUE(CreateDirectory(u"\\My Documents") && CreateDirectory(u"\\My Documents\\Personal") &&
              CreateDirectory(u"\\My Documents\\Personal\\QERN"));
  ASSERT_TRUE(OpenExchangeLog());
  EXPECT_TRUE(LogPrintf("Processing file %S", u"\\My Documents\\Personal\\QERN\\Sync\\caf\u00e9.tmt"));
  EXPECT_TRUE(LogPrintf(""));
  CloseExchangeLog();
  EXPECT_EQ(ReadHostFile(root.Path(kLog)), "Processing file \\My Documents\\Personal\\QERN\\Sync\\caf\xe9.tmt\r\n\r\n");
}

TEST(ExchangeLogTest, EachRunSeesOnlyItsOwnLines) {
  ScopedDeviceRoot root;
  // 5000 bytes plus "\r\n" put the start of the next run at offset 5002.
  WriteHostFile(root.Path(kLog), std::string(5000, 'o') + "\r\n");
  ASSERT_TRUE(OpenExchangeLog());
  EXPECT_EQ(LogRunStart(), 5002);
  EXPECT_EQ(CurrentRunLogText(), u"");  // nothing written yet
  LogPrintf("Invalid file header");
  LogPrintf("Error importing template");
  EXPECT_EQ(CurrentRunLogText(), u"Invalid file header\r\nError importing template\r\n");
  LogPrintf("after");  // reading did not disturb appending
  CloseExchangeLog();
  // Reopening moves the run start past the three lines above, so only "second run" is returned
  // although the file still holds them all.
  ASSERT_TRUE(OpenExchangeLog());
  LogPrintf("second run");
  EXPECT_EQ(CurrentRunLogText(), u"second run\r\n");
  CloseExchangeLog();
  EXPECT_EQ(CurrentRunLogText(), u"");
}

// A failed open leaves the log closed, so a later line can open it once the folder exists.
TEST(ExchangeLogTest, FirstLineOpensTheLogAndAMissingFolderLosesLinesQuietly) {
  ScopedDeviceRoot root;
  EXPECT_FALSE(LogPrintf("lost"));  // no QERN folder yet
  EXPECT_FALSE(IsExchangeLogOpen());
  // The file itself is irrelevant; it is written so that the QERN folder exists.
  WriteHostFile(root.Path("My Documents/Personal/QERN/x"), "");
  char buffer[4];
  FILE* in = fmemopen(const_cast<char*>("\x09"), 1, "rb");
  ExchangeStream stream(in, HandheldExchangeLog());
  // The failing read reports through HandheldExchangeLog, whose LogPrintfV opens the log; the 77
  // passed here returns as the line number in the message.
  EXPECT_EQ(ReadText(stream, buffer, 3, 0, 77), -1);
  std::fclose(in);
  EXPECT_TRUE(IsExchangeLogOpen());
  CloseExchangeLog();
  EXPECT_EQ(ReadHostFile(root.Path(kLog)), "Line 77: Cannot read file, line\r\n");
}
