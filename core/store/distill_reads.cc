/*
 * Two read helpers for distillation over session_logs, each stepping a statement prepared on the
 * connection it is given. Row and column errors are wrapped by query_error.
 */
#include "core/store/distill_reads.h"

#include "core/store/embeddings.h"
#include "core/store/store.h"

namespace quorvane::store {

// The rows are filtered to turn 0 before grouping, so each session contributes one of its turn-0
// rows. LIMIT counts rows before decoding, so a vector that is skipped still uses up part of
// limit.
Result<std::vector<SessionVector>> distilled_first_turn_vectors(Connection& conn, std::int64_t limit) {
  QV_ASSIGN(Statement st,
            conn.prepare("SELECT session_id, embedding FROM session_logs\n"
                         "             WHERE embedding IS NOT NULL AND distilled_at IS NOT NULL AND turn_index = 0\n"
                         "             GROUP BY session_id\n"
                         "             LIMIT ?1"));
  st.bind(1, limit);
  std::vector<SessionVector> out;
  for (;;) {
    auto row = st.step();
    if (!row.ok()) return query_error(row.error());
    if (!*row) return out;
    auto id = st.int64(0);
    if (!id.ok()) return query_error(id.error());
    auto blob = st.blob(1);
    if (!blob.ok()) return query_error(blob.error());
    auto vector = blob_to_embedding(*blob);
    if (!vector.ok()) continue;  // a malformed vector cannot match anything
    out.push_back({*id, std::move(vector).value()});
  }
}

Result<std::optional<std::int64_t>> session_first_event_time(Connection& conn, std::int64_t session_id) {
  // An aggregate without GROUP BY always yields exactly one row, and on a session with no turns
  // MIN is NULL, so opt_int64 returns nullopt. The !row branch only guards against a missing row.
  QV_ASSIGN(Statement st, conn.cached("SELECT MIN(event_time) FROM session_logs WHERE session_id = ?1"));
  st.bind(1, session_id);
  QV_ASSIGN(bool row, st.step());
  if (!row) return std::optional<std::int64_t>();
  return st.opt_int64(0);
}

}  // namespace quorvane::store
