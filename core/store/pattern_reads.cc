/*
 * Reads the live causal edges, joined to their decision and outcome chunks, into flat records by
 * stepping a prepared statement row by row; the live agent facts are read the same way. The edge
 * read wraps every failure (prepare, step or column) in query_error. The fact read passes the
 * database layer's errors through unchanged.
 */
#include "core/store/pattern_reads.h"

#include <algorithm>

#include "core/store/store.h"

namespace quorvane::store {

Result<std::vector<EdgeTextRow>> live_edge_texts(Connection& conn) {
  std::vector<EdgeTextRow> out;
  // Only a size hint: the rows are read by the next statement.
  if (auto live = conn.query_int64("SELECT COUNT(*) FROM causal_edges WHERE valid_to IS NULL"); live.ok()) {
    // A failed or negative count only skips or clamps the reserve; the read below still runs.
    out.reserve(static_cast<std::size_t>(std::max<std::int64_t>(*live, 0)));
  }
  auto st = conn.prepare(
      "SELECT ce.id, cf.id, cf.text, ct.text, ce.task_tag, ce.event_time, ce.confidence, ce.discovered_by,\n"
      "         ce.last_accessed_at\n"
      "             FROM causal_edges ce\n"
      "             JOIN chunks cf ON cf.id = ce.from_id\n"
      "             JOIN chunks ct ON ct.id = ce.to_id\n"
      "             WHERE ce.valid_to IS NULL\n"
      "             ORDER BY ce.id");
  if (!st.ok()) return query_error(st.error());
  for (;;) {
    auto row = st->step();
    if (!row.ok()) return query_error(row.error());
    if (!*row) break;
    // The lambda lets QV_ASSIGN return a plain Status, which the loop then wraps in query_error.
    auto read = [&]() -> Status {
      const Statement& r = *st;
      // The row is appended before its columns are read; on a failure the whole vector is
      // discarded along with the error.
      EdgeTextRow& e = out.emplace_back();
      QV_ASSIGN(e.id, r.int64(0));
      QV_ASSIGN(e.from_id, r.text(1));
      QV_ASSIGN(e.from_text, r.text(2));
      QV_ASSIGN(e.to_text, r.text(3));
      QV_ASSIGN(e.task_tag, r.opt_text(4));
      QV_ASSIGN(e.event_time, r.int64(5));
      QV_ASSIGN(e.confidence, r.real(6));
      QV_ASSIGN(e.discovered_by, r.text(7));
      QV_ASSIGN(e.last_accessed_at, r.opt_int64(8));
      return {};
    };
    if (Status s = read(); !s.ok()) return query_error(s.error());
  }
  return out;
}

Result<std::vector<FactTextRow>> live_fact_texts(Connection& conn) {
  QV_ASSIGN(Statement st, conn.prepare("SELECT id, key, value, scope FROM agent_facts WHERE valid_to IS NULL"));
  std::vector<FactTextRow> rows;
  for (;;) {
    QV_ASSIGN(bool row, st.step());
    if (!row) break;
    FactTextRow f;
    QV_ASSIGN(f.id, st.int64(0));
    QV_ASSIGN(f.key, st.text(1));
    QV_ASSIGN(f.value, st.text(2));
    // Reading the scope means a scope that is not text still fails the whole call.
    QV_ASSIGN(std::string scope, st.text(3));  // read, not used
    rows.push_back(std::move(f));
  }
  return rows;
}

}  // namespace quorvane::store
