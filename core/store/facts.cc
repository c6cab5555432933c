// Recording, listing and retiring facts.
#include <fmt/format.h>

#include <algorithm>

#include "core/store/confidence.h"
#include "core/store/rows.h"
#include "core/store/store.h"
#include "core/util/clock.h"

namespace quorvane::store {

// Records or refreshes one (key, value, scope) fact and returns its id; unlike replace_fact, other
// live values of the same key and scope stay live.
Result<std::int64_t> CausalStore::upsert_fact(std::string_view key, std::string_view value, std::string_view scope,
                                              std::string_view source, double confidence) const {
  // Read once, so on a first insert created_at and updated_at get the same value (both bind ?6).
  const std::int64_t now = unix_now();
  QV_TRY(check_confidence(confidence));
  // Values check_confidence lets through are stored clamped: the tests record 1.7 as 1.0 and -0.2
  // as 0.0.
  const double c = std::clamp(confidence, 0.0, 1.0);
  QV_ASSIGN(GatedConn pc, write_conn());
  Connection& db = pc.get();
  // One transaction: the fact and its index rows land together (and the
  // call pays for one commit rather than one per token).
  QV_ASSIGN(Transaction tx, Transaction::begin(db, /*immediate=*/true));
  {
    // Recording an existing (key, value, scope) again refreshes it, and revives it when retired.
    QV_ASSIGN(Statement st, db.cached("INSERT INTO agent_facts (key, value, scope, source, confidence, created_at, "
                                      "updated_at)\n"
                                      "             VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6)\n"
                                      "             ON CONFLICT(key, value, scope) DO UPDATE SET\n"
                                      "                 updated_at = excluded.updated_at,\n"
                                      "                 confidence = excluded.confidence,\n"
                                      "                 source = excluded.source,\n"
                                      "                 valid_to = NULL,\n"
                                      "                 superseded_by = NULL"));
    st.bind_all(key, value, scope, source, c, now);
    QV_TRY(st.run());
  }
  std::int64_t id;
  {
    // The id is looked up by the unique triple rather than taken from the insert, so the same
    // query serves both a fresh row and one updated through ON CONFLICT.
    QV_ASSIGN(Statement st, db.cached("SELECT id FROM agent_facts WHERE key = ?1 AND value = ?2 AND scope = ?3"));
    st.bind_all(key, value, scope);
    QV_ASSIGN(bool row, st.step());
    if (!row) return Error("Query returned no rows", SQLITE_DONE);
    QV_ASSIGN(id, st.int64(0));
  }
  // The fact is indexed under chunk id "fact:{id}" from its key and value joined by a space; the
  // test shows each distinct token once, lowercased.
  QV_TRY(index_chunk(db, fmt::format("fact:{}", id), fmt::format("{} {}", key, value)));
  QV_TRY(tx.commit());
  return id;
}

Result<std::vector<AgentFact>> CausalStore::latest_facts(const std::optional<std::string>& scope,
                                                         std::int64_t limit) const {
  // Only live facts (valid_to NULL), newest updated_at first; the scope filter is appended only
  // when a scope is given.
  std::string sql = fmt::format("{}\n             FROM agent_facts WHERE valid_to IS NULL", FACT_COLUMNS);
  if (scope) sql += " AND scope = ?";
  sql += " ORDER BY updated_at DESC LIMIT ?";
  QV_ASSIGN(PooledConn c, conn());
  QV_ASSIGN(Statement st, c->prepare(sql));
  // Bind positions follow the appended clauses: the limit is ?1 without a scope and ?2 with one.
  int i = 1;
  if (scope) st.bind(i++, *scope);
  // A limit of 0 returns no rows, as the test checks; SQLite reads a negative LIMIT as no limit.
  st.bind(i, limit);
  return collect_facts(st);
}

// Retires a live fact by stamping valid_to only (superseded_by is untouched); the valid_to IS NULL
// guard makes a second call on the same id, or an unknown id, return false.
Result<bool> CausalStore::invalidate_fact(std::int64_t fact_id) const {
  const std::int64_t now = unix_now();
  QV_ASSIGN(GatedConn c, write_conn());
  QV_ASSIGN(Statement st, c->prepare("UPDATE agent_facts SET valid_to = ?1 WHERE id = ?2 AND valid_to IS NULL"));
  st.bind_all(now, fact_id);
  QV_TRY(st.run());
  // changes() counts the rows this UPDATE touched, so true means a live row with that id was
  // found.
  return c->changes() != 0;
}

}  // namespace quorvane::store
