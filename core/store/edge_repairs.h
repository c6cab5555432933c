// Writes onto single causal edges made by maintenance commands: the
// refutation grades of edges (with the columns they go in and the edge list
// that maps graph slots back to rows), and bringing a superseded edge back.
//
// Functions run on the caller's connection, with no transaction of their
// own and outside the write gate: each statement commits on its own unless
// the caller holds a transaction. Errors are the database layer's,
// unchanged. A Connection is used by one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "core/store/sqlite/sqlite.h"
#include "core/util/error.h"

namespace quorvane::store {

// Adds the refutation_grade and refutation_detail columns to causal_edges.
// On a database that has them the first ALTER fails and nothing changes.
Status add_refutation_columns(Connection& conn);

// The two chunks, relation and state of one causal edge.
struct EdgeEnds {
  std::int64_t id = 0;
  std::string from_id;
  std::string to_id;
  std::string relation;
  bool live = false;
};

// Calls `visit` with every causal edge of id up to `max_edge_id`, by event
// time then id (the order the activation graph loads them); rows of higher
// ids are skipped unread. A row that cannot be read ends the walk with its
// error.
Status for_each_edge_in_load_order(Connection& conn, std::int64_t max_edge_id,
                                   const std::function<void(EdgeEnds&&)>& visit);

// One edge's refutation grade (a letter) and its test details (JSON text).
struct RefutationGrade {
  std::int64_t edge_id = 0;
  char grade = 'C';
  std::string_view detail;
};

// Writes each grade onto its edge, live or not, in order, with one prepared
// statement; the number of rows changed. The first failing write ends the
// batch with its error (the earlier ones stay written).
Result<std::int64_t> write_refutation_grades(Connection& conn, std::span<const RefutationGrade> grades);

// Makes superseded edge `edge_id` live again (clears valid_to and
// superseded_by); the number of rows changed: 0 for a live or missing edge.
Result<std::int64_t> restore_superseded_edge(Connection& conn, std::int64_t edge_id);

}  // namespace quorvane::store
