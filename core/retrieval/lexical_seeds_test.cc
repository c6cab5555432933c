#include "core/retrieval/lexical_seeds.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <random>

#include "core/store/store.h"
#include "tests/support/store_fixture.h"

namespace quorvane::retrieval {
namespace {

constexpr std::int64_t kPlain = std::numeric_limits<std::int64_t>::max();  // never split a token off
constexpr std::int64_t kAlwaysSplit = -1;

std::vector<std::string> seeds(const store::CausalStore& s, const std::vector<std::string>& tokens,
                               const std::optional<std::string>& scope, std::int64_t limit, std::int64_t common) {
  auto ids = lexical_seed_ids(s, tokens, scope, limit, common);
  EXPECT_TRUE(ids.ok()) << ids.error().what();
  return ids.ok() ? *ids : std::vector<std::string>{};
}

TEST(LexicalSeeds, MostSharedTokensFirstThenIdAndOnlyLiveFactsOfTheScope) {
  auto s = *store::CausalStore::open_in_memory();
  test::exec_sql(s,
                    "INSERT INTO bm25_index (token, chunk_id) VALUES"
                    " ('redis','c2'),('cache','c2'),('redis','c1'),('cache','c10'),('redis','c10'),"
                    " ('redis','fact:1'),('cache','fact:1'),('redis','fact:2'),('redis','fact:3'),"
                    " ('redis','fact:x'),('latency','c3')");
  auto fact = [&](const char* key, const char* scope) {
    auto r = s.upsert_fact(key, "redis", scope, "test", 0.9);
    EXPECT_TRUE(r.ok()) << r.error().what();
    return r.ok() ? *r : -1;
  };
  const auto user = fact("cache", "user");   // fact:1
  const auto proj = fact("db", "task:db");   // fact:2
  const auto gone = fact("old", "user");     // fact:3
  ASSERT_EQ(user, 1);
  ASSERT_EQ(proj, 2);
  ASSERT_EQ(gone, 3);
  ASSERT_TRUE(s.invalidate_fact(gone).ok());
  // upsert_fact indexed its own rows too; keep only the ones above.
  test::exec_sql(s, "DELETE FROM bm25_index WHERE chunk_id LIKE 'fact:%' AND token NOT IN ('redis','cache')");

  for (std::int64_t common : {kPlain, kAlwaysSplit}) {
    // Repeated tokens count once; c10 < c2 in byte order; fact:3 is retired;
    // an unreadable fact id names no fact and counts as a chunk.
    EXPECT_EQ(seeds(s, {"redis", "cache", "redis"}, std::nullopt, 16, common),
              (std::vector<std::string>{"c10", "c2", "fact:1", "c1", "fact:2", "fact:x"}));
    EXPECT_EQ(seeds(s, {"redis", "cache"}, "user", 16, common),
              (std::vector<std::string>{"c10", "c2", "fact:1", "c1", "fact:x"}));
    EXPECT_EQ(seeds(s, {"redis", "cache"}, std::nullopt, 3, common),
              (std::vector<std::string>{"c10", "c2", "fact:1"}));
    EXPECT_TRUE(seeds(s, {"nothing"}, std::nullopt, 16, common).empty());
    EXPECT_TRUE(seeds(s, {"redis"}, std::nullopt, 0, common).empty());
  }
}

// The shortcut for a common token must give exactly what grouping every row gives.
TEST(LexicalSeeds, SplittingTheCommonTokenOffChangesNothing) {
  auto s = *store::CausalStore::open_in_memory();
  std::mt19937 rng(7);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const std::vector<std::string> vocab = {"alpha", "beta", "gamma", "delta", "eps", "zeta", "eta", "theta"};
  {
    auto c = s.conn();
    auto ins = c->get().prepare("INSERT OR IGNORE INTO bm25_index (token, chunk_id) VALUES (?1, ?2)");
    for (int doc = 0; doc < 400; ++doc) {
      // Every fifth document is a fact; some are spelled "FACT:", which the
      // index's liveness test (a LIKE) takes for a fact too.
      const std::string id = doc % 5 != 0    ? fmt::format("c{}", doc)
                             : doc % 15 == 0 ? fmt::format("FACT:{}", doc / 5 + 1)
                                             : fmt::format("fact:{}", doc / 5 + 1);
      // Word i appears with probability 1/(i+1): "alpha" is in every document.
      for (std::size_t w = 0; w < vocab.size(); ++w) {
        if (pick(static_cast<int>(w) + 1) == 0) {
          ins->bind_all(vocab[w], id);
          ASSERT_TRUE(ins->run().ok());
          ins->reset();
        }
      }
    }
  }
  for (int f = 1; f <= 80; ++f) {
    ASSERT_TRUE(s.upsert_fact(fmt::format("k{}", f), "v", f % 3 ? "user" : "agent", "t", 0.5).ok());
    if (f % 7 == 0) {
      ASSERT_TRUE(s.invalidate_fact(f).ok());
    }
  }
  for (int round = 0; round < 200; ++round) {
    std::vector<std::string> tokens;
    const int n = 1 + pick(4);
    for (int i = 0; i < n; ++i) tokens.push_back(vocab[static_cast<std::size_t>(pick(8))]);
    const std::optional<std::string> scope = pick(3) == 0 ? std::optional<std::string>("user") : std::nullopt;
    // Limits small enough to stop among the ids of the most tokens, and
    // large enough to reach the ids only the common token holds.
    const std::int64_t limit = std::array<std::int64_t, 4>{1, 16, 40, 300}[static_cast<std::size_t>(pick(4))];
    const auto plain = seeds(s, tokens, scope, limit, kPlain);
    EXPECT_EQ(seeds(s, tokens, scope, limit, kAlwaysSplit), plain) << fmt::format("{}", fmt::join(tokens, " "));
    EXPECT_EQ(seeds(s, tokens, scope, limit, 50), plain) << fmt::format("{}", fmt::join(tokens, " "));
  }
}

TEST(LexicalSeeds, ManyTokensNeedOneParameter) {
  auto s = *store::CausalStore::open_in_memory();
  std::vector<std::string> tokens;
  {
    auto c = s.conn();
    // Far fewer host parameters than tokens: a list of "?" marks would fail.
    sqlite3_limit(c->get().raw(), SQLITE_LIMIT_VARIABLE_NUMBER, 50);
    auto ins = c->get().prepare("INSERT INTO bm25_index (token, chunk_id) VALUES (?1, ?2)");
    for (int i = 0; i < 300; ++i) {
      tokens.push_back(fmt::format("t{}", i));
      ins->bind_all(tokens.back(), fmt::format("c{}", i % 3));
      ASSERT_TRUE(ins->run().ok());
      ins->reset();
    }
  }
  for (std::int64_t common : {kPlain, kAlwaysSplit}) {
    EXPECT_EQ(seeds(s, tokens, std::nullopt, 16, common), (std::vector<std::string>{"c0", "c1", "c2"}));
  }
}

}  // namespace
}  // namespace quorvane::retrieval
