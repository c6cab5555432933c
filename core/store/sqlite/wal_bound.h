// Keeps the write-ahead log of a shared database file small while several
// processes read and write it, without making a writer wait for readers.
// SQLite's own automatic checkpoint is passive: it never waits for readers,
// so under a steady mix of readers and writers from several processes it
// rarely reaches the end of the log and the log is never restarted; it then
// grows without bound. Here a commit never copies the log nor waits for
// readers: from kPassiveFrames on, it asks the pool's LogRestarter, whose
// thread does both on a connection of its own.
// - Copies: at most every ten milliseconds while commits ask, a passive
//   checkpoint copies what the readers allow, and syncs. With no reader
//   behind, it copies the whole log and the next writer starts the log
//   again from its beginning.
// - Restarts: half way to kRestartFrames, commits also ask for a restart.
//   Its pass copies the log passively, in rounds while commits land, then
//   tries a RESTART checkpoint: holding the write lock (and the pool's write
//   gate, taken ahead of the writers queued there, which then wait for it),
//   it copies what the last round left and waits ten milliseconds at most
//   for the readers of older snapshots to finish, so that the next writer
//   starts the log again. Restart attempts that held the writers back are a
//   tenth of a second apart at least, and one does not take the write lock
//   while the reader it last waited for in vain still holds the log at the
//   same frame. journal_size_limit then truncates the file to
//   kJournalSizeLimit bytes at the first commit after the restart.
// - Catching up: past kRestartFrames with no reader holding the log back,
//   the writers outrun the copies (and the disk); each commit then pauses a
//   millisecond until the log starts again. It is the only wait a commit
//   makes here.
// The bound: while no reader holds a snapshot longer than about half that
// wait, the log restarts at the end of a pass, so it holds at most
// kRestartFrames plus what is committed during a pass. A
// reader that holds an older snapshot keeps every frame after it in the
// log: no checkpoint can copy past it or restart the log without waiting
// for it, so the log grows by what is written while it holds on, and the
// writers carry on at full speed. Once it lets go, the next pass (within an
// interval of the next commit) copies the log and restarts it, and the
// commit after that truncates the file to kJournalSizeLimit. (The file then
// shrinks in that commit: freeing a long log's blocks takes the file system
// a while, which the writers wait for once.)
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>

#include "core/store/sqlite/write_gate.h"
#include "core/util/error.h"

namespace quorvane::store {

// Commits ask for copies of the log from this long a log on (twice
// SQLite's default autocheckpoint).
inline constexpr int kPassiveFrames = 2000;
inline constexpr int kRestartFrames = 4096;      // 16 MiB of log at 4 KiB pages
inline constexpr std::int64_t kJournalSizeLimit = 16LL * 1024 * 1024;
// How long store connections wait for other writers (busy timeout).
inline constexpr int kBusyTimeoutMs = 5000;
class Connection;

// Switches `conn`'s file to WAL mode unless it already is, or is read-only
// (then it is served in its own journal mode). Writes nothing for a file
// already in WAL mode. Called once per open, after the file's version was
// checked, so a refused file is never switched.
Status enable_wal(Connection& conn);

// Copies and restarts the log of one database file for the connections of
// one pool (see the top of this file). Its thread starts at the first
// request and ends with stop(); a process forked from one whose restarter was running
// starts a thread of its own at its first request.
//
// Thread-safe.
class LogRestarter {
 public:
  // `uri` and `flags` open its connection; `gate` is the pool's write gate,
  // held while an attempt holds the write lock. `gate` must outlive the
  // thread (until stop()).
  LogRestarter(std::string uri, int flags, WriteGate& gate);
  ~LogRestarter();
  LogRestarter(const LogRestarter&) = delete;
  LogRestarter& operator=(const LogRestarter&) = delete;

  // Asks for a copy of the log, and for a restart after it when `restart`:
  // cheap, called by commits while the log is long. False when no thread
  // will copy it (stopped, or no thread could be started).
  bool request(bool restart);
  // Whether its last copy stopped short of the end of the log where the one
  // before it stopped: at the snapshot of a reader that holds on.
  bool held_back() const;
  // Ends the thread (interrupting a copy under way) and closes the
  // connection; later requests do nothing.
  void stop();

  // What the passes did so far: those run, those that held the write lock
  // for a RESTART, and those whose RESTART succeeded.
  struct Counts {
    std::uint64_t passes = 0;
    std::uint64_t locked = 0;
    std::uint64_t restarts = 0;
  };
  Counts counts() const;

 private:
  struct State;
  const std::unique_ptr<State> state_;
};

// Sets journal_size_limit and installs the checkpoint hook on `conn` (a
// file connection; the hook does nothing for a connection not in WAL mode).
// `restarter` receives the hook's requests once the log is long; `conn`
// keeps it alive. Without one, the commits copy the log themselves,
// passively, from kPassiveFrames on.
Status bound_wal(Connection& conn, std::shared_ptr<LogRestarter> restarter);

}  // namespace quorvane::store
