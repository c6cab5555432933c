#include "core/store/confidence.h"

#include <gtest/gtest.h>

#include <limits>

#include "core/store/decisions.h"
#include "tests/support/store_fixture.h"

namespace quorvane::store {
namespace {

// Every write that takes a confidence refuses non-finite ones and stores nothing.
TEST(Confidence, NonFiniteValuesAreRefusedAtEveryWrite) {
  auto store = test::in_memory_store();
  for (double bad : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                     std::numeric_limits<double>::quiet_NaN()}) {
    SCOPED_TRACE(bad);
    auto fact = store.upsert_fact("k", "v", "user", "agent", bad);
    ASSERT_FALSE(fact.ok());
    EXPECT_NE(fact.error().what().find("confidence must be a finite number"), std::string::npos);
    EXPECT_FALSE(store.replace_fact("k", "v", "user", "agent", bad).ok());
    DecisionInput in;
    in.decision = "use a cache";
    in.outcome = "faster";
    in.confidence = bad;
    EXPECT_FALSE(store.record_decision_full(in).ok());
    EXPECT_FALSE(store.upsert_meta_edge("a", "b", "caused", "p", bad, std::nullopt, std::nullopt, std::nullopt).ok());
  }
  EXPECT_EQ(test::query_one(store, "SELECT (SELECT COUNT(*) FROM agent_facts) + (SELECT COUNT(*) FROM causal_edges) "
                                   "+ (SELECT COUNT(*) FROM meta_causal_edges) + (SELECT COUNT(*) FROM chunks)"),
            "0");
  // Finite values keep their clamping.
  auto id = store.upsert_fact("k", "v", "user", "agent", 1e308);
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(test::query_one(store, "SELECT confidence FROM agent_facts"), "1.0");
}

}  // namespace
}  // namespace quorvane::store
