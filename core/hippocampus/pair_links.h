// Keeping the live graph's links between two nodes in step with the store
// after an edge between them was closed, without touching the links of the
// rows that stay live. Two chunks can be linked by several rows at once: two
// causal edges of different relations between the same texts (chunks are
// shared by text), a meta edge, a co-occurrence row. Closing one of them
// must switch off its own link only.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "core/util/error.h"

namespace quorvane::store {
class CausalStore;
}

namespace quorvane::hippocampus {

class ActivationGraph;

// Live store rows that give a graph link from one node to another, counted
// by the kind of link they give (index = graph kind code): causal edges by
// their relation, meta edges as kMeta, a co-occurrence row as kCooccurrence.
struct PairLinkCounts {
  std::array<std::uint64_t, 7> live{};
  // Whether the chunk at either end ends causal edges, none of them live:
  // what it says then stands only in lessons that were taken back.
  bool from_retired = false;
  bool to_retired = false;
};

// Counts the live rows from `from_id` to `to_id`, and tells whether either
// end is a retired chunk. Errors are the store's.
Result<PairLinkCounts> read_pair_link_counts(const store::CausalStore& store, std::string_view from_id,
                                             std::string_view to_id);

// Switches off the graph's enabled links from -> to of each kind in `kinds`
// beyond the live count of that kind, and retires the ends that `counts`
// says are retired chunks. Returns how many links it switched off. The
// caller holds the graph mutex.
std::uint64_t settle_pair_links(ActivationGraph& graph, std::string_view from_id,
                                std::string_view to_id, const PairLinkCounts& counts,
                                std::initializer_list<std::uint8_t> kinds);

}  // namespace quorvane::hippocampus
