// Stage 1.5 of the consolidation run: the chunks of the replay-protected
// edges take one Q-learning step each on a freshly loaded graph, and the
// learned values are written back.
#pragma once

#include <cstdint>
#include <set>

#include "core/consolidate/consolidation_config.h"
#include "core/store/store.h"
#include "core/util/error.h"

namespace quorvane::consolidate {

// Loads the graph, reads the chunks of the protected edges in one query
// (an id naming no edge is skipped) and, in ascending edge id, runs q_update
// on each edge's decision chunk, counted when the chunk is in the graph,
// then on its outcome chunk (not counted), with q_alpha and q_gamma. Unless
// `dry_run`, writes the Q-values of the stepped chunks back (the other
// chunks keep theirs). Nothing is done when `protected_ids` is empty or the
// graph or the edges cannot be read (that failure is dropped). Returns the
// count. Errors: only a failed Q-value write-back (earlier rows stay).
Result<std::uint64_t> apply_q_updates(const store::CausalStore& store, const std::set<std::int64_t>& protected_ids,
                                      const ConsolidationConfig& config, bool dry_run);

}  // namespace quorvane::consolidate
