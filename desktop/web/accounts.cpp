// The supervisor pages' accounts in the survey store: names, roles, hashed
// passwords, the devices given to each, and the sessions signed in.
#include "desktop/web/accounts.h"

#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <stdexcept>

#include "desktop/store/store.h"

namespace web {

namespace {

// The static runs sodium_init on the first call and keeps its outcome for later ones. The test is
// >= 0 because sodium_init returns 1, not 0, when the library was initialised already; only a
// negative result is a failure.
bool SodiumReady() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// The fields run from year to second at fixed width, so comparing two such texts as strings orders
// them by time. The expires_at comparisons in the session queries depend on this: "09:59:59Z"
// sorts before "10:00:00Z" on the same day.
std::string UtcText(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%SZ", &tm);
  return text;
}

std::string Now() { return UtcText(std::time(nullptr)); }

// The result carries its own salt and cost settings, so verifying needs nothing but this one
// string. An empty string means hashing failed, which AddUser checks for.
std::string HashPassword(const std::string& password) {
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
    return std::string();
  return out;
}

// A hash for names that do not exist: checked like a real one.
const std::string& DummyHash() {
  // Made once, on first use, from a random password that is not kept; later calls reuse it.
  static const std::string hash = HashPassword(RandomHex(16));
  return hash;
}

}  // namespace

// The "hq" role sees any device without a list. Any other role needs an exact match, so an account
// with no devices sees none.
bool Account::Sees(const std::string& device) const {
  return role == "hq" || std::find(devices.begin(), devices.end(), device) != devices.end();
}

bool ValidUserName(const std::string& name) {
  if (name.empty() || name.size() > 64) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
  });
}

// Gives two characters per byte: 32 bytes make the 64-character tokens whose length FindSession
// checks. Throws when libsodium cannot start, where the account functions otherwise report through
// `error`.
std::string RandomHex(size_t bytes) {
  if (!SodiumReady()) throw std::runtime_error("libsodium cannot start");
  std::string raw(bytes, '\0');
  randombytes_buf(raw.data(), raw.size());
  // One character more than the digits, since sodium_bin2hex also writes a closing NUL: 16 bytes
  // need 33, and pop_back leaves 32.
  std::string hex(bytes * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
  hex.pop_back();
  return hex;
}

// The sizes must be compared first, because sodium_memcmp reads a.size() bytes from both. For
// equal sizes its time does not depend on where the contents differ.
bool SameSecret(const std::string& a, const std::string& b) {
  return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool AddUser(store::Engine& e, const Account& account, const std::string& password, std::string& error) {
  if (!SodiumReady()) {
    error = "libsodium cannot start";
    return false;
  }
  // Hashing is slow by design, so it is done before Begin and no transaction stays open meanwhile.
  const std::string hash = HashPassword(password);
  if (hash.empty()) {
    error = "the password cannot be hashed (out of memory)";
    return false;
  }
  if (!e.Begin(error)) return false;
  bool exists = false;
  if (!e.Query(
          "SELECT 1 FROM users WHERE name = ?", {store::Value::Text(account.name)},
          [&](const store::Row&) {
            exists = true;
            return false;
          },
          error)) {
    e.Rollback();
    return false;
  }
  if (exists) {
    e.Rollback();
    error = "a user named '" + account.name + "' exists already";
    return false;
  }
  if (!e.Query("INSERT INTO users (name, role, password_hash, created_at) VALUES (?, ?, ?, ?)",
               {store::Value::Text(account.name), store::Value::Text(account.role), store::Value::Text(hash),
                store::Value::Text(Now())},
               nullptr, error)) {
    e.Rollback();
    return false;
  }
  // A device listed twice does not undo the account, thanks to ON CONFLICT DO NOTHING; any other
  // failure rolls back the user row too.
  for (const std::string& d : account.devices)
    if (!e.Query("INSERT INTO user_devices (user_name, device_id) VALUES (?, ?) ON CONFLICT DO NOTHING",
                 {store::Value::Text(account.name), store::Value::Text(d)}, nullptr, error)) {
      e.Rollback();
      return false;
    }
  return e.Commit(error);
}

// An unknown name is no error: the result is true with `removed` false. Read `removed` only after
// a true result, since it is set before Commit, which can still fail.
bool RemoveUser(store::Engine& e, const std::string& name, bool& removed, std::string& error) {
  removed = false;
  if (!e.Begin(error)) return false;
  const store::Value n = store::Value::Text(name);
  if (!e.Query("DELETE FROM sessions WHERE user_name = ?", {n}, nullptr, error) ||
      !e.Query("DELETE FROM user_devices WHERE user_name = ?", {n}, nullptr, error) ||
      !e.Query(
          "DELETE FROM users WHERE name = ? RETURNING name", {n},
          [&](const store::Row&) {
            removed = true;
            return true;
          },
          error)) {
    e.Rollback();
    return false;
  }
  return e.Commit(error);
}

bool ListUsers(store::Engine& e, std::vector<Account>& accounts, std::string& error) {
  accounts.clear();
  if (!e.Query(
          "SELECT name, role, created_at FROM users ORDER BY name", {},
          [&](const store::Row& r) {
            accounts.push_back({r[0].text, r[1].text, {}, r[2].text});
            return true;
          },
          error))
    return false;
  // Devices are read only after the first query has ended, one query per account, so no query runs
  // inside another's row callback.
  for (Account& a : accounts)
    if (!e.Query(
            "SELECT device_id FROM user_devices WHERE user_name = ? ORDER BY device_id", {store::Value::Text(a.name)},
            [&](const store::Row& r) {
              a.devices.push_back(r[0].text);
              return true;
            },
            error))
      return false;
  return true;
}

// The return value tells whether the queries worked, `found` whether the user exists. `account` is
// left untouched when there is no such user.
bool FindUser(store::Engine& e, const std::string& name, Account& account, bool& found, std::string& error) {
  found = false;
  if (!e.Query(
          "SELECT name, role, created_at FROM users WHERE name = ?", {store::Value::Text(name)},
          [&](const store::Row& r) {
            // Replaces the whole account, emptying its devices, so the second query appends to a
            // fresh list even if the caller reuses the object.
            account = {r[0].text, r[1].text, {}, r[2].text};
            found = true;
            return false;
          },
          error))
    return false;
  if (!found) return true;
  return e.Query(
      "SELECT device_id FROM user_devices WHERE user_name = ? ORDER BY device_id", {store::Value::Text(name)},
      [&](const store::Row& r) {
        account.devices.push_back(r[0].text);
        return true;
      },
      error);
}

// A wrong password or unknown name gives true with `ok` false; false is kept for failures of the
// store or libsodium.
bool CheckPassword(store::Engine& e, const std::string& name, const std::string& password, bool& ok,
                   std::string& error) {
  ok = false;
  if (!SodiumReady()) {
    error = "libsodium cannot start";
    return false;
  }
  std::string hash;
  if (!e.Query(
          "SELECT password_hash FROM users WHERE name = ?", {store::Value::Text(name)},
          [&](const store::Row& r) {
            hash = r[0].text;
            return false;
          },
          error))
    return false;
  const bool known = !hash.empty();
  // An unknown name is verified against the dummy hash, so that it takes about as long as a wrong
  // password and the timing does not tell which names exist.
  const std::string& checked = known ? hash : DummyHash();
  const bool match = crypto_pwhash_str_verify(checked.c_str(), password.data(), password.size()) == 0;
  // `known` is needed as well, so that a match with the dummy hash could never sign anyone in.
  ok = known && match;
  return true;
}

// Checks that the user exists but not the password, so CheckPassword has to come first. `session`
// is filled before the row is written and counts only when the result is true.
bool StartSession(store::Engine& e, const std::string& name, Session& session, std::string& error) {
  // The table gets only the token's SHA-256, so this is the one place the token itself can be
  // handed to the caller.
  session.token = RandomHex(32);
  session.csrf = RandomHex(32);
  const std::time_t now = std::time(nullptr);
  bool found = false;
  if (!FindUser(e, name, session.account, found, error)) return false;
  if (!found) {
    error = "no such user";
    return false;
  }
  if (!e.Begin(error)) return false;
  // Expired sessions go as new ones start: the table stays small.
  if (!e.Query("DELETE FROM sessions WHERE expires_at < ?", {store::Value::Text(UtcText(now))}, nullptr, error) ||
      !e.Query("INSERT INTO sessions (token_hash, user_name, csrf, created_at, expires_at) VALUES (?, ?, ?, ?, ?)",
               {store::Value::Text(store::Sha256Hex(session.token)), store::Value::Text(name),
                store::Value::Text(session.csrf), store::Value::Text(UtcText(now)),
                store::Value::Text(UtcText(now + SessionHours * 3600))},
               nullptr, error)) {
    e.Rollback();
    return false;
  }
  return e.Commit(error);
}

bool FindSession(store::Engine& e, const std::string& token, Session& session, bool& found, std::string& error) {
  found = false;
  // 64 is the length of RandomHex(32) in StartSession; the two must change together, or every
  // session is reported as not found.
  if (token.size() != 64) return true;
  std::string name, csrf;
  if (!e.Query(
          "SELECT user_name, csrf FROM sessions WHERE token_hash = ? AND expires_at >= ?",
          {store::Value::Text(store::Sha256Hex(token)), store::Value::Text(Now())},
          [&](const store::Row& r) {
            name = r[0].text;
            csrf = r[1].text;
            return false;
          },
          error))
    return false;
  if (name.empty()) return true;
  bool user = false;
  // The account is read afresh on each lookup, so a changed role or device list applies to
  // sessions already open.
  if (!FindUser(e, name, session.account, user, error)) return false;
  if (!user) return true;
  session.token = token;
  session.csrf = csrf;
  found = true;
  return true;
}

bool EndSession(store::Engine& e, const std::string& token, std::string& error) {
  return e.Query("DELETE FROM sessions WHERE token_hash = ?", {store::Value::Text(store::Sha256Hex(token))}, nullptr,
                 error);
}

}  // namespace web
