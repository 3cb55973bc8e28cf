// The top of every program: an exception that escapes the program's own code
// (thrown by a library on input nobody foresaw) ends the program with a
// message and InternalErrorExitCode instead of in std::terminate.
//
//   int main(int argc, char** argv) {
//     return RunGuarded("qerndesk", [&] { return RealMain(argc, argv); });
//   }
#pragma once

#include <cstdio>
#include <exception>

constexpr int InternalErrorExitCode = 70;

// Writes "<program>: stopped by an internal error: <what>" to stderr.
inline void ReportInternalError(const char* program, const char* what) {
  std::fprintf(stderr, "%s: stopped by an internal error%s%s\n", program, what ? ": " : "", what ? what : "");
  std::fflush(stderr);
}

template <typename Body>
int RunGuarded(const char* program, Body body) {
  try {
    return body();
  } catch (const std::exception& e) {
    ReportInternalError(program, e.what());
  } catch (...) {
    ReportInternalError(program, nullptr);
  }
  return InternalErrorExitCode;
}
