// Plain row records of the store, named after their tables.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/util/error.h"

namespace quorvane::store {

class Statement;

// One causal_edges row read back with the ids and texts of its two chunks.
// Fields are in the order of EDGE_COLUMNS.
struct CausalEdge {
  std::int64_t id = 0;
  std::string from_id;
  std::string from_text;
  std::string to_id;
  std::string to_text;
  std::string relation;
  double confidence = 0.0;
  std::optional<std::string> task_tag;
  std::int64_t event_time = 0;
  std::optional<std::int64_t> valid_to;
  std::int64_t access_count = 0;
  std::optional<std::int64_t> last_accessed_at;
  std::string discovered_by;
  std::int64_t discovered_at = 0;
  std::optional<std::string> outcome_polarity;
  std::optional<std::int64_t> superseded_by;
  std::optional<std::string> context_fingerprint;
  std::optional<std::string> context_text;
  std::optional<std::vector<std::int64_t>> influenced_by;

  // Reads positions 0-18 of an EDGE_COLUMNS row; a value of the wrong storage
  // class is the database layer's type error.
  static Result<CausalEdge> from_row(const Statement& row);

  bool operator==(const CausalEdge&) const = default;
};

// One agent_facts row as read back (the fact select list's eight columns).
struct AgentFact {
  std::int64_t id = 0;
  std::string key;
  std::string value;
  std::string scope;
  std::string source;
  double confidence = 0.0;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;

  // Reads positions 0-7 of a row of the fact select list.
  static Result<AgentFact> from_row(const Statement& row);

  bool operator==(const AgentFact&) const = default;
};

}  // namespace quorvane::store
