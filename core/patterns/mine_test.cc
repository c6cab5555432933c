// Pattern mining over small stores: which nodes are made, which pairs are
// passed over and why, how a pair's relation is named, the strata flags,
// the write caps and the dry pass.
#include "core/patterns/mine.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "tests/support/store_fixture.h"

namespace quorvane::patterns {
namespace {

using test::exec_sql;
using test::query_one;

struct Decision {
  std::string id;
  std::string text;
  std::string outcome = "noted";
  std::optional<std::string> tag;
  std::int64_t time = 1000;
};

struct Limits {
  double threshold = 0.65;
  std::uint64_t per_node = 5;
  std::uint64_t total = 1000;
};

class MineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = store::CausalStore::open_in_memory();
    ASSERT_TRUE(s.ok());
    store_ = *s;
  }
  void add(const Decision& d) {
    test::insert_edge(store_, {.from_id = d.id, .from_text = d.text, .to_id = "o" + std::to_string(++outcomes_),
                                  .to_text = d.outcome, .event_time = d.time, .task_tag = d.tag});
  }
  void add_fact(std::string_view key, std::string_view value, std::string_view scope = "user") {
    exec_sql(store_, fmt::format("INSERT INTO agent_facts (key, value, scope, created_at, updated_at) "
                                 "VALUES ('{}', '{}', '{}', 1, 1)",
                                 key, value, scope));
  }
  MineReport mine(Limits l = {}, bool write = true) {
    auto r = mine_patterns({.store = store_,
                            .similarity_threshold = l.threshold,
                            .min_tokens = 4,
                            .max_per_node = l.per_node,
                            .max_total = l.total},
                           write);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().chain());
    return r.ok() ? *r : MineReport{};
  }
  // "from>to relation confidence(4) strata_count strata confounded simpson" per meta edge, by id.
  std::string metas() {
    return query_one(store_,
                     "SELECT group_concat(line, ' | ') FROM (SELECT from_id || '>' || to_id || ' ' || relation || ' ' || "
                     "printf('%.4f', confidence) || ' ' || strata_count || ' ' || strata || ' ' || confounded || ' ' || "
                     "simpson AS line FROM meta_causal_edges ORDER BY id)");
  }

  store::CausalStore store_ = *store::CausalStore::open_in_memory();
  int outcomes_ = 0;
};

TEST_F(MineTest, EmptyStore) {
  EXPECT_EQ(mine(), MineReport{});
  EXPECT_EQ(metas(), "");
}

TEST_F(MineTest, OneNodePerNormalisedText) {
  // Case and blanks do not make a second decision node; the lower edge id represents it.
  add({"d1", "Postgres vacuum: Tune settings for billing"});
  add({"d2", "postgres   vacuum:  tune settings for BILLING"});
  add({"d3", "postgres vacuum: tune settings for ledger"});
  // A fact that reads like a decision, and one fact held in two scopes, give no second node.
  add_fact("Postgres vacuum", "tune settings for billing");
  add_fact("ci cache", "keep npm cache between jobs", "user");
  add_fact("ci cache", "keep npm cache between jobs", "agent");
  add_fact("ci cache", "keep npm cache between builds");
  const MineReport r = mine();
  EXPECT_EQ(r.similar_to, 2u);
  // Facts 1 and 3 make no node. 5 of 7 tokens for the facts (stronger, so
  // written first), 4 of 6 for the decisions; neither group has a second
  // stratum, so both are confounded.
  EXPECT_EQ(metas(),
            "fact:2>fact:4 similar_to 0.2857 0 [] 1 0 | d1>d3 similar_to 0.3333 1 [\"untagged\"] 1 0");
}

TEST_F(MineTest, RepeatsAndShortSidesArePassedOver) {
  add({"d1", "Use Redis cache for sessions"});
  add({"d2", "sessions: use redis cache"});            // same tokens, other order
  add({"d3", "retry flaky upload step"});
  add({"d4", "Retry flaky upload step twice"});        // contains d3 once normalised
  add({"d5", "flush redis cache"});                    // 3 tokens: too short against d1 and d2
  add({"d6", "alpha beta gamma delta"});               // shares no token
  const MineReport r = mine();
  EXPECT_EQ(r.skipped_self, 2u);
  EXPECT_EQ(r.skipped_short, 2u);
  EXPECT_EQ(r.similar_to + r.repeated + r.contradicts + r.refines, 0u);
  EXPECT_EQ(metas(), "");
}

std::string words(std::string_view prefix, int from, int to) {
  std::string out;
  for (int i = from; i <= to; ++i) out += fmt::format("{}{}{} ", prefix, i, "x");
  return out;
}

TEST_F(MineTest, SimilarityThresholdIsInclusive) {
  // 13 shared tokens of 20: exactly 0.65.
  add({"d1", words("k", 1, 13) + words("a", 1, 3)});
  add({"d2", words("k", 1, 13) + words("b", 1, 4)});
  EXPECT_EQ(mine().similar_to, 1u);
  const MineReport r = mine({.threshold = 0.6501}, false);
  EXPECT_EQ(r, MineReport{});  // dropped without a counter
}

TEST_F(MineTest, RelationOfAPair) {
  // d1 and d2 share 5 of 7 tokens.
  const std::string a = "migrate billing schema with online index build";
  const std::string b = "migrate billing schema with online index rebuild";
  const double s = 5.0 / 7.0;
  const std::optional<std::string> api = "api", db = "db", none;
  struct Case {
    std::optional<std::string> tag1;
    std::string outcome1;
    std::int64_t time1;
    std::optional<std::string> tag2;
    std::string outcome2;
    std::int64_t time2;
    std::string expected;  // from>to relation label
    double factor;
  } cases[] = {
      {api, "migration failed", 100, api, "migration passed", 200, "d1>d2 refines (改进: 失败后成功)", 0.85},
      {api, "migration passed", 200, api, "migration failed", 100, "d2>d1 refines (改进: 失败后成功)", 0.85},
      {api, "migration passed", 100, api, "migration failed", 200, "d1>d2 contradicts (结果矛盾: 一方失败一方未失败)", 0.8},
      {api, "migration failed", 100, api, "migration passed", 100, "d1>d2 contradicts (结果矛盾: 一方失败一方未失败)", 0.8},
      {none, "migration failed", 100, none, "migration passed", 200, "d1>d2 contradicts (结果矛盾: 一方失败一方未失败)", 0.8},
      {api, "migration failed", 100, api, "migration noted", 200, "d1>d2 contradicts (结果矛盾: 一方失败一方未失败)", 0.8},
      {api, "migration passed", 100, none, "migration passed", 200, "d1>d2 repeated (跨任务重复: 都成功)", 0.9},
      {db, "migration failed", 100, api, "migration failed", 200, "d1>d2 repeated (跨任务重复: 都失败)", 0.9},
      {none, "migration passed", 100, none, "migration passed", 200, "d1>d2 similar_to (相似决策)", 1.0},
      {api, "migration passed", 100, api, "migration passed", 200, "d1>d2 similar_to (相似决策)", 1.0},
      {api, "migration noted", 100, db, "migration noted", 200, "d1>d2 similar_to (相似决策)", 1.0},
  };
  for (const Case& c : cases) {
    SetUp();
    add({"d1", a, c.outcome1, c.tag1, c.time1});
    add({"d2", b, c.outcome2, c.tag2, c.time2});
    mine();
    const std::string got = query_one(store_, "SELECT from_id || '>' || to_id || ' ' || relation || ' ' || "
                                              "substr(pattern, instr(pattern, ' (') + 1) FROM meta_causal_edges");
    EXPECT_EQ(got, c.expected) << c.outcome1 << " / " << c.outcome2;
    const bool confounded = query_one(store_, "SELECT confounded FROM meta_causal_edges") == "1";
    EXPECT_NEAR(std::stod(query_one(store_, "SELECT confidence FROM meta_causal_edges")),
                s * c.factor * (confounded ? 0.5 : 1.0), 1e-12);
  }
  const std::string pattern = query_one(store_, "SELECT pattern FROM meta_causal_edges");
  EXPECT_EQ(pattern, "\"" + a + "\" ≈ \"" + b + "\" (相似决策)");
}

TEST_F(MineTest, StrataFlags) {
  // One stratum: confounded, stored at half confidence.
  add({"d1", "shard cache keys by tenant id", "cache passed", "api"});
  add({"d2", "shard cache keys by tenant name", "cache passed", "api"});
  MineReport r = mine();
  EXPECT_EQ(r.confounded, 1u);
  EXPECT_EQ(metas(), "d1>d2 similar_to 0.3333 1 [\"api\"] 1 0");

  // A success only in a, a failure in b: an outcome reversal.
  SetUp();
  add({"d1", "shard cache keys by tenant id", "cache passed", "a"});
  add({"d2", "shard cache keys by tenant name", "cache failed", "b"});
  r = mine();
  EXPECT_EQ(r.simpson, 1u);
  EXPECT_EQ(r.confounded, 0u);
  EXPECT_EQ(metas(), "d1>d2 contradicts 0.5333 2 [\"a\",\"b\"] 0 1");

  // Three decisions sharing the same six tokens: a saw a success and a
  // failure, b only failures: neither flag.
  SetUp();
  add({"d1", "shard cache keys by tenant region id", "cache passed", "a"});
  add({"d2", "shard cache keys by tenant region name", "cache failed", "a"});
  add({"d3", "shard cache keys by tenant region slug", "cache failed", "b"});
  r = mine();
  EXPECT_EQ(r.confounded + r.simpson, 0u);
  EXPECT_EQ(r.contradicts + r.repeated, 3u);
}

TEST_F(MineTest, TwoFactsFormAGroupWithoutStrata) {
  add_fact("deploy window", "friday evening after freeze lifts");
  add_fact("deploy window", "friday evening once freeze lifts");
  const MineReport r = mine();
  EXPECT_EQ(r.similar_to, 1u);
  EXPECT_EQ(r.confounded, 1u);
  // 6 of 8 tokens, x 0.8 for a fact link, x 0.5 confounded.
  EXPECT_EQ(metas(), "fact:1>fact:2 similar_to 0.3000 0 [] 1 0");
  EXPECT_EQ(query_one(store_, "SELECT pattern FROM meta_causal_edges"),
            "\"deploy window: friday evening after freeze lifts\" ≈ \"deploy window: friday evening once freeze "
            "lifts\" (事实关联)");
}

class MineCapsTest : public MineTest {
 protected:
  // A hub sharing 9 of 13 tokens with each of six partners that are not
  // similar to one another (each drops a different three of the hub's twelve).
  void add_hub() {
    add({"h", words("t", 1, 12)});
    const int drops[6][3] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}, {1, 4, 7}, {2, 5, 8}};
    for (int p = 0; p < 6; ++p) {
      std::string text;
      for (int t = 1; t <= 12; ++t) {
        if (t != drops[p][0] && t != drops[p][1] && t != drops[p][2]) text += fmt::format("t{}x ", t);
      }
      add({fmt::format("p{}", p + 1), text + fmt::format("own{}", p + 1)});
    }
  }
};

TEST_F(MineCapsTest, PerNodeAndTotalLimits) {
  add_hub();
  MineReport r = mine();
  EXPECT_EQ(r.similar_to, 5u);
  EXPECT_EQ(r.capped, 1u);
  EXPECT_EQ(query_one(store_, "SELECT group_concat(to_id) FROM meta_causal_edges"), "p1,p2,p3,p4,p5");

  r = mine({.total = 2}, false);
  EXPECT_EQ(r.similar_to, 2u);
  EXPECT_EQ(r.capped, 4u);

  r = mine({.per_node = 0}, false);
  EXPECT_EQ(r.similar_to, 0u);
  EXPECT_EQ(r.capped, 6u);
}

TEST_F(MineCapsTest, DryPassCountsTheSameAndWritesNothing) {
  add_hub();
  add({"d1", "migrate billing schema with online index build", "migration failed", "api", 100});
  add({"d2", "migrate billing schema with online index rebuild", "migration passed", "api", 200});
  add_fact("deploy window", "friday evening after freeze lifts");
  add_fact("deploy window", "friday evening once freeze lifts");
  const MineReport dry = mine({}, false);
  EXPECT_EQ(metas(), "");
  const MineReport real = mine({}, true);
  EXPECT_EQ(dry, real);
  EXPECT_EQ(real.refines, 1u);
  // A second pass refreshes the same rows in place.
  const std::string first = metas();
  EXPECT_EQ(mine(), real);
  EXPECT_EQ(metas(), first);
  EXPECT_EQ(query_one(store_, "SELECT count(*) FROM meta_causal_edges"), "7");
}

TEST(MineReportTest, DebugForm) {
  EXPECT_EQ(format_mine_report({3, 0, 1, 0, 2, 5, 0, 1, 0}),
            "MineReport { similar_to: 3, repeated: 0, contradicts: 1, refines: 0, skipped_self: 2, skipped_short: 5, "
            "capped: 0, confounded: 1, simpson: 0 }");
}

}  // namespace
}  // namespace quorvane::patterns
