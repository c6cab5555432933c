/*
 * Reads column subsets of the live edges for the consolidation stages. Both readers share one
 * query shape from live_edge_query and differ only in the selected columns and in the function
 * that maps each row into its struct. read_rows does the checkout, the prepare and the row
 * collection for both.
 */
#include "core/consolidate/live_edge_rows.h"

#include <fmt/format.h>

#include "core/store/rows.h"

namespace quorvane::consolidate {
namespace {

// The inner joins drop any live edge whose decision or outcome chunk row is missing; ORDER BY
// ce.id gives ascending id order.
std::string live_edge_query(std::string_view columns) {
  return fmt::format(
      "SELECT {} FROM causal_edges ce\n"
      "             JOIN chunks cf ON cf.id = ce.from_id\n"
      "             JOIN chunks ct ON ct.id = ce.to_id\n"
      "             WHERE ce.valid_to IS NULL\n"
      "             ORDER BY ce.id",
      columns);
}

// Prepare and row errors are wrapped by query_error; a failed connection checkout is passed on
// unchanged through QV_ASSIGN.
template <class T, class F>
Result<std::vector<T>> read_rows(const store::CausalStore& store, std::string_view columns, F&& map) {
  QV_ASSIGN(store::PooledConn conn, store.conn());
  auto st = conn->prepare(live_edge_query(columns));
  if (!st.ok()) return store::query_error(st.error());
  auto rows = store::collect_rows<T>(*st, std::forward<F>(map));
  if (!rows.ok()) return store::query_error(rows.error());
  return rows;
}

}  // namespace

// Column indices in each mapper must follow the order of its column list; reordering one without
// the other reads the wrong fields.
Result<std::vector<MergeRow>> read_merge_rows(const store::CausalStore& store) {
  return read_rows<MergeRow>(store, "ce.id, ce.from_id, ce.to_id, ce.relation, ce.confidence, ce.event_time",
                             [](const store::Statement& r) -> Result<MergeRow> {
                               MergeRow m;
                               QV_ASSIGN(m.id, r.int64(0));
                               QV_ASSIGN(m.from_id, r.text(1));
                               QV_ASSIGN(m.to_id, r.text(2));
                               QV_ASSIGN(m.relation, r.text(3));
                               QV_ASSIGN(m.confidence, r.real(4));
                               QV_ASSIGN(m.event_time, r.int64(5));
                               return m;
                             });
}

Result<std::vector<DecayRow>> read_decay_rows(const store::CausalStore& store) {
  return read_rows<DecayRow>(store, "ce.id, ce.confidence, ce.discovered_by, ce.discovered_at, ce.last_accessed_at",
                             [](const store::Statement& r) -> Result<DecayRow> {
                               DecayRow d;
                               QV_ASSIGN(d.id, r.int64(0));
                               QV_ASSIGN(d.confidence, r.real(1));
                               QV_ASSIGN(d.discovered_by, r.text(2));
                               QV_ASSIGN(d.discovered_at, r.int64(3));
                               // Read with opt_int64 into the optional field, since the column may
                               // be NULL.
                               QV_ASSIGN(d.last_accessed_at, r.opt_int64(4));
                               return d;
                             });
}

}  // namespace quorvane::consolidate
