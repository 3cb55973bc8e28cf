// How the shell tells the user about an import or a Synch that failed.
#pragma once

#include "handheld/base/result.h"

// After a failed import or Synch, once the exchange folder is released (so
// that the main PC never waits for a tap): the box of the result's text when
// it has one (the full disk), the log viewer with what this run logged, and
// the log closed. Nothing for a result that is ok.
void ReportHandOverFailure(const HandheldResult& result);
