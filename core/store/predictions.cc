// The prediction ledger and the decision forks read by counterfactual queries.
#include <fmt/format.h>


#include "core/store/json_lists.h"
#include "core/store/rows.h"
#include "core/store/store.h"

namespace quorvane::store {

// Column order follows the SELECT in pending_predictions: id, created_at, option_a, option_b,
// task_tag, method. task_tag is read as required text because that query turns NULL into ''.
Result<std::vector<PendingPredictionRow>> collect_pending_predictions(Statement& st) {
  return collect_rows<PendingPredictionRow>(st, [](const Statement& r) -> Result<PendingPredictionRow> {
    PendingPredictionRow p;
    QV_ASSIGN(p.id, r.int64(0));
    QV_ASSIGN(p.created_at, r.int64(1));
    QV_ASSIGN(p.option_a, r.text(2));
    QV_ASSIGN(p.option_b, r.text(3));
    QV_ASSIGN(p.task_tag, r.text(4));
    QV_ASSIGN(p.method, r.text(5));
    return p;
  });
}

// Reads the twelve columns of the decision_forks query by position; only the two polarities may be
// NULL.
Result<std::vector<DecisionForkRow>> collect_decision_forks(Statement& st) {
  return collect_rows<DecisionForkRow>(st, [](const Statement& r) -> Result<DecisionForkRow> {
    DecisionForkRow f;
    QV_ASSIGN(f.id, r.int64(0));
    QV_ASSIGN(f.edge_id_a, r.int64(1));
    QV_ASSIGN(f.edge_id_b, r.int64(2));
    QV_ASSIGN(f.context_fingerprint, r.text(3));
    QV_ASSIGN(f.decision_a, r.text(4));
    QV_ASSIGN(f.outcome_a, r.text(5));
    QV_ASSIGN(f.relation_a, r.text(6));
    QV_ASSIGN(f.polarity_a, r.opt_text(7));
    QV_ASSIGN(f.decision_b, r.text(8));
    QV_ASSIGN(f.outcome_b, r.text(9));
    QV_ASSIGN(f.relation_b, r.text(10));
    QV_ASSIGN(f.polarity_b, r.opt_text(11));
    return f;
  });
}

// SQL groups the resolved predictions once per (method, tag). The groups are then summed three
// ways in C++: overall, per method and per tag.
Result<PredictionStats> CausalStore::prediction_stats() const {
  QV_ASSIGN(PooledConn c, conn());
  Connection& db = c.get();
  PredictionStats stats;
  // Pending counts the unresolved rows, which the grouped query below leaves out.
  QV_ASSIGN(stats.pending, db.query_int64("SELECT COUNT(*) FROM pending_predictions WHERE resolved_at IS NULL"));
  // correct counts rows with correct = 1, and unresolvable counts resolved rows whose correct is
  // NULL, so a row with correct 0 adds to the total only. A NULL tag and '' fall into the same
  // group.
  QV_ASSIGN(Statement st, db.prepare("SELECT method, COALESCE(task_tag, ''), COUNT(*),\n"
                                     "                    SUM(CASE WHEN correct = 1 THEN 1 ELSE 0 END),\n"
                                     "                    SUM(CASE WHEN correct IS NULL AND resolved_at IS NOT NULL "
                                     "THEN 1 ELSE 0 END)\n"
                                     "             FROM pending_predictions\n"
                                     "             WHERE resolved_at IS NOT NULL\n"
                                     "             GROUP BY method, COALESCE(task_tag, '')"));
  QV_ASSIGN(auto rows, collect_rows<PredictionStatsRow>(st, [](const Statement& r) -> Result<PredictionStatsRow> {
    PredictionStatsRow row;
    QV_ASSIGN(row.method, r.text(0));
    QV_ASSIGN(row.task_tag, r.text(1));
    QV_ASSIGN(row.total, r.int64(2));
    QV_ASSIGN(row.correct, r.int64(3));
    QV_ASSIGN(row.unresolvable, r.int64(4));
    return row;
  }));
  auto add = [](PredictionCounts& to, const PredictionStatsRow& row) {
    to.total += row.total;
    to.correct += row.correct;
    to.unresolvable += row.unresolvable;
  };
  // The groups do not overlap, so each resolved row is counted once in every total.
  for (const PredictionStatsRow& row : rows) {
    stats.total += row.total;
    stats.correct += row.correct;
    stats.unresolvable += row.unresolvable;
    add(stats.by_method[row.method], row);
    // An untagged group is keyed "(none)". For example, groups (m1, '', 3 total) and (m1, 'x', 1)
    // give by_method m1 = 4, "(none)" = 3 and "x" = 1.
    add(stats.by_task_tag[row.task_tag.empty() ? "(none)" : row.task_tag], row);
  }
  return stats;
}

Result<std::vector<PendingPredictionRow>> CausalStore::pending_predictions(std::int64_t limit) const {
  QV_ASSIGN(PooledConn c, conn());
  // Newest first; equal created_at values are broken by descending id, so the order is stable.
  QV_ASSIGN(Statement st, c->prepare("SELECT id, created_at, option_a, option_b, COALESCE(task_tag, ''), method\n"
                                     "             FROM pending_predictions WHERE resolved_at IS NULL\n"
                                     "             ORDER BY created_at DESC, id DESC LIMIT ?1"));
  st.bind(1, limit);
  return collect_pending_predictions(st);
}

Result<std::vector<DecisionForkRow>> CausalStore::decision_forks(std::span<const std::int64_t> edge_ids) const {
  // An empty list returns without checking out a connection.
  if (edge_ids.empty()) return std::vector<DecisionForkRow>{};
  QV_ASSIGN(PooledConn c, conn());
  // The fork rows of the listed edges are found through the two pair
  // indexes; "+" keeps the planner off the valid_to index, which would walk
  // every live edge.
  QV_ASSIGN(Statement st, c->cached("SELECT f.id, f.edge_id_a, f.edge_id_b, ea.context_fingerprint,\n"
                                    "                    da.text, oa.text, ea.relation, ea.outcome_polarity,\n"
                                    "                    db.text, ob.text, eb.relation, eb.outcome_polarity\n"
                                    "             FROM decision_forks f\n"
                                    "             JOIN causal_edges ea ON ea.id = f.edge_id_a AND +ea.valid_to IS NULL\n"
                                    "             JOIN causal_edges eb ON eb.id = f.edge_id_b AND +eb.valid_to IS NULL\n"
                                    "             JOIN chunks da ON da.id = ea.from_id\n"
                                    "             JOIN chunks oa ON oa.id = ea.to_id\n"
                                    "             JOIN chunks db ON db.id = eb.from_id\n"
                                    "             JOIN chunks ob ON ob.id = eb.to_id\n"
                                    "             WHERE f.edge_id_a IN (SELECT value FROM json_each(?1))\n"
                                    "                OR f.edge_id_b IN (SELECT value FROM json_each(?1))"));
  // The ids go in as one JSON array bound to ?1, which both IN clauses read, so a fork matches
  // when either of its edges is listed.
  st.bind(1, json_int_array(edge_ids));
  return collect_decision_forks(st);
}

}  // namespace quorvane::store
