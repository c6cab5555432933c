// Stage 2a of the consolidation run: live edges with the same decision
// chunk, outcome chunk and relation are duplicates; the best of each group
// stays and the others are closed.
#pragma once

#include <cstdint>

#include "core/store/store.h"
#include "core/util/error.h"

namespace quorvane::consolidate {

// Reads the live edges, groups them by (from_id, to_id, relation) and keeps
// in each group the edge with the highest confidence, then the latest
// event_time, then the highest id. Unless `dry_run` closes every other edge
// of the group (valid_to = now, when still live) and counts each statement
// that succeeds; a dry run counts each group's size minus one.
// Errors: the store's, for the read or the first failed close (edges closed
// before it stay closed).
Result<std::uint64_t> merge_duplicate_edges(const store::CausalStore& store, bool dry_run, std::int64_t now);

}  // namespace quorvane::consolidate
