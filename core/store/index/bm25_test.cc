/*
 * Tests the in-memory BM25 ranker and the store searches built on it. `Bm25Index::build` turns (id
 * text, text) pairs into a corpus whose `score` ranks by BM25 and breaks ties by id text, and
 * `Bm25QueryScorer` must reproduce that ranking exactly when fed rows one at a time. The store
 * tests insert facts and causal edges through the `fact` and `edge` helpers, which also fill the
 * token index. They then check how many token-index candidates decide the documents BM25 is
 * computed over, and how scope or tag filters, limits and retired rows narrow the result. The last
 * tests cover tokenless and very long queries, LIKE keyword search, and paging that counts every
 * match but raises access counts only for the page.
 */
#include "core/store/index/bm25.h"

#include <gtest/gtest.h>

#include <random>

#include "core/store/store.h"
#include "core/text/tokenizer.h"
#include "tests/support/store_fixture.h"

namespace quorvane::store {
namespace {

using test::exec_sql;
using test::query_one;

// Reference values below were worked out by hand (counts, lengths, df) and
// evaluated with the BM25 formula outside this code base.
constexpr double kTol = 1e-12;

TEST(Bm25Index, ScoresRanksAndBreaksTiesByIdText) {
  const std::vector<std::pair<std::string, std::string>> docs = {
      {"1", "cache use redis"}, {"2", "cache redis redis cluster"}, {"3", "editor helix"}};
  const Bm25Index index = Bm25Index::build(docs);
  EXPECT_EQ(index.size(), 3u);
  // Document lengths are 3, 4 and 2 tokens, so the average is 9 / 3 = 3.0, which is exact in
  // floating point and lets EXPECT_EQ be used.
  EXPECT_EQ(index.avgdl(), 3.0);
  const std::vector<std::string> q = {"redis", "cache", "helix"};
  const auto hits = index.score(q, 10);
  ASSERT_EQ(hits.size(), 3u);
  // Document 3 matches only "helix", the one query term found in a single document, and it is also
  // the shortest, which puts it ahead of both redis/cache documents.
  EXPECT_EQ(hits[0].first, "3");
  EXPECT_NEAR(hits[0].second, 1.1356970298030515, kTol);
  EXPECT_EQ(hits[1].first, "2");
  EXPECT_NEAR(hits[1].second, 1.0044648990737437, kTol);
  EXPECT_EQ(hits[2].first, "1");
  EXPECT_NEAR(hits[2].second, 0.9400072584914713, kTol);
  // The limit truncates the ranked list, and a limit of 0 returns nothing.
  EXPECT_EQ(index.score(q, 1).size(), 1u);
  EXPECT_TRUE(index.score(q, 0).empty());
  // A document that matches no query token gets no score at all, so an unknown token yields an
  // empty result.
  EXPECT_TRUE(index.score(std::vector<std::string>{"absent"}, 5).empty());

  // Equal scores: id text ascending, bytewise ("10" before "9").
  const std::vector<std::pair<std::string, std::string>> tied = {{"9", "same words"}, {"10", "same words"}};
  // Both documents are identical, so their scores are equal and only the id-text tie-break decides
  // the order.
  const auto order = Bm25Index::build(tied).score(std::vector<std::string>{"same"}, 5);
  ASSERT_EQ(order.size(), 2u);
  EXPECT_EQ(order[0].first, "10");
  EXPECT_EQ(order[1].first, "9");
  // Two equal documents of two: idf = ln(1.2), positive; an empty corpus scores nothing.
  EXPECT_GT(order[0].second, 0.0);
  // Building from an empty span must still give a usable index that returns no hits.
  EXPECT_TRUE(Bm25Index::build(std::span<const std::pair<std::string, std::string>>{})
                  .score(std::vector<std::string>{"same"}, 5)
                  .empty());
}

TEST(Bm25Index, RepeatedQueryTokensCountTwice) {
  const std::vector<std::pair<std::string, std::string>> docs = {{"1", "redis cache"}, {"2", "redis"}, {"3", "x"}};
  const Bm25Index index = Bm25Index::build(docs);
  const auto once = index.score(std::vector<std::string>{"redis"}, 5);
  const auto twice = index.score(std::vector<std::string>{"redis", "redis"}, 5);
  ASSERT_EQ(once.size(), twice.size());
  // Each repeated query token adds its term's contribution again, and x + x equals 2 * x exactly
  // in IEEE arithmetic, so exact equality is expected.
  for (std::size_t i = 0; i < once.size(); ++i) EXPECT_EQ(twice[i].second, 2 * once[i].second);
}

// The streaming scorer the searches use must rank exactly like the index.
TEST(Bm25Index, QueryScorerMatchesTheFullIndex) {
  // The vocabulary mixes camel case, digits and non-ASCII words. Both sides receive raw text, so
  // they must tokenize it the same way for the ranks to agree.
  const std::vector<std::string> vocab = {"redis", "cache", "parseJSON", "json", "deploy", "the", "node",
                                          "build", "failed", "数据库", "k8s",   "isOK",      "ok",   "x"};
  std::mt19937 rng(7);
  for (int round = 0; round < 40; ++round) {
    std::vector<std::pair<std::string, std::string>> docs;
    const int n = 1 + static_cast<int>(rng() % 30);
    for (int d = 0; d < n; ++d) {
      std::string text;
      const int len = static_cast<int>(rng() % 8);
      for (int w = 0; w < len; ++w) text += vocab[rng() % vocab.size()] + " ";
      // Ids fall in disjoint thousand-wide bands per document, so they stay distinct and survive
      // `std::stoll`. Their text order also differs from numeric order: for example "1500" sorts
      // before "999".
      docs.emplace_back(std::to_string(rng() % 1000 + static_cast<unsigned>(d) * 1000), text);
    }
    std::string query;
    for (int w = 0; w < 1 + static_cast<int>(rng() % 12); ++w) query += vocab[rng() % vocab.size()] + " ";
    const std::vector<std::string> q = tokenize(query, true);
    // The limit ranges over 0..11, so the empty and truncating cases are both exercised.
    const std::size_t limit = rng() % 12;

    const auto want = Bm25Index::build(docs).score(q, limit);
    Bm25QueryScorer scorer(q);
    for (const auto& [id, text] : docs) scorer.add(std::stoll(id), text);
    const auto got = scorer.top(limit);
    ASSERT_EQ(got.size(), want.size()) << query;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(std::to_string(got[i].id), want[i].first);
      // Scores are compared exactly, not within kTol, so the streaming scorer must do the same
      // arithmetic in the same order as the index.
      EXPECT_EQ(got[i].score, want[i].second);
    }
  }
}

// ---- store searches ----------------------------------------------------------

std::int64_t fact(const CausalStore& store, const std::string& key, const std::string& value,
                  const std::string& scope = "user") {
  auto id = store.upsert_fact(key, value, scope, "agent", 0.8);
  EXPECT_TRUE(id.ok());
  // Returning -1 on failure makes later id comparisons fail instead of dereferencing an error.
  return id.ok() ? *id : -1;
}

std::vector<std::int64_t> fact_ids(const std::vector<AgentFact>& facts) {
  std::vector<std::int64_t> ids;
  for (const auto& f : facts) ids.push_back(f.id);
  return ids;
}

TEST(Bm25Search, FactsAreScoredOverTheirCandidatesOnly) {
  auto store = CausalStore::open_in_memory();
  ASSERT_TRUE(store.ok());
  const auto f1 = fact(*store, "cache", "use redis");
  const auto f2 = fact(*store, "cache", "redis redis cluster");
  fact(*store, "editor", "helix");

  auto hits = store->search_facts_bm25("redis", std::nullopt, 10);
  ASSERT_TRUE(hits.ok()) << hits.error().what();
  // The corpus here is only the candidate facts, not "editor helix". The hand values below are
  // computed over that two-document corpus.
  EXPECT_EQ(fact_ids(*hits), (std::vector<std::int64_t>{f2, f1}));
  EXPECT_EQ((*hits)[0].value, "redis redis cluster");

  // Among the candidates alone: f2 ahead of f1 (0.2410... against 0.1936...).
  const std::vector<std::pair<std::string, std::string>> docs = {{"1", "cache use redis"},
                                                                 {"2", "cache redis redis cluster"}};
  const auto hand = Bm25Index::build(docs).score(std::vector<std::string>{"redis"}, 5);
  EXPECT_NEAR(hand[0].second, 0.2410087531868585, kTol);
  EXPECT_NEAR(hand[1].second, 0.19363806721564839, kTol);
  fact(*store, "db", "redis");
  // A third matching fact becomes one more candidate and is returned.
  EXPECT_EQ(store->search_facts_bm25("redis", std::nullopt, 10)->size(), 3u);

  // Scope, limit, retired facts, and candidates that name no fact.
  fact(*store, "cache", "redis in the agent scope", "agent");
  EXPECT_EQ(store->search_facts_bm25("redis", std::string("agent"), 10)->size(), 1u);
  EXPECT_EQ(store->search_facts_bm25("redis", std::nullopt, 2)->size(), 2u);
  EXPECT_TRUE(store->search_facts_bm25("redis", std::nullopt, 0)->empty());
  ASSERT_TRUE(store->invalidate_fact(f2).ok());
  // These index rows name chunks whose suffix is not a plain fact id. The search must skip them
  // rather than fail.
  exec_sql(*store, "INSERT INTO bm25_index (token, chunk_id) VALUES ('redis', 'fact:abc'), ('redis', 'fact:+999')");
  // With f2 retired and the agent-scope fact excluded, the user scope keeps f1 and the plain
  // "redis" fact.
  EXPECT_EQ(fact_ids(*store->search_facts_bm25("redis", std::string("user"), 10)).size(), 2u);
}

TEST(Bm25Search, FactScoresMatchHandValuesAndTiesGoByIdText) {
  auto store = CausalStore::open_in_memory();
  ASSERT_TRUE(store.ok());
  fact(*store, "cache", "use redis");
  fact(*store, "cache", "redis redis cluster");
  const auto f3 = fact(*store, "editor", "helix");
  // Fill up to fact 10, which repeats fact 2's text in another scope.
  for (int i = 4; i <= 9; ++i) fact(*store, "filler", "word" + std::to_string(i));
  const auto f10 = fact(*store, "cache", "redis redis cluster", "agent");
  // The in-memory store numbers facts from 1 in insertion order. The tie test below depends on id
  // 10.
  ASSERT_EQ(f10, 10);

  auto hits = store->search_facts_bm25("redis cache helix", std::string("user"), 10);
  ASSERT_TRUE(hits.ok());
  // f10 has the agent scope, so it is outside the user search even though its text matches.
  EXPECT_EQ(fact_ids(*hits), (std::vector<std::int64_t>{f3, 2, 1}));

  auto tied = store->search_facts_bm25("cluster", std::nullopt, 10);
  // Facts 2 and 10 have identical text and so equal scores. Bytewise, "10" sorts before "2".
  EXPECT_EQ(fact_ids(*tied), (std::vector<std::int64_t>{10, 2}));
}

TEST(Bm25Search, OverNineHundredCandidatesScoresEveryLiveFact) {
  auto store = CausalStore::open_in_memory();
  ASSERT_TRUE(store.ok());
  {
    auto c = store->conn();
    ASSERT_TRUE(c->get().exec("BEGIN").ok());
    auto st = c->get().prepare("INSERT INTO agent_facts (key, value, scope, created_at, updated_at) "
                               "VALUES ('k', ?1, 'user', 1, 1)");
    for (int i = 1; i <= 906; ++i) {
      // For example, i = 5 gives "alpha w5" and i = 903 gives "beta x903". Only the first 902
      // facts contain "alpha".
      const std::string value = (i <= 902 ? "alpha w" : "beta x") + std::to_string(i);
      st->bind(1, value);
      ASSERT_TRUE(st->run().ok());
      st->reset();
      // Index rows are written by hand for every fact, so the candidate count is controlled
      // exactly by the deletions below.
      ASSERT_TRUE(CausalStore::index_chunk(c->get(), "fact:" + std::to_string(i), "k " + value).ok());
    }
    ASSERT_TRUE(c->get().exec("COMMIT").ok());
  }
  // Fact 902 lost its index rows. With 901 candidates there is no filter:
  // every live fact is a document, so 902 is still found.
  exec_sql(*store, "DELETE FROM bm25_index WHERE chunk_id = 'fact:902'");
  auto all = store->search_facts_bm25("alpha", std::nullopt, 1000);
  ASSERT_TRUE(all.ok()) << all.error().what();
  // Every "alpha" fact is found, including 902, which has no index row.
  EXPECT_EQ(all->size(), 902u);
  // Equal scores everywhere (one "alpha" in three tokens): id text order.
  EXPECT_EQ(fact_ids(std::vector<AgentFact>(all->begin(), all->begin() + 3)), (std::vector<std::int64_t>{1, 10, 100}));

  // At 900 candidates the filter applies: 901 and 902 are not documents.
  exec_sql(*store, "DELETE FROM bm25_index WHERE chunk_id = 'fact:901'");
  auto filtered = store->search_facts_bm25("alpha", std::nullopt, 1000);
  ASSERT_TRUE(filtered.ok());
  // With 900 candidates the documents are only the facts named by index rows, so 901 and 902 drop
  // out.
  EXPECT_EQ(filtered->size(), 900u);
}

TEST(Bm25Search, QueriesWithoutTokensFallBackAndLongQueriesStillWork) {
  auto store = CausalStore::open_in_memory();
  ASSERT_TRUE(store.ok());
  const auto f1 = fact(*store, "cache", "redis");
  const auto f2 = fact(*store, "editor", "helix");
  // Setting updated_at to the id makes the fallback order deterministic. Fact 2 is the most
  // recently updated, so it comes first.
  exec_sql(*store, "UPDATE agent_facts SET updated_at = id");
  EXPECT_EQ(fact_ids(*store->search_facts_bm25("the, and !!", std::nullopt, 10)), (std::vector<std::int64_t>{f2, f1}));

  // 300,000 repeats of one word, then 1,200 distinct words: more "?" than
  // SQLite binds in one statement if every token were bound.
  std::string repeated;
  for (int i = 0; i < 300'000; ++i) repeated += "redis ";
  auto hits = store->search_facts_bm25(repeated, std::nullopt, 10);
  ASSERT_TRUE(hits.ok()) << hits.error().what();
  // Only one distinct token results, and f1 is the only fact holding it.
  EXPECT_EQ(fact_ids(*hits), (std::vector<std::int64_t>{f1}));
  std::string distinct;
  for (int i = 0; i < 1200; ++i) distinct += "w" + std::to_string(i) + " ";
  distinct += "helix";
  // Of the 1,201 distinct tokens only "helix" matches a fact, so f2 alone is returned.
  EXPECT_EQ(fact_ids(*store->search_facts_bm25(distinct, std::nullopt, 10)), (std::vector<std::int64_t>{f2}));
}

// Edges with their chunks entered into the token index.
std::int64_t edge(const CausalStore& store, const std::string& n, const std::string& decision,
                  const std::string& outcome, double confidence = 0.5, std::optional<std::string> tag = {}) {
  const auto id = test::insert_edge(store, {.from_id = "d" + n, .from_text = decision, .to_id = "o" + n,
                                               .to_text = outcome, .confidence = confidence, .task_tag = tag});
  auto c = store.conn();
  EXPECT_TRUE(CausalStore::index_chunk(c->get(), "d" + n, decision).ok());
  EXPECT_TRUE(CausalStore::index_chunk(c->get(), "o" + n, outcome).ok());
  return id;
}

std::vector<std::int64_t> edge_ids(const std::vector<std::pair<CausalEdge, double>>& hits) {
  std::vector<std::int64_t> ids;
  for (const auto& [e, s] : hits) ids.push_back(e.id);
  return ids;
}

TEST(Bm25Search, EdgesUseTheChunkFilterFromThreeCandidates) {
  auto store = CausalStore::open_in_memory();
  ASSERT_TRUE(store.ok());
  const auto e1 = edge(*store, "1", "use redis", "cache got fast", 0.9, "infra");
  const auto e2 = edge(*store, "2", "use memcached", "cache got slow");
  const auto e3 = edge(*store, "3", "pin node version", "build passed");
  const auto e4 = edge(*store, "4", "bump node", "build failed");
  edge(*store, "5", "deploy app", "deploy ok");

  // Two candidate chunks: every live edge is a document (N = 5).
  auto node = store->search_causal_bm25(std::nullopt, "node", 10);
  ASSERT_TRUE(node.ok()) << node.error().what();
  // Both matching edges have one "node" token each. e4's document "bump node build failed" has 4
  // tokens against e3's 5, so the shorter one scores higher.
  ASSERT_EQ(edge_ids(*node), (std::vector<std::int64_t>{e4, e3}));
  EXPECT_NEAR((*node)[0].second, 0.9248166620064163, kTol);
  EXPECT_NEAR((*node)[1].second, 0.8453953837806742, kTol);
  EXPECT_EQ((*node)[0].first.to_text, "build failed");

  // Four candidate chunks: only the edges touching them (N = 4); ties by id text.
  auto build = store->search_causal_bm25(std::nullopt, "build cache", 10);
  // "build" is in o3 and o4, and "cache" is in o1 and o2, so each term has document frequency 2 of
  // 4. e4 is the shortest document, and e1, e2 and e3 tie at 5 tokens, ordered by id text.
  ASSERT_EQ(edge_ids(*build), (std::vector<std::int64_t>{e4, e1, e2, e3}));
  EXPECT_NEAR((*build)[0].second, 0.7410115638722689, kTol);
  for (int i = 1; i < 4; ++i) EXPECT_NEAR((*build)[static_cast<std::size_t>(i)].second, 0.6785375210165272, kTol);

  // Tag "infra" narrows the documents to e1 alone.
  EXPECT_EQ(edge_ids(*store->search_causal_bm25(std::string("infra"), "build cache", 10)),
            (std::vector<std::int64_t>{e1}));
  EXPECT_TRUE(store->search_causal_bm25(std::nullopt, "build cache", 0)->empty());
  ASSERT_TRUE(store->invalidate_edge(e4).ok());
  // With e4 retired, "build" appears in one live document and "cache" in two, so e3's rarer term
  // lifts it above the cache edges.
  EXPECT_EQ(edge_ids(*store->search_causal_bm25(std::nullopt, "build cache", 1)), (std::vector<std::int64_t>{e3}));
}

TEST(Bm25Search, EdgeQueriesWithoutTokensAndKeywordSearch) {
  auto store = CausalStore::open_in_memory();
  ASSERT_TRUE(store.ok());
  const auto low = edge(*store, "1", "cut 50 percent", "costs fell", 0.2, "ops");
  const auto high = edge(*store, "2", "raise limits", "fewer errors", 0.9, "ops");
  const auto mid = edge(*store, "3", "cache pages", "faster by 50%", 0.5);

  // No tokens: the most confident live edges, score 0; none is queued for a bump.
  auto none = store->search_causal_bm25(std::string("ops"), "the ...", 1);
  ASSERT_TRUE(none.ok());
  ASSERT_EQ(edge_ids(*none), (std::vector<std::int64_t>{high}));
  EXPECT_EQ((*none)[0].second, 0.0);
  // The tokenless fallback leaves access_count at 0 on every edge.
  EXPECT_EQ(query_one(*store, "SELECT group_concat(id || ':' || access_count) FROM causal_edges ORDER BY id"),
            "1:0,2:0,3:0");

  // Without a tag or a pattern, every live edge is returned, most confident first.
  auto all = store->search_causal_keyword(std::nullopt, std::nullopt);
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(all->size(), 3u);
  EXPECT_EQ((*all)[0].id, high);
  auto pct = store->search_causal_keyword(std::nullopt, std::string("50%"));  // % is a wildcard
  ASSERT_TRUE(pct.ok());
  ASSERT_EQ(pct->size(), 2u);
  // Both texts containing "50" match; mid comes first on confidence, 0.5 against 0.2.
  EXPECT_EQ((*pct)[0].id, mid);
  EXPECT_EQ((*pct)[1].id, low);
  // "RAISE" finds "raise limits", so the match ignores ASCII case.
  EXPECT_EQ(store->search_causal_keyword(std::nullopt, std::string("RAISE"))->size(), 1u);
  // "_" matches any single character, so "5_" finds "50" in the ops-tagged low edge only.
  EXPECT_EQ(store->search_causal_keyword(std::string("ops"), std::string("5_"))->size(), 1u);
  // A limit of 0 returns nothing even on the tokenless path.
  EXPECT_TRUE(store->search_causal_bm25(std::nullopt, "...", 0)->empty());
}

TEST(Bm25Search, KeywordPageCountsEveryMatchAndBumpsOnlyThePage) {
  auto store = CausalStore::open_in_memory();
  ASSERT_TRUE(store.ok());
  const auto a = edge(*store, "1", "cache pages", "faster pages", 0.5, "web");
  const auto b = edge(*store, "2", "cache queries", "fewer queries", 0.9);
  const auto c = edge(*store, "3", "cache tokens", "stale tokens", 0.5, "web");
  edge(*store, "4", "drop the index", "slow reads", 0.7);

  auto page = store->search_causal_keyword_page(std::nullopt, std::string("cache"), 2);
  ASSERT_TRUE(page.ok()) << page.error().what();
  // total counts all three "cache" edges although only two are returned.
  EXPECT_EQ(page->total, 3u);
  ASSERT_EQ(page->edges.size(), 2u);
  EXPECT_EQ(page->edges[0].id, b);
  EXPECT_EQ(page->edges[1].id, a);  // equal confidence: lower id first
  EXPECT_EQ(query_one(*store, "SELECT group_concat(id || ':' || access_count) FROM causal_edges ORDER BY id"),
            "1:1,2:1,3:0,4:0");

  auto tagged = store->search_causal_keyword_page(std::string("web"), std::nullopt, 10);
  ASSERT_TRUE(tagged.ok());
  EXPECT_EQ(tagged->total, 2u);
  ASSERT_EQ(tagged->edges.size(), 2u);
  EXPECT_EQ(tagged->edges[1].id, c);

  auto none = store->search_causal_keyword_page(std::nullopt, std::nullopt, 0);
  ASSERT_TRUE(none.ok());
  // A zero limit still reports the full count of four live edges, with an empty page.
  EXPECT_EQ(none->total, 4u);
  EXPECT_TRUE(none->edges.empty());
}

}  // namespace
}  // namespace quorvane::store
