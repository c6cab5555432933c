// The drift report's reads keep their plans.
#include "core/store/drift_reads.h"

#include <gtest/gtest.h>

#include "tests/support/consolidation_fixture.h"
#include "tests/support/statement_plans.h"
#include "tests/support/store_fixture.h"

namespace quorvane::store {
namespace {

// Seeds the consolidation fixture and runs each drift read once on one pooled connection. It then
// compares the plan of every statement logged with the expected plan.
TEST(DriftReadPlans, EachStatementKeepsItsPlan) {
  test::StatementLog log;  // before the store opens its connections
  CausalStore s = test::in_memory_store();
  // The seeded rows give every read data to run over.
  ASSERT_TRUE(test::seed_consolidation_fixture(s).ok());
  auto pooled = s.conn();
  ASSERT_TRUE(pooled.ok());
  Connection& conn = pooled->get();

  // Each case holds a label, a call that must succeed, and one expected plan per statement it
  // runs, with steps separated by " / ". The edge counts case lists two plans because it runs two
  // COUNT statements.
  const test::PlanCase cases[] = {
      {"edge counts",
       [&] { return count_edges_total_and_live(conn).ok(); },
       {"SCAN causal_edges USING COVERING INDEX idx_causal_valid",
        "SEARCH causal_edges USING COVERING INDEX idx_causal_valid (valid_to=?)"}},
      {"newest live event time",
       [&] { return newest_live_event_time(conn).ok(); },
       {"SEARCH causal_edges USING INDEX idx_causal_valid (valid_to=?)"}},
      {"trend window",
       [&] { return live_tagged_edges_since(conn, 0).ok(); },
       {"SEARCH ce USING INDEX idx_causal_valid (valid_to=?) / SEARCH ct USING INDEX sqlite_autoindex_chunks_1 "
        "(id=?)"}},
      {"invalidated edges",
       [&] { return invalidated_edges(conn).ok(); },
       {"SCAN ce / SEARCH cf USING INDEX sqlite_autoindex_chunks_1 (id=?) / SEARCH ct USING INDEX "
        "sqlite_autoindex_chunks_1 (id=?)"}},
      {"followers by cited edge",
       [&] { return live_edges_by_cited_id(conn).ok(); },
       {"SEARCH ce USING INDEX idx_causal_valid (valid_to=?) / SEARCH cf USING INDEX sqlite_autoindex_chunks_1 (id=?) "
        "/ SEARCH ct USING INDEX sqlite_autoindex_chunks_1 (id=?) / SCAN je VIRTUAL TABLE INDEX 1:"}},
      {"user feedback per tag",
       [&] { return live_tag_feedback_counts(conn).ok(); },
       {"SEARCH causal_edges USING INDEX idx_causal_valid (valid_to=?) / USE TEMP B-TREE FOR GROUP BY"}},
  };
  test::expect_statement_plans(log, conn, cases);
}

}  // namespace
}  // namespace quorvane::store
