// Stage 1 of the consolidation run: replay scoring. Every live edge gets a
// priority from its confidence, a failed outcome, a user-feedback origin, a
// contradiction elsewhere and recent use; the edges at or above the replay
// threshold are protected for the rest of the run (half decay, lenient
// collection). Pure functions over edges already read.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "core/consolidate/consolidation_config.h"
#include "core/consolidate/sleep_report.h"
#include "core/patterns/edge_texts.h"

namespace quorvane::consolidate {

// Number of replay items a report keeps.
inline constexpr std::size_t kReplayListSize = 20;

// One flag per edge (in the given order): the edge has a similar decision
// (token-set similarity >= `threshold` over tokenize, no camelCase
// splitting) where exactly one of the two outcomes reads negative. Pairs are
// proposed by an inverted index that ignores tokens with more than
// max(100, n / 1000) entries; a pair whose two edges are both marked
// already is not compared again.
std::vector<bool> contradiction_marks(const std::vector<patterns::EdgeText>& edges, double threshold);

struct ReplayScores {
  std::size_t scored = 0;                // edges scored
  std::vector<ReplayItem> top;           // the kReplayListSize highest priorities, then ascending id
  std::set<std::int64_t> protected_ids;  // every edge with priority >= replay_threshold
};

// Scores `edges` at `now` (Unix seconds) with the config's similarity
// threshold, replay threshold and recency window.
ReplayScores score_replay(const std::vector<patterns::EdgeText>& edges, const ConsolidationConfig& config,
                          std::int64_t now);

}  // namespace quorvane::consolidate
