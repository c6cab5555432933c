// Hippocampus recall: a query answered from the live activation graph alone,
// rendered as one numbered text list at a detail level within an optional
// token budget. Touches no table itself; the memory core tries it first in
// its causal searches and falls back to SQL when it gives nothing.
//
// Safe to call from any thread: the graph mutex is held through seeding,
// spreading (which may learn) and rendering.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/hippocampus/graph.h"

namespace quorvane::hippocampus {
class GraphCache;
}

namespace quorvane::retrieval {

// What to recall and how to render it. Views are borrowed for the call.
// Fields left out take the values shown.
struct HippocampusRecallOptions {
  std::string_view query;             // seeds: the nodes whose text contains it
  std::optional<std::string> task_tag;  // seeds only edges of this tag, when given
  // hippocampus::kForward (0) spreads towards outcomes; any other value in reverse.
  std::uint8_t direction = hippocampus::kForward;
  std::uint64_t limit = 10;         // most lines rendered
  // "l0": texts cut to 40 characters, 25 tokens a line; "l1": 80 and 60;
  // anything else (compared exactly): full texts, 100.
  std::string_view detail = "l2";
  std::uint64_t max_tokens = 0;  // token budget; 0 for none
  std::uint8_t explain = 0;      // non-zero: a provenance line under each line
};

// Refreshes the graph (catch-up, rebuild when due), seeds, spreads and
// renders "[hippocampus/{forward|reverse}/{detail}] Activated {shown}/{n}
// nodes via spreading activation" and the lines. The keys of the activated
// nodes go to the graph's co-occurrence buffer. Nothing when no graph is
// built, it is empty, or nothing is activated.
std::optional<std::string> hippocampus_recall(hippocampus::GraphCache& graph, const HippocampusRecallOptions& options);

}  // namespace quorvane::retrieval
