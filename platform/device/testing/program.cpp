// Programs of the build run as child processes for tests, with their output
// and exit status.
#include "platform/device/testing/program.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/device/testing/host_files.h"
#include "platform/device/testing/temp_folder.h"

namespace {
// Runs a command in a forked child whose stdout and stderr go to files. RunShell wraps a command
// line for RunProgram, which starts it through StartProgram, waits, and reads both files back
// before their temporary folder is removed.
int OpenOutput(const std::string& path) {
  return ::open(path.empty() ? "/dev/null" : path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
}
}  // namespace

pid_t StartProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& out,
                   const std::string& err) {
  pid_t child = ::fork();
  if (child != 0) return child;
  // Only the child gets here: it sets itself up and becomes the program.
  for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
  int outFd = OpenOutput(out);
  // One descriptor means one file position; two opens of the same path would each start at 0 and
  // overwrite each other.
  int errFd = !err.empty() && err == out ? outFd : OpenOutput(err);
  if (outFd >= 0) ::dup2(outFd, 1);
  if (errFd >= 0) ::dup2(errFd, 2);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  // execvp needs the closing null. It returns only on failure, and the child then exits with 127.
  args.push_back(nullptr);
  ::execvp(args[0], args.data());
  ::_exit(127);
}

ProgramRun RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  ScopedTempFolder folder("program");
  const std::string outPath = folder.path() + "/out", errPath = folder.path() + "/err";
  pid_t child = StartProgram(argv, env, outPath, errPath);
  ProgramRun run;
  int status = 0;
  // waitpid would take the -1 of a failed fork as any child. That case and a death by signal leave
  // status at -1.
  if (child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status)) run.status = WEXITSTATUS(status);
  run.out = ReadHostFile(outPath);
  run.err = ReadHostFile(errPath);
  return run;
}

ProgramRun RunShell(const std::string& commandLine) { return RunProgram({"/bin/sh", "-c", commandLine}); }
