// Small maintenance writes by edge or session id, and the supersession
// review read.
#include "core/store/rows.h"
#include "core/store/store.h"
#include "core/util/clock.h"

namespace quorvane::store {

// Closes a live edge by stamping valid_to with the current time. The result is true only when a
// row changed, so an edge that is already closed or does not exist gives false, not an error. The
// valid_to IS NULL guard keeps the first closing time from being overwritten.
Result<bool> CausalStore::invalidate_edge(std::int64_t edge_id) const {
  const std::int64_t now = unix_now();
  QV_ASSIGN(GatedConn c, write_conn());
  QV_ASSIGN(Statement st, c->cached("UPDATE causal_edges SET valid_to = ?1 WHERE id = ?2 AND valid_to IS NULL"));
  st.bind_all(now, edge_id);
  QV_TRY(st.run());
  return c->changes() > 0;
}

// Overwrites bias_flag whether the edge is live or closed. A missing id changes no row and still
// returns success, because only a failure of the statement itself is reported.
Status CausalStore::set_bias_flag(std::int64_t edge_id, std::string_view flag) const {
  QV_ASSIGN(GatedConn c, write_conn());
  QV_ASSIGN(Statement st, c->cached("UPDATE causal_edges SET bias_flag = ?1 WHERE id = ?2"));
  st.bind_all(flag, edge_id);
  return st.run();
}

// Stamps distilled_at on every log row of the session with the current time, replacing any earlier
// stamp. A session with no rows succeeds with nothing changed.
Status CausalStore::mark_session_distilled(std::int64_t session_id) const {
  const std::int64_t now = unix_now();
  QV_ASSIGN(GatedConn c, write_conn());
  QV_ASSIGN(Statement st, c->cached("UPDATE session_logs SET distilled_at = ?1 WHERE session_id = ?2"));
  st.bind_all(now, session_id);
  return st.run();
}

// Pairs live edges that leave the same decision chunk and reach different outcome texts, taking
// the lower id as the old edge, with the newest new edge first. A decision with three such edges
// yields a pair for each two of them. Row read errors come back wrapped by query_error.
Result<std::vector<SupersededPair>> CausalStore::superseded_pairs(std::int64_t limit) const {
  QV_ASSIGN(PooledConn c, conn());
  // Pairs form on the shared decision chunk: identical decision texts share
  // one chunk, so the new decision text is the old one.
  QV_ASSIGN(Statement st, c->prepare("SELECT old_e.id, new_e.id, old_d.text, old_o.text, old_d.text, new_o.text\n"
                                     "             FROM causal_edges old_e\n"
                                     "             JOIN chunks old_d ON old_d.id = old_e.from_id\n"
                                     "             JOIN chunks old_o ON old_o.id = old_e.to_id\n"
                                     "             JOIN causal_edges new_e ON new_e.from_id = old_e.from_id\n"
                                     "             JOIN chunks new_o ON new_o.id = new_e.to_id\n"
                                     "             WHERE old_e.valid_to IS NULL AND new_e.valid_to IS NULL\n"
                                     "               AND old_e.id < new_e.id\n"
                                     "               AND old_o.text != new_o.text\n"
                                     "             ORDER BY new_e.event_time DESC\n"
                                     "             LIMIT ?1"));
  st.bind(1, limit);
  auto rows = collect_rows<SupersededPair>(st, [](const Statement& r) -> Result<SupersededPair> {
    SupersededPair p;
    QV_ASSIGN(p.old_edge_id, r.int64(0));
    QV_ASSIGN(p.new_edge_id, r.int64(1));
    QV_ASSIGN(p.old_decision, r.text(2));
    QV_ASSIGN(p.old_outcome, r.text(3));
    QV_ASSIGN(p.new_decision, r.text(4));
    QV_ASSIGN(p.new_outcome, r.text(5));
    return p;
  });
  if (!rows.ok()) return query_error(rows.error());
  return rows;
}

}  // namespace quorvane::store
