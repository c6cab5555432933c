// Semantic search over the stored vectors of causal edges, without the
// entity boost of recall: the plain cosine similarity of every live edge that
// has a vector. Used by the intervention and counterfactual queries and by
// lesson reconstruction. Safe from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "core/store/records.h"
#include "core/util/error.h"

namespace quorvane::store {
class CausalStore;
}

namespace quorvane::memory {

using ScoredEdge = std::pair<store::CausalEdge, double>;

// Every live edge with a stored vector, scored by cosine similarity (double
// precision; 0 for an empty query, another dimension or a zero norm) with
// `query`, best first (equal scores in row order), at most `limit`. A stored
// vector that is not a whole number of floats leaves its edge out. The kept
// edges are queued for access-count bumps. Errors: the store's for checkout
// and prepare; "Query failed: {}" for a row that cannot be read.
Result<std::vector<ScoredEdge>> load_edges_with_vectors(const store::CausalStore& store,
                                                        std::span<const float> query, std::uint64_t limit);

}  // namespace quorvane::memory
