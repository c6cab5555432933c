/*
 * Tests q_update's arithmetic, clamping and choice of successors, then save_q_values against a
 * store opened in a temporary directory. The save tests set q values on a graph and read
 * chunks.q_value back by SQL; the failure test uses a trigger to abort one row's update and checks
 * that earlier rows keep the new value while later rows keep the old one.
 */
#include "core/hippocampus/q_learning.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/hippocampus/graph_test_util.h"
#include "core/hippocampus/load.h"
#include "tests/support/store_fixture.h"
#include "tests/support/temp_dir.h"

namespace quorvane::hippocampus {
namespace {

using test::edge;
using test::node;

TEST(QUpdateTest, WorkedExample) {
  // a (0.5) -> b (0.8); c (0.95) -> d (1.0); e (0.5) alone.
  auto g = ActivationGraph::build(
      {node("a", "", 0.5f), node("b", "", 0.8f), node("c", "", 0.95f), node("d", "", 1.0f), node("e", "", 0.5f)},
      {edge("a", "b"), edge("c", "d")});
  ASSERT_TRUE(q_update(g, "a", 0.1f, 0.9f));
  // 0.1 x ((0.9 x 0.8 + 1) - 0.5) + 0.5 = 0.1 x 1.22 + 0.5 = 0.622.
  EXPECT_EQ(g.q(0), 0.1f * ((0.9f * 0.8f + 1.0f) - 0.5f) + 0.5f);
  EXPECT_NEAR(g.q(0), 0.622, 1e-6);
  ASSERT_TRUE(q_update(g, "c", 0.1f, 0.9f));
  // 0.1 x ((0.9 x 1.0 + 1) - 0.95) + 0.95 = 1.045, clamped to 1.
  EXPECT_EQ(g.q(2), 1.0f);  // 1.045 clamped
  ASSERT_TRUE(q_update(g, "e", 0.1f, 0.9f));
  // e has no successors, so best is 0: 0.1 x (1 - 0.5) + 0.5 = 0.55.
  EXPECT_NEAR(g.q(4), 0.55, 1e-6);
  // A node at 1.0 stays there; alpha 0 changes nothing but still reports the node.
  ASSERT_TRUE(q_update(g, "d", 0.5f, 0.9f));
  // With no successors, 0.5 x (1 - 1) + 1 keeps d at 1.
  EXPECT_EQ(g.q(3), 1.0f);
  ASSERT_TRUE(q_update(g, "b", 0.0f, 0.9f));
  // Alpha 0 multiplies the whole step away.
  EXPECT_EQ(g.q(1), 0.8f);
}

TEST(QUpdateTest, OnlyEnabledCsrSuccessorsCount) {
  auto g = ActivationGraph::build(
      {node("a", "", 0.5f), node("b", "", 0.9f), node("c", "", 0.2f), node("n", "", std::nanf(""))},
      {edge("a", "b", kCaused, 1.0f, false), edge("a", "c"), edge("a", "n")});
  // An overflow edge to a high-q node is not considered either.
  const auto late = g.node_index_for_key(node("late", "", 1.0f));
  g.link_nodes(0, late, kCaused, 1.0f);
  ASSERT_TRUE(q_update(g, "a", 0.5f, 1.0f));
  // Slot a -> b is disabled, n's NaN is ignored and the overflow edge to late is not read, so best
  // is 0.2: 0.5 x (1.2 - 0.5) + 0.5 = 0.85.
  EXPECT_EQ(g.q(0), 0.5f * ((1.0f * 0.2f + 1.0f) - 0.5f) + 0.5f);
}

TEST(QUpdateTest, UnknownKeysAndLateNodes) {
  ActivationGraph empty;
  EXPECT_FALSE(q_update(empty, "a", 0.1f, 0.9f));
  auto g = ActivationGraph::build({node("a")}, {});
  EXPECT_FALSE(q_update(g, "zzz", 0.1f, 0.9f));
  const auto late = g.node_index_for_key(node("late", "", 0.3f));
  // The late node is found, so the call returns true, but its q stays 0.3.
  EXPECT_TRUE(q_update(g, "late", 0.1f, 0.9f));
  EXPECT_EQ(g.q(late), 0.3f);
}

class SaveQTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = store::CausalStore::open(dir_.file("q.db"));
    ASSERT_TRUE(s.ok());
    store_.emplace(std::move(*s));
  }
  std::string q_of(const std::string& id) {
    return quorvane::test::query_one(*store_, "SELECT q_value FROM chunks WHERE id = '" + id + "'");
  }
  quorvane::test::TempDir dir_;
  std::optional<store::CausalStore> store_;
};

TEST_F(SaveQTest, WritesChunkRowsOnly) {
  quorvane::test::insert_edge(*store_, {.from_id = "d1", .from_text = "a", .to_id = "o1", .to_text = "b"});
  ASSERT_TRUE(store_->upsert_fact("k", "v", "user", "agent", 0.8).ok());
  auto loaded = load_activation_graph(*store_);
  ASSERT_TRUE(loaded.ok());
  auto& g = loaded->graph;
  // The fact write adds a scope node and a fact node beside the edge's two chunks.
  ASSERT_EQ(g.node_count(), 4u);  // d1, o1, scope:user, fact:1
  g.set_q(*g.find("d1"), 0.25f);
  g.set_q(*g.find("o1"), 0.75f);
  ASSERT_TRUE(save_q_values(g, *store_).ok());
  EXPECT_EQ(q_of("d1"), "0.25");
  EXPECT_EQ(q_of("o1"), "0.75");
  // Only the two chunk ids match rows; the scope and fact keys add none.
  EXPECT_EQ(quorvane::test::query_one(*store_, "SELECT COUNT(*) FROM chunks"), "2");
}

TEST_F(SaveQTest, AFailingRowStopsTheWriteAndKeepsEarlierRows) {
  // More rows than one batch, so the failure lands inside a batch after a committed one.
  std::vector<GraphNodeRow> rows;
  // 700 rows exceed one batch of 512, so the write takes two batches.
  for (int i = 0; i < 700; ++i) {
    const std::string id = "c" + std::to_string(i);
    quorvane::test::exec_sql(*store_, "INSERT INTO chunks (id, text, created_at) VALUES ('" + id + "', 'x', 1)");
    rows.push_back(node(id, "x", 0.25f));
  }
  const auto g = ActivationGraph::build(rows, {});
  // Keys are written in node order; make the 600th fail.
  std::vector<std::string> order;
  for (std::uint32_t v = 0; v < g.node_count(); ++v) order.emplace_back(g.key(v));
  // Index 599 falls in the second batch, after 512 rows were committed.
  const std::string failing = order[599];
  quorvane::test::exec_sql(*store_, "CREATE TRIGGER refuse BEFORE UPDATE ON chunks WHEN NEW.id = '" + failing +
                                           "' BEGIN SELECT RAISE(ABORT, 'refused'); END");
  const Status st = save_q_values(g, *store_);
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().what().find("refused"), std::string::npos);
  for (std::size_t i = 0; i < order.size(); ++i) {
    // Rows from the failing one on keep the stored value these checks expect, 0.5, while rows 512
    // to 598 were written by the row-by-row retry.
    EXPECT_EQ(q_of(order[i]), i < 599 ? "0.25" : "0.5") << i;
  }
}

}  // namespace
}  // namespace quorvane::hippocampus
