// Turns of agent sessions, kept for distillation.
#include "core/store/embeddings.h"
#include "core/store/rows.h"
#include "core/store/store.h"

namespace quorvane::store {

// INSERT OR IGNORE drops a turn whose id already exists and still reports success, so sending the
// same turn twice leaves the first row as it was.
Status CausalStore::insert_session_turn(const SessionLogTurn& turn) const {
  QV_ASSIGN(GatedConn c, write_conn());
  QV_ASSIGN(Statement st, c->cached("INSERT OR IGNORE INTO session_logs\n"
                                    "             (id, session_id, turn_index, speaker, text, event_time, task_tag, "
                                    "embedding)\n"
                                    "             VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"));
  // Binds parameters 1 to 7 in order. The embedding, parameter 8, is bound on its own because an
  // optional vector must become either a BLOB or NULL.
  st.bind_all(turn.id, turn.session_id, turn.turn_index, turn.speaker, turn.text, turn.event_time, turn.task_tag);
  if (turn.embedding) {
    st.bind_blob(8, embedding_to_blob(*turn.embedding));  // an empty vector stays an empty BLOB
  } else {
    st.bind_null(8);
  }
  return st.run();
}

// Returns the turns of one session as (speaker, text) pairs in ascending turn_index. A session
// with no rows gives no pairs.
Result<std::vector<std::pair<std::string, std::string>>> CausalStore::session_transcript(
    std::int64_t session_id) const {
  QV_ASSIGN(PooledConn c, conn());
  QV_ASSIGN(Statement st, c->prepare("SELECT speaker, text FROM session_logs\n"
                                     "             WHERE session_id = ?1 ORDER BY turn_index ASC"));
  st.bind(1, session_id);
  using Turn = std::pair<std::string, std::string>;
  return collect_rows<Turn>(st, [](const Statement& r) -> Result<Turn> {
    QV_ASSIGN(std::string speaker, r.text(0));
    QV_ASSIGN(std::string text, r.text(1));
    return Turn{std::move(speaker), std::move(text)};
  });
}

}  // namespace quorvane::store
