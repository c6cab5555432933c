// The counts of the `stats` report: totals of each table, the Q-value range,
// live edges by relation and facts by scope, the busiest task tags and the
// decision-fork layer. Reads only; each function runs its statements on the
// caller's connection (no transaction of its own), so a caller holding a
// read transaction gets them all from one snapshot. Errors are the database
// layer's, unchanged. Not thread-safe beyond the connection's own rule (one
// thread at a time).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/store/sqlite/sqlite.h"
#include "core/util/error.h"

namespace quorvane::store {

// The totals read before the report starts.
struct StoreOverview {
  std::int64_t schema = 0;  // PRAGMA user_version
  std::int64_t chunks = 0;
  // Q-value range and mean of the chunks; 0.5 each when there are none.
  double q_min = 0.5, q_max = 0.5, q_avg = 0.5;
  std::int64_t tuned = 0;  // chunks whose Q-value is more than 0.001 away from 0.5
  std::int64_t edges_active = 0, edges_closed = 0;
  std::int64_t facts_active = 0, facts_closed = 0;
  std::int64_t meta = 0, cooccurrence = 0, embeddings = 0;
  // Creation time of the newest chunk; nullopt when it cannot be read (no
  // chunks at all gives NULL).
  std::optional<std::int64_t> latest;
};

// Reads the totals in the order of the fields; the first failing count ends
// the read with its error.
Result<StoreOverview> read_store_overview(Connection& conn);

// (name, count) rows of a grouped count, largest first.
using NamedCounts = std::vector<std::pair<std::string, std::int64_t>>;

// Live edges per relation.
Result<NamedCounts> live_edges_by_relation(Connection& conn);
// Live facts per scope.
Result<NamedCounts> live_facts_by_scope(Connection& conn);
// The five task tags with the most live edges; edges without one count as
// "untagged".
Result<NamedCounts> busiest_task_tags(Connection& conn);

// Whether the database has the decision_forks table.
Result<bool> has_decision_forks_table(Connection& conn);
// Whether the database has the pending_predictions table.
Result<bool> has_prediction_ledger_table(Connection& conn);

struct ForkCounts {
  std::int64_t forks = 0;          // rows of decision_forks
  std::int64_t context_edges = 0;  // live edges with a context fingerprint
};
// Needs the decision_forks table; reads the fork pairs, then the context edges.
Result<ForkCounts> read_fork_counts(Connection& conn);
// Fork pairs per task tag of their first edge ("untagged" without one), the
// five busiest.
Result<NamedCounts> fork_density_by_task_tag(Connection& conn);

}  // namespace quorvane::store
