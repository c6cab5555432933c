// MineReport: the nine counters of one pattern-mining pass. Plain value.
#pragma once

#include <cstdint>
#include <string>

namespace quorvane::patterns {

struct MineReport {
  std::uint64_t similar_to = 0;     // meta edges written (or accepted, with writing off) per relation
  std::uint64_t repeated = 0;
  std::uint64_t contradicts = 0;
  std::uint64_t refines = 0;
  std::uint64_t skipped_self = 0;   // pairs where one side repeats the other
  std::uint64_t skipped_short = 0;  // pairs with a side of too few distinct tokens
  std::uint64_t capped = 0;         // candidates dropped by the per-node or per-pass limit
  std::uint64_t confounded = 0;     // accepted candidates of a confounded group
  std::uint64_t simpson = 0;        // accepted candidates of a group whose outcome reverses across strata

  bool operator==(const MineReport&) const = default;
};

// "MineReport { similar_to: 3, repeated: 0, ..., simpson: 0 }": the type
// name and the nine counters in order.
std::string format_mine_report(const MineReport& r);

}  // namespace quorvane::patterns
