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

// A restart's passive copies go on in rounds, while commits land meanwhile,
// until one copies at most this much.
constexpr int kShortTailFrames = 256;
constexpr int kPassiveRounds = 6;
// Commits ask for a restart from this long a log on.
constexpr int kRequestFrames = (kPassiveFrames + kRestartFrames) / 2;
// How long a restart attempt may hold the write lock waiting (for another
// process's writer to finish, then for readers of older snapshots): every
// writer waits for it meanwhile.
constexpr int kRestartWaitMs = 10;
// Copies are at least this far apart, so that one copy (and its two syncs)
// takes in what many commits wrote.
constexpr int kCopyIntervalMs = 10;
// Restart attempts that held the writers back are at least this far apart;
// after a RESTART that readers kept from finishing while the copy moved on
// (readers that come and go), the next few only kRetryMs. A RESTART that
// found the way clear held them back for no longer than a commit does: the
// next one may follow at the next copy.
constexpr int kRestartIntervalMs = 100;
constexpr int kRetryMs = 20;
constexpr int kQuickRetries = 3;
constexpr auto kClearRestart = std::chrono::milliseconds(2);
// A commit's pause while the writers outrun the copies (see on_wal_commit),
// and the most of them one commit makes.
constexpr auto kCatchUp = std::chrono::milliseconds(1);
constexpr int kMaxCatchUps = 5;

// A passive checkpoint; advisory, like every checkpoint run here.
void checkpoint_passive(sqlite3* db, const char* schema) {
  (void)sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
}

// Runs after each commit in WAL mode, once the commit has released the write
// lock; the result of a checkpoint is advisory, so the commit itself always
// reports success. A commit asks the restarter, whose thread copies the log
// (and syncs) meanwhile, and never waits for a reader. Only a log that has
// grown past kRestartFrames all the same, while no reader holds it back,
// means that the writers outrun the restarter's copies (and the disk): then
// each commit pauses for kCatchUp, longer the longer the log, so that the
// writers slow to the pace of the copy and the log starts again.
int on_wal_commit(void* restarter, sqlite3* db, const char* schema, int frames) {
  if (frames < kPassiveFrames) return SQLITE_OK;
  auto* r = static_cast<LogRestarter*>(restarter);
  // No restarter, or one stopped with its pool: the commit copies itself.
  if (r == nullptr || !r->request(/*restart=*/frames >= kRequestFrames)) {
    checkpoint_passive(db, schema);
    return SQLITE_OK;
  }
  if (frames >= kRestartFrames && !r->held_back()) {
    // A millisecond more for each half bound the log has grown past it.
    const int halves = 1 + (frames - kRestartFrames) / (kRestartFrames / 2);
    std::this_thread::sleep_for(kCatchUp * std::min(halves, kMaxCatchUps));
  }
  return SQLITE_OK;
}

}  // namespace

struct LogRestarter::State {
  State(std::string u, int f, WriteGate& g) : uri(std::move(u)), flags(f), gate(g) {}

  void run();
  bool open();
  void pass(bool restart);
  static int wait_briefly(void* self, int count);

  const std::string uri;
  const int flags;
  WriteGate& gate;
  std::atomic<bool> requested{false};          // a copy is due
  std::atomic<bool> restart_requested{false};  // and a restart after it
  std::atomic<bool> held_back{false};  // the last copy stopped at a reader's snapshot
  int last_copied = -1;  // the frames the last copy left copied
  std::mutex mu;
  std::condition_variable wake;
  std::atomic<bool> stopped{false};  // set under `mu`; read by commits without it
  std::unique_ptr<std::thread> thread;
  long thread_pid = 0;                      // the process that started `thread`
  sqlite3* db = nullptr;                    // the thread's own connection
  std::atomic<sqlite3*> copying{nullptr};   // `db` while a checkpoint runs on it
  std::chrono::steady_clock::time_point deadline;  // of the busy handler's waits
  int stuck_at = -1;  // frames copied when a RESTART last found a reader in the way
  int quick_retries = 0;  // attempts in a row that end in a RESTART readers kept from finishing
  int restart_gap_ms = kRestartIntervalMs;  // from the last restart attempt to the next
  std::atomic<std::uint64_t> passes{0}, locked{0}, restarts{0};
};

LogRestarter::LogRestarter(std::string uri, int flags, WriteGate& gate)
    : state_(std::make_unique<State>(std::move(uri), flags, gate)) {}

LogRestarter::~LogRestarter() { stop(); }

bool LogRestarter::request(bool restart) {
  State& s = *state_;
  if (s.stopped.load()) return false;
  if (restart) s.restart_requested.store(true);
  if (s.requested.exchange(true)) return true;  // a copy is already due
  std::lock_guard lock(s.mu);
  if (s.stopped.load()) return false;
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
      return false;
    }
  }
  s.wake.notify_one();
  return true;
}

void LogRestarter::stop() {
  State& s = *state_;
  std::unique_ptr<std::thread> thread;
  {
    std::lock_guard lock(s.mu);
    s.stopped.store(true);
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

bool LogRestarter::held_back() const { return state_->held_back.load(); }

LogRestarter::Counts LogRestarter::counts() const {
  return Counts{state_->passes.load(), state_->locked.load(), state_->restarts.load()};
}

void LogRestarter::State::run() {
  pthread_setname_np(pthread_self(), "wal-restart");
  using Clock = std::chrono::steady_clock;
  std::unique_lock lock(mu);
  auto next_copy = Clock::now(), next_restart = next_copy;
  for (;;) {
    wake.wait(lock, [this] { return stopped.load() || requested.load(); });
    if (stopped.load()) break;
    if (wake.wait_until(lock, next_copy, [this] { return stopped.load(); })) break;
    const bool restart = Clock::now() >= next_restart && restart_requested.exchange(false);
    // A restart asked for before its interval has passed: this pass copies,
    // and the thread comes back at every copy interval until it is due.
    requested.store(restart_requested.load());
    lock.unlock();
    pass(restart);
    lock.lock();
    const auto done = Clock::now();
    next_copy = done + std::chrono::milliseconds(kCopyIntervalMs);
    if (restart) next_restart = done + std::chrono::milliseconds(restart_gap_ms);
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

bool LogRestarter::State::open() {
  if (db != nullptr) return true;
  if (sqlite3_open_v2(uri.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    sqlite3_close_v2(db);
    db = nullptr;
    return false;
  }
  sqlite3_busy_handler(db, wait_briefly, this);
  // Synced as the pool's connections sync; a connection learns that its
  // file is in WAL mode by reading it.
  deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
  return sqlite3_exec(db, "PRAGMA synchronous=NORMAL; PRAGMA schema_version", nullptr, nullptr, nullptr) ==
         SQLITE_OK;
}

void LogRestarter::State::pass(bool restart) {
  passes.fetch_add(1);
  if (!open()) return;
  // Copy what the readers allow, without the write lock. Before a restart,
  // commits land meanwhile, so the copy goes on in rounds while they shrink:
  // what was committed during the last one is left for the RESTART to copy
  // under the write lock. (Writes as fast as the copy do not let the rounds
  // shrink; their RESTART copies about one round.)
  int log = -1, copied = -1;
  deadline = std::chrono::steady_clock::now();  // a passive checkpoint never waits
  for (int round = 0, before = -1, gained = -1; round < (restart ? kPassiveRounds : 1); ++round) {
    copying.store(db);
    const int rc = sqlite3_wal_checkpoint_v2(db, "main", SQLITE_CHECKPOINT_PASSIVE, &log, &copied);
    copying.store(nullptr);
    if (rc != SQLITE_OK) {
      // Busy: another connection is checkpointing this file right now. A
      // restart asked for is tried again at the next copy.
      if (restart) {
        restart_requested.store(true);
        requested.store(true);
      }
      return;
    }
    if (log <= 0) return;  // an empty log: nothing to copy or restart
    // Held back: stopped short of the log's end where the last copy stopped
    // too (a reader of an old snapshot, not readers that come and go).
    held_back.store(copied < log && copied == last_copied);
    last_copied = copied;
    // A log restarted since the restart was asked for.
    if (round == 0 && log < kRequestFrames) restart = false;
    if (copied < log && copied == before) break;  // a reader holds the rest back
    if (before >= 0 && copied >= before) {
      const int gain = copied - before;
      if (gain <= kShortTailFrames || (gained >= 0 && gain >= gained)) break;
      gained = gain;
    }
    before = copied;
  }
  if (!restart) return;
  restart_gap_ms = kRestartIntervalMs;
  // A reader that kept the log from being copied at the last RESTART still
  // holds it at the same frame: waiting for it again would be in vain.
  if (copied < log && copied == stuck_at) {
    quick_retries = 0;
    return;
  }
  // Writers of this process queue at the gate (woken at once when it is
  // released) rather than in SQLite's busy handler, which sleeps. The
  // restart goes ahead of them: they wait for the log to start again.
  gate.lock_ahead();
  std::lock_guard held(gate, std::adopt_lock);
  const auto start = std::chrono::steady_clock::now();
  deadline = start + std::chrono::milliseconds(kRestartWaitMs);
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
    if (std::chrono::steady_clock::now() - start < kClearRestart) restart_gap_ms = kCopyIntervalMs;
  } else {
    stuck_at = copied < log ? copied : -1;
    ++quick_retries;
    if (quick_retries <= kQuickRetries) restart_gap_ms = kRetryMs;
  }
}

Status bound_wal(Connection& conn, std::shared_ptr<LogRestarter> restarter) {
  QV_TRY(conn.exec(fmt::format("PRAGMA journal_size_limit={}", kJournalSizeLimit)));
  sqlite3_wal_hook(conn.raw(), on_wal_commit, restarter.get());
  conn.keep_alive(std::move(restarter));
  return {};
}

}  // namespace quorvane::store
