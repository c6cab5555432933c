// Meta edges: patterns that hold between decisions across tasks.
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "core/store/confidence.h"
#include "core/store/rows.h"
#include "core/store/store.h"
#include "core/util/clock.h"

namespace quorvane::store {
namespace {

// Reads one row of search_meta_edges's SELECT, following its column order. confounded and simpson
// are integers: NULL leaves the field unset, 0 gives false and any other value gives true.
Result<MetaEdge> meta_edge_from_row(const Statement& r) {
  MetaEdge m;
  QV_ASSIGN(m.id, r.int64(0));
  QV_ASSIGN(m.from_id, r.text(1));
  QV_ASSIGN(m.to_id, r.text(2));
  QV_ASSIGN(m.relation, r.text(3));
  QV_ASSIGN(m.pattern, r.opt_text(4));
  QV_ASSIGN(m.confidence, r.real(5));
  QV_ASSIGN(m.discovered_at, r.int64(6));
  QV_ASSIGN(m.valid_to, r.opt_int64(7));
  QV_ASSIGN(m.from_text, r.text(8));
  QV_ASSIGN(m.to_text, r.text(9));
  QV_ASSIGN(m.strata_count, r.opt_int64(10));
  QV_ASSIGN(m.strata, r.opt_text(11));
  QV_ASSIGN(std::optional<std::int64_t> confounded, r.opt_int64(12));
  QV_ASSIGN(std::optional<std::int64_t> simpson, r.opt_int64(13));
  if (confounded) m.confounded = *confounded != 0;
  if (simpson) m.simpson = *simpson != 0;
  return m;
}

// The inverse for writing: unset binds as NULL, true as 1 and false as 0.
std::optional<std::int64_t> flag(std::optional<bool> b) {
  if (!b) return std::nullopt;
  return *b ? 1 : 0;
}

}  // namespace

// Updates in place a live meta edge with the same from_id, to_id and relation, found on the same
// write connection, and returns its id. Only when none exists does it insert a new row.
Result<std::int64_t> CausalStore::upsert_meta_edge(std::string_view from_id, std::string_view to_id,
                                                   std::string_view relation, std::string_view pattern,
                                                   double requested_confidence,
                                                   const std::optional<std::vector<std::string>>& strata,
                                                   std::optional<bool> confounded, std::optional<bool> simpson) const {
  // stored_confidence may reject the requested value; its error returns before any connection is
  // checked out.
  QV_ASSIGN(const double confidence, stored_confidence(requested_confidence));
  std::optional<std::string> strata_json;
  std::optional<std::int64_t> strata_count;
  if (strata) {
    try {
      // nlohmann's dump throws on strings that are not valid UTF-8; that becomes an error instead
      // of escaping.
      strata_json = nlohmann::json(*strata).dump();
    } catch (const nlohmann::json::exception& e) {
      return Error(fmt::format("strata encode: {}", e.what()));
    }
    // Three strata give strata_count 3; absent strata leave both columns NULL.
    strata_count = static_cast<std::int64_t>(strata->size());
  }
  // One timestamp serves discovered_at and, on insert, valid_from.
  const std::int64_t now = unix_now();
  QV_ASSIGN(GatedConn c, write_conn());
  Connection& db = c.get();
  std::optional<std::int64_t> twin;
  {
    QV_ASSIGN(Statement st, db.cached("SELECT id FROM meta_causal_edges\n"
                                      " WHERE from_id = ?1 AND to_id = ?2 AND relation = ?3 AND valid_to IS NULL"));
    st.bind_all(from_id, to_id, relation);
    QV_ASSIGN(bool row, st.step());
    if (row) {
      QV_ASSIGN(twin, st.int64(0));
    }
  }
  if (twin) {
    // Every finding refreshes the live edge; valid_from keeps the first sighting.
    QV_ASSIGN(Statement st, db.cached("UPDATE meta_causal_edges\n"
                                      " SET confidence = ?1, pattern = ?2, discovered_at = ?3,\n"
                                      " strata_count = ?4, strata = ?5, confounded = ?6, simpson = ?7\n"
                                      " WHERE id = ?8"));
    st.bind_all(confidence, pattern, now, strata_count, strata_json, flag(confounded), flag(simpson), *twin);
    QV_TRY(st.run());
    return *twin;
  }
  QV_ASSIGN(Statement st, db.cached("INSERT INTO meta_causal_edges\n"
                                    " (from_id, to_id, relation, pattern, confidence, discovered_at, valid_from,\n"
                                    " strata_count, strata, confounded, simpson)\n"
                                    " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)"));
  st.bind_all(from_id, to_id, relation, pattern, confidence, now, now, strata_count, strata_json, flag(confounded),
              flag(simpson));
  QV_TRY(st.run());
  return db.last_insert_rowid();
}

Result<std::vector<MetaEdge>> CausalStore::search_meta_edges(const std::optional<std::string>& query,
                                                             const std::optional<std::string>& task_tag,
                                                             std::int64_t limit) const {
  std::string sql =
      "SELECT m.id, m.from_id, m.to_id, m.relation, m.pattern, m.confidence,\n"
      " m.discovered_at, m.valid_to, cf.text, ct.text,\n"
      " m.strata_count, m.strata, m.confounded, m.simpson\n"
      " FROM meta_causal_edges m\n"
      " JOIN chunks cf ON cf.id = m.from_id\n"
      " JOIN chunks ct ON ct.id = m.to_id\n"
      " WHERE m.valid_to IS NULL";
  // Plain ? placeholders number by position, so the binds below must follow the order in which the
  // clauses are appended.
  if (query) sql += " AND (m.pattern LIKE ? OR cf.text LIKE ? OR ct.text LIKE ?)";
  if (task_tag) {
    // A task tag matches when some causal edge with that tag starts at either endpoint of the meta
    // edge.
    sql += " AND EXISTS (SELECT 1 FROM causal_edges ce\n"
           " WHERE ce.task_tag = ?\n"
           " AND (ce.from_id = m.from_id OR ce.from_id = m.to_id))";
  }
  sql += " ORDER BY m.confidence DESC LIMIT ?";
  QV_ASSIGN(PooledConn c, conn());
  // Prepared, not cached, because the text varies with which filters are present.
  QV_ASSIGN(Statement st, c->prepare(sql));
  // With both filters, ?1 to ?3 take the same %query% pattern, ?4 the tag and ?5 the limit. With
  // neither filter, the limit alone is ?1.
  int p = 1;
  if (query) {
    const std::string pattern = fmt::format("%{}%", *query);
    for (int i = 0; i < 3; ++i) st.bind(p++, pattern);
  }
  if (task_tag) st.bind(p++, *task_tag);
  st.bind(p, limit);
  auto rows = collect_rows<MetaEdge>(st, meta_edge_from_row);
  if (!rows.ok()) return query_error(rows.error());
  return rows;
}

// Closes a live meta edge at the current time. It returns true only when a row changed, so an
// unknown id or a second call on the same edge gives false.
Result<bool> CausalStore::invalidate_meta_edge(std::int64_t meta_edge_id) const {
  const std::int64_t now = unix_now();
  QV_ASSIGN(GatedConn c, write_conn());
  QV_ASSIGN(Statement st,
            c->cached("UPDATE meta_causal_edges SET valid_to = ?1 WHERE id = ?2 AND valid_to IS NULL"));
  st.bind_all(now, meta_edge_id);
  QV_TRY(st.run());
  return c->changes() > 0;
}

}  // namespace quorvane::store
