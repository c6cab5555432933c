// MemoryEngine: the one object behind every memory operation. It pairs a
// store handle with a fixed label, the cache of the activation graph with the
// bookkeeping kept around it, a buffer of co-occurrence pairs waiting to be
// written, and a probe that notices rows written through other connections.
//
// Shared through std::shared_ptr; every operation may be called from several
// threads at once. There is no engine-wide lock. Locks, always taken in this
// order: the build lock (only ever try-locked), the probe mutex, the graph
// mutex, the co-occurrence mutex. No store lock is held while one of these is
// taken.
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
#include <utility>
#include <vector>

#include "core/hippocampus/graph.h"
#include "core/memory/recall_types.h"
#include "core/store/store.h"

namespace quorvane::memory {

// Two node keys returned together by one recall, in the recall's order.
using CooccurrencePair = std::pair<std::string, std::string>;

// Rows written since the probe last looked.
struct GraphDelta {
  std::vector<store::CausalEdge> new_edges;                         // ascending id
  std::vector<std::pair<std::string, std::string>> invalidated_pairs;  // (from chunk, to chunk)
  std::vector<store::AgentFact> new_facts;                          // ascending id
  std::vector<std::int64_t> retired_fact_ids;
  std::int64_t read_at = 0;
  std::int64_t max_edge_id = 0;
  std::int64_t max_fact_id = 0;

  bool empty() const {
    return new_edges.empty() && invalidated_pairs.empty() && new_facts.empty() && retired_fact_ids.empty();
  }
};

// Reads the rows of `store` beyond the two high-water marks, and those
// invalidated or retired at or after `since` (Unix seconds). All or nothing.
Result<GraphDelta> read_graph_delta(const store::CausalStore& store, std::int64_t since, std::int64_t max_edge_id,
                                    std::int64_t max_fact_id);

// "PRAGMA data_version" of `conn`.
Result<std::int64_t> probe_data_version(store::Connection& conn);

class MemoryEngine {
 public:
  static constexpr std::size_t COOCCURRENCE_BUFFER_CAP = 4000;
  static constexpr std::uint64_t GRAPH_REBUILD_WRITES = 512;
  static constexpr std::int64_t GRAPH_REBUILD_AGE_SECS = 900;
  // A first build that failed is tried again at a later recall after this long.
  static constexpr std::int64_t GRAPH_RETRY_AFTER_FAILURE_SECS = 30;
  static constexpr int kWriteThroughAttempts = 4;

  // A new engine over `store`, labelled "core", "mcp-stdio" or "mcp-http".
  static std::shared_ptr<MemoryEngine> create(store::CausalStore store, std::string_view label);

  // The last release: flushes pending co-occurrence pairs, then closes the probe.
  ~MemoryEngine();
  MemoryEngine(const MemoryEngine&) = delete;
  MemoryEngine& operator=(const MemoryEngine&) = delete;

  const store::CausalStore& store() const { return store_; }
  std::string_view label() const { return label_; }

  // Starts the detached "memory-prewarm" thread that builds the graph ahead
  // of the first recall, holding its own handle of the engine. In-memory
  // engines get none. A thread that cannot start is logged and skipped.
  static void spawn_graph_prewarm(const std::shared_ptr<MemoryEngine>& engine);
  // Body of that thread.
  static void graph_prewarm_thread(std::shared_ptr<MemoryEngine> engine);

  // ---- graph cache ----
  // Builds the graph when none was ever built (or a failed first build is due a retry).
  void ensure_graph_built();
  // Rebuilds a present graph after 512 absorbed writes, or after 900 s with at least one.
  void maybe_rebuild_graph();
  // Rebuilds at once when the build lock is free and a graph is present (the
  // retrieval pipeline's answer to a seed the graph lacks).
  void rebuild_graph_now();
  bool graph_missing() const;
  bool graph_present() const;
  std::uint64_t graph_node_count() const;
  bool graph_has_node(std::string_view key) const;

  // Queues every pair of `keys` (i < j); the buffer keeps at most 4000 pairs.
  void record_cooccurrence(std::span<const std::string> keys);
  // Writes the queued pairs of chunk nodes to cooccurrence_edges.
  void flush_cooccurrence();
  std::size_t pending_cooccurrence_count() const;

  // Runs `f(graph)` under the graph mutex when a graph is built; returns
  // false (without calling f) otherwise. f may mutate the graph but must
  // not bump the generation: use mutate_graph for changes that must survive
  // a concurrent rebuild.
  template <class F>
  bool with_graph(F&& f) {
    std::lock_guard lock(graph_mu_);
    if (!graph_) return false;
    f(*graph_);
    return true;
  }

  // The write-through pattern: up to 4 attempts of { read graph_builds; lock
  // the graph; f(graph); bump graph_generation; unlock } until no rebuild
  // installed a new graph meanwhile. Does nothing when no graph is built.
  // Returns whether the last attempt found a graph.
  bool mutate_graph(const std::function<void(hippocampus::ActivationGraph&)>& f);

  // ---- write-through and catch-up ----
  // Opens the probe, builds a missing graph and applies rows written through other connections.
  void refresh_graph();
  void add_graph_edge(const store::CausalEdge& edge);
  void add_fact_node(std::int64_t id, std::string_view key, std::string_view value, double confidence,
                     std::string_view scope);
  void retire_fact_nodes(std::span<const std::int64_t> ids);
  // Switches off the live graph's edges from -> to; returns how many.
  std::uint64_t disable_graph_edges(std::string_view from_key, std::string_view to_key);
  void apply_graph_delta(const GraphDelta& delta);

  // ---- hippocampus recall ----
  // Renders the nodes that spreading activation reaches from the nodes whose
  // text contains `query`; nullopt without a usable graph or hits.
  // `direction` 0 spreads forward, anything else in reverse.
  std::optional<std::string> hippocampus_recall(std::string_view query, const std::optional<std::string>& task_tag,
                                                std::uint8_t direction, std::uint64_t limit, std::string_view detail,
                                                std::uint64_t max_tokens, std::uint8_t explain);

  // ==== retrieval pipeline and unified recall (retrieve.cc, ops/unified_recall.cc) ====
  // The graph half of recall: seeds from the token index, from embedding
  // similarity and from node texts containing `query`; spreading activation
  // from them; the facts it reached (of `scope`, when given) and the causal
  // edges (of `task_tag`) ranked by the activation of their ends, at most
  // `limit`. A time phrase in the query puts the edges of that window first.
  // Nothing when no usable graph is built or nothing is found. Never fails:
  // store, model and graph problems drop the step they hit.
  std::optional<SpreadRecall> retrieve(std::string_view query, const std::optional<std::string>& task_tag,
                                       const std::optional<std::string>& scope, std::uint64_t limit);
  // Ranked facts and causal edges with provenance: the retrieval pipeline's
  // answer, else an SQL fallback (semantic or BM25 searches, a one-hop
  // expansion over stored edges, reciprocal rank fusion) keeping at most
  // `limit` hits. Counts its hits in the metrics and writes one recall-audit
  // row. Never fails; the worst outcome is an empty result.
  UnifiedRecall unified_recall(std::string_view query, const std::optional<std::string>& task_tag,
                               const std::optional<std::string>& scope, std::uint64_t limit);

  // ==== the seventeen memory operations ====
  // Each runs synchronously on the calling thread and returns one text; none
  // fails as a value: a failure is a text beginning "❌ " (success "✅ ",
  // nothing found "📭 ", warnings "⚠️ "). An absent optional takes the
  // operation's own default. The faces (MCP tools, Python methods, command
  // line) pass these texts through unchanged.

  // Recording.
  std::string record_fact(std::string_view key, std::string_view value, std::optional<std::string_view> scope,
                          std::optional<double> confidence, std::optional<bool> replace_same_key);
  std::string record_decision(std::string_view decision, std::string_view outcome, std::string_view relation,
                              std::string_view task_tag, std::optional<std::string_view> confidence_source,
                              std::optional<std::string_view> context,
                              const std::optional<std::vector<std::int64_t>>& influenced_by);
  std::string remember(std::string_view messages, std::optional<std::string_view> date);
  std::string prediction_report();

  // Search and trace.
  std::string search_facts(std::optional<std::string_view> query, std::optional<std::string_view> scope,
                           std::optional<std::uint64_t> limit);
  std::string search_causal(std::optional<std::string_view> task_tag, std::optional<std::string_view> query,
                            std::optional<std::uint64_t> limit, std::optional<std::string_view> detail_level,
                            std::optional<std::uint64_t> max_tokens, std::optional<bool> explain);
  std::string search_memory(std::string_view query, std::optional<std::string_view> task_tag,
                            std::optional<std::string_view> scope, std::optional<std::uint64_t> limit,
                            std::optional<std::string_view> detail_level, std::optional<std::uint64_t> max_tokens,
                            std::optional<bool> explain);
  std::string trace_cause(std::string_view outcome_description);
  // The next three read the store alone (no graph cache).
  static std::string trace_cause_chain(const store::CausalStore& store, std::string_view outcome_description,
                                       std::optional<std::uint64_t> max_depth, std::optional<double> min_confidence,
                                       std::optional<std::uint64_t> limit);
  static std::string search_patterns(const store::CausalStore& store, std::optional<std::string_view> query,
                                     std::optional<std::string_view> task_tag, std::optional<std::uint64_t> limit);
  static std::string causal_directory(const store::CausalStore& store, std::optional<std::uint64_t> limit);

  // Causal analysis.
  std::string intervention_query(std::string_view action, std::optional<std::string_view> task_tag,
                                 std::optional<std::uint64_t> max_depth, std::optional<std::uint64_t> limit);
  std::string counterfactual_query(std::string_view decision, std::string_view alternative,
                                   std::optional<std::string_view> task_tag, std::uint64_t limit);
  std::string invalidate_decision(std::int64_t edge_id, std::optional<std::string_view> reason);
  std::string invalidate_pattern(std::int64_t edge_id, std::optional<std::string_view> reason);
  std::string resolve_updates(std::optional<std::uint64_t> limit, std::optional<bool> apply);
  std::string reconstruct_lesson(std::string_view query, std::optional<std::uint64_t> max_edges,
                                 std::optional<std::uint64_t> calibrate);

  // ---- counters ----
  std::uint64_t graph_builds() const { return graph_builds_.load(); }
  std::uint64_t graph_generation() const { return graph_generation_.load(); }
  std::uint64_t writes_since_build() const { return writes_since_build_.load(); }
  std::int64_t last_build_at() const { return last_build_at_.load(); }
  // Called by the memory core's writes (one per write).
  void note_write(std::uint64_t n = 1) { writes_since_build_.fetch_add(n); }
  bool probe_open() const;

  // Test hook: called by every rebuild right before the graph load.
  void set_before_load_hook_for_testing(std::function<void()> hook) { before_load_hook_ = std::move(hook); }

 private:
  MemoryEngine(store::CausalStore store, std::string_view label) : store_(std::move(store)), label_(label) {}

  // High-water marks and time of the snapshot the installed graph was read from.
  struct SnapshotMarks {
    std::int64_t max_edge_id = 0;
    std::int64_t max_fact_id = 0;
    std::int64_t load_time = 0;
  };
  struct DeltaProbe {
    std::int64_t data_version = 0;
    std::int64_t max_edge_id = 0;
    std::int64_t max_fact_id = 0;
    std::int64_t last_delta_at = 0;
    store::Connection conn;
  };
  enum class SlotState { kNeverBuilt, kBuildFailed, kBuilt };

  void rebuild_graph();  // caller holds build_lock_
  bool build_due() const;
  void open_probe_if_needed();
  void catch_up();
  void warn(std::string_view message, std::string_view error) const;

  store::CausalStore store_;
  std::string_view label_;

  mutable std::mutex graph_mu_;
  SlotState slot_state_ = SlotState::kNeverBuilt;
  std::optional<hippocampus::ActivationGraph> graph_;
  SnapshotMarks graph_marks_;
  std::int64_t build_failed_at_ = 0;

  std::atomic<std::uint64_t> graph_builds_{0};
  std::atomic<std::uint64_t> graph_generation_{0};
  std::atomic<std::uint64_t> writes_since_build_{0};
  std::atomic<std::int64_t> last_build_at_{0};
  std::mutex build_lock_;

  mutable std::mutex cooccurrence_mu_;
  std::vector<CooccurrencePair> cooccurrence_pending_;

  mutable std::mutex probe_mu_;
  std::optional<DeltaProbe> delta_probe_;

  std::function<void()> before_load_hook_;
};

// Provenance of a spread result: "[seed]" at hop 0, "[spread hop={} via
// {}←\"{}\"]" with relation and predecessor text, else "[spread hop={}]".
std::string spread_provenance_tag(std::uint8_t hop, std::optional<std::string_view> relation,
                                  std::optional<std::string_view> predecessor);

}  // namespace quorvane::memory
