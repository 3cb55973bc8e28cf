// What a store's name (qerndesk's --db) means, and how it is shown: an SQLite
// file, or PostgreSQL as libpq takes it (a postgresql:// or postgres:// URL
// with the scheme in any letter case, or a keyword string "host=... dbname=..."
// such as "service=NAME"); anything else that looks like a connection string
// is refused rather than made into a file named after it. Passwords never
// reach a message: every text shown is passed through RedactConnectionText.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace store {

struct StoreName {
  enum class Kind { Sqlite, Postgres, Refused };
  Kind kind = Kind::Sqlite;
  // Sqlite: the file; Postgres: the connection string as libpq is given it
  // (the scheme in lower case, an '@' of a URL's password percent-encoded).
  std::string target;
  std::string refusal;  // why it was refused, passwords hidden
};
StoreName ParseStoreName(const std::string& name);

// Where the passwords lie in a connection string: [begin, end) of each value
// (a URL's user information and "password=" parameters in any letter case, a
// keyword string's password, quoted or not).
std::vector<std::pair<size_t, size_t>> PasswordRanges(const std::string& connection);
// `message` with every password of `connection` (as written, and decoded as
// libpq decodes it) and of $PGPASSWORD replaced by "***".
std::string RedactConnectionText(const std::string& message, const std::string& connection);

}  // namespace store
