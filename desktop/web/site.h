// qerndesk serve: the supervisor's pages over the survey store, rendered here
// and served over HTTP (or HTTPS) until SIGTERM or SIGINT.
#pragma once

#include <cstddef>
#include <string>

#include "desktop/store/store.h"

namespace web {

struct ServeOptions {
  std::string host = "127.0.0.1";
  int port = 8080;  // 0: any free port (the line on standard output names it)
  std::string tlsCert, tlsKey;
  size_t maxBody = 64 * 1024;  // a larger request body is refused (413)
};

// Serves until stopped; false with `error` when it cannot start. The pages
// read `s`; sign-ins, sessions and reviews go to `primary` when it is given
// (`s` is then its read-only standby), else to `s`.
bool Serve(store::SurveyStore& s, store::SurveyStore* primary, const ServeOptions& options, std::string& error);

}  // namespace web
