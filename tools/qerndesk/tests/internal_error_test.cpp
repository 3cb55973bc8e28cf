// Whatever file qerndesk is given, it ends with an exit code and a message,
// never in std::terminate.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "exchange/template_writer.h"
#include "exchange/testing/field_bytes.h"
#include "platform/device/testing/program.h"
#include "platform/device/testing/scoped_root.h"

TEST(InternalErrorTest, AnArrayFileWithEightBitDatesNeverEndsInAnAbort) {
  ScopedDeviceRoot root;
  const std::string folder = root.desktop();
  exchange::TemplateDefinition t;
  t.name = "Survey";
  ASSERT_TRUE(exchange::WriteTemplateFile(folder + "/survey.tmt", t));
  // Date texts that are not UTF-8: bytes of the code page.
  Bytes array;
  array.Word(0x8946).Word(2).Text("Array").Text("Survey").Word(0).Word(0);
  array.Text("2026\xe9").Text("\xff\xfe").Text("\x80").Text("").Text("").Text("").Word(0xFFFF);
  WriteHostFile(folder + "/ARR00001.ARR", array.s);
  for (const char* form : {"--json", "--csv"}) {
    const ProgramRun run =
        RunProgram({QERNDESK_PROGRAM, "array", folder + "/ARR00001.ARR", "--template", folder + "/survey.tmt", form});
    // A program killed by a signal has no exit code.
    EXPECT_NE(run.status, -1) << form << ": ended by a signal";
  }
}
