// BM25 candidates of the causal queries (intervention, counterfactual,
// lesson reconstruction). Unlike the store's own search, a text without any
// index token (only stop words or punctuation) finds nothing: the store would
// answer it with its most confident edges at score 0, which have nothing to
// do with the text. Safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/store/records.h"
#include "core/util/error.h"

namespace quorvane::store {
class CausalStore;
}

namespace quorvane::memory {

// The store's BM25 search over live edges (of `task_tag`), best first, at
// most `limit`, hits of score 0 left out; nothing, without a query, for a
// text without index tokens. Queues nothing for access bumps: the caller
// queues what it keeps. Errors are the store's.
Result<std::vector<std::pair<store::CausalEdge, double>>> bm25_edge_hits(const store::CausalStore& store,
                                                                         const std::optional<std::string>& task_tag,
                                                                         std::string_view text, std::uint64_t limit);

}  // namespace quorvane::memory
