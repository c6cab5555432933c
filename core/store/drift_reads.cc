/*
 * Runs the drift report's read-only queries on a connection the caller supplies and turns each row
 * into the structs of drift_reads.h. The list reads pass a per-row lambda to collect_rows, except
 * live_edges_by_cited_id, which steps its statement itself so it can skip rows whose cited value
 * is not an integer id and group the rest under that id. Several queries share EDGE_FROM, which
 * supplies the ce, cf and ct aliases their SELECT lists use.
 */
#include "core/store/drift_reads.h"

#include <fmt/format.h>

#include <cmath>

#include "core/store/rows.h"

namespace quorvane::store {
namespace {

// The id an influenced_by entry names (see live_edges_by_cited_id).
std::optional<std::int64_t> cited_id(const Statement& st, int col) {
  switch (st.column_type(col)) {
    case SQLITE_INTEGER:
      return sqlite3_column_int64(st.raw(), col);
    case SQLITE_FLOAT: {
      const double v = sqlite3_column_double(st.raw(), col);
      // A real counts only when it is integral and within ±9.2e18, just inside the int64 range, so
      // the cast is defined: 7.0 gives 7, and 7.5 gives nothing.
      if (std::trunc(v) != v || v < -9.2e18 || v > 9.2e18) return std::nullopt;
      return static_cast<std::int64_t>(v);
    }
    // Text, blob and NULL entries cite nothing.
    default:
      return std::nullopt;
  }
}

}  // namespace

Result<EdgeCountRow> count_edges_total_and_live(Connection& conn) {
  EdgeCountRow out;
  QV_ASSIGN(out.total, conn.query_int64("SELECT COUNT(*) FROM causal_edges"));
  QV_ASSIGN(out.live, conn.query_int64("SELECT COUNT(*) FROM causal_edges WHERE valid_to IS NULL"));
  return out;
}

Result<std::optional<std::int64_t>> newest_live_event_time(Connection& conn) {
  // MAX returns one row even when no edge is live, holding NULL, which opt_int64 turns into
  // nullopt.
  QV_ASSIGN(Statement st, conn.prepare("SELECT MAX(event_time) FROM causal_edges WHERE valid_to IS NULL"));
  QV_ASSIGN(bool row, st.step());
  if (!row) return std::optional<std::int64_t>{};
  return st.opt_int64(0);
}

Result<std::vector<TrendEdgeRow>> live_tagged_edges_since(Connection& conn, std::int64_t start) {
  QV_ASSIGN(Statement st,
            conn.prepare("SELECT ce.task_tag, ce.event_time, ce.confidence, ce.outcome_polarity, ct.text "
                         "FROM causal_edges ce JOIN chunks ct ON ct.id = ce.to_id "
                         "WHERE ce.valid_to IS NULL AND ce.task_tag IS NOT NULL AND ce.event_time >= ?1"));
  st.bind(1, start);
  return collect_rows<TrendEdgeRow>(st, [](const Statement& r) -> Result<TrendEdgeRow> {
    TrendEdgeRow t;
    QV_ASSIGN(t.task_tag, r.text(0));
    QV_ASSIGN(t.event_time, r.int64(1));
    QV_ASSIGN(t.confidence, r.real(2));
    QV_ASSIGN(t.outcome_polarity, r.opt_text(3));
    QV_ASSIGN(t.outcome_text, r.text(4));
    return t;
  });
}

Result<std::vector<InvalidatedEdgeRow>> invalidated_edges(Connection& conn) {
  QV_ASSIGN(Statement st,
            conn.prepare(fmt::format("SELECT ce.id, cf.text, ct.text, ce.valid_to {} WHERE ce.valid_to IS NOT NULL",
                                     EDGE_FROM)));
  return collect_rows<InvalidatedEdgeRow>(st, [](const Statement& r) -> Result<InvalidatedEdgeRow> {
    InvalidatedEdgeRow e;
    QV_ASSIGN(e.edge.id, r.int64(0));
    QV_ASSIGN(e.edge.decision_text, r.text(1));
    QV_ASSIGN(e.edge.outcome_text, r.text(2));
    QV_ASSIGN(e.valid_to, r.int64(3));
    return e;
  });
}

Result<std::unordered_map<std::int64_t, std::vector<EdgeTextsRow>>> live_edges_by_cited_id(Connection& conn) {
  // The json_valid guard turns a malformed influenced_by into NULL, and json_each over NULL gives
  // no rows, so the edge is skipped instead of failing the statement. An edge appears once per
  // entry, and ORDER BY ce.id keeps each vector ascending.
  QV_ASSIGN(Statement st,
            conn.prepare(fmt::format("SELECT je.value, ce.id, cf.text, ct.text {}\n"
                                     "             JOIN json_each(CASE WHEN json_valid(ce.influenced_by)\n"
                                     "                                 THEN ce.influenced_by END) je\n"
                                     "             WHERE ce.valid_to IS NULL\n"
                                     "             ORDER BY ce.id",
                                     EDGE_FROM)));
  std::unordered_map<std::int64_t, std::vector<EdgeTextsRow>> out;
  for (;;) {
    QV_ASSIGN(bool row, st.step());
    if (!row) return out;
    const auto cited = cited_id(st, 0);
    // The map only gains keys that have at least one citing edge.
    if (!cited) continue;
    EdgeTextsRow f;
    QV_ASSIGN(f.id, st.int64(1));
    QV_ASSIGN(f.decision_text, st.text(2));
    QV_ASSIGN(f.outcome_text, st.text(3));
    out[*cited].push_back(std::move(f));
  }
}

Result<std::vector<TagFeedbackRow>> live_tag_feedback_counts(Connection& conn) {
  // The SUM of the comparison counts the rows whose discovered_by equals 'user_feedback'.
  QV_ASSIGN(Statement st, conn.prepare("SELECT task_tag, COUNT(*), SUM(discovered_by = 'user_feedback') "
                                       "FROM causal_edges WHERE valid_to IS NULL AND task_tag IS NOT NULL "
                                       "GROUP BY task_tag"));
  return collect_rows<TagFeedbackRow>(st, [](const Statement& r) -> Result<TagFeedbackRow> {
    TagFeedbackRow t;
    QV_ASSIGN(t.task_tag, r.text(0));
    QV_ASSIGN(t.edges, r.int64(1));
    QV_ASSIGN(t.user_feedback, r.int64(2));
    return t;
  });
}

}  // namespace quorvane::store
