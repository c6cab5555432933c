#include "core/store/store.h"

#include <fmt/format.h>

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "core/store/index/bm25_docs.h"
#include "core/store/index/chunk_cache.h"
#include "core/store/index/content_generation.h"
#include "core/store/schema/migrate.h"
#include "core/store/schema/schema.h"
#include "core/store/sqlite/unshared_read.h"
#include "core/store/index/vector_mirror.h"
#include "core/util/clock.h"

namespace quorvane::store {

struct CausalStore::AccessBuffer {
  std::mutex mu;
  std::unordered_set<std::int64_t> ids;
};

std::atomic<std::uint64_t> CHUNK_SEQ{0};

namespace {

// Seeds of CHUNK_SEQ still running, process-wide.
struct PendingSeeds {
  std::mutex mu;
  std::condition_variable done;
  std::atomic<int> running{0};
};
PendingSeeds& pending_seeds() {
  static PendingSeeds* seeds = new PendingSeeds;  // never destroyed: seeds may end during exit
  return *seeds;
}

}  // namespace

void wait_for_chunk_seq_seeds() {
  PendingSeeds& p = pending_seeds();
  if (p.running.load() == 0) return;
  std::unique_lock lock(p.mu);
  p.done.wait(lock, [&] { return p.running.load() == 0; });
}

struct CausalStore::SequenceSeed {
  std::thread thread;
  ~SequenceSeed() {
    if (thread.joinable()) thread.join();
  }
};

void raise_chunk_seq(std::uint64_t target) {
  std::uint64_t cur = CHUNK_SEQ.load();
  while (cur < target && !CHUNK_SEQ.compare_exchange_weak(cur, target)) {
  }
}

Error query_error(const Error& e) { return e.rewrap(fmt::format("Query failed: {}", e.what())); }

namespace {

// Keeps new chunk numbers above the count of structured chunk ids already stored.
void seed_chunk_sequence(Connection& conn) {
  auto count = conn.query_int64(
      "SELECT COUNT(*) FROM chunks\n"
      "                 WHERE id LIKE 'distill:%' OR id GLOB 'd[0-9]*' OR id GLOB 'o[0-9]*'");
  std::uint64_t target = count.ok() && *count >= 0 ? static_cast<std::uint64_t>(*count) + 1 : 1;
  raise_chunk_seq(target);
}

}  // namespace

namespace {

// Opens the pool of `path` (in memory when absent; the file as it stands
// when `as_it_stands`) and checks and migrates its schema on the pool's
// first connection, which it returns checked out.
Result<std::pair<std::shared_ptr<ConnPool>, Connection>> open_checked(const std::optional<std::string>& path,
                                                                      bool as_it_stands) {
  const bool file = path.has_value();
  const std::string label = path.value_or(":memory:");
  QV_ASSIGN(std::shared_ptr<ConnPool> pool,
            ConnPool::create(path, as_it_stands ? std::optional(immutable_uri(*path)) : std::nullopt));
  QV_ASSIGN(Connection conn, pool->get());
  // Nothing is written before the file is known to be ours and not newer:
  // a refused file keeps every byte. A current file is only read.
  QV_ASSIGN(bool needs_migration, schema_needs_migration(conn, label));
  if (file) QV_TRY(enable_wal(conn));
  if (needs_migration) {
    if (sqlite3_db_readonly(conn.raw(), "main") == 1) {
      return Error(fmt::format("{} is read-only and its schema needs an upgrade to version {}; open it writable once",
                               label, SCHEMA_VERSION));
    }
    QV_TRY(run_migrations(conn));  // on failure the connection and the pool close here
  }
  return std::pair(std::move(pool), std::move(conn));
}

}  // namespace

// A current file is only read, so a read-only one (mode=ro, immutable=1, a
// read-only file or mount) opens and serves reads, and its writes fail. A
// file in write-ahead-log mode in a directory this user cannot write opens
// as it stands when nothing can be writing it (unshared_read.h). Opening
// fails, leaving the file unchanged, for a newer schema, for a non-empty
// database that is not ours, and for a read-only file that needs a
// migration.
Result<CausalStore> CausalStore::open_pool(std::optional<std::string> path) {
  const bool file = path.has_value();
  auto opened = open_checked(path, /*as_it_stands=*/false);
  if (!opened.ok() && file) {
    QV_TRY(read_as_it_stands(*path, opened.error()));
    opened = open_checked(path, /*as_it_stands=*/true);
  }
  if (!opened.ok()) return opened.error();
  auto& [pool, conn] = *opened;
  std::shared_ptr<SequenceSeed> sequence_seed = file ? start_sequence_seed(pool) : nullptr;
  // The caches' change detection; a read-only file without it stays untracked.
  QV_TRY(install_content_generation(conn));
  pool->put_back(std::move(conn));

  CausalStore store;
  store.pool_ = std::move(pool);
  store.access_buffer_ = std::make_shared<AccessBuffer>();
  store.edge_token_cache_ = std::make_shared<EdgeTokenCache>();
  store.edge_token_cache_cap_ = std::make_shared<const std::size_t>(kEdgeTokenCacheCap);
  store.content_watch_ = std::make_shared<ContentWatch>(store.pool_);
  store.chunk_cache_ = std::make_shared<ChunkCache>(store.content_watch_);
  store.bm25_docs_ = std::make_shared<Bm25DocCache>(store.content_watch_);
  store.vector_mirror_ = std::make_shared<VectorMirror>(store.content_watch_);
  store.sequence_seed_ = std::move(sequence_seed);
  return store;
}

std::shared_ptr<CausalStore::SequenceSeed> CausalStore::start_sequence_seed(std::shared_ptr<ConnPool> pool) {
  // A connection of its own, closed afterwards: the pool is left as the
  // open leaves it.
  PendingSeeds& p = pending_seeds();
  p.running.fetch_add(1);
  auto seed = [pool, &p] {
    if (auto conn = pool->open_connection(); conn.ok()) {
      seed_chunk_sequence(*conn);
    } else {
      raise_chunk_seq(1);
    }
    {
      std::lock_guard lock(p.mu);
      p.running.fetch_sub(1);
    }
    p.done.notify_all();
  };
  auto holder = std::make_shared<CausalStore::SequenceSeed>();
  try {
    holder->thread = std::thread(seed);
  } catch (const std::system_error&) {
    seed();
  }
  return holder;
}

Result<CausalStore> CausalStore::open(const std::string& path) { return open_pool(path); }

Result<CausalStore> CausalStore::open_in_memory() { return open_pool(std::nullopt); }

namespace {

// Raises the access counts of `ids` on `c`, inside the caller's transaction.
Status write_access_bumps(Connection& c, const std::unordered_set<std::int64_t>& ids) {
  const std::int64_t now = unix_now();
  QV_ASSIGN(Statement st, c.cached("UPDATE causal_edges SET access_count = access_count + 1, "
                                   "last_accessed_at = ?1 WHERE id = ?2"));
  for (std::int64_t id : ids) {
    st.bind(1, now).bind(2, id);
    QV_TRY(st.run());
    st.reset();
  }
  return {};
}

}  // namespace

std::unordered_set<std::int64_t> CausalStore::take_pending_access() const {
  std::unordered_set<std::int64_t> ids;
  std::lock_guard lock(access_buffer_->mu);
  ids.swap(access_buffer_->ids);
  return ids;
}

Result<PooledConn> CausalStore::conn() const {
  QV_ASSIGN(Connection c, pool_->get());
  // The pending bumps are taken out under the lock and written without it, so
  // that other threads checking out meanwhile do not wait for this write.
  // Bumps are best effort: any failure drops this batch, the checkout still succeeds.
  if (const auto ids = take_pending_access(); !ids.empty()) {
    [[maybe_unused]] Status flushed = [&]() -> Status {
      GatedWrite gate(*pool_);
      QV_ASSIGN(Transaction tx, Transaction::begin(c));
      QV_TRY(write_access_bumps(c, ids));
      return tx.commit();
    }();
  }
  return PooledConn(pool_, std::move(c));
}

Result<GatedConn> CausalStore::write_conn() const {
  QV_ASSIGN(Connection c, pool_->get());
  GatedConn gated(PooledConn(pool_, std::move(c)), *pool_);
  if (const auto ids = take_pending_access(); !ids.empty()) {
    // Best effort, as at any checkout.
    [[maybe_unused]] Status flushed = [&]() -> Status {
      QV_ASSIGN(Transaction tx, Transaction::begin(gated.get()));
      QV_TRY(write_access_bumps(gated.get(), ids));
      return tx.commit();
    }();
  }
  return gated;
}

Result<PooledConn> CausalStore::read_conn() const {
  QV_ASSIGN(Connection c, pool_->get());
  return PooledConn(pool_, std::move(c));
}

Status CausalStore::batched_write(const std::function<Status(Connection&)>& write) const {
  // Every commit makes the other connections of the process drop their page
  // caches, so the bumps share the batch's commit rather than adding one.
  const BatchedWrites::Write bumps = [this](Connection& c) -> Status {
    const auto ids = take_pending_access();
    return ids.empty() ? Status{} : write_access_bumps(c, ids);
  };
  return pool_->batched_writes().run([this] { return pool_->open_connection(); }, write, bumps);
}

void CausalStore::record_access(std::span<const std::int64_t> edge_ids) const {
  if (edge_ids.empty()) return;
  std::lock_guard lock(access_buffer_->mu);
  access_buffer_->ids.insert(edge_ids.begin(), edge_ids.end());
}

}  // namespace quorvane::store
