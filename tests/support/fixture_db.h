// The seeded fixture memory: a small database with fixed contents and fixed
// times, for tests of commands that read a whole memory (stats, link,
// refute, wiki, consolidation, drift, export) and for their golden outputs.
// A scaled variant writes large synthetic memories for benchmarks.
//
// Writes go through plain SQL with explicit chunk ids and times (and the
// store's own token indexing), so the same call always gives the same rows.
#pragma once

#include <cstdint>
#include <string>

#include "core/store/store.h"
#include "core/util/error.h"

namespace quorvane::test {

// The fixture's "now": 2025-03-14 09:30:00 UTC. Every time in the fixture
// lies in the week before it.
inline constexpr std::int64_t kFixtureNow = 1'741'944'600;

// What the fixture holds (tests compare with these rather than repeat numbers).
struct FixtureCounts {
  std::int64_t chunks = 0;
  std::int64_t live_edges = 0;
  std::int64_t closed_edges = 0;
  std::int64_t live_facts = 0;
  std::int64_t closed_facts = 0;
  // Distinct chunks at the ends of live edges: the wiki's nodes.
  std::int64_t live_edge_nodes = 0;
};

// Writes the fixture into `store`, which must be freshly migrated and empty:
//  - 13 causal edges (ids 1-13) over 23 chunks "dN" (decisions) and "oN"
//    (outcomes) with N the edge id; edges 3 and 6 start at "d2" and "d5",
//    edge 4 at "o2". Every relation; a failed deploy (1) fixed 30 s
//    later by a decision sharing its words (2), from which a test error
//    follows (3), so that `link` bridges o1 -> d2 and a chain appears; edge 5
//    closed and superseded by 6; edge 11 closed; 12 and 13 a fork pair of one
//    context; a text holding "</script>" (9); German and Chinese texts (8);
//  - 5 facts (one closed; one value holding "</script>"), a meta edge, a
//    co-occurrence edge, two edge embeddings, two session-log turns, tuned
//    Q-values on two chunks, six predictions (4 resolved: 2 correct, 1 wrong,
//    1 unresolvable; 2 pending);
//  - the token index of every chunk and fact.
// Returns the store's error on failure.
Status seed_fixture_memory(const store::CausalStore& store);

// Opens (creating and migrating) the database file at `path` and seeds it.
Status write_fixture_db(const std::string& path);

// The counts of the fixture as read back from `store`.
Result<FixtureCounts> count_fixture(const store::CausalStore& store);

// A synthetic memory of `edges` causal edges (every twentieth closed), one
// fact per ten edges (at most 500 live ones matter to the wiki), and a few
// meta and co-occurrence edges; texts are pseudo-words from a fixed seed, so
// equal arguments give equal databases. No token index is written.
Status seed_scaled_memory(const store::CausalStore& store, std::int64_t edges);

}  // namespace quorvane::test
