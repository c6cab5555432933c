#include "cli/snapshot/exclusive_database.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include "cli/snapshot/atomic_file.h"
#include "cli/snapshot/backup.h"
#include "core/store/sqlite.h"

namespace quorvane::snapshot {

namespace fs = std::filesystem;

struct ExclusiveDatabase::Conn {
  sqlite3* db = nullptr;
  ~Conn() {
    if (db == nullptr) return;
    // The transaction wrote nothing; ending it releases the lock.
    if (sqlite3_get_autocommit(db) == 0) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close_v2(db);
  }
};

namespace {

Error in_use(const std::string& path, const Error& cause) {
  return Error::wrap(fmt::format("database {} is in use by another process; close it and try again", path), cause);
}

// Runs "PRAGMA wal_checkpoint(TRUNCATE)" and reads its row (busy, log
// frames, checkpointed frames).
Result<bool> checkpoint_blocked(sqlite3* db) {
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(db, "PRAGMA wal_checkpoint(TRUNCATE)", -1, &st, nullptr);
  if (rc != SQLITE_OK) return store::sqlite_error(db, rc);
  rc = sqlite3_step(st);
  if (rc != SQLITE_ROW) {
    sqlite3_finalize(st);
    return store::sqlite_error(db, rc);
  }
  const bool busy = sqlite3_column_int64(st, 0) != 0;
  const auto log = sqlite3_column_int64(st, 1), done = sqlite3_column_int64(st, 2);
  sqlite3_finalize(st);
  // Not in WAL mode: both counts are -1. Otherwise everything must be in.
  return busy || log != done;
}

Status exec(sqlite3* db, const char* sql) {
  const int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return store::sqlite_error(db, rc);
  return {};
}

// The first column of the first row of `sql`, as text.
Result<std::string> query_text(sqlite3* db, const char* sql) {
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
  if (rc != SQLITE_OK) return store::sqlite_error(db, rc);
  rc = sqlite3_step(st);
  std::string out;
  if (rc == SQLITE_ROW) {
    if (const unsigned char* text = sqlite3_column_text(st, 0)) out = reinterpret_cast<const char*>(text);
  }
  sqlite3_finalize(st);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return store::sqlite_error(db, rc);
  return out;
}

unsigned file_mode(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0600;
}

}  // namespace

ExclusiveDatabase::ExclusiveDatabase(std::string path, std::unique_ptr<Conn> conn)
    : path_(std::move(path)), conn_(std::move(conn)) {}
ExclusiveDatabase::ExclusiveDatabase(ExclusiveDatabase&&) noexcept = default;
ExclusiveDatabase& ExclusiveDatabase::operator=(ExclusiveDatabase&&) noexcept = default;
ExclusiveDatabase::~ExclusiveDatabase() = default;

Result<ExclusiveDatabase> ExclusiveDatabase::acquire(const std::string& db_path) {
  auto conn = std::make_unique<Conn>();
  // No SQLITE_OPEN_CREATE: the database must exist. A name beginning with
  // "file:" is opened as the relative path it is, as the store opens it.
  const std::string name = db_path.starts_with("file:") ? "./" + db_path : db_path;
  int rc = sqlite3_open_v2(name.c_str(), &conn->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) return store::sqlite_error(conn->db, rc);
  sqlite3_extended_result_codes(conn->db, 1);
  // Short waits for a reader that is about to finish; a process that keeps
  // the database open is refused, not waited for.
  sqlite3_busy_timeout(conn->db, 1000);

  auto blocked = checkpoint_blocked(conn->db);
  if (!blocked.ok()) {
    const int code = blocked.error().code() & 0xff;
    if (code == SQLITE_BUSY || code == SQLITE_LOCKED) return in_use(db_path, blocked.error());
    // No database can be open on such a file; it is backed up and replaced
    // as a plain file (checkout is how a damaged file gets its memory back).
    if (code == SQLITE_NOTADB) return ExclusiveDatabase(db_path, nullptr);
    return std::move(blocked).error();
  }
  if (*blocked) return in_use(db_path, Error("checkpoint blocked by an open reader or writer"));
  if (Status st = exec(conn->db, "PRAGMA journal_mode=DELETE"); !st.ok()) return in_use(db_path, st.error());
  // A read transaction: its shared lock keeps every other connection from
  // committing or from switching the file back to the log. (An exclusive
  // transaction would also keep readers out, but the backup API refuses a
  // source connection that holds a write transaction.)
  Status held = exec(conn->db, "BEGIN; SELECT count(*) FROM sqlite_schema;");
  if (held.ok()) {
    auto mode = query_text(conn->db, "PRAGMA journal_mode");
    if (!mode.ok()) {
      held = std::move(mode).error();
    } else if (*mode != "delete") {
      held = Error("another connection switched the database back to its log");
    }
  }
  if (!held.ok()) {
    // Someone got in between; give the database its log mode back.
    (void)exec(conn->db, "ROLLBACK");
    (void)exec(conn->db, "PRAGMA journal_mode=WAL");
    return in_use(db_path, held.error());
  }
  return ExclusiveDatabase(db_path, std::move(conn));
}

Status ExclusiveDatabase::backup_to(const std::string& backup_path) {
  if (conn_) return backup_connection(conn_->db, backup_path, file_mode(path_));
  QV_ASSIGN(const std::string temp, create_temp_beside(backup_path));
  std::error_code ec;
  fs::copy_file(path_, temp, fs::copy_options::overwrite_existing, ec);
  Status st;
  if (ec) st = Error(std::strerror(ec.value()), ec.value());
  if (st.ok() && ::chmod(temp.c_str(), static_cast<mode_t>(file_mode(path_))) != 0) {
    st = Error(std::strerror(errno), errno);
  }
  if (st.ok()) st = finish_atomic(temp, backup_path);
  if (!st.ok()) ::unlink(temp.c_str());
  return st;
}

Status ExclusiveDatabase::replace_with(const std::string& new_file) {
  for (const char* suffix : {"-wal", "-shm"}) {
    const std::string stale = path_ + suffix;
    if (::unlink(stale.c_str()) != 0 && errno != ENOENT) return Error(std::strerror(errno), errno);
  }
  if (::chmod(new_file.c_str(), static_cast<mode_t>(file_mode(path_))) != 0) {
    return Error(std::strerror(errno), errno);
  }
  if (::rename(new_file.c_str(), path_.c_str()) != 0) return Error(std::strerror(errno), errno);
  const fs::path parent = fs::path(path_).parent_path();
  conn_.reset();
  return sync_directory(parent.empty() ? "." : parent.string());
}

}  // namespace quorvane::snapshot
