/*
 * Tests that store writes which take a confidence refuse NaN and both infinities, storing nothing,
 * and clamp finite values into [0, 1]. Each test reads the tables back through SQL. A write that
 * skipped stored_confidence would then show up as an extra row or as an unclamped value.
 */
#include "core/store/confidence.h"

#include <gtest/gtest.h>

#include <limits>

#include "core/store/decisions.h"
#include "tests/support/store_fixture.h"

namespace quorvane::store {
namespace {

// Every write that takes a confidence refuses non-finite ones and stores nothing.
TEST(Confidence, NonFiniteValuesAreRefusedAtEveryWrite) {
  // One store serves all three bad values, since every write must fail; the tables therefore stay
  // empty across iterations, which the count after the loop checks.
  auto store = test::in_memory_store();
  for (double bad : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                     std::numeric_limits<double>::quiet_NaN()}) {
    SCOPED_TRACE(bad);
    auto fact = store.upsert_fact("k", "v", "user", "agent", bad);
    ASSERT_FALSE(fact.ok());
    // The refusal text comes from check_confidence; the other writes are checked only for failing.
    EXPECT_NE(fact.error().what().find("confidence must be a finite number"), std::string::npos);
    EXPECT_FALSE(store.replace_fact("k", "v", "user", "agent", bad).ok());
    DecisionInput in;
    in.decision = "use a cache";
    in.outcome = "faster";
    in.confidence = bad;
    EXPECT_FALSE(store.record_decision_full(in).ok());
    EXPECT_FALSE(store.upsert_meta_edge("a", "b", "caused", "p", bad, std::nullopt, std::nullopt, std::nullopt).ok());
  }
  // The sum over four tables must be "0": a refused decision leaves no chunks or edge behind, and
  // a refused meta edge leaves no row.
  EXPECT_EQ(test::query_one(store, "SELECT (SELECT COUNT(*) FROM agent_facts) + (SELECT COUNT(*) FROM causal_edges) "
                                   "+ (SELECT COUNT(*) FROM meta_causal_edges) + (SELECT COUNT(*) FROM chunks)"),
            "0");
  // Finite values keep their clamping.
  auto id = store.upsert_fact("k", "v", "user", "agent", 1e308);
  ASSERT_TRUE(id.ok());
  // 1e308 is finite, so it passes check_confidence and clamp_confidence turns it into 1, which
  // SQLite prints as "1.0".
  EXPECT_EQ(test::query_one(store, "SELECT confidence FROM agent_facts"), "1.0");
}

// A finite confidence out of [0, 1] is stored clamped by every write that
// takes one, so that no edge outranks the others by its confidence alone.
TEST(Confidence, FiniteValuesAreClampedAtEveryWrite) {
  struct Case {
    double given;
    const char* stored;
  };
  // Values beyond both ends of the range, huge magnitudes on both sides, and 0.25 inside the
  // range, which must come back unchanged.
  for (const Case& c : {Case{1e308, "1.0"}, Case{1.5, "1.0"}, Case{-0.5, "0.0"}, Case{-1e308, "0.0"},
                        Case{0.25, "0.25"}}) {
    SCOPED_TRACE(c.given);
    // A fresh store per case, so each table holds only this case's rows.
    auto store = test::in_memory_store();
    DecisionInput in;
    in.decision = "use a cache";
    in.outcome = "faster";
    in.confidence = c.given;
    ASSERT_TRUE(store.record_decision_full(in).ok());
    ASSERT_TRUE(store.upsert_meta_edge("a", "b", "refines", "p", c.given, std::nullopt, std::nullopt, std::nullopt).ok());
    {
      auto conn = store.conn();
      ASSERT_TRUE(conn.ok());
      // insert_distilled_lesson is static and runs on a raw Connection, so a connection is checked
      // out just for this call.
      ASSERT_TRUE(CausalStore::insert_distilled_lesson(conn->get(), "a lesson", 1, 1, c.given).ok());
    }
    ASSERT_TRUE(store.replace_fact("k", "v", "user", "agent", c.given).ok());
    // causal_edges holds two rows, the decision's edge and the lesson, both clamped alike, hence
    // the stored value twice.
    EXPECT_EQ(test::query_one(store, "SELECT group_concat(confidence, ' ') FROM causal_edges"),
              std::string(c.stored) + " " + c.stored);
    EXPECT_EQ(test::query_one(store, "SELECT confidence FROM meta_causal_edges"), c.stored);
    EXPECT_EQ(test::query_one(store, "SELECT confidence FROM agent_facts"), c.stored);
  }
}

}  // namespace
}  // namespace quorvane::store
