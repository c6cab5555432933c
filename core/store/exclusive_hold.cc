#include "core/store/exclusive_hold.h"

#include <fmt/format.h>

#include "core/store/sqlite/sqlite.h"

namespace quorvane::store {
namespace {

Error in_use(const std::string& path, const Error& cause) {
  return Error::wrap(fmt::format("database {} is in use by another process; close it and try again", path), cause);
}

// Runs "PRAGMA wal_checkpoint(TRUNCATE)" and reads its row (busy, log
// frames, checkpointed frames).
Result<bool> checkpoint_blocked(sqlite3* db) {
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(db, "PRAGMA wal_checkpoint(TRUNCATE)", -1, &st, nullptr);
  if (rc != SQLITE_OK) return sqlite_error(db, rc);
  rc = sqlite3_step(st);
  if (rc != SQLITE_ROW) {
    sqlite3_finalize(st);
    return sqlite_error(db, rc);
  }
  const bool busy = sqlite3_column_int64(st, 0) != 0;
  const auto log = sqlite3_column_int64(st, 1), done = sqlite3_column_int64(st, 2);
  sqlite3_finalize(st);
  // Not in WAL mode: both counts are -1. Otherwise everything must be in.
  return busy || log != done;
}

Status exec(sqlite3* db, const char* sql) {
  const int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return sqlite_error(db, rc);
  return {};
}

// The first column of the first row of `sql`, as text.
Result<std::string> query_text(sqlite3* db, const char* sql) {
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
  if (rc != SQLITE_OK) return sqlite_error(db, rc);
  rc = sqlite3_step(st);
  std::string out;
  if (rc == SQLITE_ROW) {
    if (const unsigned char* text = sqlite3_column_text(st, 0)) out = reinterpret_cast<const char*>(text);
  }
  sqlite3_finalize(st);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return sqlite_error(db, rc);
  return out;
}

}  // namespace

ExclusiveHold::~ExclusiveHold() {
  if (db_ == nullptr) return;
  // The transaction wrote nothing; ending it releases the lock.
  if (sqlite3_get_autocommit(db_) == 0) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close_v2(db_);
}

Result<std::unique_ptr<ExclusiveHold>> ExclusiveHold::take(const std::string& db_path) {
  std::unique_ptr<ExclusiveHold> hold(new ExclusiveHold());
  // No SQLITE_OPEN_CREATE: the database must exist. A name beginning with
  // "file:" is opened as the relative path it is, as the store opens it.
  const std::string name = db_path.starts_with("file:") ? "./" + db_path : db_path;
  int rc = sqlite3_open_v2(name.c_str(), &hold->db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) return sqlite_error(hold->db_, rc);
  sqlite3_extended_result_codes(hold->db_, 1);
  // Short waits for a reader that is about to finish; a process that keeps
  // the database open is refused, not waited for.
  sqlite3_busy_timeout(hold->db_, 1000);

  auto blocked = checkpoint_blocked(hold->db_);
  if (!blocked.ok()) {
    const int code = blocked.error().code() & 0xff;
    if (code == SQLITE_BUSY || code == SQLITE_LOCKED) return in_use(db_path, blocked.error());
    // No database can be open on such a file; it is backed up and replaced
    // as a plain file (checkout is how a damaged file gets its memory back).
    if (code == SQLITE_NOTADB) return std::unique_ptr<ExclusiveHold>();
    return std::move(blocked).error();
  }
  if (*blocked) return in_use(db_path, Error("checkpoint blocked by an open reader or writer"));
  if (Status st = exec(hold->db_, "PRAGMA journal_mode=DELETE"); !st.ok()) return in_use(db_path, st.error());
  // A read transaction: its shared lock keeps every other connection from
  // committing or from switching the file back to the log. (An exclusive
  // transaction would also keep readers out, but the backup API refuses a
  // source connection that holds a write transaction.)
  Status held = exec(hold->db_, "BEGIN; SELECT count(*) FROM sqlite_schema;");
  if (held.ok()) {
    auto mode = query_text(hold->db_, "PRAGMA journal_mode");
    if (!mode.ok()) {
      held = std::move(mode).error();
    } else if (*mode != "delete") {
      held = Error("another connection switched the database back to its log");
    }
  }
  if (!held.ok()) {
    // Someone got in between; give the database its log mode back.
    (void)exec(hold->db_, "ROLLBACK");
    (void)exec(hold->db_, "PRAGMA journal_mode=WAL");
    return in_use(db_path, held.error());
  }
  return hold;
}

}  // namespace quorvane::store
