// Test support: an exported file as R's readers (haven, foreign) see it,
// through read_back.R beside this header, run in the C locale so that what R
// prints does not follow the desktop's.
#pragma once

#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>

#include "platform/device/testing/program.h"

namespace readback {

// Why R cannot read here ("" when it can): no Rscript, or haven or foreign missing.
inline std::string RMissing() {
  static const std::string why = [] {
    if (access("/usr/bin/Rscript", X_OK) != 0) return std::string("no R here (/usr/bin/Rscript)");
    ProgramRun run = RunProgram({"/usr/bin/Rscript", "-e", "library(haven); library(foreign)"},
                                {"LC_ALL=C.UTF-8", "LANG=C.UTF-8", "LANGUAGE="});
    return run.status == 0 ? std::string() : "R has no haven or foreign here: " + run.err;
  }();
  return why;
}

// `kind` is haven-dta, haven-sav, foreign-dta or foreign-sav; a reader that
// refuses the file gives {"error": ...}, a failing run a null.
inline nlohmann::json ReadBackR(const std::string& kind, const std::string& path) {
  ProgramRun run =
      RunProgram({"/usr/bin/Rscript", READ_BACK_R, kind, path}, {"LC_ALL=C.UTF-8", "LANG=C.UTF-8", "LANGUAGE="});
  if (run.status != 0) return nullptr;
  return nlohmann::json::parse(run.out, nullptr, false);
}

}  // namespace readback
