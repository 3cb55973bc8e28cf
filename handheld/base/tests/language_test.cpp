// The language file as its format says, the lookups, and the settings.
#include "handheld/base/language.h"

#include <gtest/gtest.h>

#include <string>

#include "handheld/base/base.h"
#include "handheld/base/ids.h"
#include "handheld/base/settings.h"
#include "platform/device/testing/scoped_root.h"
#include "platform/registry/registry.h"
#include "platform/text/text.h"

namespace {

std::string Utf16le(const std::u16string& text) {
  std::string bytes;
  for (char16_t c : text) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  return bytes;
}

class LanguageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FreeLanguage();
    SetLanguageFolder(root.Path("program"));
  }
  void TearDown() override {
    FreeLanguage();
    SetLanguageFolder("");
  }
  // Writes the German file and loads it.
  void Load(const std::u16string& text, const std::string& extra = "") {
    WriteHostFile(root.Path("program/german.ini"), Utf16le(text) + extra);
    ASSERT_TRUE(LoadLanguage(LANG_GERMAN));
  }
  static std::u16string Entry(uint32_t key) {
    const LanguageEntry* e = FindLanguageEntry(key);
    return e ? std::u16string(e->text, static_cast<size_t>(e->length)) : u"<none>";
  }
  ScopedDeviceRoot root;
};

TEST_F(LanguageTest, WithoutAFileEveryPrefixGoes) {
  EXPECT_FALSE(LoadLanguage(LANG_GERMAN));  // no such file
  EXPECT_EQ(CurrentLanguage(), -1);
  EXPECT_FALSE(LoadLanguage(7));
  EXPECT_EQ(CurrentLanguage(), -1);
  struct Case {
    const char16_t* in;
    const char16_t* out;
  };
  for (const Case& c :
       {Case{u"3>Create", u"Create"}, Case{u"1001>OK", u"OK"}, Case{u"1>Errors", u"Errors"}, Case{u"OK", u"OK"},
        Case{u"X", u"X"}, Case{u"|<", u"|<"}, Case{u">|", u">|"}, Case{u"abc>def", u"def"}, Case{u"0>text", u"text"},
        Case{u"", u""}, Case{u"1234567890>ten", u"ten"}, Case{u"12345678901>eleven", u"12345678901>eleven"}}) {
    EXPECT_EQ(TranslateCaption(IDD_MAIN, c.in), c.out) << WideToUtf8(c.in);
  }
  EXPECT_EQ(LoadText(IDS_ERROR, 100), u"Error");  // the string table
}

TEST_F(LanguageTest, LinesAsTheFormatSays) {
  Load(
      u"; a comment=with an equals sign\r\n"
      u"[Main dialog]\r\n"
      u"105003=Erstellen\n"
      u"\r\n\r\n"
      u"  111001  =\tAntwort:\r"
      u"1001 = \"Ja\" trailing ignored\r\n"
      u"105 003=split\r\n"
      u"105004a=letters\r\n"
      u"0=zero\r\n"
      u"-5=negative\r\n"
      u"99999999999=too large\r\n"
      u"no equals sign here\r\n"
      u"40045=\"Line one\\nLine two\"\r\n"
      u"40046=\"a\\\"b\\\\c\\qd\\t\\a\\r\r\n"
      u"40047=\"ends with a backslash\\\r\n"
      u"40048=keeps blanks   \r\n"
      u"40049=\r\n" +
          std::u16string(48, u' ') + u"7=key text too long\r\n" + std::u16string(46, u' ') +
          u"8=just fits\r\n"
          u"40050=last line without an end",
      "\x01");  // an odd last byte is ignored
  EXPECT_EQ(Entry(105003), u"Erstellen");
  EXPECT_EQ(Entry(111001), u"Antwort:");
  EXPECT_EQ(Entry(1001), u"Ja");
  EXPECT_EQ(Entry(105), u"<none>");
  EXPECT_EQ(Entry(105004), u"<none>");
  EXPECT_EQ(Entry(0), u"<none>");
  EXPECT_EQ(Entry(40045), u"Line one\nLine two");
  EXPECT_EQ(Entry(40046), u"a\"b\\cqd\t\a\r");  // unterminated: to the end of the line
  EXPECT_EQ(Entry(40047), u"ends with a backslash");
  EXPECT_EQ(Entry(40048), u"keeps blanks   ");
  EXPECT_EQ(Entry(40049), u"");
  EXPECT_EQ(Entry(7), u"<none>");
  EXPECT_EQ(Entry(8), u"just fits");
  EXPECT_EQ(Entry(40050), u"last line without an end");
  EXPECT_EQ(LanguageEntryCount(), 10);
  // Sorted by key.
  for (int i = 1; i < LanguageEntryCount(); ++i) EXPECT_LT(LanguageTable()[i - 1].key, LanguageTable()[i].key);
}

TEST_F(LanguageTest, LookupsThroughTheTable) {
  Load(u"105003=Erstellen\r\n1001=Ja\r\n111001=Antwort:\r\n1=Eins\r\n40013=Fehler\r\n40014=Eine lange Meldung\r\n");
  EXPECT_EQ(TranslateCaption(IDD_MAIN, u"3>Create"), u"Erstellen");
  EXPECT_EQ(TranslateCaption(IDD_MAIN, u"4>Append"), u"Append");      // no entry: the resource without prefix
  EXPECT_EQ(TranslateCaption(IDD_ARRAY_NAME, u"1001>OK"), u"Ja");     // shared by every dialog
  EXPECT_EQ(TranslateCaption(IDD_ENTRY, u"1>Answer:"), u"Antwort:");  // 111001, not 1
  EXPECT_EQ(TranslateCaption(IDD_MAIN, u"abc>def"), u"def");
  EXPECT_EQ(TranslateCaption(IDD_MAIN, u"0>text"), u"text");
  // In place, cut to the buffer.
  char16_t buffer[6] = u"3>Cre";
  EXPECT_EQ(TranslateCaption(IDD_MAIN, buffer, 6), 5);
  EXPECT_EQ(std::u16string(buffer), u"Erste");
  // LoadText: the file first, then the string table.
  EXPECT_EQ(LoadText(IDS_ERROR, 100), u"Fehler");
  EXPECT_EQ(LoadText(IDS_WARNING, 100), u"Warning");
  char16_t one[1] = {u'x'};
  EXPECT_EQ(LoadText(IDS_ERROR, one, 1), 0);
  EXPECT_EQ(one[0], u'\0');
  char16_t five[5];
  EXPECT_EQ(LoadText(IDS_SELECT_ONE_TEMPLATE, five, 5), 4);
  EXPECT_EQ(std::u16string(five), u"Eine");
  // The resource text stays reachable whatever the file says.
  char16_t title[100];
  LoadResourceText(IDS_ERROR, title, 100);
  EXPECT_EQ(std::u16string(title), u"Error");
}

// A translated text with places to fill is never a printf format: a file
// whose text has other places than the program's, or none, or more, still
// gives a plain text.
TEST_F(LanguageTest, FilledTextsTakeTheirValuesInOrderWhateverTheFileSays) {
  Load(u"40401=Fragebögen: %d\r\n40405=%s %s %n 100%% %x\r\n40406=Keine Zahl\r\n");
  EXPECT_EQ(LoadTextFilled(IDS_QUESTIONNAIRE_COUNT, {u"12"}), u"Fragebögen: 12");
  EXPECT_EQ(LoadTextFilled(IDS_IMPORT_SUMMARY, {u"a"}), u"a  %n 100% %x");
  EXPECT_EQ(LoadTextFilled(IDS_SYNCH_SUMMARY, {u"1", u"2"}), u"Keine Zahl");
  FreeLanguage();
  EXPECT_EQ(LoadTextFilled(IDS_IMPORT_SUMMARY, {u"2", u"1"}), u"Templates imported: 2\nClassifiers imported: 1");
}

TEST_F(LanguageTest, TableLimitsAndReloading) {
  std::u16string text;
  for (int i = 1; i <= 1200; ++i) text += Utf8ToWide(std::to_string(i) + "=Text " + std::to_string(i) + "\r\n");
  Load(text);
  EXPECT_EQ(LanguageEntryCount(), MaxLanguageEntries);  // the rest is ignored, nothing overrun
  EXPECT_EQ(Entry(1000), u"Text 1000");
  EXPECT_EQ(Entry(1001), u"<none>");
  // A second load frees the first; an empty file is still a loaded language.
  Load(u"");
  EXPECT_EQ(CurrentLanguage(), LANG_GERMAN);
  EXPECT_EQ(LanguageEntryCount(), 0);
  EXPECT_EQ(TranslateCaption(IDD_MAIN, u"3>Create"), u"Create");
  FreeLanguage();
  FreeLanguage();
  EXPECT_EQ(CurrentLanguage(), 0);
  // A byte-order mark stays the first character of the first line.
  Load(std::u16string(1, u'\xFEFF') + u"105003=Erstellen\r\n105004=Anfügen\r\n");
  EXPECT_EQ(Entry(105003), u"<none>");
  EXPECT_EQ(Entry(105004), u"Anfügen");
}

TEST_F(LanguageTest, SettingsInTheRegistry) {
  EXPECT_EQ(ReadLanguageSetting(), -1);  // no key
  ConfirmNewAnketa = 0;
  ReadConfirmSetting();  // first start: the key is made, the flag is 1
  EXPECT_EQ(ConfirmNewAnketa, 1);
  RegKey key;
  ASSERT_TRUE(key.Open(DeviceRegistry(), QERN_KEY));
  EXPECT_EQ(ReadLanguageSetting(), -1);  // key, but no Lang
  ASSERT_TRUE(key.SetString("Lang", "2"));
  EXPECT_EQ(ReadLanguageSetting(), -1);  // not a DWORD
  ASSERT_TRUE(key.SetDword("Lang", 3));
  EXPECT_EQ(ReadLanguageSetting(), 3);

  ASSERT_TRUE(key.SetDword("ConfirmNewAnketa", 5));
  ReadConfirmSetting();
  EXPECT_EQ(ConfirmNewAnketa, 5);
  ASSERT_TRUE(key.SetString("ConfirmNewAnketa", "0"));
  ReadConfirmSetting();
  EXPECT_EQ(ConfirmNewAnketa, 1);  // the wrong type is ignored
  WriteConfirmSetting(0);
  EXPECT_EQ(ConfirmNewAnketa, 0);
  uint32_t value = 9;
  ASSERT_TRUE(key.QueryDword("ConfirmNewAnketa", value));
  EXPECT_EQ(value, 0u);
}

}  // namespace
