// What changed in a database since a graph was read from it: the rows a
// graph cache must add to or switch off in its live graph to follow writes
// made through other connections.
//
// Stateless; safe to call from any thread (one pooled connection per call).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/store/records.h"
#include "core/store/sqlite.h"
#include "core/util/error.h"

namespace quorvane::store {
class CausalStore;
}

namespace quorvane::hippocampus {

// Rows written since the probe last looked.
struct GraphDelta {
  std::vector<store::CausalEdge> new_edges;                            // ascending id
  std::vector<std::pair<std::string, std::string>> invalidated_pairs;  // (from chunk, to chunk)
  std::vector<store::AgentFact> new_facts;                             // ascending id
  std::vector<std::int64_t> retired_fact_ids;
  std::int64_t read_at = 0;
  std::int64_t max_edge_id = 0;
  std::int64_t max_fact_id = 0;

  bool empty() const {
    return new_edges.empty() && invalidated_pairs.empty() && new_facts.empty() && retired_fact_ids.empty();
  }
};

// Reads the rows of `store` beyond the two high-water marks, and those
// invalidated or retired at or after `since` (Unix seconds). All or nothing:
// any store error is returned and no partial delta.
Result<GraphDelta> read_graph_delta(const store::CausalStore& store, std::int64_t since, std::int64_t max_edge_id,
                                    std::int64_t max_fact_id);

// The highest causal_edges and agent_facts ids (0 for an empty table).
Result<std::pair<std::int64_t, std::int64_t>> read_high_water_marks(store::Connection& db);

// "PRAGMA data_version" of `conn`.
Result<std::int64_t> probe_data_version(store::Connection& conn);

}  // namespace quorvane::hippocampus
