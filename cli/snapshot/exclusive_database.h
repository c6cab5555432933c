// Taking a database file for this process alone, so that it can be backed
// up and then replaced whole (checkout) without losing what other
// connections wrote or are about to write.
//
// acquire() opens its own connection to the file and, in order:
//  1. runs "PRAGMA wal_checkpoint(TRUNCATE)", which folds every committed
//     frame of the write-ahead log into the file; refused when the
//     checkpoint reports that it was blocked;
//  2. takes the database out of write-ahead-log mode ("PRAGMA
//     journal_mode=DELETE"), which SQLite allows only when no other
//     connection, of this or any other process, has the database open;
//     refused otherwise. Leaving the mode ends this connection's own use of
//     the log: SQLite removes "-wal" and "-shm" itself as their last user;
//  3. begins a read transaction and checks that the file is still out of
//     log mode. In rollback-journal mode its shared lock keeps every other
//     connection from committing a write, or from switching the file back
//     to the log, until the hold ends; others may still read.
// A refusal changes nothing: the data stays where it was (the log, or the
// file), and the connection is closed.
//
// Not thread-safe; one hold per database at a time. The hold ends when the
// object goes away (the transaction is rolled back: it wrote nothing).
#pragma once

#include <memory>
#include <string>

#include "core/util/error.h"

namespace quorvane::snapshot {

class ExclusiveDatabase {
 public:
  // Takes the existing database at `db_path` as above. Error: "database {}
  // is in use by another process; close it and try again" with the cause
  // (SQLite's error, or "checkpoint blocked by an open reader or writer")
  // when another connection has it open; SQLite's own error when the file
  // cannot be opened. A file that is not a database at all is held as a
  // plain file: nothing can have it open as a database, and it is backed
  // up by a byte copy.
  static Result<ExclusiveDatabase> acquire(const std::string& db_path);

  ExclusiveDatabase(ExclusiveDatabase&&) noexcept;
  ExclusiveDatabase& operator=(ExclusiveDatabase&&) noexcept;
  ~ExclusiveDatabase();

  // Copies the database with SQLite's backup API (a file that is not a
  // database: its bytes) to `backup_path` (created
  // through a temporary file and a rename; an existing file is replaced;
  // the copy takes the database file's permissions).
  Status backup_to(const std::string& backup_path);

  // Puts the file at `new_file` in the database's place with one rename
  // while the hold is in force. Stale "-wal" and "-shm" files of the
  // database are removed first (none can be in use: this connection no
  // longer uses the log and no other can switch back to it), so no old log is ever
  // replayed onto the new file; `new_file` takes the old file's
  // permissions. Then ends the hold and closes the connection. Errors: the
  // OS error of the rename (the database is then unchanged and still held).
  Status replace_with(const std::string& new_file);

  const std::string& path() const { return path_; }

 private:
  struct Conn;
  ExclusiveDatabase(std::string path, std::unique_ptr<Conn> conn);

  std::string path_;
  std::unique_ptr<Conn> conn_;
};

}  // namespace quorvane::snapshot
