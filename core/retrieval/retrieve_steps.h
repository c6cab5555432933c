// The steps of `retrieve` (retrieve.h), in the order it runs them: gather
// the seeds; spread from them over the live graph; read the facts and rank
// the causal edges that the spread reached. Used by retrieve.cc alone; each
// step is a free function over the store and the graph cache.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/retrieval/recall_types.h"
#include "core/text/parsed_query.h"

namespace quorvane::store {
class CausalStore;
}
namespace quorvane::hippocampus {
class GraphCache;
}

namespace quorvane::retrieval {

// ---- seeds (seeds.cc) -----------------------------------------------------

// The seeds of a recall, in gathering order: the token index's best ids
// ("bm25"); with a query vector, the nearest facts and edge decisions
// ("semantic") and chunks ("semantic-chunk"). One seed per id: the first
// source that found it keeps it. Counts seeds per source in the metrics.
// A step that fails adds no seeds.
std::vector<RecallSeed> gather_seeds(const store::CausalStore& store, const ParsedQuery& query,
                                     const std::optional<std::string>& task_tag,
                                     const std::optional<std::string>& scope);

// ---- spread (spread.cc) ---------------------------------------------------

// Where a node's activation came from. The predecessor's text is kept once
// per distinct predecessor, in a list the origins index into.
struct Origin {
  static constexpr std::uint32_t kNone = UINT32_MAX;
  std::uint32_t via_text = kNone;  // index into Activation::via_texts
  std::optional<std::string_view> via_relation;
  std::uint8_t hop = 0;
};

struct ActivatedChunk {
  std::string key;
  float activation = 0.0f;
  Origin origin;
};

struct ActivatedFact {
  std::int64_t id = 0;
  Origin origin;
};

// The nodes a spread reached at or above the graph's threshold, by kind.
// Move-only: `chunk_at` views the keys of `chunks`, which a move keeps in
// place and a copy would not.
struct Activation {
  std::vector<ActivatedChunk> chunks;                          // activation order, one per key
  std::unordered_map<std::string_view, std::size_t> chunk_at;  // chunk key -> index into chunks
  std::vector<ActivatedFact> facts;                            // activation order, one per id
  std::vector<std::string> keys;       // every activated key, in order, as many as can be paired
  std::vector<std::string> via_texts;  // predecessor texts the origins index into
  std::uint64_t activated_nodes = 0;
  std::uint8_t max_hop = 0;

  Activation() = default;
  Activation(Activation&&) = default;
  Activation& operator=(Activation&&) = default;
  Activation(const Activation&) = delete;
  Activation& operator=(const Activation&) = delete;

  std::optional<std::string> via_text(const Origin& o) const {
    if (o.via_text == Origin::kNone) return std::nullopt;
    return via_texts[o.via_text];
  }
};

// Under the graph mutex: seeds the nodes whose text contains `query` (of
// `task_tag`) and the nodes of `seeds`, spreads forward with learning, and
// sorts the activated nodes into chunks and facts. Nothing when no graph is
// built, it is empty, nothing seeds or nothing is activated.
std::optional<Activation> spread_from_seeds(hippocampus::GraphCache& graph, std::string_view query,
                                            const std::optional<std::string>& task_tag,
                                            std::span<const RecallSeed> seeds);

// ---- fact hits (fact_hits.cc) ---------------------------------------------

// The activated facts still live (and of `scope`, when given), in activation
// order with their provenance, the first `max_facts` of them. None when the
// store cannot be read.
std::vector<FactHit> fact_hits(const store::CausalStore& store, const Activation& activation,
                               const std::optional<std::string>& scope, std::uint64_t max_facts);

// ---- edge hits (edge_hits.cc) ---------------------------------------------

// The live edges (of `task_tag`) touching the strongest activated chunks,
// ranked by the stronger activation of their two ends, at most `limit`, each
// with the provenance of that end; edges in the query's time window first.
// Every edge read is recorded as accessed. None when the store cannot be read.
std::vector<EdgeHit> edge_hits(const store::CausalStore& store, const Activation& activation,
                               std::string_view query, const std::optional<std::string>& task_tag,
                               std::uint64_t limit);

// Tests: with `every`, edge_hits reads the row of every candidate edge before
// ranking, where it normally finds their strengths in the endpoint indexes
// and reads only the strongest; both give the same edges.
void read_every_edge_candidate_for_testing(bool every);

}  // namespace quorvane::retrieval
