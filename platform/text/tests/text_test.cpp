// Texts of both widths: the formats, code pages and conversions.
#include "platform/text/text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "platform/text/testing/desktop_locale.h"

// Holds the text layer to literal expected results: printf-style formatting in both widths, code
// page and UTF-8 conversion, case-insensitive comparison and OLE dates. The code page tests name
// their page in the call, except the provider test, which replaces the process-wide provider and
// resets it to null at its end. The parameterised suite records what snprintf writes first, then
// switches to a desktop locale and requires FormatA and FormatW to give the same text.
TEST(FormatTest, NarrowFormatsOfTheSystem) {
  // The %lx row expects sixteen f digits for -1L, which holds where long has 64 bits. In a narrow
  // format %S takes a wide argument, a null %s prints (null) and a lone % at the end stays.
  struct Case {
    std::string got, want;
  } cases[] = {
      {FormatA("Line %d: Wrong string length - %d instead of %d", 12, 130, 120),
       "Line 12: Wrong string length - 130 instead of 120"},
      {FormatA("ARR%05d.ARR", 42), "ARR00042.ARR"},
      {FormatA("'%.2f'", 2.5), "'2.50'"},
      {FormatA("'%.2f'", -0.004), "'-0.00'"},
      {FormatA("%ld (%lx)", -1L, -1L), "-1 (ffffffffffffffff)"},
      {FormatA("%04d%02d%02d", 2026, 1, 9), "20260109"},
      {FormatA("%.5s|%-4s|%4s", "abcdefgh", "ab", "cd"), "abcde|ab  |  cd"},
      {FormatA("%S", u"wide"), "wide"},
      {FormatA("%c%%", 'x'), "x%"},
      {FormatA("%*d", 5, 42), "   42"},
      {FormatA("%u %x %X", 4000000000u, 255u, 255u), "4000000000 ff FF"},
      {FormatA("%s", static_cast<const char*>(nullptr)), "(null)"},
      {FormatA("50%"), "50%"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(FormatTest, WideFormatsTakeTheirOwnWidthWithLowerS) {
  EXPECT_EQ(FormatW(u"%s %s", u"Appending array", u"Test"), u"Appending array Test");
  EXPECT_EQ(FormatW(u"%d/%d", 3, 10), u"3/10");
  // In a wide format %S is the one that takes 8-bit text, the reverse of the narrow case.
  EXPECT_EQ(FormatW(u"insert into codetbls ( KOD, NAME ) values( %d, '%S' )", 21, "Towns"),
            u"insert into codetbls ( KOD, NAME ) values( 21, 'Towns' )");
  EXPECT_EQ(FormatW(u"%.50s", u"abc"), u"abc");
  EXPECT_EQ(FormatW(u"%c", u'\u0416'), u"\u0416");
  EXPECT_EQ(FormatW(u"%s\r\n\r\n%s", u"Q", u"C"), u"Q\r\n\r\nC");
}

TEST(CodePageTest, RoundTripThroughCyrillicCodePage) {
  std::u16string word = u"\u041a\u0438\u0457\u0432";  // a town name in Ukrainian
  std::string ansi;
  ASSERT_TRUE(WideToAnsi(word, ansi, 1251));
  EXPECT_EQ(ansi, "\xca\xe8\xbf\xe2");
  EXPECT_EQ(AnsiToWide(ansi, 1251), word);
}

TEST(CodePageTest, CharacterOutsideTheCodePageFailsStrictConversion) {
  std::string ansi;
  int error = 0;
  // Strict conversion reports failure but still fills the output, with a question mark in place of
  // the character that has no byte.
  EXPECT_FALSE(WideToAnsi(u"a\u041ab", ansi, 1252, &error));
  EXPECT_EQ(error, 1113);
  EXPECT_EQ(ansi, "a?b");
  EXPECT_EQ(WideToAnsiLossy(u"\u00e9t\u00e9", 1252), "\xe9t\xe9");
}

TEST(CodePageTest, FirstCharacterOutsideTheCodePage) {
  size_t units = 0;
  // The index counts UTF-16 units from zero: four letters and a space come before U+041A, so it is
  // 5.
  EXPECT_EQ(FindCharacterOutsideCodePage(u"Caf\u00e9 \u041a", &units, 1252), 5u);
  EXPECT_EQ(units, 1u);
  EXPECT_EQ(FindCharacterOutsideCodePage(u"\u041a\u0438\u0457\u0432", &units, 1251), std::u16string::npos);
  EXPECT_EQ(FindCharacterOutsideCodePage(u"ok \U0001F600", &units, 1251), 3u);  // a surrogate pair
  EXPECT_EQ(units, 2u);
  EXPECT_EQ(FindCharacterOutsideCodePage(u"\u0098", &units, 1251), 0u);  // a byte 1251 leaves undefined
}

TEST(CodePageTest, UndefinedBytesKeepTheirValue) {
  // Code page 1252 assigns nothing to 0x81, so the byte comes back as U+0081, while its neighbour
  // 0x80 is assigned and becomes the euro sign.
  EXPECT_EQ(AnsiToWide(std::string("\x81", 1), 1252), std::u16string(1, u'\u0081'));
  EXPECT_EQ(AnsiToWide("\x80", 1252), u"\u20ac");
}

TEST(CodePageTest, ProviderIsAskedOnce) {
  static int asked = 0;
  SetAnsiCodePageProvider([] {
    ++asked;
    return 1251;
  });
  EXPECT_EQ(AnsiCodePage(), 1251);
  EXPECT_EQ(AnsiToWide("\xc0"), u"\u0410");
  EXPECT_EQ(AnsiCodePage(), 1251);
  EXPECT_EQ(asked, 1);
  // Installing a provider has to discard the remembered page, or the next call would still answer
  // 1251.
  SetAnsiCodePageProvider([] { return 99999; });  // unknown: falls back
  EXPECT_EQ(AnsiCodePage(), 1252);
  SetAnsiCodePageProvider(nullptr);
}

TEST(Utf8Test, RoundTrip) {
  std::u16string text = u"Z\u00fcrich \u041a\u0438\u0457\u0432 \U0001F600";
  EXPECT_EQ(Utf8ToWide(WideToUtf8(text)), text);
  EXPECT_EQ(WideToUtf8(u"\u00e9"), "\xc3\xa9");
}

TEST(CaseTest, NoCaseComparison) {
  EXPECT_TRUE(WideEqualsNoCase(u"SURVEY.TMT", u"survey.tmt"));
  // U+0407 lies 80 below its small letter and the other three capitals lie 32 below theirs, so
  // both Cyrillic offsets are exercised.
  EXPECT_TRUE(WideEqualsNoCase(u"\u041a\u0418\u0407\u0412", u"\u043a\u0438\u0457\u0432"));
  EXPECT_TRUE(WideEqualsNoCase(u"\u00c4RGER", u"\u00e4rger"));
  EXPECT_FALSE(WideEqualsNoCase(u"abc", u"abd"));
  EXPECT_TRUE(AnsiEqualsNoCase("Towns", "TOWNS"));
}

TEST(OleDateTest, KnownDates) {
  // Day zero is 30 December 1899. Before it the fraction still counts forward in the day: 29
  // December at 06:00 is day -1 with a quarter, written -1.25.
  struct Case {
    SystemTime time;
    double date;
  } cases[] = {
      {{1899, 12, 30, 0, 0, 0, 0}, 0.0},
      {{2000, 1, 1, 0, 0, 0, 0}, 36526.0},
      {{2000, 1, 1, 12, 0, 0, 0}, 36526.5},
      {{1899, 12, 29, 6, 0, 0, 0}, -1.25},
      {{2026, 12, 18, 9, 45, 5, 0}, 46374.0 + (9 * 3600 + 45 * 60 + 5) / 86400.0},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(SystemTimeToOleDate(c.time), c.date);
    SystemTime back;
    // The last row's 35105/86400 has no exact binary form, so the seconds compared below also
    // check that the way back absorbs the rounding.
    ASSERT_TRUE(OleDateToSystemTime(c.date, back));
    EXPECT_EQ(back.year, c.time.year);
    EXPECT_EQ(back.month, c.time.month);
    EXPECT_EQ(back.day, c.time.day);
    EXPECT_EQ(back.hour, c.time.hour);
    EXPECT_EQ(back.minute, c.time.minute);
    EXPECT_EQ(back.second, c.time.second);
  }
  SystemTime t;
  EXPECT_FALSE(OleDateToSystemTime(1e9, t));
}

// Numbers are written as the C locale writes them, whatever locale the desktop
// gave the process: stored literals and files must not change with it.
class DesktopLocaleFormatTest : public ::testing::TestWithParam<const char*> {};

TEST_P(DesktopLocaleFormatTest, FloatingPointIsWrittenAsInTheCLocale) {
  const char* const formats[] = {"%.2f",    "%f",   "%10.3f", "%-10.1f|", "%+.2f", "% .2f",
                                 "%010.2f", "%.0f", "%#.0f",  "%e",       "%.3E",  "%g",
                                 "%.9g",    "%G",   "%#g",    "%.15g",    "%F",    "%-+12.4e|"};
  const double values[] = {0.0,   -0.0,     2.5,       -0.004,  1234567.891, 1e-5,       123456789012.0,
                           1e300, -1e-300,  0.5,       1.5,     2.5e-7,      16777217.0, 1e100,
                           NAN,   INFINITY, -INFINITY, 999.995, 0.0001,      100000.0,   1e6};
  struct Want {
    std::string format, text;
    double value;
  };
  // Filled before the locale changes, because snprintf follows the current locale and would write
  // a comma afterwards.
  std::vector<Want> wants;
  for (const char* f : formats)
    for (double v : values) {
      // The longest result is 1e300 under %f: 301 digits, the point and six decimals, 308
      // characters.
      char buffer[512];
      std::snprintf(buffer, sizeof buffer, f, v);
      wants.push_back({f, buffer, v});
    }
  ScopedDesktopLocale locale(GetParam());
  if (!locale.Available()) GTEST_SKIP() << GetParam() << " is not installed";
  char probe[16];
  // Proves that the switch took effect; under a locale with a point the comparisons below would
  // show nothing.
  std::snprintf(probe, sizeof probe, "%.1f", 0.5);
  ASSERT_STREQ(probe, "0,5") << "the locale writes a comma";
  for (const Want& w : wants) {
    EXPECT_EQ(FormatA(w.format.c_str(), w.value), w.text) << w.format << " of " << w.value;
    EXPECT_EQ(FormatW(Utf8ToWide(w.format).c_str(), w.value), Utf8ToWide(w.text)) << w.format;
  }
}

INSTANTIATE_TEST_SUITE_P(Locales, DesktopLocaleFormatTest, ::testing::ValuesIn(DesktopLocales));
