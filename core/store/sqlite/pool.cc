#include "core/store/sqlite/pool.h"

#include "core/store/sqlite/wal_bound.h"

#include <fmt/format.h>
#include <unistd.h>

#include <atomic>

namespace quorvane::store {
namespace {

constexpr int kOpenFlags =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;

std::atomic<std::uint64_t> g_memdb_counter{0};

// Every connection of one in-memory pool opens the same named memdb
// database, so overlapping checkouts see the same data.
std::string memdb_uri() {
  return fmt::format("file:/quorvane-mem-{}-{}?vfs=memdb", static_cast<long>(getpid()),
                     g_memdb_counter.fetch_add(1));
}

}  // namespace

Result<std::shared_ptr<ConnPool>> ConnPool::create(std::optional<std::string> path, std::optional<std::string> uri_of) {
  std::string uri = uri_of ? *uri_of : path ? *path : memdb_uri();
  const std::size_t max_idle = path ? kMaxIdleFile : kMaxIdleMemory;
  std::shared_ptr<ConnPool> pool(new ConnPool(std::move(path), std::move(uri), max_idle));
  if (!pool->path_) {
    QV_ASSIGN(pool->keeper_, pool->open_connection());
  }
  QV_ASSIGN(Connection first, pool->open_connection());
  std::lock_guard lock(pool->mu_);
  pool->idle_.push_back(std::move(first));
  return pool;
}

ConnPool::ConnPool(std::optional<std::string> path, std::string uri, std::size_t max_idle)
    : path_(std::move(path)),
      uri_(std::move(uri)),
      max_idle_(max_idle),
      batched_(std::make_unique<BatchedWrites>(*this)) {
  if (path_) restarter_ = std::make_shared<LogRestarter>(uri_, kOpenFlags, write_gate_);
}

ConnPool::~ConnPool() {
  // Its thread holds the write gate at times; connections that outlive the
  // pool keep the stopped restarter for their hooks.
  if (restarter_) restarter_->stop();
  idle_.clear();
}

Result<Connection> ConnPool::open_connection() {
  QV_ASSIGN(Connection conn, Connection::open(uri_, kOpenFlags));
  // Writers of other connections and processes are waited for this long.
  if (int rc = sqlite3_busy_timeout(conn.raw(), kBusyTimeoutMs); rc != SQLITE_OK) return sqlite_error(conn.raw(), rc);
  if (path_) {
    // The file is switched to WAL once, at open, after its version was
    // checked (enable_wal); WAL mode then persists in the file. NORMAL is
    // durable enough under WAL.
    QV_TRY(conn.exec("PRAGMA synchronous=NORMAL"));
    QV_TRY(bound_wal(conn, restarter_));
    // No memory-mapped reads: each commit that grows the file makes every
    // connection remap it, and the process-wide mapping lock then serialises
    // the page faults of all reading threads (recall at 10k rows measured
    // 535/s on one thread and 147/s on eight with a 256 MiB map, 813/s and
    // 545/s without).
  }
  // Debian builds SQLite with foreign keys off by default; the schema relies on them.
  QV_TRY(conn.exec("PRAGMA foreign_keys=ON"));
  return conn;
}

Status enable_wal(Connection& conn) {
  QV_ASSIGN(Statement st, conn.prepare("PRAGMA journal_mode"));
  QV_ASSIGN(bool row, st.step());
  if (row && st.column_type(0) == SQLITE_TEXT && st.text_view(0) == "wal") return {};
  st = Statement();
  // A read-only file is served in whatever journal mode it has.
  if (sqlite3_db_readonly(conn.raw(), "main") == 1) return {};
  // WAL lets readers proceed beside a writer.
  return conn.exec("PRAGMA journal_mode=WAL");
}

Result<Connection> ConnPool::get() {
  {
    std::lock_guard lock(mu_);
    if (!idle_.empty()) {
      Connection c = std::move(idle_.back());
      idle_.pop_back();
      return c;
    }
  }
  // Threads that each need a new connection (a search split over threads
  // on a freshly opened store) open theirs side by side.
  return open_connection();
}

void ConnPool::put_back(Connection conn) {
  // A caller that forgot to end a transaction must not leak it into the next checkout.
  if (conn.in_transaction()) (void)conn.exec("ROLLBACK");
  std::lock_guard lock(mu_);
  if (idle_.size() >= max_idle_) return;  // `conn` closes on scope exit
  idle_.push_back(std::move(conn));
}

std::size_t ConnPool::idle_count() {
  std::lock_guard lock(mu_);
  return idle_.size();
}

PooledConn::~PooledConn() {
  if (pool_ && conn_) pool_->put_back(std::move(conn_));
}

Status BatchedWrites::run(const Connect& connect, const Write& write, const Write& first) {
  Item item{&write, {}};
  std::unique_lock lock(mu_);
  queue_.push_back(&item);
  while (!item.done) {
    if (leading_) {
      finished_.wait(lock);
      continue;
    }
    leading_ = true;
    std::vector<Item*> batch;
    batch.swap(queue_);
    lock.unlock();
    commit(connect, first, batch);
    lock.lock();
    for (Item* i : batch) i->done = true;
    leading_ = false;
    finished_.notify_all();
  }
  return std::move(item.status);
}

void BatchedWrites::commit(const Connect& connect, const Write& first, const std::vector<Item*>& batch) {
  auto fail_all = [&](const Error& e) {
    for (Item* i : batch) i->status = e;
  };
  try {
    if (!conn_) {
      auto opened = connect();
      if (!opened.ok()) return fail_all(opened.error());
      conn_.emplace(std::move(*opened));
    }
    Connection& c = *conn_;
    std::lock_guard gate(pool_.write_gate());
    auto tx = Transaction::begin(c, /*immediate=*/true);
    if (!tx.ok()) return fail_all(tx.error());
    // One write in a savepoint: a failure undoes that write alone.
    auto in_savepoint = [&c](const Write& write) -> Status {
      QV_TRY(c.exec("SAVEPOINT batched_write"));
      Status s = write(c);
      if (s.ok()) return c.exec("RELEASE batched_write");
      (void)c.exec("ROLLBACK TO batched_write");
      (void)c.exec("RELEASE batched_write");
      return s;
    };
    if (first) (void)in_savepoint(first);
    for (Item* i : batch) i->status = in_savepoint(*i->write);
    if (Status committed = tx->commit(); !committed.ok()) {
      for (Item* i : batch) {
        if (i->status.ok()) i->status = committed.error();
      }
    }
  } catch (const std::exception& e) {
    // A write that throws (out of memory) must not leave its batch waiting.
    fail_all(Error(fmt::format("batched write failed: {}", e.what())));
  }
}

}  // namespace quorvane::store
