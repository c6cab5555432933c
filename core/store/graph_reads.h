// The reads the activation graph is built from and follows the database
// with: the whole-table reads of a graph load, the rows written since a
// load (the catch-up delta), and the live rows between two nodes.
//
// The load reads hand their rows to a visitor as views into the statement's
// current row (valid during the call only), so that a large graph is built
// without a string copy per row; they run on the caller's connection, so a
// caller that wraps them in one transaction reads one snapshot. A visitor's
// error ends the read and is returned. Column type errors are the database
// layer's (core/store/sqlite/sqlite.h). Reads only; a connection is used by one
// thread at a time, the functions that take a CausalStore check out their
// own and are safe from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/store/records.h"
#include "core/store/sqlite/sqlite.h"
#include "core/util/error.h"

namespace quorvane::store {

class CausalStore;

// ---- the graph load -----------------------------------------------------------

// Row counts and byte sizes a graph load allocates its buffers from.
struct GraphLoadSizes {
  std::size_t chunks = 0;
  std::size_t chunk_key_bytes = 0;   // bytes of every chunk id
  std::size_t chunk_text_bytes = 0;  // bytes of every chunk text
  std::size_t facts = 0;             // valid facts
  // Per valid fact: the bytes of its key, value and scope, plus 10 (the
  // punctuation of "{key}: {value}" and "[{scope} scope]").
  std::size_t fact_bytes = 0;
  std::size_t edges = 0;  // causal edges, live or not
};

// The sizes above (NULL sums, and negative values, as 0).
Result<GraphLoadSizes> read_graph_load_sizes(Connection& conn);

// The highest causal_edges and agent_facts ids (0 for an empty table).
struct HighWaterMarks {
  std::int64_t max_edge_id = 0;
  std::int64_t max_fact_id = 0;
};
Result<HighWaterMarks> read_high_water_marks(Connection& conn);

// "PRAGMA data_version" of `conn`: changes when another connection commits.
Result<std::int64_t> read_data_version(Connection& conn);

struct ChunkRowView {
  std::string_view id;
  std::string_view text;
  std::int64_t created_at = 0;
  double q_value = 0;
};
// Every chunk, in table order.
Status each_chunk_row(Connection& conn, const std::function<Status(const ChunkRowView&)>& visit);

struct CausalEdgeRowView {
  std::string_view from_id;
  std::string_view to_id;
  std::string_view relation;
  double confidence = 0;
  std::optional<std::int64_t> valid_to;
  std::optional<std::string_view> task_tag;
};
// Every causal edge, live or invalidated, by ascending event time.
Status each_causal_edge_row(Connection& conn, const std::function<Status(const CausalEdgeRowView&)>& visit);

struct FactRowView {
  std::int64_t id = 0;
  std::string_view key;
  std::string_view value;
  std::string_view scope;
  double confidence = 0;
};
// Every valid fact (valid_to NULL), in table order.
Status each_valid_fact_row(Connection& conn, const std::function<Status(const FactRowView&)>& visit);

// A weighted link between two chunks: a live meta edge (its confidence) or a
// co-occurrence row (its weight).
struct LinkRowView {
  std::string_view from_id;
  std::string_view to_id;
  double weight = 0;
};
// Every live meta edge; none when the table does not exist.
Status each_live_meta_edge_row(Connection& conn, const std::function<Status(const LinkRowView&)>& visit);
// Every co-occurrence row; none when the table does not exist.
Status each_cooccurrence_row(Connection& conn, const std::function<Status(const LinkRowView&)>& visit);

// ---- the catch-up delta -------------------------------------------------------

// Rows written since a graph was read.
struct GraphChanges {
  std::vector<CausalEdge> new_edges;                                   // ascending id
  std::vector<std::pair<std::string, std::string>> invalidated_pairs;  // (from chunk, to chunk)
  std::vector<AgentFact> new_facts;                                    // ascending id
  std::vector<std::int64_t> retired_fact_ids;
  std::int64_t read_at = 0;  // Unix seconds, taken before the reads
  std::int64_t max_edge_id = 0;
  std::int64_t max_fact_id = 0;

  bool empty() const {
    return new_edges.empty() && invalidated_pairs.empty() && new_facts.empty() && retired_fact_ids.empty();
  }
};

// On one read connection of `store` (read_conn: pending access bumps stay
// queued): the current high-water marks, the live edges above
// `max_edge_id` with their chunk texts, the (from, to) chunks of the edges
// invalidated at or after `since` (Unix seconds), the valid facts above
// `max_fact_id` and the ids of the facts retired at or after `since`. All
// or nothing: the first error is returned and no partial result.
Result<GraphChanges> read_graph_changes(const CausalStore& store, std::int64_t since, std::int64_t max_edge_id,
                                        std::int64_t max_fact_id);

// ---- the rows between two nodes -----------------------------------------------

// The live rows from one chunk to another and whether their ends are
// retired chunks.
struct PairLinkRows {
  std::vector<std::string> live_relations;  // relation of each live causal edge from -> to
  std::int64_t live_meta_edges = 0;
  std::int64_t cooccurrence_rows = 0;
  // Whether the chunk ends causal edges, none of them live.
  bool from_retired = false;
  bool to_retired = false;
};

// Reads the above on one pooled connection of `store`. Errors are the store's.
Result<PairLinkRows> read_pair_link_rows(const CausalStore& store, std::string_view from_id,
                                         std::string_view to_id);

}  // namespace quorvane::store
