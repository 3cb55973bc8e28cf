// The statement cache of a connection and the SQL literal rewriter that
// feeds it: statements of one shape share a prepared statement, their
// literals bound as parameters.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

#include "handheld/db/db.h"
#include "handheld/db/internal.h"
#include "platform/text/text.h"

namespace db_internal {

std::u16string Trimmed(std::u16string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == u' ' || s[b] == u'\t' || s[b] == u'\r' || s[b] == u'\n')) ++b;
  while (e > b && (s[e - 1] == u' ' || s[e - 1] == u'\t' || s[e - 1] == u'\r' || s[e - 1] == u'\n' || s[e - 1] == u';'))
    --e;
  return std::u16string(s.substr(b, e - b));
}

bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix) {
  return text.size() >= prefix.size() && WideEqualsNoCase(text.substr(0, prefix.size()), prefix);
}

}  // namespace db_internal

using namespace db_internal;

namespace {

constexpr size_t kStatementCacheSize = 32;

enum class LiteralKind { Integer, Real, Text };
// A literal of the statement text: where it stands (without its quotes).
struct Literal {
  LiteralKind kind;
  size_t start;
  size_t length;
  bool doubledQuotes;  // a text holding '' pairs
};

// The value of a literal of decimal digits; false when it does not fit in 64 bits.
bool IntegerLiteralValue(const char16_t* digits, size_t length, long long& value) {
  value = 0;
  for (size_t j = 0; j < length; ++j) {
    const int digit = digits[j] - u'0';
    if (value > (std::numeric_limits<long long>::max() - digit) / 10) return false;
    value = value * 10 + digit;
  }
  return true;
}

// Replaces the literals of a statement by parameters, so that statements of
// one shape share a prepared statement. The statement keeps its meaning: a
// literal and a bound value of the same type get the same column affinity.
// An INSERT gives up every literal. A SELECT gives up those of its WHERE,
// HAVING, LIMIT and OFFSET clauses only: a number in ORDER BY or GROUP BY
// names a column, and a literal among the result columns names the column. Other statements are
// left alone.
bool LiftLiterals(const std::u16string& sql, std::u16string& shape, std::vector<Literal>& literals, bool* query) {
  size_t i = 0;
  while (i < sql.size() && (sql[i] == u' ' || sql[i] == u'\t' || sql[i] == u'\r' || sql[i] == u'\n')) ++i;
  const std::u16string_view rest = std::u16string_view(sql).substr(i);
  const bool select = StartsWithNoCase(rest, u"select");
  *query = select;
  if (!select && !StartsWithNoCase(rest, u"insert")) return false;
  bool lift = !select;
  shape.clear();
  literals.clear();
  while (i < sql.size()) {
    char16_t c = sql[i];
    if (IsIdentStart(c)) {
      size_t start = i;
      while (i < sql.size() && IsIdentChar(sql[i])) ++i;
      if (select) {
        const std::u16string_view word = std::u16string_view(sql).substr(start, i - start);
        if (WideEqualsNoCase(word, u"where") || WideEqualsNoCase(word, u"having") || WideEqualsNoCase(word, u"limit") ||
            WideEqualsNoCase(word, u"offset"))
          lift = true;
        else if (WideEqualsNoCase(word, u"order") || WideEqualsNoCase(word, u"group") ||
                 WideEqualsNoCase(word, u"union") || WideEqualsNoCase(word, u"select") ||
                 WideEqualsNoCase(word, u"from"))
          lift = false;
      }
      shape.append(sql, start, i - start);
    } else if (c == u'"' || c == u'[' || c == u'`') {
      char16_t close = c == u'[' ? u']' : c;
      size_t start = i++;
      while (i < sql.size() && sql[i] != close) ++i;
      if (i < sql.size()) ++i;
      shape.append(sql, start, i - start);
    } else if (c == u'\'') {
      size_t start = ++i;
      bool doubled = false, closed = false;
      while (i < sql.size()) {
        if (sql[i] == u'\'') {
          if (i + 1 < sql.size() && sql[i + 1] == u'\'') {
            doubled = true;
            i += 2;
            continue;
          }
          closed = true;
          break;
        }
        ++i;
      }
      if (!closed) return false;  // let the store report the broken text
      ++i;
      if (lift) {
        literals.push_back(Literal{LiteralKind::Text, start, i - 1 - start, doubled});
        shape.push_back(u'?');
      } else {
        shape.append(sql, start - 1, i - start + 1);
      }
    } else if (IsDigit(c) || (c == u'.' && i + 1 < sql.size() && IsDigit(sql[i + 1]))) {
      size_t start = i;
      bool real = false;
      if (c == u'0' && i + 1 < sql.size() && (sql[i + 1] == u'x' || sql[i + 1] == u'X')) return false;
      while (i < sql.size() && IsDigit(sql[i])) ++i;
      if (i < sql.size() && sql[i] == u'.') {
        real = true;
        ++i;
        while (i < sql.size() && IsDigit(sql[i])) ++i;
      }
      if (i < sql.size() && (sql[i] == u'e' || sql[i] == u'E')) {
        real = true;
        ++i;
        if (i < sql.size() && (sql[i] == u'+' || sql[i] == u'-')) ++i;
        while (i < sql.size() && IsDigit(sql[i])) ++i;
      }
      if (i < sql.size() && IsIdentChar(sql[i])) return false;
      // An integer past 64 bits is a real to the store: left to it.
      long long ignored = 0;
      if (lift && !real && !IntegerLiteralValue(sql.data() + start, i - start, ignored)) return false;
      if (lift) {
        literals.push_back(Literal{real ? LiteralKind::Real : LiteralKind::Integer, start, i - start, false});
        shape.push_back(u'?');
      } else {
        shape.append(sql, start, i - start);
      }
    } else if (c == u'-' && i + 1 < sql.size() && sql[i + 1] == u'-') {
      return false;  // comments: leave to the store
    } else if (c == u'?' || c == u':' || c == u'@' || c == u'$') {
      return false;  // parameters of its own
    } else {
      // Punctuation and blanks: copy the run up to the next token at once.
      size_t start = i++;
      while (i < sql.size() && !IsIdentStart(sql[i]) && !IsDigit(sql[i]) && sql[i] != u'\'' && sql[i] != u'"' &&
             sql[i] != u'[' && sql[i] != u'`' && sql[i] != u'-' && sql[i] != u'?' && sql[i] != u':' && sql[i] != u'@' &&
             sql[i] != u'$' && sql[i] != u'.')
        ++i;
      shape.append(sql, start, i - start);
    }
  }
  return true;
}

// Appends the UTF-8 form of a text literal (its '' pairs made single).
void AppendLiteralUtf8(const char16_t* text, size_t length, bool doubledQuotes, std::string& out) {
  std::u16string_view rest(text, length);
  if (doubledQuotes) {
    for (size_t q = rest.find(u'\''); q != std::u16string_view::npos; q = rest.find(u'\'')) {
      AppendUtf8(rest.substr(0, q + 1), out);
      rest.remove_prefix(std::min(q + 2, rest.size()));
    }
  }
  AppendUtf8(rest, out);
}

// Binds the literals to the statement's parameters. Texts of a statement that
// is stepped and released before the next one is bound (an INSERT) are bound
// from buffers of this thread without a copy; those of a query, which may
// stay open beside others, are copied.
bool BindLiterals(sqlite3_stmt* statement, const std::u16string& sql, const std::vector<Literal>& literals,
                  bool copyTexts) {
  if (sqlite3_bind_parameter_count(statement) != static_cast<int>(literals.size())) return false;
  static thread_local std::vector<std::string> texts;
  if (texts.size() < literals.size()) texts.resize(literals.size());
  for (size_t k = 0; k < literals.size(); ++k) {
    int index = static_cast<int>(k) + 1;
    const Literal& l = literals[k];
    const char16_t* text = sql.data() + l.start;
    int rc = SQLITE_OK;
    if (l.kind == LiteralKind::Text) {
      std::string& utf8 = texts[k];
      utf8.clear();
      AppendLiteralUtf8(text, l.length, l.doubledQuotes, utf8);
      rc = sqlite3_bind_text(statement, index, utf8.data(), static_cast<int>(utf8.size()),
                             copyTexts ? SQLITE_TRANSIENT : SQLITE_STATIC);
    } else if (long long whole = 0; l.kind == LiteralKind::Integer && IntegerLiteralValue(text, l.length, whole)) {
      rc = sqlite3_bind_int64(statement, index, whole);
    } else {
      char digits[64];
      size_t n = std::min(l.length, sizeof digits - 1);
      for (size_t j = 0; j < n; ++j) digits[j] = static_cast<char>(text[j]);
      digits[n] = 0;
      double v = 0;
      std::from_chars(digits, digits + n, v);  // "." whatever the process locale is
      rc = sqlite3_bind_double(statement, index, v);
    }
    if (rc != SQLITE_OK) return false;
  }
  return true;
}

}  // namespace

DbConnection::CachedStatement* DbConnection::Cached(sqlite3_stmt* statement) {
  for (auto& c : cache_)
    if (c->statement == statement) return c.get();
  return nullptr;
}

sqlite3_stmt* DbConnection::Prepare(const std::u16string& sql, int* status, bool* cached) {
  sqlite3_stmt* statement = PrepareStatement(sql, status, cached);
  if (statement && !sqlite3_stmt_readonly(statement)) BeforeWrite();
  return statement;
}

sqlite3_stmt* DbConnection::PrepareStatement(const std::u16string& sql, int* status, bool* cached) {
  *cached = false;
  ++statements_;
  // Scratch buffers kept from call to call: an import runs this for every row.
  static thread_local std::u16string shape;
  static thread_local std::vector<Literal> literals;
  bool query = false;
  if (LiftLiterals(sql, shape, literals, &query)) {
    for (auto& c : cache_) {
      if (!c->inUse && c->shape.size() == shape.size() &&
          std::memcmp(c->shape.data(), shape.data(), shape.size() * sizeof(char16_t)) == 0) {
        sqlite3_reset(c->statement);
        sqlite3_clear_bindings(c->statement);
        if (BindLiterals(c->statement, sql, literals, query)) {
          c->inUse = true;
          *cached = true;
          return c->statement;
        }
      }
    }
    sqlite3_stmt* statement = nullptr;
    int rc = sqlite3_prepare16_v2(db_, shape.data(), static_cast<int>(shape.size() * 2), &statement, nullptr);
    if (rc == SQLITE_OK && statement && BindLiterals(statement, sql, literals, query)) {
      if (cache_.size() >= kStatementCacheSize) {
        auto it = std::find_if(cache_.begin(), cache_.end(), [](const auto& c) { return !c->inUse; });
        if (it != cache_.end()) {
          sqlite3_finalize((*it)->statement);
          cache_.erase(it);
        }
      }
      if (cache_.size() < kStatementCacheSize) {
        auto entry = std::make_unique<CachedStatement>();
        entry->shape = shape;
        entry->statement = statement;
        entry->inUse = true;
        cache_.push_back(std::move(entry));
        *cached = true;
      }
      return statement;
    }
    sqlite3_finalize(statement);
    // Fall through: prepare the text as it stands, so the store reports on it.
  }
  sqlite3_stmt* statement = nullptr;
  const char16_t* tail = nullptr;
  int rc = sqlite3_prepare16_v2(db_, sql.data(), static_cast<int>(sql.size() * 2), &statement,
                                reinterpret_cast<const void**>(&tail));
  if (rc != SQLITE_OK) {
    *status = rc;
    SetError(rc, ErrorText(db_));
    sqlite3_finalize(statement);
    return nullptr;
  }
  if (!statement) {
    *status = SQLITE_MISUSE;
    SetError(SQLITE_MISUSE, u"not an SQL statement");
    return nullptr;
  }
  return statement;
}

void DbConnection::Release(sqlite3_stmt* statement, bool cached) {
  if (!statement) return;
  if (!cached) {
    sqlite3_finalize(statement);
    return;
  }
  sqlite3_reset(statement);
  sqlite3_clear_bindings(statement);
  for (auto& c : cache_)
    if (c->statement == statement) c->inUse = false;
}
