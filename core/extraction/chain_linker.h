// The chain linker: turns flat decision -> outcome edges into chains. It
// looks for an earlier live edge whose outcome reads like a failure and a
// later live edge, close in time, whose decision shares words with it, and
// records a "caused" bridge edge from the earlier outcome's chunk to the
// later decision's chunk (task tag "chain-link:text", discovered by "rule").
//
// Stateless; safe to call from any thread. Bridges are committed one by one
// as they are written (no transaction around the pass).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/store/chain_links.h"
#include "core/util/error.h"

namespace quorvane::store {
class CausalStore;
}

namespace quorvane::extraction {

// One live edge with the texts of both of its chunks, as the pass reads it.
using ChainLinkRow = store::ChainLinkRow;

struct ChainLinkStats {
  std::uint64_t edges_scanned = 0;
  std::uint64_t temporal_links = 0;  // always 0: no rule links on time alone
  std::uint64_t text_overlap_links = 0;
  std::uint64_t self_loops_skipped = 0;
  std::uint64_t bridges_created = 0;
};

// Every live edge whose two chunks exist, by event time (oldest first).
// Errors: the store's error, "Query failed: {}" for a row that cannot be read.
Result<std::vector<ChainLinkRow>> read_chain_link_rows(const store::CausalStore& store);

// The linking pass over `rows` (in their order), for every pair of an
// earlier row A and a later row B:
//  - A's outcome chunk being B's decision chunk counts as a self-loop and
//    ends the pair;
//  - B must come at least 1 s after A; the time factor is 0.8 below 60 s,
//    0.6 below 300 s, 0.4 below 600 s, 0.3 below an hour, else 0.15;
//  - the pieces of A's lower-cased outcome and B's lower-cased decision
//    (split at every character that is not a letter, digit, '-', '.' or
//    '_'; pieces of 4+ bytes) are compared: with a time factor of at least
//    0.4, a failure word in A's outcome ("error", "failed", "panic",
//    "denied", "not found", "fatal") and 2 shared pieces give the
//    multiplier 0.65, else 3 shared pieces give 0.55;
//  - confidence = factor x multiplier must reach 0.3. Such a pair counts as a
//    text-overlap link; when no edge from A's outcome to B's decision exists
//    (any relation, live or closed) the bridge is written.
// A failed bridge write is logged at debug level ("Bridge creation failed:
// {}", target quorvane::chain_linker) and the pass goes on; a failed
// existence test ends it with the store's error (bridges written stay).
Result<ChainLinkStats> link_chains(const store::CausalStore& store, const std::vector<ChainLinkRow>& rows);

}  // namespace quorvane::extraction
