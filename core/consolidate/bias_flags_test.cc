/*
 * Tests the bias audit on an in-memory store. A dry run fills the findings without writing labels,
 * a real run counts edges labelled twice, a trigger makes one label write fail, and a dropped
 * table makes a detector fail.
 */
#include "core/consolidate/bias_flags.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/util/text.h"
#include "tests/support/store_fixture.h"

namespace quorvane::consolidate {
namespace {

using test::exec_sql;
using test::query_one;

class BiasFlagsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = store::CausalStore::open_in_memory();
    ASSERT_TRUE(s.ok());
    store_ = *s;
  }
  // The decision node id comes from the decision text, so repeated texts share one node, while
  // each call gets a fresh outcome id (o1, o2, ...) from the counter.
  void add(const std::string& decision, const std::string& outcome, std::optional<std::string> tag) {
    test::insert_edge(store_, {.from_id = "d-" + decision, .from_text = decision,
                                  .to_id = fmt::format("o{}", ++n_), .to_text = outcome, .task_tag = std::move(tag)});
  }
  Result<std::uint64_t> audit(bool dry_run, SleepReport& report) {
    return flag_biased_edges(store_, ConsolidationConfig{}, dry_run, report);
  }

  store::CausalStore store_ = *store::CausalStore::open_in_memory();
  int n_ = 0;
};

TEST_F(BiasFlagsTest, LabelsAndCounts) {
  // Twelve distinct decisions under "deploy" with the same outcome; together with the three below,
  // the skew finding holds 15 edges.
  for (int i = 0; i < 12; ++i) add(fmt::format("deploy step {}", i), "deploy passed", "deploy");
  // Repeated three times with a success, also under "deploy": those end with
  // the low_variance label.
  const std::string long_text = std::string(60, 'x') + std::string(40, 'e');
  // Three identical decisions share one node, giving the single repeat finding. The leading "é"
  // takes two bytes, which checks that the label is cut by characters.
  for (int i = 0; i < 3; ++i) add("é" + long_text, "rollout ok", "deploy");
  SleepReport dry;
  auto n = audit(true, dry);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, 0u);
  EXPECT_EQ(dry.flagged, 0u);
  ASSERT_EQ(dry.skews.size(), 1u);
  EXPECT_EQ(dry.skews[0].edge_ids.size(), 15u);
  ASSERT_EQ(dry.repeats.size(), 1u);
  // The dry run leaves every bias_flag NULL.
  EXPECT_EQ(query_one(store_, "SELECT count(*) FROM causal_edges WHERE bias_flag IS NOT NULL"), "0");

  SleepReport real;
  n = audit(false, real);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, 18u);  // 15 skew labels, then 3 low_variance labels over three of them
  EXPECT_EQ(real.flagged, 18u);
  EXPECT_EQ(query_one(store_, "SELECT count(*) FROM causal_edges WHERE bias_flag = 'polarity_skew:deploy'"), "12");
  // The edges with id above 12 are the three repeated ones, and all of them carry one label.
  const std::string label = query_one(store_, "SELECT DISTINCT bias_flag FROM causal_edges WHERE id > 12");
  EXPECT_EQ(label, "low_variance:é" + std::string(39, 'x'));
  // 13 characters of "low_variance:" plus 40 of the decision text.
  EXPECT_EQ(char_count(label), 13u + 40u);
}

TEST_F(BiasFlagsTest, AFailedLabelIsDroppedAndNotCounted) {
  for (int i = 0; i < 6; ++i) add(fmt::format("deploy step {}", i), "deploy passed", "deploy");
  // The trigger aborts only the update of edge 3, so five of six labels land and the audit still
  // succeeds.
  exec_sql(store_,
           "CREATE TRIGGER refuse BEFORE UPDATE OF bias_flag ON causal_edges WHEN OLD.id = 3 "
           "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  SleepReport report;
  auto n = audit(false, report);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, 5u);
  EXPECT_EQ(query_one(store_, "SELECT count(*) FROM causal_edges WHERE bias_flag IS NOT NULL"), "5");
}

TEST_F(BiasFlagsTest, ADetectorErrorEndsTheStage) {
  // With the chunks table gone a detector fails, and the audit returns that error.
  exec_sql(store_, "DROP TABLE chunks");
  SleepReport report;
  EXPECT_FALSE(audit(false, report).ok());
}

}  // namespace
}  // namespace quorvane::consolidate
