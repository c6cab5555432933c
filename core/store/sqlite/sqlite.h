// A thin RAII layer over the SQLite C API: connections, prepared statements
// with a per-connection cache, strict column readers and transactions.
//
// A Connection is used by one thread at a time (the store opens connections
// without SQLite's own mutex). Column readers are strict about storage
// classes: a text reader accepts only TEXT, an integer reader only INTEGER, a
// real reader REAL or INTEGER; anything else is a type error naming the column.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/util/error.h"

namespace quorvane::store {

// The error of a failed SQLite call on `db`: SQLite's own message, with the
// extended result code kept as the error code.
Error sqlite_error(sqlite3* db, int rc);

class Connection;

// A prepared statement. Obtained from Connection::prepare (owned) or
// Connection::cached (borrowed from the connection's cache and reset when
// the handle goes away).
class Statement {
 public:
  Statement() = default;
  Statement(Statement&& o) noexcept;
  Statement& operator=(Statement&& o) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Binding: 1-based parameter indexes. A failed bind is remembered and
  // reported by the next step().
  Statement& bind(int idx, std::int64_t v);
  Statement& bind(int idx, int v) { return bind(idx, static_cast<std::int64_t>(v)); }
  Statement& bind(int idx, double v);
  Statement& bind(int idx, std::string_view v);
  Statement& bind(int idx, const char* v) { return bind(idx, std::string_view(v)); }
  Statement& bind(int idx, const std::string& v) { return bind(idx, std::string_view(v)); }
  Statement& bind_blob(int idx, std::span<const std::uint8_t> v);
  Statement& bind_null(int idx);
  template <class T>
  Statement& bind(int idx, const std::optional<T>& v) {
    return v ? bind(idx, *v) : bind_null(idx);
  }
  // Binds values to ?1, ?2, ... in order.
  template <class... Ts>
  Statement& bind_all(const Ts&... vs) {
    int i = 1;
    (bind(i++, vs), ...);
    return *this;
  }

  // Advances to the next row: true when a row is available, false when done.
  Result<bool> step();
  // Steps to completion, ignoring rows.
  Status run();
  // Resets the statement for another execution (bindings are kept).
  void reset();
  void clear_bindings();

  int column_count() const;
  int column_type(int col) const;  // SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB, SQLITE_NULL
  bool is_null(int col) const { return column_type(col) == SQLITE_NULL; }

  // Strict readers (0-based columns).
  Result<std::int64_t> int64(int col) const;
  Result<double> real(int col) const;
  Result<std::string> text(int col) const;
  Result<std::vector<std::uint8_t>> blob(int col) const;
  Result<std::optional<std::int64_t>> opt_int64(int col) const;
  Result<std::optional<double>> opt_real(int col) const;
  Result<std::optional<std::string>> opt_text(int col) const;

  // Unchecked view of a TEXT column (valid until the next step); use after a type check.
  std::string_view text_view(int col) const;
  // View of a BLOB column's bytes (valid until the next step or reset; empty
  // for a zero-length blob); the type error of blob() for any other column.
  Result<std::span<const std::uint8_t>> blob_view(int col) const;

  sqlite3_stmt* raw() const { return stmt_; }
  explicit operator bool() const { return stmt_ != nullptr; }

 private:
  friend class Connection;
  Statement(sqlite3_stmt* s, bool owned) : stmt_(s), owned_(owned) {}
  Error type_error(int col, const char* wanted) const;
  void note_bind(int rc);

  sqlite3_stmt* stmt_ = nullptr;
  bool owned_ = true;
  int bind_rc_ = SQLITE_OK;
};

class Connection {
 public:
  // Opens `path` with `flags` (SQLITE_OPEN_*), extended result codes on.
  static Result<Connection> open(const std::string& path, int flags);

  Connection() = default;
  Connection(Connection&& o) noexcept;
  Connection& operator=(Connection&& o) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Executes one or more statements with no parameters.
  Status exec(std::string_view sql);
  // A fresh statement, finalised when the returned object goes away.
  Result<Statement> prepare(std::string_view sql);
  // A statement from this connection's cache, prepared on first use. The
  // returned handle resets it (and clears its bindings) when it goes away;
  // at most one handle per SQL text may be live at a time.
  Result<Statement> cached(std::string_view sql);

  // Runs a query expected to return one row with one integer.
  Result<std::int64_t> query_int64(std::string_view sql);

  bool in_transaction() const { return db_ && sqlite3_get_autocommit(db_) == 0; }
  std::int64_t changes() const { return sqlite3_changes64(db_); }
  std::int64_t last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
  sqlite3* raw() const { return db_; }
  explicit operator bool() const { return db_ != nullptr; }

  // Keeps `owner` alive until the connection is closed: what a hook
  // installed on it points to.
  void keep_alive(std::shared_ptr<void> owner) { keep_alive_ = std::move(owner); }

 private:
  explicit Connection(sqlite3* db);
  void close();

  sqlite3* db_ = nullptr;
  std::unordered_map<std::string, sqlite3_stmt*> cache_;
  std::shared_ptr<void> keep_alive_;
};

// A transaction that rolls back unless committed. Begins with "BEGIN DEFERRED"
// or, when `immediate`, with "BEGIN IMMEDIATE".
class Transaction {
 public:
  static Result<Transaction> begin(Connection& conn, bool immediate = false);
  Transaction(Transaction&& o) noexcept : conn_(o.conn_) { o.conn_ = nullptr; }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();
  Status commit();
  void rollback();

 private:
  explicit Transaction(Connection* c) : conn_(c) {}
  Connection* conn_;
};

// Whether the database holds a table called `name`.
Result<bool> table_exists(Connection& conn, std::string_view name);

}  // namespace quorvane::store
