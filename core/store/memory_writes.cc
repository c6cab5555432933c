/*
 * Two autocommit writes, each on a write connection from the store through a cached statement:
 * flagging a live edge superseded, and recording a pending prediction whose new row id is
 * returned.
 */
#include "core/store/memory_writes.h"

#include "core/store/store.h"
#include "core/util/clock.h"

namespace quorvane::store {

Status mark_edge_superseded(const CausalStore& store, std::int64_t old_id, std::int64_t new_id) {
  QV_ASSIGN(GatedConn c, store.write_conn());
  // A closed or already superseded edge matches no row, so a later call never overwrites the first
  // new_id.
  QV_ASSIGN(Statement st, c->cached("UPDATE causal_edges\n"
                                    "             SET superseded_by = ?2\n"
                                    "             WHERE id = ?1 AND valid_to IS NULL AND superseded_by IS NULL"));
  st.bind_all(old_id, new_id);
  return st.run();
}

Result<std::int64_t> insert_pending_prediction(const CausalStore& store, const PendingPredictionInput& p) {
  QV_ASSIGN(GatedConn c, store.write_conn());
  QV_ASSIGN(Statement st,
            c->cached("INSERT INTO pending_predictions\n"
                      "             (created_at, option_a, option_b, task_tag, verdict, method, confidence, evidence)\n"
                      "             VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"));
  st.bind_all(unix_now(), p.option_a, p.option_b, p.task_tag, p.verdict, p.method, p.confidence);
  // Evidence, parameter ?8, starts NULL.
  st.bind_null(8);
  QV_TRY(st.run());
  // Read on the connection that ran the insert, so the id is this row's.
  return c->last_insert_rowid();
}

}  // namespace quorvane::store
