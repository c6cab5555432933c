// ConsolidationConfig: the settings of one consolidation run, built by the
// `sleep` command; the supersession stage has the defaults of
// resolve_updates. Plain value.
#pragma once

#include <cstdint>

#include "core/memory/resolve_updates.h"

namespace quorvane::consolidate {

struct ConsolidationConfig {
  double similarity_threshold = 0.65;  // least token-set similarity of contradiction, mined and transfer pairs
  std::uint64_t mining_min_tokens = 4;  // fewest distinct tokens per side of a mined pair
  std::uint64_t mining_max_per_node = 5;  // most meta edges per node in one mining or transfer pass
  std::uint64_t mining_max_total = 1000;  // most meta edges in one mining or transfer pass
  double daily_decay = 0.99;             // daily confidence factor of edges without a half-life
  double access_boost = 0.05;            // confidence added to a recently accessed edge
  double boost_cap = 0.95;               // ceiling of that boost
  double gc_floor = 0.2;                 // confidence below which an edge or fact may be collected
  double replay_threshold = 1.0;         // replay priority that makes an edge replay-protected
  double q_alpha = 0.1;                  // Q-learning rate
  double q_gamma = 0.9;                  // Q discount
  double min_diversity = 0.0;            // least recent-text diversity for the run to proceed (0.4 with --auto)
  double replay_decay_divisor = 2.0;     // divides the age of replay-protected edges in decay
  double gc_floor_replayed = 0.1;        // collection floor of replay-protected edges
  double gc_budget_fraction = 0.2;       // with gc_budget_min: the most edges (or facts) collected in one run
  std::uint64_t gc_budget_min = 50;
  std::uint64_t supersession_limit = memory::kSupersessionLimit;  // most supersession candidates judged
  std::uint64_t skew_min_n = 5;           // polarity-skew detector
  double skew_threshold = 0.9;
  std::uint64_t repeat_min = 3;     // zero-variance repeat detector
  std::uint64_t drift_window = 20;  // confidence-drift detector
  double drift_threshold = 0.15;
  std::uint32_t recent_days = 7;  // recency window of replay scoring and of the access boost
  std::uint32_t half_life_user_feedback_hours = 2160;
  std::uint32_t half_life_llm_inferred_hours = 2160;
  std::uint32_t half_life_temporal_hours = 168;
  std::uint32_t half_life_facts_hours = 2160;
  std::uint32_t gc_min_age_hours = 168;  // least age of a collected edge or fact
  std::uint32_t gc_idle_hours = 168;     // least time since an accessed edge's last access
  bool mark_superseded = memory::kMarkSuperseded;  // handed to the supersession pass
  bool bias_audit = true;                // runs the bias audit
};

}  // namespace quorvane::consolidate
