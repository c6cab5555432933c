// Taking a database file for this process alone, so that it can be backed
// up and then replaced whole (checkout) without losing what other
// connections wrote or are about to write.
//
// acquire() takes the file with store::ExclusiveHold (exclusive_hold.h):
// the log folded into the file, the file out of write-ahead-log mode, and a
// read transaction whose shared lock keeps every other connection from
// committing a write or switching the file back to the log until the hold
// ends; others may still read. A refusal changes nothing.
//
// Not thread-safe; one hold per database at a time. The hold ends when the
// object goes away (the transaction is rolled back: it wrote nothing).
#pragma once

#include <memory>
#include <string>

#include "core/util/error.h"

namespace quorvane::store {
class ExclusiveHold;
}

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
  ExclusiveDatabase(std::string path, std::unique_ptr<store::ExclusiveHold> conn);

  std::string path_;
  std::unique_ptr<store::ExclusiveHold> conn_;  // null: a file that is not a database
};

}  // namespace quorvane::snapshot
