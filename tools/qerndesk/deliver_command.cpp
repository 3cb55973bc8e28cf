// qerndesk deliver --device ROOT FILE...
//
// What the main PC does when it hands new templates and classifiers to a
// handheld: the files go into the device's exchange folder, DBState becomes 4
// (new files waiting), and a running QERN is told to show its main dialog,
// which starts the import. A QERN that is not running imports them at its
// next start.
//
// The copies and DBState are made under the exchange folder's lock, which
// QERN holds while it imports or exports: a delivery waits for a running
// import, so that the import deletes only the files it read and a DBState 4
// set here is never overwritten by the end of an import that did not see the
// files. Each file appears whole or not at all (temporary, fsync, rename).
// After --wait seconds (a minute by default) it gives up, naming the program
// that holds the folder, and delivers nothing. A device without a code page
// gets the one of the delivered files, when that is known.
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "exchange/record_hash.h"
#include "exchange/template_reader.h"
#include "handheld/base/peer.h"
#include "platform/device/device.h"
#include "platform/ipc/ipc.h"
#include "platform/registry/registry.h"
#include "platform/text/text.h"
#include "tools/qerndesk/cli.h"
#include "tools/qerndesk/commands.h"
#include "tools/qerndesk/device_files.h"
#include "tools/qerndesk/store_cli.h"

namespace {

// The code page the delivered files are written in, when it is known: given
// with --codepage, or that of a delivered template registered in the store
// before. 0 when unknown.
int DeliveredCodePage(const CommandLine& line) {
  std::string error;
  int codePage = 0;
  if (line.values.count("--codepage")) return CodePageOption(line, codePage, error) ? codePage : 0;
  std::unique_ptr<store::SurveyStore> s = OpenStoreOf(line, error);
  std::vector<store::TemplateVersion> versions;
  if (!s || !s->Templates(versions, error)) return 0;
  for (const std::string& file : line.inputs) {
    exchange::TemplateDefinition definition;
    if (!exchange::ReadTemplateFile(file, std::string(), definition, error)) continue;  // a classifier, or no template
    const std::string hash = exchange::TemplateVersionHash(definition);
    for (const store::TemplateVersion& v : versions)
      if (v.contentHash == hash) {
        if (codePage && codePage != v.codePage) return 0;  // templates of two code pages: none is the device's
        codePage = v.codePage;
      }
  }
  return codePage;
}

// A device without a code page of its own takes the one of what it gets, so
// that an interviewer can type the survey's alphabet; one that has a code page
// keeps it (its arrays were written in it) and the user is told of a mismatch.
void SetDeviceCodePage(int codePage) {
  RegKey key;
  std::string given;
  if (!key.OpenOrCreate(DeviceRegistry(), CODEPAGE_KEY)) return;
  const std::string where = std::string("ACP under ") + CODEPAGE_KEY + " in " + DeviceRegistry().path();
  if (key.QueryString("ACP", given) && !given.empty()) {
    if (codePage && given != std::to_string(codePage))
      std::fprintf(stderr,
                   "qerndesk deliver: warning: the device writes code page %s (%s), the delivered files code page "
                   "%d: texts the device's code page cannot hold will be refused on the handheld\n",
                   given.c_str(), where.c_str(), codePage);
    return;
  }
  if (!codePage) return;
  if (key.SetString("ACP", std::to_string(codePage)))
    std::printf("the device's code page is now %d (%s)\n", codePage, where.c_str());
  else
    PrintErrors("deliver", {"warning: cannot set the device's code page in " + DeviceRegistry().path()});
}

const char* const Usage = "usage: qerndesk deliver --device ROOT [--wait SECONDS] [--db URL] [--codepage CP] FILE...";

}  // namespace

int DeliverCommand(int argc, char** argv) {
  std::vector<std::string> flags;
  CommandLine line;
  if (!ParseFlagsAndOptions("deliver", argc, argv, {}, {"--device", "--db", "--codepage", "--wait"}, line, flags))
    return 2;
  std::string error;
  double waitSeconds = 0;
  if (line.inputs.empty() || !line.values.count("--device") || !WaitOption(line, waitSeconds, error)) {
    PrintErrors("deliver", {error.empty() ? Usage : error});
    return 2;
  }
  std::string sync;
  if (!UseDeviceRoot(line.values["--device"], sync, error)) {
    PrintErrors("deliver", {error});
    return 1;
  }

  // Every file is checked before any is copied: a delivery is all or nothing
  // as far as it can be known in advance.
  std::vector<std::string> problems;
  std::set<std::u16string> names;
  for (const std::string& file : line.inputs) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) {
      problems.push_back("'" + file + "' is not a file");
      continue;
    }
    if (std::filesystem::path(file).filename().string().rfind('.', 0) == 0) {
      problems.push_back("'" + file + "': names beginning with a dot are the exchange folder's own");
      continue;
    }
    std::u16string name = Utf8ToWide(std::filesystem::path(file).filename().string());
    for (char16_t& c : name)
      if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    if (!names.insert(name).second)
      problems.push_back("two files are named '" + std::filesystem::path(file).filename().string() +
                         "' (the handheld does not tell letter cases apart)");
  }
  if (!problems.empty()) {
    PrintErrors("deliver", problems);
    return 1;
  }
  std::error_code ec;
  std::filesystem::create_directories(sync, ec);
  if (ec) {
    PrintErrors("deliver", {"cannot make the exchange folder '" + sync + "': " + ec.message()});
    return 1;
  }

  {
    auto lock = LockExchangeFolder(sync, waitSeconds, error);
    if (!lock) {
      PrintErrors("deliver", {error});
      return 1;
    }
    for (const std::string& file : line.inputs) {
      const std::string name = std::filesystem::path(file).filename().string();
      // A file of the same name in another letter case is replaced, not doubled.
      const std::string target = HostPath(std::u16string(SyncFolder) + Utf8ToWide(name));
      if (!CopyFileWhole(file, target, error)) {
        PrintErrors("deliver", {error});
        return 1;
      }
      std::printf("delivered %s\n", target.c_str());
    }

    RegKey key;
    if (!key.OpenOrCreate(DeviceRegistry(), QERN_KEY) || !key.SetDword("DBState", DbStateImportPending)) {
      PrintErrors("deliver", {"cannot set DBState in " + DeviceRegistry().path()});
      return 1;
    }
    SetDeviceCodePage(DeliveredCodePage(line));
  }
  // As showmain does: the new main dialog sees DBState 4 and imports.
  intptr_t result = 0;
  if (RemoteWindow qern = FindWindow(MainWindowClass, nullptr);
      qern && SendMessage(qern, WM_SHOWMAINDIALOG, 0, 0, &result))
    std::printf(result == MessageDeferred
                    ? "QERN is busy (a questionnaire or a hand-over): it imports them when that ends\n"
                    : "QERN was told to import them\n");
  else
    std::printf("QERN is not running: it imports them when it starts\n");
  // What was delivered is registered, so that its arrays can be loaded later.
  return RegisterDelivered(line);
}
