// ConnPool: the connections to one database, and PooledConn, the handle of
// one checked-out connection. Connections open with the store's flags and
// pragmas (WAL, foreign keys on); a file pool keeps up to 32 idle
// connections, an in-memory pool up to 4 over one shared in-memory database.
// GatedWrite holds the pool's write gate for one short write, GatedConn for
// a checked-out connection's writes; BatchedWrites commits the short writes
// of many threads together. A file pool's LogRestarter keeps its log short.
//
// Thread-safe: any thread may check out a connection; each checked-out
// connection belongs to one thread until its handle goes away.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/store/sqlite/sqlite.h"
#include "core/store/sqlite/wal_bound.h"
#include "core/store/sqlite/write_gate.h"
#include "core/util/error.h"

namespace quorvane::store {

class ConnPool;

// A checked-out connection; gives it back to its pool when it goes away.
class PooledConn {
 public:
  PooledConn(std::shared_ptr<ConnPool> pool, Connection conn)
      : pool_(std::move(pool)), conn_(std::move(conn)) {}
  PooledConn(PooledConn&&) noexcept = default;
  PooledConn& operator=(PooledConn&&) noexcept = delete;
  ~PooledConn();

  Connection& operator*() { return conn_; }
  Connection* operator->() { return &conn_; }
  Connection& get() { return conn_; }

 private:
  std::shared_ptr<ConnPool> pool_;
  Connection conn_;
};

// A stack of idle connections to one database (most recently returned first).
// There is no limit on connections checked out at once; `max_idle` bounds how
// many are kept when they come back. A file's pool keeps enough for eight
// threads recalling at once, each holding up to three or four connections:
// a connection closed and opened again reads the schema again and starts
// with a cold page cache.
class ConnPool : public std::enable_shared_from_this<ConnPool> {
 public:
  static constexpr std::size_t kMaxIdleFile = 32;
  static constexpr std::size_t kMaxIdleMemory = 4;

  // Builds the pool and opens its first connection. `path` absent means an
  // in-memory database, which every connection of this pool shares. `uri`,
  // when given, is what the connections open instead of `path`.
  static Result<std::shared_ptr<ConnPool>> create(std::optional<std::string> path,
                                                  std::optional<std::string> uri = std::nullopt);
  ~ConnPool();

  Result<Connection> get();
  void put_back(Connection conn);
  Result<Connection> open_connection();

  // Taken around every write of this process's memory operations (through
  // GatedConn) and the short writes that reads cause (access counts, audit
  // rows, co-occurrence pairs; through GatedWrite or a batch of
  // BatchedWrites), so that threads of this process queue for the
  // database's write lock here, in order and woken at once, rather than in
  // SQLite's busy handler, which sleeps 1 to 100 ms between tries. Also
  // held by the LogRestarter while it holds the write lock. Never held
  // while checking out a connection.
  WriteGate& write_gate() { return write_gate_; }

  // The restarter of a file pool's log; none for an in-memory pool.
  LogRestarter* log_restarter() { return restarter_.get(); }

  // The queue of this database's batched writes (BatchedWrites).
  class BatchedWrites& batched_writes() { return *batched_; }

  const std::optional<std::string>& path() const { return path_; }
  std::size_t max_idle() const { return max_idle_; }
  std::size_t idle_count();

 private:
  ConnPool(std::optional<std::string> path, std::string uri, std::size_t max_idle);

  std::optional<std::string> path_;
  std::string uri_;  // what sqlite3_open_v2 opens
  std::size_t max_idle_;
  std::mutex mu_;
  WriteGate write_gate_;
  std::shared_ptr<LogRestarter> restarter_;  // kept by each connection's commit hook too
  std::vector<Connection> idle_;
  std::unique_ptr<class BatchedWrites> batched_;
  // In-memory pools keep one connection of their own open so the shared
  // database lives as long as the pool, whatever happens to the others.
  Connection keeper_;
};

// The pool's write gate, held for one short write for as long as the object
// lives.
class GatedWrite {
 public:
  explicit GatedWrite(ConnPool& pool) : gate_(pool.write_gate()) {}

 private:
  std::lock_guard<WriteGate> gate_;
};

// A checked-out connection for writes, holding the pool's write gate until
// it goes away: the gate is released first, then the connection goes back
// to the pool. A
// transaction on it must end before it does (declare it after). Nothing
// that checks out a connection with pending access bumps, or waits for a
// batch of BatchedWrites, may run on its thread while it lives.
class GatedConn {
 public:
  GatedConn(PooledConn conn, ConnPool& pool)
      : conn_(std::move(conn)), gate_(pool.write_gate()) {}
  GatedConn(GatedConn&&) noexcept = default;
  GatedConn& operator=(GatedConn&&) = delete;

  Connection& operator*() { return conn_.get(); }
  Connection* operator->() { return &conn_.get(); }
  Connection& get() { return conn_.get(); }

 private:
  PooledConn conn_;
  std::unique_lock<WriteGate> gate_;
};

// Short writes that many threads make at once (a row each), committed
// together: the first caller to find no commit under way leads, taking
// every write queued by then into one transaction, each in a savepoint of
// its own; the callers queued meanwhile wait and form the next batch. N
// threads writing at once then make a handful of commits where they made N,
// each of which took the write gate and, under the write-ahead log, a write
// of the log and its index. Every caller returns once its own write is
// committed, with its own outcome: a write that fails is rolled back to its
// savepoint and leaves the others in place.
//
// The batches are written on a connection of their own, opened at the first
// batch. Its page cache stays warm: a commit makes every other connection
// drop its cache, but not the one that made it.
class BatchedWrites {
 public:
  using Write = std::function<Status(Connection&)>;
  // How the batches' connection is opened (again after a failed open).
  using Connect = std::function<Result<Connection>()>;

  explicit BatchedWrites(ConnPool& pool) : pool_(pool) {}

  // Runs `write` in the next batch; its outcome, or the error that stopped
  // the batch (no connection, no transaction, a failed commit). A caller that
  // leads runs its `first` before the batch's writes, in a savepoint of its
  // own, and keeps the batch going whatever it returns.
  Status run(const Connect& connect, const Write& write, const Write& first = {});

 private:
  struct Item {
    const Write* write;
    Status status;
    bool done = false;
  };
  void commit(const Connect& connect, const Write& first, const std::vector<Item*>& batch);

  ConnPool& pool_;
  std::mutex mu_;
  std::condition_variable finished_;
  std::vector<Item*> queue_;
  bool leading_ = false;
  std::optional<Connection> conn_;  // used by the leader only
};

}  // namespace quorvane::store
