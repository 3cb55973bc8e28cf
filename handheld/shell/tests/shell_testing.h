// Test support for the shell: the real windows on Qt's offscreen platform, a
// fresh device with its database, a scripted user, and the application
// started as the entry point starts it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "handheld/base/language.h"
#include "handheld/base/resource_ids.h"
#include "handheld/shell/app.h"
#include "handheld/store/schema.h"
#include "handheld/store/testing/store_testing.h"
#include "handheld/ui/testing/window_test.h"
#include "handheld/ui/uiutil.h"
#include "platform/registry/registry.h"
#include "platform/ui/scripted_user.h"
#include "platform/ui/testing/offscreen.h"

inline void EnsureShell() {
  static bool done = false;
  if (done) return;
  done = true;
  InitOffscreenUi();
  RegisterShellDialogs();
}

inline std::string Narrow(const std::u16string& s) { return WideToUtf8(s); }

class ShellTest : public HandheldWindowTest {
 protected:
  void SetUp() override {
    EnsureShell();
    HandheldWindowTest::SetUp();
    SetLanguageFolder(QERN_LANG_DIR);
    CurrentDbState = 0;
  }
  void TearDown() override {
    if (IsWindow(MainDialog)) DestroyWindow(MainDialog);
    if (IsWindow(MainWindow)) DestroyWindow(MainWindow);
    MainDialog = MainWindow = EntryDialog = nullptr;
    PumpMessages();
    ClearQuitMessage();
    FreeLanguage();
    SetInputPanelState(false);
    HandheldWindowTest::TearDown();
  }

  // Rows of the handheld's own tables.
  void AddTemplate(int kod, const std::string& name) {
    ASSERT_TRUE(device->Exec("insert into passports values (" + std::to_string(kod) + ", '" + name + "', 0)"));
  }
  void AddArray(int passKod, int kod, const std::string& name) {
    ASSERT_TRUE(device->Exec("insert into arrays values (" + std::to_string(passKod) + ", " + std::to_string(kod) +
                             ", '" + name + "')"));
  }
  void AddQuestionnaire(int arrayKod, int kod) {
    ASSERT_TRUE(device->Exec("insert into anketa (kod, array_kod, pass_kod, status) values (" + std::to_string(kod) +
                             ", " + std::to_string(arrayKod) + ", 1, 0)"));
  }
  std::vector<std::string> ArrayNames() const { return device->Rows("select name from arrays order by name"); }

  static void SetRegistryDword(const char* name, uint32_t value) {
    RegKey key;
    ASSERT_TRUE(key.OpenOrCreate(DeviceRegistry(), QERN_KEY));
    ASSERT_TRUE(key.SetDword(name, value));
  }
  static int RegistryDword(const char* name) {
    RegKey key;
    uint32_t value = 0;
    if (!key.Open(DeviceRegistry(), QERN_KEY) || !key.QueryDword(name, value)) return -1;
    return static_cast<int>(value);
  }

  // The entry point's steps from the main window on, then the posted main dialog.
  void StartApp() {
    ASSERT_TRUE(InitInstance());
    PumpMessages();
    ASSERT_NE(MainDialog, nullptr);
  }
  ScriptedDialog Main() const { return ScriptedDialog(dynamic_cast<Dialog*>(MainDialog)); }

  // The main dialog's buttons that are shown, in window order.
  std::vector<int> ShownButtons() const {
    std::vector<int> shown;
    for (Window* c : MainDialog->Children())
      if (c->ClassName() == u"BUTTON" && c->IsVisible()) shown.push_back(c->Id());
    return shown;
  }
};

// The buttons of dialog 105 in window order.
inline const std::vector<int> kOnlySynchCreateQuit = {IDC_SYNCH, IDC_CREATE, IDC_QUIT};
inline const std::vector<int> kAllButtons = {IDC_SYNCH, IDC_CREATE, IDC_APPEND, IDC_EDIT, IDC_VIEW,
                                             IDC_COPY,  IDC_RENAME, IDC_DELETE, IDC_QUIT};
inline const std::vector<int> kSynchQuit = {IDC_SYNCH, IDC_QUIT};
