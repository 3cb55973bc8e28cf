// Test support for the handheld's windows: a fresh device with its database,
// the Qt host installed, a scripted user who answers the boxes and dialogs,
// and the language file unloaded; afterwards the user must have met nothing
// unexpected. The fixtures of the entry dialogs and of the shell stand on it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "handheld/base/language.h"
#include "handheld/store/testing/store_testing.h"
#include "platform/ui/scripted_user.h"
#include "platform/ui/ui.h"

class HandheldWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    device = std::make_unique<TestDevice>(true);
    InstallUiHost(&QtHost());
    user = std::make_unique<ScriptedUser>();
    FreeLanguage();
  }
  void TearDown() override {
    EXPECT_TRUE(user->problems.empty()) << Problems();
    user.reset();
    device.reset();
  }

  std::string Problems() const {
    std::string all;
    for (const auto& p : user->problems) all += p + "\n";
    return all;
  }

 public:
  std::unique_ptr<TestDevice> device;
  std::unique_ptr<ScriptedUser> user;
};
