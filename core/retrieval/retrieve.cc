// The retrieval pipeline, step by step (retrieve_steps.h).
#include "core/retrieval/retrieve.h"

#include "core/hippocampus/graph_cache.h"
#include "core/retrieval/retrieve_steps.h"
#include "core/store/store.h"

namespace quorvane::retrieval {

std::optional<SpreadRecall> retrieve(const store::CausalStore& store, hippocampus::GraphCache& graph,
                                     std::string_view query, const std::optional<std::string>& task_tag,
                                     const std::optional<std::string>& scope, std::uint64_t limit,
                                     std::uint64_t max_facts) {
  return retrieve(store, graph, ParsedQuery(query), task_tag, scope, limit, max_facts);
}

std::optional<SpreadRecall> retrieve(const store::CausalStore& store, hippocampus::GraphCache& graph,
                                     const ParsedQuery& query, const std::optional<std::string>& task_tag,
                                     const std::optional<std::string>& scope, std::uint64_t limit,
                                     std::uint64_t max_facts) {
  // 1. Freshness.
  graph.refresh_graph();
  graph.maybe_rebuild_graph();

  // 2. Seeds.
  std::vector<RecallSeed> seeds = gather_seeds(store, query, task_tag, scope);

  // 3. A seed the graph lacks was written after the build: rebuild now,
  // unless another thread is building already.
  {
    std::vector<std::string_view> keys;
    keys.reserve(seeds.size());
    for (const RecallSeed& s : seeds) keys.push_back(s.id);
    graph.rebuild_graph_if_lacking(keys);
  }

  // 4. Spread from the seeds and the nodes whose text holds the query.
  std::optional<Activation> activation = spread_from_seeds(graph, query.text, task_tag, seeds);
  if (!activation) return std::nullopt;

  // 5. Keys returned together strengthen their co-occurrence.
  graph.record_cooccurrence(activation->keys);

  // 6. Fact hits and edge hits.
  SpreadRecall out;
  out.activated_nodes = activation->activated_nodes;
  out.max_hop = activation->max_hop;
  out.facts = fact_hits(store, *activation, scope, max_facts);
  out.edges = edge_hits(store, *activation, query.text, task_tag, limit);

  // 7. Nothing found: the caller falls back.
  if (out.facts.empty() && out.edges.empty()) return std::nullopt;
  out.seeds = std::move(seeds);
  return out;
}

}  // namespace quorvane::retrieval
