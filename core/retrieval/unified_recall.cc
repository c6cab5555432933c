/*
 * Answers a recall query with ranked facts and causal edges. `unified_recall` parses the query
 * once and runs the spreading retrieval. If that yields a result, `recall_from_spread` turns its
 * hits into ranked lists with provenance tags and per-hop counts. Otherwise `recall_by_fallback`
 * searches semantically when a query embedding exists, or with BM25, then widens the found edges
 * by `one_hop_expansion` and merges the lists by reciprocal rank fusion. Both paths key `explain`
 * entries as "fact:<id>" and "causal:<id>" and record per-result metrics, and `unified_recall`
 * then writes an audit row with the latency.
 */
#include "core/retrieval/unified_recall.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <unordered_set>

#include "core/embed/cached.h"
#include "core/observability/metrics.h"
#include "core/retrieval/edge_search.h"
#include "core/retrieval/fusion.h"
#include "core/retrieval/provenance.h"
#include "core/retrieval/recall_audit.h"
#include "core/retrieval/retrieve.h"
#include "core/store/recall_reads.h"
#include "core/store/store.h"

namespace quorvane::retrieval {
namespace {

constexpr std::string_view kLayerFacts = "facts";
constexpr std::string_view kLayerCausal = "causal";

// Hop 0 is a direct match and is labelled "seed"; any other hop is "spread". The label is passed
// to the result metrics.
std::string_view hit_source(std::uint8_t hop) { return hop == 0 ? "seed" : "spread"; }

// The view points into the optional's string, so it is only valid while that string lives.
std::optional<std::string_view> as_view(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  return std::string_view(*s);
}

// Keeps first-seen order. `seen` belongs to the caller, so it can be cleared between frontiers.
void append_unique(std::vector<std::string>& out, std::unordered_set<std::string>& seen, const std::string& id) {
  if (seen.insert(id).second) out.push_back(id);
}

// Two rings around the primary edges. First the live edges near the node ids at both ends of the
// primary edges. Then the distilled edges near the ends of those, leaving out primary and
// first-ring ids. The first ring is kept whole and the second only where it overlaps the query
// terms. Each ring is sorted by overlap, then confidence, and the near ring goes first. Store
// errors propagate through `QV_ASSIGN`.
Result<std::vector<store::CausalEdge>> expand(const store::CausalStore& store, const ParsedQuery& query,
                                              std::span<const std::int64_t> primary_ids, std::uint64_t pool) {
  const std::vector<std::string>& terms = query.tokens;
  // The pooled connection is held until return and serves every read below.
  QV_ASSIGN(store::PooledConn conn, store.conn());
  store::Connection& db = conn.get();

  // Both ends of the primary edges that are still live.
  std::vector<std::string> frontier;
  std::unordered_set<std::string> seen;
  {
    QV_ASSIGN(auto ends, store::live_edge_ends(db, primary_ids));
    for (const auto& [from, to] : ends) {
      append_unique(frontier, seen, from);
      append_unique(frontier, seen, to);
    }
  }
  // With no live ends there is nothing to expand from. No further queries run and no access is
  // recorded.
  if (frontier.empty()) return std::vector<store::CausalEdge>{};

  QV_ASSIGN(std::vector<store::CausalEdge> one_hop,
            store::live_edges_near(db, primary_ids, frontier, /*distilled_only=*/false));

  std::vector<store::CausalEdge> distilled;
  std::vector<std::string> second;
  // `seen` is cleared so the second frontier can again include nodes already in the first.
  seen.clear();
  for (const store::CausalEdge& e : one_hop) {
    append_unique(second, seen, e.from_id);
    append_unique(second, seen, e.to_id);
  }
  // When the first ring is empty, `distilled` stays empty.
  if (!second.empty()) {
    std::vector<std::int64_t> excluded(primary_ids.begin(), primary_ids.end());
    for (const store::CausalEdge& e : one_hop) excluded.push_back(e.id);
    QV_ASSIGN(distilled, store::live_edges_near(db, excluded, second, /*distilled_only=*/true));
  }

  std::vector<OverlapEdge> near = key_by_query_overlap(std::move(one_hop), terms);
  sort_by_overlap_then_confidence(near);
  std::vector<OverlapEdge> far = key_by_query_overlap(retain_query_overlap(std::move(distilled), terms), terms);
  sort_by_overlap_then_confidence(far);
  std::vector<store::CausalEdge> out;
  append_unkeyed_edges(out, std::move(near));
  append_unkeyed_edges(out, std::move(far));
  // The cut comes after near-before-far ordering, so far edges are dropped first when `pool` is
  // exceeded.
  if (out.size() > pool) out.resize(static_cast<std::size_t>(pool));
  std::vector<std::int64_t> ids;
  ids.reserve(out.size());
  for (const store::CausalEdge& e : out) ids.push_back(e.id);
  // Only the edges actually returned are marked as accessed.
  store.record_access(ids);
  return out;
}

// Strips the scores and keeps the items in their ranked order.
template <class T>
std::vector<T> drop_scores(std::vector<std::pair<T, double>> scored) {
  std::vector<T> out;
  out.reserve(scored.size());
  for (auto& [item, score] : scored) out.push_back(std::move(item));
  return out;
}

}  // namespace

// Twice `limit`, held at the `uint64_t` maximum instead of wrapping, and never below 10. For
// example, limits 0 and 3 give 10, 8 gives 16, and anything above half the maximum gives the
// maximum.
std::uint64_t fallback_pool_size(std::uint64_t limit) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t doubled = limit > kMax / 2 ? kMax : 2 * limit;
  return std::max<std::uint64_t>(doubled, 10);
}

// Parses the query text, then delegates to the `ParsedQuery` overload.
std::vector<store::CausalEdge> one_hop_expansion(const store::CausalStore& store, std::string_view query,
                                                 std::span<const std::int64_t> primary_ids, std::uint64_t pool) {
  return one_hop_expansion(store, ParsedQuery(query), primary_ids, pool);
}

// Any store error yields an empty list. The fallback then goes on with the primary edges alone.
std::vector<store::CausalEdge> one_hop_expansion(const store::CausalStore& store, const ParsedQuery& query,
                                                 std::span<const std::int64_t> primary_ids, std::uint64_t pool) {
  auto edges = expand(store, query, primary_ids, pool);
  if (!edges.ok()) return {};
  return std::move(*edges);
}

// Ranks come from one counter that runs through the facts and then the edges. With two facts and
// one edge, the edge gets rank 3. `hop_counts` starts with `max_hop + 1` zeros and grows if a hit
// reports a deeper hop.
UnifiedRecall recall_from_spread(SpreadRecall spread) {
  UnifiedRecall out;
  out.mode = kModeSpread;
  out.hop_counts.assign(static_cast<std::size_t>(spread.max_hop) + 1, 0);
  auto count_hop = [&](std::uint8_t hop) {
    if (hop >= out.hop_counts.size()) out.hop_counts.resize(static_cast<std::size_t>(hop) + 1, 0);
    ++out.hop_counts[hop];
  };
  std::uint64_t rank = 0;
  out.facts.reserve(spread.facts.size());
  for (FactHit& hit : spread.facts) {
    out.explain.insert_or_assign(fmt::format("fact:{}", hit.fact.id),
                                 spread_provenance_tag(hit.hop, hit.via_relation, as_view(hit.via_text)));
    count_hop(hit.hop);
    metrics::record_recall_results(kLayerFacts, hit_source(hit.hop));
    out.facts.push_back({++rank, std::move(hit.fact)});
  }
  out.edges.reserve(spread.edges.size());
  for (EdgeHit& hit : spread.edges) {
    out.explain.insert_or_assign(fmt::format("causal:{}", hit.edge.id),
                                 spread_provenance_tag(hit.hop, hit.via_relation, as_view(hit.via_text)));
    count_hop(hit.hop);
    metrics::record_recall_results(kLayerCausal, hit_source(hit.hop));
    out.edges.push_back({++rank, std::move(hit.edge)});
  }
  // `activated_nodes` and `max_hop` are copied, not moved, so reading them after the metric call
  // is fine.
  metrics::observe_activated_nodes(spread.activated_nodes);
  out.seeds = std::move(spread.seeds);
  out.activated_nodes = spread.activated_nodes;
  out.max_hop = spread.max_hop;
  return out;
}

UnifiedRecall recall_by_fallback(const store::CausalStore& store, std::string_view query,
                                 const std::optional<std::string>& task_tag, const std::optional<std::string>& scope,
                                 std::uint64_t limit) {
  return recall_by_fallback(store, ParsedQuery(query), task_tag, scope, limit);
}

// Facts and edges each fall back to BM25 on their own, when their semantic search fails or finds
// nothing. The mode stays BM25 only if both fell back, or if there was no embedding. Otherwise it
// is semantic.
UnifiedRecall recall_by_fallback(const store::CausalStore& store, const ParsedQuery& query,
                                 const std::optional<std::string>& task_tag, const std::optional<std::string>& scope,
                                 std::uint64_t limit) {
  const std::uint64_t pool = fallback_pool_size(limit);
  UnifiedRecall out;
  out.mode = kModeBm25;

  // Search errors are dropped: the list is empty.
  auto bm25_facts = [&] {
    auto r = store.search_facts_bm25_tokens(query.tokens, scope, pool);
    return r.ok() ? std::move(*r) : std::vector<store::AgentFact>{};
  };
  auto bm25_edges = [&] {
    auto r = search_edges_bm25(store, task_tag, query, pool);
    return r.ok() ? std::move(*r) : std::vector<store::CausalEdge>{};
  };

  std::vector<store::AgentFact> facts;
  std::vector<store::CausalEdge> edges;
  auto vec = embed::embed_query(query.text);
  // An embedding call can succeed without producing a vector; that case also takes the BM25 path.
  if (vec.ok() && vec->has_value()) {
    const std::vector<float>& qv = **vec;
    bool facts_lexical = false;
    bool edges_lexical = false;
    if (auto r = store.search_facts_semantic(qv, scope, pool); r.ok() && !r->empty()) {
      facts = drop_scores(std::move(*r));
    } else {
      facts = bm25_facts();
      facts_lexical = true;
    }
    if (auto r = search_edges_semantic(store, qv, query, task_tag, pool); r.ok() && !r->empty()) {
      edges = drop_scores(std::move(*r));
    } else {
      edges = bm25_edges();
      edges_lexical = true;
    }
    out.mode = facts_lexical && edges_lexical ? kModeBm25 : kModeSemantic;
  } else {
    facts = bm25_facts();
    edges = bm25_edges();
  }

  if (!facts.empty() || !edges.empty()) {
    // List 0 holds the facts, list 1 the primary edges and list 2 the expansion edges. Each edge
    // id sits in one list only, because expansion edges already found as primaries are skipped.
    std::vector<std::string> lists[3];
    for (const store::AgentFact& f : facts) lists[0].push_back(fmt::format("fact:{}", f.id));
    EdgeMap by_id;
    std::vector<std::int64_t> primary_ids;
    primary_ids.reserve(edges.size());
    for (store::CausalEdge& e : edges) {
      const std::int64_t id = e.id;
      lists[1].push_back(fmt::format("causal:{}", id));
      primary_ids.push_back(id);
      edge_map_insert(by_id, id, std::move(e));
    }
    if (!primary_ids.empty()) {
      // Expansion is seeded only from the primary edges, and it uses the same `pool` as the
      // searches.
      for (store::CausalEdge& e : one_hop_expansion(store, query, primary_ids, pool)) {
        const std::int64_t id = e.id;
        if (by_id.contains(id)) continue;
        lists[2].push_back(fmt::format("causal:{}", id));
        edge_map_insert(by_id, id, std::move(e));
      }
    }
    // Fusion sees the three lists as separate rankings, so an item's fused rank depends on its
    // place in its own list.
    const RankMap ranks = fused_ranks(reciprocal_rank_fusion(lists));
    out.facts = select_fused_facts(std::move(facts), ranks, limit);
    out.edges = select_fused_edges(std::move(by_id), ranks, limit);
    // Sorts the edges by fused rank; being stable, it leaves edges of equal rank in their selected
    // order.
    std::stable_sort(out.edges.begin(), out.edges.end(),
                     [](const RankedEdge& a, const RankedEdge& b) { return a.rank < b.rank; });
  }

  // Fallback results have no hops, so every fact and edge is tagged and counted as a seed.
  for (const RankedFact& f : out.facts) {
    out.explain.insert_or_assign(fmt::format("fact:{}", f.fact.id), "[seed]");
    metrics::record_recall_results(kLayerFacts, "seed");
  }
  for (const RankedEdge& e : out.edges) {
    out.explain.insert_or_assign(fmt::format("causal:{}", e.edge.id), "[seed]");
    metrics::record_recall_results(kLayerCausal, "seed");
  }
  // A single bucket holding the whole result count, standing for hop 0.
  out.hop_counts = {out.result_count()};
  return out;
}

UnifiedRecall unified_recall(const store::CausalStore& store, hippocampus::GraphCache& graph, std::string_view server,
                             std::string_view query, const std::optional<std::string>& task_tag,
                             const std::optional<std::string>& scope, std::uint64_t limit) {
  // A steady clock, so wall-clock adjustments cannot distort the latency.
  const auto start = std::chrono::steady_clock::now();
  // The pipeline would return every fact the spread reached; a common word
  // can reach thousands. The caller asked for `limit` memories, so only the
  // first `limit` facts in activation order are read and kept (edges are cut
  // by the pipeline), which also keeps the audit row and the rendered answer
  // small. At least one is read: whether the spread found anything decides
  // between it and the fallback.
  // The query is parsed once for every step below.
  const ParsedQuery parsed(query);
  auto spread = retrieve(store, graph, parsed, task_tag, scope, limit, std::max<std::uint64_t>(limit, 1));
  // With `limit` 0 the pipeline still reads one fact, and here it is cut to zero. The spread
  // result still counts as found, so the fallback is not run.
  if (spread && spread->facts.size() > limit) spread->facts.resize(static_cast<std::size_t>(limit));
  UnifiedRecall out = spread ? recall_from_spread(std::move(*spread))
                             : recall_by_fallback(store, parsed, task_tag, scope, limit);
  // The latency is floored at zero before it goes into the audit row.
  const double latency_ms =
      std::max(0.0, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  // The audit row is written on both paths, with the raw query text rather than the parsed form.
  write_recall_audit(store, out, query, task_tag, server, latency_ms);
  return out;
}

}  // namespace quorvane::retrieval
