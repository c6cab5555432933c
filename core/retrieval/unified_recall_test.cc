#include <fmt/format.h>
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <random>
#include <set>

#include "core/observability/metrics.h"
#include "core/retrieval/recall_test_util.h"
#include "core/retrieval/retrieve_steps.h"
#include "core/retrieval/unified_recall.h"
#include "core/store/audit.h"
#include "tests/support/log_capture.h"
#include "tests/support/store_fixture.h"

namespace quorvane::retrieval {
namespace {

using test::FakeModelServer;
using test::ModelEnv;
using test::query_one;
using test::query_text;
using test::RecallMemory;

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

  UnifiedRecall recall(test::Recaller& engine, std::string_view query, std::uint64_t limit = 5,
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
  EXPECT_EQ(row.created_at, RecallMemory::kNow);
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
  FakeModelServer server({.embedding_dim = RecallMemory::kDim});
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

// Without a usable graph (every build fails) the SQL fallback answers. Its
// mode says how the two candidate lists were found.
TEST_F(UnifiedRecallTest, FallbackModes) {
  m_.break_graph_builds();
  struct Case {
    const char* name;
    bool model;
    bool fact_vectors;
    bool edge_vectors;
    std::string_view mode;
  };
  const std::vector<Case> cases = {
      {"no embedding service", false, false, false, kModeBm25},
      {"a query vector but nothing stored to compare", true, false, false, kModeBm25},
      {"no semantic fact, semantic edges", true, false, true, kModeSemantic},
      {"both semantic", true, true, true, kModeSemantic},
  };
  for (const auto& c : cases) {
    RecallMemory m;
    m.break_graph_builds();
    std::optional<FakeModelServer> server;
    std::optional<ModelEnv> models;
    if (c.model) {
      server.emplace(FakeModelServer::Options{.embedding_dim = RecallMemory::kDim});
      models.emplace(server->use_for_models());
      models->set("QUORVANE_CONFIG", "/nonexistent/quorvane-config.json");
    }
    m.embed(c.fact_vectors, c.edge_vectors);
    auto engine = m.engine();
    const auto r = recall(*engine, "redis cache", 5);
    EXPECT_EQ(r.mode, c.mode) << c.name;
    EXPECT_EQ(r.result_count(), 5u) << c.name;
    EXPECT_TRUE(r.seeds.empty());
    EXPECT_EQ(r.activated_nodes, 0u);
    EXPECT_EQ(r.max_hop, 0);
    EXPECT_EQ(r.hop_counts, std::vector<std::uint64_t>{5});
    for (const auto& [key, tag] : r.explain) EXPECT_EQ(tag, "[seed]") << key;
    auto rows = m.store().recall_audit_rows(1);
    ASSERT_TRUE(rows.ok() && rows->size() == 1);
    EXPECT_EQ(rows->front().mode, c.mode);
    EXPECT_EQ(query_one(m.store(), "SELECT seeds_json FROM recall_audit"), "[]");
  }
}

// Facts (BM25), edges (BM25) and the edges next to those (the expansion) are
// fused: the n-th of each list scores 1/(61 + n), ties keep list order, and
// only ranks up to the limit survive, whatever their kind.
TEST_F(UnifiedRecallTest, FallbackFusionTable) {
  m_.break_graph_builds();
  auto engine = m_.engine();
  // Lists for "redis cache": facts 1, 29, 21; edges 28, 1, 12, 19, 3; the
  // expansion 2 (it starts at edge 1's outcome).
  struct Case {
    std::uint64_t limit;
    const char* want;
  };
  const std::vector<Case> cases = {
      {5,
       "1. fact:1 cache_backend=redis 7 cluster [seed]\n"
       "4. fact:29 cache_ttl=300 seconds in redis [seed]\n"
       "2. causal:28 \"cache search results in redis\" -> \"search latency fell\" [seed]\n"
       "3. causal:2 \"checkout latency dropped by half\" -> \"mobile conversion rose\" [seed]\n"
       "5. causal:1 \"switch the session cache to redis\" -> \"checkout latency dropped by half\" [seed]\n"},
      {3,
       "1. fact:1 cache_backend=redis 7 cluster [seed]\n"
       "2. causal:28 \"cache search results in redis\" -> \"search latency fell\" [seed]\n"
       "3. causal:2 \"checkout latency dropped by half\" -> \"mobile conversion rose\" [seed]\n"},
      {0, ""},
      // A limit past every count: the pool saturates instead of wrapping and
      // every candidate survives.
      {kHuge,
       "1. fact:1 cache_backend=redis 7 cluster [seed]\n"
       "4. fact:29 cache_ttl=300 seconds in redis [seed]\n"
       "6. fact:21 redis_eviction=allkeys-lru [seed]\n"
       "2. causal:28 \"cache search results in redis\" -> \"search latency fell\" [seed]\n"
       "3. causal:2 \"checkout latency dropped by half\" -> \"mobile conversion rose\" [seed]\n"
       "5. causal:1 \"switch the session cache to redis\" -> \"checkout latency dropped by half\" [seed]\n"
       "7. causal:12 \"cache feature flags in memory\" -> \"flag flips took minutes to apply\" [seed]\n"
       "8. causal:19 \"lower the redis maxmemory\" -> \"evictions spiked at noon\" [seed]\n"
       "9. causal:3 \"disable redis persistence\" -> \"a restart lost the cached carts\" [seed]\n"},
  };
  for (const auto& c : cases) {
    const auto r = recall(*engine, "redis cache", c.limit);
    const std::string text = describe(m_.store(), r);
    EXPECT_EQ(text.substr(text.find('\n') + 1), c.want) << c.limit;
    // Every recall leaves its row, an empty one included.
    const auto row = last_audit_row();
    EXPECT_EQ(row.mode, "bm25");
    EXPECT_EQ(row.result_count, static_cast<std::int64_t>(r.result_count()));
    EXPECT_EQ(row.activated_nodes, 0);
    EXPECT_EQ(row.max_hop, 0);
    if (c.limit == 0) {
      EXPECT_EQ(r.hop_counts, std::vector<std::uint64_t>{0});
      EXPECT_EQ(query_one(m_.store(), "SELECT results_json FROM recall_audit ORDER BY id DESC LIMIT 1"), "[]");
    }
  }
}

TEST(FallbackPool, SaturatesInsteadOfWrapping) {
  const std::vector<std::pair<std::uint64_t, std::uint64_t>> cases = {
      {0, 10}, {4, 10}, {5, 10}, {6, 12}, {1ull << 62, 1ull << 63}, {(1ull << 63) + 1, kHuge}, {kHuge, kHuge}};
  for (const auto& [limit, pool] : cases) EXPECT_EQ(fallback_pool_size(limit), pool) << limit;
}

// The neighbours of the primary edges: every live edge sharing an end chunk
// (by query overlap, then confidence), then the distilled edges next to those
// that share a query term.
TEST(OneHopExpansion, NeighboursThenDistilledNeighboursSharingATerm) {
  auto s = *store::CausalStore::open_in_memory();
  using ::quorvane::test::insert_edge;
  auto e = [&](const char* from, const char* to, double confidence, const char* by = "test",
               std::optional<std::int64_t> valid_to = std::nullopt) {
    return insert_edge(s, {.from_id = from, .from_text = std::string("text of ") + from, .to_id = to,
                           .to_text = std::string("text of ") + to, .confidence = confidence,
                           .valid_to = valid_to, .discovered_by = by});
  };
  const auto primary = e("deploy", "rollback", 0.9);
  const auto next_low = e("rollback", "pager", 0.4);
  const auto next_high = e("canary", "deploy", 0.8);
  const auto next_distilled = e("deploy", "freeze", 0.3, "distill");  // one hop: listed with the others
  e("rollback", "gone", 0.99, "test", 5);                              // invalidated
  const auto far_match = e("pager", "deploy window", 0.2, "distill");
  const auto far_other = e("canary", "unrelated", 0.95, "distill");
  e("pager", "more", 0.9, "test");            // two hops, not distilled
  test::exec_sql(s, "UPDATE chunks SET text = 'pager at night' WHERE id = 'pager'");
  test::exec_sql(s, "UPDATE chunks SET text = 'canary release' WHERE id = 'canary'");

  const std::vector<std::int64_t> primary_ids = {primary};
  auto ids = [&](std::string_view query, std::uint64_t pool) {
    std::vector<std::int64_t> out;
    for (const auto& edge : one_hop_expansion(s, query, primary_ids, pool)) out.push_back(edge.id);
    return out;
  };
  // "deploy window": the neighbours holding "deploy" first (by confidence),
  // then the one without; of the distilled edges two hops out only the one
  // holding the query's words. The invalidated edge and the plain two-hop
  // edge never come.
  EXPECT_EQ(ids("deploy window", 10), (std::vector<std::int64_t>{next_high, next_distilled, next_low, far_match}));
  // "canary pager": each word lifts one neighbour and one distilled edge.
  EXPECT_EQ(ids("canary pager", 10),
            (std::vector<std::int64_t>{next_high, next_low, next_distilled, far_other, far_match}));
  // The pool cuts the joined list.
  EXPECT_EQ(ids("deploy window", 2), (std::vector<std::int64_t>{next_high, next_distilled}));
  EXPECT_TRUE(one_hop_expansion(s, "x", {}, 10).empty());
}

TEST_F(UnifiedRecallTest, ReturnedEdgesAreBumpedAtTheNextCheckout) {
  auto engine = m_.engine();
  auto count = [&](std::int64_t id) {
    return query_text(m_.path(), "SELECT access_count FROM causal_edges WHERE id = " + std::to_string(id));
  };
  auto spread = engine->retrieve("redis", std::nullopt, std::nullopt, 5);
  ASSERT_TRUE(spread.has_value());
  ASSERT_FALSE(spread->edges.empty());
  const std::int64_t returned = spread->edges.front().edge.id;
  EXPECT_EQ(count(returned), "0");  // queued only
  { auto c = m_.store().conn(); }
  EXPECT_EQ(count(returned), "1");

  // A unified recall's own audit write is such a checkout.
  const auto r = recall(*engine, "redis", 5);
  for (const auto& hit : r.edges) EXPECT_GE(std::stoi(count(hit.edge.id)), 1) << hit.edge.id;
  EXPECT_EQ(count(m_.edge_id(9)), "0");  // "rewrite search ranking" was not returned
}

// Fact ids and tokens go to SQLite as one JSON array each, so a list longer
// than the connection's host-parameter limit still finds every hit.
TEST_F(UnifiedRecallTest, LongIdListsDoNotRunIntoTheParameterLimit) {
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(m_.store().upsert_fact(fmt::format("redis_shard_{}", i), fmt::format("redis node {}", i), "user",
                                       "test", 0.7)
                    .ok());
  }
  auto engine = m_.engine();
  auto fact_ids = [&] {
    auto spread = engine->retrieve("redis", std::nullopt, std::nullopt, 5);
    std::set<std::int64_t> ids;
    if (spread) {
      for (const auto& f : spread->facts) ids.insert(f.fact.id);
    }
    return ids;
  };
  const auto unlimited = fact_ids();
  ASSERT_GT(unlimited.size(), 3u);
  {
    std::vector<store::PooledConn> held;
    for (int i = 0; i < 8; ++i) {
      auto c = m_.store().conn();
      ASSERT_TRUE(c.ok());
      sqlite3_limit(c->get().raw(), SQLITE_LIMIT_VARIABLE_NUMBER, 3);
      held.push_back(std::move(*c));
    }
  }
  EXPECT_EQ(fact_ids(), unlimited);
}

// The spread reaches every fact holding a common word; the recall keeps the
// first `limit` of them in activation order, and so does its audit row.
TEST_F(UnifiedRecallTest, SpreadPathCutsFactsToTheLimit) {
  for (int i = 0; i < 40; ++i) {
    ASSERT_TRUE(m_.store().upsert_fact(fmt::format("redis_shard_{}", i), fmt::format("redis node {}", i), "user",
                                       "test", 0.7)
                    .ok());
  }
  auto engine = m_.engine();
  const auto spread = engine->retrieve("redis", std::nullopt, std::nullopt, 3);
  ASSERT_TRUE(spread.has_value());
  ASSERT_GT(spread->facts.size(), 40u);

  const auto r = recall(*engine, "redis", 3);
  EXPECT_EQ(r.mode, kModeSpread);
  ASSERT_EQ(r.facts.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(r.facts[i].fact.id, spread->facts[i].fact.id) << i;
  EXPECT_EQ(r.edges.size(), 3u);
  EXPECT_EQ(r.edges.front().rank, 4u);
  EXPECT_EQ(last_audit_row().result_count, 6);
}

// Facts are read a batch at a time until the limit is met: facts of another
// scope spread through the activation order are passed over, and the kept
// ones are those the uncut pipeline lists first.
TEST_F(UnifiedRecallTest, SpreadPathReadsFactsUntilTheLimitIsMet) {
  for (int i = 0; i < 60; ++i) {
    ASSERT_TRUE(m_.store().upsert_fact(fmt::format("redis_shard_{}", i), fmt::format("redis node {}", i),
                                       i % 9 == 0 ? "user" : "agent", "test", 0.7)
                    .ok());
  }
  auto engine = m_.engine();
  const auto all = engine->retrieve("redis", std::nullopt, "user", 8);
  ASSERT_TRUE(all.has_value());
  ASSERT_GT(all->facts.size(), 8u);
  const auto r = recall(*engine, "redis", 8, std::nullopt, "user");
  ASSERT_EQ(r.mode, kModeSpread);
  ASSERT_EQ(r.facts.size(), 8u);
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(r.facts[i].fact.id, all->facts[i].fact.id) << i;
}

// The edge ranking found from the endpoint indexes, reading only the
// strongest edges, gives exactly the edges that reading every candidate gives:
// random edges with tied activations and confidences, retired and tagged
// edges, self edges and ends that name no chunk, cut at every kind of limit.
TEST_F(UnifiedRecallTest, EdgeRankingFromTheIndexesMatchesReadingEveryCandidate) {
  std::mt19937 rng(11);
  const std::vector<std::string> words = {"alpha", "beta", "gamma", "delta", "omega"};
  auto text = [&](int c) { return fmt::format("{} {} item{}", words[c % 5], words[(c / 5) % 5], c); };
  for (int e = 0; e < 240; ++e) {
    const int a = static_cast<int>(rng() % 60);
    const int b = e % 17 == 0 ? a : static_cast<int>(rng() % 60);
    test::EdgeSpec spec{.from_id = fmt::format("r{}", a), .from_text = text(a), .to_id = fmt::format("r{}", b),
                        .to_text = text(b)};
    spec.confidence = std::array<double, 3>{0.3, 0.5, 0.9}[rng() % 3];
    if (rng() % 4 == 0) spec.task_tag = "t";
    if (rng() % 6 == 0) spec.valid_to = 5;
    test::insert_edge(m_.store(), spec);
  }
  test::exec_sql(m_.store(),
                 "PRAGMA foreign_keys=OFF;"
                 "INSERT INTO causal_edges (from_id, to_id, relation, confidence, event_time, discovered_at)"
                 " VALUES ('r1', 'gone-1', 'caused', 0.9, 1, 1), ('gone-2', 'r7', 'caused', 0.9, 1, 1);"
                 "PRAGMA foreign_keys=ON;");
  auto engine = m_.engine();
  auto ids = [&](const std::string& q, const std::optional<std::string>& tag, std::uint64_t limit, bool every) {
    read_every_edge_candidate_for_testing(every);
    const auto r = engine->retrieve(q, tag, std::nullopt, limit);
    read_every_edge_candidate_for_testing(false);
    std::vector<std::int64_t> out;
    if (r) {
      for (const auto& e : r->edges) out.push_back(e.edge.id);
    }
    return out;
  };
  std::size_t compared = 0;
  for (const std::string& q : words) {
    for (const std::optional<std::string>& tag : {std::optional<std::string>{}, std::optional<std::string>{"t"}}) {
      for (std::uint64_t limit : {1u, 3u, 7u, 50u}) {
        const auto plain = ids(q, tag, limit, true);
        EXPECT_EQ(ids(q, tag, limit, false), plain) << q << " " << tag.value_or("-") << " " << limit;
        compared += plain.size();
      }
    }
  }
  EXPECT_GT(compared, 200u);
}

TEST_F(UnifiedRecallTest, SpreadPathTakesAHugeLimit) {
  auto engine = m_.engine();
  const auto r = recall(*engine, "redis", kHuge);
  EXPECT_EQ(r.mode, kModeSpread);
  EXPECT_EQ(r.edges.size(), 5u);  // every edge touching an activated chunk
}

// Edges one of whose ends names no chunk (written with foreign keys off) are
// never hits, even where they would rank first and outnumber the rows read
// for the ranking; the next edges take their place.
TEST_F(UnifiedRecallTest, AnEdgeWhoseEndNamesNoChunkIsPassedOver) {
  auto ids = [](const std::optional<SpreadRecall>& r) {
    std::vector<std::int64_t> out;
    if (r) {
      for (const auto& e : r->edges) out.push_back(e.edge.id);
    }
    return out;
  };
  const auto before = ids(m_.engine()->retrieve("redis", std::nullopt, std::nullopt, 2));
  ASSERT_FALSE(before.empty());
  const std::string seed = query_one(m_.store(), "SELECT id FROM chunks WHERE text = 'switch the session cache to redis'");
  test::exec_sql(m_.store(),
                 "PRAGMA foreign_keys=OFF;"
                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 12)"
                 " INSERT INTO causal_edges (from_id, to_id, relation, confidence, event_time, discovered_at)"
                 " SELECT CASE i % 2 WHEN 0 THEN '" + seed + "' ELSE 'none-' || i END,"
                 "        CASE i % 2 WHEN 0 THEN 'none-' || i ELSE '" + seed + "' END, 'caused', 1.0, 1, 1 FROM n;"
                 "PRAGMA foreign_keys=ON;");
  EXPECT_EQ(ids(m_.engine()->retrieve("redis", std::nullopt, std::nullopt, 2)), before);
}

// A read of the fact or edge hits that fails leaves recall answering with
// the other hits, and is told once, as a warning naming the step and the
// error; the fixture damages one column the graph does not read.
TEST_F(UnifiedRecallTest, AFailedHitReadIsLoggedOnceAndRecallGoesOn) {
  struct Case {
    std::string what;
    std::string damage;
    std::string message;
    std::string step;
    bool facts_left;
    bool edges_left;
  } cases[] = {
      {"edge rows", "UPDATE causal_edges SET discovered_at = 'not a time'", "recall could not read its edge hits",
       "edge rows", true, false},
      {"fact rows", "UPDATE agent_facts SET updated_at = 'not a time'", "recall could not read its fact hits",
       "fact rows", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecallMemory m;
    auto engine = m.engine();
    ASSERT_TRUE(engine->retrieve("redis", std::nullopt, std::nullopt, 5).has_value());  // the graph is built
    test::exec_sql(m.store(), c.damage);
    test::LogCapture logs;
    const UnifiedRecall r = recall(*engine, "redis", 5);
    EXPECT_EQ(r.mode, kModeSpread);
    EXPECT_EQ(!r.facts.empty(), c.facts_left);
    EXPECT_EQ(!r.edges.empty(), c.edges_left);
    const std::vector<log::CapturedEvent> warnings = logs.warnings();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].message, c.message);
    std::map<std::string, std::string> fields(warnings[0].fields.begin(), warnings[0].fields.end());
    EXPECT_EQ(fields["step"], c.step);
    EXPECT_NE(fields["error"].find("type"), std::string::npos) << fields["error"];
  }
}

}  // namespace
}  // namespace quorvane::retrieval
