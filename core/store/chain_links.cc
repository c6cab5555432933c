/*
 * Runs the chain-linking pass's statements on a caller's connection and keeps no state between
 * calls. A check with edge_between_exists followed by insert_chain_link is atomic only inside a
 * transaction the caller holds, since neither function opens one.
 */
#include "core/store/chain_links.h"

#include <fmt/format.h>

#include "core/store/store.h"

namespace quorvane::store {

// The inner joins drop any edge whose from or to chunk row is missing.
Result<std::vector<ChainLinkRow>> live_chain_link_rows(Connection& conn) {
  QV_ASSIGN(Statement st, conn.prepare("SELECT ce.rowid, ce.from_id, ce.to_id, cf.text, ct.text, ce.task_tag, "
                                       "ce.confidence, ce.event_time\n"
                                       "             FROM causal_edges ce\n"
                                       "             JOIN chunks cf ON cf.id = ce.from_id\n"
                                       "             JOIN chunks ct ON ct.id = ce.to_id\n"
                                       "             WHERE ce.valid_to IS NULL\n"
                                       "             ORDER BY ce.event_time ASC"));
  std::vector<ChainLinkRow> rows;
  // Reading runs in a lambda so that any step or column error is wrapped once by query_error
  // below, while a prepare error is returned as it is.
  auto read = [&]() -> Status {
    for (;;) {
      QV_ASSIGN(bool more, st.step());
      if (!more) return {};
      ChainLinkRow r;
      QV_ASSIGN(r.rowid, st.int64(0));
      QV_ASSIGN(r.from_id, st.text(1));
      QV_ASSIGN(r.to_id, st.text(2));
      QV_ASSIGN(r.cause_text, st.text(3));
      QV_ASSIGN(r.effect_text, st.text(4));
      QV_ASSIGN(r.task_tag, st.opt_text(5));
      QV_ASSIGN(r.confidence, st.real(6));
      QV_ASSIGN(r.event_time, st.int64(7));
      rows.push_back(std::move(r));
    }
  };
  if (Status s = read(); !s.ok()) return query_error(s.error());
  return rows;
}

Result<bool> edge_between_exists(Connection& conn, const std::string& from, const std::string& to) {
  QV_ASSIGN(Statement st, conn.prepare("SELECT COUNT(*) FROM causal_edges WHERE from_id = ?1 AND to_id = ?2"));
  st.bind(1, from).bind(2, to);
  QV_ASSIGN(bool row, st.step());
  // COUNT(*) yields a row even when nothing matches; a missing row is still read as no edge.
  if (!row) return false;
  QV_ASSIGN(std::int64_t count, st.int64(0));
  return count > 0;
}

Status insert_chain_link(Connection& conn, const std::string& from, const std::string& to, double confidence,
                         std::int64_t now) {
  QV_ASSIGN(Statement st, conn.prepare("INSERT INTO causal_edges (from_id, to_id, relation, confidence, "
                                       "discovered_by, event_time, discovered_at, task_tag) "
                                       "VALUES (?1, ?2, 'caused', ?3, ?4, ?5, ?5, ?6)"));
  // Parameter 5 appears twice in the SQL, so this one bind sets both event_time and discovered_at
  // to now.
  st.bind(1, from).bind(2, to).bind(3, confidence).bind(4, "rule").bind(5, now);
  st.bind(6, fmt::format("chain-link:{}", "text"));
  return st.run();
}

}  // namespace quorvane::store
