// The consolidation run's statements keep their plans: the live-edge and
// live-fact reads walk their table once in id order, and every per-row
// write finds its row by id.
#include "core/store/consolidation_rows.h"

#include <gtest/gtest.h>

#include "tests/support/consolidation_fixture.h"
#include "tests/support/statement_plans.h"
#include "tests/support/store_fixture.h"

namespace quorvane::store {
namespace {

TEST(ConsolidationRowPlans, EachStatementKeepsItsPlan) {
  // Recording begins first so that the statements the store prepares while opening are in the log
  // too.
  test::StatementLog log;  // before the store opens its connections
  CausalStore s = test::in_memory_store();
  ASSERT_TRUE(test::seed_consolidation_fixture(s).ok());
  // A separate connection, used to explain the logged statements and as the Connection& that
  // decision_task_tags needs.
  auto explain = s.conn();
  ASSERT_TRUE(explain.ok());
  const std::int64_t now = test::kConsolidationNow;
  // Two edge ids, so the close and touch writes run their per-row statement more than once.
  const std::vector<std::int64_t> ids = {14, 15};

  // Each case runs one call and lists the expected plans of the statements it logs, each plan's
  // steps joined by " / ". The newest-chunk read pins a full scan with a temporary B-tree, so an
  // index on created_at would change its plan and fail this test.
  const test::PlanCase cases[] = {
      {"live edges for the merge",
       [&] { return read_merge_rows(s).ok(); },
       {"SEARCH ce USING INDEX idx_causal_valid (valid_to=?) / SEARCH cf USING COVERING INDEX "
        "sqlite_autoindex_chunks_1 (id=?) / SEARCH ct USING COVERING INDEX sqlite_autoindex_chunks_1 (id=?)"}},
      {"live edges for decay",
       [&] { return read_decay_rows(s).ok(); },
       {"SEARCH ce USING INDEX idx_causal_valid (valid_to=?) / SEARCH cf USING COVERING INDEX "
        "sqlite_autoindex_chunks_1 (id=?) / SEARCH ct USING COVERING INDEX sqlite_autoindex_chunks_1 (id=?)"}},
      {"live facts for decay",
       [&] { return read_fact_decay_rows(s).ok(); },
       {"SEARCH agent_facts USING INDEX idx_facts_valid (valid_to=?)"}},
      {"newest chunk texts",
       [&] { return recent_chunk_texts(s, 64).ok(); },
       {"SCAN chunks / USE TEMP B-TREE FOR ORDER BY"}},
      {"chunks of given edges",
       [&] {
         // Three ids bound as one JSON array; the plan shows json_each feeding primary-key lookups
         // on causal_edges.
         return edge_chunk_ids(s, {1, 2, 99}).ok();
       },
       {"SEARCH ce USING INTEGER PRIMARY KEY (rowid=?) / LIST SUBQUERY 1 / SCAN json_each VIRTUAL TABLE INDEX 1: / "
        "SEARCH cf USING COVERING INDEX sqlite_autoindex_chunks_1 (id=?) / SEARCH ct USING COVERING INDEX "
        "sqlite_autoindex_chunks_1 (id=?)"}},
      {"live meta edges",
       [&] { return live_meta_discovered_at(s).ok(); },
       {"SEARCH meta_causal_edges USING INDEX idx_meta_valid (valid_to=?)"}},
      {"task tags around a decision",
       [&] { return decision_task_tags(explain->get(), "d1", "o1").ok(); },
       {"SEARCH causal_edges USING INDEX idx_causal_from (from_id=?) / USE TEMP B-TREE FOR DISTINCT"}},
      {"closing duplicates",
       [&] { return close_live_edges(s, ids, now).ok(); },
       {"SEARCH causal_edges USING INTEGER PRIMARY KEY (rowid=?)"}},
      {"bias flags",
       [&] {
         // The extra braces build a span holding one (edge id, label) pair.
         return set_bias_flags(s, {{{5, std::string("polarity_skew:deploy")}}}).ok();
       },
       {"SEARCH causal_edges USING INTEGER PRIMARY KEY (rowid=?)"}},
      {"touching replayed edges",
       [&] { return touch_live_edges(s, ids, now).ok(); },
       {"SEARCH causal_edges USING INTEGER PRIMARY KEY (rowid=?)"}},
      {"Q-values",
       [&] {
         // One chunk-id/Q-value pair; the update must find the chunk through its id index.
         return write_q_values(s, {{{"d1", 0.7}}}).ok();
       },
       {"SEARCH chunks USING INDEX sqlite_autoindex_chunks_1 (id=?)"}},
      {"edge decay",
       [&] {
         // One collected row and one plain one, so both of write_decay's statements run and both
         // must look their row up by primary key.
         const DecayWrite rows[] = {{17, 0.1, true}, {5, 0.7, false}};
         return write_edge_decay(s, rows, now).ok();
       },
       {"SEARCH causal_edges USING INTEGER PRIMARY KEY (rowid=?)",
        "SEARCH causal_edges USING INTEGER PRIMARY KEY (rowid=?)"}},
      {"fact decay",
       [&] {
         // The same two row kinds for facts, so both fact statements are planned.
         const DecayWrite rows[] = {{2, 0.1, true}, {3, 0.7, false}};
         return write_fact_decay(s, rows, now).ok();
       },
       {"SEARCH agent_facts USING INTEGER PRIMARY KEY (rowid=?)",
        "SEARCH agent_facts USING INTEGER PRIMARY KEY (rowid=?)"}},
  };
  // Each logged statement is explained on the separate connection and compared with the plans its
  // case expects.
  test::expect_statement_plans(log, explain->get(), cases);
}

}  // namespace
}  // namespace quorvane::store
