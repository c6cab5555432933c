// What recall hands back. The retrieval pipeline (retrieve.h) gives the
// seeds it started from and the facts and causal edges that spreading
// activation reached, each with where its activation came from; unified
// recall (unified_recall.h) turns that, or its SQL fallback, into one
// ranking with a provenance tag per hit.
//
// Plain values; copy and move freely.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/retrieval/fusion.h"
#include "core/store/records.h"

namespace quorvane::retrieval {

// Source labels of seeds.
inline constexpr std::string_view kSeedBm25 = "bm25";
inline constexpr std::string_view kSeedSemantic = "semantic";
inline constexpr std::string_view kSeedSemanticChunk = "semantic-chunk";

// One memory the spread started from.
struct RecallSeed {
  std::string id;           // node key: a chunk id, or "fact:{id}"
  std::string_view source;  // kSeedBm25, kSeedSemantic or kSeedSemanticChunk

  bool operator==(const RecallSeed&) const = default;
};

// A fact and a causal edge reached by the spread. The three provenance
// fields come from the activated node that produced the hit:
// - via_text: text of the predecessor through which the strongest
//   activation came; absent for a seed;
// - via_relation: relation name of the edge that carried it ("caused", ...,
//   "co_occurrence"); absent for a seed;
// - hop: hops from the nearest seed, 0 for a seed.
struct FactHit {
  store::AgentFact fact;
  std::optional<std::string> via_text;
  std::optional<std::string_view> via_relation;
  std::uint8_t hop = 0;
};

struct EdgeHit {
  store::CausalEdge edge;
  std::optional<std::string> via_text;
  std::optional<std::string_view> via_relation;
  std::uint8_t hop = 0;
};

// The result of the retrieval pipeline.
struct SpreadRecall {
  std::vector<FactHit> facts;      // activation order
  std::vector<EdgeHit> edges;      // at most `limit`, ranked
  std::vector<RecallSeed> seeds;   // de-duplicated by id, in gathering order
  std::uint64_t activated_nodes = 0;  // nodes at or above the activation threshold
  std::uint8_t max_hop = 0;           // deepest hop among them
};

// Modes of a unified recall.
inline constexpr std::string_view kModeSpread = "spread";
inline constexpr std::string_view kModeSemantic = "semantic";
inline constexpr std::string_view kModeBm25 = "bm25";

// The result of unified recall. Ranks count from 1 and are shared by facts
// and edges: on the spread path facts take 1..F and edges F+1 onwards; after
// the SQL fallback a rank is the position in the fused ranking.
struct UnifiedRecall {
  std::vector<RankedFact> facts;
  std::vector<RankedEdge> edges;  // by rank
  std::vector<RecallSeed> seeds;       // empty after the fallback
  // Entry h: how many returned facts and edges were reached at hop h. After
  // the fallback, one entry holding the number of hits.
  std::vector<std::uint64_t> hop_counts;
  std::string_view mode = kModeBm25;  // kModeSpread, kModeSemantic or kModeBm25
  // Result key ("fact:{id}", "causal:{id}") to its provenance tag: "[seed]",
  // "[spread hop={} via {}←\"{}\"]" or "[spread hop={}]". Ordered by key, byte order.
  std::map<std::string, std::string> explain;
  std::uint64_t activated_nodes = 0;  // 0 after the fallback
  std::uint8_t max_hop = 0;           // 0 after the fallback

  std::uint64_t result_count() const { return facts.size() + edges.size(); }
};

}  // namespace quorvane::retrieval
