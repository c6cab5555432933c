// Query plans of the statements a code path really runs.
//
// StatementLog records the SQL text of every statement that starts on any
// SQLite connection opened while it is alive (every connection of the
// process: pools, probes, in-memory stores), so that a test can run an
// operation and then look at the plans of exactly the statements it ran.
// large_table_walks tells which steps of a statement's plan walk a large
// table instead of looking rows up by a key.
//
// One StatementLog at a time per process; its methods are thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/store/sqlite/sqlite.h"

namespace quorvane::test {

class StatementLog {
 public:
  // Starts recording on connections opened from now on.
  StatementLog();
  // Stops recording; connections opened meanwhile stay traced into nothing.
  ~StatementLog();
  StatementLog(const StatementLog&) = delete;
  StatementLog& operator=(const StatementLog&) = delete;

  // The distinct texts recorded since the last clear that contain `needle`,
  // in the order they first ran.
  std::vector<std::string> texts_containing(std::string_view needle) const;
  void clear();
};

// The lines of "EXPLAIN QUERY PLAN `sql`" on `conn` that walk a large table
// of the store (chunks, causal_edges, agent_facts, bm25_index, the meta,
// co-occurrence, fork, session-log, audit and embedding tables): a SCAN of
// it, or a SEARCH that pins by equality only columns that pick many rows
// (valid_to, task_tag, scope, ...) and no key (rowid, id, from_id, to_id,
// chunk_id, token, ...). Tables are recognised by name or by
// the alias the statement gives them. An unpreparable statement yields one
// line with SQLite's error.
std::vector<std::string> large_table_walks(store::Connection& conn, std::string_view sql);

}  // namespace quorvane::test
