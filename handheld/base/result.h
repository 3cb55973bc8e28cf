// What an operation of the handheld tells its caller instead of showing it:
// whether it worked, the text id the user is to read when it did not (0:
// the exchange log says all there is), and the line it wrote to the log.
// The layers below the windows return it; only shell/ and entry/ decide
// what to show.
#pragma once

#include <string>

enum class ResultCode {
  Ok,
  Failed,    // see the exchange log
  DiskFull,  // a file could not be written for want of space
};

struct HandheldResult {
  ResultCode code = ResultCode::Ok;
  int textId = 0;       // the text to show, 0 for none
  std::string logLine;  // as logged, empty when nothing was

  static HandheldResult Ok() { return HandheldResult(); }
  static HandheldResult Failure(ResultCode code, int textId = 0, std::string logLine = std::string()) {
    HandheldResult r;
    r.code = code;
    r.textId = textId;
    r.logLine = std::move(logLine);
    return r;
  }
  bool ok() const { return code == ResultCode::Ok; }
  explicit operator bool() const { return ok(); }
};
