// hotsync: the HotSync Manager of an emulated Palm handheld.
//
//   hotsync --device DIR --user NAME [--modem] [--conduit PATH] [--fail OP:N:CODE]...
//       runs the conduit (default: libqernpalm.so beside this program) once
//       and prints the HotSync log; exits with the conduit's result.
//   hotsync --device DIR --list         the databases and preferences
//   hotsync --device DIR --dump NAME    one database, its records decoded
//
// --fail makes the Sync Manager fail the N-th operation OP (any, register,
// unregister, open, create, close, delete, write, read, delete-all, count,
// max-size, read-pref, write-pref) with CODE, for tests; CODE -9 kills the
// process there instead.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/host/guarded_main.h"
#include "tools/hotsync/hotsync.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: hotsync --device DIR --user NAME [--modem] [--conduit PATH] "
               "[--fail OP:N:CODE]...\n"
               "       hotsync --device DIR --list\n"
               "       hotsync --device DIR --dump NAME\n");
  return 2;
}

}  // namespace

static int ProgramMain(int argc, char** argv) {
  HotSyncOptions options;
  bool list = false;
  bool haveUser = false;
  bool haveConduit = false;
  std::string dump;
  bool haveDump = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    bool ok = true;
    if (arg == "--device") {
      ok = value(&options.device);
    } else if (arg == "--user") {
      ok = value(&options.user);
      haveUser = true;
    } else if (arg == "--conduit") {
      ok = value(&options.conduit);
      haveConduit = true;
    } else if (arg == "--fail") {
      std::string failure;
      ok = value(&failure);
      options.failures.push_back(failure);
    } else if (arg == "--modem") {
      options.modem = true;
    } else if (arg == "--list") {
      list = true;
    } else if (arg == "--dump") {
      ok = value(&dump);
      haveDump = true;
    } else {
      std::fprintf(stderr, "hotsync: unknown argument %s\n", arg.c_str());
      return Usage();
    }
    if (!ok) {
      std::fprintf(stderr, "hotsync: %s needs a value\n", arg.c_str());
      return Usage();
    }
  }
  if (options.device.empty()) return Usage();
  int modes = (list ? 1 : 0) + (haveDump ? 1 : 0) + (haveUser ? 1 : 0);
  if (modes != 1) return Usage();
  if (list) return ListDevice(options.device);
  if (haveDump) return DumpDatabase(options.device, dump);
  if (!haveConduit) options.conduit = DefaultConduitPath();
  return RunHotSync(options);
}

int main(int argc, char** argv) {
  return RunGuarded("hotsync", [&] { return ProgramMain(argc, argv); });
}
