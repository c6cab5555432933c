// Putting one SQLite database file in the place of another without losing or
// corrupting data: the swap that `sleep --restore` performs when it
// activates a consolidated copy of a memory database.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/util/error.h"

namespace quorvane::cli {

struct SafeRestoreResult {
  // Where the replaced database was backed up; none when `target` did not exist.
  std::optional<std::string> backup_path;
};

// Replaces the database at `target` with the database at `source`, backing
// the current target up at `backup_path` first. In order:
//  1. Refuses, changing nothing, when `source` does not exist ("restore
//     source not found: {}"), when `source` and `target` are the same file
//     (same device and inode, whatever the paths), or when something exists
//     at `backup_path`.
//  2. Reads `source` through SQLite's online backup API into a temporary
//     file beside `target`, so committed frames still in the source's
//     write-ahead log are included and a file that is not a database is
//     refused before anything else is touched.
//  3. When `target` exists: checkpoints it with "PRAGMA
//     wal_checkpoint(TRUNCATE)" and refuses when the checkpoint reports busy;
//     switches it out of write-ahead-log mode, which needs every other
//     connection (of this or any process) to be closed, and refuses when
//     one is open; then holds an exclusive lock on it until the swap is done,
//     so no other process reads or writes it meanwhile. Makes the backup
//     through the backup API into a temporary file that is renamed to
//     `backup_path` (mode of the target), then calls `on_backup` with it.
//  4. Renames the temporary copy onto `target` (keeping the target's mode,
//     or taking the source's when there was no target), and only then
//     removes stale "-wal" and "-shm" files of `target`, so no old log is
//     ever replayed onto the restored file.
// Returns the backup path, or the error. On error the temporary files are
// removed; a backup already in place stays, and before step 4 the target is
// unchanged. Blocks the calling thread (lock waits up to about a second);
// safe to call from any thread, but not twice at once on the same target.
Result<SafeRestoreResult> safe_restore_database(const std::string& source, const std::string& target,
                                                const std::string& backup_path,
                                                const std::function<void(const std::string&)>& on_backup = {});

}  // namespace quorvane::cli
