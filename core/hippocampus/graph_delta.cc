/*
 * Computes what a live graph must add or switch off to catch up with writes made to the causal
 * store through other connections. The caller passes its previous id marks and a time.
 * read_graph_delta then fetches new valid edges and facts above those marks, plus edge pairs and
 * fact ids whose validity ended at or after that time. It also records fresh marks for the next
 * call. All reads share one pooled read connection, and the first failing query aborts the whole
 * delta.
 */
#include "core/hippocampus/graph_delta.h"

#include <fmt/format.h>

#include "core/store/rows.h"
#include "core/store/store.h"
#include "core/util/clock.h"

namespace quorvane::hippocampus {

Result<std::pair<std::int64_t, std::int64_t>> read_high_water_marks(store::Connection& db) {
  // COALESCE turns the NULL that MAX gives on an empty table into 0, so a fresh store reports a
  // mark of 0 rather than failing.
  QV_ASSIGN(std::int64_t edges, db.query_int64("SELECT COALESCE(MAX(id), 0) FROM causal_edges"));
  QV_ASSIGN(std::int64_t facts, db.query_int64("SELECT COALESCE(MAX(id), 0) FROM agent_facts"));
  return std::pair{edges, facts};
}

// SQLite's data_version changes when another connection commits, so only equality between two
// probes on the same connection carries meaning.
Result<std::int64_t> probe_data_version(store::Connection& conn) {
  return conn.query_int64("PRAGMA data_version");
}

Result<GraphDelta> read_graph_delta(const store::CausalStore& store, std::int64_t since, std::int64_t max_edge_id,
                                    std::int64_t max_fact_id) {
  QV_ASSIGN(store::PooledConn conn, store.read_conn());
  store::Connection& db = conn.get();
  GraphDelta delta;
  delta.read_at = unix_now();
  // The fresh marks are read before the row queries, so a row committed while those run has an id
  // above the stored mark and a later call starting from it still picks it up.
  QV_ASSIGN(auto marks, read_high_water_marks(db));
  delta.max_edge_id = marks.first;
  delta.max_fact_id = marks.second;
  {
    // The inner joins drop edges whose endpoint chunk rows are absent; ordering by id keeps new
    // edges in insertion order.
    QV_ASSIGN(store::Statement st, db.cached(fmt::format("SELECT {} FROM causal_edges ce\n"
                                                         "                 JOIN chunks cf ON cf.id = ce.from_id\n"
                                                         "                 JOIN chunks ct ON ct.id = ce.to_id\n"
                                                         "                 WHERE ce.id > ?1 AND ce.valid_to IS NULL\n"
                                                         "                 ORDER BY ce.id",
                                                         store::EDGE_COLUMNS)));
    st.bind(1, max_edge_id);
    QV_ASSIGN(delta.new_edges, store::collect_edges(st));
  }
  {
    QV_ASSIGN(store::Statement st, db.cached("SELECT from_id, to_id FROM causal_edges WHERE valid_to >= ?1"));
    // A NULL valid_to never satisfies >=, so only closed edges match, and the bound is inclusive:
    // since = 100 catches an edge closed at 100. Results are endpoint pairs, not edge ids.
    st.bind(1, since);
    using Pair = std::pair<std::string, std::string>;
    QV_ASSIGN(delta.invalidated_pairs, store::collect_rows<Pair>(st, [](const store::Statement& r) -> Result<Pair> {
                QV_ASSIGN(std::string from, r.text(0));
                QV_ASSIGN(std::string to, r.text(1));
                return Pair{std::move(from), std::move(to)};
              }));
  }
  {
    QV_ASSIGN(store::Statement st, db.cached("SELECT id, key, value, scope, source, confidence, created_at, updated_at\n"
                                             "                 FROM agent_facts\n"
                                             "                 WHERE id > ?1 AND valid_to IS NULL\n"
                                             "                 ORDER BY id"));
    st.bind(1, max_fact_id);
    QV_ASSIGN(delta.new_facts, store::collect_facts(st));
  }
  {
    QV_ASSIGN(store::Statement st, db.cached("SELECT id FROM agent_facts WHERE valid_to >= ?1"));
    st.bind(1, since);
    QV_ASSIGN(delta.retired_fact_ids, store::collect_rows<std::int64_t>(
                                          st, [](const store::Statement& r) { return r.int64(0); }));
  }
  return delta;
}

}  // namespace quorvane::hippocampus
