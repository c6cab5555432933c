// Touching replay-protected edges, and cross-domain transfers between mined
// patterns of task domains that share no tag.
#include "core/consolidate/transfers.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <fmt/format.h>

#include "tests/support/store_fixture.h"

namespace quorvane::consolidate {
namespace {

using test::exec_sql;
using test::query_one;

constexpr std::int64_t kTransfersNow = 1'741'944'600;

class TransfersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = store::CausalStore::open_in_memory();
    ASSERT_TRUE(s.ok());
    store_ = *s;
    next_edge_ = 1;
    next_meta_ = 1;
  }
  // A mined pattern from decision `from` (text `from_text`) to `to`, whose
  // decisions carry causal edges tagged `tags` (none for an empty list).
  std::int64_t pattern(const std::string& from, const std::string& from_text, const std::string& to,
                       const std::string& to_text, std::vector<std::string> tags,
                       std::string relation = "refines", double confidence = 0.5) {
    for (const auto& [id, text] : {std::pair{from, from_text}, std::pair{to, to_text}}) {
      exec_sql(store_, fmt::format("INSERT OR IGNORE INTO chunks (id, text, created_at) VALUES ('{}', '{}', 0)", id,
                                   text));
    }
    for (const std::string& tag : tags) {
      exec_sql(store_, fmt::format("INSERT INTO causal_edges (id, from_id, to_id, relation, event_time, discovered_at, "
                                   "task_tag) VALUES ({}, '{}', '{}', 'caused', 0, 0, '{}')",
                                   next_edge_++, from, to, tag));
    }
    const std::int64_t id = next_meta_++;
    exec_sql(store_, fmt::format("INSERT INTO meta_causal_edges (id, from_id, to_id, relation, confidence, "
                                 "discovered_at) VALUES ({}, '{}', '{}', '{}', {}, 100)",
                                 id, from, to, relation, confidence));
    return id;
  }
  // Two patterns on the same lesson, in the given task domains.
  void two_domains(std::vector<std::string> tags_a, std::vector<std::string> tags_b) {
    pattern("a1", "wrap login call in retry loop", "a2", "retry loop with jitter around login call", tags_a);
    pattern("b1", "wrap query call in retry loop", "b2", "retry loop with jitter around query call", tags_b);
  }
  std::uint64_t transfers(bool dry_run = false, const MetaSnapshot& snapshot = {},
                          const ConsolidationConfig& config = {}) {
    auto r = rem_transfers(store_, config, dry_run, snapshot);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().chain());
    return r.ok() ? *r : 0;
  }
  std::string transfer_rows() {
    return query_one(store_, "SELECT group_concat(from_id || '>' || to_id || ' ' || relation || ' ' || "
                             "printf('%.4f', confidence) || ' ' || ifnull(strata, 'NULL') || ' ' || "
                             "ifnull(confounded, 'NULL'), ' | ') FROM meta_causal_edges WHERE pattern LIKE 'cross%'");
  }

  store::CausalStore store_ = *store::CausalStore::open_in_memory();
  int next_edge_ = 1;
  int next_meta_ = 1;
};

TEST_F(TransfersTest, DisjointDomainsAreLinked) {
  two_domains({"auth"}, {"db"});
  EXPECT_EQ(transfers(), 1u);
  // 6 of 8 content tokens.
  EXPECT_EQ(transfer_rows(), "a1>b1 similar_to 0.7500 NULL NULL");
  EXPECT_EQ(query_one(store_, "SELECT pattern FROM meta_causal_edges WHERE id = 3"),
            "cross-domain transfer: \"wrap login call in retry loop\" ↔ \"wrap query call in retry loop\" "
            "(相似模式跨任务迁移)");
  // The transfer is itself a similar_to pattern now: no second one.
  EXPECT_EQ(transfers(), 0u);
}

TEST_F(TransfersTest, WhatIsNeverLinked) {
  struct Case {
    const char* name;
    std::vector<std::string> tags_a, tags_b;
  } cases[] = {
      {"a shared tag", {"auth"}, {"auth", "db"}},
      {"no tagged edge", {}, {"db"}},
  };
  for (const Case& c : cases) {
    SetUp();
    two_domains(c.tags_a, c.tags_b);
    EXPECT_EQ(transfers(), 0u) << c.name;
  }
  // Two patterns on one decision.
  SetUp();
  pattern("a1", "wrap login call in retry loop", "a2", "retry loop with jitter around login call", {"auth"});
  pattern("a1", "wrap login call in retry loop", "b2", "retry loop with jitter around query call", {"db"});
  EXPECT_EQ(transfers(), 0u);
  // A similar_to edge already joins the two decisions, in either direction.
  for (const auto& [from, to] : {std::pair{"a1", "b1"}, std::pair{"b1", "a1"}}) {
    SetUp();
    two_domains({"auth"}, {"db"});
    pattern(from, "x", to, "y", {}, "similar_to");
    EXPECT_EQ(transfers(), 0u);
  }
}

std::string hub_words(const std::vector<int>& dropped, const std::string& own) {
  std::string text;
  for (int t = 1; t <= 12; ++t) {
    if (std::find(dropped.begin(), dropped.end(), t) == dropped.end()) text += fmt::format("t{}x ", t);
  }
  return text + own;
}

TEST_F(TransfersTest, Caps) {
  // One "auth" pattern shares 9 of 13 tokens with each of six patterns in
  // six other domains, which are not alike among themselves.
  const std::vector<std::vector<int>> drops = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}, {1, 4, 7}, {2, 5, 8}};
  auto seed = [&] {
    pattern("a1", hub_words({}, ""), "a2", hub_words({}, ""), {"auth"}, "refines", 0.9);
    for (int i = 1; i <= 6; ++i) {
      const std::string text = hub_words(drops[i - 1], fmt::format("own{}", i));
      pattern(fmt::format("b{}", i), text, fmt::format("c{}", i), text, {fmt::format("db{}", i)});
    }
  };
  seed();
  EXPECT_EQ(transfers(true), 5u);
  EXPECT_EQ(transfer_rows(), "");
  EXPECT_EQ(transfers(), 5u);
  EXPECT_EQ(query_one(store_, "SELECT group_concat(to_id) FROM meta_causal_edges WHERE pattern LIKE 'cross%'"),
            "b1,b2,b3,b4,b5");
  SetUp();
  seed();
  ConsolidationConfig two;
  two.mining_max_total = 2;
  EXPECT_EQ(transfers(false, {}, two), 2u);
}

TEST_F(TransfersTest, OnlyNewPatternsStartASearch) {
  two_domains({"auth"}, {"db"});
  // Both patterns existed before this run's mining, unchanged.
  const MetaSnapshot unchanged = {{1, 100}, {2, 100}};
  EXPECT_EQ(transfers(false, unchanged), 0u);
  // A dry run looks at every pattern, and writes nothing.
  EXPECT_EQ(transfers(true, unchanged), 1u);
  EXPECT_EQ(transfer_rows(), "");
  // Pattern 2 was refreshed by mining: it is compared with pattern 1 too.
  EXPECT_EQ(transfers(false, {{1, 100}, {2, 50}}), 1u);
}

TEST_F(TransfersTest, TouchReplayedEdges) {
  pattern("a1", "x", "a2", "y", {"auth", "db", "ops"});
  exec_sql(store_, "UPDATE causal_edges SET valid_to = 5 WHERE id = 2");
  auto dry = touch_replayed_edges(store_, {1, 2, 3}, true, kTransfersNow);
  ASSERT_TRUE(dry.ok());
  EXPECT_EQ(*dry, 0u);
  EXPECT_EQ(query_one(store_, "SELECT count(*) FROM causal_edges WHERE last_accessed_at IS NOT NULL"), "0");
  auto touched = touch_replayed_edges(store_, {1, 2, 3, 99}, false, kTransfersNow);
  ASSERT_TRUE(touched.ok());
  EXPECT_EQ(*touched, 2u);  // edge 2 is closed, 99 does not exist
  EXPECT_EQ(query_one(store_, "SELECT group_concat(id) FROM causal_edges WHERE last_accessed_at = 1741944600"), "1,3");
}

}  // namespace
}  // namespace quorvane::consolidate
