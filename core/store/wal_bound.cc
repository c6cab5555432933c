#include "core/store/wal_bound.h"

#include <fmt/format.h>

#include "core/store/sqlite.h"

namespace quorvane::store {
namespace {

// Runs after each commit in WAL mode, outside the write transaction; the
// result of the checkpoint is advisory (a busy one is retried at the next
// commit), so the commit itself always reports success.
int on_wal_commit(void*, sqlite3* db, const char* schema, int frames) {
  if (frames >= kRestartFrames) {
    sqlite3_busy_timeout(db, kRestartWaitMs);
    (void)sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_RESTART, nullptr, nullptr);
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
  } else if (frames >= kPassiveFrames) {
    (void)sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  }
  return SQLITE_OK;
}

}  // namespace

Status bound_wal(Connection& conn) {
  QV_TRY(conn.exec(fmt::format("PRAGMA journal_size_limit={}", kJournalSizeLimit)));
  sqlite3_wal_hook(conn.raw(), on_wal_commit, nullptr);
  return {};
}

}  // namespace quorvane::store
