// The reads of the memory operations that walk the causal graph: causal
// chains (backwards from an outcome, forwards from decisions), edges by id
// and the live edges around a set of chunks (lessons, interventions, edge
// vectors), the edges into an outcome (trace_cause) and a meta edge with
// its two texts (invalidation).
//
// Every function runs on the caller's connection, so that reads grouped by
// a caller share its checkout (and its transaction, when it holds one).
// Reads only. Errors are SQLite's (prepare, step) and the database layer's
// column type errors; the edge reads return a row that cannot be read as
// query_error ("Query failed: {}", core/store/store.h). A connection is used
// by one thread at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/records.h"
#include "core/store/sqlite/sqlite.h"
#include "core/util/error.h"

namespace quorvane::store {

// ---- edges ------------------------------------------------------------------

// The edges with the given ids, with their chunk texts, each once, in
// ascending id order (the list is looked up in the id index); ids that name
// no edge are left out.
Result<std::vector<CausalEdge>> edges_by_ids(Connection& conn, std::span<const std::int64_t> ids);

// The live edges that start or end at one of `chunk_ids`, apart from those
// in `except_ids`: most confident first, equal confidences by id.
Result<std::vector<CausalEdge>> live_edges_touching(Connection& conn, std::span<const std::int64_t> except_ids,
                                                    std::span<const std::string> chunk_ids);

// The live edges whose outcome text contains `outcome` (SQL LIKE: % and _
// in it are wildcards), most confident first, at most `limit`.
Result<std::vector<CausalEdge>> live_edges_into(Connection& conn, std::string_view outcome, std::int64_t limit);

// A meta edge with the texts of its two chunks.
struct MetaEdgeRow {
  std::string from_id, to_id, relation, from_text, to_text;
  std::optional<std::int64_t> valid_to;
};
// The meta edge `id`, live or not; nullopt when there is none (or either
// chunk is gone).
Result<std::optional<MetaEdgeRow>> meta_edge_with_texts(Connection& conn, std::int64_t id);

// The text of chunk `id`; the error "Query returned no rows" when there is
// no such chunk.
Result<std::string> chunk_text_by_id(Connection& conn, std::string_view id);

// ---- causal chains ----------------------------------------------------------
//
// A chain query returns paths, longest first, then by their running
// confidence (the product of their edges'), at most 50. A path is a JSON
// array with one object per edge, in walk order: {"hop": 1-based position,
// "edge_id", "from_id", "to_id", "rel": relation, "conf": confidence,
// "pol": outcome polarity or null}. A walk never returns to a node already
// on its path and stops extending paths after 10,000 of them (breadth
// first, so a capped walk keeps the shorter ones). Only live edges of
// confidence >= min_confidence with a running product >= min_confidence
// take part; a depth beyond the largest signed 64-bit number is taken as
// that number. A row that cannot be read is the error "CTE query failed: {}"
// around the database error.

// Backwards: paths of 2 to `max_depth` edges ending at an edge whose outcome
// text contains `outcome` (SQL LIKE), each edge's cause being the effect of
// the next in the path.
Result<std::vector<std::string>> backward_chain_paths(Connection& conn, std::string_view outcome,
                                                      double min_confidence, std::uint64_t max_depth);

// Forwards: paths of 1 to `max_depth` edges (0 acts as 1), each edge's
// effect being the cause of the next; associations ("co_occurrence",
// "co-occurrence", "no_effect") never take part. They start at the edges
// of the decision chunks `decision_ids` (given without repeats) ...
Result<std::vector<std::string>> forward_chain_paths_from(Connection& conn, std::span<const std::string> decision_ids,
                                                          double min_confidence, std::uint64_t max_depth);
// ... or at the edges whose decision text contains `decision` (SQL LIKE).
Result<std::vector<std::string>> forward_chain_paths_matching(Connection& conn, std::string_view decision,
                                                              double min_confidence, std::uint64_t max_depth);

}  // namespace quorvane::store
