// The registry file: keys, values, outside edits, concurrent writers and
// bad lines.
#include "platform/registry/registry.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "platform/device/testing/scoped_root.h"
#include "platform/registry/device_settings.h"
#include "platform/text/text.h"

TEST(RegistryTest, OpenOrCreateTellsWhetherTheKeyExisted) {
  ScopedDeviceRoot root;
  RegKey key;
  EXPECT_FALSE(key.Open(DeviceRegistry(), QERN_KEY));
  // Starts as true, so that the false checked below must have been written by the call.
  bool existed = true;
  ASSERT_TRUE(key.OpenOrCreate(DeviceRegistry(), QERN_KEY, &existed));
  EXPECT_FALSE(existed);
  // Another letter case finds the key made above instead of adding a second one.
  ASSERT_TRUE(key.OpenOrCreate(DeviceRegistry(), "hkey_local_machine\\SOFTWARE\\brenik\\qern", &existed));
  EXPECT_TRUE(existed);
  // A parent of an existing key exists too.
  EXPECT_TRUE(key.Open(DeviceRegistry(), "HKEY_LOCAL_MACHINE\\Software\\Brenik"));
  // One header with the first spelling is left: neither the second OpenOrCreate nor opening the
  // parent added a section.
  EXPECT_EQ(ReadHostFile(root.Path("Windows/registry.reg")),
            "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Brenik\\QERN]\r\n");
}

TEST(RegistryTest, ValuesAreWrittenInTheReadableForm) {
  ScopedDeviceRoot root;
  RegKey key;
  ASSERT_TRUE(key.OpenOrCreate(DeviceRegistry(), QERN_KEY));
  ASSERT_TRUE(key.SetDword("DBState", 4));
  ASSERT_TRUE(key.SetString("PathSync", "C:\\Sync \"main\""));
  ASSERT_TRUE(key.SetDword("dbstate", 3));  // same value, any case
  EXPECT_EQ(ReadHostFile(root.Path("Windows/registry.reg")),
            "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Brenik\\QERN]\r\n"
            "\"DBState\"=dword:00000003\r\n\"PathSync\"=\"C:\\\\Sync \\\"main\\\"\"\r\n");
  std::string s;
  ASSERT_TRUE(key.QueryString("PATHSYNC", s));
  EXPECT_EQ(s, "C:\\Sync \"main\"");
  for (const auto& entry : std::filesystem::directory_iterator(root.Path("Windows")))
    EXPECT_NE(entry.path().extension(), ".tmp") << "a temporary was left: " << entry.path();
}

TEST(RegistryTest, ValuesSetFromOutsideAreSeenAtOnceWithTheirTypes) {
  ScopedDeviceRoot root;
  RegKey key;
  ASSERT_TRUE(key.OpenOrCreate(DeviceRegistry(), QERN_KEY));
  ASSERT_TRUE(key.SetDword("DBState", 0));
  // Replaces the file behind the open key. It uses bare line feeds, unlike the writer, and splits
  // Blob over two lines with a trailing backslash, so both forms have to be readable.
  WriteHostFile(root.Path("Windows/registry.reg"),
                "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Brenik\\QERN]\n"
                "\"DBState\"=dword:00000004\n\"Lang\"=\"2\"\n\"Blob\"=hex:01,02,\\\n  03\n"
                "\"Multi\"=hex(7):41,00,00,00\n; a comment\n\"Broken\"=dword:xyz\n");
  uint32_t v = 0;
  ASSERT_TRUE(key.QueryDword("DBState", v));
  EXPECT_EQ(v, 4u);
  EXPECT_FALSE(key.QueryDword("Lang", v));  // REG_SZ, not a DWORD
  RegValue raw;
  ASSERT_TRUE(key.QueryValue("Blob", raw));
  EXPECT_EQ(raw.type, REG_BINARY);
  EXPECT_EQ(raw.data, (std::vector<uint8_t>{1, 2, 3}));
  // The number in hex(7) comes back as the type, even though the header has no constant for it.
  ASSERT_TRUE(key.QueryValue("Multi", raw));
  EXPECT_EQ(raw.type, 7u);
  // Digits that are not hexadecimal make the value missing, not zero.
  EXPECT_FALSE(key.QueryValue("Broken", raw));
  EXPECT_FALSE(key.QueryValue("Missing", raw));
  ASSERT_TRUE(key.DeleteValue("Lang"));
  EXPECT_FALSE(key.QueryValue("Lang", raw));
  ASSERT_TRUE(key.QueryValue("Blob", raw));  // other values survive a rewrite
}

// Four processes write 25 values each under names of their own. A write puts back the whole file,
// so a process that read it before another's write and stored it afterwards would drop that value;
// all 100 must be there at the end.
TEST(RegistryTest, ConcurrentWritersLoseNothing) {
  ScopedDeviceRoot root;
  RegKey key;
  ASSERT_TRUE(key.OpenOrCreate(DeviceRegistry(), QERN_KEY));
  const int children = 4, writes = 25;
  for (int c = 0; c < children; ++c) {
    pid_t pid = fork();
    if (pid == 0) {
      RegKey k;
      k.OpenOrCreate(DeviceRegistry(), QERN_KEY);
      for (int i = 0; i < writes; ++i) k.SetDword("V" + std::to_string(c) + "_" + std::to_string(i), i);
      // Ends the child here, so that it neither goes on forking and checking nor runs the exit
      // handlers inherited from the parent.
      _exit(0);
    }
  }
  // One wait per child: the checks below hold only once all writers are done.
  for (int c = 0; c < children; ++c) wait(nullptr);
  for (int c = 0; c < children; ++c)
    for (int i = 0; i < writes; ++i) {
      // 99 is outside the written range of 0 to 24, so a variable left untouched cannot pass.
      uint32_t v = 99;
      ASSERT_TRUE(key.QueryDword("V" + std::to_string(c) + "_" + std::to_string(i), v));
      EXPECT_EQ(v, static_cast<uint32_t>(i));
    }
}

TEST(DeviceSettingsTest, CodePageAndLocaleComeFromTheDeviceRegistry) {
  ScopedDeviceRoot root;
  // Nothing is set yet, so these are the fallback values.
  EXPECT_EQ(DeviceCodePage(), 1252);
  EXPECT_EQ(GetLocaleInfo(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL), u".");
  RegKey key;
  ASSERT_TRUE(key.OpenOrCreate(DeviceRegistry(), CODEPAGE_KEY));
  ASSERT_TRUE(key.SetString("ACP", "1251"));
  EXPECT_EQ(DeviceCodePage(), 1251);
  // The text layer caches its code page. Without this call it could go on with 1252, where the
  // byte 0xC0 is U+00C0 and not U+0410.
  ResetAnsiCodePage();
  EXPECT_EQ(AnsiToWide("\xc0"), u"\u0410");  // the text layer follows the device
  ASSERT_TRUE(SetLocaleInfo(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, u","));
  // A value set for the user locale is also what the system locale reports.
  EXPECT_EQ(GetLocaleInfo(LOCALE_SYSTEM_DEFAULT, LOCALE_SDECIMAL), u",");
  EXPECT_EQ(GetLocaleInfo(LOCALE_USER_DEFAULT, LOCALE_SLIST), u",");
  EXPECT_EQ(GetLocaleInfo(LOCALE_USER_DEFAULT, 999), u"");
}

// No line of the file can crash a reader or change another value: lines not
// understood are skipped, and kept as they are when the file is rewritten.
TEST(RegistryTest, BadLinesAreSkippedAndKeptAsTheyAre) {
  ScopedDeviceRoot root;
  const std::string bad[] = {
      "\"A\"=hex(zz):00",
      "\"B\"=hex(123456789abc):00",
      "\"C\"=hex():00",
      "\"D\"=hex(1",
      "\"E\"=dword:123456789",
      "\"F\"=\"unterminated",
      "\"G\"=hex:0",
      "\"H\" value",
      "[",
      "[]",
      "=\"no name\"",
      "; a comment ending in a backslash \\",
  };
  std::string content = "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Brenik\\QERN]\r\n";
  // Follows each bad line with a good one that holds its index: entry 3 is followed by
  // "V3"=dword:00000003. A reader that swallows or misreads the line after a bad one then fails at
  // a known index.
  for (size_t i = 0; i < std::size(bad); ++i) content += bad[i] + FormatA("\r\n\"V%d\"=dword:%08x\r\n", int(i), int(i));
  content += "\"DBState\"=dword:00000004\r\n";
  WriteHostFile(root.Path("Windows/registry.reg"), content);

  RegKey key;
  ASSERT_TRUE(key.Open(DeviceRegistry(), QERN_KEY));
  uint32_t v = 0;
  for (size_t i = 0; i < std::size(bad); ++i) {
    ASSERT_TRUE(key.QueryDword(FormatA("V%d", int(i)), v)) << "the value after " << bad[i];
    EXPECT_EQ(v, i);
  }
  ASSERT_TRUE(key.QueryDword("DBState", v));
  EXPECT_EQ(v, 4u);
  RegValue raw;
  // The remaining four entries have no value name to ask for.
  for (const char* name : {"A", "B", "C", "D", "E", "F", "G", "H"}) EXPECT_FALSE(key.QueryValue(name, raw)) << name;

  // Changing one value sends the whole file through a rewrite, which the bad lines must come out
  // of unchanged.
  ASSERT_TRUE(key.SetDword("DBState", 0));
  const std::string rewritten = ReadHostFile(root.Path("Windows/registry.reg"));
  for (const std::string& line : bad) EXPECT_NE(rewritten.find(line + "\r\n"), std::string::npos) << line;
  ASSERT_TRUE(key.QueryDword("DBState", v));
  EXPECT_EQ(v, 0u);
}

// A hex line that ends in a backslash with nothing after it (the file's last
// line of its key) is kept, and a value written after it stays a value of its
// own instead of running on into that line (found by the registry fuzz
// target: the written value did not read back).
TEST(RegistryTest, AHexLineLeftOpenDoesNotSwallowTheNextValue) {
  ScopedDeviceRoot root;
  // The content stops right after the backslash, without a line break.
  WriteHostFile(root.Path("Windows/registry.reg"),
                "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Brenik\\QERN]\r\n\"Raw\"=hex:00,\\");
  RegKey key;
  ASSERT_TRUE(key.Open(DeviceRegistry(), QERN_KEY));
  ASSERT_TRUE(key.SetString("PathSync", "/srv/sync"));
  ASSERT_TRUE(key.SetDword("DBState", 4));
  // A second key object reads both values back from what the two writes left in the file.
  RegKey again;
  ASSERT_TRUE(again.Open(DeviceRegistry(), QERN_KEY));
  std::string s;
  ASSERT_TRUE(again.QueryString("PathSync", s));
  EXPECT_EQ(s, "/srv/sync");
  uint32_t v = 0;
  ASSERT_TRUE(again.QueryDword("DBState", v));
  EXPECT_EQ(v, 4u);
  EXPECT_NE(ReadHostFile(root.Path("Windows/registry.reg")).find("\"Raw\"=hex:00,\\\r\n"), std::string::npos);
}

// A text holding line breaks is written so that it reads back as itself and
// brings in no value of its own.
TEST(RegistryTest, TextsWithLineBreaksCannotInjectValues) {
  ScopedDeviceRoot root;
  RegKey key;
  ASSERT_TRUE(key.OpenOrCreate(DeviceRegistry(), QERN_KEY));
  ASSERT_TRUE(key.SetDword("DBState", 0));
  // Written unescaped, this text would close its quote after the x, set DBState to 4 and open a
  // key named Other. The checks below look for each of these effects.
  const std::string evil = "x\"\r\n\"DBState\"=dword:00000004\n[HKEY_LOCAL_MACHINE\\Other]\n\"Y\"=\"1";
  ASSERT_TRUE(key.SetString("PathSync", evil));
  ASSERT_TRUE(key.SetString("Plain", "a\\b \"c\""));
  RegKey again;
  ASSERT_TRUE(again.Open(DeviceRegistry(), QERN_KEY));
  std::string s;
  ASSERT_TRUE(again.QueryString("PathSync", s));
  EXPECT_EQ(s, evil);
  ASSERT_TRUE(again.QueryString("Plain", s));
  EXPECT_EQ(s, "a\\b \"c\"");
  uint32_t v = 99;
  ASSERT_TRUE(again.QueryDword("DBState", v));
  EXPECT_EQ(v, 0u);
  EXPECT_FALSE(again.Open(DeviceRegistry(), "HKEY_LOCAL_MACHINE\\Other"));
  // Names and keys have no such form: they are refused.
  EXPECT_FALSE(key.SetDword("Two\nLines", 1));
  RegKey other;
  // This name would end its own header line and begin another one.
  EXPECT_FALSE(other.OpenOrCreate(DeviceRegistry(), "HKEY_LOCAL_MACHINE\\A]\r\n[B"));
}

// A registry file far beyond any sane size is neither read nor replaced.
TEST(RegistryTest, AHugeFileIsRefusedWithAMessage) {
  ScopedDeviceRoot root;
  const std::string log = root.Path("debug.log");
  // Sends the debug log into the root, where the message can be read back at the end.
  setenv("QERN_DEBUG_LOG", log.c_str(), 1);
  std::string content =
      "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Brenik\\QERN]\r\n\"DBState\"=dword:00000004\r\n";
  // Adds 2 << 20 = 2097152 characters, twice the limit of 1048576, as a comment line. The rest is
  // a valid file holding the key, so only the size can make Open fail.
  content += "; " + std::string(2 << 20, 'x') + "\r\n";
  WriteHostFile(root.Path("Windows/registry.reg"), content);
  RegKey key;
  EXPECT_FALSE(key.Open(DeviceRegistry(), QERN_KEY));
  EXPECT_FALSE(key.OpenOrCreate(DeviceRegistry(), QERN_KEY));
  unsetenv("QERN_DEBUG_LOG");
  // OpenOrCreate normally writes a key it cannot find. Equal bytes show that it did not take the
  // unread file for an empty one.
  EXPECT_EQ(ReadHostFile(root.Path("Windows/registry.reg")), content);
  EXPECT_NE(ReadHostFile(log).find("more than the 1048576 a registry file may have"), std::string::npos);
}
