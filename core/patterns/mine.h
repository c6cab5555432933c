// Pattern mining: one pass that pairs similar live decisions and facts by
// the tokens they share, names each pair's relation, flags confounded and
// reversing groups across task-tag strata, and writes the strongest pairs as
// meta edges. Stage 2b of the consolidation run.
#pragma once

#include <cstdint>

#include "core/patterns/mine_report.h"
#include "core/store/store.h"
#include "core/util/error.h"

namespace quorvane::patterns {

struct MiningConfig {
  store::CausalStore store;
  double similarity_threshold = 0.65;  // least similarity of a candidate pair (inclusive)
  std::uint64_t min_tokens = 4;        // fewest distinct tokens on each side of a pair
  std::uint64_t max_per_node = 5;      // most meta edges written naming one node id
  std::uint64_t max_total = 1000;      // most meta edges written in one pass
};

// Reads the live edges (one node per distinct normalised decision text, the
// lowest edge id representing it) and the live facts ("key: value", one node
// per text not seen before), pairs nodes that share a token proposed by the
// inverted index, and accepts the candidates strongest first within the
// write caps. With `write` each accepted candidate is upserted as a meta
// edge (a confounded group's at half confidence); without it nothing is
// written and the report comes out the same.
// Errors: a failed edge or fact read ends the pass before any write; a
// failed upsert ends it at once (earlier writes stay). Synchronous; holds at
// most one pooled connection at a time.
Result<MineReport> mine_patterns(const MiningConfig& config, bool write);

}  // namespace quorvane::patterns
