// The client side of qerndesk serve in the tests: a user signed in over
// plain HTTP on 127.0.0.1, and the texts taken out of its answers.
#pragma once

#include <httplib.h>

#include <string>

// The text between `before` and the next `after` in `text` (empty when absent).
inline std::string Between(const std::string& text, const std::string& before, const std::string& after) {
  const size_t a = text.find(before);
  if (a == std::string::npos) return std::string();
  const size_t b = text.find(after, a + before.size());
  return b == std::string::npos ? std::string() : text.substr(a + before.size(), b - a - before.size());
}

// A signed-in user's side of the server, over plain HTTP on 127.0.0.1.
class Browser {
 public:
  explicit Browser(int port) : client_("127.0.0.1", port) {
    client_.set_connection_timeout(5, 0);
    client_.set_read_timeout(30, 0);
  }
  httplib::Result Get(const std::string& path) { return client_.Get(path.c_str(), Headers()); }
  httplib::Result Post(const std::string& path, httplib::Params params) {
    return client_.Post(path.c_str(), Headers(), params);
  }
  // Signs in; the status of the answer to the form.
  int SignIn(const std::string& name, const std::string& password) {
    auto form = client_.Get("/login");
    if (!form) return -1;
    const std::string login = Between(form->get_header_value("Set-Cookie"), "qern_login=", ";");
    const std::string token = Between(form->body, "name=\"csrf\" value=\"", "\"");
    httplib::Headers headers = {{"Cookie", "qern_login=" + login}};
    auto res =
        client_.Post("/login", headers, httplib::Params{{"csrf", token}, {"name", name}, {"password", password}});
    if (!res) return -1;
    lastBody_ = res->body;
    session_ = Between(res->get_header_value("Set-Cookie") + ";", "qern_session=", ";");
    return res->status;
  }
  std::string Csrf() {
    auto res = Get("/overview");
    return res ? Between(res->body, "name=\"csrf\" value=\"", "\"") : std::string();
  }
  const std::string& lastBody() const { return lastBody_; }

 private:
  httplib::Headers Headers() const {
    return session_.empty() ? httplib::Headers{} : httplib::Headers{{"Cookie", "qern_session=" + session_}};
  }
  httplib::Client client_;
  std::string session_, lastBody_;
};
