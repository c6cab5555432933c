// What changed in a database since a graph was read from it: the rows a
// graph cache must add to or switch off in its live graph to follow writes
// made through other connections.
//
// Stateless; safe to call from any thread (one pooled connection per call).
#pragma once

#include <cstdint>

#include "core/store/graph_reads.h"
#include "core/util/error.h"

namespace quorvane::hippocampus {

// Rows written since the probe last looked.
using GraphDelta = store::GraphChanges;

// Reads the rows of `store` beyond the two high-water marks, and those
// invalidated or retired at or after `since` (Unix seconds). All or nothing:
// any store error is returned and no partial delta.
Result<GraphDelta> read_graph_delta(const store::CausalStore& store, std::int64_t since, std::int64_t max_edge_id,
                                    std::int64_t max_fact_id);

}  // namespace quorvane::hippocampus
