// The counts of the `stats` report.
#include "core/store/store_stats.h"

namespace quorvane::store {
namespace {

// Every (text, count) row of a grouped query.
Result<NamedCounts> grouped_rows(Connection& conn, std::string_view sql) {
  // A prepare error comes back unchanged. Column 0 must read as text and column 1 as int64; a
  // failed read ends the call with that error, and the rows already gathered are dropped.
  QV_ASSIGN(Statement st, conn.prepare(sql));
  NamedCounts rows;
  for (;;) {
    QV_ASSIGN(bool row, st.step());
    // When step() reports no row, the result is exhausted. An empty result gives an empty vector,
    // not an error. Rows keep the order SQL returns them in, so the ORDER BY of each query is what
    // makes the list largest first.
    if (!row) return rows;
    QV_ASSIGN(std::string text, st.text(0));
    QV_ASSIGN(std::int64_t count, st.int64(1));
    rows.emplace_back(std::move(text), count);
  }
}

}  // namespace

Result<StoreOverview> read_store_overview(Connection& conn) {
  StoreOverview o;
  QV_ASSIGN(o.schema, conn.query_int64("PRAGMA user_version"));
  QV_ASSIGN(o.chunks, conn.query_int64("SELECT COUNT(*) FROM chunks"));
  {
    // COALESCE turns the NULL that MIN, MAX and AVG give over an empty table into 0.5, so the
    // three real() reads below still succeed with no chunks. An aggregate without GROUP BY returns
    // exactly one row.
    QV_ASSIGN(Statement st, conn.prepare("SELECT COALESCE(MIN(q_value), 0.5), COALESCE(MAX(q_value), 0.5), "
                                         "COALESCE(AVG(q_value), 0.5) FROM chunks"));
    QV_ASSIGN(bool row, st.step());
    if (!row) return Error("Query returned no rows");
    QV_ASSIGN(o.q_min, st.real(0));
    QV_ASSIGN(o.q_max, st.real(1));
    QV_ASSIGN(o.q_avg, st.real(2));
  }
  // Drift in either direction counts. For example, 0.5008 is not tuned and 0.502 is. A NULL
  // q_value makes the comparison NULL, so that chunk is not counted.
  QV_ASSIGN(o.tuned, conn.query_int64("SELECT COUNT(*) FROM chunks WHERE ABS(q_value - 0.5) > 0.001"));
  QV_ASSIGN(o.edges_active, conn.query_int64("SELECT COUNT(*) FROM causal_edges WHERE valid_to IS NULL"));
  QV_ASSIGN(o.edges_closed, conn.query_int64("SELECT COUNT(*) FROM causal_edges WHERE valid_to IS NOT NULL"));
  QV_ASSIGN(o.facts_active, conn.query_int64("SELECT COUNT(*) FROM agent_facts WHERE valid_to IS NULL"));
  QV_ASSIGN(o.facts_closed, conn.query_int64("SELECT COUNT(*) FROM agent_facts WHERE valid_to IS NOT NULL"));
  QV_ASSIGN(o.meta, conn.query_int64("SELECT COUNT(*) FROM meta_causal_edges"));
  QV_ASSIGN(o.cooccurrence, conn.query_int64("SELECT COUNT(*) FROM cooccurrence_edges"));
  QV_ASSIGN(o.embeddings, conn.query_int64("SELECT COUNT(*) FROM edge_embeddings"));
  // Unlike the counts above, a failure here does not fail the overview; it only leaves latest
  // unset.
  if (auto latest = conn.query_int64("SELECT MAX(created_at) FROM chunks"); latest.ok()) o.latest = *latest;
  return o;
}

Result<NamedCounts> live_edges_by_relation(Connection& conn) {
  return grouped_rows(conn, "SELECT relation, COUNT(*) FROM causal_edges WHERE valid_to IS NULL "
                            "GROUP BY relation ORDER BY 2 DESC");
}

Result<NamedCounts> live_facts_by_scope(Connection& conn) {
  return grouped_rows(conn, "SELECT scope, COUNT(*) FROM agent_facts WHERE valid_to IS NULL "
                            "GROUP BY scope ORDER BY 2 DESC");
}

Result<NamedCounts> busiest_task_tags(Connection& conn) {
  // COALESCE only renames the group in the output, and grouping is still on task_tag, so all edges
  // with a NULL tag form one "untagged" row. LIMIT 5 keeps the five largest groups.
  return grouped_rows(conn, "SELECT COALESCE(task_tag,'untagged'), COUNT(*) FROM causal_edges "
                            "WHERE valid_to IS NULL GROUP BY task_tag ORDER BY 2 DESC LIMIT 5");
}

// read_fork_counts and fork_density_by_task_tag query this table directly.
Result<bool> has_decision_forks_table(Connection& conn) { return table_exists(conn, "decision_forks"); }

Result<bool> has_prediction_ledger_table(Connection& conn) { return table_exists(conn, "pending_predictions"); }

Result<ForkCounts> read_fork_counts(Connection& conn) {
  ForkCounts c;
  QV_ASSIGN(c.forks, conn.query_int64("SELECT COUNT(*) FROM decision_forks"));
  // Only live edges count; a closed edge with a fingerprint is left out.
  QV_ASSIGN(c.context_edges, conn.query_int64("SELECT COUNT(*) FROM causal_edges WHERE context_fingerprint IS NOT "
                                              "NULL AND valid_to IS NULL"));
  return c;
}

Result<NamedCounts> fork_density_by_task_tag(Connection& conn) {
  // Each fork counts once, under the tag of its edge_id_a. A fork whose edge_id_a matches no edge
  // drops out of the inner join. The embedded newlines and spaces are part of the text the plan
  // test looks up.
  return grouped_rows(conn,
                      "SELECT COALESCE(e.task_tag,'untagged'), COUNT(*)\n"
                      "                 FROM decision_forks f\n"
                      "                 JOIN causal_edges e ON e.id = f.edge_id_a\n"
                      "                 GROUP BY e.task_tag HAVING COUNT(*) >= 1 ORDER BY 2 DESC "
                      "LIMIT 5");
}

}  // namespace quorvane::store
