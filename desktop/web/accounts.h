// The accounts of the supervisor's pages, kept in the survey store: a name, a
// role (a supervisor sees the devices given to them, headquarters every
// device), a password hashed with crypto_pwhash, and the sessions signed in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "desktop/store/engine.h"

namespace web {

struct Account {
  std::string name, role;  // "supervisor" or "hq"
  std::vector<std::string> devices;
  std::string createdAt;
  bool Sees(const std::string& device) const;
};

// A name of letters, digits, '.', '_' and '-', 1 to 64 of them.
bool ValidUserName(const std::string& name);

bool AddUser(store::Engine& e, const Account& account, const std::string& password, std::string& error);
bool RemoveUser(store::Engine& e, const std::string& name, bool& removed, std::string& error);
bool ListUsers(store::Engine& e, std::vector<Account>& accounts, std::string& error);
bool FindUser(store::Engine& e, const std::string& name, Account& account, bool& found, std::string& error);

// Checks the name and password. False with `error` only when the store
// fails; `ok` tells whether they matched (the same time is spent on a name
// that does not exist, so that the answer tells nothing of which was wrong).
bool CheckPassword(store::Engine& e, const std::string& name, const std::string& password, bool& ok,
                   std::string& error);

struct Session {
  std::string token;  // the cookie's value; the store keeps only its hash
  std::string csrf;   // every form carries it
  Account account;
};
constexpr int64_t SessionHours = 12;
bool StartSession(store::Engine& e, const std::string& name, Session& session, std::string& error);
// The session of a cookie's token; `found` false when none or expired.
bool FindSession(store::Engine& e, const std::string& token, Session& session, bool& found, std::string& error);
bool EndSession(store::Engine& e, const std::string& token, std::string& error);

// A random text of `bytes` bytes in hexadecimal.
std::string RandomHex(size_t bytes);
// True when the two texts are equal, in a time that does not tell where they differ.
bool SameSecret(const std::string& a, const std::string& b);

}  // namespace web
