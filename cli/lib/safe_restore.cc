#include "cli/lib/safe_restore.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "core/memory/open_memory.h"
#include "core/store/sqlite/sqlite.h"

namespace quorvane::cli {
namespace {

using store::Connection;

// How long the target's checkpoint and lock may wait for other connections.
constexpr int kLockWaitMs = 1000;
// Retries of a backup step that met a lock, 50 ms apart.
constexpr int kBackupRetries = 100;

Error errno_error(std::string_view what, const std::string& path) {
  return Error(fmt::format("{} {}: {}", what, path, std::strerror(errno)));
}

std::optional<struct stat> stat_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

// Removes a file if it exists; a missing file is fine.
Status remove_if_present(const std::string& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
  return errno_error("cannot remove", path);
}

// Removes the temporary files of a restore that did not complete.
class TempFiles {
 public:
  void add(std::string path) { paths_.push_back(std::move(path)); }
  void release(const std::string& path) { std::erase(paths_, path); }
  ~TempFiles() {
    for (const auto& p : paths_) {
      (void)remove_if_present(p);
      (void)remove_if_present(p + "-journal");
    }
  }

 private:
  std::vector<std::string> paths_;
};

// Copies the main database of `src` into a new file at `dest_path` with the
// online backup API, retrying while another connection holds a lock.
Status backup_into(sqlite3* src, const std::string& dest_path) {
  QV_ASSIGN(Connection dest, Connection::open(memory::sqlite_file_name(dest_path), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE));
  sqlite3_backup* backup = sqlite3_backup_init(dest.raw(), "main", src, "main");
  if (backup == nullptr) return store::sqlite_error(dest.raw(), sqlite3_errcode(dest.raw()));
  int rc = SQLITE_OK;
  for (int retries = 0;;) {
    rc = sqlite3_backup_step(backup, -1);
    if (rc == SQLITE_DONE) break;
    if ((rc == SQLITE_BUSY || rc == SQLITE_LOCKED) && retries++ < kBackupRetries) {
      sqlite3_sleep(50);
      continue;
    }
    break;
  }
  const int finish_rc = sqlite3_backup_finish(backup);
  if (rc != SQLITE_DONE) return Error(sqlite3_errstr(rc), rc);
  if (finish_rc != SQLITE_OK) return store::sqlite_error(dest.raw(), finish_rc);
  return {};
}

Status fsync_dir_of(const std::string& path) {
  std::string dir = std::filesystem::path(path).parent_path().string();
  if (dir.empty()) dir = ".";
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno_error("cannot open directory", dir);
  const int rc = ::fsync(fd);
  ::close(fd);
  if (rc != 0) return errno_error("cannot sync directory", dir);
  return {};
}

Status set_mode(const std::string& path, mode_t mode) {
  if (::chmod(path.c_str(), mode & 07777) != 0) return errno_error("cannot set the mode of", path);
  return {};
}

Status rename_file(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return Error(fmt::format("cannot rename {} to {}: {}", from, to, std::strerror(errno)));
  }
  return {};
}

// The source opened for reading; read-write when possible, so that a log
// left beside it can be recovered, else read-only.
Result<Connection> open_source(const std::string& source) {
  auto rw = Connection::open(memory::sqlite_file_name(source), SQLITE_OPEN_READWRITE);
  if (rw.ok()) return rw;
  return Connection::open(memory::sqlite_file_name(source), SQLITE_OPEN_READONLY);
}

// Checkpoints the target, makes sure no other connection has it open and
// takes an exclusive lock that the returned connection keeps until closed.
Result<Connection> lock_target(const std::string& target) {
  QV_ASSIGN(Connection guard, Connection::open(memory::sqlite_file_name(target), SQLITE_OPEN_READWRITE));
  sqlite3_busy_timeout(guard.raw(), kLockWaitMs);
  {
    auto st = guard.prepare("PRAGMA wal_checkpoint(TRUNCATE)");
    if (!st.ok()) return Error::wrap(fmt::format("cannot checkpoint {}", target), st.error());
    auto row = st->step();
    if (!row.ok()) return Error::wrap(fmt::format("cannot checkpoint {}", target), row.error());
    if (*row && !st->is_null(0)) {
      auto busy = st->int64(0);
      if (busy.ok() && *busy != 0) {
        return Error(fmt::format("database {} is busy: another connection kept the checkpoint from completing; "
                                 "close the programs using it and retry",
                                 target));
      }
    }
  }
  // Leaving write-ahead-log mode needs the only open connection to the file,
  // so this fails while any other one, in any process, has it open.
  if (Status s = guard.exec("PRAGMA journal_mode=DELETE"); !s.ok()) {
    const int primary = s.error().code() & 0xff;
    if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) {
      return Error(fmt::format("database {} is in use by another connection; close the programs using it and retry",
                               target));
    }
    return Error::wrap(fmt::format("cannot prepare {} for the restore", target), s.error());
  }
  // Exclusive locking mode keeps the lock of the empty write transaction
  // until the connection closes: nobody else reads or writes the old file
  // while it is backed up and replaced.
  QV_TRY(guard.exec("PRAGMA locking_mode=EXCLUSIVE"));
  if (Status s = guard.exec("BEGIN EXCLUSIVE; COMMIT"); !s.ok()) {
    return Error(fmt::format("database {} is in use by another connection; close the programs using it and retry",
                             target));
  }
  return guard;
}

}  // namespace

Result<SafeRestoreResult> safe_restore_database(const std::string& source, const std::string& target,
                                                const std::string& backup_path,
                                                const std::function<void(const std::string&)>& on_backup) {
  const auto source_stat = stat_of(source);
  if (!source_stat) return Error(fmt::format("restore source not found: {}", source));
  const auto target_stat = stat_of(target);
  if (target_stat && target_stat->st_dev == source_stat->st_dev && target_stat->st_ino == source_stat->st_ino) {
    return Error(fmt::format("{} and {} are the same file — refusing to restore a store onto itself", source, target));
  }
  if (target_stat) {
    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::symlink_status(backup_path, ec))) {
      return Error(fmt::format("backup target {} already exists — refusing to overwrite", backup_path));
    }
  }

  TempFiles temps;
  const std::string suffix = fmt::format(".restore-{}.tmp", ::getpid());
  const std::string restored_tmp = target + suffix;
  temps.add(restored_tmp);
  {
    QV_ASSIGN(Connection src, open_source(source));
    if (Status s = backup_into(src.raw(), restored_tmp); !s.ok()) {
      return Error::wrap(fmt::format("cannot read {}", source), s.error());
    }
  }

  SafeRestoreResult result;
  std::optional<Connection> guard;
  if (target_stat) {
    QV_ASSIGN(Connection locked, lock_target(target));
    guard = std::move(locked);
    const std::string backup_tmp = backup_path + suffix;
    temps.add(backup_tmp);
    if (Status s = backup_into(guard->raw(), backup_tmp); !s.ok()) {
      return Error::wrap(fmt::format("cannot back up {}", target), s.error());
    }
    QV_TRY(set_mode(backup_tmp, target_stat->st_mode));
    QV_TRY(rename_file(backup_tmp, backup_path));
    temps.release(backup_tmp);
    result.backup_path = backup_path;
    if (on_backup) on_backup(backup_path);
  }

  QV_TRY(set_mode(restored_tmp, (target_stat ? *target_stat : *source_stat).st_mode));
  QV_TRY(rename_file(restored_tmp, target));
  temps.release(restored_tmp);
  // Only now, with the restored file in place, do the old log files go: a
  // stale log beside the new file would otherwise be replayed onto it.
  QV_TRY(remove_if_present(target + "-wal"));
  QV_TRY(remove_if_present(target + "-shm"));
  QV_TRY(fsync_dir_of(target));
  guard.reset();  // releases the lock on the replaced file
  return result;
}

}  // namespace quorvane::cli
