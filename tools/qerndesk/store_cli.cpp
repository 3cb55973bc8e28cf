// What the store commands of qerndesk share: the store named by --db, the
// options without a value, progress on a terminal.
#include "tools/qerndesk/store_cli.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "desktop/store/connection.h"
#include "desktop/store/load_queue.h"
#include "exchange/classifier_reader.h"
#include "exchange/format.h"
#include "exchange/manifest.h"
#include "exchange/template_reader.h"
#include "platform/text/text.h"
#include "tools/qerndesk/definition_reader.h"

// Splits argv in two: exact matches of flags go to given, the others keep their order in rest.
// rest holds the pointers of argv, not copies, so it is good only as long as those strings are. A
// form such as --json=1 is no exact match and stays in rest.
std::vector<char*> TakeFlags(int argc, char** argv, const std::vector<std::string>& flags,
                             std::vector<std::string>& given) {
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::find(flags.begin(), flags.end(), argv[i]) != flags.end())
      given.push_back(argv[i]);
    else
      rest.push_back(argv[i]);
  }
  return rest;
}

bool HasFlag(const std::vector<std::string>& given, const std::string& flag) {
  return std::find(given.begin(), given.end(), flag) != given.end();
}

// The flags are taken out first, so that ParseCommandLine is not handed names that take no value.
// When this returns false the error is already printed, and the caller only has to return its
// status.
bool ParseFlagsAndOptions(const char* command, int argc, char** argv, const std::vector<std::string>& flagNames,
                          const std::vector<std::string>& valued, CommandLine& line, std::vector<std::string>& flags) {
  std::vector<char*> rest = TakeFlags(argc, argv, flagNames, flags);
  std::string error;
  if (ParseCommandLine(static_cast<int>(rest.size()), rest.data(), valued, line, error)) return true;
  PrintErrors(command, {error});
  return false;
}

// Process listings show the argument strings, so the passwords are overwritten in place there.
// argv[value] is first pointed at a full copy, and commands that parse argv afterwards still get
// the real URL.
void HidePasswordsInArguments(int argc, char** argv) {
  // Kept to the end of the program: the commands read the arguments from here.
  static std::deque<std::string> moved;
  for (int i = 0; i < argc; ++i) {
    // value is the index of the argument that holds the URL, offset the place where the URL starts
    // in it. "--db URL" gives the next index and 0; "--db=URL" gives this index and 5, the length
    // of "--db=". An option at the very end without a value is passed over.
    int value = -1;
    size_t offset = 0;
    for (const char* option : {"--db", "--primary"}) {
      const size_t length = std::strlen(option);
      if (!std::strcmp(argv[i], option) && i + 1 < argc)
        value = i + 1;
      else if (!std::strncmp(argv[i], option, length) && argv[i][length] == '=')
        value = i, offset = length + 1;
    }
    if (value < 0) continue;
    char* shown = argv[value];
    const std::vector<std::pair<size_t, size_t>> ranges = store::PasswordRanges(shown + offset);
    if (ranges.empty()) continue;
    // The copy has to be made before the fill below. A deque does not move its elements when it
    // grows at the end, so pointers into earlier copies hold; in a vector, short strings would
    // move together with their characters.
    argv[value] = moved.emplace_back(shown).data();
    // The ranges count from the start of the URL, and end is one past the last byte. One asterisk
    // replaces one byte, so the string keeps its length and its closing null.
    for (const auto& [begin, end] : ranges) std::fill(shown + offset + begin, shown + offset + end, '*');
  }
}

std::unique_ptr<store::SurveyStore> OpenStoreOf(const CommandLine& line, std::string& error) {
  return store::SurveyStore::Open(StoreUrlOf(line), error);
}

// Prints the reason itself and returns null, so the caller only has to return. prefix lets it say
// what the failure means there, as LoadCollected and RegisterDelivered do.
std::unique_ptr<store::SurveyStore> OpenStoreFor(const char* command, const CommandLine& line,
                                                 const std::string& prefix) {
  std::string error;
  std::unique_ptr<store::SurveyStore> s = OpenStoreOf(line, error);
  if (!s) PrintErrors(command, {prefix + error});
  return s;
}

namespace {

bool EndsWithNoCase(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && AnsiEqualsNoCase(std::string_view(text).substr(text.size() - end.size()), end);
}

// Classifier versions are counted store-wide, template versions per name.
void Report(const std::string& file, const char* what, const std::string& name, const store::Registration& r) {
  const long long version = r.number ? r.number : static_cast<long long>(r.id);
  if (r.added)
    std::printf("registered %s '%s' from %s (version %lld)\n", what, name.c_str(), file.c_str(), version);
  else if (r.renamed)
    std::printf("%s '%s' from %s is registered already (version %lld): its new variable names are recorded\n", what,
                name.c_str(), file.c_str(), version);
  else
    std::printf("%s '%s' from %s is registered already (version %lld)\n", what, name.c_str(), file.c_str(), version);
}

// The alternatives no answer can carry, as the handheld's import logs them:
// a file a peer wrote is registered all the same, with a warning.
void WarnOfUnchoosableCodes(const exchange::TemplateDefinition& t, const char* command, const std::string& file) {
  // A null reason means that the code can be chosen. The message counts questions from 1, as the
  // printed form does.
  for (size_t q = 0; q < t.questions.size(); ++q)
    for (const exchange::AlternativeDefinition& a : t.questions[q].alternatives)
      if (const char* reason = exchange::UnchoosableCodeReason(t.questions[q].type, a.kod))
        PrintErrors(command, {"warning: " + file + ": question " + std::to_string(q + 1) + ": alternative code " +
                              std::to_string(a.kod) + " cannot be chosen, " + reason});
}

// Goes by the ending of the name: .tmt and .cls have readers of their own, and anything else is
// read as text and taken for a CSV or JSON definition. Each way out has already told the user:
// refuse or refuseDefinition on failure, Report on success.
bool RegisterOne(store::SurveyStore& s, const std::string& file, int codePage, const std::string& palmUser,
                 const char* command, const std::string& prefix, const ExchangeLog& log) {
  std::string error;
  store::Registration r;
  auto refuse = [&](const std::string& message) {
    PrintErrors(command, {prefix + file + ": " + message});
    return false;
  };
  auto utf8 = [&](const std::string& ansi) { return WideToUtf8(AnsiToWide(ansi, codePage)); };
  if (EndsWithNoCase(file, ".tmt")) {
    exchange::TemplateDefinition t;
    // Read without a user first, so that ordinary files register even when --palm-user is given.
    // The user is tried only after that has failed, and one call can thus take both kinds of file.
    if (!exchange::ReadTemplateFile(file, std::string(), t, error, log) &&
        (palmUser.empty() || !exchange::ReadTemplateFile(file, palmUser, t, error, log))) {
      // A Palm-user file says so by its first two bytes.
      std::string head;
      // The magic number is compared low byte first, and the test needs at least two bytes. Only
      // when it matches does the hint replace the error.
      if (palmUser.empty() && ReadWholeFile(file, head, error) && head.size() >= 2 &&
          static_cast<uint8_t>(head[0]) == (exchange::TemplateMagicPalmUser & 0xFF) &&
          static_cast<uint8_t>(head[1]) == (exchange::TemplateMagicPalmUser >> 8))
        error = "the file is in the Palm-user form: give its user with --palm-user";
      return refuse(error);
    }
    WarnOfUnchoosableCodes(t, command, file);
    if (!s.RegisterTemplate(t, codePage, {}, r, error)) return refuse(error);
    Report(file, "template", utf8(t.name), r);
    return true;
  }
  if (EndsWithNoCase(file, ".cls")) {
    exchange::ClassifierDefinition c;
    if (!exchange::ReadClassifierFile(file, c, error, log)) return refuse(error);
    if (!s.RegisterClassifier(c, codePage, r, error)) return refuse(error);
    Report(file, "classifier", utf8(c.name), r);
    return true;
  }
  std::string text;
  if (!ReadWholeFile(file, text, error)) return refuse(error);
  Diagnostics d;
  auto refuseDefinition = [&]() {
    std::vector<std::string> errors;
    for (const std::string& e : d.errors) errors.push_back(prefix + file + ": " + e);
    PrintErrors(command, errors);
    return false;
  };
  // Parsed without exceptions: broken JSON or a CSV text gives a discarded value, for which
  // is_object is false. A CSV is then known by its ending and a JSON classifier by its "entries";
  // whatever is left goes on as a template definition.
  nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
  const bool classifier = EndsWithNoCase(file, ".csv") || (json.is_object() && json.contains("entries"));
  if (classifier) {
    exchange::ClassifierDefinition c;
    std::string base = std::filesystem::path(file).stem().string();
    bool sound = EndsWithNoCase(file, ".csv") ? ReadClassifierCsv(text, codePage, base, c, d)
                                              : ReadClassifierJson(text, codePage, std::nullopt, c, d);
    if (!sound) return refuseDefinition();
    if (!s.RegisterClassifier(c, codePage, r, error)) return refuse(error);
    Report(file, "classifier", utf8(c.name), r);
    return true;
  }
  exchange::TemplateDefinition t;
  if (!ReadTemplateDefinition(text, codePage, TemplateOverrides(), t, d)) return refuseDefinition();
  // A question's "variable" names its column in the store and its variable
  // in exports; a question without one is q<number>. The definition is the
  // whole naming: registered again with other names, the version takes them.
  std::vector<std::string> variables;
  // Adds one entry per question in the order of the definition, an empty text where no variable is
  // given, so that the list lines up with the questions by index.
  for (const nlohmann::json& q : json["questions"]) {
    std::string v;
    if (q.is_object() && q.contains("variable")) {
      if (!q["variable"].is_string()) return refuse("a question's variable must be a text");
      v = q["variable"].get<std::string>();
    }
    variables.push_back(v);
  }
  const std::string language = json.contains("language") ? json["language"].get<std::string>() : std::string();
  if (!s.RegisterTemplate(t, codePage, variables, r, error, language)) return refuse(error);
  Report(file, "template", utf8(t.name), r);
  return true;
}

// The Palm user of a file the conduit wrote: "<user>/FromPalm/<file>".
std::string PalmUserOfFolder(const std::filesystem::path& file) {
  // Looks at the names of the two folders above the file: "data/U1/FromPalm/a.arr" gives "U1",
  // while "data/a.arr" gives an empty text, which means no user is known. The letter case of
  // FromPalm does not matter.
  std::filesystem::path folder = file.parent_path();
  if (!AnsiEqualsNoCase(folder.filename().string(), "FromPalm")) return std::string();
  return folder.parent_path().filename().string();
}

}  // namespace

bool RegisterFiles(store::SurveyStore& s, const std::vector<std::string>& files, int codePage,
                   const std::string& palmUser, const char* command, const std::string& prefix,
                   const ExchangeLog& log) {
  bool ok = true;
  // RegisterOne has to stand before "&& ok": the other way round, the first failure would keep the
  // remaining files from being registered.
  for (const std::string& f : files) ok = RegisterOne(s, f, codePage, palmUser, command, prefix, log) && ok;
  return ok;
}

// Splits at the last @, so "A@B@3" gives the name "A@B" and the number 3. One to nine digits must
// follow it, which also keeps std::stoi within an int. If they do not, name is the whole text and
// number is 0.
bool ParseTemplateChoice(const std::string& text, std::string& name, int& number) {
  name = text;
  number = 0;
  const size_t at = text.rfind('@');
  if (at == std::string::npos || at + 1 >= text.size() || at + 10 < text.size() ||
      text.find_first_not_of("0123456789", at + 1) != std::string::npos)
    return false;
  number = std::stoi(text.substr(at + 1));
  name = text.substr(0, at);
  return number > 0;
}

// Returns pointers into versions, lowest number first; they go bad when that vector grows or is
// destroyed. The result of ParseTemplateChoice is not needed here, since a number of 0 takes in
// all versions of the name. No match gives an empty list.
std::vector<store::TemplateVersion*> ChosenVersions(std::vector<store::TemplateVersion>& versions,
                                                    const std::string& choice, std::string& name, int& number) {
  ParseTemplateChoice(choice, name, number);
  std::vector<store::TemplateVersion*> chosen;
  for (store::TemplateVersion& v : versions)
    if (v.name == name && (!number || v.number == number)) chosen.push_back(&v);
  std::sort(chosen.begin(), chosen.end(),
            [](const store::TemplateVersion* a, const store::TemplateVersion* b) { return a->number < b->number; });
  return chosen;
}

// Works in three steps: gather the paths, note the manifests without an array file, load the
// files. A bad input or a refused file makes the result false but does not stop the others.
bool LoadFiles(store::SurveyStore& s, const std::vector<std::string>& inputs, const std::string& palmUser, bool quiet,
               const char* command, const store::VersionChoice& version, int jobs, const std::string& url) {
  // Folders are searched for array files (any letter case), in name order,
  // and for manifests whose array file is not beside them. Each file is
  // known by its name relative to the folder given.
  std::vector<std::string> files, names, orphans;
  bool ok = true;
  std::error_code ignored;
  auto orphan = [&](const std::string& path) {
    const std::string suffix = exchange::ManifestSuffix;
    return EndsWithNoCase(path, suffix) && path.size() > suffix.size() &&
           !std::filesystem::exists(path.substr(0, path.size() - suffix.size()), ignored);
  };
  for (const std::string& input : inputs) {
    std::error_code ec;
    if (std::filesystem::is_directory(input, ec)) {
      std::vector<std::string> found;
      for (auto it = std::filesystem::recursive_directory_iterator(input, ec);
           !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Names that start with a dot are passed over. Within a folder only .arr files are loaded,
        // while a file named directly is taken whatever its ending, manifests apart.
        if (!it->is_regular_file(ec) || name[0] == '.') continue;
        if (EndsWithNoCase(name, ".arr")) found.push_back(it->path().string());
        if (orphan(it->path().string())) orphans.push_back(it->path().string());
      }
      std::sort(found.begin(), found.end());
      files.insert(files.end(), found.begin(), found.end());
      // files and names must keep the same length and order, since they are read by one index
      // below. For the folder "in", the file "in/a/b.arr" gets the name "a/b.arr".
      for (const std::string& f : found)
        names.push_back(std::filesystem::path(f).lexically_relative(input).generic_string());
    } else if (orphan(input)) {
      orphans.push_back(input);
    } else if (std::filesystem::is_regular_file(input, ec)) {
      // A manifest named beside its file goes in with the file.
      if (EndsWithNoCase(input, exchange::ManifestSuffix)) continue;
      files.push_back(input);
      names.push_back(std::filesystem::path(input).filename().string());
    } else {
      PrintErrors(command, {"'" + input + "' is neither a file nor a folder"});
      ok = false;
    }
  }
  std::sort(orphans.begin(), orphans.end());
  for (const std::string& manifest : orphans) {
    store::LoadOutcome o = s.NoteManifestWithoutFile(manifest);
    // A manifest that was noted before is no failure. Other outcomes are printed as errors and
    // make the result false, since the array file is not there.
    if (o.status == store::LoadOutcome::Status::AlreadyLoaded) {
      std::printf("skipped %s: %s\n", manifest.c_str(), o.message.c_str());
      continue;
    }
    PrintErrors(command, {manifest + ": " + o.message});
    ok = false;
  }
  Progress progress(quiet, static_cast<long>(files.size()));
  long long questionnaires = 0;
  long done = 0;
  std::vector<store::QueuedFile> queue;
  for (size_t i = 0; i < files.size(); ++i) {
    store::LoadRequest request;
    // A user given by the caller wins over the one read from the folder.
    request.palmUser = palmUser.empty() ? PalmUserOfFolder(files[i]) : palmUser;
    request.fileName = names[i];
    request.version = version;
    queue.push_back({files[i], request});
  }
  // Both ways of loading below hand their outcomes to this. The progress line is cleared before
  // anything is printed and drawn again afterwards, so that the two do not mix on a terminal;
  // stdout is flushed in between because it is buffered apart from stderr.
  auto report = [&](size_t i, const store::LoadOutcome& o) {
    const std::string& file = files[i];
    progress.Clear();
    switch (o.status) {
      case store::LoadOutcome::Status::Loaded:
        std::printf(
            "loaded %s: %lld questionnaires, %lld added, %lld already in the store%s, into version %d of '%s' "
            "(load %lld)\n",
            file.c_str(), static_cast<long long>(o.records), static_cast<long long>(o.added),
            static_cast<long long>(o.skipped), o.handover.empty() ? "" : (" (" + o.handover + ")").c_str(),
            o.templateNumber, o.templateName.c_str(), static_cast<long long>(o.loadId));
        // Counts the records of the file, those already in the store included, so the rate shown
        // is that of records handled and not of records added.
        questionnaires += o.records;
        break;
      case store::LoadOutcome::Status::AlreadyLoaded:
        std::printf("skipped %s: already loaded (%s)%s\n", file.c_str(), o.message.c_str(),
                    o.handover.empty() ? "" : ("; its manifest is kept: " + o.handover).c_str());
        break;
      case store::LoadOutcome::Status::Refused:
        PrintErrors(command, {file + ": refused, nothing loaded: " + o.message});
        ok = false;
        break;
      case store::LoadOutcome::Status::Failed:
        PrintErrors(command, {file + ": failed, nothing loaded: " + o.message});
        ok = false;
        break;
    }
    std::fflush(stdout);
    progress.Update(++done, questionnaires);
  };
  // One worker is this process's own store, a file per transaction.
  if (jobs <= 1 || queue.size() <= 1 || url.empty()) {
    for (size_t i = 0; i < queue.size(); ++i) report(i, s.LoadArrayFile(queue[i].path, queue[i].request));
    return ok;
  }
  std::string error;
  if (!store::LoadQueued(url, queue, jobs, report, error)) {
    PrintErrors(command, {error});
    return false;
  }
  return ok;
}

std::string StoreUrlOf(const CommandLine& line) {
  auto db = line.values.find("--db");
  return db != line.values.end() ? db->second : store::DefaultStorePath();
}

bool LoadJobsOf(const CommandLine& line, const std::string& url, int& jobs) {
  auto given = line.values.find("--jobs");
  if (given == line.values.end()) {
    // SQLite takes one writer at a time: more workers would only wait for it.
    jobs = store::IsPostgresUrl(url) ? store::DefaultLoadJobs() : 1;
    return true;
  }
  const std::string& text = given->second;
  // At most three digits, so std::stoi cannot overflow. "064" is taken as 64, and "65" is turned
  // down by the range test below.
  if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  jobs = std::stoi(text);
  return jobs >= 1 && jobs <= 64;
}

// The files are delivered by now, so a store that does not open or refuses a file brings only a
// warning and the status stays 0. A bad code page is what gives 1.
int RegisterDelivered(const CommandLine& line) {
  std::string error;
  int codePage = 1252;
  if (!CodePageOption(line, codePage, error)) {
    PrintErrors("deliver", {error});
    return 1;
  }
  std::unique_ptr<store::SurveyStore> s =
      OpenStoreFor("deliver", line, "warning: delivered, but not registered in the store: ");
  if (!s) return 0;
  RegisterFiles(*s, line.inputs, codePage, std::string(), "deliver", "warning: delivered, but not registered: ");
  return 0;
}

int LoadCollected(const CommandLine& line, const std::string& folder, bool quiet) {
  std::unique_ptr<store::SurveyStore> s = OpenStoreFor("collect", line, "collected, but not loaded into the store: ");
  if (!s) return 1;
  const std::string url = StoreUrlOf(line);
  int jobs = 1;
  LoadJobsOf(line, url, jobs);
  return LoadFiles(*s, {folder}, std::string(), quiet, "collect", store::VersionChoice(), jobs, url) ? 0 : 1;
}

// Drawn only for someone watching: quiet turns it off, and so does a stderr that is no terminal,
// which keeps the escape codes out of log files.
Progress::Progress(bool quiet, long total)
    : shown_(!quiet && ::isatty(STDERR_FILENO)),
      total_(total),
      start_(std::chrono::steady_clock::now()),
      last_(start_) {}

Progress::~Progress() { Clear(); }

void Progress::Update(long files, long long questionnaires) {
  if (!shown_) return;
  auto now = std::chrono::steady_clock::now();
  // Redraws at most once in 200 ms, so that many small files do not flood the terminal. The last
  // file skips the wait, and the final count is shown.
  if (files < total_ && now - last_ < std::chrono::milliseconds(200)) return;
  last_ = now;
  double seconds = std::chrono::duration<double>(now - start_).count();
  std::fprintf(stderr, "\r\033[K%ld/%ld files, %lld questionnaires, %.0f questionnaires/s", files, total_,
               questionnaires, seconds > 0 ? questionnaires / seconds : 0.0);
  std::fflush(stderr);
  drawn_ = true;
}

// drawn_ makes a second call do nothing, so LoadFiles and the destructor can both call it. The
// carriage return goes to the start of the line and the escape code erases from there to its end.
void Progress::Clear() {
  if (!drawn_) return;
  std::fprintf(stderr, "\r\033[K");
  std::fflush(stderr);
  drawn_ = false;
}
