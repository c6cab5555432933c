// The pieces of unified recall (MemoryEngine::unified_recall, declared in
// core/memory/engine.h): turning the retrieval pipeline's answer into a
// ranked, tagged result, and the SQL fallback that answers when the
// pipeline cannot.
//
// Stateless; safe to call from any thread. Metrics are counted here; the
// audit row is written by the engine once the result is final.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/memory/recall_types.h"
#include "core/store/records.h"

namespace quorvane::store {
class CausalStore;
}

namespace quorvane::memory::ops {

// Candidates each fallback search asks for: max(2 x limit, 10), saturating
// at the largest value instead of wrapping.
std::uint64_t fallback_pool_size(std::uint64_t limit);

// The pipeline's answer as a unified recall: facts ranked 1..F in their
// order, edges F+1 onwards, each tagged with its spread provenance; hits per
// hop; mode "spread". Counts every hit (layer "facts"/"causal", source
// "seed" at hop 0, else "spread") and observes the activated-node count.
UnifiedRecall recall_from_spread(SpreadRecall spread);

// The SQL fallback: facts and edges from the semantic searches (or BM25
// when there is no query vector, or a semantic search fails or finds
// nothing), the one-hop expansion of the edges, and reciprocal rank fusion
// of the three lists; keeps the hits ranked at most `limit`, all tagged
// "[seed]". Mode "semantic", or "bm25" when both lists ended up lexical.
UnifiedRecall recall_by_fallback(const store::CausalStore& store, std::string_view query,
                                 const std::optional<std::string>& task_tag, const std::optional<std::string>& scope,
                                 std::uint64_t limit);

// The live edges one hop from the primary edges (by id, in rank order):
// first every edge that
// shares an end chunk with a primary edge, then the distilled edges that
// share an end with those and share a query term; each group ordered by
// query-term overlap, then confidence; at most `pool` in all. The returned
// edges are queued for access bumps. Any failure gives no edges.
std::vector<store::CausalEdge> one_hop_expansion(const store::CausalStore& store, std::string_view query,
                                                 std::span<const std::int64_t> primary_ids, std::uint64_t pool);

}  // namespace quorvane::memory::ops
