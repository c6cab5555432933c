// CausalStore: the handle through which everything reaches the SQLite
// database of one memory, and its connection pool.
//
// A CausalStore is cheap to copy: copies share the pool, the pending
// access-count bumps and the edge token cache. It is safe to use from any
// thread; each checkout (`conn()`) hands one connection to one thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/store/records.h"
#include "core/store/sqlite.h"
#include "core/util/error.h"

namespace quorvane::store {

// Process-wide sequence that numbers new chunk ids; shared by every store.
extern std::atomic<std::uint64_t> CHUNK_SEQ;

// Raises CHUNK_SEQ to at least `target` (atomic maximum).
void raise_chunk_seq(std::uint64_t target);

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
// many are kept when they come back.
class ConnPool : public std::enable_shared_from_this<ConnPool> {
 public:
  static constexpr std::size_t kMaxIdleFile = 8;
  static constexpr std::size_t kMaxIdleMemory = 4;

  // Builds the pool and opens its first connection. `path` absent means an
  // in-memory database, which every connection of this pool shares.
  static Result<std::shared_ptr<ConnPool>> create(std::optional<std::string> path);
  ~ConnPool();

  Result<Connection> get();
  void put_back(Connection conn);
  Result<Connection> open_connection();

  const std::optional<std::string>& path() const { return path_; }
  std::size_t max_idle() const { return max_idle_; }
  std::size_t idle_count();

 private:
  ConnPool(std::optional<std::string> path, std::string uri, std::size_t max_idle)
      : path_(std::move(path)), uri_(std::move(uri)), max_idle_(max_idle) {}

  std::optional<std::string> path_;
  std::string uri_;  // what sqlite3_open_v2 opens
  std::size_t max_idle_;
  std::mutex mu_;
  std::vector<Connection> idle_;
  // In-memory pools keep one connection of their own open so the shared
  // database lives as long as the pool, whatever happens to the others.
  Connection keeper_;
};

// Per-edge token lists filled by the semantic edge search's entity boost.
struct EdgeTokenCache {
  std::mutex mu;
  std::unordered_map<std::int64_t, std::shared_ptr<const std::vector<std::string>>> map;
};

// Ids of edges returned by read paths since the last checkout.
struct AccessBuffer {
  std::mutex mu;
  std::unordered_set<std::int64_t> ids;
};

class CausalStore {
 public:
  static constexpr std::size_t kEdgeTokenCacheCap = 50'000;

  // Opens (creating when missing) and migrates a database file.
  static Result<CausalStore> open(const std::string& path);
  // Opens a fresh, migrated in-memory database.
  static Result<CausalStore> open_in_memory();

  // Checks out a connection, writing the pending access-count bumps first.
  Result<PooledConn> conn() const;

  // Remembers edges a read path returned; their access counts are raised at
  // the next checkout.
  void record_access(std::span<const std::int64_t> edge_ids) const;

  const std::shared_ptr<ConnPool>& pool() const { return pool_; }
  EdgeTokenCache& edge_token_cache() const { return *edge_token_cache_; }
  std::size_t edge_token_cache_cap() const { return *edge_token_cache_cap_; }
  bool in_memory() const { return !pool_->path().has_value(); }

  // ---- chunks and the token index ----
  // Enters every token of `text` (camelCase parts included) into bm25_index
  // under `chunk_id`, on the caller's connection.
  static Status index_chunk(Connection& conn, std::string_view chunk_id, std::string_view text);

  // ---- causal edges ----
  Result<std::optional<CausalEdge>> get_edge(std::int64_t id) const;
  Result<std::vector<CausalEdge>> live_edges() const;
  struct RecentEdge {
    std::string decision_id;
    std::optional<std::string> task_tag;
    std::string decision_text;  // shortened to 80 characters + "..."
    std::string outcome_text;   // likewise
    std::string relation;
  };
  Result<std::vector<RecentEdge>> recent_edges(std::int64_t limit) const;
  // Maps the rows of a five-column recent-edge select (decision id, task tag,
  // decision text, outcome text, relation), shortening the two texts.
  static Result<std::vector<RecentEdge>> collect_recent_edges(Statement& st);
  struct InfluencedDecision {
    std::int64_t edge_id;
    std::string decision_text;
    std::string outcome_text;
  };
  Result<std::vector<InfluencedDecision>> influenced_decisions(std::int64_t edge_id) const;
  Result<std::int64_t> count_edges() const;
  Result<std::int64_t> count_chunks() const;

  // ---- facts ----
  Result<std::int64_t> upsert_fact(std::string_view key, std::string_view value, std::string_view scope,
                                   std::string_view source, double confidence) const;
  Result<std::vector<AgentFact>> latest_facts(const std::optional<std::string>& scope,
                                              std::int64_t limit) const;
  Result<bool> invalidate_fact(std::int64_t fact_id) const;

  // ---- embeddings ----
  Status upsert_edge_embedding(std::int64_t edge_id, std::string_view model,
                               std::span<const float> vector) const;
  Status upsert_fact_embedding(std::int64_t fact_id, std::string_view model,
                               std::span<const float> vector) const;
  Result<std::vector<std::pair<AgentFact, double>>> search_facts_semantic(
      std::span<const float> query, const std::optional<std::string>& scope, std::uint64_t limit) const;

 private:
  CausalStore() = default;
  static Result<CausalStore> open_pool(std::optional<std::string> path);

  std::shared_ptr<ConnPool> pool_;
  std::shared_ptr<AccessBuffer> access_buffer_;
  std::shared_ptr<EdgeTokenCache> edge_token_cache_;
  std::shared_ptr<const std::size_t> edge_token_cache_cap_;
};

// "Query failed: {}" around a database error.
Error query_error(const Error& e);

}  // namespace quorvane::store
