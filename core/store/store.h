// CausalStore: the handle through which everything reaches the SQLite
// database of one memory (its connection pool is in pool.h).
//
// A CausalStore is cheap to copy: copies share the pool, the pending
// access-count bumps and the edge token cache. It is safe to use from any
// thread; each checkout (`conn()`) hands one connection to one thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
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

#include "core/store/decisions.h"
#include "core/store/distilled.h"
#include "core/store/sqlite/pool.h"
#include "core/store/records.h"
#include "core/store/sqlite/sqlite.h"
#include "core/util/error.h"

namespace quorvane::store {

// Process-wide sequence that numbers new chunk ids; shared by every store.
extern std::atomic<std::uint64_t> CHUNK_SEQ;

// Raises CHUNK_SEQ to at least `target` (atomic maximum).
void raise_chunk_seq(std::uint64_t target);

// Waits until every file store opened so far in this process has seeded
// CHUNK_SEQ. Opening a file counts its structured chunks on a thread of its
// own (a scan of every chunk id: tens of milliseconds at 100k rows), so the
// open and the first searches do not wait for it; whatever numbers a chunk
// waits for it first.
void wait_for_chunk_seq_seeds();

class ChunkCache;       // core/store/index/chunk_cache.h
class Bm25DocCache;     // core/store/index/bm25_docs.h
class ContentWatch;     // core/store/index/content_generation.h
class VectorMirror;     // core/store/index/vector_mirror.h
struct RecallAuditRow;  // core/store/audit.h

// Per-edge token lists filled by the semantic edge search's entity boost.
struct EdgeTokenCache {
  std::mutex mu;
  std::unordered_map<std::int64_t, std::shared_ptr<const std::vector<std::string>>> map;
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
  // Checks out a connection for writes and holds the pool's write gate until
  // the handle goes away (GatedConn), writing the pending access-count bumps
  // first, under the gate. Every write of a memory operation goes through
  // one, so that the writers of this process queue at the gate in order.
  Result<GatedConn> write_conn() const;
  // Checks out a connection and leaves the pending bumps where they are: for
  // the reads of a recall, which ends with a batched write (its audit row)
  // that writes them. Every commit makes the process's other connections
  // drop their page caches, so one commit per recall is cheaper than two.
  Result<PooledConn> read_conn() const;

  // Remembers edges a read path returned; their access counts are raised at
  // the next checkout.
  void record_access(std::span<const std::int64_t> edge_ids) const;

  // Runs `write` in the pool's next batched write (BatchedWrites). The batch
  // is a checkout: it writes the pending access-count bumps first, in its
  // own transaction, where a checkout would commit them separately.
  Status batched_write(const std::function<Status(Connection&)>& write) const;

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
  struct InfluencedDecision {
    std::int64_t edge_id;
    std::string decision_text;
    std::string outcome_text;
  };
  Result<std::vector<InfluencedDecision>> influenced_decisions(std::int64_t edge_id) const;
  Result<std::int64_t> count_edges() const;
  Result<std::int64_t> count_chunks() const;

  // ---- facts ----
  // Records (key, value, scope) with its confidence (clamped to [0, 1]) and
  // source, reviving and refreshing it when already stored, and indexes
  // "key value" under "fact:{id}"; all in one transaction. Returns the id.
  Result<std::int64_t> upsert_fact(std::string_view key, std::string_view value, std::string_view scope,
                                   std::string_view source, double confidence) const;
  // The same write, then every other live value of the key and scope
  // retired (valid_to = now, superseded_by = the fact's id), all in one
  // transaction. Returns the fact's id and the ids it retired.
  struct ReplacedFact {
    std::int64_t id = 0;
    std::vector<std::int64_t> retired;
  };
  Result<ReplacedFact> replace_fact(std::string_view key, std::string_view value, std::string_view scope,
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

  // ========================================================================
  // Write paths, lexical search, edge analysis and the smaller record tables.
  // Each operation checks out one connection for its whole run unless it
  // takes the caller's; errors are store errors.
  // ========================================================================

  // ---- chunks (chunks.cc) ----
  // Stores `text` as a chunk on the caller's connection and indexes its
  // tokens; returns the chunk id. A chunk with exactly this text is reused
  // (the one created first). Otherwise the id is the first character of
  // `id_hint` ("c" when empty), `created_at` and a fresh sequence number;
  // stored chunks of 20+ characters whose SimHash lies within two bits of
  // this text's each get a "chunk reuse: near-duplicate of {id} ..." line on
  // stderr. Opens no transaction of its own.
  Result<std::string> insert_chunk(Connection& conn, std::string_view text, std::int64_t created_at,
                                   std::string_view id_hint) const;
  // The mirror behind insert_chunk's lookups, shared by copies of this handle.
  ChunkCache& chunk_cache() const { return *chunk_cache_; }
  Bm25DocCache& bm25_docs() const { return *bm25_docs_; }
  // What tells the caches that mirrored rows changed (core/store/index/content_generation.h).
  ContentWatch& content_watch() const { return *content_watch_; }
  // The in-memory copy of the stored vectors the semantic searches score,
  // shared by copies of this handle.
  VectorMirror& vector_mirror() const { return *vector_mirror_; }

  // ---- lexical search (lexical_search.cc) ----
  // Live facts (of `scope`) ranked by BM25 over "key value", among the facts
  // that share an index token with the query; at most `limit`, best first.
  // A query without tokens gives latest_facts(scope, limit).
  Result<std::vector<AgentFact>> search_facts_bm25(std::string_view query, const std::optional<std::string>& scope,
                                                   std::uint64_t limit) const;
  // Live edges (of `task_tag`) ranked by BM25 over "decision outcome", with
  // their scores; at most `limit`, best first. A query without tokens gives
  // the most confident live edges with score 0. Queues no access bumps: the
  // callers bump the edges they hand on.
  Result<std::vector<std::pair<CausalEdge, double>>> search_causal_bm25(const std::optional<std::string>& task_tag,
                                                                        std::string_view query,
                                                                        std::uint64_t limit) const;
  // The two searches above with the query's tokens given (tokenize, camelCase
  // parts included), for callers that have them already.
  Result<std::vector<AgentFact>> search_facts_bm25_tokens(const std::vector<std::string>& tokens,
                                                          const std::optional<std::string>& scope,
                                                          std::uint64_t limit) const;
  Result<std::vector<std::pair<CausalEdge, double>>> search_causal_bm25_tokens(
      const std::optional<std::string>& task_tag, const std::vector<std::string>& tokens, std::uint64_t limit) const;
  // Live edges (of `task_tag`) whose decision or outcome text is LIKE
  // "%query%" (ASCII case ignored; % and _ in the query are wildcards), most
  // confident first, no limit. Queues every returned edge for an access bump.
  Result<std::vector<CausalEdge>> search_causal_keyword(const std::optional<std::string>& task_tag,
                                                        const std::optional<std::string>& query) const;
  // The same match, cut to a page: how many live edges match in all, and the
  // first `limit` of them, most confident first (then by id). Only the edges
  // of the page are queued for an access bump. Count and page are read in
  // one snapshot.
  struct KeywordPage {
    std::uint64_t total = 0;
    std::vector<CausalEdge> edges;
  };
  Result<KeywordPage> search_causal_keyword_page(const std::optional<std::string>& task_tag,
                                                 const std::optional<std::string>& query, std::uint64_t limit) const;

  // ---- decisions (decisions.cc) ----
  // Writes the decision and outcome chunks and one causal edge, in one
  // transaction. A positive outcome closes the live edges of the same
  // decision text whose outcome was negative; a context pairs the edge with
  // up to 10 live edges of other decisions recorded in the same context
  // (decision_forks). An invalid relation or polarity is refused before
  // anything is written.
  Result<RecordedDecision> record_decision_full(const DecisionInput& input) const;

  // ---- distilled items (distilled_writes.cc) ----
  // Writes one distilled item ("[date] text" as a lesson chunk with a self
  // edge, or decision -> outcome for a causal item) and closes the older
  // live edges it supersedes, writing a "Cancelled/superseded" note for
  // each; all in one transaction. An item whose dated text is already stored
  // as a distilled chunk is not written again (`reused`).
  Result<DistilledWrite> apply_distilled(const DistilledItem& item) const;
  // A "distill:{event_time}:{seq}" chunk holding `text`, indexed, with a
  // 'caused' self edge of `confidence`; returns (chunk id, edge id).
  static Result<std::pair<std::string, std::int64_t>> insert_distilled_lesson(Connection& conn,
                                                                              std::string_view text,
                                                                              std::int64_t event_time,
                                                                              std::int64_t now, double confidence);

  // ---- meta edges and edge maintenance (meta_edges.cc, edge_maintenance.cc) ----
  // Refreshes the live (from, to, relation) meta edge or inserts one; returns
  // its id. `strata` is stored as a compact JSON array with its length.
  Result<std::int64_t> upsert_meta_edge(std::string_view from_id, std::string_view to_id, std::string_view relation,
                                        std::string_view pattern, double confidence,
                                        const std::optional<std::vector<std::string>>& strata,
                                        std::optional<bool> confounded, std::optional<bool> simpson) const;
  // Live meta edges whose end chunks exist, highest confidence first.
  Result<std::vector<MetaEdge>> search_meta_edges(const std::optional<std::string>& query,
                                                  const std::optional<std::string>& task_tag,
                                                  std::int64_t limit) const;
  // Pairs of live edges on one decision chunk with different outcome texts,
  // newest new edge (by event time) first.
  Result<std::vector<SupersededPair>> superseded_pairs(std::int64_t limit) const;
  // The live edges with a stored vector whose decision text is not
  // `decision`, each handed to `visit` in the order the database returns
  // them, on the caller's connection; `visit` returns false to stop. A row
  // that cannot be read ends the walk with its error (embedded_edges.cc).
  struct EmbeddedEdge {
    std::int64_t id = 0;
    std::string outcome;
    std::optional<std::string> outcome_polarity;
    std::vector<std::uint8_t> vector;  // as stored
  };
  static Status scan_embedded_edges_except(Connection& conn, std::string_view decision,
                                           const std::function<bool(const EmbeddedEdge&)>& visit);
  // Closes edge `edge_id` at `now` on the caller's connection unless it is
  // closed already; true when this call closed it.
  static Result<bool> close_live_edge(Connection& conn, std::int64_t edge_id, std::int64_t now);
  // Close a live edge / meta edge; false when the id names none.
  Result<bool> invalidate_edge(std::int64_t edge_id) const;
  Result<bool> invalidate_meta_edge(std::int64_t meta_edge_id) const;
  Status set_bias_flag(std::int64_t edge_id, std::string_view flag) const;
  Status mark_session_distilled(std::int64_t session_id) const;

  // ---- edge analysis (analysis.cc) ----
  // Task tags with at least `min_count` counted outcomes of which a share of
  // at least `min_share` has one polarity; highest share first.
  Result<std::vector<PolaritySkewRow>> live_edges_by_task_tag(std::uint64_t min_count, double min_share) const;
  // The drift of the mean confidence of the `window` newest live edges from
  // that of the older ones, when |drift| >= threshold.
  Result<std::optional<ConfidenceDrift>> edge_confidence_stats(std::int64_t window, double threshold) const;
  // Decision texts recorded at least `min_count` times with counted outcomes
  // of one polarity only; highest count first.
  Result<std::vector<UniformRepeatRow>> live_edges_with_texts(std::uint64_t min_count) const;

  // ---- recall audit, predictions, forks, session logs (audit.cc, predictions.cc, sessions.cc) ----
  // The newest `limit` recall_audit rows, newest first.
  Result<std::vector<RecallAuditRow>> recall_audit_rows(std::int64_t limit) const;
  Result<PredictionStats> prediction_stats() const;
  // Statements of resolving the predictions about one decision, on the
  // caller's connection (prediction_resolution.cc).
  struct PredictionChoice {
    std::int64_t id = 0;
    std::string verdict;
    std::string option_a;
    std::string option_b;
  };
  // The unresolved predictions whose option_a or option_b is exactly `decision`.
  static Result<std::vector<PredictionChoice>> pending_predictions_naming(Connection& conn,
                                                                          std::string_view decision);
  // Marks prediction `id` resolved at `now` with the option taken, the
  // outcome's polarity and the score (NULL when absent), unless it is
  // resolved already; true when this call resolved it.
  static Result<bool> resolve_prediction(Connection& conn, std::int64_t id, std::int64_t now, std::string_view option,
                                         std::string_view polarity, std::optional<std::int64_t> correct);
  // The newest `limit` unresolved predictions.
  Result<std::vector<PendingPredictionRow>> pending_predictions(std::int64_t limit) const;
  // Forks of live edges that involve any of `edge_ids`, each once, in no
  // particular order.
  Result<std::vector<DecisionForkRow>> decision_forks(std::span<const std::int64_t> edge_ids) const;
  // Adds one turn; an existing id is left unchanged (no error).
  Status insert_session_turn(const SessionLogTurn& turn) const;
  // (speaker, text) of the session's turns by turn index.
  Result<std::vector<std::pair<std::string, std::string>>> session_transcript(std::int64_t session_id) const;

 private:
  // Takes the pending access-count bumps out of the buffer.
  std::unordered_set<std::int64_t> take_pending_access() const;
  struct AccessBuffer;  // ids of edges returned by read paths since the last checkout
  struct SequenceSeed;  // the thread seeding CHUNK_SEQ at open, joined with the last copy

  CausalStore() = default;
  static Result<CausalStore> open_pool(std::optional<std::string> path);
  // Seeds CHUNK_SEQ from a connection of `pool` on a thread of its own; the
  // returned holder joins it. Without a thread to spare, seeds at once.
  static std::shared_ptr<SequenceSeed> start_sequence_seed(std::shared_ptr<ConnPool> pool);

  // search_causal_keyword_page without the access bumps.
  Result<KeywordPage> keyword_page(const std::optional<std::string>& task_tag,
                                   const std::optional<std::string>& query, std::uint64_t limit) const;

  std::shared_ptr<ConnPool> pool_;
  std::shared_ptr<AccessBuffer> access_buffer_;
  std::shared_ptr<EdgeTokenCache> edge_token_cache_;
  std::shared_ptr<const std::size_t> edge_token_cache_cap_;
  std::shared_ptr<ContentWatch> content_watch_;
  std::shared_ptr<ChunkCache> chunk_cache_;
  std::shared_ptr<Bm25DocCache> bm25_docs_;
  std::shared_ptr<VectorMirror> vector_mirror_;
  std::shared_ptr<SequenceSeed> sequence_seed_;
};

// "Query failed: {}" around a database error.
Error query_error(const Error& e);

}  // namespace quorvane::store
