/*
 * Writes and reads store rows directly through one of the store's connections, bypassing its own
 * write paths, so tests can arrange exact shapes. Failures are reported through gtest. The
 * EXPECT-based helpers carry on and return a fallback value (-1, "" or the edges read so far). The
 * ASSERT-based ones return from the helper at once, but the test itself keeps running.
 */
#include "tests/support/store_fixture.h"

#include <gtest/gtest.h>

#include "core/store/embeddings.h"

namespace quorvane::test {

store::CausalStore in_memory_store() {
  auto store = store::CausalStore::open_in_memory();
  EXPECT_TRUE(store.ok()) << store.error().chain();
  return std::move(store).value();
}

std::int64_t insert_edge(const store::CausalStore& store, const EdgeSpec& s) {
  auto c = store.conn();
  EXPECT_TRUE(c.ok());
  if (!c.ok()) return -1;
  // With OR IGNORE, a chunk id that already exists keeps its old text and time. The one statement
  // is bound, run and reset for each of the two chunks.
  auto chunk = c->get().prepare("INSERT OR IGNORE INTO chunks (id, text, created_at) VALUES (?1, ?2, ?3)");
  EXPECT_TRUE(chunk.ok());
  // Both chunks get the edge's event_time as created_at.
  for (auto [id, text] : {std::pair{&s.from_id, &s.from_text}, std::pair{&s.to_id, &s.to_text}}) {
    chunk->bind_all(*id, *text, s.event_time);
    auto st = chunk->run();
    EXPECT_TRUE(st.ok()) << st.error().what();
    chunk->reset();
  }
  // ?6 is used twice, so discovered_at always equals event_time.
  auto edge = c->get().prepare(
      "INSERT INTO causal_edges (from_id, to_id, relation, confidence, discovered_by, event_time, "
      "discovered_at, valid_to, task_tag, outcome_polarity, influenced_by) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6, ?7, ?8, ?9, ?10)");
  EXPECT_TRUE(edge.ok());
  edge->bind_all(s.from_id, s.to_id, s.relation, s.confidence, s.discovered_by, s.event_time, s.valid_to,
                 s.task_tag, s.outcome_polarity, s.influenced_by);
  auto st = edge->run();
  EXPECT_TRUE(st.ok()) << st.error().what();
  // The rowid is read on the same checkout c that ran the insert; -1 is returned only when no
  // connection could be had.
  return c->get().last_insert_rowid();
}

void exec_sql(const store::CausalStore& store, const std::string& sql) {
  auto c = store.conn();
  ASSERT_TRUE(c.ok());
  auto st = c->get().exec(sql);
  ASSERT_TRUE(st.ok()) << st.error().what() << "\n" << sql;
}

std::string query_one(const store::CausalStore& store, const std::string& sql) {
  auto c = store.conn();
  EXPECT_TRUE(c.ok());
  auto st = c->get().prepare(sql);
  EXPECT_TRUE(st.ok()) << (st.ok() ? "" : st.error().what());
  if (!st.ok()) return "";
  auto row = st->step();
  // A step error, no row and a NULL all give "", so a test cannot tell them apart from this value.
  if (!row.ok() || !*row || st->is_null(0)) return "";
  return std::string(reinterpret_cast<const char*>(sqlite3_column_text(st->raw(), 0)));
}

std::vector<store::CausalEdge> all_edges(const store::CausalStore& store) {
  std::vector<store::CausalEdge> out;
  // Ids are tried from 1 upward and the walk stops at the first id with no edge, so edges after a
  // deleted one are not returned.
  for (std::int64_t id = 1;; ++id) {
    auto edge = store.get_edge(id);
    EXPECT_TRUE(edge.ok()) << edge.error().chain();
    if (!edge.ok() || !edge->has_value()) return out;
    out.push_back(std::move(**edge));
  }
}

void refuse_edge_writes(const store::CausalStore& store) {
  auto conn = store.conn();
  ASSERT_TRUE(conn.ok());
  auto st = (*conn)->exec(
      "CREATE TRIGGER refuse_edges BEFORE INSERT ON causal_edges BEGIN SELECT RAISE(ABORT, 'edges refused'); END");
  ASSERT_TRUE(st.ok()) << st.error().chain();
}

void add_turn(const store::CausalStore& store, const TurnRow& t) {
  auto c = store.conn();
  ASSERT_TRUE(c.ok());
  auto st = c->get().prepare(
      "INSERT INTO session_logs (id, session_id, turn_index, speaker, text, event_time, embedding, distilled_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
  ASSERT_TRUE(st.ok());
  // Positions 1 to 6 are bound here; the id is built from the two numbers, so session 7, turn 2
  // gives "7:2".
  st->bind_all(std::to_string(t.session_id) + ":" + std::to_string(t.turn_index), t.session_id, t.turn_index,
               t.speaker, t.text, t.event_time);
  // raw_embedding takes precedence, so a test can store bytes that embedding_to_blob would never
  // produce.
  if (t.raw_embedding) {
    st->bind_blob(7, *t.raw_embedding);
  } else if (t.embedding) {
    st->bind_blob(7, store::embedding_to_blob(*t.embedding));
  } else {
    st->bind_null(7);
  }
  st->bind(8, t.distilled_at);
  auto run = st->run();
  ASSERT_TRUE(run.ok()) << run.error().what();
}

}  // namespace quorvane::test
