// Loading the activation graph of a database in one read snapshot.
#pragma once

#include <cstdint>

#include "core/hippocampus/graph.h"
#include "core/store/sqlite/sqlite.h"
#include "core/store/store.h"
#include "core/util/error.h"

namespace quorvane::hippocampus {

// A freshly loaded graph and what a cache needs to follow the database from
// the snapshot it was read from.
struct LoadedGraph {
  ActivationGraph graph;
  // Unix seconds, read right after the read transaction began.
  std::int64_t load_time = 0;
  // Highest causal_edges and agent_facts ids in the snapshot (0 when empty):
  // rows above them are not in the graph.
  std::int64_t max_edge_id = 0;
  std::int64_t max_fact_id = 0;
  // "PRAGMA data_version" of the loading connection inside the snapshot. The
  // value is only comparable with later reads on that same connection, so
  // it lets a caller that loads on its change-probe connection detect every
  // commit made after the snapshot.
  std::int64_t data_version = 0;
};

// Reads chunks, causal edges (live and invalidated), valid facts with their
// scope nodes, live meta edges and co-occurrence edges (when their tables
// exist) inside one "BEGIN DEFERRED" ... "COMMIT" on `conn`, links facts to
// chunks sharing their words, and builds the graph. A chunk that ends
// causal edges but no live one is retired (ActivationGraph::
// retire_chunk_node). Reads only. On any
// failure the transaction is rolled back and SQLite's error (or a column
// type error) is returned.
Result<LoadedGraph> load_graph(store::Connection& conn);

// load_graph on a pooled connection of `store`; a checkout failure is
// returned as the error.
Result<LoadedGraph> load_activation_graph(const store::CausalStore& store);

}  // namespace quorvane::hippocampus
