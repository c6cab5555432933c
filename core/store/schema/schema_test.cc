/*
 * Checks a freshly opened in-memory store against several expectations. It compares the exact sets
 * of table and index names and the user_version, then tests which inserts the CHECK, foreign key
 * and unique constraints accept or refuse. Finally, it confirms that causal edge ids keep rising
 * after the rows are deleted.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/store/store.h"
#include "tests/support/store_fixture.h"

namespace quorvane::store {
namespace {

// Returns the names of one object type from sqlite_master as a set, so creation order does not
// matter. Names starting with sqlite_autoindex are SQLite's own indexes for PRIMARY KEY and UNIQUE
// constraints and are left out, so only indexes created by name are compared.
std::set<std::string> names(CausalStore& store, const char* type) {
  auto c = store.conn();
  auto st = c->get().prepare("SELECT name FROM sqlite_master WHERE type = ?1 AND name NOT LIKE 'sqlite_autoindex%'");
  st->bind(1, type);
  std::set<std::string> out;
  while (*st->step()) out.insert(std::string(st->text_view(0)));
  return out;
}

TEST(Schema, NewDatabaseHasExactlyTheTablesAndIndexes) {
  auto store = CausalStore::open_in_memory();
  ASSERT_TRUE(store.ok());
  // sqlite_sequence appears because at least one table is declared with AUTOINCREMENT.
  EXPECT_EQ(names(*store, "table"),
            (std::set<std::string>{"agent_facts", "agent_facts_embeddings", "bm25_index", "causal_edges",
                                   "chunk_embeddings", "chunks", "content_generation", "cooccurrence_edges", "decision_forks",
                                   "edge_embeddings", "meta_causal_edges", "pending_predictions", "recall_audit",
                                   "session_logs", "sqlite_sequence"}));
  EXPECT_EQ(names(*store, "index"),
            (std::set<std::string>{"idx_bm25_chunk", "idx_causal_event_time", "idx_causal_fingerprint",
                                   "idx_causal_from", "idx_causal_task", "idx_causal_to", "idx_causal_valid",
                                   "idx_facts_key", "idx_facts_scope", "idx_facts_valid", "idx_forks_a",
                                   "idx_forks_b", "idx_meta_from", "idx_meta_to", "idx_meta_valid",
                                   "idx_predictions_pending", "idx_recall_audit_created",
                                   "idx_session_logs_distilled", "idx_session_logs_session",
                                   "idx_session_logs_task"}));
  EXPECT_EQ(test::query_one(*store, "PRAGMA user_version"), "19");
}

TEST(Schema, ConstraintsAcceptAndRejectExactly) {
  auto store = CausalStore::open_in_memory();
  ASSERT_TRUE(store.ok());
  // Two chunks, 'd' and 'o', give the edge cases valid foreign key targets. The 'missing' case is
  // expected to fail, which holds only while the store's connections enforce foreign keys.
  test::exec_sql(*store, "INSERT INTO chunks (id, text, created_at) VALUES ('d', 'a', 1), ('o', 'b', 1)");
  struct Case {
    std::string sql;
    bool ok;
  };
  const std::string edge = "INSERT INTO causal_edges (from_id, to_id, relation, event_time, discovered_at) VALUES ";
  const std::string fact = "INSERT INTO agent_facts (key, value, scope, created_at, updated_at) VALUES ('k', 'v', ";
  // ':acme' fails the scope check because instr returns 1, which is not greater than 1. 'User' and
  // 'global' match none of the listed scopes.
  const Case cases[] = {
      {edge + "('d', 'o', 'caused', 1, 1)", true},
      {edge + "('d', 'o', 'co_occurrence', 1, 1)", true},
      {edge + "('d', 'o', 'Caused', 1, 1)", false},
      {edge + "('missing', 'o', 'caused', 1, 1)", false},  // foreign key
      {fact + "'user', 1, 1)", true},
      {fact + "'tenant:acme', 1, 1)", true},
      {fact + "':acme', 1, 1)", false},
      {fact + "'User', 1, 1)", false},
      {fact + "'global', 1, 1)", false},
      {"INSERT INTO bm25_index (token, chunk_id) VALUES ('x', 'fact:7')", true},  // no foreign key
      {"INSERT INTO pending_predictions (created_at, option_a, option_b, verdict, method, confidence) "
       "VALUES (1, 'a', 'b', 'prefer_c', 'm', 0.5)",
       false},
  };
  auto c = store->conn();
  for (const auto& tc : cases) {
    EXPECT_EQ(c->get().exec(tc.sql).ok(), tc.ok) << tc.sql;
  }
  // The same (key, value, scope) cannot stand twice.
  EXPECT_FALSE(c->get().exec(fact + "'user', 2, 2)").ok());
}

// With AUTOINCREMENT, sqlite_sequence keeps the highest id ever used, so after the table is
// emptied the next edge still gets a larger id. A plain rowid table would hand out 1 again once it
// is empty.
TEST(Schema, DeletedEdgeIdsAreNeverReused) {
  auto store = CausalStore::open_in_memory();
  ASSERT_TRUE(store.ok());
  const auto first = test::insert_edge(*store, {.from_id = "d", .from_text = "a", .to_id = "o", .to_text = "b"});
  test::exec_sql(*store, "DELETE FROM causal_edges");
  const auto second = test::insert_edge(*store, {.from_id = "d", .from_text = "a", .to_id = "o", .to_text = "b"});
  EXPECT_GT(second, first);
}

}  // namespace
}  // namespace quorvane::store
