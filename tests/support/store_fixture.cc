#include "tests/support/store_fixture.h"

#include <gtest/gtest.h>

namespace quorvane::testing {

std::int64_t insert_edge(const store::CausalStore& store, const EdgeSpec& s) {
  auto c = store.conn();
  EXPECT_TRUE(c.ok());
  if (!c.ok()) return -1;
  auto chunk = c->get().prepare("INSERT OR IGNORE INTO chunks (id, text, created_at) VALUES (?1, ?2, ?3)");
  EXPECT_TRUE(chunk.ok());
  for (auto [id, text] : {std::pair{&s.from_id, &s.from_text}, std::pair{&s.to_id, &s.to_text}}) {
    chunk->bind_all(*id, *text, s.event_time);
    auto st = chunk->run();
    EXPECT_TRUE(st.ok()) << st.error().what();
    chunk->reset();
  }
  auto edge = c->get().prepare(
      "INSERT INTO causal_edges (from_id, to_id, relation, confidence, discovered_by, event_time, "
      "discovered_at, valid_to, task_tag, outcome_polarity, influenced_by) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6, ?7, ?8, ?9, ?10)");
  EXPECT_TRUE(edge.ok());
  edge->bind_all(s.from_id, s.to_id, s.relation, s.confidence, s.discovered_by, s.event_time, s.valid_to,
                 s.task_tag, s.outcome_polarity, s.influenced_by);
  auto st = edge->run();
  EXPECT_TRUE(st.ok()) << st.error().what();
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
  if (!row.ok() || !*row || st->is_null(0)) return "";
  return std::string(reinterpret_cast<const char*>(sqlite3_column_text(st->raw(), 0)));
}

}  // namespace quorvane::testing
