// Test support for the entry dialogs: the real windows on Qt's offscreen
// platform, a fresh device whose templates and classifiers come in through
// the ordinary import, a scripted user, and the entry dialog opened as the
// main dialog opens it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "exchange/classifier_writer.h"
#include "exchange/definitions.h"
#include "exchange/template_writer.h"
#include "exchange/testing/definition_parts.h"
#include "handheld/base/language.h"
#include "handheld/base/resource_ids.h"
#include "handheld/base/settings.h"
#include "handheld/engine/questionnaire.h"
#include "handheld/entry/dialogs.h"
#include "handheld/shell/testing/handover_report_testing.h"
#include "handheld/store/arrays.h"
#include "handheld/store/schema.h"
#include "handheld/store/testing/store_testing.h"
#include "handheld/sync/import.h"
#include "handheld/sync/template_file.h"
#include "handheld/ui/testing/window_test.h"
#include "handheld/ui/uiutil.h"
#include "platform/text/text.h"
#include "platform/ui/scripted_user.h"
#include "platform/ui/testing/offscreen.h"

namespace dialogtest {

using Texts = std::vector<std::u16string>;

inline void EnsureUi() {
  static bool done = false;
  if (done) return;
  done = true;
  InitOffscreenUi();
  RegisterHandheldUi();
  RegisterEntryDialogs();
}

inline exchange::QuestionDefinition Ask(uint8_t type, const std::string& text, const std::string& flags = "") {
  return testdefs::QuestionDef(type, text, flags);
}

using testdefs::Alt;
using testdefs::Interval;

inline exchange::ConditionDefinition Condition(int16_t item, uint8_t op, float value = 0,
                                               std::vector<uint16_t> values = {}) {
  exchange::ConditionDefinition c;
  c.itemCode = item;
  c.op = op;
  c.value = value;
  c.values = std::move(values);
  return c;
}

class DialogTest : public HandheldWindowTest {
 protected:
  void SetUp() override {
    EnsureUi();
    HandheldWindowTest::SetUp();
    ConfirmNewAnketa = 1;
    ClassifierSortOrder = 0;
    SetInputPanelState(false);
  }
  void TearDown() override {
    PumpMessages();
    SetInputPanelState(false);
    SetEntryCurrentQuestion(nullptr);
    EXPECT_EQ(EntryDialog, nullptr);
    HandheldWindowTest::TearDown();
  }

  // Delivers the files into the exchange folder and runs the import: the
  // templates get KOD 1, 2 ... in the order of their file names.
  void Import(const std::vector<exchange::TemplateDefinition>& templates,
              const std::vector<exchange::ClassifierDefinition>& classifiers = {}) {
    const std::string sync = device->Path("My Documents/Personal/QERN/Sync/");
    for (size_t i = 0; i < classifiers.size(); ++i)
      ASSERT_TRUE(exchange::WriteClassifierFile(sync + "c" + std::to_string(i) + ".cls", classifiers[i]));
    for (size_t i = 0; i < templates.size(); ++i)
      ASSERT_TRUE(exchange::WriteTemplateFile(sync + "t" + std::to_string(i) + ".tmt", templates[i]));
    ASSERT_TRUE(ImportAndReport(SyncFolder, imports));
    firstTemplateKod = imports.templateKods.empty() ? 0 : imports.templateKods.front();
  }

  // The numbering of this test's imports, counting on as in one program run.
  ImportOutcome imports;

  // The template KOD the last Import gave its first template.
  int32_t firstTemplateKod = 0;

  int32_t NewArray(int32_t templateKod, const std::u16string& name = u"Array") {
    const int32_t kod = CreateArray(templateKod, name);
    EXPECT_NE(kod, 0);
    return kod;
  }

  // Runs the entry dialog as the main dialog does, with `action` as the user.
  void Append(int32_t arrayKod, ScriptedUser::Action action) {
    user->OnDialog(IDD_ENTRY, std::move(action));
    AppendToArray(arrayKod);
  }
  void Browse(int32_t arrayKod, bool readOnly, ScriptedUser::Action action) {
    user->OnDialog(IDD_ENTRY, std::move(action));
    BrowseArray(arrayKod, readOnly);
  }

  std::vector<std::u16string> BoxTexts() const { return user->BoxTexts(); }
};

}  // namespace dialogtest
