// Walking the live edges that carry a stored vector, and closing one of them.
#include "core/store/store.h"

namespace quorvane::store {

// Walks the live edges that have an embedding row, skipping those whose decision chunk text equals
// `decision`, and hands each edge to visit. When visit returns false, the walk ends early with
// success. The walk runs on the caller's connection with its cached statement.
Status CausalStore::scan_embedded_edges_except(Connection& conn, std::string_view decision,
                                               const std::function<bool(const EmbeddedEdge&)>& visit) {
  QV_ASSIGN(Statement st, conn.cached("SELECT ce.id, ct.text, ce.outcome_polarity, ee.vector\n"
                                      "             FROM causal_edges ce\n"
                                      "             JOIN chunks cf ON cf.id = ce.from_id\n"
                                      "             JOIN chunks ct ON ct.id = ce.to_id\n"
                                      "             JOIN edge_embeddings ee ON ee.edge_id = ce.id\n"
                                      "             WHERE cf.text != ?1 AND ce.valid_to IS NULL"));
  st.bind(1, decision);
  for (;;) {
    QV_ASSIGN(bool row, st.step());
    if (!row) return {};
    EmbeddedEdge edge;
    QV_ASSIGN(edge.id, st.int64(0));
    QV_ASSIGN(edge.outcome, st.text(1));
    QV_ASSIGN(edge.outcome_polarity, st.opt_text(2));
    QV_ASSIGN(edge.vector, st.blob(3));
    if (!visit(edge)) return {};
  }
}

// Closes the edge at the time the caller gives. The result is true only when exactly one row
// changed, so a closed or missing edge gives false.
Result<bool> CausalStore::close_live_edge(Connection& conn, std::int64_t edge_id, std::int64_t now) {
  QV_ASSIGN(Statement st, conn.cached("UPDATE causal_edges SET valid_to = ?1 WHERE id = ?2 AND valid_to IS NULL"));
  st.bind_all(now, edge_id);
  QV_TRY(st.run());
  return conn.changes() == 1;
}

}  // namespace quorvane::store
