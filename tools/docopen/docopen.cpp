// docopen: the document named on the command line opened with the program the
// desktop associates with it.
#include "tools/docopen/docopen.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/device/device.h"
#include "platform/text/text.h"
#include "platform/ui/ui.h"

extern char** environ;

namespace {

// xdg-open's exit codes as system error codes.
int OpenerFailure(int status) {
  switch (status) {
    case 1: return EINVAL;    // bad command line
    case 2: return ENOENT;    // no such file
    case 3: return ENOENT;    // a program it needs is missing
    default: return ENOEXEC;  // no program could open the document
  }
}

}  // namespace

std::u16string CommandLineOf(int argc, char** argv) {
  std::u16string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += u' ';
    line += Utf8ToWide(argv[i]);
  }
  return line;
}

int StartOpen(const std::u16string& commandLine) {
  const std::string path =
      !commandLine.empty() && commandLine[0] == u'\\' ? HostPath(commandLine) : WideToUtf8(commandLine);
  // An empty name is no file; errno holds whatever an earlier call left.
  if (path.empty()) return ENOENT;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return errno;

  // No shell: the path is one argument, whatever it holds.
  char opener[] = "xdg-open";
  std::string argument = path;
  char* argv[] = {opener, argument.data(), nullptr};
  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, opener, nullptr, nullptr, argv, environ);
  if (spawned != 0) return spawned;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return errno;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return 0;
  return WIFEXITED(status) ? OpenerFailure(WEXITSTATUS(status)) : EINTR;
}

int OpenDocument(const std::u16string& commandLine) {
  const int error = StartOpen(commandLine);
  if (error == 0) return 0;
  const std::u16string text = Utf8ToWide(std::strerror(error));
  MessageBox(nullptr, text, FormatW(u"Error %d", error), MB_OK);
  return 1;
}
