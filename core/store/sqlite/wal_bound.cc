#include "core/store/sqlite/wal_bound.h"

#include <fmt/format.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/store/sqlite/sqlite.h"

namespace quorvane::store {
namespace {

// A restarter's passive copies go on in rounds, while commits land
// meanwhile, until one copies at most this much.
constexpr int kShortTailFrames = 256;
constexpr int kPassiveRounds = 6;
// Commits ask the restarter for a pass from this long a log on.
constexpr int kRequestFrames = (kPassiveFrames + kRestartFrames) / 2;
// How long a restart attempt may hold the write lock waiting (for another
// process's writer to finish, then for readers of older snapshots): every
// writer waits for it meanwhile.
constexpr int kRestartWaitMs = 10;
// A pool's passes are at least this far apart; after a RESTART that readers
// kept from finishing while the copy moved on (readers that come and go),
// the next few passes only kRetryMs.
constexpr int kRestartIntervalMs = 100;
constexpr int kRetryMs = 20;
constexpr int kQuickRetries = 3;

// The connection whose passive checkpoints this thread puts off, and
// whether one was called for meanwhile (see DeferredCheckpoint).
thread_local sqlite3* t_deferring = nullptr;
thread_local bool t_pending = false;

// A passive checkpoint; advisory, like every checkpoint run here.
void checkpoint_passive(sqlite3* db, const char* schema) {
  (void)sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
}

// Runs after each commit in WAL mode, once the commit has released the write
// lock; the result of a checkpoint is advisory (a busy one is retried at the
// next commit), so the commit itself always reports success. No commit waits
// here for a reader: a long log is the restarter's.
int on_wal_commit(void* restarter, sqlite3* db, const char* schema, int frames) {
  // The restarter is asked early enough that its pass (a copy of the log)
  // usually ends before the log reaches kRestartFrames.
  if (frames >= kRequestFrames && restarter != nullptr) static_cast<LogRestarter*>(restarter)->request();
  if (frames >= kRestartFrames && restarter != nullptr) {
    // The restarter's: no commit copies a long log.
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

struct LogRestarter::State {
  State(std::string u, int f, WriteGate& g) : uri(std::move(u)), flags(f), gate(g) {}

  void run();
  void pass();
  static int wait_briefly(void* self, int count);

  const std::string uri;
  const int flags;
  WriteGate& gate;
  std::atomic<bool> requested{false};
  std::mutex mu;
  std::condition_variable wake;
  bool stopped = false;
  std::unique_ptr<std::thread> thread;
  long thread_pid = 0;                      // the process that started `thread`
  sqlite3* db = nullptr;                    // the thread's own connection
  std::atomic<sqlite3*> copying{nullptr};   // `db` while a checkpoint runs on it
  std::chrono::steady_clock::time_point deadline;  // of the busy handler's waits
  int stuck_at = -1;  // frames copied when a RESTART last found a reader in the way
  int quick_retries = 0;  // passes in a row that end in a RESTART readers kept from finishing
  std::atomic<std::uint64_t> passes{0}, locked{0}, restarts{0};
};

LogRestarter::LogRestarter(std::string uri, int flags, WriteGate& gate)
    : state_(std::make_unique<State>(std::move(uri), flags, gate)) {}

LogRestarter::~LogRestarter() { stop(); }

void LogRestarter::request() {
  State& s = *state_;
  if (s.requested.exchange(true)) return;  // a pass is already due
  std::lock_guard lock(s.mu);
  if (s.stopped) return;
  const long pid = static_cast<long>(getpid());
  if (s.thread && s.thread_pid != pid) {
    // Forked: the thread of the parent does not exist here. Its handle is
    // left alone (joining or detaching it would act on the parent's id).
    (void)s.thread.release();
    s.db = nullptr;  // the parent's connection, not to be used here
  }
  if (!s.thread) {
    try {
      s.thread = std::make_unique<std::thread>([&s] { s.run(); });
      s.thread_pid = pid;
    } catch (const std::system_error&) {
      s.requested.store(false);  // no thread now: the next long commit asks again
      return;
    }
  }
  s.wake.notify_one();
}

void LogRestarter::stop() {
  State& s = *state_;
  std::unique_ptr<std::thread> thread;
  {
    std::lock_guard lock(s.mu);
    s.stopped = true;
    // A copy under way ends at its next page (the pool is going away).
    if (sqlite3* copying = s.copying.load()) sqlite3_interrupt(copying);
    s.wake.notify_one();
    thread = std::move(s.thread);
  }
  if (!thread) return;
  if (s.thread_pid == static_cast<long>(getpid())) {
    thread->join();
  } else {
    (void)thread.release();
  }
}

LogRestarter::Counts LogRestarter::counts() const {
  return Counts{state_->passes.load(), state_->locked.load(), state_->restarts.load()};
}

void LogRestarter::State::run() {
  pthread_setname_np(pthread_self(), "wal-restart");
  std::unique_lock lock(mu);
  auto next_pass = std::chrono::steady_clock::now();
  for (;;) {
    wake.wait(lock, [this] { return stopped || requested.load(); });
    if (stopped) break;
    if (wake.wait_until(lock, next_pass, [this] { return stopped; })) break;
    requested.store(false);
    lock.unlock();
    pass();
    lock.lock();
    const bool retry_soon = quick_retries > 0 && quick_retries <= kQuickRetries;
    next_pass = std::chrono::steady_clock::now() +
                std::chrono::milliseconds(retry_soon ? kRetryMs : kRestartIntervalMs);
  }
  lock.unlock();
  if (db != nullptr) sqlite3_close_v2(db);
  db = nullptr;
}

int LogRestarter::State::wait_briefly(void* self, int) {
  const auto until = static_cast<State*>(self)->deadline;
  const auto now = std::chrono::steady_clock::now();
  if (now >= until) return 0;
  std::this_thread::sleep_for(
      std::min<std::chrono::steady_clock::duration>(until - now, std::chrono::microseconds(100)));
  return 1;
}

void LogRestarter::State::pass() {
  passes.fetch_add(1);
  if (db == nullptr) {
    if (sqlite3_open_v2(uri.c_str(), &db, flags, nullptr) != SQLITE_OK) {
      sqlite3_close_v2(db);
      db = nullptr;
      return;
    }
    sqlite3_busy_handler(db, wait_briefly, this);
    // Synced as the pool's connections sync; a connection learns that its
    // file is in WAL mode by reading it.
    deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
    if (sqlite3_exec(db, "PRAGMA synchronous=NORMAL; PRAGMA schema_version", nullptr, nullptr, nullptr) !=
        SQLITE_OK) {
      return;
    }
  }
  // Copy what the readers allow, without the write lock. Commits land
  // meanwhile, so the copy goes on in rounds while they shrink: what was
  // committed during the last one is left for the RESTART to copy under the
  // write lock. (Writes as fast as the copy do not let the rounds shrink;
  // their RESTART copies about one round.)
  int log = -1, copied = -1;
  deadline = std::chrono::steady_clock::now();  // a passive checkpoint never waits
  for (int round = 0, before = -1, gained = -1; round < kPassiveRounds; ++round) {
    copying.store(db);
    const int rc = sqlite3_wal_checkpoint_v2(db, "main", SQLITE_CHECKPOINT_PASSIVE, &log, &copied);
    copying.store(nullptr);
    // Busy: another connection is checkpointing this file right now.
    if (rc != SQLITE_OK || log <= 0) return;
    if (copied < log && copied == before) break;  // a reader holds the rest back
    if (before >= 0 && copied >= before) {
      const int gain = copied - before;
      if (gain <= kShortTailFrames || (gained >= 0 && gain >= gained)) break;
      gained = gain;
    }
    before = copied;
  }
  // A reader that kept the log from being copied at the last RESTART still
  // holds it at the same frame: waiting for it again would be in vain.
  if (copied < log && copied == stuck_at) {
    quick_retries = 0;
    return;
  }
  // Writers of this process queue at the gate (woken at once when it is
  // released) rather than in SQLite's busy handler, which sleeps.
  std::lock_guard held(gate);
  deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRestartWaitMs);
  copying.store(db);
  const int rc = sqlite3_wal_checkpoint_v2(db, "main", SQLITE_CHECKPOINT_RESTART, &log, &copied);
  copying.store(nullptr);
  // No log figures: another connection held the checkpoint lock, and this
  // one neither copied nor waited.
  if (log < 0) return;
  locked.fetch_add(1);
  if (rc == SQLITE_OK) {
    restarts.fetch_add(1);
    stuck_at = -1;
    quick_retries = 0;
  } else {
    stuck_at = copied < log ? copied : -1;
    ++quick_retries;
  }
}

DeferredCheckpoint::DeferredCheckpoint(Connection& conn)
    : db_(conn.raw()), outer_db_(t_deferring), outer_pending_(t_pending) {
  t_deferring = db_;
  t_pending = false;
}

DeferredCheckpoint::DeferredCheckpoint(DeferredCheckpoint&& o) noexcept
    : db_(o.db_), outer_db_(o.outer_db_), outer_pending_(o.outer_pending_), active_(o.active_) {
  o.active_ = false;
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

Status bound_wal(Connection& conn, std::shared_ptr<LogRestarter> restarter) {
  QV_TRY(conn.exec(fmt::format("PRAGMA journal_size_limit={}", kJournalSizeLimit)));
  sqlite3_wal_hook(conn.raw(), on_wal_commit, restarter.get());
  conn.keep_alive(std::move(restarter));
  return {};
}

}  // namespace quorvane::store
