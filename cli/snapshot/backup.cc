#include "cli/snapshot/backup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

#include "core/store/store.h"
#include "core/util/file_write.h"

namespace quorvane::snapshot {
namespace {

namespace fs = std::filesystem;

// Runs the copy from `source` into the database open on `dest`.
Status copy_pages(sqlite3* source, sqlite3* dest) {
  sqlite3_backup* backup = sqlite3_backup_init(dest, "main", source, "main");
  if (backup == nullptr) return store::sqlite_error(dest, sqlite3_errcode(dest));
  int rc = SQLITE_OK;
  // All pages in one step: the copy is one read transaction of the source.
  // A writer that holds the source exclusively for a moment is waited for.
  for (int attempt = 0; attempt < 100; ++attempt) {
    rc = sqlite3_backup_step(backup, -1);
    if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  sqlite3_backup_finish(backup);
  if (rc != SQLITE_DONE) {
    // The finish call leaves the copy's error on the destination.
    const int err = sqlite3_errcode(dest);
    return store::sqlite_error(dest, err != SQLITE_OK ? err : rc);
  }
  return {};
}

Status fill_backup(sqlite3* source, const std::string& temp) {
  sqlite3* dest = nullptr;
  int rc = sqlite3_open_v2(temp.c_str(), &dest, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    Error e = store::sqlite_error(dest, rc);
    sqlite3_close(dest);
    return e;
  }
  sqlite3_extended_result_codes(dest, 1);
  // The file is private until it is complete and is flushed as a whole
  // afterwards, so it needs neither a rollback journal nor syncs of its own.
  Status st = [&]() -> Status {
    for (const char* pragma : {"PRAGMA journal_mode=OFF", "PRAGMA synchronous=OFF"}) {
      rc = sqlite3_exec(dest, pragma, nullptr, nullptr, nullptr);
      if (rc != SQLITE_OK) return store::sqlite_error(dest, rc);
    }
    return copy_pages(source, dest);
  }();
  rc = sqlite3_close(dest);
  if (st.ok() && rc != SQLITE_OK) st = Error(sqlite3_errstr(rc), rc);
  return st;
}

}  // namespace

Status backup_connection(sqlite3* source, const std::string& backup_path, unsigned mode) {
  QV_ASSIGN(const std::string temp, create_temp_beside(backup_path));
  Status st = fill_backup(source, temp);
  if (st.ok() && ::chmod(temp.c_str(), static_cast<mode_t>(mode & 07777)) != 0) {
    st = Error(std::strerror(errno), errno);
  }
  if (st.ok()) st = finish_atomic(temp, backup_path);
  if (!st.ok()) ::unlink(temp.c_str());
  return st;
}

Status backup_database(const store::CausalStore& store, const std::string& db_path, const std::string& backup_path) {
  QV_ASSIGN(store::PooledConn conn, store.conn());
  if (const fs::path parent = fs::path(backup_path).parent_path(); !parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return Error(std::strerror(ec.value()), ec.value());
  }
  struct stat st;
  const unsigned mode = ::stat(db_path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0600;
  return backup_connection(conn->raw(), backup_path, mode);
}

}  // namespace quorvane::snapshot
