// qerndesk build WORKBOOK [-o DIR] [--codepage CP] [--palm-user NAME] [--language L]
// qerndesk check WORKBOOK [--codepage CP] [--language L]
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "exchange/classifier_writer.h"
#include "exchange/template_writer.h"
#include "platform/device/durable_file.h"
#include "tools/qerndesk/cli.h"
#include "tools/qerndesk/commands.h"
#include "tools/qerndesk/survey_workbook.h"
#include "tools/qerndesk/workbook_cli.h"

namespace {

// A name the file system takes whatever the classifier's name holds.
std::string FileName(const std::string& name) {
  std::string out;
  // The bytes are read as unsigned, so those of 0x80 and above stay as they are; as negative chars
  // they would fall under the 0x20 test and turn into underscores. "a/b:c" becomes "a_b_c".
  for (unsigned char c : name)
    out += (c < 0x20 || c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' ||
            c == '|')
               ? '_'
               : static_cast<char>(c);
  // An empty name becomes "_" and ".." becomes "_..", so the result is never empty, hidden or a
  // step to another folder.
  if (out.empty() || out[0] == '.') out.insert(out.begin(), '_');
  return out;
}

// Written whole under a temporary name, then renamed: never half a file.
bool WriteText(const std::filesystem::path& path, const std::string& text, std::string& error) {
  DurableFile out;
  std::string why;
  DurableFile::Status status = out.Create(path.string(), why);
  // Each step runs only if the one before it ended in Done, so status keeps the first failure and
  // the rename below is reached only with the whole text written and kept.
  if (status == DurableFile::Status::Done) status = out.Write(text.data(), text.size(), why);
  if (status == DurableFile::Status::Done) status = out.Keep(why);
  if (status != DurableFile::Status::Done) {
    error = "'" + path.string() + "' was not written";
    return false;
  }
  status = DurableFile::Rename(out.temporary(), path.string(), true, why);
  if (status != DurableFile::Status::Done) {
    // The message is built before unlink is called, because unlink may set errno itself.
    error = "'" + path.string() + "' was not written: " + std::strerror(errno);
    ::unlink(out.temporary().c_str());
    return false;
  }
  return true;
}

// Carries out both build and check, which differ in the options they offer and in whether they go
// on after compiling. Returns 2 for a wrong command line, 1 when the workbook is not sound or a
// file was not written, and 0 otherwise.
int Run(const char* command, int argc, char** argv, bool write) {
  CommandLine line;
  std::string error;
  std::vector<std::string> options = {"--codepage", "--language"};
  if (write) options.insert(options.end(), {"-o", "--output", "--palm-user"});
  const std::string usage = write ? "usage: qerndesk build WORKBOOK.xlsx|WORKBOOK.ods|FOLDER [-o DIR] [--codepage CP] "
                                    "[--palm-user NAME] [--language L]"
                                  : "usage: qerndesk check WORKBOOK.xlsx|WORKBOOK.ods|FOLDER [--codepage CP] "
                                    "[--language L]";
  int codePage = 1252;
  if (!ParseCommandLine(argc, argv, options, line, error) ||
      (line.values.count("--codepage") && !CodePageOption(line, codePage, error))) {
    PrintErrors(command, {error});
    return 2;
  }
  // -o and --output mean the same folder, so giving both is refused rather than letting one win
  // silently.
  if (line.inputs.size() != 1 || (line.values.count("-o") && line.values.count("--output"))) {
    PrintErrors(command, {usage});
    return 2;
  }
  workbook::BuildOptions build;
  // Code page and language are handed on only when given, so the compile step can tell an absent
  // option from one that names the default 1252.
  if (line.values.count("--codepage")) build.codePage = codePage;
  if (line.values.count("--language")) build.language = line.values["--language"];
  if (line.values.count("--palm-user")) {
    build.palmUser = line.values["--palm-user"];
    if (build.palmUser->empty()) {
      PrintErrors(command, {"--palm-user: must not be empty"});
      return 2;
    }
  }
  workbook::BuiltForm form;
  if (!ReadAndCompileWorkbook(command, line.inputs[0], build, form)) return 1;
  // check ends here after the same reading and compiling as build, so it reports the same errors
  // and leaves the disk untouched.
  if (!write) {
    std::printf("%s: %zu questions, %zu rules, %zu classifiers, %zu tests; sound\n", line.inputs[0].c_str(),
                form.form.questions.size(), form.form.rules.size(), form.classifiers.size(), form.tests.size());
    return 0;
  }

  std::filesystem::path folder = line.values.count("-o")         ? line.values["-o"]
                                 : line.values.count("--output") ? line.values["--output"]
                                                                 : ".";
  std::error_code ec;
  // With the error_code overload a failure comes back in ec instead of as an exception, and a
  // folder that already exists is no error.
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    PrintErrors(command, {"'" + folder.string() + "' cannot be made: " + ec.message()});
    return 1;
  }
  // The language is part of the name only when it was asked for: base name "Survey" with language
  // "de" gives Survey.de.tmt and Survey.de.json, without the option Survey.tmt and Survey.json.
  std::string base = FileName(form.baseName);
  if (build.language) base += "." + FileName(form.language);
  std::vector<std::string> failures;
  std::filesystem::path templatePath = folder / (base + ".tmt");
  // The JSON is tried only once the template is written, and the path is printed only when both
  // are. A failure is collected, not returned, so the classifiers below are still written.
  if (!exchange::WriteTemplateFile(templatePath.string(), form.form, StderrExchangeLog()))
    failures.push_back("'" + templatePath.string() + "' was not written");
  else if (!WriteText(folder / (base + ".json"), form.definition.dump(2) + "\n", error))
    failures.push_back(error);
  else
    std::printf("%s\n", templatePath.string().c_str());
  // The ".classifier.json" ending keeps a classifier apart from a form of the same name, whose
  // definition goes to ".json".
  for (const workbook::BuiltClassifier& c : form.classifiers) {
    std::string name = FileName(c.definition["name"].get<std::string>());
    std::filesystem::path path = folder / (name + ".cls");
    if (!exchange::WriteClassifierFile(path.string(), c.classifier, StderrExchangeLog()))
      failures.push_back("'" + path.string() + "' was not written");
    else if (!WriteText(folder / (name + ".classifier.json"), c.definition.dump(2) + "\n", error))
      failures.push_back(error);
    else
      std::printf("%s\n", path.string().c_str());
  }
  PrintErrors(command, failures);
  return failures.empty() ? 0 : 1;
}

}  // namespace

// Warnings are printed whether or not the workbook is sound, errors only when it is not. The form
// may be used only after a true result.
bool ReadAndCompileWorkbook(const char* command, const std::string& path, const workbook::BuildOptions& options,
                            workbook::BuiltForm& form) {
  workbook::Workbook book;
  std::vector<std::string> errors, warnings;
  bool sound = workbook::ReadWorkbook(path, book, errors);
  // Compiling needs a workbook that was read without fault, so errors of reading and of compiling
  // are not reported in the same run.
  if (sound) sound = workbook::CompileWorkbook(book, options, form, errors, warnings);
  PrintErrors(command, warnings);
  if (!sound) {
    PrintErrors(command, errors);
    std::fprintf(stderr, "qerndesk %s: %s: %zu error%s; nothing was written\n", command, path.c_str(), errors.size(),
                 errors.size() == 1 ? "" : "s");
  }
  return sound;
}

int BuildCommand(int argc, char** argv) { return Run("build", argc, argv, true); }
int CheckCommand(int argc, char** argv) { return Run("check", argc, argv, false); }
