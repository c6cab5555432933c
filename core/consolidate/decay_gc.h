// Stage 3 of the consolidation run: downscaling. The confidence of every
// live edge and fact decays with its age, recently used edges get a small
// boost, and the weakest old edges and facts are collected (closed), never
// more than a bounded number per run.
#pragma once

#include <cstdint>
#include <set>

#include "core/consolidate/consolidation_config.h"
#include "core/consolidate/sleep_report.h"
#include "core/store/store.h"
#include "core/util/error.h"

namespace quorvane::consolidate {

// The factor an edge of origin `discovered_by` decays by over `days` days:
// 2^(-24 d / half-life) for "temporal", "llm_inferred" and "user_feedback"
// (each with its own half-life), daily_decay^d for any other origin. Pure.
double edge_decay_factor(const ConsolidationConfig& config, std::string_view discovered_by, double days);

// The collection budget of a run over `live` rows: max(floor(fraction x
// live), minimum), a negative product counting as 0. Pure.
std::uint64_t gc_budget(const ConsolidationConfig& config, std::uint64_t live);

// Edges: each live edge at least a day old is decayed by the factor of its
// whole age since discovered_at (a protected edge's age divided by
// replay_decay_divisor); an edge accessed within recent_days gets
// min(c + access_boost, boost_cap). An edge below its floor (gc_floor, or
// gc_floor_replayed when protected), at least gc_min_age_hours old, idle at
// least gc_idle_hours when it was ever accessed, and not from user feedback,
// is a collection candidate; the lowest-confidence candidates within the
// budget are closed with their new confidence, the rest stay live with it.
// Facts: each live fact at least a day old since updated_at decays by its
// half-life; one below gc_floor and old enough is a candidate, collected
// within the budget. Unless `dry_run` every changed edge and fact is
// written. Fills decayed, access_boosted, gc_invalidated, gc_deferred,
// facts_decayed and facts_gc of `report`.
// Errors: the store's, for a read or the first failed write (earlier
// writes stay).
Status decay_and_gc(const store::CausalStore& store, const ConsolidationConfig& config, bool dry_run,
                    std::int64_t now, const std::set<std::int64_t>& protected_ids, SleepReport& report);

}  // namespace quorvane::consolidate
