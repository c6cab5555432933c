// General reads of causal edges.
#include <fmt/format.h>

#include "core/store/rows.h"
#include "core/store/store.h"
#include "core/util/text.h"

namespace quorvane::store {
namespace {

// Puts EDGE_COLUMNS and the given WHERE/ORDER tail into a select over edges joined to both their
// chunks. The inner joins drop any edge whose decision or outcome chunk is missing, so every
// full-edge read built here skips such edges.
std::string edge_query(std::string_view tail) {
  return fmt::format(
      "SELECT {}\n"
      "             FROM causal_edges ce\n"
      "             JOIN chunks cf ON cf.id = ce.from_id\n"
      "             JOIN chunks ct ON ct.id = ce.to_id\n"
      "             {}",
      EDGE_COLUMNS, tail);
}

// Maps the rows of a five-column recent-edge select (decision id, task tag,
// decision text, outcome text, relation), shortening the two texts.
Result<std::vector<CausalStore::RecentEdge>> collect_recent_edges(Statement& st) {
  using RecentEdge = CausalStore::RecentEdge;
  return collect_rows<RecentEdge>(st, [](const Statement& r) -> Result<RecentEdge> {
    RecentEdge e;
    QV_ASSIGN(std::string decision, r.text(2));
    QV_ASSIGN(std::string outcome, r.text(3));
    QV_ASSIGN(e.decision_id, r.text(0));
    QV_ASSIGN(e.task_tag, r.opt_text(1));
    // truncate_chars keeps at most 80 characters and appends the dots only when it cut. An
    // 81-character text comes back as 80 characters plus "...", while an 80-character text comes
    // back whole.
    e.decision_text = truncate_chars(decision, 80, "...");
    e.outcome_text = truncate_chars(outcome, 80, "...");
    QV_ASSIGN(e.relation, r.text(4));
    return e;
  });
}

}  // namespace

// Steps once: no row gives an empty optional rather than an error. A row that fails edge_from_row
// returns the mapping error unchanged, without the query_error wrap that the list reads add.
Result<std::optional<CausalEdge>> CausalStore::get_edge(std::int64_t id) const {
  QV_ASSIGN(PooledConn c, conn());
  QV_ASSIGN(Statement st, c->prepare(edge_query("WHERE ce.id = ?1")));
  st.bind(1, id);
  QV_ASSIGN(bool row, st.step());
  if (!row) return std::optional<CausalEdge>{};
  QV_ASSIGN(CausalEdge e, edge_from_row(st));
  return std::optional<CausalEdge>(std::move(e));
}

Result<std::vector<CausalEdge>> CausalStore::live_edges() const {
  QV_ASSIGN(PooledConn c, conn());
  // The valid_to filter leaves out closed edges, and the id order keeps the list stable between
  // calls.
  QV_ASSIGN(Statement st, c->prepare(edge_query("WHERE ce.valid_to IS NULL\n             ORDER BY ce.id")));
  auto edges = collect_edges(st);
  if (!edges.ok()) return query_error(edges.error());
  return edges;
}

// Includes closed edges, newest event_time first. The limit goes to SQLite as it is, so 0 returns
// nothing and a negative value returns every row.
Result<std::vector<CausalStore::RecentEdge>> CausalStore::recent_edges(std::int64_t limit) const {
  QV_ASSIGN(PooledConn c, conn());
  QV_ASSIGN(Statement st, c->prepare("SELECT cf.id, ce.task_tag, cf.text, ct.text, ce.relation\n"
                                     "             FROM causal_edges ce\n"
                                     "             JOIN chunks cf ON cf.id = ce.from_id\n"
                                     "             JOIN chunks ct ON ct.id = ce.to_id\n"
                                     "             ORDER BY ce.event_time DESC\n"
                                     "             LIMIT ?1"));
  st.bind(1, limit);
  auto rows = collect_recent_edges(st);
  if (!rows.ok()) return query_error(rows.error());
  return rows;
}

Result<std::vector<CausalStore::InfluencedDecision>> CausalStore::influenced_decisions(std::int64_t edge_id) const {
  QV_ASSIGN(PooledConn c, conn());
  // json_valid keeps one malformed stored list from failing every lookup.
  QV_ASSIGN(Statement st, c->prepare("SELECT ce.id, cf.text, ct.text\n"
                                     "             FROM causal_edges ce\n"
                                     "             JOIN chunks cf ON cf.id = ce.from_id\n"
                                     "             JOIN chunks ct ON ct.id = ce.to_id\n"
                                     "             JOIN json_each(CASE WHEN json_valid(ce.influenced_by)\n"
                                     "                                 THEN ce.influenced_by END) je ON je.value = ?1\n"
                                     "             WHERE ce.valid_to IS NULL\n"
                                     "             ORDER BY ce.id"));
  // Each array element equal to edge_id yields one row, so an edge that cites it twice is listed
  // twice. Only live citing edges count.
  st.bind(1, edge_id);
  auto rows = collect_id_text_text(st);
  if (!rows.ok()) return query_error(rows.error());
  std::vector<InfluencedDecision> out;
  out.reserve(rows->size());
  // Turns each (id, decision, outcome) tuple into an InfluencedDecision, moving the two strings.
  for (auto& [id, decision, outcome] : *rows) out.push_back({id, std::move(decision), std::move(outcome)});
  return out;
}

Result<std::int64_t> CausalStore::count_edges() const {
  QV_ASSIGN(PooledConn c, conn());
  // Counts every edge row, including closed edges and those that the joined reads drop.
  return c->query_int64("SELECT COUNT(*) FROM causal_edges");
}

Result<std::int64_t> CausalStore::count_chunks() const {
  QV_ASSIGN(PooledConn c, conn());
  return c->query_int64("SELECT COUNT(*) FROM chunks");
}

}  // namespace quorvane::store
