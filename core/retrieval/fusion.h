// Reciprocal rank fusion and the helpers recall's SQL fallback uses to build
// its candidate pool: selection of fused hits by rank and query-term overlap
// of edges.
//
// Everything here runs on the caller's thread and keeps no state.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/store/records.h"

namespace quorvane::retrieval {

// ---- reciprocal rank fusion ---------------------------------------------

// The rank offset of the fusion: the id at 1-based rank r of a list scores 1 / (kRrfK + r).
inline constexpr std::uint64_t kRrfK = 60;

// One id of a fused ranking with its summed score.
struct FusedId {
  std::string id;
  double score = 0.0;

  bool operator==(const FusedId&) const = default;
};

// Fuses ranked id lists (best first, ids compared byte for byte): each
// occurrence of an id adds 1 / (60 + rank) to its score, repeats within one
// list included. Returns every id once, highest score first; equal scores keep
// the order in which the ids were first met. No lists, or only empty ones,
// give an empty result.
std::vector<FusedId> reciprocal_rank_fusion(std::span<const std::vector<std::string>> lists);

// Id to 1-based position in a fused list.
using RankMap = std::unordered_map<std::string, std::uint64_t>;

// The rank map of a fused list.
RankMap fused_ranks(std::span<const FusedId> fused);

// ---- selection of fused hits --------------------------------------------

struct RankedFact {
  std::uint64_t rank = 0;
  store::AgentFact fact;
};

struct RankedEdge {
  std::uint64_t rank = 0;
  store::CausalEdge edge;
};

// Candidate edges keyed by row id; iteration is in id order.
using EdgeMap = std::map<std::int64_t, store::CausalEdge>;

// The facts whose key "fact:{id}" has a rank of at most `limit`, with that
// rank, in candidate order. Facts missing from `ranks` are dropped. Any
// `limit` is taken as it is (the maximum keeps every ranked fact).
std::vector<RankedFact> select_fused_facts(std::vector<store::AgentFact> facts, const RankMap& ranks,
                                           std::uint64_t limit);

// The same for edges keyed "causal:{id}", in the map's (id) order.
std::vector<RankedEdge> select_fused_edges(EdgeMap edges, const RankMap& ranks, std::uint64_t limit);

// Stores `edge` under `id` and returns the edge it replaced, if any.
std::optional<store::CausalEdge> edge_map_insert(EdgeMap& map, std::int64_t id, store::CausalEdge edge);

// ---- query-term overlap -------------------------------------------------

// An edge with its query-term overlap count.
struct OverlapEdge {
  std::uint64_t overlap = 0;
  store::CausalEdge edge;
};

// How many of `query_terms` (counted with repeats; the query's
// `tokenize(query, true)`) equal a token of the edge's decision and outcome
// texts, tokenized together with camelCase parts. 0 with no terms.
std::uint64_t query_term_overlap(std::span<const std::string> query_terms, const store::CausalEdge& edge);

// The edges with a non-zero overlap, order kept.
std::vector<store::CausalEdge> retain_query_overlap(std::vector<store::CausalEdge> edges,
                                                    std::span<const std::string> query_terms);

// Every edge paired with its overlap, order kept.
std::vector<OverlapEdge> key_by_query_overlap(std::vector<store::CausalEdge> edges,
                                              std::span<const std::string> query_terms);

// Sorts by overlap, highest first, then by confidence, highest first. Stable:
// pairs equal on both keep their order, and a NaN confidence compares as
// equal to any other.
void sort_by_overlap_then_confidence(std::vector<OverlapEdge>& edges);

// Appends the edges of `keyed` to `out` in order, dropping the counts.
void append_unkeyed_edges(std::vector<store::CausalEdge>& out, std::vector<OverlapEdge> keyed);

}  // namespace quorvane::retrieval
