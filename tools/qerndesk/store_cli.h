// What the store commands of qerndesk share (register, load, export, report,
// and the store steps of deliver and collect): the store named by --db,
// options without a value, and progress on a terminal.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "desktop/store/store.h"
#include "tools/qerndesk/cli.h"

// Removes the options in `flags` (which take no value) from `argv`; the rest
// is what ParseCommandLine sees.
std::vector<char*> TakeFlags(int argc, char** argv, const std::vector<std::string>& flags,
                             std::vector<std::string>& given);
bool HasFlag(const std::vector<std::string>& given, const std::string& flag);
// TakeFlags, then ParseCommandLine on the rest. False, with the error printed
// for `command`, on a wrong command line (the command exits 2).
bool ParseFlagsAndOptions(const char* command, int argc, char** argv, const std::vector<std::string>& flagNames,
                          const std::vector<std::string>& valued, CommandLine& line, std::vector<std::string>& flags);

// Hides the passwords of --db values from the process list: each such
// argument is moved to memory of its own (what the commands read) and its
// password overwritten where the system shows the command line.
void HidePasswordsInArguments(int argc, char** argv);

// The store of --db (a file or a postgresql:// URL), else the default file.
std::unique_ptr<store::SurveyStore> OpenStoreOf(const CommandLine& line, std::string& error);
// The same; null, with `prefix` and the error printed for `command`, when it
// does not open.
std::unique_ptr<store::SurveyStore> OpenStoreFor(const char* command, const CommandLine& line,
                                                 const std::string& prefix = std::string());

// Registers template files, classifier files and definitions into `s`,
// printing one line per file. False when one of them was refused.
bool RegisterFiles(store::SurveyStore& s, const std::vector<std::string>& files, int codePage,
                   const std::string& palmUser, const char* command, const std::string& prefix = std::string(),
                   const ExchangeLog& log = {});
// "NAME@N" into the template's name and version number (1 up). False, with
// `name` the whole text, when it names no version.
bool ParseTemplateChoice(const std::string& text, std::string& name, int& number);
// The versions `choice` names among `versions`: NAME@N that one, NAME every
// version of the name, oldest first; `name` the template's name.
std::vector<store::TemplateVersion*> ChosenVersions(std::vector<store::TemplateVersion>& versions,
                                                    const std::string& choice, std::string& name, int& number);
// Loads array files and folders of them; one line per file. False when one
// was refused or failed. `version` names the version for files of its
// template (--template NAME@N).
// With more than one job (`jobs`), workers of their own on the store of
// `url` take the files (load_queue.h); the lines still come in file order.
bool LoadFiles(store::SurveyStore& s, const std::vector<std::string>& inputs, const std::string& palmUser, bool quiet,
               const char* command, const store::VersionChoice& version, int jobs = 1,
               const std::string& url = std::string());
// The --db of the command line, else the default store's path.
std::string StoreUrlOf(const CommandLine& line);
// The workers of --jobs N, else the default for the store of `url` (one per
// core, at most 16, on PostgreSQL; one on SQLite). False when N is no number
// from 1 to 64.
bool LoadJobsOf(const CommandLine& line, const std::string& url, int& jobs);

// The steps deliver and collect add: register what was delivered, load what
// was collected. 0 done, 1 refused. A delivery is done when its files are on
// the device: what could not be registered is a warning, not a failure.
int RegisterDelivered(const CommandLine& line);
int LoadCollected(const CommandLine& line, const std::string& folder, bool quiet);

// One line on a terminal, rewritten in place: files done, questionnaires, rate.
class Progress {
 public:
  Progress(bool quiet, long total);
  ~Progress();
  void Update(long files, long long questionnaires);
  // Clears the line before other output.
  void Clear();

 private:
  bool shown_ = false;
  long total_;
  std::chrono::steady_clock::time_point start_, last_;
  bool drawn_ = false;
};
