#include "core/store/wal_bound.h"

#include <fmt/format.h>

#include "core/store/sqlite.h"

namespace quorvane::store {
namespace {

// The connection whose passive checkpoints this thread puts off, and
// whether one was called for meanwhile (see DeferredCheckpoint).
thread_local sqlite3* t_deferring = nullptr;
thread_local bool t_pending = false;

// A passive checkpoint; advisory, like every checkpoint run here.
void checkpoint_passive(sqlite3* db, const char* schema) {
  (void)sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
}

// Runs after each commit in WAL mode, outside the write transaction; the
// result of the checkpoint is advisory (a busy one is retried at the next
// commit), so the commit itself always reports success.
int on_wal_commit(void*, sqlite3* db, const char* schema, int frames) {
  if (frames >= kRestartFrames) {
    sqlite3_busy_timeout(db, kRestartWaitMs);
    (void)sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_RESTART, nullptr, nullptr);
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
  } else if (frames >= kPassiveFrames) {
    if (db == t_deferring) {
      t_pending = true;
    } else {
      checkpoint_passive(db, schema);
    }
  }
  return SQLITE_OK;
}

}  // namespace

DeferredCheckpoint::DeferredCheckpoint(Connection& conn)
    : db_(conn.raw()), outer_db_(t_deferring), outer_pending_(t_pending) {
  t_deferring = db_;
  t_pending = false;
}

DeferredCheckpoint::~DeferredCheckpoint() {
  if (active_ && dismiss()) checkpoint_passive(db_, "main");
}

bool DeferredCheckpoint::dismiss() {
  const bool due = t_pending;
  t_deferring = outer_db_;
  t_pending = outer_pending_;
  active_ = false;
  return due;
}

void passive_checkpoint(Connection& conn) { checkpoint_passive(conn.raw(), "main"); }

Status bound_wal(Connection& conn) {
  QV_TRY(conn.exec(fmt::format("PRAGMA journal_size_limit={}", kJournalSizeLimit)));
  sqlite3_wal_hook(conn.raw(), on_wal_commit, nullptr);
  return {};
}

}  // namespace quorvane::store
