/*
 * Checks the stats reads two ways. One test opens an empty file-backed store, runs every report
 * function on a bare connection, and compares the query plan of each logged statement with the
 * plan text it was tuned for. The other fills an in-memory store with two edges and one fork and
 * checks the counts. The plan map is keyed by the exact SQL text, spacing and newlines included,
 * so any change to a statement in store_stats.cc has to be copied here as well.
 */
#include "core/store/store_stats.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "core/store/store.h"
#include "tests/support/plan_details.h"
#include "tests/support/query_plans.h"
#include "tests/support/store_fixture.h"
#include "tests/support/temp_dir.h"

namespace quorvane::store {
namespace {

// The report walks whole tables of a large memory: each of its statements
// keeps the plan it was tuned with (covering indexes for the counts, the
// valid_to index for the live rows).
TEST(StoreStatsPlans, EveryCountKeepsItsPlan) {
  // Statements are logged from here on. The log is cleared before the report runs, so the schema
  // setup done by CausalStore::open is not compared.
  test::StatementLog log;
  test::TempDir dir;
  const std::string path = dir.file("m.db");
  {
    // Opening the store creates the schema in the file, and the scope closes that handle before
    // the bare connection below opens the same path.
    auto store = CausalStore::open(path);
    ASSERT_TRUE(store.ok()) << store.error().chain();
  }
  // The report functions take a plain Connection, not the store. NOMUTEX matches the
  // one-thread-at-a-time rule of the connection.
  auto conn = Connection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
  ASSERT_TRUE(conn.ok()) << conn.error().chain();
  log.clear();
  // Each call has to succeed on an empty schema, including the fork reads, which need the
  // decision_forks table to exist.
  ASSERT_TRUE(read_store_overview(*conn).ok());
  ASSERT_TRUE(live_edges_by_relation(*conn).ok());
  ASSERT_TRUE(live_facts_by_scope(*conn).ok());
  ASSERT_TRUE(busiest_task_tags(*conn).ok());
  ASSERT_TRUE(has_decision_forks_table(*conn).ok());
  ASSERT_TRUE(read_fork_counts(*conn).ok());
  ASSERT_TRUE(fork_density_by_task_tag(*conn).ok());
  ASSERT_TRUE(has_prediction_ledger_table(*conn).ok());

  // Multi-step plans are written as their detail lines joined by " | ". Besides the report's own
  // SQL, the map holds the sqlite_master lookup with its ?1 parameter.
  const std::map<std::string, std::string> plans = {
      {"SELECT COUNT(*) FROM chunks", "SCAN chunks USING COVERING INDEX sqlite_autoindex_chunks_1"},
      {"SELECT COALESCE(MIN(q_value), 0.5), COALESCE(MAX(q_value), 0.5), COALESCE(AVG(q_value), 0.5) FROM chunks",
       "SCAN chunks"},
      {"SELECT COUNT(*) FROM chunks WHERE ABS(q_value - 0.5) > 0.001", "SCAN chunks"},
      {"SELECT COUNT(*) FROM causal_edges WHERE valid_to IS NULL",
       "SEARCH causal_edges USING COVERING INDEX idx_causal_valid (valid_to=?)"},
      {"SELECT COUNT(*) FROM causal_edges WHERE valid_to IS NOT NULL",
       "SEARCH causal_edges USING COVERING INDEX idx_causal_valid (valid_to>?)"},
      {"SELECT COUNT(*) FROM agent_facts WHERE valid_to IS NULL",
       "SEARCH agent_facts USING COVERING INDEX idx_facts_valid (valid_to=?)"},
      {"SELECT COUNT(*) FROM agent_facts WHERE valid_to IS NOT NULL",
       "SEARCH agent_facts USING COVERING INDEX idx_facts_valid (valid_to>?)"},
      {"SELECT COUNT(*) FROM meta_causal_edges", "SCAN meta_causal_edges USING COVERING INDEX idx_meta_valid"},
      {"SELECT COUNT(*) FROM cooccurrence_edges",
       "SCAN cooccurrence_edges USING COVERING INDEX sqlite_autoindex_cooccurrence_edges_1"},
      {"SELECT COUNT(*) FROM edge_embeddings", "SCAN edge_embeddings"},
      {"SELECT MAX(created_at) FROM chunks", "SEARCH chunks"},
      {"SELECT relation, COUNT(*) FROM causal_edges WHERE valid_to IS NULL GROUP BY relation ORDER BY 2 DESC",
       "SEARCH causal_edges USING INDEX idx_causal_valid (valid_to=?) | USE TEMP B-TREE FOR GROUP BY | "
       "USE TEMP B-TREE FOR ORDER BY"},
      {"SELECT scope, COUNT(*) FROM agent_facts WHERE valid_to IS NULL GROUP BY scope ORDER BY 2 DESC",
       "SEARCH agent_facts USING INDEX idx_facts_valid (valid_to=?) | USE TEMP B-TREE FOR GROUP BY | "
       "USE TEMP B-TREE FOR ORDER BY"},
      {"SELECT COALESCE(task_tag,'untagged'), COUNT(*) FROM causal_edges WHERE valid_to IS NULL GROUP BY task_tag "
       "ORDER BY 2 DESC LIMIT 5",
       "SEARCH causal_edges USING INDEX idx_causal_valid (valid_to=?) | USE TEMP B-TREE FOR GROUP BY | "
       "USE TEMP B-TREE FOR ORDER BY"},
      {"SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?1", "SCAN sqlite_master"},
      {"SELECT COUNT(*) FROM decision_forks", "SCAN decision_forks USING COVERING INDEX idx_forks_b"},
      {"SELECT COUNT(*) FROM causal_edges WHERE context_fingerprint IS NOT NULL AND valid_to IS NULL",
       "SEARCH causal_edges USING INDEX idx_causal_valid (valid_to=?)"},
      {"SELECT COALESCE(e.task_tag,'untagged'), COUNT(*)\n"
       "                 FROM decision_forks f\n"
       "                 JOIN causal_edges e ON e.id = f.edge_id_a\n"
       "                 GROUP BY e.task_tag HAVING COUNT(*) >= 1 ORDER BY 2 DESC LIMIT 5",
       "SCAN e USING COVERING INDEX idx_causal_task | SEARCH f USING COVERING INDEX idx_forks_a (edge_id_a=?) | "
       "USE TEMP B-TREE FOR ORDER BY"},
  };
  // An empty string matches every logged text, so each statement the report ran is checked against
  // the map.
  EXPECT_EQ(test::plan_mismatches(*conn, log.texts_containing(""), plans), std::vector<std::string>{});
}

// Table counts on a small memory, and the one shape of the fork density: it
// counts pairs under the task tag of their first edge.
TEST(StoreStatsReads, CountsFollowTheRows) {
  auto store = CausalStore::open_in_memory();
  ASSERT_TRUE(store.ok());
  // Edge a is live, tagged "perf" and uses the default relation. Edge b is closed by valid_to = 5,
  // has relation "prevented" and no tag.
  const std::int64_t a = test::insert_edge(*store, {.from_id = "d1", .from_text = "use redis", .to_id = "o1",
                                                    .to_text = "faster", .task_tag = "perf"});
  const std::int64_t b = test::insert_edge(*store, {.from_id = "d2", .from_text = "use memcached", .to_id = "o2",
                                                    .to_text = "slower", .relation = "prevented", .valid_to = 5});
  // The fork puts a first, so the density counts it under a's tag "perf", even though b is closed
  // and untagged.
  test::exec_sql(*store, "INSERT INTO decision_forks (edge_id_a, edge_id_b, discovered_at) VALUES (" +
                             std::to_string(a) + ", " + std::to_string(b) + ", 1)");
  auto conn = store->conn();
  ASSERT_TRUE(conn.ok());
  auto o = read_store_overview(conn->get());
  ASSERT_TRUE(o.ok()) << o.error().chain();
  // The two edges name four distinct chunk ids, d1, o1, d2 and o2, and the count is four chunks.
  EXPECT_EQ(o->chunks, 4);
  EXPECT_EQ(o->edges_active, 1);
  EXPECT_EQ(o->edges_closed, 1);
  EXPECT_TRUE(o->latest.has_value());
  // Only the live edge a appears, under "caused". The closed edge b and its "prevented" relation
  // drop out.
  EXPECT_EQ(live_edges_by_relation(conn->get()).value(), (NamedCounts{{"caused", 1}}));
  EXPECT_EQ(busiest_task_tags(conn->get()).value(), (NamedCounts{{"perf", 1}}));
  EXPECT_EQ(fork_density_by_task_tag(conn->get()).value(), (NamedCounts{{"perf", 1}}));
  const ForkCounts forks = read_fork_counts(conn->get()).value();
  EXPECT_EQ(forks.forks, 1);
  // Neither edge was given a context fingerprint.
  EXPECT_EQ(forks.context_edges, 0);
}

}  // namespace
}  // namespace quorvane::store
