// ImportSession: the one pooled connection an import works on, and the
// short transactions that group its records.
//
// Committing every statement on its own costs a log write per statement,
// which caps an import at a few thousand records a second. The session
// instead opens a transaction when a record first needs the database and
// commits it after kBatchTime (or kBatchRecords records), so other
// connections see the imported rows appear batch by batch. A writing session
// begins IMMEDIATE (taking the write lock up front) and, before it takes the
// lock again, leaves it free for kWriterGap: a writer of another connection
// waiting in SQLite's busy handler retries at least that often, so it gets
// its turn within about a batch instead of timing out behind a long import.
// A read-only session (dry run) reads each batch from one snapshot. After an
// error the batch is committed as it stands, so the rows of the records
// before the error stay, as with one commit per statement.
//
// While it holds the connection the session gives it a large page cache
// (imports touch index pages all over the file) and restores the old size
// before giving it back. Not thread-safe.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/store/store.h"
#include "core/util/error.h"

namespace quorvane::snapshot {

class ImportSession {
 public:
  static constexpr std::size_t kBatchRecords = 50000;
  static constexpr std::chrono::milliseconds kBatchTime{1000};
  static constexpr std::chrono::milliseconds kWriterGap{100};

  ImportSession(const store::CausalStore& store, bool write) : store_(store), write_(write) {}
  ImportSession(const ImportSession&) = delete;
  ImportSession& operator=(const ImportSession&) = delete;
  // Commits what is open (errors ignored) and gives the connection back.
  ~ImportSession();

  // The session's connection inside an open batch: checks one out of the
  // pool on first use and begins a batch unless one is open. Errors: the
  // pool's, or SQLite's (busy beyond the timeout when beginning).
  Result<store::Connection*> conn();

  // A number that changes when another connection may have written since
  // the previous batch began (and at the first batch). Within one batch it
  // stays put: no one else writes while a writing batch is open, and a
  // read-only batch sees one snapshot.
  std::uint64_t epoch() const { return epoch_; }

  // Marks the end of one record; commits the batch when it is full or old
  // enough. Errors: a failed commit.
  Status record_done();

  // Commits and gives the connection back. Errors: a failed commit.
  Status finish();

  // After a failed record: commits what the batch holds, ignoring a failure
  // (the error being reported is the record's), and gives the connection back.
  void finish_after_error();

 private:
  Status end_batch();
  void release();

  const store::CausalStore& store_;
  const bool write_;
  std::optional<store::PooledConn> conn_;
  std::optional<std::int64_t> saved_cache_size_;
  bool in_batch_ = false;
  std::size_t records_ = 0;
  std::chrono::steady_clock::time_point opened_;
  std::optional<std::chrono::steady_clock::time_point> committed_;
  std::optional<std::int64_t> data_version_;
  std::uint64_t epoch_ = 0;
};

}  // namespace quorvane::snapshot
