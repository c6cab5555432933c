// Database backups: consistent copies of a live database made through
// SQLite's online backup API, which reads the database as one transaction
// sees it, committed frames still in the write-ahead log included. (A copy
// of the main file alone would miss them.)
//
// A copy is written to a temporary file beside the backup path (O_EXCL,
// mode 0600 while it is filled), flushed to disk, given the database
// file's permissions and renamed into place, so a backup path holds a
// complete copy or nothing new; the temporary file is removed on error.
#pragma once

#include <sqlite3.h>

#include <string>

#include "core/util/error.h"

namespace quorvane::store {
class CausalStore;
}

namespace quorvane::snapshot {

// Copies the database open on `source` (its "main" schema) to
// `backup_path`, replacing a file there. The backup file gets `mode`.
// Waits up to about 5 s for a lock on the source. Errors: the OS error
// of the file steps, SQLite's error of the copy. Uses `source` from the
// calling thread only.
Status backup_connection(sqlite3* source, const std::string& backup_path, unsigned mode);

// Backs the database of `store` (at `db_path`) up to `backup_path` through
// one of the store's pooled connections; creates the backup's parent
// directory first. The copy takes the database file's permissions (0600
// when they cannot be read). Errors: the pool's checkout error, then
// those of backup_connection. Thread-safe.
Status backup_database(const store::CausalStore& store, const std::string& db_path, const std::string& backup_path);

}  // namespace quorvane::snapshot
