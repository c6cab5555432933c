// Stage 4 of the consolidation run: the replay-protected edges are marked as
// just used, and mined patterns from task domains that share no task tag
// are linked when they look alike (cross-domain transfers), so a lesson
// learned in one domain is found from the other.
#pragma once

#include <cstdint>
#include <set>
#include <unordered_map>

#include "core/consolidate/consolidation_config.h"
#include "core/store/store.h"
#include "core/util/error.h"

namespace quorvane::consolidate {

// Live meta edges before this run's mining: id -> discovered_at.
using MetaSnapshot = std::unordered_map<std::int64_t, std::int64_t>;

// Reads the snapshot. Errors: the store's.
Result<MetaSnapshot> read_meta_snapshot(const store::CausalStore& store);

// Sets last_accessed_at = now on each protected edge that is still live and
// returns the number of rows changed; 0 without writing in a dry run or for
// no ids. Errors: the store's, for the first failed write.
Result<std::uint64_t> touch_replayed_edges(const store::CausalStore& store, const std::set<std::int64_t>& protected_ids,
                                           bool dry_run, std::int64_t now);

// Reads up to 10,000 live meta edges (highest confidence first) with the
// task tags of the causal edges leaving either end, and links the decisions
// of two meta edges with a similar_to meta edge (confidence = similarity,
// no strata or flags) when their decisions differ, their tag sets are both
// non-empty and disjoint, the content tokens of their texts have similarity
// >= similarity_threshold and no similar_to edge joins the two decisions
// yet. Only pairs with a meta edge created or refreshed since `snapshot` are
// looked at (every pair when the snapshot is empty, or in a dry run). Candidates are
// taken strongest first within mining_max_per_node per decision and
// mining_max_total in all; a dry run counts without writing. Returns the
// number of transfers. Errors: the store's (writes before stay).
Result<std::uint64_t> rem_transfers(const store::CausalStore& store, const ConsolidationConfig& config, bool dry_run,
                                    const MetaSnapshot& snapshot);

}  // namespace quorvane::consolidate
