// The reads and writes of the consolidation run: the live-edge columns the
// duplicate merge and the decay stage need (without the edge texts), the
// live facts' decay columns, the newest chunk texts, the chunks of given
// edges, the live meta edges' discovery times and the task tags around a
// decision; and the per-row updates each stage writes back.
//
// Each read takes its own pooled connection unless it takes a Connection&
// (then it runs on that connection, inside whatever the caller holds).
// Read errors are the store's; the live-edge reads wrap them as
// "Query failed: {}". The writes go through write_rows (row_writes.h):
// grouped in write transactions of kRowWriteBatch rows, replayed one
// autocommit statement at a time when a group fails, rows in the order
// given. Thread-safe as the store is: each call checks out its own
// connections.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/store/row_writes.h"
#include "core/store/store.h"
#include "core/util/error.h"

namespace quorvane::store {

// Live edges whose two chunks exist, in ascending id (the rows of
// CausalStore::live_edges).
struct MergeRow {
  std::int64_t id = 0;
  std::string from_id;
  std::string to_id;
  std::string relation;
  double confidence = 0.0;
  std::int64_t event_time = 0;
};

struct DecayRow {
  std::int64_t id = 0;
  double confidence = 0.0;
  std::string discovered_by;
  std::int64_t discovered_at = 0;
  std::optional<std::int64_t> last_accessed_at;
};

Result<std::vector<MergeRow>> read_merge_rows(const CausalStore& store);
Result<std::vector<DecayRow>> read_decay_rows(const CausalStore& store);

// A live fact's decay columns, in the table's order.
struct FactDecayRow {
  std::int64_t id = 0;
  double confidence = 0.0;
  std::int64_t updated_at = 0;
};
Result<std::vector<FactDecayRow>> read_fact_decay_rows(const CausalStore& store);

// The texts of the `limit` newest chunks (by created_at), newest first.
Result<std::vector<std::string>> recent_chunk_texts(const CausalStore& store, std::int64_t limit);

// (from chunk id, to chunk id) of each of `ids` that names an edge whose two
// chunks exist, in ascending edge id; one query for all of them.
Result<std::vector<std::pair<std::string, std::string>>> edge_chunk_ids(const CausalStore& store,
                                                                        const std::set<std::int64_t>& ids);

// Live meta edges: id -> discovered_at.
Result<std::unordered_map<std::int64_t, std::int64_t>> live_meta_discovered_at(const CausalStore& store);

// The distinct non-null task tags of the causal edges leaving `from_id` or
// `to_id`, on `conn` (a statement cached there).
Result<std::vector<std::string>> decision_task_tags(Connection& conn, std::string_view from_id,
                                                    std::string_view to_id);

// Closes each live edge of `ids` (valid_to = now), in order; an edge closed
// already is left as it is. Errors: the first failed row's.
Result<RowWriteOutcome> close_live_edges(const CausalStore& store, std::span<const std::int64_t> ids,
                                         std::int64_t now);

// Sets bias_flag of each (edge id, label), in order. A row that fails is
// left out; never an error.
Result<RowWriteOutcome> set_bias_flags(const CausalStore& store,
                                       std::span<const std::pair<std::int64_t, std::string>> flags);

// Sets last_accessed_at = now on each still-live edge of `ids`, in order.
// Errors: the first failed row's.
Result<RowWriteOutcome> touch_live_edges(const CausalStore& store, std::span<const std::int64_t> ids,
                                         std::int64_t now);

// (chunk id, Q-value) pairs, written in order. Errors: the first failed row's.
struct ChunkQValue {
  std::string_view chunk_id;
  double q_value = 0.0;
};
Result<RowWriteOutcome> write_q_values(const CausalStore& store, std::span<const ChunkQValue> rows);

// A decayed edge or fact: its new confidence, and whether it is collected
// (closed with valid_to = now) as well.
struct DecayWrite {
  std::int64_t id = 0;
  double confidence = 0.0;
  bool collect = false;
};
// Writes the rows in order, both kinds in the same transactions.
// Errors: the first failed row's (earlier rows stay).
Result<RowWriteOutcome> write_edge_decay(const CausalStore& store, std::span<const DecayWrite> rows,
                                         std::int64_t now);
Result<RowWriteOutcome> write_fact_decay(const CausalStore& store, std::span<const DecayWrite> rows,
                                         std::int64_t now);

}  // namespace quorvane::store
