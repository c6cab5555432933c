/*
 * Implements the SQLite wrapper on the C API. Statement owns or borrows a sqlite3_stmt and turns
 * step results and column reads into Result values. Binds store their first error until the next
 * step, so a chain of bind calls needs no checks. Connection owns a sqlite3 handle plus a map of
 * persistent prepared statements keyed by SQL text; close() finalises those before the handle, and
 * the handles it gives out only reset them. Transaction keeps a raw pointer to a Connection and
 * issues BEGIN, COMMIT and ROLLBACK on it, so it must not outlive that connection.
 */
#include "core/store/sqlite/sqlite.h"

#include <fmt/format.h>

#include <cstring>

namespace quorvane::store {

Error sqlite_error(sqlite3* db, int rc) {
  // With no handle, e.g. when opening could not allocate one, only the code's generic text is
  // available.
  const char* msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  // sqlite3_errmsg describes the most recent failure on the connection; when
  // the connection reports success the result code's generic text is better.
  if (db && sqlite3_errcode(db) == SQLITE_OK) msg = sqlite3_errstr(rc);
  // The caller's rc is kept as the code, not the connection's own errcode.
  return Error(msg ? msg : "unknown SQLite error", rc);
}

// ---- Statement ------------------------------------------------------------

Statement::Statement(Statement&& o) noexcept : stmt_(o.stmt_), owned_(o.owned_), bind_rc_(o.bind_rc_) {
  // Nulling the source makes its destructor a no-op, so the statement is finalised or reset once.
  o.stmt_ = nullptr;
}

Statement& Statement::operator=(Statement&& o) noexcept {
  if (this != &o) {
    // Runs this object's destructor to release its current statement (finalise or reset) before
    // adopting the other's.
    this->~Statement();
    stmt_ = o.stmt_;
    owned_ = o.owned_;
    bind_rc_ = o.bind_rc_;
    o.stmt_ = nullptr;
  }
  return *this;
}

Statement::~Statement() {
  if (!stmt_) return;
  // Owned statements are freed; cached ones stay with the connection and are only reset and
  // unbound so the next cached() call gets them clean.
  if (owned_) {
    sqlite3_finalize(stmt_);
  } else {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  stmt_ = nullptr;
}

void Statement::note_bind(int rc) {
  // Keeps only the first failing code, so a later successful bind cannot hide it.
  if (rc != SQLITE_OK && bind_rc_ == SQLITE_OK) bind_rc_ = rc;
}

Statement& Statement::bind(int idx, std::int64_t v) {
  note_bind(sqlite3_bind_int64(stmt_, idx, v));
  return *this;
}

Statement& Statement::bind(int idx, double v) {
  note_bind(sqlite3_bind_double(stmt_, idx, v));
  return *this;
}

Statement& Statement::bind(int idx, std::string_view v) {
  // An empty view may have a null data pointer, which SQLite would bind as NULL.
  note_bind(sqlite3_bind_text64(stmt_, idx, v.empty() ? "" : v.data(), v.size(), SQLITE_TRANSIENT,
                                SQLITE_UTF8));
  return *this;
}

Statement& Statement::bind_blob(int idx, std::span<const std::uint8_t> v) {
  // An empty span binds a zero-length blob rather than NULL, as an empty string view does above.
  note_bind(v.empty() ? sqlite3_bind_zeroblob(stmt_, idx, 0)
                      : sqlite3_bind_blob64(stmt_, idx, v.data(), v.size(), SQLITE_TRANSIENT));
  return *this;
}

Statement& Statement::bind_null(int idx) {
  note_bind(sqlite3_bind_null(stmt_, idx));
  return *this;
}

Result<bool> Statement::step() {
  // Fetched first so a pending bind error can carry the connection's message.
  sqlite3* db = sqlite3_db_handle(stmt_);
  if (bind_rc_ != SQLITE_OK) {
    int rc = bind_rc_;
    // Cleared so the bind error is reported once; the statement is not stepped on this call.
    bind_rc_ = SQLITE_OK;
    return sqlite_error(db, rc);
  }
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // The error is read before the reset so the message is the failed step's; the reset lets the
  // statement be stepped again.
  Error e = sqlite_error(db, rc);
  sqlite3_reset(stmt_);
  return e;
}

Status Statement::run() {
  for (;;) {
    // A step error ends the loop through QV_ASSIGN; rows are discarded until SQLITE_DONE.
    QV_ASSIGN(bool row, step());
    if (!row) return {};
  }
}

void Statement::reset() { sqlite3_reset(stmt_); }
void Statement::clear_bindings() { sqlite3_clear_bindings(stmt_); }

int Statement::column_count() const { return sqlite3_column_count(stmt_); }
int Statement::column_type(int col) const { return sqlite3_column_type(stmt_, col); }

namespace {
const char* type_name(int t) {
  switch (t) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    // Covers SQLITE_NULL and any unrecognised code.
    default: return "Null";
  }
}
}  // namespace

Error Statement::type_error(int col, const char* wanted) const {
  const char* name = sqlite3_column_name(stmt_, col);
  // E.g. "Invalid column type Null at index: 2, name: score (expected Integer)", with
  // SQLITE_MISMATCH as code.
  return Error(fmt::format("Invalid column type {} at index: {}, name: {} (expected {})",
                           type_name(column_type(col)), col, name ? name : "?", wanted),
               SQLITE_MISMATCH);
}

Result<std::int64_t> Statement::int64(int col) const {
  // No coercion: a REAL, or TEXT that holds digits, is a type error.
  if (column_type(col) != SQLITE_INTEGER) return type_error(col, "Integer");
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, col));
}

Result<double> Statement::real(int col) const {
  int t = column_type(col);
  // An INTEGER is widened to double; every other class fails.
  if (t != SQLITE_FLOAT && t != SQLITE_INTEGER) return type_error(col, "Real");
  return sqlite3_column_double(stmt_, col);
}

std::string_view Statement::text_view(int col) const {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  int n = sqlite3_column_bytes(stmt_, col);
  // A NULL column gives a null pointer and so an empty view.
  return p ? std::string_view(p, static_cast<size_t>(n)) : std::string_view{};
}

Result<std::string> Statement::text(int col) const {
  if (column_type(col) != SQLITE_TEXT) return type_error(col, "Text");
  return std::string(text_view(col));
}

Result<std::span<const std::uint8_t>> Statement::blob_view(int col) const {
  if (column_type(col) != SQLITE_BLOB) return type_error(col, "Blob");
  const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, col));
  const auto n = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col));
  // A zero-length blob reads as a null pointer, so an empty span is returned instead.
  if (p == nullptr) return std::span<const std::uint8_t>{};
  return std::span<const std::uint8_t>(p, n);
}

Result<std::vector<std::uint8_t>> Statement::blob(int col) const {
  QV_ASSIGN(std::span<const std::uint8_t> bytes, blob_view(col));
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

Result<std::optional<std::int64_t>> Statement::opt_int64(int col) const {
  // NULL is tested first, so it yields an empty optional rather than a type error.
  if (is_null(col)) return std::optional<std::int64_t>{};
  QV_ASSIGN(auto v, int64(col));
  return std::optional<std::int64_t>(v);
}

Result<std::optional<double>> Statement::opt_real(int col) const {
  if (is_null(col)) return std::optional<double>{};
  QV_ASSIGN(auto v, real(col));
  return std::optional<double>(v);
}

Result<std::optional<std::string>> Statement::opt_text(int col) const {
  if (is_null(col)) return std::optional<std::string>{};
  QV_ASSIGN(auto v, text(col));
  return std::optional<std::string>(std::move(v));
}

// ---- Connection -----------------------------------------------------------

Connection::Connection(sqlite3* db) : db_(db) {}

Connection::Connection(Connection&& o) noexcept
    : db_(o.db_), cache_(std::move(o.cache_)), keep_alive_(std::move(o.keep_alive_)) {
  // The source's handle and cache are emptied so its destructor closes nothing this object now
  // owns.
  o.db_ = nullptr;
  o.cache_.clear();
}

Connection& Connection::operator=(Connection&& o) noexcept {
  if (this != &o) {
    // Releases this connection's statements and handle before adopting the other's.
    close();
    db_ = o.db_;
    cache_ = std::move(o.cache_);
    keep_alive_ = std::move(o.keep_alive_);
    o.db_ = nullptr;
    o.cache_.clear();
  }
  return *this;
}

Connection::~Connection() { close(); }

void Connection::close() {
  // Statements are finalised before closing; sqlite3_close_v2 would otherwise defer the real close
  // until they were.
  for (auto& [sql, stmt] : cache_) sqlite3_finalize(stmt);
  cache_.clear();
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
  // Dropped after the handle is closed, so anything a hook points to outlives the hook.
  keep_alive_.reset();
}

Result<Connection> Connection::open(const std::string& path, int flags) {
  // Before SQLite's first use in the process: no memory statistics. They
  // take one process-wide mutex on every allocation of every connection,
  // which serialises threads that read at once; nothing here reads them.
  // (Once SQLite is initialised the call is refused and changes nothing.)
  static const int configured = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  (void)configured;
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  // Even on failure SQLite usually returns a handle carrying the message; it is read, then
  // released.
  if (rc != SQLITE_OK) {
    Error e = sqlite_error(db, rc);
    sqlite3_close_v2(db);
    return e;
  }
  // Extended codes keep subtypes such as SQLITE_CANTOPEN variants; callers mask with 0xff for the
  // primary code.
  sqlite3_extended_result_codes(db, 1);
  return Connection(db);
}

Status Connection::exec(std::string_view sql) {
  // Copied to get the NUL-terminated string sqlite3_exec needs.
  std::string owned(sql);
  char* err = nullptr;
  int rc = sqlite3_exec(db_, owned.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    // Prefers the message SQLite wrote for this exec; the code is the connection's extended code
    // rather than rc.
    Error e(err ? err : sqlite3_errstr(rc), sqlite3_extended_errcode(db_));
    sqlite3_free(err);
    return e;
  }
  return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  // Only the first statement in the text is prepared; any tail is ignored.
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) return sqlite_error(db_, rc);
  // Blank or comment-only SQL prepares successfully to no statement.
  if (!stmt) return Error("empty SQL statement", SQLITE_MISUSE);
  return Statement(stmt, /*owned=*/true);
}

Result<Statement> Connection::cached(std::string_view sql) {
  auto it = cache_.find(std::string(sql));
  // A hit hands out another borrowed handle to the same sqlite3_stmt, hence the
  // one-live-handle-per-text rule.
  if (it != cache_.end()) return Statement(it->second, /*owned=*/false);
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                              &stmt, nullptr);
  if (rc != SQLITE_OK) return sqlite_error(db_, rc);
  if (!stmt) return Error("empty SQL statement", SQLITE_MISUSE);
  // Keyed by exact text, so the same query written with different spacing is prepared and cached
  // twice.
  cache_.emplace(std::string(sql), stmt);
  return Statement(stmt, /*owned=*/false);
}

Result<std::int64_t> Connection::query_int64(std::string_view sql) {
  QV_ASSIGN(Statement st, prepare(sql));
  QV_ASSIGN(bool row, st.step());
  // An empty result is an error carrying SQLITE_DONE as its code.
  if (!row) return Error("Query returned no rows", SQLITE_DONE);
  return st.int64(0);
}

// ---- Transaction ----------------------------------------------------------

Result<Transaction> Transaction::begin(Connection& conn, bool immediate) {
  // If BEGIN fails, its error is returned and no Transaction exists to roll back.
  QV_TRY(conn.exec(immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED"));
  return Transaction(&conn);
}

// Acts only if neither commit() nor rollback() has already cleared conn_.
Transaction::~Transaction() { rollback(); }

Status Transaction::commit() {
  if (!conn_) return {};
  Connection* c = conn_;
  auto st = c->exec("COMMIT");
  if (!st.ok()) {
    // A failed COMMIT may leave the transaction open; make sure it ends.
    if (c->in_transaction()) (void)c->exec("ROLLBACK");
    // Cleared so the destructor's rollback does nothing more.
    conn_ = nullptr;
    return st;
  }
  conn_ = nullptr;
  return {};
}

void Transaction::rollback() {
  if (!conn_) return;
  // SQLite may already have ended the transaction after some errors; a ROLLBACK then would fail,
  // so autocommit is checked first.
  if (conn_->in_transaction()) (void)conn_->exec("ROLLBACK");
  conn_ = nullptr;
}

Result<bool> table_exists(Connection& conn, std::string_view name) {
  QV_ASSIGN(Statement st, conn.prepare("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?1"));
  st.bind(1, name);
  QV_ASSIGN(bool row, st.step());
  // COUNT(*) yields one row, so this only guards the read.
  if (!row) return false;
  QV_ASSIGN(std::int64_t n, st.int64(0));
  return n > 0;
}

}  // namespace quorvane::store
