// qerndesk serve [--db URL] [--primary URL] [--listen ADDR:PORT] [--tls-cert FILE --tls-key FILE]
//
// The supervisor's pages over the survey store, until SIGTERM or SIGINT.
// Plain HTTP on 127.0.0.1:8080 unless told otherwise; one line per request
// on standard output. On a read-only standby the pages are read there and
// sign-ins and reviews are written to the primary that --primary names.
#include <cstdio>

#include "desktop/web/site.h"
#include "tools/qerndesk/commands.h"
#include "tools/qerndesk/store_cli.h"

namespace {

const char* const Usage =
    "usage: qerndesk serve [--db URL] [--primary URL] [--listen ADDR:PORT] [--tls-cert FILE.pem --tls-key "
    "FILE.pem]";

}  // namespace

int ServeCommand(int argc, char** argv) {
  CommandLine line;
  std::string error;
  if (!ParseCommandLine(argc, argv, {"--db", "--primary", "--listen", "--tls-cert", "--tls-key"}, line, error) ||
      !line.inputs.empty()) {
    PrintErrors("serve", {error.empty() ? std::string(Usage) : error, Usage});
    return 2;
  }
  web::ServeOptions options;
  if (line.values.count("--listen")) {
    const std::string listen = line.values["--listen"];
    const size_t colon = listen.rfind(':');
    long port = -1;
    if (colon != std::string::npos && colon > 0 && colon + 1 < listen.size() && listen.size() - colon <= 6 &&
        listen.find_first_not_of("0123456789", colon + 1) == std::string::npos)
      port = std::stol(listen.substr(colon + 1));
    if (port < 0 || port > 65535) {
      PrintErrors("serve", {"--listen takes ADDR:PORT (such as 127.0.0.1:8080), not '" + listen + "'"});
      return 2;
    }
    options.host = listen.substr(0, colon);
    if (options.host.size() > 2 && options.host.front() == '[' && options.host.back() == ']')
      options.host = options.host.substr(1, options.host.size() - 2);
    options.port = static_cast<int>(port);
  }
  if (line.values.count("--tls-cert")) options.tlsCert = line.values["--tls-cert"];
  if (line.values.count("--tls-key")) options.tlsKey = line.values["--tls-key"];
  std::unique_ptr<store::SurveyStore> s = OpenStoreFor("serve", line);
  if (!s) return 1;
  bool standby = false;
  if (!s->IsStandby(standby, error)) {
    PrintErrors("serve", {error});
    return 1;
  }
  std::unique_ptr<store::SurveyStore> primary;
  if (line.values.count("--primary")) {
    CommandLine primaryLine;
    primaryLine.values["--db"] = line.values["--primary"];
    primary = OpenStoreFor("serve", primaryLine, "--primary: ");
    if (!primary) return 1;
    bool alsoStandby = false;
    if (!primary->IsStandby(alsoStandby, error)) {
      PrintErrors("serve", {"--primary: " + error});
      return 1;
    }
    if (alsoStandby) {
      PrintErrors("serve", {"--primary names a read-only standby too: give the store that takes the writes"});
      return 1;
    }
  } else if (standby) {
    PrintErrors("serve", {"this store is a read-only standby, which cannot keep sign-ins and reviews: give --primary "
                          "URL of its primary as well (the pages are read here, sign-ins and reviews written there)"});
    return 1;
  }
  if (!web::Serve(*s, primary.get(), options, error)) {
    PrintErrors("serve", {error});
    return 1;
  }
  return 0;
}
