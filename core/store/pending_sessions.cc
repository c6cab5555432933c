// Reads of the session distillation modes.
#include "core/store/pending_sessions.h"

#include "core/store/embeddings.h"
#include "core/store/rows.h"

namespace quorvane::store {

Result<std::vector<PendingSession>> pending_sessions_page(const CausalStore& store, std::int64_t page_size,
                                                          const std::optional<PendingSession>& after) {
  QV_ASSIGN(PooledConn c, store.conn());
  // MIN runs after the WHERE, so first_time is the earliest undistilled turn of each session. The
  // row-value comparison gives keyset paging: after (50, 7) the next page starts at (50, 8) or at
  // a later time. A NULL ?2 admits every session on the first page.
  QV_ASSIGN(Statement st, c->prepare("SELECT session_id, MIN(event_time) AS first_time FROM session_logs\n"
                                     "             WHERE distilled_at IS NULL\n"
                                     "             GROUP BY session_id\n"
                                     "             HAVING ?2 IS NULL OR (first_time, session_id) > (?2, ?3)\n"
                                     "             ORDER BY first_time ASC, session_id ASC LIMIT ?1"));
  // page_size binds to ?1, the LIMIT; the key goes to ?2 and ?3.
  st.bind(1, page_size);
  if (after) {
    st.bind(2, after->first_time);
    st.bind(3, after->session_id);
  } else {
    st.bind_null(2);
    st.bind_null(3);
  }
  auto rows = collect_rows<PendingSession>(st, [](const Statement& r) -> Result<PendingSession> {
    QV_ASSIGN(std::int64_t id, r.int64(0));
    QV_ASSIGN(std::int64_t first, r.int64(1));
    // PendingSession holds first_time first and then session_id, the reverse of the column order.
    return PendingSession{first, id};
  });
  // Row errors gain "Query failed:"; a failed checkout or prepare above is returned as it is.
  if (!rows.ok()) return query_error(rows.error());
  return rows;
}

Result<std::optional<std::vector<float>>> first_turn_embedding(const CausalStore& store, std::int64_t session_id) {
  QV_ASSIGN(PooledConn c, store.conn());
  QV_ASSIGN(Statement st, c->prepare("SELECT embedding FROM session_logs WHERE session_id = ?1 AND turn_index = 0"));
  st.bind(1, session_id);
  QV_ASSIGN(bool row, st.step());
  // A missing turn 0 and a NULL embedding both give an empty optional, not an error.
  if (!row || st.is_null(0)) return std::optional<std::vector<float>>();
  QV_ASSIGN(auto blob, st.blob(0));
  QV_ASSIGN(auto vec, blob_to_embedding(blob));
  return std::optional<std::vector<float>>(std::move(vec));
}

Result<bool> session_was_distilled(const CausalStore& store, std::int64_t session_id) {
  QV_ASSIGN(PooledConn c, store.conn());
  QV_ASSIGN(Statement st, c->prepare("SELECT EXISTS (SELECT 1 FROM session_logs\n"
                                     "             WHERE session_id = ?1 AND distilled_at IS NOT NULL)"));
  st.bind(1, session_id);
  QV_ASSIGN(bool row, st.step());
  // EXISTS always yields one row, so this guard only covers a step that returns none.
  if (!row) return false;
  QV_ASSIGN(std::int64_t v, st.int64(0));
  return v != 0;
}

}  // namespace quorvane::store
