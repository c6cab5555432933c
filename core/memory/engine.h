// MemoryEngine: the one object behind every memory operation. It pairs a
// store handle with a fixed label and the cache of the activation graph
// (core/hippocampus/graph_cache.h: builds, catch-up, write-through and the
// co-occurrence buffer); recall runs in core/retrieval/ over the two.
//
// Shared through std::shared_ptr; every operation may be called from several
// threads at once. There is no engine-wide lock; the graph cache's header
// gives its lock order. No store lock is held while one of its locks is
// taken.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/hippocampus/graph_cache.h"
#include "core/memory/requests.h"
#include "core/retrieval/hippocampus_recall.h"
#include "core/retrieval/recall_types.h"
#include "core/store/store.h"

namespace quorvane::memory {

// The recall types the operations work with (core/retrieval/).
using retrieval::HippocampusRecallOptions;
using retrieval::SpreadRecall;
using retrieval::UnifiedRecall;

class MemoryEngine {
 public:
  // A new engine over `store`, labelled "core", "mcp-stdio" or "mcp-http".
  static std::shared_ptr<MemoryEngine> create(store::CausalStore store, std::string_view label);

  // The last release: the graph cache flushes its pending co-occurrence
  // pairs and closes its probe; the store handle goes last.
  ~MemoryEngine() = default;
  MemoryEngine(const MemoryEngine&) = delete;
  MemoryEngine& operator=(const MemoryEngine&) = delete;

  const store::CausalStore& store() const { return store_; }
  std::string_view label() const { return label_; }

  // The live activation graph of this engine's database: builds and
  // rebuilds, catch-up with other writers, the write-through of this
  // engine's writes (add_graph_edge, add_fact_node, retire_fact_nodes,
  // disable_graph_edges) and the co-occurrence buffer.
  hippocampus::GraphCache& graph_cache() { return graph_cache_; }
  const hippocampus::GraphCache& graph_cache() const { return graph_cache_; }
  // Called by the memory core's writes (one per write); counts towards the
  // next graph rebuild.
  void note_write(std::uint64_t n = 1) { graph_cache_.note_write(n); }

  // Starts the detached "memory-prewarm" thread that builds the graph ahead
  // of the first recall (and, on a thread of its own, loads the store's BM25
  // statistics), holding its own handle of the engine. In-memory
  // engines get none. A thread that cannot start is logged and skipped.
  static void spawn_graph_prewarm(const std::shared_ptr<MemoryEngine>& engine);
  // Body of that thread.
  static void graph_prewarm_thread(std::shared_ptr<MemoryEngine> engine);

  // ---- recall (core/retrieval/) ----
  // Graph-only recall rendered as a numbered text list:
  // retrieval::hippocampus_recall over this engine's graph cache. Nothing
  // without a usable graph or hits; callers then fall back to SQL.
  std::optional<std::string> hippocampus_recall(const HippocampusRecallOptions& options);
  // The graph half of recall: retrieval::retrieve over this engine's store
  // and graph cache. Nothing without a usable graph or hits.
  std::optional<SpreadRecall> retrieve(std::string_view query, const std::optional<std::string>& task_tag,
                                       const std::optional<std::string>& scope, std::uint64_t limit);
  // Ranked facts and causal edges with provenance (retrieve, else the SQL
  // fallback): retrieval::unified_recall, its audit row labelled with this
  // engine's label. Never fails; the worst outcome is an empty result.
  UnifiedRecall unified_recall(std::string_view query, const std::optional<std::string>& task_tag,
                               const std::optional<std::string>& scope, std::uint64_t limit);

  // ==== the seventeen memory operations ====
  // Each runs synchronously on the calling thread and returns one text; none
  // fails as a value: a failure is a text beginning "❌ " (success "✅ ",
  // nothing found "📭 ", warnings "⚠️ "). Each takes its request record
  // (core/memory/requests.h), whose members hold the defaults. The faces
  // (MCP tools, Python methods, command line) fill the records through the
  // field table (core/memory/operation_table.h) and pass these texts
  // through unchanged.

  // Recording.
  std::string record_fact(const RecordFactRequest& request);
  std::string record_decision(const RecordDecisionRequest& request);
  std::string remember(const RememberRequest& request);
  std::string prediction_report(const PredictionReportRequest& request = {});

  // Search and trace.
  std::string search_facts(const SearchFactsRequest& request);
  std::string search_causal(const SearchCausalRequest& request);
  std::string search_memory(const SearchMemoryRequest& request);
  std::string trace_cause(const TraceCauseRequest& request);
  // The next three read the store alone (no graph cache).
  static std::string trace_cause_chain(const store::CausalStore& store, const TraceCauseChainRequest& request);
  static std::string search_patterns(const store::CausalStore& store, const SearchPatternsRequest& request);
  static std::string causal_directory(const store::CausalStore& store, const CausalDirectoryRequest& request);

  // Causal analysis.
  std::string intervention_query(const InterventionQueryRequest& request);
  std::string counterfactual_query(const CounterfactualQueryRequest& request);
  std::string invalidate_decision(const InvalidateDecisionRequest& request);
  std::string invalidate_pattern(const InvalidatePatternRequest& request);
  std::string resolve_updates(const ResolveUpdatesRequest& request);
  std::string reconstruct_lesson(const ReconstructLessonRequest& request);

 private:
  MemoryEngine(store::CausalStore store, std::string_view label)
      : store_(std::move(store)), label_(label), graph_cache_(store_, label_) {}

  store::CausalStore store_;
  std::string_view label_;
  hippocampus::GraphCache graph_cache_;
};

}  // namespace quorvane::memory
