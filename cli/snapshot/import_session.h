// ImportSession: the pooled connection an import works on, and the short
// write transactions that group its records.
//
// Committing every statement on its own costs a log write per statement,
// which caps an import at a few thousand records a second. The session
// instead opens one IMMEDIATE transaction when a record first needs the
// database and commits it after kBatchRecords records or kBatchTime,
// whichever comes first, so other writers wait at most about that long and
// see the imported rows appear batch by batch. After an error the batch is
// committed as it stands, so the rows of the records before the error stay,
// as they would have with one commit per statement. A read-only session
// (dry run) opens no transaction. Not thread-safe.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>

#include "core/store/store.h"
#include "core/util/error.h"

namespace quorvane::snapshot {

class ImportSession {
 public:
  static constexpr std::size_t kBatchRecords = 1000;
  static constexpr std::chrono::milliseconds kBatchTime{50};

  ImportSession(const store::CausalStore& store, bool write) : store_(store), write_(write) {}
  ImportSession(const ImportSession&) = delete;
  ImportSession& operator=(const ImportSession&) = delete;
  // Commits what is open (errors ignored) and gives the connection back.
  ~ImportSession();

  // The session's connection: checks one out of the pool (and, when
  // writing, begins a transaction) unless one is held. Errors: the pool's,
  // or SQLite's when the transaction cannot begin (busy beyond the timeout).
  Result<store::Connection*> conn();

  // Marks the end of one record; commits and gives the connection back when
  // the batch is full or old enough. Errors: a failed commit.
  Status record_done();

  // Commits and gives the connection back. Errors: a failed commit.
  Status finish();

  // After a failed record: commits what the batch holds, ignoring a failure
  // (the error being reported is the record's), and gives the connection back.
  void finish_after_error();

 private:
  Status commit_and_release();

  const store::CausalStore& store_;
  const bool write_;
  std::optional<store::PooledConn> conn_;
  std::size_t records_ = 0;
  std::chrono::steady_clock::time_point opened_;
};

}  // namespace quorvane::snapshot
