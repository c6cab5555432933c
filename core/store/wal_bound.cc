#include "core/store/wal_bound.h"

#include <fmt/format.h>
#include <pthread.h>

#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "core/store/sqlite.h"

namespace quorvane::store {
namespace {

// The log is copied back by passive checkpoints on a short-lived thread,
// at most one per process at a time, so that the commit that reached the
// threshold (often a read's audit row or access count) does not wait for the
// copy and its syncs. Commits that land meanwhile keep the log from being
// wholly copied, and only a wholly copied log starts again from its
// beginning; so once a background checkpoint has left at most kTailFrames
// uncopied, the next commit copies that short tail itself.
constexpr int kTailFrames = 64;

struct Background {
  std::mutex mu;
  bool running = false;
  std::string path;     // the file of the last background checkpoint
  int backfilled = -1;  // frames of its log it had copied, -1 when unknown
};

Background& background() {
  static Background* b = new Background();  // never destroyed: a checkpoint thread may outlive exit
  return *b;
}

// The passive checkpoint of the database file `path`, on a connection of
// its own; records how far it got.
void background_checkpoint(const std::string& path) {
  int backfilled = -1;
  sqlite3* db = nullptr;
  // A read first: a connection knows its file is in WAL mode only once it
  // has read it.
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) == SQLITE_OK &&
      sqlite3_exec(db, "PRAGMA schema_version", nullptr, nullptr, nullptr) == SQLITE_OK) {
    int log = 0, copied = 0;
    if (sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, &log, &copied) == SQLITE_OK) {
      backfilled = copied;
    }
  }
  sqlite3_close(db);
  Background& b = background();
  std::lock_guard lock(b.mu);
  b.running = false;
  b.path = path;
  b.backfilled = backfilled;
}

// What the commit that left `frames` frames in the log of `path` does.
enum class Passive { kNone, kInline, kStarted };
Passive passive_checkpoint(const char* path, int frames) {
  if (path == nullptr || *path == '\0') return Passive::kInline;
  Background& b = background();
  {
    std::lock_guard lock(b.mu);
    if (b.running) return Passive::kNone;
    // Under a stream of commits faster than the background copy, the tail
    // never gets short: past twice the threshold the commit copies what is
    // left itself, as every commit past the threshold once did.
    const bool short_tail = b.path == path && b.backfilled >= 0 && frames - b.backfilled <= kTailFrames;
    if (short_tail || frames >= 2 * kPassiveFrames) {
      b.backfilled = -1;
      return Passive::kInline;
    }
    b.running = true;
  }
  try {
    std::thread([file = std::string(path)] {
      pthread_setname_np(pthread_self(), "wal-checkpoint");
      background_checkpoint(file);
    }).detach();
    return Passive::kStarted;
  } catch (const std::system_error&) {
    std::lock_guard lock(b.mu);
    b.running = false;
    return Passive::kInline;
  }
}

// Runs after each commit in WAL mode, outside the write transaction; the
// result of the checkpoint is advisory (a busy one is retried at the next
// commit), so the commit itself always reports success. The RESTART that
// keeps the log bounded runs here, on the committing connection.
int on_wal_commit(void*, sqlite3* db, const char* schema, int frames) {
  if (frames >= kRestartFrames) {
    sqlite3_busy_timeout(db, kRestartWaitMs);
    (void)sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_RESTART, nullptr, nullptr);
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
  } else if (frames >= kPassiveFrames) {
    if (passive_checkpoint(sqlite3_db_filename(db, schema), frames) == Passive::kInline) {
      (void)sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    }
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
