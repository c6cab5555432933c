// Unified recall: ranked facts and causal edges with provenance, from the
// retrieval pipeline (retrieve.h) or, when it finds nothing, from an SQL
// fallback; and the pieces it is made of.
//
// Stateless; safe to call from any thread. Metrics are counted here; the
// audit row is written by unified_recall once the result is final.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/retrieval/recall_types.h"
#include "core/store/records.h"
#include "core/text/parsed_query.h"

namespace quorvane::store {
class CausalStore;
}
namespace quorvane::hippocampus {
class GraphCache;
}

namespace quorvane::retrieval {

// The retrieval pipeline's answer (retrieve) cut to its first `limit` facts
// and `limit` edges, else the SQL fallback (recall_by_fallback: semantic or
// BM25 searches, a one-hop expansion over stored edges, reciprocal rank
// fusion) keeping at most `limit` hits. Counts
// its hits in the metrics and writes one recall-audit row naming `server`
// ("core", "mcp-stdio", "mcp-http"). Never fails; the worst outcome is an
// empty result.
UnifiedRecall unified_recall(const store::CausalStore& store, hippocampus::GraphCache& graph, std::string_view server,
                             std::string_view query, const std::optional<std::string>& task_tag,
                             const std::optional<std::string>& scope, std::uint64_t limit);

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
// The same with the query parsed already.
UnifiedRecall recall_by_fallback(const store::CausalStore& store, const ParsedQuery& query,
                                 const std::optional<std::string>& task_tag, const std::optional<std::string>& scope,
                                 std::uint64_t limit);

// The live edges one hop from the primary edges (by id, in rank order):
// first every edge that
// shares an end chunk with a primary edge, then the distilled edges that
// share an end with those and share a query term; each group ordered by
// query-term overlap, then confidence; at most `pool` in all. The returned
// edges are recorded as accessed (CausalStore::record_access). Any failure
// gives no edges.
std::vector<store::CausalEdge> one_hop_expansion(const store::CausalStore& store, std::string_view query,
                                                 std::span<const std::int64_t> primary_ids, std::uint64_t pool);
// The same with the query parsed already (its tokens are the query terms).
std::vector<store::CausalEdge> one_hop_expansion(const store::CausalStore& store, const ParsedQuery& query,
                                                 std::span<const std::int64_t> primary_ids, std::uint64_t pool);

}  // namespace quorvane::retrieval
