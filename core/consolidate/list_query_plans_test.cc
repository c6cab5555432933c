// The statements that read a bound list with json_each(?N) must start from
// the list and look rows up by key: the planner cannot see the list's size
// and, left alone, may walk a large table (every live edge, every index row)
// testing each row against the list. Each case runs one operation through
// the code the program uses, records the list statements it ran, and
// checks their plans.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/consolidate/q_updates.h"
#include "core/memory/edge_vectors.h"
#include "core/memory/engine.h"
#include "core/memory/trace.h"
#include "core/retrieval/edge_search.h"
#include "core/retrieval/recall_test_util.h"
#include "core/retrieval/retrieve_steps.h"
#include "tests/support/query_plans.h"
#include "tests/support/store_fixture.h"

namespace quorvane::retrieval {
namespace {

using test::large_table_walks;
using test::RecallMemory;
using test::StatementLog;

TEST(ListQueryPlans, EveryListStatementStartsFromItsList) {
  StatementLog log;  // before any connection opens
  RecallMemory m;
  m.embed_all();
  auto engine = memory::MemoryEngine::create(m.store(), "core");
  const store::CausalStore& s = m.store();
  const std::vector<float> query = RecallMemory::vec("redis cache latency");
  const std::vector<std::int64_t> edges = {m.edge_id(0), m.edge_id(1), m.edge_id(2)};

  struct Case {
    std::string what;
    std::function<void()> run;
  } cases[] = {
      {"recording a decision again, with influences",
       [&] {
         (void)engine->record_decision({.decision = "switch the session cache to redis",
                                        .outcome = "checkout latency fixed",
                                        .relation = "caused",
                                        .task_tag = "perf",
                                        .influenced_by = edges});
       }},
      {"recall through the graph",
       [&] { (void)engine->unified_recall("redis cache latency", std::nullopt, std::nullopt, 10); }},
      {"recall through the graph, every candidate read",
       [&] {
         read_every_edge_candidate_for_testing(true);
         (void)engine->unified_recall("redis cache latency", std::string("perf"), std::nullopt, 10);
         read_every_edge_candidate_for_testing(false);
       }},
      {"BM25 searches",
       [&] {
         (void)s.search_causal_bm25(std::nullopt, "redis cache postgres latency", 10);
         (void)s.search_facts_bm25("redis postgres cache", std::nullopt, 10);
       }},
      {"semantic searches",
       [&] {
         (void)s.search_facts_semantic(query, std::nullopt, 5);
         (void)search_edges_semantic(s, query, "redis cache latency", std::nullopt, 5);
         (void)memory::load_edges_with_vectors(s, query, 5);
       }},
      {"decision forks", [&] { (void)s.decision_forks(edges); }},
      {"reconstructing a lesson", [&] { (void)engine->reconstruct_lesson({.query = "redis cache", .max_edges = 10}); }},
      {"intervention", [&] { (void)engine->intervention_query({.action = "switch the session cache to redis", .max_depth = 3, .limit = 5}); }},
      {"forward trace from many decisions",
       [&] {
         std::vector<std::string> ids;
         for (int i = 0; i < 600; ++i) ids.push_back("d-missing-" + std::to_string(i));
         ids.push_back(test::query_one(s, "SELECT from_id FROM causal_edges ORDER BY id LIMIT 1"));
         (void)memory::trace_chains_forward_from(s, ids, 3);
       }},
      {"Q-value updates",
       [&] {
         consolidate::ConsolidationConfig config;
         (void)consolidate::apply_q_updates(s, std::set<std::int64_t>(edges.begin(), edges.end()), config, true);
       }},
      // Last: it leaves the store without a loadable graph.
      {"recall without a graph (SQL fallback)",
       [&] {
         test::Recaller without_graph(s, "core");
         m.break_graph_builds();
         (void)without_graph.unified_recall("redis cache latency", std::nullopt, std::nullopt, 10);
       }},
  };

  auto explain = store::Connection::open(m.path(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
  ASSERT_TRUE(explain.ok()) << explain.error().chain();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    log.clear();
    c.run();
    const std::vector<std::string> statements = log.texts_containing("json_each(?");
    EXPECT_FALSE(statements.empty()) << "ran no list statement";
    for (const std::string& sql : statements) {
      const std::vector<std::string> walks = large_table_walks(*explain, sql);
      EXPECT_TRUE(walks.empty()) << sql << "\nwalks: " << testing::PrintToString(walks);
    }
  }
}

// The check itself: the forms that walk a large table are caught, by table
// name or by alias, as SCAN or as a SEARCH on an index that picks many rows.
TEST(ListQueryPlans, WalksOfLargeTablesAreCaught) {
  RecallMemory m;
  auto conn = store::Connection::open(m.path(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
  ASSERT_TRUE(conn.ok());
  struct Case {
    std::string sql;
    bool walks;
  } cases[] = {
      // The same-decision lookup as it was: every live edge by valid_to.
      {"SELECT ce.id, ct.text, ce.outcome_polarity FROM causal_edges ce\n"
       " JOIN chunks cf ON cf.id = ce.from_id JOIN chunks ct ON ct.id = ce.to_id\n"
       " WHERE cf.rowid IN (SELECT value FROM json_each(?1)) AND cf.text = ?2 AND ce.valid_to IS NULL",
       true},
      {"SELECT ce.id, ct.text, ce.outcome_polarity FROM json_each(?1) j\n"
       " JOIN chunks cf ON cf.rowid = j.value JOIN causal_edges ce ON ce.from_id = cf.id\n"
       " JOIN chunks ct ON ct.id = ce.to_id WHERE cf.text = ?2 AND +ce.valid_to IS NULL",
       false},
      // valid_to pins nothing, but (valid_to, rowid) with the rowid from the list is a lookup.
      {"SELECT id FROM agent_facts WHERE valid_to IS NULL AND key LIKE ?1", true},
      {"SELECT id FROM agent_facts WHERE valid_to IS NULL AND id IN (SELECT value FROM json_each(?1))", false},
      {"SELECT f.id FROM agent_facts AS f WHERE f.value IN (SELECT value FROM json_each(?1))", true},
      {"SELECT chunk_id FROM bm25_index WHERE token IN (SELECT value FROM json_each(?1))", false},
      {"SELECT ce.id FROM causal_edges ce WHERE ce.task_tag = ?1", true},
      {"SELECT ce.id FROM causal_edges ce WHERE ce.id IN (SELECT value FROM json_each(?1))", false},
      {"SELECT no_such_column FROM causal_edges", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(!large_table_walks(*conn, c.sql).empty(), c.walks) << c.sql;
  }
}

}  // namespace
}  // namespace quorvane::retrieval
