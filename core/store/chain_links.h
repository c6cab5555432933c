// The reads and the write of the chain-linking pass: the live edges with the
// texts of both chunks, whether an edge joins two chunks, and the bridge edge
// the pass adds between them.
//
// Each function runs on the connection it is given (the write holds no gate
// of its own: the caller decides). Errors are the database layer's unless a
// function says otherwise. A Connection is used by one thread at a time; the
// functions keep no state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/store/sqlite/sqlite.h"
#include "core/util/error.h"

namespace quorvane::store {

// One live edge with the texts of both of its chunks.
struct ChainLinkRow {
  std::int64_t rowid = 0;
  std::string from_id;
  std::string to_id;
  std::string cause_text;   // text of the from_id chunk (the decision)
  std::string effect_text;  // text of the to_id chunk (the outcome)
  std::optional<std::string> task_tag;
  double confidence = 0.0;
  std::int64_t event_time = 0;
};

// Every live edge whose two chunks exist, by event time (oldest first).
// Errors: the database layer's when the statement cannot be prepared,
// "Query failed: {}" for a row that cannot be read.
Result<std::vector<ChainLinkRow>> live_chain_link_rows(Connection& conn);

// Whether any edge (live or not) runs from chunk `from` to chunk `to`.
Result<bool> edge_between_exists(Connection& conn, const std::string& from, const std::string& to);

// Inserts a "caused" edge from `from` to `to` discovered by "rule" at `now`
// (its event and discovery time), tagged "chain-link:text".
Status insert_chain_link(Connection& conn, const std::string& from, const std::string& to, double confidence,
                         std::int64_t now);

}  // namespace quorvane::store
