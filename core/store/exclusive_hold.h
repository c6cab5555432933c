// A database file held by this process alone, so that it can be backed up
// and then replaced whole without losing what other connections wrote or
// are about to write.
//
// take() opens its own connection to the file and, in order:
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
// object goes away (the transaction is rolled back: it wrote nothing, and
// the connection is closed).
#pragma once

#include <sqlite3.h>

#include <memory>
#include <string>

#include "core/util/error.h"

namespace quorvane::store {

class ExclusiveHold {
 public:
  // Takes the existing database at `db_path` as above; nullptr when the
  // file is not a database at all (nothing can have it open as one).
  // Error: "database {} is in use by another process; close it and try
  // again" with the cause (SQLite's error, or "checkpoint blocked by an
  // open reader or writer") when another connection has it open; SQLite's
  // own error when the file cannot be opened.
  static Result<std::unique_ptr<ExclusiveHold>> take(const std::string& db_path);

  ExclusiveHold(const ExclusiveHold&) = delete;
  ExclusiveHold& operator=(const ExclusiveHold&) = delete;
  ~ExclusiveHold();

  // The held connection, in its read transaction (for the backup API).
  sqlite3* raw() const { return db_; }

 private:
  ExclusiveHold() = default;
  sqlite3* db_ = nullptr;
};

}  // namespace quorvane::store
