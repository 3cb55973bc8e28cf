// qerndesk serve: the supervisor's pages rendered from the survey store and
// served over HTTP or HTTPS until a signal ends it.
#include "desktop/web/site.h"

#include <httplib.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "desktop/store/store_internal.h"
#include "desktop/store/summaries.h"
#include "desktop/web/accounts.h"
#include "desktop/web/html.h"

namespace web {

namespace {

using store::Row;
using store::Value;

// Rows on one page of a list; a list that comes back with exactly this many gets a link to the
// next page. It also caps the refused files on Loads and a device's list on Reconciliation.
constexpr int PageRows = 50;
// Compared with the comment's size in bytes, so a letter that takes two bytes in UTF-8 counts
// twice.
constexpr size_t MaxComment = 2000;
const char* const SessionCookie = "qern_session";
const char* const LoginCookie = "qern_login";

// An id from a URL or form: digits only, 1 to 18 of them, above 0.
bool ParseId(const std::string& text, int64_t& id) {
  // 18 digits stay below 10^18, within int64_t, so the sum below cannot overflow. After a false
  // return `id` may hold 0 or the digits read so far and must not be used.
  if (text.empty() || text.size() > 18) return false;
  id = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    id = id * 10 + (c - '0');
  }
  return id > 0;
}

// Returns the value of the first cookie of that name, or an empty text. From "a=1;
// qern_session=f00" it cuts "a=1", goes on past the semicolon, strips the space and returns "f00"
// for qern_session.
std::string Cookie(const httplib::Request& req, const std::string& name) {
  const std::string header = req.get_header_value("Cookie");
  size_t at = 0;
  while (at < header.size()) {
    size_t end = header.find(';', at);
    if (end == std::string::npos) end = header.size();
    std::string part = header.substr(at, end - at);
    const size_t lead = part.find_first_not_of(' ');
    part = lead == std::string::npos ? "" : part.substr(lead);
    // The '=' is part of the comparison, so a cookie whose name merely begins with `name` does not
    // match.
    if (part.compare(0, name.size() + 1, name + "=") == 0) return part.substr(name.size() + 1);
    at = end + 1;
  }
  return std::string();
}

// Reads a time of the store as UTC and returns 0, which callers take for unknown, when the text is
// too short or has another form. Only the first 19 characters count, so a fraction or zone after
// "2024-03-15 10:20:30" is ignored. timegm, unlike mktime, does not apply the local time zone.
std::time_t ParseUtc(const std::string& text) {
  std::tm tm{};
  if (text.size() < 19 || !strptime(text.substr(0, 19).c_str(), "%Y-%m-%d %H:%M:%S", &tm)) return 0;
  return timegm(&tm);
}

// Whole units, the rest dropped: 3599 seconds give "59 min ago", 100000 give "27 h ago" and 172800
// "2 days ago". An unknown time, 0, gives an empty text.
std::string Ago(std::time_t then, std::time_t now) {
  if (!then) return "";
  const int64_t s = now - then;
  if (s < 3600) return std::to_string(s / 60) + " min ago";
  if (s < 86400 * 2) return std::to_string(s / 3600) + " h ago";
  return std::to_string(s / 86400) + " days ago";
}

std::string Num(int64_t n) { return std::to_string(n); }
std::string NumCell(int64_t n) { return "<span class=\"n\">" + Num(n) + "</span>"; }

struct Filter {
  std::string sql;
  std::vector<Value> params;
};
// Restricts `column` to the devices the account sees.
Filter DeviceFilter(const Account& a, const std::string& column) {
  Filter f;
  // A role other than "hq" is restricted to its devices. The empty filter for hq also lets through
  // rows that have no device.
  if (a.role == "hq") return f;
  // An empty IN list is not standard SQL, so an account without devices gets a condition that is
  // false for every row.
  if (a.devices.empty()) {
    f.sql = " AND 1 = 0";
    return f;
  }
  // The piece starts with AND, so it must follow a WHERE that already has a condition. Two devices
  // give " AND device_id IN (?, ?)" and two values. `column` is pasted into the SQL as it is and
  // must be a fixed name from the code, not a text from a request.
  f.sql = " AND " + column + " IN (";
  for (size_t i = 0; i < a.devices.size(); ++i) {
    f.sql += i ? ", ?" : "?";
    f.params.push_back(Value::Text(a.devices[i]));
  }
  f.sql += ")";
  return f;
}

std::vector<Value> Params(std::vector<Value> first, const Filter& f) {
  first.insert(first.end(), f.params.begin(), f.params.end());
  return first;
}

// Thrown by a handler or its helpers to give up on a request: an HTTP status and a plain text for
// the user, which Signed escapes and turns into a page. Signed is the one place that catches it,
// so code outside Signed, such as Login, must report errors another way.
class Failure {
 public:
  Failure(int code, std::string text) : status(code), message(std::move(text)) {}
  int status;
  std::string message;
};

// Install ties the paths to the handlers; Signed wraps those that need a session and hands it to
// them; they read through e_ or s_, write through w_ and mostly answer with Send. The server calls
// in from several threads, so the store and versions_ are touched only with mutex_ held. The
// installed handlers keep a pointer to this object, so it must outlive the serving.
class Site {
 public:
  // `primary`, when given, takes the writes (sessions, reviews) and the
  // review history; the pages read `s`, which may be its standby.
  Site(store::SurveyStore& s, store::SurveyStore* primary, bool tls)
      : s_(s), e_(s.engine()), w_(primary ? primary->engine() : s.engine()), tls_(tls) {}
  void Install(httplib::Server& server);

 private:
  using Handler = void (Site::*)(const httplib::Request&, httplib::Response&, Session&);
  // `form` is true for requests that change something: they must carry the csrf value, and without
  // a session they get an error instead of a redirect to the sign-in form.
  httplib::Server::Handler Signed(Handler h, bool form);
  void Query(const std::string& sql, const std::vector<Value>& params, const store::RowSink& sink) {
    Query(e_, sql, params, sink);
  }
  // For reading from a chosen engine. It throws on failure without rolling anything back, so
  // Review calls the engine directly between Begin and Commit.
  static void Query(store::Engine& e, const std::string& sql, const std::vector<Value>& params,
                    const store::RowSink& sink) {
    std::string error;
    if (!e.Query(sql, params, sink, error)) throw Failure(500, "The store cannot answer: " + error);
  }
  // `body` is already HTML, so the texts in it must have been escaped. The title is escaped by
  // Page and must come plain.
  void Send(httplib::Response& res, const std::string& title, const Session& s, const std::string& body,
            int status = 200) {
    res.status = status;
    res.set_content(Page(title, Nav{s.account.name, s.account.role, s.csrf}, body), "text/html; charset=utf-8");
  }
  const store::TemplateVersion& Version(int64_t id);
  int64_t TemplateParam(const httplib::Request& req);
  std::string TemplateLinks(const std::string& path, int64_t current, const std::string& extra = "");
  std::map<std::string, std::string> DeviceNames();
  // A named device shows as its name with the first 8 characters of its id, one without a name as
  // its whole id. The result is plain text and still needs Escape.
  std::string DeviceName(const std::map<std::string, std::string>& names, const std::string& id) {
    if (id.empty()) return "(no manifest)";
    auto it = names.find(id);
    return it != names.end() && !it->second.empty() ? it->second + " (" + id.substr(0, 8) + ")" : id;
  }
  std::string DeviceOf(int64_t loadId);

  void Login(const httplib::Request& req, httplib::Response& res);
  void LoginForm(httplib::Response& res, const std::string& message, int status);
  void Logout(const httplib::Request& req, httplib::Response& res, Session& s);
  void Overview(const httplib::Request& req, httplib::Response& res, Session& s);
  void Questionnaires(const httplib::Request& req, httplib::Response& res, Session& s);
  void Questionnaire(const httplib::Request& req, httplib::Response& res, Session& s);
  void Review(const httplib::Request& req, httplib::Response& res, Session& s);
  void Rejected(const httplib::Request& req, httplib::Response& res, Session& s);
  void Flags(const httplib::Request& req, httplib::Response& res, Session& s);
  void Loads(const httplib::Request& req, httplib::Response& res, Session& s);
  void Reconciliation(const httplib::Request& req, httplib::Response& res, Session& s);

  store::SurveyStore& s_;
  store::Engine& e_;
  store::Engine& w_;
  bool tls_;
  // The store's connections serve one request at a time.
  std::mutex mutex_;
  // Filled by TemplateParam and Version and read by TemplateLinks, which must therefore come after
  // one of them.
  std::vector<store::TemplateVersion> versions_;
};

// Asks the store for its templates at every call, then reads the version's questions if they are
// not there yet. The reference points into versions_, so it must not be kept across another call
// of Version or TemplateParam, which may refill the vector.
const store::TemplateVersion& Site::Version(int64_t id) {
  std::string error;
  if (!s_.Templates(versions_, error)) throw Failure(500, "The store cannot answer: " + error);
  for (store::TemplateVersion& v : versions_)
    if (v.id == id) {
      if (v.questions.empty() && !s_.Questions(v, error)) throw Failure(500, "The store cannot answer: " + error);
      return v;
    }
  throw Failure(404, "There is no template " + Num(id) + " in the store.");
}

// Without a template in the URL the first of the store's list is taken; 0 means that the store has
// none, and the handlers answer that with a note. 0 cannot come from the URL, as ParseId refuses
// it. For a given id the call of Version serves as the check that it exists, by throwing 404.
int64_t Site::TemplateParam(const httplib::Request& req) {
  std::string error;
  if (!req.has_param("template")) {
    if (!s_.Templates(versions_, error)) throw Failure(500, "The store cannot answer: " + error);
    return versions_.empty() ? 0 : versions_.front().id;
  }
  int64_t id = 0;
  if (!ParseId(req.get_param_value("template"), id)) throw Failure(400, "The template's id is not a number.");
  Version(id);
  return id;
}

// `path` and `extra` go into the links unchanged, so `extra` must come URL-encoded and with its
// ampersands written as HTML entities, as Questionnaires does for the device.
std::string Site::TemplateLinks(const std::string& path, int64_t current, const std::string& extra) {
  std::string out = "<p>Template: ";
  for (const store::TemplateVersion& v : versions_) {
    const std::string label = Escape(v.name) + " version " + Num(v.number);
    out += v.id == current ? "<strong>" + label + "</strong> "
                           : "<a href=\"" + path + "?template=" + Num(v.id) + extra + "\">" + label + "</a> ";
  }
  return out + "</p>";
}

// One name for each device, though its hand-overs may carry several: max takes the last in text
// order. A hand-over without a device name counts with its Palm user, or else with an empty text,
// for which DeviceName falls back to the id.
std::map<std::string, std::string> Site::DeviceNames() {
  std::map<std::string, std::string> names;
  Query("SELECT device_id, max(coalesce(device_name, palm_user, '')) FROM handovers GROUP BY device_id", {},
        [&](const Row& r) {
          names[r[0].text] = r[1].text;
          return true;
        });
  return names;
}

// The device of the load's first hand-over, by id. The questionnaire list and the queries with
// min(id) follow the same rule and must change together with it. A load without a hand-over gives
// an empty text, and Sees then decides on that.
std::string Site::DeviceOf(int64_t loadId) {
  std::string device;
  Query("SELECT device_id FROM handovers WHERE load_id = ? ORDER BY id LIMIT 1", {Value::Int(loadId)},
        [&](const Row& r) {
          device = r[0].text;
          return false;
        });
  return device;
}

// The steps have a fixed order: the lock before the store is touched, the session before the csrf
// check that compares with it, and both before the handler, which can thus rely on `s`. A Failure
// from any of these steps becomes an error page with its status; other exceptions pass through.
httplib::Server::Handler Site::Signed(Handler h, bool form) {
  return [this, h, form](const httplib::Request& req, httplib::Response& res) {
    // Held until the handler returns, so signed-in requests run one after another. A handler must
    // not lock mutex_ again, which std::mutex does not allow.
    std::lock_guard<std::mutex> lock(mutex_);
    Session s;
    try {
      bool found = false;
      std::string error;
      // Sessions are read where they are written, as a standby that lags could miss one that Login
      // has just started.
      if (!FindSession(w_, Cookie(req, SessionCookie), s, found, error))
        throw Failure(500, "The store cannot answer: " + error);
      if (!found) {
        // A redirect would lose the posted values without a word, so a form is refused openly and
        // only a page request goes to the sign-in form.
        if (form) throw Failure(403, "You are not signed in; nothing was changed.");
        res.status = 303;
        res.set_header("Location", "/login");
        return;
      }
      // A form made by another site's page does not have the session's csrf value, so it ends here
      // before the handler changes anything.
      if (form && !SameSecret(req.get_param_value("csrf"), s.csrf))
        throw Failure(403,
                      "The form did not come from this session's pages; nothing was changed. Open the page "
                      "again and repeat.");
      (this->*h)(req, res, s);
    } catch (const Failure& f) {
      Send(res,
           f.status == 403   ? "Not allowed"
           : f.status == 404 ? "Not found"
                             : "Cannot do that",
           s, "<p class=\"error\">" + Escape(f.message) + "</p>", f.status);
    }
  };
}

// Before sign-in there is no session to hold a csrf value, so one random token goes both into a
// cookie and into the form, and Login checks that the two agree. Each call replaces the cookie, so
// of two sign-in forms open in one browser only the one loaded last is accepted. The token is
// hexadecimal and needs no escaping.
void Site::LoginForm(httplib::Response& res, const std::string& message, int status) {
  const std::string token = RandomHex(16);
  // Path=/login keeps this cookie off the other pages. Secure is added only under TLS, as browsers
  // do not send such a cookie over plain HTTP.
  res.set_header("Set-Cookie", std::string(LoginCookie) + "=" + token + "; HttpOnly; SameSite=Strict; Path=/login" +
                                   (tls_ ? "; Secure" : ""));
  res.status = status;
  res.set_content(
      Page("Sign in", Nav{},
           (message.empty() ? "" : "<p class=\"error\" id=\"message\">" + Escape(message) + "</p>") +
               "<form method=\"post\" action=\"/login\"><input type=\"hidden\" name=\"csrf\" value=\"" + token +
               "\"><p><label>Name <input name=\"name\" id=\"name\" autocomplete=\"username\" required></label></p>"
               "<p><label>Password <input type=\"password\" name=\"password\" id=\"password\" "
               "autocomplete=\"current-password\" required></label></p><p><button type=\"submit\" id=\"signin\">"
               "Sign in</button></p></form>"),
      "text/html; charset=utf-8");
}

// Runs outside Signed, so it takes the lock itself and reports errors through LoginForm instead of
// throwing Failure. The form's token is checked first, then the password, and a session is started
// last. Each refusal shows the form again with a new token.
void Site::Login(const httplib::Request& req, httplib::Response& res) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string expected = Cookie(req, LoginCookie);
  // The test for empty is needed: with neither cookie nor field sent, two empty texts would be
  // equal and pass.
  if (expected.empty() || !SameSecret(req.get_param_value("csrf"), expected))
    return LoginForm(res, "The sign-in form has expired. Please sign in again.", 403);
  const std::string name = req.get_param_value("name");
  bool ok = false;
  std::string error;
  if (!CheckPassword(w_, name, req.get_param_value("password"), ok, error))
    return LoginForm(res, "The store cannot answer: " + error, 500);
  if (!ok) return LoginForm(res, "The name or the password is wrong.", 401);
  Session s;
  if (!StartSession(w_, name, s, error)) return LoginForm(res, "The store cannot answer: " + error, 500);
  // 303 makes the browser fetch the overview with GET, so reloading it does not send the password
  // again.
  res.status = 303;
  // Max-Age follows SessionHours: 12 * 3600 = 43200 seconds.
  res.set_header("Set-Cookie", std::string(SessionCookie) + "=" + s.token +
                                   "; HttpOnly; SameSite=Strict; Path=/; Max-Age=" + Num(SessionHours * 3600) +
                                   (tls_ ? "; Secure" : ""));
  res.set_header("Location", "/overview");
  std::fprintf(stderr, "qerndesk serve: %s signed in\n", name.c_str());
}

void Site::Logout(const httplib::Request&, httplib::Response& res, Session& s) {
  std::string error;
  // The store's session ends before the cookie is cleared; if that fails, the cookie stays and the
  // user is told.
  if (!EndSession(w_, s.token, error)) throw Failure(500, "The store cannot answer: " + error);
  res.status = 303;
  // Max-Age=0 makes the browser drop the cookie. Name and Path must match those set by Login, or
  // it would be taken for a different cookie.
  res.set_header("Set-Cookie", std::string(SessionCookie) + "=; HttpOnly; SameSite=Strict; Path=/; Max-Age=0");
  res.set_header("Location", "/login");
}

// The counts are sums over summary_days, so no answers table is read; the last block reads the
// hand-overs. The queries share one filter, so a supervisor's figures cover their own devices.
void Site::Overview(const httplib::Request& req, httplib::Response& res, Session& s) {
  const int64_t tid = TemplateParam(req);
  if (!tid) return Send(res, "Overview", s, "<p class=\"note\">No template is registered in the store yet.</p>");
  int64_t silentDays = 7;
  // Without the parameter the 7 days stand. ParseId refuses 0, which gives the lower bound of 1.
  if (req.has_param("silent") && (!ParseId(req.get_param_value("silent"), silentDays) || silentDays > 3650))
    throw Failure(400, "The days of silence must be a whole number from 1 to 3650.");
  const store::TemplateVersion& v = Version(tid);
  const Filter f = DeviceFilter(s.account, "device_id");
  std::string body = TemplateLinks("/overview", tid);
  int64_t total = 0;
  std::vector<std::pair<std::string, int64_t>> days;
  Query(
      "SELECT day, sum(questionnaires) FROM summary_days WHERE template_id = ?" + f.sql + " GROUP BY day ORDER BY day",
      Params({Value::Int(tid)}, f), [&](const Row& r) {
        // A questionnaire without a date still gets a bar. The total is added up from the same
        // rows as the chart, so the two agree.
        days.push_back({r[0].text.empty() ? "(no date)" : r[0].text, r[1].AsInt()});
        total += r[1].AsInt();
        return true;
      });
  body += "<p>Questionnaires of " + Escape(v.name) + " version " + Num(v.number) +
          " in the store: <span class=\"count\" id=\"total\">" + Num(total) + "</span></p>";
  body += "<h2>Per day</h2>" + BarChart(days, "Questionnaires per day");
  const auto names = DeviceNames();
  std::vector<std::vector<std::string>> rows;
  Query("SELECT device_id, palm_user, sum(questionnaires) FROM summary_days WHERE template_id = ?" + f.sql +
            " GROUP BY device_id, palm_user ORDER BY device_id, palm_user",
        Params({Value::Int(tid)}, f), [&](const Row& r) {
          const std::string link = r[0].text.empty() ? Escape(DeviceName(names, r[0].text))
                                                     : "<a href=\"/questionnaires?template=" + Num(tid) +
                                                           "&amp;device=" + UrlEncode(r[0].text) + "\">" +
                                                           Escape(DeviceName(names, r[0].text)) + "</a>";
          rows.push_back({link, Escape(r[1].text), NumCell(r[2].AsInt())});
          return true;
        });
  body += "<h2>Per device and Palm user</h2>" + Table({"Device", "Palm user", "Questionnaires"}, rows);
  rows.clear();
  Query("SELECT array_name, sum(questionnaires) FROM summary_days WHERE template_id = ?" + f.sql +
            " GROUP BY array_name ORDER BY array_name",
        Params({Value::Int(tid)}, f), [&](const Row& r) {
          rows.push_back({Escape(r[0].text), NumCell(r[1].AsInt())});
          return true;
        });
  body += "<h2>Per array</h2>" + Table({"Array", "Questionnaires"}, rows);
  rows.clear();
  std::vector<std::string> classes;
  const std::time_t now = std::time(nullptr);
  // The earliest arrival comes first, so the devices silent longest stand at the top.
  Query("SELECT device_id, max(sequence), max(seen_at), max(written) FROM handovers WHERE template_id = ?" + f.sql +
            " GROUP BY device_id ORDER BY max(seen_at)",
        Params({Value::Int(tid)}, f), [&](const Row& r) {
          const std::time_t seen = ParseUtc(r[2].text);
          // An arrival time that cannot be read is 0 and does not count as silent. With 7 days the
          // limit is 7 * 86400 = 604800 seconds, and a device turns silent only past it.
          const bool silent = seen && now - seen > silentDays * 86400;
          rows.push_back({Escape(DeviceName(names, r[0].text)), NumCell(r[1].AsInt()), Escape(r[2].text),
                          Escape(Ago(seen, now)) + (silent ? " (silent)" : ""), Escape(r[3].text)});
          classes.push_back(silent ? "silent" : "");
          return true;
        });
  body += "<h2>Last hand-over of each device</h2><p class=\"note\">Devices silent for more than " + Num(silentDays) +
          " days are highlighted (<a href=\"/overview?template=" + Num(tid) +
          "&amp;silent=3\">3 days</a>, <a href=\"/overview?template=" + Num(tid) +
          "&amp;silent=14\">14 days</a>).</p>" +
          Table({"Device", "Last hand-over", "Arrived", "How long ago", "Written on the device"}, rows, classes);
  Send(res, "Overview", s, body);
}

// Lists questionnaires by load and place. The device restriction works through the load: a
// questionnaire is listed when its load has a hand-over of an allowed device.
void Site::Questionnaires(const httplib::Request& req, httplib::Response& res, Session& s) {
  const int64_t tid = TemplateParam(req);
  if (!tid) return Send(res, "Questionnaires", s, "<p class=\"note\">No template is registered yet.</p>");
  const store::TemplateVersion& v = Version(tid);
  // Keyset pages by (load, place in its file): every page costs the same, however deep.
  int64_t afterLoad = 0, afterPosition = 0;
  if ((req.has_param("load") && !ParseId(req.get_param_value("load"), afterLoad)) ||
      (req.has_param("position") && !ParseId(req.get_param_value("position"), afterPosition)))
    throw Failure(400, "The page's position is not a number.");
  const std::string device = req.get_param_value("device");
  // Must come before the filter is replaced below, because the new one names just the asked device
  // and no longer carries the account's limits.
  if (req.has_param("device") && !s.account.Sees(device)) throw Failure(403, "That device is not one of yours.");
  Filter f = DeviceFilter(s.account, "device_id");
  if (req.has_param("device")) f = Filter{" AND device_id = ?", {Value::Text(device)}};
  const std::string answers = store::QuoteIdentifier(v.answersTable);
  // f.sql begins with AND, so it continues the condition inside the subquery. Without a
  // restriction no subquery is added, and headquarters also sees loads that have no hand-over.
  const std::string restricted =
      f.sql.empty() ? "" : " AND a.load_id IN (SELECT load_id FROM handovers WHERE load_id IS NOT NULL" + f.sql + ")";
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> classes;
  int64_t lastLoad = 0, lastPosition = 0;
  const auto names = DeviceNames();
  // The pair comparison resumes after the last row shown: from (12, 50) it goes on with (12, 51),
  // later with load 13. The values run template, load, place, filter; the template comes first
  // because the join stands before WHERE. The left join keeps questionnaires without a review,
  // with an empty decision. The table's name cannot be a parameter, so it is quoted and pasted in.
  Query(
      "SELECT a.load_id, a.position, a.first_stored, l.file, l.palm_user, (SELECT device_id FROM handovers h WHERE "
      "h.load_id = "
      "a.load_id ORDER BY h.id LIMIT 1), r.decision FROM " +
          answers +
          " a JOIN loads l ON l.id = a.load_id LEFT JOIN review_state r ON r.template_id = ? AND r.load_id = a.load_id "
          "AND r.position = a.position WHERE (a.load_id, a.position) > (?, ?)" +
          restricted + " ORDER BY a.load_id, a.position LIMIT " + Num(PageRows),
      Params({Value::Int(tid), Value::Int(afterLoad), Value::Int(afterPosition)}, f), [&](const Row& r) {
        lastLoad = r[0].AsInt();
        lastPosition = r[1].AsInt();
        const std::string id = Num(lastLoad) + "/" + Num(lastPosition);
        rows.push_back({"<a href=\"/questionnaire/" + Num(tid) + "/" + id + "\">" + id + "</a>", Escape(r[2].text),
                        Escape(r[3].text), Escape(r[4].text), Escape(DeviceName(names, r[5].text)), Escape(r[6].text)});
        // The decision doubles as the row's class, which gives approved and rejected rows their
        // colours in the style sheet.
        classes.push_back(r[6].text);
        return true;
      });
  std::string extra = req.has_param("device") ? "&amp;device=" + UrlEncode(device) : "";
  std::string body = TemplateLinks("/questionnaires", tid, extra) +
                     Table({"Questionnaire", "First stored", "File", "Palm user", "Device", "Review"}, rows, classes);
  // A full page may have more after it; when the last page holds exactly 50 rows, the link leads
  // to an empty list. `extra` carries the chosen device along.
  if (static_cast<int>(rows.size()) == PageRows)
    body += "<p><a id=\"next\" href=\"/questionnaires?template=" + Num(tid) + extra + "&amp;load=" + Num(lastLoad) +
            "&amp;position=" + Num(lastPosition) + "\">Next page</a></p>";
  Send(res, "Questionnaires", s, body);
}

// Reads the row first, so an unknown id gets 404, and then checks the device before any of the row
// is sent. The rest of the page is put together from the load, its first hand-over, the template's
// questions and the review history.
void Site::Questionnaire(const httplib::Request& req, httplib::Response& res, Session& s) {
  int64_t tid = 0, loadId = 0, position = 0;
  if (!ParseId(req.matches[1], tid) || !ParseId(req.matches[2], loadId) || !ParseId(req.matches[3], position))
    throw Failure(400, "The questionnaire's id is not a number.");
  const std::string aid = Num(loadId) + "/" + Num(position);
  const store::TemplateVersion& v = Version(tid);
  // One SELECT made for this template: six fixed columns, then for each question its answer and,
  // if it has one, its comment. The loop over the answers walks the row in the same order from
  // index 6, so a fixed column added here must move that start too.
  std::string select = "load_id, position, first_stored, last_stored, record_hash, other_texts";
  for (const store::StoredQuestion& q : v.questions) {
    select += ", " + store::QuoteIdentifier(q.column);
    if (!q.commentColumn.empty()) select += ", " + store::QuoteIdentifier(q.commentColumn);
  }
  Row row;
  Query("SELECT " + select + " FROM " + store::QuoteIdentifier(v.answersTable) + " WHERE load_id = ? AND position = ?",
        {Value::Int(loadId), Value::Int(position)}, [&](const Row& r) {
          row = r;
          return false;
        });
  if (row.empty()) throw Failure(404, "There is no questionnaire " + aid + " of that template.");
  const std::string device = DeviceOf(loadId);
  if (!s.account.Sees(device)) throw Failure(403, "This questionnaire comes from a device that is not one of yours.");

  std::string body = "<p>Template <strong>" + Escape(v.name) + "</strong> version " + Num(v.number) + "</p>";
  std::vector<std::vector<std::string>> facts;
  Query("SELECT file, file_name, loaded_at, palm_user, array_name, id FROM loads WHERE id = ?", {Value::Int(loadId)},
        [&](const Row& r) {
          facts.push_back({"File", Escape(r[0].text) + " <span class=\"note\">(" + Escape(r[1].text) + ")</span>"});
          // Loads lists what comes after the given id, so id - 1 puts this load first: load 12 is
          // linked with after=11.
          facts.push_back({"Load", "<a href=\"/loads?after=" + Num(r[5].AsInt() - 1) + "\">" + Num(r[5].AsInt()) +
                                       "</a> at " + Escape(r[2].text)});
          facts.push_back({"Palm user", Escape(r[3].text)});
          facts.push_back({"Array", Escape(r[4].text)});
          return false;
        });
  facts.push_back({"Place in the file", Num(position)});
  facts.push_back({"First stored", Escape(row[2].text)});
  facts.push_back({"Last stored", Escape(row[3].text)});
  facts.push_back({"Record hash", "<code>" + Escape(row[4].text) + "</code>"});
  const auto names = DeviceNames();
  std::string key;
  // Adds facts only when the load's first hand-over, the one DeviceOf uses, names this place in
  // the file; otherwise they are left out and `key` stays empty.
  Query(
      "SELECT h.device_id, h.sequence, q.status, q.ignored_rules, q.interview_start, q.interview_end, "
      "q.active_seconds, q.corrections, q.kod, q.key_text FROM handovers h JOIN handover_questionnaires q ON "
      "q.handover_id = h.id AND q.position = ? WHERE h.id = (SELECT min(id) FROM handovers WHERE load_id = ?)",
      {Value::Int(position), Value::Int(loadId)}, [&](const Row& r) {
        facts.push_back({"Device", Escape(DeviceName(names, r[0].text))});
        facts.push_back({"Hand-over", Num(r[1].AsInt())});
        facts.push_back({"Status", "<span id=\"status\">" + Escape(r[2].text) + "</span>"});
        facts.push_back({"Rule errors ignored", Escape(r[3].text)});
        facts.push_back({"Interview", Escape(r[4].text) + " to " + Escape(r[5].text)});
        // 125 seconds read "2 min 5 s". A missing figure stays empty, so it is not mistaken for 0.
        facts.push_back(
            {"Active time", r[6].IsNull() ? "" : Num(r[6].AsInt() / 60) + " min " + Num(r[6].AsInt() % 60) + " s"});
        facts.push_back({"Corrections", r[7].IsNull() ? "" : Num(r[7].AsInt())});
        facts.push_back({"Key", Num(r[8].AsInt()) + " " + Escape(r[9].text)});
        // The text wins over the number when there is one; Review picks the key for its record the
        // same way.
        key = r[9].text.empty() ? Num(r[8].AsInt()) : r[9].text;
        return false;
      });
  body += Table({"", ""}, facts);

  std::vector<std::vector<std::string>> answers;
  // Names by code for each classifier met so far, so that several questions on the same classifier
  // read it once for the page.
  std::map<std::string, std::map<int32_t, std::string>> classifiers;
  size_t at = 6;
  for (const store::StoredQuestion& q : v.questions) {
    const Value& value = row[at++];
    // `at` moves on a second time only when the question has a comment column, exactly as the
    // SELECT was built.
    const Value* comment = q.commentColumn.empty() ? nullptr : &row[at++];
    std::string shown, label;
    if (value.kind == Value::Kind::Text)
      shown = value.text;
    else if (value.kind == Value::Kind::Integer)
      shown = Num(value.integer);
    else if (value.kind == Value::Kind::Real)
      shown = store::FormatReal(value.real);
    if (!value.IsNull() && q.IsClassifier()) {
      auto it = classifiers.find(q.classifier);
      if (it == classifiers.end()) {
        std::vector<store::StoredAlternative> values;
        std::string error;
        std::map<int32_t, std::string>& m = classifiers[q.classifier];
        if (s_.ClassifierValues(q.classifier, values, error))
          for (const auto& a : values) m[a.code] = a.name;
        it = classifiers.find(q.classifier);
      }
      auto found = it->second.find(static_cast<int32_t>(value.AsInt()));
      label = found != it->second.end() ? found->second : "(not in the classifier)";
    } else if (!value.IsNull() && !q.alternatives.empty()) {
      std::vector<int64_t> codes;
      // An answer of several choices is a text of codes parted by spaces: "1 3" gives the codes 1
      // and 3, whose names are joined with "; ". Two spaces in a row make an empty piece, which e
      // > p skips, and ParseId drops a piece that is not a number above 0.
      if (value.kind == Value::Kind::Text) {
        for (size_t p = 0; p < value.text.size();) {
          size_t e = value.text.find(' ', p);
          if (e == std::string::npos) e = value.text.size();
          int64_t c = 0;
          if (e > p && ParseId(value.text.substr(p, e - p), c)) codes.push_back(c);
          p = e + 1;
        }
      } else {
        codes.push_back(value.AsInt());
      }
      for (int64_t c : codes) {
        std::string name = "(no such alternative)";
        for (const auto& a : q.alternatives)
          if (a.code == c) name = a.name;
        label += (label.empty() ? "" : "; ") + name;
      }
    }
    answers.push_back({Num(q.number), Escape(q.text), "<code>" + Escape(q.column) + "</code>",
                       value.IsNull() ? "<span class=\"note\">no answer</span>" : Escape(shown), Escape(label),
                       comment && !comment->IsNull() ? Escape(comment->text) : ""});
  }
  body += "<h2>Answers</h2>" + Table({"No.", "Question", "Variable", "Answer", "Label", "Text or comment"}, answers);
  if (!row[5].IsNull()) body += "<p>Other texts: " + Escape(row[5].text) + "</p>";

  std::vector<std::vector<std::string>> history;
  std::vector<std::string> classes;
  // From the primary: a review just written shows even while a standby lags.
  Query(w_,
        "SELECT decision, comment, user_name, reviewed_at FROM reviews WHERE template_id = ? AND load_id = ? "
        "AND position = ? ORDER BY id",
        {Value::Int(tid), Value::Int(loadId), Value::Int(position)}, [&](const Row& r) {
          history.push_back({Escape(r[0].text), Escape(r[1].text), Escape(r[2].text), Escape(r[3].text)});
          classes.push_back(r[0].text);
          return true;
        });
  body += "<h2>Review</h2>" + (history.empty() ? std::string("<p class=\"note\" id=\"history\">Not reviewed yet.</p>")
                                               : Table({"Decision", "Comment", "By", "When"}, history, classes));
  body += "<form class=\"review\" method=\"post\" action=\"/questionnaire/" + Num(tid) + "/" + aid +
          "/review\"><input type=\"hidden\" name=\"csrf\" value=\"" + Escape(s.csrf) +
          "\"><input type=\"hidden\" name=\"key\" value=\"" + Escape(key) +
          "\"><p><label>Comment<br><textarea name=\"comment\" id=\"comment\" maxlength=\"" + Num(MaxComment) +
          "\"></textarea></label></p><p><button type=\"submit\" name=\"decision\" value=\"approved\" id=\"approve\">"
          "Approve</button> <button type=\"submit\" name=\"decision\" value=\"rejected\" id=\"reject\">Reject"
          "</button></p><p class=\"note\">A rejection needs a comment for the interviewer.</p></form>";
  Send(res, "Questionnaire " + aid, s, body);
}

// Checks first and writes last: the decision and comment, that the questionnaire exists, that its
// device is one of the account's, then one transaction. A Failure before Begin thus leaves the
// store as it was.
void Site::Review(const httplib::Request& req, httplib::Response& res, Session& s) {
  int64_t tid = 0, loadId = 0, position = 0;
  if (!ParseId(req.matches[1], tid) || !ParseId(req.matches[2], loadId) || !ParseId(req.matches[3], position))
    throw Failure(400, "The questionnaire's id is not a number.");
  const std::string aid = Num(loadId) + "/" + Num(position);
  const std::string decision = req.get_param_value("decision"), comment = req.get_param_value("comment");
  // The page's buttons send just these two words, but a request can hold any text, and the
  // rejected lists and row classes rely on them.
  if (decision != "approved" && decision != "rejected")
    throw Failure(400, "The decision must be to approve or to reject; nothing was changed.");
  if (comment.size() > MaxComment)
    throw Failure(400, "The comment is longer than " + Num(MaxComment) + " bytes; nothing was changed.");
  if (decision == "rejected" && comment.find_first_not_of(" \t\r\n") == std::string::npos)
    throw Failure(400, "A rejection needs a comment for the interviewer; nothing was changed.");
  const store::TemplateVersion& v = Version(tid);
  bool found = false;
  Query("SELECT 1 FROM " + store::QuoteIdentifier(v.answersTable) + " WHERE load_id = ? AND position = ?",
        {Value::Int(loadId), Value::Int(position)}, [&](const Row&) {
          found = true;
          return false;
        });
  if (!found) throw Failure(404, "There is no questionnaire " + aid + " of that template.");
  const std::string device = DeviceOf(loadId);
  if (!s.account.Sees(device)) throw Failure(403, "This questionnaire comes from a device that is not one of yours.");
  // The place in the file stands in when no hand-over names the questionnaire. The key recorded is
  // looked up in the store, not taken from the form.
  std::string key = Num(position);
  Query(
      "SELECT q.kod, q.key_text FROM handover_questionnaires q WHERE q.handover_id = (SELECT min(id) FROM handovers "
      "WHERE load_id = ?) AND q.position = ?",
      {Value::Int(loadId), Value::Int(position)}, [&](const Row& r) {
        key = r[1].text.empty() ? Num(r[0].AsInt()) : r[1].text;
        return false;
      });
  std::string error, now = store::NowText();
  int64_t reviewId = 0;
  // `reviews` keeps every decision, review_state the latest one for a questionnaire. One
  // transaction covers both, so the state cannot point at a review that was not stored, nor a
  // review be stored without its state.
  if (!w_.Begin(error)) throw Failure(500, "The store cannot answer: " + error);
  // Rolls back before throwing, or the transaction would stay open into the next request. `error`
  // is captured by reference, so the message is that of the step that failed.
  auto fail = [&] {
    w_.Rollback();
    throw Failure(500, "The store cannot answer: " + error);
  };
  if (!w_.Query(
          "INSERT INTO reviews (template_id, load_id, position, decision, comment, user_name, reviewed_at) VALUES "
          "(?, ?, ?, ?, ?, ?, ?) RETURNING id",
          {Value::Int(tid), Value::Int(loadId), Value::Int(position), Value::Text(decision), Value::Text(comment),
           Value::Text(s.account.name), Value::Text(now)},
          [&](const Row& r) {
            reviewId = r[0].AsInt();
            return true;
          },
          error))
    fail();
  // The first review of a questionnaire inserts the row; a later one changes only the decision and
  // the review it points to, while device and key stay as first stored. After a rejection with id
  // 7 and an approval with id 9, `reviews` has two rows and the state is approved, 9.
  if (!w_.Query("INSERT INTO review_state (template_id, load_id, position, device_id, questionnaire_key, decision, "
                "review_id) VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT (template_id, load_id, position) DO UPDATE SET "
                "decision = "
                "excluded.decision, review_id = excluded.review_id",
                {Value::Int(tid), Value::Int(loadId), Value::Int(position), Value::Text(device), Value::Text(key),
                 Value::Text(decision), Value::Int(reviewId)},
                nullptr, error) ||
      !w_.Commit(error))
    fail();
  std::fprintf(stderr, "qerndesk serve: review %lld: %s %s questionnaire %s of template %lld (device %s)\n",
               static_cast<long long>(reviewId), s.account.name.c_str(), decision.c_str(), aid.c_str(),
               static_cast<long long>(tid), device.c_str());
  // 303 makes the browser fetch the questionnaire with GET, so a reload does not add a second
  // review.
  res.status = 303;
  res.set_header("Location", "/questionnaire/" + Num(tid) + "/" + aid);
}

// Without a device this counts the rejections of the devices the account sees; with one it lists
// them, as a page or as CSV. Both read review_state, so a questionnaire approved later is no
// longer here.
void Site::Rejected(const httplib::Request& req, httplib::Response& res, Session& s) {
  const auto names = DeviceNames();
  if (!req.has_param("device")) {
    const Filter f = DeviceFilter(s.account, "device_id");
    std::vector<std::vector<std::string>> rows;
    // The reviews from the primary, as on a questionnaire: the call list is current.
    Query(w_,
          "SELECT device_id, count(*) FROM review_state WHERE decision = 'rejected'" + f.sql +
              " GROUP BY device_id ORDER BY device_id",
          f.params, [&](const Row& r) {
            const std::string d = UrlEncode(r[0].text);
            rows.push_back({"<a href=\"/rejected?device=" + d + "\">" + Escape(DeviceName(names, r[0].text)) + "</a>",
                            NumCell(r[1].AsInt()), "<a href=\"/rejected?device=" + d + "&amp;format=csv\">CSV</a>"});
            return true;
          });
    return Send(res, "Rejected questionnaires", s, Table({"Device", "Rejected", ""}, rows));
  }
  const std::string device = req.get_param_value("device");
  // The query for a device has no filter for the account, so this check alone keeps out devices of
  // other supervisors.
  if (!s.account.Sees(device)) throw Failure(403, "That device is not one of yours.");
  const bool csv = req.get_param_value("format") == "csv";
  std::vector<std::vector<std::string>> rows;
  // Starts with the header line, so a device without rejections still gives a file that names its
  // columns.
  std::string text = "template,version,questionnaire,key,comment,reviewer,reviewed_at\r\n";
  // The supervisor's call list: every rejection of the device, bounded by what was rejected.
  Query(w_,
        "SELECT t.name, t.version_number, s.load_id || '/' || s.position, s.questionnaire_key, r.comment, "
        "r.user_name, r.reviewed_at, s.template_id FROM review_state s JOIN reviews r ON r.id = s.review_id JOIN "
        "templates t ON t.id = "
        "s.template_id WHERE s.decision = 'rejected' AND s.device_id = ? ORDER BY s.template_id, s.load_id, s.position",
        {Value::Text(device)}, [&](const Row& r) {
          // One query fills either form, so page and file have the same rows in the same order.
          // Load and place, such as 12/3, are digits and a slash and need no CsvField.
          if (csv) {
            text += CsvField(r[0].text) + "," + Num(r[1].AsInt()) + "," + r[2].text + "," + CsvField(r[3].text) + "," +
                    CsvField(r[4].text) + "," + CsvField(r[5].text) + "," + CsvField(r[6].text) + "\r\n";
          } else {
            rows.push_back({Escape(r[0].text) + " version " + Num(r[1].AsInt()),
                            "<a href=\"/questionnaire/" + Num(r[7].AsInt()) + "/" + Escape(r[2].text) + "\">" +
                                Escape(r[2].text) + "</a>",
                            Escape(r[3].text), Escape(r[4].text), Escape(r[5].text), Escape(r[6].text)});
          }
          return true;
        });
  if (csv) {
    res.set_header("Content-Disposition", "attachment; filename=\"rejected.csv\"");
    res.set_content(text, "text/csv; charset=utf-8");
    return;
  }
  Send(res, "Rejected on " + DeviceName(names, device), s,
       Table({"Template", "Questionnaire", "Key", "Comment", "By", "When"}, rows) +
           "<p><a href=\"/rejected?device=" + UrlEncode(device) + "&amp;format=csv\">As CSV</a></p>");
}

// Counts come first, then the cases of the chosen kind. The counts have three sources:
// summary_flags for the flags on questionnaires, `loads` for those skipped and `handovers` for
// refused files. The refused are counted and listed across all templates, as those queries do not
// ask for one.
void Site::Flags(const httplib::Request& req, httplib::Response& res, Session& s) {
  const int64_t tid = TemplateParam(req);
  if (!tid) return Send(res, "Flags", s, "<p class=\"note\">No template is registered yet.</p>");
  const Filter f = DeviceFilter(s.account, "device_id");
  std::map<std::string, int64_t> counts;
  Query("SELECT kind, sum(questionnaires) FROM summary_flags WHERE template_id = ?" + f.sql + " GROUP BY kind",
        Params({Value::Int(tid)}, f), [&](const Row& r) {
          counts[r[0].text] = r[1].AsInt();
          return true;
        });
  const Filter lf = DeviceFilter(s.account, "device_id");
  // The account's restriction reaches `loads` through the hand-overs that name the load.
  const std::string loadsOf =
      lf.sql.empty() ? "" : " AND id IN (SELECT load_id FROM handovers WHERE load_id IS NOT NULL" + lf.sql + ")";
  // An aggregate gives a row even when no load matches, and coalesce turns its null into 0.
  Query("SELECT coalesce(sum(skipped_count), 0) FROM loads WHERE template_id = ? AND skipped_count > 0" + loadsOf,
        Params({Value::Int(tid)}, lf), [&](const Row& r) {
          counts["duplicates"] = r[0].AsInt();
          return false;
        });
  Query("SELECT count(*) FROM handovers WHERE state = 'refused'" + f.sql, f.params, [&](const Row& r) {
    counts["refused"] = r[0].AsInt();
    return false;
  });
  struct Kind {
    const char* id;
    std::string title;
  };
  // The ids serve as `kind` in the URL and as keys of `counts`, where a missing one reads as 0.
  // The first five are looked up in questionnaire_flags by that id; duplicates and refused have
  // branches of their own. A kind without an entry here is refused as unknown.
  const Kind kinds[] = {
      {"ignored-rules", "Finished with rule errors ignored"},
      {"short", "Interviews shorter than " + Num(store::ShortInterviewSeconds / 60) + " minutes of active time"},
      {"corrections", "Interviews with " + Num(store::ManyCorrections) + " or more corrections"},
      {"out-of-interval", "Numbers outside their question's valid intervals"},
      {"unknown-code", "Codes neither among their question's alternatives nor in its classifier"},
      {"duplicates", "Questionnaires skipped at load as already in the store"},
      {"refused", "Files refused at load"},
  };
  const std::string kind = req.get_param_value("kind");
  std::vector<std::vector<std::string>> rows;
  bool known = kind.empty();
  std::string heading;
  for (const Kind& k : kinds) {
    if (kind == k.id) heading = k.title;
    known = known || kind == k.id;
    rows.push_back({"<a href=\"/flags?template=" + Num(tid) + "&amp;kind=" + k.id + "\">" + Escape(k.title) + "</a>",
                    "<span id=\"flag-" + std::string(k.id) + "\">" + Num(counts[k.id]) + "</span>"});
  }
  if (!known) throw Failure(400, "There is no flag '" + kind + "'.");
  std::string body = TemplateLinks("/flags", tid) + Table({"Flag", "Questionnaires"}, rows) +
                     "<p class=\"note\">Answers are checked against the template when they are loaded, codes of a "
                     "classifier against its latest version registered then.</p>";
  int64_t after = 0;
  if (req.has_param("after") && !ParseId(req.get_param_value("after"), after))
    throw Failure(400, "The page's position is not a number.");
  // The rows of the count table must go, because the size of `rows` decides further down whether
  // there is a next page. With no kind chosen it stays empty and no link is made.
  rows.clear();
  int64_t last = 0;
  const auto names = DeviceNames();
  if (kind == "duplicates") {
    Query(
        "SELECT id, file, loaded_at, questionnaire_count, skipped_count FROM loads WHERE template_id = ? AND "
        "skipped_count > 0 AND id > ?" +
            loadsOf + " ORDER BY id LIMIT " + Num(PageRows),
        Params({Value::Int(tid), Value::Int(after)}, lf), [&](const Row& r) {
          last = r[0].AsInt();
          rows.push_back(
              {Num(last), Escape(r[1].text), Escape(r[2].text), NumCell(r[3].AsInt()), NumCell(r[4].AsInt())});
          return true;
        });
    body += "<h2>Loads that skipped questionnaires</h2>" +
            Table({"Load", "File", "Loaded", "Questionnaires", "Skipped"}, rows);
  } else if (kind == "refused") {
    Query("SELECT id, file_path, seen_at, device_id, message FROM handovers WHERE state = 'refused' AND id > ?" +
              f.sql + " ORDER BY id LIMIT " + Num(PageRows),
          Params({Value::Int(after)}, f), [&](const Row& r) {
            last = r[0].AsInt();
            rows.push_back(
                {Escape(r[1].text), Escape(r[2].text), Escape(DeviceName(names, r[3].text)), Escape(r[4].text)});
            return true;
          });
    body += "<h2>Files refused</h2>" + Table({"File", "When", "Device", "Why"}, rows);
  } else if (!kind.empty()) {
    // The remaining kinds share one query and layout; what `detail` holds depends on the kind, and
    // the last heading is chosen to match.
    Query(
        "SELECT id, load_id || '/' || position, device_id, detail FROM questionnaire_flags WHERE template_id = ? AND "
        "kind = ? AND "
        "id > ?" +
            f.sql + " ORDER BY id LIMIT " + Num(PageRows),
        Params({Value::Int(tid), Value::Text(kind), Value::Int(after)}, f), [&](const Row& r) {
          last = r[0].AsInt();
          rows.push_back(
              {"<a href=\"/questionnaire/" + Num(tid) + "/" + Escape(r[1].text) + "\">" + Escape(r[1].text) + "</a>",
               Escape(DeviceName(names, r[2].text)), Escape(r[3].text)});
          return true;
        });
    body += "<h2>" + Escape(heading) + "</h2>" +
            Table({"Questionnaire", "Device",
                   kind == "ignored-rules" ? "Rules"
                   : kind == "short"       ? "Active seconds"
                   : kind == "corrections" ? "Corrections"
                                           : "Answer"},
                  rows);
  }
  if (static_cast<int>(rows.size()) == PageRows)
    body += "<p><a id=\"next\" href=\"/flags?template=" + Num(tid) + "&amp;kind=" + UrlEncode(kind) +
            "&amp;after=" + Num(last) + "\">Next page</a></p>";
  Send(res, "Flags", s, body);
}

// The loads go page by page; the refused files under them are the latest 50 whatever page is
// shown.
void Site::Loads(const httplib::Request& req, httplib::Response& res, Session& s) {
  int64_t after = 0;
  // ParseId refuses 0, but after=0 must be let through: the link from a questionnaire of load 1
  // has it, and it means from the beginning.
  if (req.has_param("after") && req.get_param_value("after") != "0" && !ParseId(req.get_param_value("after"), after))
    throw Failure(400, "The page's position is not a number.");
  const Filter f = DeviceFilter(s.account, "device_id");
  const std::string loadsOf =
      f.sql.empty() ? "" : " AND id IN (SELECT load_id FROM handovers WHERE load_id IS NOT NULL" + f.sql + ")";
  std::vector<std::vector<std::string>> rows;
  int64_t last = 0;
  Query(
      "SELECT id, file, file_name, loaded_at, template_name, array_name, palm_user, questionnaire_count, "
      "added_count, skipped_count FROM loads WHERE id > ?" +
          loadsOf + " ORDER BY id LIMIT " + Num(PageRows),
      Params({Value::Int(after)}, f), [&](const Row& r) {
        last = r[0].AsInt();
        rows.push_back({Num(last), Escape(r[1].text), Escape(r[3].text), Escape(r[4].text), Escape(r[5].text),
                        Escape(r[6].text), NumCell(r[7].AsInt()), NumCell(r[8].AsInt()), NumCell(r[9].AsInt())});
        return true;
      });
  std::string body =
      Table({"Load", "File", "Loaded", "Template", "Array", "Palm user", "Questionnaires", "Added", "Skipped"}, rows);
  if (static_cast<int>(rows.size()) == PageRows)
    body += "<p><a id=\"next\" href=\"/loads?after=" + Num(last) + "\">Next page</a></p>";
  rows.clear();
  // Not paged here; older refusals are reached through the refused kind on Flags.
  Query("SELECT file_path, seen_at, message FROM handovers WHERE state = 'refused'" + f.sql +
            " ORDER BY id DESC LIMIT " + Num(PageRows),
        f.params, [&](const Row& r) {
          rows.push_back({Escape(r[0].text), Escape(r[1].text), Escape(r[2].text)});
          return true;
        });
  body += "<h2>Refused (latest first)</h2>" + Table({"File", "When", "Why"}, rows);
  Send(res, "Loads", s, body);
}

// The store compares manifests and loads in Reconcile, and this lays out the result. No SQL filter
// is applied here, so Sees must be asked before anything of a device is written.
void Site::Reconciliation(const httplib::Request&, httplib::Response& res, Session& s) {
  store::Reconciliation r;
  std::string error;
  if (!s_.Reconcile(r, error, true)) throw Failure(500, "The store cannot answer: " + error);
  std::string body;
  for (const store::ReconcileDevice& d : r.devices) {
    if (!s.account.Sees(d.id)) continue;
    std::string seen, missing;
    for (const auto& h : d.handovers) seen += (seen.empty() ? "" : ", ") + Num(h.sequence);
    for (int64_t m : d.missing) missing += (missing.empty() ? "" : ", ") + Num(m);
    body += "<h2>" + Escape(d.name.empty() ? d.palmUser.empty() ? d.id : d.palmUser : d.name) +
            " <span class=\"note\">" + Escape(d.kind) + " " + Escape(d.id) + "</span></h2>";
    std::vector<std::vector<std::string>> rows = {
        {"Hand-overs seen", Escape(seen)},
        {"Sequence numbers missing", missing.empty() ? "none" : "<span class=\"error\">" + Escape(missing) + "</span>"},
        {"Questionnaires named in its manifests", Num(d.questionnaires)},
        {"Named but not loaded", Num(static_cast<int64_t>(d.notInStore.size()))},
    };
    body += Table({"", ""}, rows);
    if (!d.notInStore.empty()) {
      std::vector<std::vector<std::string>> list;
      // At most 50 are listed, while the table above gives the full number.
      for (size_t i = 0; i < d.notInStore.size() && i < static_cast<size_t>(PageRows); ++i) {
        const auto& q = d.notInStore[i];
        list.push_back({Num(q.sequence), Num(q.file), Num(q.position), Escape(q.key), Escape(q.why)});
      }
      body += Table({"Hand-over", "File", "Place", "Key", "Why"}, list);
    }
  }
  // These entries name no device to check against the account, so they are shown to headquarters
  // alone.
  if (s.account.role == "hq" && !r.withoutManifest.empty()) {
    std::vector<std::vector<std::string>> rows;
    for (const auto& w : r.withoutManifest)
      rows.push_back({Escape(w.templateName), Escape(w.file), NumCell(w.questionnaires)});
    body += "<h2>Loaded without a manifest</h2>" + Table({"Template", "File", "Questionnaires"}, rows);
  }
  if (body.empty()) body = "<p class=\"note\">No hand-over manifest has arrived yet.</p>";
  Send(res, "Reconciliation", s, body);
}

// Sign-out and review change data and pass true, so that Signed demands the csrf value; a new path
// that changes something must do the same. The sign-in paths stand outside Signed because there is
// no session yet.
void Site::Install(httplib::Server& server) {
  server.Get("/login", [this](const httplib::Request&, httplib::Response& res) { LoginForm(res, "", 200); });
  server.Post("/login", [this](const httplib::Request& req, httplib::Response& res) { Login(req, res); });
  server.Post("/logout", Signed(&Site::Logout, true));
  server.Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.status = 303;
    res.set_header("Location", "/overview");
  });
  server.Get("/overview", Signed(&Site::Overview, false));
  server.Get("/questionnaires", Signed(&Site::Questionnaires, false));
  // The groups are template, load and place, read as matches[1] to matches[3]. The pattern lets
  // digits through, and ParseId still refuses 0 and more than 18 digits.
  server.Get(R"(/questionnaire/([0-9]+)/([0-9]+)/([0-9]+))", Signed(&Site::Questionnaire, false));
  server.Post(R"(/questionnaire/([0-9]+)/([0-9]+)/([0-9]+)/review)", Signed(&Site::Review, true));
  server.Get("/rejected", Signed(&Site::Rejected, false));
  server.Get("/flags", Signed(&Site::Flags, false));
  server.Get("/loads", Signed(&Site::Loads, false));
  server.Get("/reconciliation", Signed(&Site::Reconciliation, false));
  // Runs for error answers too. default-src 'none' stops scripts and outside files, and
  // 'unsafe-inline' is there for the style sheet that Page writes into each page; a script added
  // to a page would not run until the policy allows it. no-store tells browsers not to keep pages
  // with survey data.
  server.set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Security-Policy",
                   "default-src 'none'; style-src 'unsafe-inline'; img-src 'self'; form-action 'self'; "
                   "frame-ancestors 'none'");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Referrer-Policy", "same-origin");
    res.set_header("Cache-Control", "no-store");
  });
  server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    // The server calls this for answers with an error status. Those that have a body already, such
    // as the pages made by Signed and LoginForm, stay as they are; the texts below are for the
    // library's own refusals, such as an unknown path or a body over the limit.
    if (!res.body.empty()) return;
    const std::string what = res.status == 404   ? "There is no such page."
                             : res.status == 413 ? "The request is too large; nothing was changed."
                             : res.status == 405 ? "That page does not take this kind of request."
                                                 : "The request cannot be served.";
    res.set_content(Page("Error " + Num(res.status), Nav{}, "<p class=\"error\">" + Escape(what) + "</p>"),
                    "text/html; charset=utf-8");
  });
  // Logs the path without its query. gmtime_r is used because several threads may log at once, and
  // gmtime would share one result among them.
  server.set_logger([](const httplib::Request& req, const httplib::Response& res) {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char when[32];
    std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &tm);
    std::printf("%s %s %s %s %d %zu\n", when, req.remote_addr.c_str(), req.method.c_str(), req.path.c_str(), res.status,
                res.body.size());
    std::fflush(stdout);
  });
}

}  // namespace

// The order counts: options and certificate are checked first, signals are blocked before the
// threads start, and the port is bound before the listening line is printed, so that line shows
// the port really in use.
bool Serve(store::SurveyStore& s, store::SurveyStore* primary, const ServeOptions& options, std::string& error) {
  // Either option alone asks for TLS, so forgetting the other is an error and does not lead to
  // plain HTTP.
  const bool tls = !options.tlsCert.empty() || !options.tlsKey.empty();
  if (tls && (options.tlsCert.empty() || options.tlsKey.empty())) {
    error = "--tls-cert and --tls-key go together";
    return false;
  }
  std::unique_ptr<httplib::Server> server;
  if (tls) {
    auto ssl = std::make_unique<httplib::SSLServer>(options.tlsCert.c_str(), options.tlsKey.c_str());
    if (!ssl->is_valid()) {
      error = "cannot use the certificate " + options.tlsCert + " with the key " + options.tlsKey;
      return false;
    }
    server = std::move(ssl);
  } else {
    server = std::make_unique<httplib::Server>();
  }
  server->set_payload_max_length(options.maxBody);
  server->set_read_timeout(10, 0);
  server->set_write_timeout(10, 0);
  Site site(s, primary, tls);
  site.Install(*server);

  // SIGTERM and SIGINT wait for one thread that stops the server; requests
  // under way finish first.
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGINT);
  // New threads inherit this mask, so it must be set before the server and the waiter start
  // theirs. A thread with these signals open could receive one and end the process at once,
  // instead of leaving it to sigwait.
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);
  int port = options.port;
  // Port 0 lets the system choose a free one, which bind_to_any_port returns, or a negative number
  // when it fails. Either way a failure ends as port 0 for the check below.
  if (port == 0) {
    port = server->bind_to_any_port(options.host.c_str());
    if (port < 0) port = 0;
  } else if (!server->bind_to_port(options.host.c_str(), port)) {
    port = 0;
  }
  if (!port) {
    error = "cannot listen on " + options.host + ":" + std::to_string(options.port);
    return false;
  }
  if (!tls && options.host != "127.0.0.1" && options.host != "localhost" && options.host != "::1")
    std::fprintf(stderr,
                 "qerndesk serve: warning: plain HTTP on %s: passwords and pages cross the network readable; use "
                 "--tls-cert and --tls-key, or a reverse proxy with HTTPS\n",
                 options.host.c_str());
  std::printf("qerndesk serve: listening on %s://%s:%d/\n", tls ? "https" : "http", options.host.c_str(), port);
  // Output to a pipe or file is buffered, so without the flush a program waiting for this line,
  // perhaps to learn the port, would not see it.
  std::fflush(stdout);
  std::atomic<bool> signalled{false};
  // sigwait receives the signal as an ordinary call, so stop() runs in a normal thread and not in
  // a signal handler, where few calls are allowed. The flag is set before stop(), so it is already
  // true when a signal makes listen_after_bind return.
  std::thread waiter([&] {
    int signal = 0;
    sigwait(&stops, &signal);
    signalled = true;
    server->stop();
  });
  const bool listened = server->listen_after_bind();
  // If listening ended by itself, the waiter still sleeps in sigwait and join would not return;
  // this signal, sent to that thread, wakes it.
  if (!signalled) pthread_kill(waiter.native_handle(), SIGTERM);
  waiter.join();
  std::printf("qerndesk serve: stopped\n");
  std::fflush(stdout);
  if (!listened && !signalled) {
    error = "the server stopped";
    return false;
  }
  return true;
}

}  // namespace web
