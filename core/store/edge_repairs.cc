// Refutation grades and edge restores.
#include "core/store/edge_repairs.h"

namespace quorvane::store {

Status add_refutation_columns(Connection& conn) {
  return conn.exec("ALTER TABLE causal_edges ADD COLUMN refutation_grade TEXT;"
                   "ALTER TABLE causal_edges ADD COLUMN refutation_detail TEXT;");
}

Status for_each_edge_in_load_order(Connection& conn, std::int64_t max_edge_id,
                                   const std::function<void(EdgeEnds&&)>& visit) {
  // The last column is 1 for a live edge and 0 for a closed one, and is read back as an integer
  // below.
  QV_ASSIGN(Statement st, conn.prepare("SELECT id, from_id, to_id, relation, valid_to IS NULL "
                                       "FROM causal_edges ORDER BY event_time ASC, id ASC"));
  for (;;) {
    QV_ASSIGN(bool row, st.step());
    if (!row) return {};
    EdgeEnds e;
    QV_ASSIGN(e.id, st.int64(0));
    if (e.id > max_edge_id) continue;  // written after the graph was read
    QV_ASSIGN(e.from_id, st.text(1));
    QV_ASSIGN(e.to_id, st.text(2));
    QV_ASSIGN(e.relation, st.text(3));
    QV_ASSIGN(std::int64_t live, st.int64(4));
    e.live = live != 0;
    visit(std::move(e));
  }
}

Result<std::int64_t> write_refutation_grades(Connection& conn, std::span<const RefutationGrade> grades) {
  QV_ASSIGN(Statement update, conn.prepare("UPDATE causal_edges SET refutation_grade = ?1, "
                                           "refutation_detail = ?2 WHERE id = ?3"));
  std::int64_t updated = 0;
  for (const RefutationGrade& g : grades) {
    // The grade char is bound as a one-character text, with the three binds chained on the same
    // statement.
    update.bind(1, std::string_view(&g.grade, 1)).bind(2, g.detail).bind(3, g.edge_id);
    QV_TRY(update.run());
    // Resetting lets the one prepared statement run again with the next grade's values.
    update.reset();
    // changes() counts only the rows of this update, so an id with no edge adds 0 and the total
    // can be below grades.size().
    updated += conn.changes();
  }
  return updated;
}

Result<std::int64_t> restore_superseded_edge(Connection& conn, std::int64_t edge_id) {
  QV_ASSIGN(Statement st, conn.prepare("UPDATE causal_edges\n"
                                       "             SET valid_to = NULL, superseded_by = NULL\n"
                                       "             WHERE id = ?1 AND valid_to IS NOT NULL"));
  st.bind(1, edge_id);
  QV_TRY(st.run());
  // Only a closed edge matches, so restoring the same edge twice gives 1 and then 0.
  return conn.changes();
}

}  // namespace quorvane::store
