// Causal chains read from the store by recursive queries: backwards from an
// outcome (each edge's cause is the effect of the next) and forwards from
// decisions (each edge's effect is the cause of the next). Both walks skip an
// edge that would return to a node already on the path, stop extending paths
// after 10,000 of them (breadth-first), and never hand back more than 50
// chains.
//
// Stateless; safe to call from any thread. Every hop of every returned chain
// is queued for an access-count bump.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/error.h"

namespace quorvane::store {
class CausalStore;
}

namespace quorvane::memory {

// One edge of a chain as the chain query's path holds it, with both chunk
// texts read back (both empty when either cannot be read).
struct ChainHop {
  std::string from_id;   // empty when the path lacks it
  std::string from_text;
  std::string to_id;
  std::string to_text;
  std::string relation;
  std::optional<std::string> polarity;
  std::uint64_t hop = 0;
  std::int64_t edge_id = 0;
  double confidence = 0.5;        // 0.5 when the path lacks a number
  double chain_confidence = 1.0;  // product of this hop's and all earlier hops' confidences

  bool operator==(const ChainHop&) const = default;
};

using Chain = std::vector<ChainHop>;

// The most chains one walk returns.
inline constexpr std::size_t kMaxChains = 50;
// The deepest walk an operation asks for; deeper requests are clamped.
inline constexpr std::uint64_t kMaxChainDepth = 10;

// Chains of at least two live edges, each of confidence >= min_confidence
// and with a running product >= min_confidence, ending at an edge whose
// outcome text contains `outcome` (SQL LIKE, so % and _ are wildcards), at
// most `max_depth` edges long; longest first, then most confident. A walk
// that reaches three hops also yields its two-hop prefix. Errors: the
// store's error for checkout and prepare, "CTE query failed: {}" for a row
// that cannot be read.
Result<std::vector<Chain>> trace_chains_backward(const store::CausalStore& store, std::string_view outcome,
                                                 std::uint64_t max_depth, double min_confidence);

// Forward chains of causal edges (associations "co_occurrence",
// "co-occurrence" and "no_effect" never take part) of confidence >= 0.3 and
// running product >= 0.3, at most `max_depth` edges long (0 acts as 1),
// starting at the edges whose decision text contains `decision` (SQL LIKE).
// Every prefix of a chain is a chain of its own; longest first, then most
// confident.
Result<std::vector<Chain>> trace_chains_forward_matching(const store::CausalStore& store, std::string_view decision,
                                                         std::uint64_t max_depth);

// The same chains starting at the decisions `decision_ids` instead. An empty
// list gives no chains without touching the store.
Result<std::vector<Chain>> trace_chains_forward_from(const store::CausalStore& store,
                                                     const std::vector<std::string>& decision_ids,
                                                     std::uint64_t max_depth);

// `requested` clamped to 1..kMaxChainDepth.
std::uint64_t clamp_chain_depth(std::uint64_t requested);

// "max_depth={}" with the depth used, followed by " (clamped from {})" when
// the caller asked for another value.
std::string depth_label(std::uint64_t used, std::uint64_t requested);

}  // namespace quorvane::memory
