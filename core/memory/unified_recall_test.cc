#include <fmt/format.h>
#include <gtest/gtest.h>

#include <limits>
#include <set>

#include "core/memory/ops/unified_recall.h"
#include "core/memory/recall_test_fixture.h"
#include "core/observability/metrics.h"
#include "core/store/audit.h"
#include "tests/support/store_fixture.h"

namespace quorvane::memory {
namespace {

using ::quorvane::testing::FakeModelServer;
using ::quorvane::testing::ModelEnv;
using ::quorvane::testing::query_one;
using ::quorvane::testing::query_text;
using testing_fixture::RecallMemory;

constexpr std::uint64_t kHuge = std::numeric_limits<std::uint64_t>::max();

// A recall as text: a line for mode and counters, one per seed and one per
// hit with its rank, key and tag. Seeds are named by their texts (chunk ids
// depend on a process-wide sequence); hits by their stable row ids.
std::string describe(const store::CausalStore& s, const UnifiedRecall& r) {
  std::string out = fmt::format("mode={} activated={} max_hop={} hops=[{}]\n", r.mode, r.activated_nodes, r.max_hop,
                                fmt::join(r.hop_counts, ","));
  for (const RecallSeed& seed : r.seeds) {
    const std::string text =
        seed.id.starts_with("fact:")
            ? "fact " + query_one(s, "SELECT key FROM agent_facts WHERE id = " + seed.id.substr(5))
            : query_one(s, "SELECT text FROM chunks WHERE id = '" + seed.id + "'");
    out += fmt::format("seed {} \"{}\"\n", seed.source, text);
  }
  for (const auto& f : r.facts) {
    out += fmt::format("{}. fact:{} {}={} {}\n", f.rank, f.fact.id, f.fact.key, f.fact.value,
                       r.explain.at(fmt::format("fact:{}", f.fact.id)));
  }
  for (const auto& e : r.edges) {
    out += fmt::format("{}. causal:{} \"{}\" -> \"{}\" {}\n", e.rank, e.edge.id, e.edge.from_text, e.edge.to_text,
                       r.explain.at(fmt::format("causal:{}", e.edge.id)));
  }
  return out;
}

std::vector<std::int64_t> edge_ids(const UnifiedRecall& r) {
  std::vector<std::int64_t> ids;
  for (const auto& e : r.edges) ids.push_back(e.edge.id);
  return ids;
}

// Every hit once in `explain`, ranks 1..n without gaps, hop counts adding up.
void expect_consistent(const UnifiedRecall& r) {
  EXPECT_EQ(r.explain.size(), r.result_count());
  std::vector<std::uint64_t> ranks;
  for (const auto& f : r.facts) ranks.push_back(f.rank);
  for (const auto& e : r.edges) ranks.push_back(e.rank);
  std::sort(ranks.begin(), ranks.end());
  for (std::size_t i = 0; i < ranks.size(); ++i) EXPECT_EQ(ranks[i], i + 1);
  std::uint64_t total = 0;
  for (auto n : r.hop_counts) total += n;
  EXPECT_EQ(total, r.result_count());
}

class UnifiedRecallTest : public ::testing::Test {
 protected:
  // No model settings at all, and no configuration file.
  void SetUp() override { env_.set("QUORVANE_CONFIG", "/nonexistent/quorvane-config.json"); }

  UnifiedRecall recall(MemoryEngine& engine, std::string_view query, std::uint64_t limit = 5,
                       std::optional<std::string> tag = std::nullopt, std::optional<std::string> scope = std::nullopt) {
    UnifiedRecall r = engine.unified_recall(query, tag, scope, limit);
    expect_consistent(r);
    return r;
  }
  store::RecallAuditRow last_audit_row() {
    auto rows = m_.store().recall_audit_rows(1);
    EXPECT_TRUE(rows.ok() && rows->size() == 1);
    return rows.ok() && !rows->empty() ? rows->front() : store::RecallAuditRow{};
  }

  ModelEnv env_;
  RecallMemory m_;
};

TEST_F(UnifiedRecallTest, SpreadModeRanksFactsThenEdgesWithTheirProvenance) {
  auto engine = m_.engine("mcp-stdio");
  const auto r = recall(*engine, "redis");
  // Seeds: the four chunks and three facts holding the token, one token each,
  // so by id. Facts rank first; the edges follow by the activation of their
  // stronger end. Edge 2 starts at edge 1's outcome, reached one hop from
  // the seed "switch the session cache to redis".
  EXPECT_EQ(describe(m_.store(), r),
            "mode=spread activated=12 max_hop=2 hops=[7,1,0]\n"
            "seed bm25 \"disable redis persistence\"\n"
            "seed bm25 \"lower the redis maxmemory\"\n"
            "seed bm25 \"switch the session cache to redis\"\n"
            "seed bm25 \"cache search results in redis\"\n"
            "seed bm25 \"fact cache_backend\"\n"
            "seed bm25 \"fact redis_eviction\"\n"
            "seed bm25 \"fact cache_ttl\"\n"
            "1. fact:1 cache_backend=redis 7 cluster [seed]\n"
            "2. fact:21 redis_eviction=allkeys-lru [seed]\n"
            "3. fact:29 cache_ttl=300 seconds in redis [seed]\n"
            "4. causal:1 \"switch the session cache to redis\" -> \"checkout latency dropped by half\" [seed]\n"
            "5. causal:28 \"cache search results in redis\" -> \"search latency fell\" [seed]\n"
            "6. causal:19 \"lower the redis maxmemory\" -> \"evictions spiked at noon\" [seed]\n"
            "7. causal:3 \"disable redis persistence\" -> \"a restart lost the cached carts\" [seed]\n"
            "8. causal:2 \"checkout latency dropped by half\" -> \"mobile conversion rose\" "
            "[spread hop=1 via caused←\"switch the session cache to redis\"]\n");

  const auto row = last_audit_row();
  EXPECT_EQ(row.created_at, testing_fixture::kNow);
  EXPECT_EQ(row.query, "redis");
  EXPECT_EQ(row.server, "mcp-stdio");
  EXPECT_EQ(row.mode, "spread");
  EXPECT_EQ(row.activated_nodes, static_cast<std::int64_t>(r.activated_nodes));
  EXPECT_EQ(row.max_hop, 2);
  EXPECT_EQ(row.result_count, 8);
  EXPECT_EQ(row.seeds.size(), 7u);
  EXPECT_EQ(row.seeds[0]["source"], "bm25");
  EXPECT_EQ(query_one(m_.store(), "SELECT results_json FROM recall_audit"),
            R"([{"explain":"[seed]","key":"causal:1"},{"explain":"[seed]","key":"causal:19"},)"
            R"({"explain":"[spread hop=1 via caused←\"switch the session cache to redis\"]","key":"causal:2"},)"
            R"({"explain":"[seed]","key":"causal:28"},{"explain":"[seed]","key":"causal:3"},)"
            R"({"explain":"[seed]","key":"fact:1"},{"explain":"[seed]","key":"fact:21"},)"
            R"({"explain":"[seed]","key":"fact:29"}])");
}

TEST_F(UnifiedRecallTest, SemanticSeedsJoinTheLexicalOnes) {
  FakeModelServer server({.embedding_dim = testing_fixture::kDim});
  auto models = server.use_for_models();
  models.set("QUORVANE_CONFIG", "/nonexistent/quorvane-config.json");
  m_.embed_all();
  auto engine = m_.engine();
  auto seeds_counted = [](std::string_view source) {
    for (const auto& s : metrics::metrics().snapshot().recall_seeds_total) {
      if (s.source == source) return s.value;
    }
    return std::uint64_t{0};
  };
  const std::uint64_t semantic_before = seeds_counted("semantic");
  const auto r = recall(*engine, "session cache");
  EXPECT_EQ(r.mode, kModeSpread);
  // Lexical seeds first, then the semantic ones (16 facts by similarity, the
  // decision ends of 16 edges); a memory found both ways stays a "bm25" seed.
  ASSERT_FALSE(r.seeds.empty());
  std::size_t bm25 = 0;
  while (bm25 < r.seeds.size() && r.seeds[bm25].source == kSeedBm25) ++bm25;
  EXPECT_GT(bm25, 0u);
  EXPECT_GT(r.seeds.size(), bm25);
  for (std::size_t i = bm25; i < r.seeds.size(); ++i) EXPECT_EQ(r.seeds[i].source, kSeedSemantic);
  std::set<std::string> ids;
  for (const auto& seed : r.seeds) EXPECT_TRUE(ids.insert(seed.id).second) << seed.id;
  EXPECT_TRUE(ids.contains(fmt::format("fact:{}", m_.fact_id(0))));  // cache_backend, lexically
  // Counted before de-duplication: every fact and edge search hit.
  EXPECT_EQ(seeds_counted("semantic") - semantic_before, 32u);
}

// The time phrase reorders the kept edges only: inside the window first, then
// later events first; ties keep the activation order. Now is Monday
// 2024-06-17 12:00 UTC; the five "redis" edges happened 1 (two of them), 2, 7
// and 20 days earlier.
TEST_F(UnifiedRecallTest, TimeWindowTable) {
  auto engine = m_.engine();
  const auto e = [&](std::size_t row) { return m_.edge_id(row); };
  struct Case {
    const char* query;
    std::uint64_t limit;
    std::vector<std::int64_t> want;
  };
  const std::vector<Case> cases = {
      // No window: activation order.
      {"redis", 5, {e(0), e(27), e(18), e(2), e(1)}},
      // May 2024: only the edge 20 days back (28 May) lies inside.
      {"redis in may", 5, {e(2), e(27), e(1), e(0), e(18)}},
      // [now - 21 days, now - 20 days]: an event at the end counts as inside.
      {"redis 20 days ago", 5, {e(2), e(27), e(1), e(0), e(18)}},
      // Monday 10 June to Sunday 16 June: all but the 20-day-old edge.
      {"what happened last week with redis", 5, {e(27), e(1), e(0), e(18), e(2)}},
      // Said on a Monday, "on monday" means 10 June.
      {"redis on monday", 5, {e(18), e(27), e(1), e(0), e(2)}},
      // 1 November of this year lies after now: nothing inside, newest first.
      {"redis since november", 5, {e(27), e(1), e(0), e(18), e(2)}},
      // The window reorders what the limit kept; it brings nothing back.
      {"redis in may", 2, {e(27), e(0)}},
  };
  for (const auto& c : cases) EXPECT_EQ(edge_ids(recall(*engine, c.query, c.limit)), c.want) << c.query;
}

}  // namespace
}  // namespace quorvane::memory
