// The reads of pattern mining and replay scoring: the live edges with their
// decision and outcome texts, and the live facts, in compact records (full
// edge records of a large memory cost several times more to read and hold).
//
// Each function reads on the connection it is given. Errors: "Query failed:
// {}" around the database error unless a function says otherwise. A
// Connection is used by one thread at a time; the functions keep no state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/store/sqlite/sqlite.h"
#include "core/util/error.h"

namespace quorvane::store {

struct EdgeTextRow {
  std::int64_t id = 0;
  std::string from_id;
  std::string from_text;  // the decision text
  std::string to_text;    // the outcome text
  std::optional<std::string> task_tag;
  std::int64_t event_time = 0;
  double confidence = 0.0;
  std::string discovered_by;
  std::optional<std::int64_t> last_accessed_at;
};

// The live edges whose two chunks exist, ascending id.
Result<std::vector<EdgeTextRow>> live_edge_texts(Connection& conn);

struct FactTextRow {
  std::int64_t id = 0;
  std::string key;
  std::string value;
};

// The live facts, in no particular order. Errors are the database layer's
// (a scope that is not text among them, though the scope is not returned).
Result<std::vector<FactTextRow>> live_fact_texts(Connection& conn);

}  // namespace quorvane::store
