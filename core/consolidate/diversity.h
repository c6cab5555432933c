// Stage 0 of the consolidation run: how varied the newest memories are. A
// run over memories that only repeat themselves has nothing to consolidate.
#pragma once

#include <string>
#include <vector>

#include "core/store/store.h"
#include "core/util/error.h"

namespace quorvane::consolidate {

// Number of newest chunk texts the diversity is measured over.
inline constexpr std::int64_t kDiversityChunks = 64;

// The Shannon evenness of the tokens of `texts` (tokenize, no camelCase
// splitting): H / ln D with H = -sum p ln p over the D distinct tokens and
// p a token's share of all N occurrences. 0.0 when N = 0 or D = 1; 1.0 when
// every token occurs equally often. Pure.
double token_diversity(const std::vector<std::string>& texts);

// token_diversity of the kDiversityChunks newest chunk texts (by created_at).
// Errors: the store's, for the checkout or the query.
Result<double> recent_diversity(const store::CausalStore& store);

}  // namespace quorvane::consolidate
