/*
 * Implements the database layer on SQLite: values, connections, recordsets and small SQL helpers.
 * DbRecordset::Open either streams a statement, keeping one row at a time, or stands on a table
 * and tracks one rowid that Find, AddNew and SetField work with. Statements of equal shape share a
 * prepared statement from the connection's cache, which they must give back through Release.
 * Before a write the connection makes its streaming recordsets read their remaining rows into
 * memory, so that the write does not run under an open query. Errors are stored on the connection
 * first, and OnError then lets a derived recordset show them.
 */
#include "handheld/db/db.h"

// The origin-name functions used below exist only in an SQLite library that was itself built with
// this option; the define here does not add them.
#define SQLITE_ENABLE_COLUMN_METADATA 1
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "handheld/shell/base/base.h"
#include "handheld/sync/log/exchange_log.h"
#include "platform/device/device.h"
#include "platform/registry/device_settings.h"
#include "platform/text/text.h"

namespace {

// How long SQLite keeps retrying when another connection holds a lock before it gives up with a
// busy error.
constexpr int kBusyTimeoutMs = 10000;
// Applies to each connection separately. A statement that finds no place is still run, but
// finalized after use.
constexpr size_t kStatementCacheSize = 32;

// Cuts blanks at both ends and semicolons at the end, so " select 1 ; " becomes "select 1". MoveTo
// relies on this when it appends a clause to the text.
std::u16string Trimmed(std::u16string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == u' ' || s[b] == u'\t' || s[b] == u'\r' || s[b] == u'\n')) ++b;
  while (e > b && (s[e - 1] == u' ' || s[e - 1] == u'\t' || s[e - 1] == u'\r' || s[e - 1] == u'\n' ||
                   s[e - 1] == u';'))
    --e;
  return std::u16string(s.substr(b, e - b));
}

bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix) {
  return text.size() >= prefix.size() && WideEqualsNoCase(text.substr(0, prefix.size()), prefix);
}

bool IsIdentStart(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_'; }
bool IsIdentChar(char16_t c) { return IsIdentStart(c) || (c >= u'0' && c <= u'9') || c == u'$'; }
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

enum class LiteralKind { Integer, Real, Text };
// A literal of the statement text: where it stands (without its quotes).
struct Literal {
  LiteralKind kind;
  // Offsets into the original statement text, which must stay unchanged until BindLiterals has
  // read them.
  size_t start;
  size_t length;
  bool doubledQuotes;  // a text holding '' pairs
};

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
  // An INSERT lifts from its first character on; a SELECT waits until one of the clause words
  // below turns lifting on.
  bool lift = !select;
  shape.clear();
  literals.clear();
  while (i < sql.size()) {
    char16_t c = sql[i];
    if (IsIdentStart(c)) {
      size_t start = i;
      while (i < sql.size() && IsIdentChar(sql[i])) ++i;
      // "select kod from anketa where array_kod = 7 order by 1" becomes "select kod from anketa
      // where array_kod = ? order by 1". After a subquery, lifting stays off until the next clause
      // word; a number left in the text only means that fewer statements share the shape.
      if (select) {
        const std::u16string_view word = std::u16string_view(sql).substr(start, i - start);
        if (WideEqualsNoCase(word, u"where") || WideEqualsNoCase(word, u"having") ||
            WideEqualsNoCase(word, u"limit") || WideEqualsNoCase(word, u"offset"))
          lift = true;
        else if (WideEqualsNoCase(word, u"order") || WideEqualsNoCase(word, u"group") ||
                 WideEqualsNoCase(word, u"union") || WideEqualsNoCase(word, u"select") ||
                 WideEqualsNoCase(word, u"from"))
          lift = false;
      }
      shape.append(sql, start, i - start);
    } else if (c == u'"' || c == u'[' || c == u'`') {
      // Quoted names are copied whole, so that a digit or an apostrophe inside them is not taken
      // for a literal.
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
            // A doubled quote does not end the text. The flag tells AppendLiteralUtf8 to make the
            // pairs single again.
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
        // i stands behind the closing quote. For 'ab' with its opening quote at 10, start is 11
        // and i is 14, which gives length 2.
        literals.push_back(Literal{LiteralKind::Text, start, i - 1 - start, doubled});
        shape.push_back(u'?');
      } else {
        shape.append(sql, start - 1, i - start + 1);
      }
    } else if (IsDigit(c) || (c == u'.' && i + 1 < sql.size() && IsDigit(sql[i + 1]))) {
      size_t start = i;
      bool real = false;
      // Hexadecimal numbers are not parsed here; the whole statement goes to SQLite as written.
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
      // Digits that run into a letter, as in 12ab, are no number; SQLite gets the original text
      // and reports on it.
      if (i < sql.size() && IsIdentChar(sql[i])) return false;
      if (lift) {
        // A minus sign is not part of the literal: -5 becomes -? with 5 bound, which keeps the
        // value.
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
      // The run must stop at each character that another branch starts with. The minus is there so
      // that a comment sign is noticed, the point so that .5 is read as a number.
      while (i < sql.size() && !IsIdentStart(sql[i]) && !IsDigit(sql[i]) && sql[i] != u'\'' && sql[i] != u'"' &&
             sql[i] != u'[' && sql[i] != u'`' && sql[i] != u'-' && sql[i] != u'?' && sql[i] != u':' &&
             sql[i] != u'@' && sql[i] != u'$' && sql[i] != u'.')
        ++i;
      shape.append(sql, start, i - start);
    }
  }
  return true;
}

// Appends the UTF-8 form of a text literal (its '' pairs made single).
void AppendLiteralUtf8(const char16_t* text, size_t length, bool doubledQuotes, std::string& out) {
  for (size_t j = 0; j < length; ++j) {
    char32_t c = text[j];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      // The first quote of the pair has been written; this passes over the second.
      if (doubledQuotes && c == u'\'') ++j;
      continue;
    }
    // Joins a surrogate pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, written as four
    // bytes. A surrogate without its partner goes through the three-byte branch.
    if (c >= 0xD800 && c < 0xDC00 && j + 1 < length && text[j + 1] >= 0xDC00 && text[j + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[j + 1] - 0xDC00);
      ++j;
    }
    // The branches write all bytes but the last, which is the same for each length and follows
    // below. U+0416 gives D0 here and 96 there.
    if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    }
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Binds the literals to the statement's parameters. Texts of a statement that
// is stepped and released before the next one is bound (an INSERT) are bound
// from buffers of this thread without a copy; those of a query, which may
// stay open beside others, are copied.
bool BindLiterals(sqlite3_stmt* statement, const std::u16string& sql, const std::vector<Literal>& literals,
                  bool copyTexts) {
  // If SQLite counts other parameters than the scanner lifted, the shape is not used and the
  // caller falls back to the original text.
  if (sqlite3_bind_parameter_count(statement) != static_cast<int>(literals.size())) return false;
  static thread_local std::vector<std::string> texts;
  // Grown before the loop: a resize in between would move strings whose addresses have already
  // been bound without a copy.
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
    } else if (l.kind == LiteralKind::Integer && l.length < 19) {
      // Up to 18 digits cannot overflow 64 bits. Longer integers take the branch below and are
      // bound as floating point.
      long long v = 0;
      for (size_t j = 0; j < l.length; ++j) v = v * 10 + (text[j] - u'0');
      rc = sqlite3_bind_int64(statement, index, v);
    } else {
      // Holds the first 63 characters of a longer literal. The characters are ASCII, because the
      // scanner accepts only digits, a point, an exponent letter and a sign.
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

// Kind of a column read back, from its declared type and the stored value.
enum class Declared { None, Small, Integer, Real, Text, Bytes, Date };

// SMALLINT has to be tested before INT, which it contains. It is compared as a whole, so
// SMALLINT(5) counts as Integer. A computed column such as count(*) has no declared type and gives
// None.
Declared DeclaredKind(const char* decltype_) {
  if (!decltype_) return Declared::None;
  std::string t;
  for (const char* p = decltype_; *p; ++p) t.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(*p))));
  if (t == "SMALLINT") return Declared::Small;
  if (t.find("DATE") != std::string::npos || t.find("TIME") != std::string::npos) return Declared::Date;
  if (t.find("BINARY") != std::string::npos || t.find("BLOB") != std::string::npos) return Declared::Bytes;
  if (t.find("INT") != std::string::npos) return Declared::Integer;
  if (t.find("FLOA") != std::string::npos || t.find("REAL") != std::string::npos ||
      t.find("DOUB") != std::string::npos)
    return Declared::Real;
  if (t.find("CHAR") != std::string::npos || t.find("TEXT") != std::string::npos) return Declared::Text;
  return Declared::None;
}

// SQLite types each stored value, not the column: the stored type picks the branch and the
// declared type only refines the numbers. Table mode reads its row through this; streamed rows use
// StoreColumn, which follows the same mapping.
DbValue ReadColumn(sqlite3_stmt* statement, int column, Declared declared) {
  switch (sqlite3_column_type(statement, column)) {
    case SQLITE_NULL:
      return DbValue::Null();
    case SQLITE_INTEGER: {
      sqlite3_int64 v = sqlite3_column_int64(statement, column);
      if (declared == Declared::Small) return DbValue::Int16(static_cast<int16_t>(v));
      if (declared == Declared::Real) return DbValue::Float64(static_cast<double>(v));
      // A DATETIME column has numeric affinity, so a whole number such as 45000.0 is stored as the
      // integer 45000. The declared type makes it a date again.
      if (declared == Declared::Date) return DbValue::Date(static_cast<double>(v));
      return DbValue::Int32(static_cast<int32_t>(v));
    }
    case SQLITE_FLOAT: {
      double v = sqlite3_column_double(statement, column);
      if (declared == Declared::Date) return DbValue::Date(v);
      return DbValue::Float64(v);
    }
    case SQLITE_TEXT: {
      // The file keeps UTF-8: widening it here is cheaper than asking for UTF-16.
      const unsigned char* t = sqlite3_column_text(statement, column);
      // Must follow sqlite3_column_text, so that it gives the length of the UTF-8 form.
      int bytes = sqlite3_column_bytes(statement, column);
      return DbValue::Text(Utf8ToWide(std::string_view(reinterpret_cast<const char*>(t), static_cast<size_t>(bytes))));
    }
    default: {
      const void* b = sqlite3_column_blob(statement, column);
      int n = sqlite3_column_bytes(statement, column);
      const uint8_t* p = static_cast<const uint8_t*>(b);
      // An empty blob comes as a null pointer with length 0 and gives an empty array.
      return DbValue::Bytes(std::vector<uint8_t>(p, p + n));
    }
  }
}

int BindValue(sqlite3_stmt* statement, int index, const DbValue& value) {
  switch (value.kind()) {
    case DbValueKind::Int8:
    case DbValueKind::Int16:
    case DbValueKind::Int32:
      return sqlite3_bind_int64(statement, index, value.integer());
    case DbValueKind::Float32:
    case DbValueKind::Float64:
    case DbValueKind::Date:
      return sqlite3_bind_double(statement, index, value.real());
    case DbValueKind::Text:
      // The length is in bytes, two for each UTF-16 unit. SQLITE_TRANSIENT makes SQLite take a
      // copy, so the value need not outlive the call.
      return sqlite3_bind_text16(statement, index, value.text().data(),
                                 static_cast<int>(value.text().size() * 2), SQLITE_TRANSIENT);
    case DbValueKind::ByteArray:
      return sqlite3_bind_blob(statement, index, value.bytes().data(), static_cast<int>(value.bytes().size()),
                               SQLITE_TRANSIENT);
    // Empty and Missing are stored as NULL, like Null itself.
    default:
      return sqlite3_bind_null(statement, index);
  }
}

std::u16string ErrorText(sqlite3* db) {
  if (!db) return u"unable to open database file";
  // A file that cannot grow (the shared-memory index, the journal) comes back
  // as an I/O error; the user must read that the disk is full.
  const int primary = sqlite3_errcode(db) & 0xFF;
  // With extended result codes on, the low byte is the general error class: 4874 is 19 * 256 + 10,
  // and 10 is SQLITE_IOERR. Masking lets one comparison cover the whole class.
  if ((primary == SQLITE_IOERR || primary == SQLITE_CANTOPEN) && sqlite3_system_errno(db) == ENOSPC)
    return Utf8ToWide(sqlite3_errstr(SQLITE_FULL));
  const void* m = sqlite3_errmsg16(db);
  return m ? std::u16string(static_cast<const char16_t*>(m)) : std::u16string();
}

// 'path' of "CREATE DATABASE 'path'" (quotes doubled inside).
bool QuotedArgument(std::u16string_view rest, std::u16string& out) {
  size_t i = 0;
  while (i < rest.size() && rest[i] == u' ') ++i;
  if (i >= rest.size() || rest[i] != u'\'') return false;
  ++i;
  out.clear();
  while (i < rest.size()) {
    if (rest[i] == u'\'') {
      if (i + 1 < rest.size() && rest[i + 1] == u'\'') {
        out.push_back(u'\'');
        i += 2;
        continue;
      }
      // Only blanks and semicolons may follow the closing quote: 'a''b' ; is accepted and gives
      // a'b, while 'a' b is refused.
      return Trimmed(rest.substr(i + 1)).empty();
    }
    out.push_back(rest[i++]);
  }
  return false;
}

// A table name cannot be bound as a parameter and is pasted into SQL text by the table-mode
// methods, so a name with blanks, quotes or punctuation other than _ and $ is refused.
bool ValidTableName(std::u16string_view name) {
  if (name.empty() || !IsIdentStart(name[0])) return false;
  return std::all_of(name.begin(), name.end(), IsIdentChar);
}

}  // namespace

// A database file that is dropped may still hold questionnaires: it is moved
// aside as a dated backup and never destroyed.
bool KeepDatabaseAsBackup(const std::u16string& handheldPath, std::u16string* kept) {
  std::string host = HostPath(handheldPath);
  SystemTime now = GetLocalTime();
  std::u16string stamp = FormatW(u"%04d%02d%02d-%02d%02d%02d", now.year, now.month, now.day, now.hour,
                                 now.minute, now.second);
  std::u16string backup;
  for (int n = 0; n < 1000; ++n) {
    // The backup stays in the directory of the database, so dropping it is a rename and copies no
    // data.
    backup = handheldPath + u"." + stamp + (n ? FormatW(u"-%d", n) : std::u16string()) + u".bak";
    if (!FileExists(backup)) break;
  }
  std::string hostBackup = HostPath(backup);
  // The main file goes first: if it cannot be moved, its side files are still in place and the
  // database is as it was.
  if (std::rename(host.c_str(), hostBackup.c_str()) != 0) return false;
  if (kept) *kept = backup;
  // A side file left here would lie next to the next database created under the old name. Those
  // that do not exist are passed over.
  for (const char* side : {"-wal", "-shm", "-journal"}) {
    std::string from = host + side;
    struct stat st;
    if (::stat(from.c_str(), &st) == 0) std::rename(from.c_str(), (hostBackup + side).c_str());
  }
  bool wasOpen = IsExchangeLogOpen();
  LogPrintf("Database %S kept as %S", handheldPath.c_str(), backup.c_str());
  // Leaves the exchange log as it was found: closed again unless it was open before this entry.
  if (!wasOpen) CloseExchangeLog();
  DebugPrintf("Database %s kept as %s\n", host.c_str(), hostBackup.c_str());
  return true;
}

namespace {

bool CreateEmptyDatabase(const std::u16string& handheldPath, std::u16string& error) {
  std::string host = HostPath(handheldPath);
  struct stat st;
  // Keeps CREATE DATABASE from quietly opening a database that already exists under this path.
  if (::stat(host.c_str(), &st) == 0) {
    error = u"database file already exists";
    return false;
  }
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(host.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) error = ErrorText(db);
  // Also needed after a failed open, which can still return a handle; closing a null handle does
  // nothing.
  sqlite3_close(db);
  return rc == SQLITE_OK;
}

}  // namespace

// ---------------------------------------------------------------------------
// DbValue

DbValue DbValue::Null() {
  DbValue v;
  v.kind_ = DbValueKind::Null;
  return v;
}
DbValue DbValue::Int16(int16_t x) {
  DbValue v;
  v.kind_ = DbValueKind::Int16;
  // Integers fill both number fields, so the value can be read as a whole or a real number.
  // Float64 and Date set only real_.
  v.integer_ = x;
  v.real_ = x;
  return v;
}
DbValue DbValue::Int32(int32_t x) {
  DbValue v;
  v.kind_ = DbValueKind::Int32;
  v.integer_ = x;
  v.real_ = x;
  return v;
}
DbValue DbValue::Float64(double x) {
  DbValue v;
  v.kind_ = DbValueKind::Float64;
  v.real_ = x;
  return v;
}
DbValue DbValue::Date(double x) {
  DbValue v;
  v.kind_ = DbValueKind::Date;
  v.real_ = x;
  return v;
}
DbValue DbValue::Text(std::u16string text) {
  DbValue v;
  v.kind_ = DbValueKind::Text;
  v.text_ = std::move(text);
  return v;
}
DbValue DbValue::Bytes(std::vector<uint8_t> bytes) {
  DbValue v;
  v.kind_ = DbValueKind::ByteArray;
  v.bytes_ = std::move(bytes);
  return v;
}
DbValue DbValue::Missing() {
  DbValue v;
  v.kind_ = DbValueKind::Missing;
  return v;
}

int DbValue::VariantType() const {
  // There is no default branch; a kind without a case ends at the return below and gives the same
  // 0 as Empty.
  switch (kind_) {
    case DbValueKind::Empty: return 0;
    case DbValueKind::Null: return 1;
    case DbValueKind::Int16: return 2;
    case DbValueKind::Int32: return 3;
    case DbValueKind::Float32: return 4;
    case DbValueKind::Float64: return 5;
    case DbValueKind::Date: return 7;
    case DbValueKind::Text: return 8;
    case DbValueKind::Missing: return 10;
    case DbValueKind::Int8: return 16;
    case DbValueKind::ByteArray: return 0x2011;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// DbConnection

struct DbConnection::CachedStatement {
  // The key of the cache: the statement text with its literals replaced by question marks.
  std::u16string shape;
  sqlite3_stmt* statement = nullptr;
  // Set when the statement is handed out and cleared by Release. While it is set, the entry is
  // neither shared nor evicted.
  bool inUse = false;
  std::shared_ptr<const DbRecordset::Columns> columns;  // described at its first run
};

// Returns null for a statement that is not in the cache. The linear search covers at most 32
// entries.
DbConnection::CachedStatement* DbConnection::Cached(sqlite3_stmt* statement) {
  for (auto& c : cache_)
    if (c->statement == statement) return c.get();
  return nullptr;
}

// sqlite3_config works only before the library is initialised, hence the static that runs it once
// ahead of the first open. A failed open does not throw: the connection stays closed and keeps its
// error, and the first recordset opened on it reports that.
DbConnection::DbConnection(const char16_t* dataSource) {
  // Memory statistics cost a global lock on every allocation; nothing reads them.
  static const bool configured = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;
  (void)configured;
  if (!dataSource) {
    open_ = true;  // only for CREATE DATABASE and DROP DATABASE
    return;
  }
  std::string host = HostPath(dataSource);
  struct stat st;
  if (::stat(host.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    SetError(SQLITE_CANTOPEN, u"unable to open database file");
    return;
  }
  // One connection serves one operation on one thread: SQLite need not lock it.
  int rc = sqlite3_open_v2(host.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc == SQLITE_OK) {
    // Set before the first read below, which can already meet another connection's lock.
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    sqlite3_extended_result_codes(db_, 1);
    // Reading the schema tells a database from any other file.
    rc = sqlite3_exec(db_, "select count(*) from sqlite_master", nullptr, nullptr, nullptr);
  }
  if (rc != SQLITE_OK) {
    // Fetch the text before the handle is closed, since it belongs to the handle.
    SetError(rc, ErrorText(db_));
    sqlite3_close(db_);
    db_ = nullptr;
    return;
  }
  // A questionnaire saved survives a crash or power loss right after the save.
  sqlite3_exec(db_, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
  sqlite3_exec(db_, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
  hasDatabase_ = true;
  open_ = true;
}

DbConnection::~DbConnection() {
  // A recordset should not outlive its connection; if one does, it keeps no
  // statement of it.
  for (DbRecordset* r : std::vector<DbRecordset*>(streams_)) r->ReleaseStream();
  // The order matters: a rollback needs the open database, and sqlite3_close refuses to close
  // while prepared statements are left. Finalizing a null statement is allowed.
  if (inTransaction_) Rollback();
  sqlite3_finalize(dataVersion_);
  for (auto& c : cache_) sqlite3_finalize(c->statement);
  cache_.clear();
  if (db_) sqlite3_close(db_);
}

void DbConnection::SetError(int status, const std::u16string& message) {
  // At most one message is kept, that of the latest error. An empty message just clears the list.
  errors_.clear();
  if (!message.empty()) errors_.push_back(message);
  (void)status;
}

// Counts the statements that SQLite really starts, in traced_, whereas statements_ counts the
// requests made through this class. The callback holds `this`, which outlives the handle because
// the destructor closes it.
void DbConnection::TraceStatements() {
  if (!db_) return;
  sqlite3_trace_v2(
      db_, SQLITE_TRACE_STMT,
      [](unsigned, void* context, void*, void* sql) {
        // Statements of triggers come as comments ("--"): count what is run.
        const char* text = static_cast<const char*>(sql);
        if (!text || text[0] != '-' || text[1] != '-') ++static_cast<DbConnection*>(context)->traced_;
        return 0;
      },
      this);
}

// The number changes when another connection has changed the database, not after this connection's
// own commits. Only two values read on the same connection can be compared; -1 means that none
// could be read.
int64_t DbConnection::DataVersion() {
  if (!db_) return -1;
  if (!dataVersion_ && sqlite3_prepare_v2(db_, "PRAGMA data_version", -1, &dataVersion_, nullptr) != SQLITE_OK) {
    sqlite3_finalize(dataVersion_);
    dataVersion_ = nullptr;
    return -1;
  }
  int64_t version = -1;
  if (sqlite3_step(dataVersion_) == SQLITE_ROW) version = sqlite3_column_int64(dataVersion_, 0);
  // Ends the read; otherwise the statement would keep its view of the database open between calls.
  sqlite3_reset(dataVersion_);
  return version;
}

void DbConnection::BeforeWrite() {
  // Works on a copy of the list, because ReadRest takes the recordset out of streams_ while the
  // loop runs.
  for (DbRecordset* r : std::vector<DbRecordset*>(streams_)) r->ReadRest();
}

bool DbConnection::RunSimple(const char* sql) {
  if (!db_) return false;
  // Done for BEGIN, COMMIT and ROLLBACK alike, so a query opened earlier continues from memory and
  // no streaming statement spans a transaction boundary.
  BeforeWrite();
  int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    SetError(rc, ErrorText(db_));
    return false;
  }
  return true;
}

bool DbConnection::BeginTransaction() {
  // Transactions do not nest: a second begin fails and leaves the running one alone.
  if (!hasDatabase_ || inTransaction_) return false;
  // IMMEDIATE takes the write lock at once, so a transaction never fails half way
  // for want of it.
  if (!RunSimple("BEGIN IMMEDIATE")) return false;
  inTransaction_ = true;
  return true;
}

bool DbConnection::Commit() {
  if (!inTransaction_) return false;
  if (!RunSimple("COMMIT")) {
    // The store may have rolled back already (a full disk): the commit's own
    // error is what the user must read, not the refusal of a second rollback.
    if (!sqlite3_get_autocommit(db_)) {
      // A failing ROLLBACK would replace the stored error through SetError, so the commit's error
      // is put aside and restored.
      std::vector<std::u16string> failure = errors_;
      RunSimple("ROLLBACK");
      errors_ = failure;
    }
    // A failed commit ends the transaction too, so a Rollback by the caller afterwards does
    // nothing.
    inTransaction_ = false;
    return false;
  }
  inTransaction_ = false;
  return true;
}

bool DbConnection::Rollback() {
  if (!inTransaction_) return false;
  // Cleared before the attempt, so the destructor does not try a second time if the rollback
  // fails.
  inTransaction_ = false;
  if (db_ && sqlite3_get_autocommit(db_)) return true;  // the store has rolled it back already
  return RunSimple("ROLLBACK");
}

sqlite3_stmt* DbConnection::Prepare(const std::u16string& sql, int* status, bool* cached) {
  sqlite3_stmt* statement = PrepareStatement(sql, status, cached);
  // Only a statement that writes forces the open queries into memory; further SELECTs can stream
  // side by side. It happens here, before the caller takes the first step.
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
    // An entry in use is skipped, so two open recordsets with the same shape get a statement each
    // and do not move each other's position.
    for (auto& c : cache_) {
      if (!c->inUse && c->shape.size() == shape.size() &&
          std::memcmp(c->shape.data(), shape.data(), shape.size() * sizeof(char16_t)) == 0) {
        // SQLite refuses to bind to a statement that has been stepped and not reset.
        sqlite3_reset(c->statement);
        sqlite3_clear_bindings(c->statement);
        // If binding fails the entry stays free, and the search goes on to the next one.
        if (BindLiterals(c->statement, sql, literals, query)) {
          c->inUse = true;
          *cached = true;
          return c->statement;
        }
      }
    }
    sqlite3_stmt* statement = nullptr;
    // The length is given in bytes, hence the factor 2.
    int rc = sqlite3_prepare16_v2(db_, shape.data(), static_cast<int>(shape.size() * 2), &statement, nullptr);
    if (rc == SQLITE_OK && statement && BindLiterals(statement, sql, literals, query)) {
      // A full cache gives up its oldest free entry. When all 32 are in use none can go, the new
      // statement stays outside the cache and `cached` remains false, which tells Release to
      // finalize it.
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
  // A blank text or a lone comment prepares without error but yields no statement; it is treated
  // as a failure, so callers never step a null pointer.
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
  // The reset ends the statement's read before the entry is offered again. Clearing the bindings
  // drops the pointers to BindLiterals' text buffers, which the next statement overwrites.
  sqlite3_reset(statement);
  sqlite3_clear_bindings(statement);
  for (auto& c : cache_)
    if (c->statement == statement) c->inUse = false;
}

// ---------------------------------------------------------------------------
// DbRecordset

DbRecordset::DbRecordset(DbConnection& connection) : connection_(connection) {}

DbRecordset::~DbRecordset() { Reset(); }

// Silent by default: the error stays on the connection. ReportingRecordset overrides this to show
// it.
void DbRecordset::OnError(long) {}

void DbRecordset::Reset() {
  // Has to come first, because it still reads the cells and the statement that the lines below
  // clear.
  ReleaseStream();
  passed_ = 0;
  readFailed_ = false;
  source_.clear();
  columns_.reset();
  open_ = false;
  tableMode_ = false;
  fieldCount_ = 0;
  fieldNames_.clear();
  cells_.clear();
  textPool_.clear();
  bytePool_.clear();
  rowCount_ = 0;
  current_ = 0;
  table_.clear();
  tableRowId_ = 0;
  tableRow_.clear();
}

bool DbRecordset::Fail(int status, const std::u16string& message) {
  // The error is stored first and the recordset emptied next, so OnError finds the text on the
  // connection and a closed recordset.
  connection_.SetError(status, message);
  Reset();
  OnError(status);
  return false;
}

bool DbRecordset::OpenSpecial(const std::u16string& source, bool* handled) {
  // With `handled` false the source is an ordinary statement and the result means nothing; with
  // true the result tells whether the database was created or dropped.
  std::u16string text = Trimmed(source);
  bool create = StartsWithNoCase(text, u"CREATE DATABASE");
  bool drop = StartsWithNoCase(text, u"DROP DATABASE");
  *handled = create || drop;
  if (!*handled) return false;
  std::u16string path;
  if (!QuotedArgument(std::u16string_view(text).substr(create ? 15 : 13), path))
    return Fail(SQLITE_ERROR, u"near \"DATABASE\": syntax error");
  if (create) {
    std::u16string error;
    if (!CreateEmptyDatabase(path, error)) return Fail(SQLITE_CANTOPEN, error);
  } else {
    if (!FileExists(path)) return Fail(SQLITE_CANTOPEN, u"no such database file");
    if (!KeepDatabaseAsBackup(path)) return Fail(SQLITE_IOERR, u"the database file cannot be moved aside");
  }
  open_ = true;
  return true;
}

bool DbRecordset::Open(const std::u16string& source, DbCursorType, DbLockType, DbSourceKind kind) {
  if (open_) Close();
  Reset();
  // The conditional builds a new string, so the message survives when Fail clears errors_ on the
  // way to storing it again.
  if (!connection_.open_) return Fail(SQLITE_CANTOPEN, connection_.errors_.empty()
                                                           ? u"unable to open database file"
                                                           : connection_.errors_.front());
  if (!connection_.hasDatabase_) {
    // A connection made without a file accepts only the two database statements.
    bool handled = false;
    bool ok = OpenSpecial(source, &handled);
    if (handled) return ok;
    return Fail(SQLITE_MISUSE, u"no database is open on this connection");
  }
  // The same two statements also work while a database is open.
  bool handled = false;
  bool ok = OpenSpecial(source, &handled);
  if (handled) return ok;
  if (kind == DbSourceKind::Table) return OpenTable(Trimmed(source));

  // Kept because MoveFirst and MoveTo may have to run the query again.
  source_ = source;
  return StartStream(false);
}

// Prepares the query and makes its first row current. The statement stays
// with the recordset while rows remain: that is what streams the result.
bool DbRecordset::StartStream(bool restart, const std::u16string* sql) {
  int status = 0;
  bool cached = false;
  sqlite3_stmt* statement = connection_.Prepare(sql ? *sql : source_, &status, &cached);
  if (!statement) return Fail(status, connection_.errors_.empty() ? u"" : connection_.errors_.front());
  const int columns = sqlite3_column_count(statement);
  // A restart runs the same query, perhaps with an offset, so the column description from the
  // first run still holds.
  if (!restart) {
    DbConnection::CachedStatement* entry = cached ? connection_.Cached(statement) : nullptr;
    // Later runs of a cached statement reuse the description. The count is compared because a
    // "select *" can gain or lose columns when the table changes.
    if (entry && entry->columns && entry->columns->names.size() == static_cast<size_t>(columns)) {
      columns_ = entry->columns;
    } else {
      auto described = std::make_shared<Columns>();
      for (int c = 0; c < columns; ++c) {
        described->declared.push_back(static_cast<int>(DeclaredKind(sqlite3_column_decltype(statement, c))));
        // Gives the name of the table column even when the query renames it: "select kod as k"
        // yields kod. A computed column has no origin and takes its result name.
        const void* origin = sqlite3_column_origin_name16(statement, c);
        if (!origin) origin = sqlite3_column_name16(statement, c);
        described->names.push_back(origin ? std::u16string(static_cast<const char16_t*>(origin)) : std::u16string());
      }
      columns_ = described;
      if (entry) entry->columns = columns_;
    }
  }
  cells_.clear();
  textPool_.clear();
  bytePool_.clear();
  rowCount_ = 0;
  current_ = 0;
  passed_ = 0;
  int rc;
  // A statement without result columns, such as an INSERT, is run to its end here. A query is
  // stepped once and then waits for MoveNext.
  if (columns == 0) {
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
    }
  } else {
    rc = sqlite3_step(statement);
  }
  if (rc == SQLITE_ROW) {
    // Registered before the row is stored, because StoreRow reads from stream_, and the list is
    // how BeforeWrite and the connection's destructor reach this recordset.
    stream_ = statement;
    streamCached_ = cached;
    connection_.streams_.push_back(this);
    fieldCount_ = columns;
    StoreRow(false);
    rowCount_ = 1;
  } else if (rc != SQLITE_DONE) {
    // Fetch the text before Release, which resets the statement.
    std::u16string message = ErrorText(connection_.db_);
    connection_.Release(statement, cached);
    return Fail(rc, message);
  } else {
    // Finished or empty: nothing is left to stream. With rowCount_ at 0 the recordset is open and
    // already at its end.
    connection_.Release(statement, cached);
  }
  fieldCount_ = columns;
  open_ = true;
  return true;
}

// Replaces the previous row, so a streamed result of any length takes the memory of one row.
// Without copyBytes, byte arrays stay in SQLite's memory, which is valid only until the next step.
void DbRecordset::StoreRow(bool copyBytes) {
  cells_.clear();
  textPool_.clear();
  bytePool_.clear();
  for (int c = 0; c < fieldCount_; ++c) StoreColumn(stream_, c, columns_->declared[static_cast<size_t>(c)], copyBytes);
}

// Makes the next row of the statement current; false at the end or on failure.
bool DbRecordset::Step() {
  if (!stream_) return false;
  const int rc = sqlite3_step(stream_);
  if (rc == SQLITE_ROW) return true;
  // The end and a failure both release the statement and return false; readFailed_ is what tells
  // them apart.
  if (rc != SQLITE_DONE) StepFailed(rc);
  ReleaseStream();
  return false;
}

void DbRecordset::StepFailed(int status) {
  // The recordset stays open, unlike after Fail, so rows already held in memory can still be read.
  readFailed_ = true;
  connection_.SetError(status, ErrorText(connection_.db_));
  OnError(status);
}

// Holds the current row and every row after it, and lets the statement go.
void DbRecordset::ReadRest() {
  if (!stream_) return;
  // Noted before the counters are cleared. The statement still stands on the current row, which is
  // therefore read once more as the first row held.
  const bool hasRow = current_ < rowCount_;
  cells_.clear();
  textPool_.clear();
  bytePool_.clear();
  rowCount_ = 0;
  current_ = 0;
  if (hasRow) {
    for (int c = 0; c < fieldCount_; ++c) StoreColumn(stream_, c, columns_->declared[static_cast<size_t>(c)]);
    // passed_ is left alone, so row k in memory is row passed_ + k of the whole result.
    rowCount_ = 1;
    while (Step()) {
      for (int c = 0; c < fieldCount_; ++c) StoreColumn(stream_, c, columns_->declared[static_cast<size_t>(c)]);
      ++rowCount_;
    }
  }
  // Step has already done this when it reached the end; the call then returns at once.
  ReleaseStream();
}

void DbRecordset::ReleaseStream() {
  if (!stream_) return;
  // A byte array the store kept goes with the statement: keep a copy.
  for (size_t i = 0; i < cells_.size(); ++i) {
    Cell& cell = cells_[i];
    if (cell.kind != DbValueKind::ByteArray || cell.offset != InStatement) continue;
    // The cell's position serves as the column number, because bytes are left in the statement
    // only by StoreRow, which holds a single row.
    const uint8_t* b = static_cast<const uint8_t*>(sqlite3_column_blob(stream_, static_cast<int>(i)));
    cell.offset = bytePool_.size();
    if (b && cell.length) bytePool_.insert(bytePool_.end(), b, b + cell.length);
  }
  auto& streams = connection_.streams_;
  streams.erase(std::remove(streams.begin(), streams.end(), this), streams.end());
  sqlite3_stmt* statement = stream_;
  // Cleared before the statement is given back, so nothing can reach it through this recordset any
  // more.
  stream_ = nullptr;
  connection_.Release(statement, streamCached_);
}

bool DbRecordset::OpenTable(const std::u16string& table) {
  if (!ValidTableName(table)) return Fail(SQLITE_ERROR, u"no such table: " + table);
  // Prepared for its column names only and never stepped; no row is read on opening.
  std::u16string sql = u"select * from " + table + u" limit 0";
  sqlite3_stmt* statement = nullptr;
  int rc = sqlite3_prepare16_v2(connection_.db_, sql.data(), static_cast<int>(sql.size() * 2), &statement, nullptr);
  if (rc != SQLITE_OK) {
    std::u16string message = ErrorText(connection_.db_);
    sqlite3_finalize(statement);
    return Fail(rc, message);
  }
  int columns = sqlite3_column_count(statement);
  for (int c = 0; c < columns; ++c) {
    const void* origin = sqlite3_column_origin_name16(statement, c);
    if (!origin) origin = sqlite3_column_name16(statement, c);
    fieldNames_.push_back(origin ? std::u16string(static_cast<const char16_t*>(origin)) : std::u16string());
  }
  sqlite3_finalize(statement);
  fieldCount_ = columns;
  table_ = table;
  tableMode_ = true;
  // No row is current after opening. MoveFirst, Find or AddNew has to choose one before fields can
  // be read or set.
  tableRowId_ = 0;
  open_ = true;
  return true;
}

// Table mode reads the current row only when it is asked for: a table may
// hold every questionnaire of the handheld.
bool DbRecordset::LoadTableRow() {
  tableRowStale_ = false;
  tableRow_.clear();
  // 0 stands for no current row, as at the end of the table.
  if (tableRowId_ == 0) return false;
  std::u16string sql = u"select * from " + table_ + u" where rowid = ?";
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare16_v2(connection_.db_, sql.data(), static_cast<int>(sql.size() * 2), &statement, nullptr) !=
      SQLITE_OK) {
    sqlite3_finalize(statement);
    return false;
  }
  sqlite3_bind_int64(statement, 1, tableRowId_);
  bool ok = false;
  if (sqlite3_step(statement) == SQLITE_ROW) {
    for (int c = 0; c < fieldCount_; ++c)
      tableRow_.push_back(ReadColumn(statement, c, DeclaredKind(sqlite3_column_decltype(statement, c))));
    ok = true;
  }
  sqlite3_finalize(statement);
  // When the row is gone tableRow_ stays empty, and Field refuses to read from it.
  return ok;
}

bool DbRecordset::Close() {
  Reset();
  return true;
}

namespace {
int64_t StepRowId(sqlite3* db, const std::u16string& sql, int64_t after) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare16_v2(db, sql.data(), static_cast<int>(sql.size() * 2), &statement, nullptr) != SQLITE_OK) {
    sqlite3_finalize(statement);
    return 0;
  }
  sqlite3_bind_int64(statement, 1, after);
  int64_t id = 0;
  // min() returns one row even when nothing matches, holding NULL; that becomes 0, the end. With
  // rowids 3, 7 and 9, a call after 3 gives 7 and a call after 9 gives 0.
  if (sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_type(statement, 0) != SQLITE_NULL)
    id = sqlite3_column_int64(statement, 0);
  sqlite3_finalize(statement);
  return id;
}
}  // namespace

bool DbRecordset::MoveFirst() {
  if (!open_) return false;
  if (tableMode_) {
    // Starts above 0, so table mode walks the positive rowids in ascending order.
    tableRowId_ = StepRowId(connection_.db_, u"select min(rowid) from " + table_ + u" where rowid > ?", 0);
    LoadTableRow();
    return true;
  }
  // Nothing has been passed yet: the first row is still current or held in memory, so MoveFirst
  // straight after Open does not run the query twice.
  if (passed_ == 0) {
    current_ = 0;
    return true;
  }
  // The rows before are gone: the query runs again.
  ReleaseStream();
  return StartStream(true);
}

bool DbRecordset::MoveNext() {
  if (!open_ || IsEof()) return false;
  if (tableMode_) {
    tableRowId_ = StepRowId(connection_.db_, u"select min(rowid) from " + table_ + u" where rowid > ?", tableRowId_);
    LoadTableRow();
    return true;
  }
  if (stream_) {
    // Must happen before Step: at the end of the result ReleaseStream would otherwise look for the
    // old row's byte arrays in a statement that has moved on.
    cells_.clear();  // the row goes with the step
    ++passed_;
    if (Step()) {
      StoreRow(false);
    } else {
      // With current_ at 0 this is the end. MoveNext still returns true; callers ask IsEof whether
      // a row is there.
      rowCount_ = 0;
    }
    return true;
  }
  // For rows held in memory just the index moves; when it equals rowCount_ the end is reached.
  ++current_;
  return true;
}

namespace {
// A query that an OFFSET may be appended to: a SELECT without a LIMIT of its own.
bool TakesOffset(const std::u16string& sql) {
  std::u16string text = Trimmed(sql);
  if (!StartsWithNoCase(text, u"select")) return false;
  // Looks for "limit" as a whole word, so "limits" does not count. The word inside a subquery or a
  // quoted text counts too, which merely sends MoveTo the slower way.
  for (size_t i = 0; i + 5 <= text.size(); ++i) {
    if ((i == 0 || !IsIdentChar(text[i - 1])) && WideEqualsNoCase(std::u16string_view(text).substr(i, 5), u"limit") &&
        (i + 5 == text.size() || !IsIdentChar(text[i + 5])))
      return false;
  }
  return text.find(u';') == std::u16string::npos;
}
}  // namespace

bool DbRecordset::MoveTo(int32_t n) {
  // Rows are numbered from 0 over the whole result, whatever part of it is in memory.
  if (!open_ || tableMode_ || n < 0) return false;
  if (!stream_ && n >= passed_) {
    // With passed_ 10 and five rows held, n = 12 makes current_ 2, while n = 20 is cut to 5, which
    // is the end, and returns false.
    current_ = std::min<int64_t>(n - passed_, rowCount_);
    return current_ < rowCount_;
  }
  if (stream_ && n == passed_) return true;
  // A jump: the store runs the query again from row n, passing over the rows
  // before it inside its own loop, before it has read any of their fields.
  if (n > 0 && TakesOffset(source_)) {
    ReleaseStream();
    // SQLite accepts OFFSET only after a LIMIT, and a negative limit means no limit. LiftLiterals
    // can lift both numbers, so jumps to different rows can share one prepared statement.
    std::u16string jump = Trimmed(source_) + u" limit -1 offset ";
    for (char c : std::to_string(n)) jump.push_back(static_cast<char16_t>(c));
    if (!StartStream(true, &jump)) return false;
    if (rowCount_ > 0) {
      // The new run starts at row n, so the rows before it are entered as passed; row numbers and
      // the record count stay right.
      passed_ = n;
      return true;
    }
    // Fewer rows than that: count them the plain way below.
  }
  // Going back, or having no statement left, means starting again from row 0; otherwise the
  // running statement simply goes on.
  if (n < passed_ || !stream_) {
    ReleaseStream();
    if (!StartStream(true)) return false;
  }
  // The rows before n are stepped over, never read.
  cells_.clear();
  while (stream_ && passed_ < n) {
    // Counted before the step. When a result of three rows is asked for row 5, passed_ ends at 3
    // and GetRecordCount still answers 3.
    ++passed_;
    if (!Step()) {
      rowCount_ = 0;
      return false;
    }
  }
  if (!stream_) return false;
  StoreRow(false);
  return true;
}

bool DbRecordset::IsEof() const {
  if (!open_) return true;
  // Table mode has no row count at hand; a rowid of 0 marks the end.
  if (tableMode_) return tableRowId_ == 0;
  return current_ >= rowCount_;
}

int32_t DbRecordset::GetRecordCount() {
  if (!open_) return 0;
  if (tableMode_) {
    // Counts the table as it is now, without moving the current row.
    std::u16string sql = u"select count(*) from " + table_;
    sqlite3_stmt* statement = nullptr;
    int32_t count = 0;
    if (sqlite3_prepare16_v2(connection_.db_, sql.data(), static_cast<int>(sql.size() * 2), &statement, nullptr) ==
            SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
      count = sqlite3_column_int(statement, 0);
    sqlite3_finalize(statement);
    return count;
  }
  ReadRest();
  // On the third of ten rows passed_ is 2, ReadRest holds the other eight, and the sum is 10. The
  // current row stays current, but the rest of the result is now in memory.
  return static_cast<int32_t>(passed_ + rowCount_);
}

const char16_t* DbRecordset::GetFieldName(int index) {
  if (!open_ || index < 0 || index >= fieldCount_) return nullptr;
  const std::vector<std::u16string>& names = tableMode_ || !columns_ ? fieldNames_ : columns_->names;
  if (static_cast<size_t>(index) >= names.size()) return nullptr;
  // The returned pointer leads into name_ and is good until the next call. A column without a name
  // is given as "Empty".
  name_ = DbValue::Text(names[static_cast<size_t>(index)].empty() ? u"Empty" : names[static_cast<size_t>(index)]);
  return name_.text_.c_str();
}

void DbRecordset::StoreColumn(sqlite3_stmt* statement, int column, int declaredKind, bool copyBytes) {
  // Stores the value as a cell and puts texts and bytes into shared pools, so a row needs no
  // allocation for each field. Cells keep offsets instead of pointers, because a pool may move
  // when it grows.
  Declared declared = static_cast<Declared>(declaredKind);
  Cell cell{};
  switch (sqlite3_column_type(statement, column)) {
    case SQLITE_NULL:
      cell.kind = DbValueKind::Null;
      break;
    case SQLITE_INTEGER: {
      sqlite3_int64 v = sqlite3_column_int64(statement, column);
      if (declared == Declared::Real || declared == Declared::Date) {
        cell.kind = declared == Declared::Real ? DbValueKind::Float64 : DbValueKind::Date;
        cell.real = static_cast<double>(v);
      } else {
        cell.kind = declared == Declared::Small ? DbValueKind::Int16 : DbValueKind::Int32;
        // Narrowed to the width of the kind, so both number views of the field agree with it.
        cell.integer = declared == Declared::Small ? static_cast<int16_t>(v) : static_cast<int32_t>(v);
      }
      break;
    }
    case SQLITE_FLOAT:
      cell.kind = declared == Declared::Date ? DbValueKind::Date : DbValueKind::Float64;
      cell.real = sqlite3_column_double(statement, column);
      break;
    case SQLITE_TEXT: {
      // The file keeps UTF-8: widening it here is cheaper than asking for UTF-16.
      const char* t = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
      size_t bytes = static_cast<size_t>(sqlite3_column_bytes(statement, column));
      cell.kind = DbValueKind::Text;
      cell.offset = textPool_.size();
      std::string_view utf8(t, bytes);
      // One pass for ASCII, the common case; anything else is converted whole.
      textPool_.resize(cell.offset + bytes + 1);
      char16_t* out = &textPool_[cell.offset];
      size_t k = 0;
      while (k < bytes && static_cast<unsigned char>(t[k]) < 0x80) {
        out[k] = static_cast<char16_t>(t[k]);
        ++k;
      }
      if (k == bytes) {
        out[k] = u'\0';
      } else {
        // Takes back the space and what was copied so far, then converts the whole text. `out`
        // must not be used after this, since the pool may have moved.
        textPool_.resize(cell.offset);
        textPool_ += Utf8ToWide(utf8);
        textPool_.push_back(u'\0');
      }
      // Leaves out the closing zero: "abc" stored at offset 10 makes the pool 14 long, and 14 - 1
      // - 10 is 3.
      cell.length = static_cast<uint32_t>(textPool_.size() - 1 - cell.offset);
      break;
    }
    default: {
      const uint8_t* b = static_cast<const uint8_t*>(sqlite3_column_blob(statement, column));
      size_t n = static_cast<size_t>(sqlite3_column_bytes(statement, column));
      cell.kind = DbValueKind::ByteArray;
      cell.length = static_cast<uint32_t>(n);
      if (!copyBytes) {
        cell.offset = InStatement;  // read where the store keeps it while the row is current
        break;
      }
      cell.offset = bytePool_.size();
      if (n) bytePool_.insert(bytePool_.end(), b, b + n);
      break;
    }
  }
  cells_.push_back(cell);
}

bool DbRecordset::Field(int index, FieldView& view) {
  // The typed getters read through this method. The view points into the recordset's memory, so it
  // must be used before the row changes.
  if (!open_ || index < 0 || index >= fieldCount_) return false;
  if (tableMode_) {
    // AddNew and SetField only mark the row as outdated; it is fetched here, at the first read
    // after them.
    if (tableRowStale_) {
      tableRowStale_ = false;
      LoadTableRow();
    }
    // An empty row means that there is no current row or that it could not be loaded.
    if (tableRow_.size() != static_cast<size_t>(fieldCount_)) return false;
    const DbValue& v = tableRow_[static_cast<size_t>(index)];
    view.kind = v.kind_;
    view.integer = v.integer_;
    view.real = v.real_;
    view.text = v.text_.c_str();
    // Bytes for a byte array, UTF-16 units for a text.
    view.length = v.kind_ == DbValueKind::ByteArray ? v.bytes_.size() : v.text_.size();
    view.bytes = v.bytes_.data();
    return true;
  }
  if (current_ >= rowCount_) return false;
  // Cells lie row after row: with three fields, field 1 of row 2 is cell 2 * 3 + 1 = 7.
  const Cell& c = cells_[static_cast<size_t>(current_ * fieldCount_ + index)];
  view.kind = c.kind;
  view.length = c.length;
  switch (c.kind) {
    case DbValueKind::Int16:
    case DbValueKind::Int32:
      view.integer = c.integer;
      view.real = static_cast<double>(c.integer);
      break;
    case DbValueKind::Float64:
    case DbValueKind::Date:
      view.real = c.real;
      break;
    case DbValueKind::Text:
      view.text = textPool_.data() + c.offset;
      break;
    case DbValueKind::ByteArray:
      // SQLite's own memory is handed out while the row is still in the statement, the pool's copy
      // afterwards.
      view.bytes = c.offset == InStatement ? static_cast<const uint8_t*>(sqlite3_column_blob(stream_, index))
                                           : bytePool_.data() + c.offset;
      break;
    default:
      break;
  }
  return true;
}

bool DbRecordset::GetBytes(int index, const uint8_t*& data, size_t& size) {
  FieldView f;
  if (!Field(index, f) || f.kind != DbValueKind::ByteArray) return false;
  // No copy is made. Moving, closing, or a write on the same connection, which makes ReadRest
  // rebuild the pools, ends the life of this pointer.
  data = f.bytes;
  size = f.length;
  return true;
}

// Like GetBytes, lends memory instead of copying, and the view ends with the current row. Any
// other kind, NULL included, returns false and leaves `text` as it was.
bool DbRecordset::GetTextView(int index, std::u16string_view& text) {
  FieldView f;
  if (!Field(index, f) || f.kind != DbValueKind::Text) return false;
  text = std::u16string_view(f.text, f.length);
  return true;
}

DbValue DbRecordset::GetValue(int index) {
  FieldView f;
  // A field that cannot be read gives the number 0, whereas a stored NULL gives a Null value.
  if (!Field(index, f)) return DbValue::Int32(0);
  switch (f.kind) {
    case DbValueKind::Null: return DbValue::Null();
    case DbValueKind::Int16: return DbValue::Int16(static_cast<int16_t>(f.integer));
    case DbValueKind::Int32: return DbValue::Int32(static_cast<int32_t>(f.integer));
    case DbValueKind::Float64: return DbValue::Float64(f.real);
    case DbValueKind::Date: return DbValue::Date(f.real);
    case DbValueKind::Text: return DbValue::Text(std::u16string(f.text, f.length));
    case DbValueKind::ByteArray: return DbValue::Bytes(std::vector<uint8_t>(f.bytes, f.bytes + f.length));
    default: {
      DbValue v;
      v.kind_ = f.kind;
      v.integer_ = f.integer;
      v.real_ = f.real;
      return v;
    }
  }
}

const char16_t* DbRecordset::GetText(int index) {
  FieldView f;
  if (!Field(index, f)) {
    // An unreadable field shows as "0"; a NULL or a byte array shows as "Empty".
    value_ = DbValue::Text(u"0");
    return value_.text_.c_str();
  }
  // A text is handed out where the result keeps it: a list of many rows reads
  // every text once, and copying each would cost as much as the query.
  if (f.kind == DbValueKind::Text) return f.text;
  // Numbers and dates are written into value_, so the pointer returned for them lasts until the
  // next GetText that has to use it.
  std::u16string& text = value_.text_;
  value_.kind_ = DbValueKind::Text;
  text = u"Empty";
  switch (f.kind) {
    case DbValueKind::Int8:
    case DbValueKind::Int16:
    case DbValueKind::Int32: {
      char16_t digits[24];
      int n = 0;
      long long x = f.integer;
      // Negating in unsigned arithmetic also works for the smallest 64-bit number, which has no
      // positive counterpart.
      unsigned long long magnitude = x < 0 ? 0ULL - static_cast<unsigned long long>(x) : static_cast<unsigned long long>(x);
      do {
        // Digits come out last first and are turned round below: -120 fills 0, 2, 1 and is then
        // written as -120.
        digits[n++] = static_cast<char16_t>(u'0' + magnitude % 10);
        magnitude /= 10;
      } while (magnitude);
      text.clear();
      if (x < 0) text.push_back(u'-');
      while (n) text.push_back(digits[--n]);
      break;
    }
    case DbValueKind::Float32:
    case DbValueKind::Float64:
      // Fifteen significant digits hide the binary rounding, so 0.1 shows as 0.1, and trailing
      // zeros are dropped.
      text = FormatW(u"%.15g", f.real);
      break;
    case DbValueKind::Date: {
      SystemTime t;
      // A date that cannot be converted keeps the text "Empty".
      if (OleDateToSystemTime(f.real, t))
        text = FormatW(u"%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
      break;
    }
    default:
      break;
  }
  return text.c_str();
}

int32_t DbRecordset::GetInt(int index) {
  FieldView f;
  if (!Field(index, f)) return 0;
  // Nothing is converted: a text "5", a real 5.0 and a NULL all give 0.
  bool integer = f.kind == DbValueKind::Int8 || f.kind == DbValueKind::Int16 || f.kind == DbValueKind::Int32;
  return integer ? static_cast<int32_t>(f.integer) : 0;
}

double DbRecordset::GetDouble(int index) {
  FieldView f;
  if (!Field(index, f)) return 0.0;
  // Accepts the real kinds only. A whole number in a column declared as real has already become
  // Float64 when it was read and is returned as such.
  return f.kind == DbValueKind::Float32 || f.kind == DbValueKind::Float64 ? f.real : 0.0;
}

bool DbRecordset::Find(const std::u16string& criterion) {
  if (!open_ || !tableMode_) return false;
  // The criterion becomes part of the SQL, so quotes in its values must be doubled by the caller.
  // The parentheses keep an "or" inside it from escaping the rowid test.
  std::u16string sql = u"select rowid from " + table_ + u" where (" + criterion + u") and rowid > ? order by rowid limit 1";
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare16_v2(connection_.db_, sql.data(), static_cast<int>(sql.size() * 2), &statement, nullptr) !=
      SQLITE_OK) {
    connection_.SetError(SQLITE_ERROR, ErrorText(connection_.db_));
    sqlite3_finalize(statement);
    return false;
  }
  // Bound to 0, so each search starts at the beginning of the table and finds the lowest matching
  // rowid.
  sqlite3_bind_int64(statement, 1, 0);
  int rc = sqlite3_step(statement);
  // No match is not a failure: the position becomes 0, IsEof turns true and Find returns true.
  // False means that the search itself could not run.
  tableRowId_ = rc == SQLITE_ROW ? sqlite3_column_int64(statement, 0) : 0;
  sqlite3_finalize(statement);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return false;
  LoadTableRow();
  return true;
}

bool DbRecordset::AddNew() {
  if (!open_ || !tableMode_) return Fail(SQLITE_MISUSE, u"the recordset is not open on a table");
  connection_.BeforeWrite();
  // The row is in the table from this moment, filled with defaults, and SetField then updates it
  // column by column. Callers that need all or nothing must wrap the sequence in a transaction.
  std::u16string sql = u"insert into " + table_ + u" default values";
  sqlite3_stmt* statement = nullptr;
  int rc = sqlite3_prepare16_v2(connection_.db_, sql.data(), static_cast<int>(sql.size() * 2), &statement, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_step(statement);
  sqlite3_finalize(statement);
  // Counted by hand, because this statement does not pass through Prepare.
  ++connection_.statements_;
  if (rc != SQLITE_DONE) {
    std::u16string message = ErrorText(connection_.db_);
    // Not Fail: the recordset stays open on its table after a refused insert.
    connection_.SetError(rc, message);
    OnError(rc);
    return false;
  }
  tableRowId_ = sqlite3_last_insert_rowid(connection_.db_);
  // Read when a field of it is asked for: a save writes field after field
  // and reads none of them back.
  tableRow_.clear();
  tableRowStale_ = true;
  return true;
}

bool DbRecordset::SetField(const std::u16string& name, const DbValue& value) {
  if (!open_ || !tableMode_ || tableRowId_ == 0) return false;
  int index = -1;
  for (int i = 0; i < fieldCount_; ++i) {
    // The comparison is exact, case included, although SQLite itself ignores case in column names.
    if (fieldNames_[static_cast<size_t>(i)] == name) {
      index = i;
      break;
    }
  }
  if (index < 0) return false;
  connection_.BeforeWrite();
  // The name has just been matched against the table's own columns; the quotes let it be a
  // reserved word. Each call is an UPDATE of one column.
  std::u16string sql = u"update " + table_ + u" set \"" + name + u"\" = ? where rowid = ?";
  sqlite3_stmt* statement = nullptr;
  int rc = sqlite3_prepare16_v2(connection_.db_, sql.data(), static_cast<int>(sql.size() * 2), &statement, nullptr);
  if (rc == SQLITE_OK) rc = BindValue(statement, 1, value);
  if (rc == SQLITE_OK) rc = sqlite3_bind_int64(statement, 2, tableRowId_);
  if (rc == SQLITE_OK) rc = sqlite3_step(statement);
  sqlite3_finalize(statement);
  ++connection_.statements_;
  if (rc != SQLITE_DONE) {
    // Stores the error without calling OnError, so a caller that wants the user to see it must
    // report it, as CopyArray does.
    connection_.SetError(rc, ErrorText(connection_.db_));
    return false;
  }
  // The row as the store holds it now is read when a field of it is asked for.
  tableRowStale_ = true;
  return true;
}

// ---------------------------------------------------------------------------
// ReportingRecordset

ReportingRecordset::~ReportingRecordset() = default;

void ReportingRecordset::OnError(long status) {
  // Shows the messages stored on the connection, one box for each. The status number is a fallback
  // for when there is none, so callers without a code can pass any value but 0.
  if (status == 0) return;
  int shown = 0;
  for (const std::u16string& description : connection().Errors()) {
    if (description.empty()) continue;
    MessageBoxText(MainWindow, description, IDS_ERROR, MB_OK);
    ++shown;
  }
  if (shown == 0) MessageBoxText(MainWindow, FormatW(u"SQL Error code: %d", static_cast<int>(status)), IDS_ERROR, MB_OK);
}

// ---------------------------------------------------------------------------
// SQL text helpers

bool ExecuteSql(DbConnection& connection, const std::u16string& sql) {
  // A statement without result columns has run to its end when Open returns, and the recordset's
  // destructor gives it back. Of a query only the first row would be fetched.
  ReportingRecordset recordset(connection);
  return recordset.Open(sql, DbCursorType::ForwardOnly, DbLockType::ReadOnly, DbSourceKind::Text);
}

namespace {
bool QueryExtreme(const char16_t* format, const char16_t* table, const char16_t* column, const char16_t* where,
                  int32_t& value, int32_t* count) {
  DbConnection connection(DatabasePath);
  ReportingRecordset recordset(connection);
  // `where` is a whole clause including the word, or null for all rows. With arrays and kod the
  // maximum query reads "select kod from arrays  order by kod desc", and its first row holds the
  // answer.
  std::u16string sql = FormatW(format, column, table, where ? where : u"", column);
  if (!recordset.Open(sql, DbCursorType::ForwardOnly, DbLockType::ReadOnly, DbSourceKind::Text) ||
      !recordset.IsOpen())
    return false;
  // Counting reads the whole result into memory, so it is done only on request; MoveFirst then
  // returns to the first row without another query.
  if (count) *count = recordset.GetRecordCount();
  recordset.MoveFirst();
  // An empty table gives 0 and still counts as success, which lets callers form the first key as 0
  // + 1.
  value = recordset.IsEof() ? 0 : recordset.GetInt(0);
  recordset.Close();
  return true;
}
}  // namespace

bool QueryMaxValue(const char16_t* table, const char16_t* column, const char16_t* where, int32_t& value,
                   int32_t* count) {
  // Sorts descending, so the largest value comes first; QueryMinValue differs only in the
  // direction.
  return QueryExtreme(u"select %s from %s %s order by %s desc", table, column, where, value, count);
}

bool QueryMinValue(const char16_t* table, const char16_t* column, const char16_t* where, int32_t& value,
                   int32_t* count) {
  return QueryExtreme(u"select %s from %s %s order by %s", table, column, where, value, count);
}

std::u16string EscapeSqlQuotes(std::u16string_view text) {
  std::u16string out;
  // Enough for the worst case, a text made of quotes only.
  out.reserve(text.size() * 2);
  for (char16_t c : text) {
    out.push_back(c);
    // O'Neil becomes O''Neil. The caller adds the enclosing quotes, and the result must not be
    // used for bound parameters, where the doubled quote would be stored.
    if (c == u'\'') out.push_back(u'\'');
  }
  return out;
}

std::string EscapeSqlQuotes(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (char c : text) {
    out.push_back(c);
    // Working byte by byte is right for UTF-8 as well: the quote's code never occurs inside a
    // longer character.
    if (c == '\'') out.push_back('\'');
  }
  return out;
}

// SQLite reads a quoted FLOAT literal as a number only with a ".": with the
// device's separator put in ('1,50') the value would stay text and load as 0.
std::u16string FormatSqlDouble(double value) { return FormatW(u"'%.2f'", value); }

// Writes to the debug output only: no message box, and no error is stored on a connection.
void ReportComError(long status) { DebugPrintf("_com_issue_error(%ld)\n", status); }
