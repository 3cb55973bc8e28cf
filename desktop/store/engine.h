// The two databases behind the survey store, behind one small interface: SQL
// with "?" parameters, typed values, transactions, and a bulk insert that
// skips rows whose unique key is already taken. Everything the store knows
// about surveys lives above this (store.cpp), written once for both engines.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace store {

struct Value {
  enum class Kind { Null, Integer, Real, Text };
  Kind kind = Kind::Null;
  int64_t integer = 0;
  double real = 0;
  std::string text;  // UTF-8

  static Value Null() { return Value(); }
  static Value Int(int64_t v) {
    Value x;
    x.kind = Kind::Integer;
    x.integer = v;
    return x;
  }
  static Value Real(double v) {
    Value x;
    x.kind = Kind::Real;
    x.real = v;
    return x;
  }
  static Value Text(std::string v) {
    Value x;
    x.kind = Kind::Text;
    x.text = std::move(v);
    return x;
  }
  bool IsNull() const { return kind == Kind::Null; }
  int64_t AsInt() const {
    return kind == Kind::Integer ? integer : kind == Kind::Real ? static_cast<int64_t>(real) : 0;
  }
  double AsReal() const { return kind == Kind::Real ? real : static_cast<double>(integer); }
};
using Row = std::vector<Value>;
// Called for each result row; false stops the query early.
using RowSink = std::function<bool(const Row&)>;

// The rows of one insert, written value by value in column order: no row is
// built, so a long load allocates nothing per value. A text must stay valid
// until the End of its row.
class RowWriter {
 public:
  virtual ~RowWriter() = default;
  virtual void Null() = 0;
  virtual void Int(int64_t v) = 0;
  virtual void Real(double v) = 0;
  virtual void Text(const char* text, size_t size) = 0;
  // The row is complete.
  virtual bool End(std::string& error) = 0;
  // Every row is in; `inserted` counts those not skipped.
  virtual bool Finish(int64_t& inserted, std::string& error) = 0;
};

class Engine {
 public:
  virtual ~Engine() = default;
  virtual bool IsPostgres() const = 0;
  // Column types that the two engines spell differently.
  virtual const char* IdColumn() const = 0;  // an integer key numbered by the database
  // Bytes of a text column's value, for sizing string variables.
  virtual std::string ByteLength(const std::string& column) const = 0;

  virtual bool Execute(const std::string& sql, std::string& error) = 0;
  virtual bool Query(const std::string& sql, const std::vector<Value>& parameters, const RowSink& sink,
                     std::string& error) = 0;
  // A write transaction: SQLite takes its write lock at once (no upgrade
  // deadlocks between loaders); PostgreSQL begins READ COMMITTED.
  virtual bool Begin(std::string& error) = 0;
  virtual bool Commit(std::string& error) = 0;
  virtual void Rollback() = 0;
  // A read-only transaction in which every query sees the same committed
  // state, however many loads commit meanwhile (SQLite: a deferred
  // transaction, whose first read fixes the WAL snapshot; PostgreSQL:
  // REPEATABLE READ). Ended with Rollback.
  virtual bool BeginSnapshot(std::string& error) = 0;
  // One transaction around many units: inside it, Begin, Commit and Rollback
  // set, release and roll back to a savepoint, so that a unit that fails
  // takes only its own writes back. Nothing is durable before CommitBatch;
  // a batch that cannot commit has lost every unit in it.
  virtual bool InTransaction() const = 0;
  virtual bool BeginBatch(std::string& error) = 0;
  virtual bool CommitBatch(std::string& error) = 0;
  virtual void RollbackBatch() = 0;
  // True when `error` came from a conflict with another writer that a retry
  // of the whole transaction resolves (PostgreSQL deadlock or serialisation).
  virtual bool Retryable(const std::string& error) const = 0;
  // Serialises schema changes between processes, inside a transaction.
  virtual bool LockSchema(std::string& error) = 0;

  // Starts inserting rows into `table`, one statement for all of them; a row
  // whose unique key is already in the table (or came earlier) is skipped.
  // `order` names the unique key's columns, in the order by which concurrent
  // writers take their locks, so that they never deadlock: the first is a
  // text, and rows with the same first come in the order of the others.
  // Null when the insert cannot be prepared.
  virtual std::unique_ptr<RowWriter> InsertIgnoringDuplicates(const std::string& table,
                                                              const std::vector<std::string>& columns,
                                                              const std::vector<std::string>& order,
                                                              std::string& error) = 0;
  // The same rows inserted plainly (the bare bulk path benchmarks compare with).
  virtual bool InsertPlain(const std::string& table, const std::vector<std::string>& columns,
                           const std::vector<Row>& rows, std::string& error) = 0;
};

// A database named on the command line (connection.h says how names are
// read): PostgreSQL, or a file path for SQLite (its folder is made).
std::unique_ptr<Engine> OpenEngine(const std::string& url, std::string& error);
bool IsPostgresUrl(const std::string& url);
// The name with every password replaced by "***", for messages.
std::string RedactUrl(const std::string& url);

// The shortest text that reads back as the same double.
std::string FormatReal(double value);

// "name" with every double quote doubled: an identifier built from outside
// input never changes what a statement does.
std::string QuoteIdentifier(const std::string& name);

std::unique_ptr<Engine> OpenSqliteEngine(const std::string& path, std::string& error);
std::unique_ptr<Engine> OpenPostgresEngine(const std::string& url, std::string& error);

}  // namespace store
