// LIKE that folds case for every letter the device's code pages hold
// (Cyrillic, Greek, Latin-1 and Latin Extended-A), not only for ASCII as
// SQLite's own does: an interviewer typing "біла" must find "Біла Церква".
// Registered on every connection in place of the built-in LIKE; the statements
// stay as they are, and so does the order of the rows.
#include <sqlite3.h>

#include <string>
#include <vector>

#include "handheld/db/internal.h"
#include "platform/text/text.h"

namespace {

// Code points of UTF-8 text, each folded; a malformed byte stands for itself.
void DecodeFolded(const unsigned char* s, int size, std::u32string& out) {
  out.clear();
  for (int i = 0; i < size;) {
    const unsigned char c = s[i];
    int extra = c >= 0xF0 && c < 0xF8 ? 3 : c >= 0xE0 && c < 0xF0 ? 2 : c >= 0xC0 && c < 0xE0 ? 1 : 0;
    char32_t cp = extra == 3 ? c & 0x07u : extra == 2 ? c & 0x0Fu : extra == 1 ? c & 0x1Fu : c;
    for (int k = 1; k <= extra; ++k) {
      if (i + k >= size || (s[i + k] & 0xC0) != 0x80) {
        cp = c;
        extra = 0;
        break;
      }
      cp = (cp << 6) | (s[i + k] & 0x3Fu);
    }
    i += 1 + extra;
    out.push_back(cp < 0x10000 ? WideToLower(static_cast<char16_t>(cp)) : cp);
  }
}

enum class Token : char { Literal, One, Any };
struct Pattern {
  std::vector<Token> kinds;
  std::u32string literals;  // the character of each Literal (0 for the others)
};

Pattern Compile(const std::u32string& text, char32_t escape, bool hasEscape) {
  Pattern p;
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (hasEscape && c == escape && i + 1 < text.size()) {
      p.kinds.push_back(Token::Literal);
      p.literals.push_back(text[++i]);
    } else if (c == U'%') {
      if (p.kinds.empty() || p.kinds.back() != Token::Any) {
        p.kinds.push_back(Token::Any);
        p.literals.push_back(0);
      }
    } else if (c == U'_') {
      p.kinds.push_back(Token::One);
      p.literals.push_back(0);
    } else {
      p.kinds.push_back(Token::Literal);
      p.literals.push_back(c);
    }
  }
  return p;
}

// Wildcard matching with one point to come back to: the latest %, which is
// enough because an earlier % can only take less.
bool Matches(const Pattern& p, const std::u32string& v) {
  const size_t m = p.kinds.size(), n = v.size();
  size_t i = 0, s = 0, star = m, starAt = 0;
  while (s < n) {
    if (i < m && (p.kinds[i] == Token::One || (p.kinds[i] == Token::Literal && p.literals[i] == v[s]))) {
      ++i;
      ++s;
    } else if (i < m && p.kinds[i] == Token::Any) {
      star = i++;
      starAt = s;
    } else if (star < m) {
      i = star + 1;
      s = ++starAt;
    } else {
      return false;
    }
  }
  while (i < m && p.kinds[i] == Token::Any) ++i;
  return i == m;
}

void FoldingLike(sqlite3_context* context, int argc, sqlite3_value** argv) {
  for (int k = 0; k < argc; ++k)
    if (sqlite3_value_type(argv[k]) == SQLITE_NULL) return;  // NULL, as the built-in gives
  // The pattern is the same for every row of a statement: compiled once.
  auto* pattern = static_cast<Pattern*>(sqlite3_get_auxdata(context, 0));
  if (!pattern) {
    std::u32string text;
    DecodeFolded(sqlite3_value_text(argv[0]), sqlite3_value_bytes(argv[0]), text);
    char32_t escape = 0;
    if (argc == 3) {
      std::u32string e;
      DecodeFolded(sqlite3_value_text(argv[2]), sqlite3_value_bytes(argv[2]), e);
      if (e.size() != 1) {
        sqlite3_result_error(context, "ESCAPE expression must be a single character", -1);
        return;
      }
      escape = e[0];
    }
    pattern = new Pattern(Compile(text, escape, argc == 3));
    sqlite3_set_auxdata(context, 0, pattern, [](void* p) { delete static_cast<Pattern*>(p); });
    pattern = static_cast<Pattern*>(sqlite3_get_auxdata(context, 0));
    if (!pattern) {  // SQLite could not keep it: it has been freed already
      sqlite3_result_error_nomem(context);
      return;
    }
  }
  thread_local std::u32string value;
  DecodeFolded(sqlite3_value_text(argv[1]), sqlite3_value_bytes(argv[1]), value);
  sqlite3_result_int(context, Matches(*pattern, value) ? 1 : 0);
}

}  // namespace

namespace db_internal {

void RegisterFoldingLike(sqlite3* db) {
  constexpr int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
  sqlite3_create_function_v2(db, "like", 2, flags, nullptr, FoldingLike, nullptr, nullptr, nullptr);
  sqlite3_create_function_v2(db, "like", 3, flags, nullptr, FoldingLike, nullptr, nullptr, nullptr);
}

}  // namespace db_internal
