// Recording a fact that replaces the other live values of its key and scope.
#include <fmt/format.h>

#include <algorithm>

#include "core/store/confidence.h"
#include "core/store/rows.h"
#include "core/store/store.h"
#include "core/util/clock.h"

namespace quorvane::store {

Result<CausalStore::ReplacedFact> CausalStore::replace_fact(std::string_view key, std::string_view value,
                                                            std::string_view scope, std::string_view source,
                                                            double confidence) const {
  const std::int64_t now = unix_now();
  QV_TRY(check_confidence(confidence));
  const double c = std::clamp(confidence, 0.0, 1.0);
  QV_ASSIGN(GatedConn pc, write_conn());
  Connection& db = pc.get();
  // One transaction: the fact, its index rows and the retirements land together.
  QV_ASSIGN(Transaction tx, Transaction::begin(db, /*immediate=*/true));
  {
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
  ReplacedFact out;
  {
    QV_ASSIGN(Statement st, db.cached("SELECT id FROM agent_facts WHERE key = ?1 AND value = ?2 AND scope = ?3"));
    st.bind_all(key, value, scope);
    QV_ASSIGN(bool row, st.step());
    if (!row) return Error("Query returned no rows", SQLITE_DONE);
    QV_ASSIGN(out.id, st.int64(0));
  }
  QV_TRY(index_chunk(db, fmt::format("fact:{}", out.id), fmt::format("{} {}", key, value)));
  {
    // "+scope" keeps the planner on the key index: without statistics it
    // would take the scope index, which holds a large share of the table.
    QV_ASSIGN(Statement st, db.cached("UPDATE agent_facts SET valid_to = ?1, superseded_by = ?5\n"
                                      "             WHERE key = ?2 AND +scope = ?3 AND value != ?4 AND valid_to IS "
                                      "NULL\n"
                                      "             RETURNING id"));
    st.bind_all(now, key, scope, value, out.id);
    QV_ASSIGN(out.retired, collect_rows<std::int64_t>(st, [](const Statement& r) { return r.int64(0); }));
  }
  QV_TRY(tx.commit());
  return out;
}

}  // namespace quorvane::store
