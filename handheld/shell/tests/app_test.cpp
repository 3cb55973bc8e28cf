// The main window and its menu bar, Preferences and About, the locale step,
// and every dialog and menu in every language.
#include <cstdio>
#include <regex>

#include "handheld/base/settings.h"
#include "handheld/base/strings.h"
#include "handheld/shell/tests/shell_testing.h"
#include "handheld/ui/dialogs.h"
#include "platform/registry/device_settings.h"

namespace {

class AppTest : public ShellTest {};

TEST_F(AppTest, MainWindowMenuBarAndSingleCopy) {
  StartApp();
  EXPECT_EQ(MainWindow->ClassName(), u"QERN_CLASS");
  EXPECT_EQ(MainWindow->Text(), u"Brenik QERN");
  EXPECT_EQ(MainWindow->WindowRect(), (Rect{0, 0, 240, 294}));  // 26 pixels left for the menu bar
  ASSERT_NE(MenuBar, nullptr);
  EXPECT_EQ(MenuBar->ScreenRect(), (Rect{0, 294, 240, 320}));
  EXPECT_EQ(MainDialog->WindowRect(), (Rect{0, 0, 240, 294}));
  auto* bar = dynamic_cast<MenuBarWindow*>(MenuBar);
  ASSERT_NE(bar, nullptr);
  int command = 0;
  std::u16string text;
  ASSERT_TRUE(bar->GetButton(0, command, text));
  EXPECT_EQ(command, IDM_ABOUT);
  EXPECT_EQ(text, u"About");
  ASSERT_TRUE(bar->GetButton(1, command, text));
  EXPECT_EQ(command, IDM_OPTIONS);
  EXPECT_EQ(text, u"Options");
  MenuItemKind kind;
  ASSERT_TRUE(bar->GetMenuItem(IDM_OPTIONS, 0, kind, text));
  EXPECT_EQ(text, u"Preferences...");
  EXPECT_EQ(GetActiveWindow(), MainDialog);
  // A second start in the same session finds the first and stops.
  EXPECT_FALSE(InitInstance());
}

TEST_F(AppTest, AboutShowsTheVersionAndGivesTheActivationBack) {
  StartApp();
  auto* bar = dynamic_cast<MenuBarWindow*>(MenuBar);
  SetInputPanelState(true);
  user->OnDialog(IDD_ABOUT, [](ScriptedDialog& d) {
    EXPECT_EQ(d.Title(), u"About Brenik QERN");
    EXPECT_EQ(d.Text(IDC_VERSION), u"Brenik QERN Version 1.2.2");
    EXPECT_FALSE(InputPanelState());  // the shell sized it with the panel down
    EXPECT_EQ(d.dialog().WindowRect(), WorkArea());
    d.Close();  // ignored: only OK closes it
    EXPECT_TRUE(d.IsOpen());
    // The bar takes no tap meanwhile: nothing stacks over About.
    auto* menu = dynamic_cast<MenuBarWindow*>(MenuBar);
    menu->UserChoose(IDM_PREFERENCES);
    menu->UserPress(0);
    EXPECT_FALSE(MenuBar->AcceptsInput());
    d.Press(IDOK);
  });
  bar->UserPress(0);
  EXPECT_EQ(user->dialogsOpened, std::vector<int>{IDD_ABOUT});
  EXPECT_TRUE(MenuBar->AcceptsInput());
  EXPECT_EQ(GetActiveWindow(), MainDialog);

  // While a questionnaire is being entered, that dialog is activated again.
  Dialog* entry = CreateDialogParam(IDD_ARRAY_NAME, MainDialog, std::make_unique<Dialog>(), 0);
  ASSERT_NE(entry, nullptr);
  EntryDialog = entry;
  SetActiveWindow(MainDialog);
  user->OnDialog(IDD_ABOUT, [](ScriptedDialog& d) { d.Press(IDOK); });
  bar->UserPress(0);
  EXPECT_EQ(GetActiveWindow(), entry);
  EntryDialog = nullptr;
  DestroyWindow(entry);
}

TEST_F(AppTest, PreferencesKeepsOrStoresTheSetting) {
  SetRegistryDword("ConfirmNewAnketa", 5);
  ReadConfirmSetting();
  EXPECT_EQ(ConfirmNewAnketa, 5);
  StartApp();
  auto* bar = dynamic_cast<MenuBarWindow*>(MenuBar);
  SetInputPanelState(true);
  user->OnDialog(IDD_PREFERENCES, [](ScriptedDialog& d) {
    EXPECT_EQ(d.Title(), u"Preferences");
    EXPECT_EQ(d.Text(IDC_CONFIRM_NEW), u"Confirm new questionnaire");
    EXPECT_EQ(d.Text(IDOK), u"OK");
    EXPECT_EQ(d.Text(IDCANCEL), u"Cancel");
    EXPECT_FALSE(InputPanelState());  // the first activation put it down
    EXPECT_TRUE(d.IsChecked(IDC_CONFIRM_NEW));
    // Modal: the main dialog behind takes no tap while it is open.
    EXPECT_FALSE(MainDialog->AcceptsInput());
    d.SetCheck(IDC_CONFIRM_NEW, false);
    d.Press(IDCANCEL);
  });
  bar->UserChoose(IDM_PREFERENCES);
  EXPECT_EQ(ConfirmNewAnketa, 5);
  EXPECT_EQ(RegistryDword("ConfirmNewAnketa"), 5);

  user->OnDialog(IDD_PREFERENCES, [](ScriptedDialog& d) {
    d.SetCheck(IDC_CONFIRM_NEW, false);
    d.Press(IDOK);
  });
  bar->UserChoose(IDM_PREFERENCES);
  EXPECT_EQ(ConfirmNewAnketa, 0);
  EXPECT_EQ(RegistryDword("ConfirmNewAnketa"), 0);

  user->OnDialog(IDD_PREFERENCES, [](ScriptedDialog& d) {
    EXPECT_FALSE(d.IsChecked(IDC_CONFIRM_NEW));
    d.SetCheck(IDC_CONFIRM_NEW, true);
    d.Press(IDOK);
  });
  bar->UserChoose(IDM_PREFERENCES);
  EXPECT_EQ(RegistryDword("ConfirmNewAnketa"), 1);
  EXPECT_EQ(GetActiveWindow(), MainDialog);
}

// A registry file too large to be read is neither read nor replaced; the
// user learns why the settings are the defaults, and nothing else is asked.
TEST_F(AppTest, ASettingsFileTooLargeToReadIsToldAtStart) {
  WarnWhenTheSettingsCannotBeRead();
  EXPECT_TRUE(user->boxes.empty());
  const std::string path = DeviceRegistry().path();
  WriteHostFile(path, "REGEDIT4\r\n\r\n; " + std::string(1100000, 'x') + "\r\n");
  WarnWhenTheSettingsCannotBeRead();
  ASSERT_EQ(user->boxes.size(), 1u);
  EXPECT_EQ(user->boxes[0].caption, u"Warning");
  EXPECT_NE(user->boxes[0].text.find(Utf8ToWide(path)), std::u16string::npos);
  EXPECT_NE(user->boxes[0].text.find(u"too large to be read"), std::u16string::npos);
}

TEST_F(AppTest, DecimalSeparatorForcedOnlyWhenItIsNotAPoint) {
  SetLocaleInfo(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, u",");
  SetLocaleInfo(LOCALE_USER_DEFAULT, LOCALE_STHOUSAND, u".");
  SetLocaleInfo(LOCALE_USER_DEFAULT, LOCALE_SLIST, u";");
  AdjustDecimalSeparator();
  EXPECT_EQ(GetLocaleInfo(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL), u".");
  EXPECT_EQ(GetLocaleInfo(LOCALE_USER_DEFAULT, LOCALE_STHOUSAND), u",");
  EXPECT_EQ(GetLocaleInfo(LOCALE_USER_DEFAULT, LOCALE_SLIST), u",");
  SetLocaleInfo(LOCALE_USER_DEFAULT, LOCALE_STHOUSAND, u" ");
  SetLocaleInfo(LOCALE_USER_DEFAULT, LOCALE_SLIST, u";");
  AdjustDecimalSeparator();
  EXPECT_EQ(GetLocaleInfo(LOCALE_USER_DEFAULT, LOCALE_STHOUSAND), u" ");
  EXPECT_EQ(GetLocaleInfo(LOCALE_USER_DEFAULT, LOCALE_SLIST), u";");
}

// The expected look of a resource text: the file's entry for its prefix, or
// the text without its prefix.
bool PrefixKey(const std::u16string& text, int section, uint32_t& key) {
  static const std::regex prefix(R"(^([1-9][0-9]{0,9})>)");
  std::smatch m;
  const std::string narrow = Narrow(text);
  if (!std::regex_search(narrow, m, prefix)) return false;
  const unsigned long n = std::stoul(m[1].str());
  key = n < 1000 ? static_cast<uint32_t>(section * 1000 + n) : static_cast<uint32_t>(n);
  return true;
}

std::u16string EntryText(uint32_t key) {
  const LanguageEntry* e = FindLanguageEntry(key);
  return e ? std::u16string(e->text, static_cast<size_t>(e->length)) : std::u16string();
}

class LanguageTest : public ShellTest, public ::testing::WithParamInterface<int> {};

// Every dialog and the menu bar show the language's texts; without a
// language file every prefix is gone.
TEST_P(LanguageTest, EveryDialogAndTheMenuBar) {
  const int language = GetParam();
  if (language > 0) {
    ASSERT_TRUE(LoadLanguage(language));
  }
  for (const DialogTemplate& t : DialogResources()) {
    SCOPED_TRACE("dialog " + std::to_string(t.id));
    user->OnDialog(t.id, [&](ScriptedDialog& d) {
      LocalizeDialog(&d.dialog(), t.id);
      std::vector<std::pair<std::u16string, std::u16string>> checks;  // resource text, shown text
      checks.push_back({t.title, d.Title()});
      for (const ControlTemplate& c : t.controls)
        if (c.kind == ControlClass::Button || c.kind == ControlClass::Static) checks.push_back({c.text, d.Text(c.id)});
      for (const auto& [resource, shown] : checks) {
        uint32_t key = 0;
        if (!PrefixKey(resource, t.id, key)) {
          EXPECT_EQ(shown, resource);
          continue;
        }
        if (language > 0) {
          EXPECT_NE(FindLanguageEntry(key), nullptr) << "no entry " << key << " in language " << language;
          EXPECT_EQ(shown, EntryText(key)) << key;
        } else {
          EXPECT_EQ(shown, resource.substr(resource.find(u'>') + 1));
        }
      }
      d.dialog().EndDialog(0);
    });
    DialogBoxParam(t.id, nullptr, std::make_unique<Dialog>(), 0);
  }
  // The menu bar as the main window makes it.
  StartApp();
  auto* bar = dynamic_cast<MenuBarWindow*>(MenuBar);
  int command = 0;
  std::u16string about, options, preferences;
  MenuItemKind kind;
  ASSERT_TRUE(bar->GetButton(0, command, about));
  ASSERT_TRUE(bar->GetButton(1, command, options));
  ASSERT_TRUE(bar->GetMenuItem(IDM_OPTIONS, 0, kind, preferences));
  if (language > 0) {
    EXPECT_EQ(about, EntryText(100001));
    EXPECT_EQ(options, EntryText(100002));
    EXPECT_EQ(preferences, EntryText(100003));
    EXPECT_FALSE(about.empty());
  } else {
    EXPECT_EQ(about, u"About");
    EXPECT_EQ(options, u"Options");
    EXPECT_EQ(preferences, u"Preferences...");
  }
  EXPECT_EQ(MainWindow->Text(), u"Brenik QERN");  // the title is never translated
}

INSTANTIATE_TEST_SUITE_P(Languages, LanguageTest, ::testing::Values(0, 1, 2, 3, 4));

// Every string-table text the program shows has its translation, and the
// files are UTF-16LE without a byte-order mark.
TEST_F(ShellTest, LanguageFilesAreCompleteAndWellFormed) {
  for (int language = 1; language <= 4; ++language) {
    SCOPED_TRACE(LanguageFileName(language));
    const std::string bytes = ReadHostFile(std::string(QERN_LANG_DIR) + "/" + LanguageFileName(language));
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes.size() % 2, 0u);
    EXPECT_FALSE(static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE);
    ASSERT_TRUE(LoadLanguage(language));
    for (int id : ResourceStringIds()) {
      if (id == IDS_TITLE || id == IDS_ABOUT || id == IDS_OPTIONS) continue;  // not through the file
      EXPECT_NE(FindLanguageEntry(static_cast<uint32_t>(id)), nullptr) << id;
    }
    // Texts with their own line break keep it.
    EXPECT_NE(EntryText(IDS_SYNCH_QUESTION).find(u'\n'), std::u16string::npos);
    EXPECT_NE(EntryText(IDS_DATABASE_OBSOLETE).find(u'\n'), std::u16string::npos);
  }
  // A few that a speaker of the language would recognise.
  ASSERT_TRUE(LoadLanguage(LANG_GERMAN));
  EXPECT_EQ(TranslateCaption(IDD_MAIN, u"3>Create"), u"Erstellen");
  ASSERT_TRUE(LoadLanguage(LANG_RUSSIAN));
  EXPECT_EQ(TranslateCaption(IDD_MAIN, u"9>Delete"), u"Удалить");
  ASSERT_TRUE(LoadLanguage(LANG_UKRAINIAN));
  EXPECT_EQ(TranslateCaption(IDD_MAIN, u"9>Delete"), u"Видалити");
  ASSERT_TRUE(LoadLanguage(LANG_ENGLISH));
  EXPECT_EQ(LoadText(IDS_OUT_OF_INTERVALS, 500), u"The number does not fit into the intervals: %s");
  FreeLanguage();
  EXPECT_EQ(LoadText(IDS_OUT_OF_INTERVALS, 500), u"The number does not fit into the intervals: %s");
}

TEST_F(ShellTest, AboutWithATranslatedVersionLabel) {
  ASSERT_TRUE(LoadLanguage(LANG_GERMAN));
  user->OnDialog(IDD_ABOUT, [](ScriptedDialog& d) {
    EXPECT_EQ(d.Text(IDC_VERSION), EntryText(103002) + u" 1.2.2");
    d.Press(IDOK);
  });
  EXPECT_EQ(DialogBoxParam(IDD_ABOUT, nullptr, 0), 1);
}

TEST_F(ShellTest, ProgressWindowAndLogViewerWithNothingToShow) {
  WindowHandle progress = ShowProgressWindow(nullptr, IDS_IMPORTING_TEMPLATES);
  ASSERT_NE(progress, nullptr);
  EXPECT_EQ(GetDlgItemText(progress, IDC_PROGRESS_TEXT), u"Importing new templates...");
  SetProgressText(IDS_EXPORTING_ARRAYS);
  EXPECT_EQ(GetDlgItemText(progress, IDC_PROGRESS_TEXT), u"Exporting arrays...");
  SetProgressText(0);
  EXPECT_EQ(GetDlgItemText(progress, IDC_PROGRESS_TEXT), u"");
  // Only one at a time.
  WindowHandle second = ShowProgressWindow(nullptr, 0);
  EXPECT_FALSE(IsWindow(progress));
  CloseProgressWindow();
  EXPECT_FALSE(IsWindow(second));
  EXPECT_EQ(ProgressWindow(), nullptr);
  SetProgressText(IDS_SYNCHRONIZING);  // harmless without a window

  // A log that this run has not written to opens no viewer window.
  EXPECT_EQ(DialogBoxParam(IDD_LOG_VIEWER, nullptr, 0), 0);
  EXPECT_TRUE(user->dialogsOpened.empty());
}

}  // namespace
