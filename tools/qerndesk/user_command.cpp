// qerndesk user add NAME --role supervisor|hq [--devices ID,...] [--db URL]
// qerndesk user list [--db URL]
// qerndesk user remove NAME [--db URL]
//
// The accounts of the supervisor's pages (qerndesk serve). A password is read
// twice from the terminal, without echo, or as two lines of standard input;
// never from the command line, where every user of the machine could read it.
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "desktop/web/accounts.h"
#include "tools/qerndesk/commands.h"
#include "tools/qerndesk/store_cli.h"

namespace {

// Adds, lists and removes the accounts kept in the survey store. UserCommand parses the arguments
// and chooses the action by the first word, and Add does the longest of them. Add checks the name,
// role and devices first, then reads the password twice, and opens the store only when all of that
// is accepted, so a refused entry never reaches it. Status 2 stands for a wrong command line or
// role, 1 for other refusals and failures, and 0 for success.
const char* const Usage =
    "usage: qerndesk user add NAME --role supervisor|hq [--devices ID,...] [--db URL]\n"
    "       qerndesk user list [--db URL]\n"
    "       qerndesk user remove NAME [--db URL]";
// Both bounds are themselves allowed: lengths 8 and 1024 pass, 7 and 1025 are refused.
constexpr size_t MinPassword = 8, MaxPassword = 1024;

// Returns false when the input ends before a line begins. An empty line counts as read, and so
// does a last line without a line break. The prompt goes to standard error, which keeps standard
// output for results.
bool ReadLine(const char* prompt, bool terminal, std::string& line) {
  if (terminal) {
    std::fprintf(stderr, "%s", prompt);
    std::fflush(stderr);
  }
  termios old{};
  if (terminal) {
    tcgetattr(STDIN_FILENO, &old);
    // The old settings are kept untouched for restoring, and only the echo flag is cleared in the
    // copy. TCSAFLUSH also drops what was typed before the prompt, so it cannot slip into the
    // password.
    termios quiet = old;
    quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  const bool read = static_cast<bool>(std::getline(std::cin, line));
  if (terminal) {
    // Echo comes back whether or not a line was read. The user's Enter was not shown either, so
    // the line break is printed here.
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
    std::fprintf(stderr, "\n");
  }
  // Input with Windows line ends leaves a carriage return at the end of the line, which would
  // otherwise become part of the password.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return read;
}

// Splits at commas, trims spaces and drops empty pieces: "7, ,12" gives "7" and "12". Repeated
// entries are kept.
std::vector<std::string> SplitDevices(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  // At the end of the text one last, possibly empty, piece is taken. Then at becomes size + 1,
  // which ends the loop.
  while (at <= text.size()) {
    size_t end = text.find(',', at);
    if (end == std::string::npos) end = text.size();
    std::string d = text.substr(at, end - at);
    const size_t a = d.find_first_not_of(' '), b = d.find_last_not_of(' ');
    if (a != std::string::npos) out.push_back(d.substr(a, b - a + 1));
    at = end + 1;
  }
  return out;
}

int Add(const CommandLine& line) {
  // The first input is the word "add" itself, so two inputs mean exactly one name.
  if (line.inputs.size() != 2 || !line.values.count("--role")) {
    PrintErrors("user", {Usage});
    return 2;
  }
  web::Account account;
  account.name = line.inputs[1];
  account.role = line.values.at("--role");
  if (!web::ValidUserName(account.name)) {
    PrintErrors("user", {"the name '" + account.name + "' is not one of 1 to 64 letters, digits, '.', '_' and '-'"});
    return 1;
  }
  if (account.role != "supervisor" && account.role != "hq") {
    PrintErrors("user", {"the role must be supervisor or hq, not '" + account.role + "'"});
    return 2;
  }
  if (line.values.count("--devices")) account.devices = SplitDevices(line.values.at("--devices"));
  // Tests the split list and not the option, so an hq user with "--devices ," passes, because
  // nothing is left of it.
  if (account.role == "hq" && !account.devices.empty()) {
    PrintErrors("user", {"an hq user sees every device: --devices is for supervisors"});
    return 2;
  }
  const bool terminal = isatty(STDIN_FILENO);
  std::string password, again;
  // If the first line is missing, the second is neither asked for nor read.
  if (!ReadLine("Password: ", terminal, password) || !ReadLine("Password again: ", terminal, again)) {
    PrintErrors("user", {"the password must be given twice (on the terminal, or as two lines of standard input)"});
    return 1;
  }
  if (password != again) {
    PrintErrors("user", {"the two passwords differ; nothing was changed"});
    return 1;
  }
  if (password.size() < MinPassword || password.size() > MaxPassword) {
    PrintErrors("user", {"the password must have " + std::to_string(MinPassword) + " to " +
                         std::to_string(MaxPassword) + " characters"});
    return 1;
  }
  std::unique_ptr<store::SurveyStore> s = OpenStoreFor("user", line);
  if (!s) return 1;
  std::string error;
  if (!web::AddUser(s->engine(), account, password, error)) {
    PrintErrors("user", {error});
    return 1;
  }
  std::printf("user '%s' added as %s", account.name.c_str(), account.role.c_str());
  if (!account.devices.empty()) std::printf(" of %zu device(s)", account.devices.size());
  std::printf("\n");
  return 0;
}

}  // namespace

int UserCommand(int argc, char** argv) {
  CommandLine line;
  std::string error;
  if (!ParseCommandLine(argc, argv, {"--db", "--role", "--devices"}, line, error)) {
    PrintErrors("user", {error, Usage});
    return 2;
  }
  const std::string what = line.inputs.empty() ? "" : line.inputs[0];
  if (what == "add") return Add(line);
  // The options that belong to add are refused here instead of being silently ignored.
  if (what == "list" && line.inputs.size() == 1 && !line.values.count("--role") && !line.values.count("--devices")) {
    std::unique_ptr<store::SurveyStore> s = OpenStoreFor("user", line);
    if (!s) return 1;
    std::vector<web::Account> accounts;
    if (!web::ListUsers(s->engine(), accounts, error)) {
      PrintErrors("user", {error});
      return 1;
    }
    for (const web::Account& a : accounts) {
      std::string devices;
      for (const std::string& d : a.devices) devices += (devices.empty() ? "" : ",") + d;
      // One account to a line, with four fields separated by tabs. The devices are joined by
      // commas inside their field, and for an hq user "all devices" stands there whatever the list
      // holds.
      std::printf("%s\t%s\t%s\t%s\n", a.name.c_str(), a.role.c_str(),
                  a.role == "hq"    ? "all devices"
                  : devices.empty() ? "no devices"
                                    : devices.c_str(),
                  a.createdAt.c_str());
    }
    return 0;
  }
  if (what == "remove" && line.inputs.size() == 2 && line.values.size() <= 1) {
    std::unique_ptr<store::SurveyStore> s = OpenStoreFor("user", line);
    if (!s) return 1;
    bool removed = false;
    if (!web::RemoveUser(s->engine(), line.inputs[1], removed, error)) {
      PrintErrors("user", {error});
      return 1;
    }
    // The call can succeed without finding the name. That case is reported apart from a failure of
    // the store, but gives 1 as well.
    if (!removed) {
      PrintErrors("user", {"there is no user '" + line.inputs[1] + "'"});
      return 1;
    }
    std::printf("user '%s' removed\n", line.inputs[1].c_str());
    return 0;
  }
  // Reached with no action, an unknown one, or list and remove with arguments that do not fit.
  PrintErrors("user", {Usage});
  return 2;
}
