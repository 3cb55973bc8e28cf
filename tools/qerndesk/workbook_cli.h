// What the workbook commands (build, check, test, print) share.
#pragma once

#include <string>

#include "tools/qerndesk/survey_workbook.h"

// Reads and compiles the workbook at `path`; its warnings, and when it is
// refused every error, go to stderr as "qerndesk <command>: ..." lines.
bool ReadAndCompileWorkbook(const char* command, const std::string& path, const workbook::BuildOptions& options,
                            workbook::BuiltForm& form);
