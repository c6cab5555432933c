// Keeps the write-ahead log of a shared database file small while several
// processes read and write it.
//
// SQLite's own automatic checkpoint is passive: it never waits for readers,
// so under a steady mix of readers and writers from several processes it
// rarely reaches the end of the log and the log is never restarted; it then
// grows without bound. The commit hook installed here does the same passive
// checkpoint at kPassiveFrames, and once the log passes kRestartFrames it
// runs a RESTART checkpoint, which waits (up to kRestartWaitMs) for the
// readers of old snapshots to finish so that the next writer starts the log
// from its beginning. journal_size_limit then truncates the file back to
// kJournalSizeLimit bytes when it is restarted.
#pragma once

#include <sqlite3.h>

#include <cstdint>

#include "core/util/error.h"

namespace quorvane::store {

// Twice SQLite's default autocheckpoint: every read path writes a little (an
// audit row, access counts), so a checkpoint's copy and syncs land on one
// recall in every hundred and fifty or so rather than one in eighty.
inline constexpr int kPassiveFrames = 2000;
inline constexpr int kRestartFrames = 4096;      // 16 MiB of log at 4 KiB pages
inline constexpr std::int64_t kJournalSizeLimit = 16LL * 1024 * 1024;
// How long store connections wait for other writers (busy timeout).
inline constexpr int kBusyTimeoutMs = 5000;
// How long a RESTART checkpoint waits for readers. It blocks other writers
// meanwhile, so it is kept short; one that gives up is retried at the next
// commit.
inline constexpr int kRestartWaitMs = 250;

class Connection;

// Switches `conn`'s file to WAL mode unless it already is, or is read-only
// (then it is served in its own journal mode). Writes nothing for a file
// already in WAL mode. Called once per open, after the file's version was
// checked, so a refused file is never switched.
Status enable_wal(Connection& conn);

// Sets journal_size_limit and installs the checkpoint hook on `conn` (a
// file connection; the hook does nothing for a connection not in WAL mode).
Status bound_wal(Connection& conn);

// While it lives, a passive checkpoint that a commit of `conn` on this
// thread calls for is put off until it is destroyed, instead of running
// inside the commit. For short writes under a lock other writers wait on
// (the pool's write gate): declared before the lock's guard, it runs the
// checkpoint (its copy and syncs) after the lock is released, so the other
// writers do not wait for it. RESTART checkpoints still run in the commit.
class DeferredCheckpoint {
 public:
  explicit DeferredCheckpoint(Connection& conn);
  ~DeferredCheckpoint();

  // Ends the deferral without running the checkpoint; whether one was called
  // for, for the caller to run (passive_checkpoint) on any connection.
  bool dismiss();
  DeferredCheckpoint(const DeferredCheckpoint&) = delete;
  DeferredCheckpoint& operator=(const DeferredCheckpoint&) = delete;

 private:
  sqlite3* db_;
  sqlite3* outer_db_;
  bool outer_pending_;
  bool active_ = true;
};

// The passive checkpoint a DeferredCheckpoint puts off; its outcome is
// advisory, as the commit hook's is.
void passive_checkpoint(Connection& conn);

}  // namespace quorvane::store
