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
  bool existed = true;
  ASSERT_TRUE(key.OpenOrCreate(DeviceRegistry(), QERN_KEY, &existed));
  EXPECT_FALSE(existed);
  ASSERT_TRUE(key.OpenOrCreate(DeviceRegistry(), "hkey_local_machine\\SOFTWARE\\brenik\\qern", &existed));
  EXPECT_TRUE(existed);
  // A parent of an existing key exists too.
  EXPECT_TRUE(key.Open(DeviceRegistry(), "HKEY_LOCAL_MACHINE\\Software\\Brenik"));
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
  EXPECT_FALSE(std::filesystem::exists(root.Path("Windows/registry.reg.tmp." + std::to_string(getpid()))));
}

TEST(RegistryTest, ValuesSetFromOutsideAreSeenAtOnceWithTheirTypes) {
  ScopedDeviceRoot root;
  RegKey key;
  ASSERT_TRUE(key.OpenOrCreate(DeviceRegistry(), QERN_KEY));
  ASSERT_TRUE(key.SetDword("DBState", 0));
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
  ASSERT_TRUE(key.QueryValue("Multi", raw));
  EXPECT_EQ(raw.type, 7u);
  EXPECT_FALSE(key.QueryValue("Broken", raw));
  EXPECT_FALSE(key.QueryValue("Missing", raw));
  ASSERT_TRUE(key.DeleteValue("Lang"));
  EXPECT_FALSE(key.QueryValue("Lang", raw));
  ASSERT_TRUE(key.QueryValue("Blob", raw));  // other values survive a rewrite
}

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
      _exit(0);
    }
  }
  for (int c = 0; c < children; ++c) wait(nullptr);
  for (int c = 0; c < children; ++c)
    for (int i = 0; i < writes; ++i) {
      uint32_t v = 99;
      ASSERT_TRUE(key.QueryDword("V" + std::to_string(c) + "_" + std::to_string(i), v));
      EXPECT_EQ(v, static_cast<uint32_t>(i));
    }
}

TEST(DeviceSettingsTest, CodePageAndLocaleComeFromTheDeviceRegistry) {
  ScopedDeviceRoot root;
  EXPECT_EQ(DeviceCodePage(), 1252);
  EXPECT_EQ(GetLocaleInfo(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL), u".");
  RegKey key;
  ASSERT_TRUE(key.OpenOrCreate(DeviceRegistry(), CODEPAGE_KEY));
  ASSERT_TRUE(key.SetString("ACP", "1251"));
  EXPECT_EQ(DeviceCodePage(), 1251);
  ResetAnsiCodePage();
  EXPECT_EQ(AnsiToWide("\xc0"), u"\u0410");  // the text layer follows the device
  ASSERT_TRUE(SetLocaleInfo(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, u","));
  EXPECT_EQ(GetLocaleInfo(LOCALE_SYSTEM_DEFAULT, LOCALE_SDECIMAL), u",");
  EXPECT_EQ(GetLocaleInfo(LOCALE_USER_DEFAULT, LOCALE_SLIST), u",");
  EXPECT_EQ(GetLocaleInfo(LOCALE_USER_DEFAULT, 999), u"");
}
