// Test support: other programs of the build run as child processes, with
// their output and exit status for the test to look at.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct ProgramRun {
  int status = -1;  // the exit code; -1 when the program did not exit by itself
  std::string out;  // what it wrote to stdout
  std::string err;  // what it wrote to stderr
};

// Starts `argv` (argv[0] a path, or a name looked up in PATH) without waiting
// for it, with `env` ("NAME=value") added to its environment. Its stdout goes
// to the file `out` and its stderr to the file `err`, both /dev/null when
// empty; the same path for both gets the two streams in the order written.
pid_t StartProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                   const std::string& out = "", const std::string& err = "");

// Runs `argv` as StartProgram does and waits for it.
ProgramRun RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});
// Runs a command line of /bin/sh (quoting, redirections, pipes) and waits for it.
ProgramRun RunShell(const std::string& commandLine);
