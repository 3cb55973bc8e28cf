// What qerndesk's commands share: command lines, the files' code page, the
// input, and where the writers' messages go.
#include "tools/qerndesk/cli.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "exchange/primitives.h"
#include "platform/text/text.h"

// Turns a command's arguments into checked values, and carries the input in and the messages out.
// ParseCommandLine fills a CommandLine first; IntegerOption and CodePageOption then look options
// up in its map by the full name, dashes included. What can fail returns false with `error` set
// and prints nothing itself.
bool ParseCommandLine(int argc, char** argv, const std::vector<std::string>& valued, CommandLine& line,
                      std::string& error) {
  for (int i = 0; i < argc; ++i) {
    std::string arg = argv[i];
    // A lone "-" is too short to be an option and counts as an input.
    if (arg.size() < 2 || arg[0] != '-') {
      line.inputs.push_back(arg);
      continue;
    }
    std::string name = arg, value;
    bool inline_ = false;
    size_t equals = arg.find('=');
    // Only "--" options split, at the first '=', so "--name=a=b" gives the value "a=b", while
    // "-o=x" is looked up whole.
    if (arg.rfind("--", 0) == 0 && equals != std::string::npos) {
      name = arg.substr(0, equals);
      value = arg.substr(equals + 1);
      inline_ = true;
    }
    bool known = false;
    for (const std::string& v : valued) known = known || v == name;
    if (!known) {
      error = "unknown option '" + name + "'";
      return false;
    }
    if (!inline_) {
      if (i + 1 >= argc) {
        error = "option '" + name + "' needs a value";
        return false;
      }
      // The value is taken even if it starts with '-', and the increment keeps it from being read
      // again as an argument.
      value = argv[++i];
    }
    if (line.values.count(name)) {
      error = "option '" + name + "' is given twice";
      return false;
    }
    line.values[name] = value;
  }
  return true;
}

bool IntegerOption(const CommandLine& line, const std::string& name, long min, long max, long& value, bool& given,
                   std::string& error) {
  given = false;
  auto found = line.values.find(name);
  if (found == line.values.end()) return true;
  const char* text = found->second.c_str();
  char* end = nullptr;
  // strtol sets errno on overflow but never clears it, so an old error would reject a good number.
  errno = 0;
  long v = std::strtol(text, &end, 10);
  // `*end` catches trailing characters, as in "12x"; an empty value is refused as well.
  if (!*text || *end || errno || v < min || v > max) {
    error = "option '" + name + "' must be a whole number from " + std::to_string(min) + " to " + std::to_string(max) +
            ", not '" + found->second + "'";
    return false;
  }
  value = v;
  given = true;
  return true;
}

bool CodePageOption(const CommandLine& line, int& codePage, std::string& error) {
  // Stays 1252 when the option is absent, and is then checked like a given one.
  long value = 1252;
  bool given = false;
  if (!IntegerOption(line, "--codepage", 1, 65535, value, given, error)) return false;
  if (!IsKnownCodePage(static_cast<int>(value))) {
    error = "code page " + std::to_string(value) + " is not known";
    return false;
  }
  codePage = static_cast<int>(value);
  return true;
}

bool ReadWholeFile(const std::string& path, std::string& bytes, std::string& error) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    error = "cannot open '" + path + "': " + std::strerror(errno);
    return false;
  }
  bytes.clear();
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
  // fread returns 0 both at the end and on an error; only ferror, asked before the close, tells
  // them apart.
  bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) error = "cannot read '" + path + "'";
  return !failed;
}

namespace {
bool StderrLog(const char* format, va_list args) {
  std::string line = FormatAV(format, args);
  std::fprintf(stderr, "qerndesk: %s\n", line.c_str());
  return true;
}
}  // namespace

ExchangeLog StderrExchangeLog() { return ExchangeLog{&StderrLog, ExchangeWording::Handheld}; }

void PrintErrors(const char* command, const std::vector<std::string>& messages) {
  for (const std::string& m : messages) std::fprintf(stderr, "qerndesk %s: %s\n", command, m.c_str());
}
