// What a store's name (--db) means: an SQLite file or a PostgreSQL connection
// as libpq takes it, and how either is shown with its password left out.
#include "desktop/store/connection.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>

#include "desktop/store/engine.h"

namespace store {

namespace {

bool IsWordStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsWord(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The end of "scheme" in "scheme://...", or 0 when the text is no URL.
size_t SchemeEnd(const std::string& text) {
  if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) return 0;
  size_t i = 1;
  while (i < text.size() &&
         (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '+' || text[i] == '-' || text[i] == '.'))
    ++i;
  return text.compare(i, 3, "://") == 0 ? i : 0;
}

// "keyword =" at `i` (after blanks): how libpq's keyword strings begin.
bool KeywordAt(const std::string& text, size_t i) {
  while (i < text.size() && IsSpace(text[i])) ++i;
  if (i >= text.size() || !IsWordStart(text[i])) return false;
  while (i < text.size() && IsWord(text[i])) ++i;
  while (i < text.size() && IsSpace(text[i])) ++i;
  return i < text.size() && text[i] == '=';
}

// A text meant as a connection string that is neither form libpq takes.
bool LooksLikeConnection(const std::string& text) {
  if (text.find("://") != std::string::npos) return true;
  if (Lower(text).rfind("postgres", 0) == 0 && text.find(':') != std::string::npos) return true;
  for (size_t i = 0; i < text.size(); ++i)
    if ((i == 0 || IsSpace(text[i - 1])) && KeywordAt(text, i)) return true;
  return false;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

std::string PercentDecoded(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    int high = 0, low = 0;
    if (text[i] == '%' && i + 2 < text.size() && (high = HexDigit(text[i + 1])) >= 0 &&
        (low = HexDigit(text[i + 2])) >= 0) {
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string Unescaped(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) ++i;
    out += text[i];
  }
  return out;
}

// The URL as libpq is to read it: the scheme in lower case, and an '@' of the
// user information but its last percent-encoded (libpq would end the password
// at the first one and take the rest for the host).
std::string ForLibpq(const std::string& url, size_t schemeEnd) {
  std::string out = Lower(url.substr(0, schemeEnd)) + url.substr(schemeEnd);
  const size_t start = schemeEnd + 3;
  const size_t authorityEnd = std::min(out.find('/', start), out.find('?', start));
  const size_t at = out.rfind('@', authorityEnd == std::string::npos ? std::string::npos : authorityEnd - 1);
  if (at == std::string::npos || at < start) return out;
  std::string userInformation;
  for (size_t i = start; i < at; ++i) userInformation += out[i] == '@' ? std::string("%40") : std::string(1, out[i]);
  return out.substr(0, start) + userInformation + out.substr(at);
}

// The kind and target of a name; a refused one gets its reason from ParseStoreName.
StoreName Classify(const std::string& name) {
  StoreName n;
  n.target = name;
  if (const size_t schemeEnd = SchemeEnd(name)) {
    const std::string scheme = Lower(name.substr(0, schemeEnd));
    if (scheme != "postgresql" && scheme != "postgres") {
      n.kind = StoreName::Kind::Refused;
      return n;
    }
    n.kind = StoreName::Kind::Postgres;
    n.target = ForLibpq(name, schemeEnd);
  } else if (KeywordAt(name, 0)) {
    n.kind = StoreName::Kind::Postgres;
  } else if (LooksLikeConnection(name)) {
    n.kind = StoreName::Kind::Refused;
  }
  return n;
}

}  // namespace

StoreName ParseStoreName(const std::string& name) {
  StoreName n = Classify(name);
  if (n.kind != StoreName::Kind::Refused) return n;
  n.target.clear();
  const std::string shown = RedactUrl(name);
  if (const size_t schemeEnd = SchemeEnd(name))
    n.refusal = "'" + shown + "' is not a store: a URL must begin with postgresql:// or postgres://, not " +
                Lower(name.substr(0, schemeEnd)) + "://";
  else
    n.refusal = "'" + shown +
                "' looks like a connection string, but is neither a postgresql:// URL nor a keyword string "
                "(\"host=... dbname=...\"); an SQLite file of that name can be given as ./NAME";
  return n;
}

std::vector<std::pair<size_t, size_t>> PasswordRanges(const std::string& text) {
  std::vector<std::pair<size_t, size_t>> ranges;
  // A URL's "user:password@": up to the last '@' before the parameters.
  if (const size_t schemeEnd = SchemeEnd(text)) {
    const size_t start = schemeEnd + 3, query = text.find('?', start);
    const size_t at = text.rfind('@', query == std::string::npos ? std::string::npos : query - 1);
    if (at != std::string::npos && at >= start) {
      const size_t colon = text.find(':', start);
      if (colon < at) ranges.push_back({colon + 1, at});
    }
  }
  // "password=value" as a keyword or a URL parameter, in any letter case; a
  // "password" without its '=' keeps the next word, which libpq would quote.
  const std::string lower = Lower(text);
  for (size_t p = lower.find("password"); p != std::string::npos; p = lower.find("password", p + 1)) {
    if (p > 0 && !IsSpace(text[p - 1]) && text[p - 1] != '?' && text[p - 1] != '&') continue;
    size_t i = p + 8;
    if (i < text.size() && IsWord(text[i])) continue;
    while (i < text.size() && IsSpace(text[i])) ++i;
    if (i < text.size() && text[i] == '=') ++i;
    while (i < text.size() && IsSpace(text[i])) ++i;
    size_t begin = i, end = i;
    if (i < text.size() && text[i] == '\'') {
      begin = ++i;
      while (i < text.size() && text[i] != '\'') i += text[i] == '\\' ? 2 : 1;
      end = std::min(i, text.size());
    } else {
      while (i < text.size() && !IsSpace(text[i]) && text[i] != '&') i += text[i] == '\\' ? 2 : 1;
      end = std::min(i, text.size());
    }
    if (end > begin) ranges.push_back({begin, end});
  }
  return ranges;
}

std::string RedactConnectionText(const std::string& message, const std::string& connection) {
  std::vector<std::string> secrets;
  for (const std::string& form : {connection, Classify(connection).target})
    for (const auto& [begin, end] : PasswordRanges(form)) {
      const std::string raw = form.substr(begin, end - begin);
      secrets.insert(secrets.end(), {raw, PercentDecoded(raw), Unescaped(raw)});
    }
  if (const char* password = std::getenv("PGPASSWORD")) secrets.push_back(password);
  // The longest first: a secret that holds another goes whole.
  std::sort(secrets.begin(), secrets.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  std::string out = message;
  for (const std::string& secret : secrets) {
    if (secret.empty()) continue;
    for (size_t p = out.find(secret); p != std::string::npos; p = out.find(secret, p + 3))
      out.replace(p, secret.size(), "***");
  }
  return out;
}

std::string RedactUrl(const std::string& url) {
  std::string out = url;
  std::vector<std::pair<size_t, size_t>> ranges = PasswordRanges(url);
  // From the end, so that the places before stay where they are.
  std::sort(ranges.begin(), ranges.end());
  std::vector<std::pair<size_t, size_t>> merged;
  for (const auto& r : ranges) {
    if (!merged.empty() && r.first <= merged.back().second)
      merged.back().second = std::max(merged.back().second, r.second);
    else
      merged.push_back(r);
  }
  for (auto r = merged.rbegin(); r != merged.rend(); ++r) out.replace(r->first, r->second - r->first, "***");
  return RedactConnectionText(out, url);
}

bool IsPostgresUrl(const std::string& url) { return ParseStoreName(url).kind == StoreName::Kind::Postgres; }

std::unique_ptr<Engine> OpenEngine(const std::string& url, std::string& error) {
  const StoreName n = ParseStoreName(url);
  switch (n.kind) {
    case StoreName::Kind::Refused: error = n.refusal; return nullptr;
    case StoreName::Kind::Postgres: {
      std::unique_ptr<Engine> engine = OpenPostgresEngine(n.target, error);
      if (!engine) error = RedactConnectionText(error, url);
      return engine;
    }
    case StoreName::Kind::Sqlite: break;
  }
  return OpenSqliteEngine(n.target, error);
}

}  // namespace store
