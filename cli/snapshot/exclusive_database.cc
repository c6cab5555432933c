/*
 * Implements ExclusiveDatabase over a store::ExclusiveHold, whose pointer is null for a file that
 * is not a database. backup_to uses SQLite's backup through the held connection or, without one,
 * copies bytes to a temporary file beside the target and finishes it atomically. replace_with
 * clears the stale log files, carries the old permissions over, renames the new file into place,
 * ends the hold and syncs the directory.
 */
#include "cli/snapshot/exclusive_database.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include "cli/snapshot/backup.h"
#include "core/store/exclusive_hold.h"
#include "core/util/file_write.h"

namespace quorvane::snapshot {

namespace fs = std::filesystem;

namespace {

// Keeps the permission, setuid, setgid and sticky bits (07777); falls back to 0600 when stat
// fails. Example: a 0640 file gives 0640.
unsigned file_mode(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0600;
}

}  // namespace

ExclusiveDatabase::ExclusiveDatabase(std::string path, std::unique_ptr<store::ExclusiveHold> conn)
    : path_(std::move(path)), conn_(std::move(conn)) {}
ExclusiveDatabase::ExclusiveDatabase(ExclusiveDatabase&&) noexcept = default;
ExclusiveDatabase& ExclusiveDatabase::operator=(ExclusiveDatabase&&) noexcept = default;
ExclusiveDatabase::~ExclusiveDatabase() = default;

Result<ExclusiveDatabase> ExclusiveDatabase::acquire(const std::string& db_path) {
  QV_ASSIGN(std::unique_ptr<store::ExclusiveHold> hold, store::ExclusiveHold::take(db_path));
  return ExclusiveDatabase(db_path, std::move(hold));
}

// In the byte-copy path every failure after the temporary exists unlinks it, so no partial copy is
// left beside the target.
Status ExclusiveDatabase::backup_to(const std::string& backup_path) {
  if (conn_) return backup_connection(conn_->raw(), backup_path, file_mode(path_));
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

// ENOENT is tolerated because a missing log file is the usual case. The stale files go before the
// rename so the new file never meets the old log. conn_ is reset only after a successful rename,
// so on an earlier error the hold stays in force. An empty parent, as for "memory.db", syncs ".".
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
