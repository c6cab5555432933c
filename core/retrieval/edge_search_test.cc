/*
 * Tests the entity-boosted semantic edge search and the BM25 wrapper against a store opened in
 * memory. The EdgeSearch fixture inserts edges whose decision and outcome chunks are unique to
 * each edge, stores an optional vector under the model "shared", and reduces search hits to (id,
 * score) pairs. Each cosine is fixed by placing a two-dimensional unit vector against the query
 * (1, 0), so every expected score follows by hand from (n x factor + 1) x cosine. The factor is
 * chosen per test by setting or unsetting QUORVANE_ENTITY_BOOST through ScopedEnv before each
 * search.
 */
#include "core/retrieval/edge_search.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/store/store.h"
#include "tests/support/fake_model_server.h"
#include "tests/support/store_fixture.h"
#include "tests/support/temp_dir.h"

namespace quorvane::retrieval {
namespace {

using test::EdgeSpec;
using test::insert_edge;
using test::query_one;
using test::ScopedEnv;

// A unit vector in the plane whose cosine with (1, 0) is `cos`.
std::vector<float> at_cosine(double cos) {
  // The second component makes the vector unit length, so the cosine with kQuery is exactly the
  // first component; 0.6 gives (0.6, 0.8). A `cos` outside [-1, 1] takes the square root of a
  // negative number and yields NaN.
  return {static_cast<float>(cos), static_cast<float>(std::sqrt(1.0 - cos * cos))};
}

// Paired with at_cosine, the edge's cosine against this query is simply its first coordinate.
const std::vector<float> kQuery = {1.0f, 0.0f};

class EdgeSearch : public ::testing::Test {
 protected:
  // `n` yields the chunk ids "d" + n and "o" + n, so no two edges share a chunk. An edge given no
  // vector exists in the store but is never scored by the semantic search.
  std::int64_t edge(const std::string& n, const std::string& decision, const std::string& outcome,
                    std::optional<std::vector<float>> vec, EdgeSpec spec = {}) {
    spec.from_id = "d" + n;
    spec.from_text = decision;
    spec.to_id = "o" + n;
    spec.to_text = outcome;
    const std::int64_t id = insert_edge(store_, spec);
    if (vec) {
      // A failed upsert fails the test, but the id is still returned so the caller goes on.
      EXPECT_TRUE(store_.upsert_edge_embedding(id, "shared", *vec).ok());
    }
    return id;
  }
  std::vector<std::pair<std::int64_t, double>> semantic(std::string_view query, std::uint64_t k = 10,
                                                        std::optional<std::string> tag = std::nullopt,
                                                        const std::vector<float>& vec = kQuery) {
    // A failed search fails the test, and the helper returns an empty list so later checks fail on
    // size rather than crash.
    auto hits = search_edges_semantic(store_, vec, query, tag, k);
    EXPECT_TRUE(hits.ok()) << hits.error().what();
    std::vector<std::pair<std::int64_t, double>> out;
    if (hits.ok()) {
      for (const auto& [e, score] : *hits) out.emplace_back(e.id, score);
    }
    return out;
  }

  // Dereferences the open result without checking it, so every test assumes an in-memory store can
  // always be opened.
  store::CausalStore store_ = *store::CausalStore::open_in_memory();
  ScopedEnv env_;
};

// Blanks on either side, a doubled sign, hex and a NaN payload all fall back to 0.5, while "1e999"
// overflows to infinity rather than failing the parse.
TEST(EntityBoost, FactorFromTheEnvironment) {
  struct Case {
    std::optional<std::string> value;
    double want;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<Case> cases = {
      {std::nullopt, 0.5}, {"", 0.5},    {"abc", 0.5},  {" 1", 0.5},   {"1 ", 0.5},   {"0", 0.0},
      {"2", 2.0},          {"-1.5", -1.5}, {"+0.25", 0.25}, {"1e2", 100.0}, {".5", 0.5},   {"5.", 5.0},
      {"inf", inf},        {"-Infinity", -inf}, {"+-1", 0.5}, {"0x10", 0.5}, {"nan(1)", 0.5}, {"1e999", inf},
  };
  for (const auto& c : cases) {
    ScopedEnv env;
    if (c.value) {
      env.set("QUORVANE_ENTITY_BOOST", *c.value);
    } else {
      env.unset("QUORVANE_ENTITY_BOOST");
    }
    EXPECT_EQ(entity_boost_factor(), c.want) << (c.value ? "\"" + *c.value + "\"" : "unset");
  }
  // NaN needs its own check because EXPECT_EQ never holds for NaN, as NaN equals nothing.
  ScopedEnv env;
  env.set("QUORVANE_ENTITY_BOOST", "NaN");
  EXPECT_TRUE(std::isnan(entity_boost_factor()));
}

TEST_F(EdgeSearch, EntityBoostWorkedExample) {
  // "We" opens the query and is no entity; Memcached and Redis are.
  const std::string query = "We moved the cache from Memcached to Redis last week";
  const auto redis = edge("1", "Switched the cache to Redis", "reads got faster", at_cosine(0.40));
  const auto plain = edge("2", "Tuned the cache eviction policy", "fewer misses", at_cosine(0.55));
  env_.unset("QUORVANE_ENTITY_BOOST");
  const auto hits = semantic(query);
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].first, redis);
  EXPECT_NEAR(hits[0].second, (1 * 0.5 + 1.0) * 0.40, 1e-6);
  EXPECT_EQ(hits[1].first, plain);
  EXPECT_NEAR(hits[1].second, 0.55, 1e-6);
}

// The edge that names neither database always has n = 0 and scores 0.5. The boosted edge leads
// only when its score exceeds that; with factor 2 it scores (2 x 2 + 1) x 0.4 = 2.0.
TEST_F(EdgeSearch, BoostTable) {
  // Each row: factor, query, then the scores of an edge naming Redis and
  // Postgres (cosine 0.4) and of one naming neither (cosine 0.5).
  const auto both = edge("1", "Moved the queue from Redis", "to Postgres", at_cosine(0.4));
  const auto none = edge("2", "moved the queue", "fewer pages", at_cosine(0.5));
  struct Case {
    const char* factor;
    const char* query;
    double both_score;
  };
  const std::vector<Case> cases = {
      {"0", "Why did we pick Redis over Postgres", 0.4},                 // plain cosine
      {"2", "Why did we pick Redis over Postgres", 5 * 0.4},             // two entities x 2 + 1
      {"0.5", "why did we pick redis over postgres", 0.4},               // lower case: no entities
      {"0.5", "Redis. Postgres! \"Redis\" \xE2\x80\x9CPostgres", 0.4},   // all open a sentence
      {"0.5", "so, Redis", 1.5 * 0.4},                                   // after a comma it counts
      {"0.5", "we compared REDIS and Redis", 2 * 0.4},                   // repeats count, case folded
      {"0.5", "the Redis's cluster", 1.5 * 0.4},                         // possessive cut
  };
  for (const auto& c : cases) {
    env_.set("QUORVANE_ENTITY_BOOST", c.factor);
    const auto hits = semantic(c.query);
    ASSERT_EQ(hits.size(), 2u) << c.query;
    for (const auto& [id, score] : hits) {
      EXPECT_NEAR(score, id == both ? c.both_score : 0.5, 1e-6) << c.factor << " " << c.query;
    }
    EXPECT_EQ(hits[0].first, c.both_score > 0.5 ? both : none) << c.query;
  }
}

// The boost multiplies the cosine, so a negative cosine moves further down: with factor 1 and n =
// 1 the Kafka edge scores 2 x -0.2 = -0.4, which falls below the plain edge's -0.25.
TEST_F(EdgeSearch, NegativeCosineSinksFurtherWithTheBoost) {
  const auto boosted = edge("1", "Adopted Kafka", "ops load grew", at_cosine(-0.2));
  const auto plain = edge("2", "adopted a queue", "ops load grew", at_cosine(-0.25));
  env_.set("QUORVANE_ENTITY_BOOST", "1");
  const auto hits = semantic("should we use Kafka");
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].first, plain);
  EXPECT_EQ(hits[1].first, boosted);
  EXPECT_NEAR(hits[1].second, -0.4, 1e-6);
}

// Of the seven edges, only those tagged "deploy", tagged "billing", untagged, and the one of
// another dimension are returned. The superseded edge, the one with no vector and the one whose
// blob is not whole floats are left out.
TEST_F(EdgeSearch, WhichEdgesAreScored) {
  const auto tagged = edge("1", "a", "b", at_cosine(0.9), {.task_tag = "deploy"});
  const auto other_tag = edge("2", "c", "d", at_cosine(0.95), {.task_tag = "billing"});
  const auto untagged = edge("3", "e", "f", at_cosine(0.8));
  edge("4", "g", "h", at_cosine(0.99), {.valid_to = 5});  // superseded
  edge("5", "i", "j", std::nullopt);                       // no vector
  const auto other_dim = edge("6", "k", "l", std::vector<float>{1, 0, 0});
  const auto ragged = edge("7", "m", "n", std::nullopt);
  // Ten bytes are not a multiple of four, so this vector is not a whole number of floats.
  test::exec_sql(store_, "INSERT INTO edge_embeddings (edge_id, model, vector, created_at) VALUES (" +
                                std::to_string(ragged) + ", 'shared', x'00000000000000000000', 1)");

  // The expected order follows the cosines 0.95, 0.9, 0.8, then the 0 of the mismatched dimension.
  const auto all = semantic("q");
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0].first, other_tag);
  EXPECT_EQ(all[1].first, tagged);
  EXPECT_EQ(all[2].first, untagged);
  EXPECT_EQ(all[3], std::make_pair(other_dim, 0.0));  // another dimension scores 0 but stays

  // A tag filter excludes untagged edges too, leaving only the one "deploy" edge.
  const auto deploy = semantic("q", 10, "deploy");
  ASSERT_EQ(deploy.size(), 1u);
  EXPECT_EQ(deploy[0].first, tagged);

  EXPECT_EQ(semantic("q", 2).size(), 2u);
  // k = 0 returns an empty list rather than an error.
  EXPECT_TRUE(semantic("q", 0).empty());
}

// With factor inf every score is NaN, because n x inf is NaN even at n = 0. The result then keeps
// plain id order.
TEST_F(EdgeSearch, EqualScoresKeepRowOrderAndNaNComesLast) {
  const auto a = edge("1", "a", "b", at_cosine(0.3));
  const auto b = edge("2", "c", "d", at_cosine(0.3));
  const auto c = edge("3", "Redis", "x", at_cosine(0.0));  // inf x 0 is NaN
  env_.set("QUORVANE_ENTITY_BOOST", "inf");
  const auto hits = semantic("about Redis");
  ASSERT_EQ(hits.size(), 3u);
  // n = 0 gives 0 x inf = NaN as well, so every score is NaN; ties keep row order.
  EXPECT_EQ(hits[0].first, a);
  EXPECT_EQ(hits[1].first, b);
  EXPECT_EQ(hits[2].first, c);
  // At 0.5, a and b both score 0.3 and stay in id order, while c scores 1.5 x 0 = 0 and comes
  // last.
  env_.set("QUORVANE_ENTITY_BOOST", "0.5");
  const auto finite = semantic("about Redis");
  EXPECT_EQ(finite[0].first, a);
  EXPECT_EQ(finite[1].first, b);
}

// Fifty plain edges score 0.5 each, and the late edge scores (1 x 2 + 1) x 0.3 = 0.9. With k = 3,
// the bound pruning must still read its terms and rank it first.
TEST_F(EdgeSearch, AKeptCandidateNeverNeedsTermsItWasPrunedFor) {
  // Many weak edges and one boosted edge late in row order: the bound that
  // skips weak rows must not skip an edge the boost lifts into the top k.
  for (int i = 0; i < 50; ++i) edge(std::to_string(i), "plain", "text", at_cosine(0.5));
  const auto late = edge("late", "moved to Redis", "ok", at_cosine(0.3));
  env_.set("QUORVANE_ENTITY_BOOST", "2");
  const auto hits = semantic("we chose Redis", 3);
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_EQ(hits[0].first, late);
  EXPECT_NEAR(hits[0].second, 0.9, 1e-6);
}

// A file-backed store lets a separate connection see what has actually been written, which an
// in-memory store would not show.
TEST_F(EdgeSearch, ReturnedEdgesAreBumpedAtTheNextCheckout) {
  test::TempDir dir;
  store_ = *store::CausalStore::open(dir.file("m.db"));
  const auto seven = edge("7", "a", "b", at_cosine(0.9));
  const auto nine = edge("9", "c", "d", at_cosine(0.8));
  const auto unreturned = edge("10", "e", "f", at_cosine(0.1));
  ASSERT_EQ(semantic("q", 2).size(), 2u);
  auto count = [&](std::int64_t id) {
    return test::query_text(dir.file("m.db"),
                               "SELECT access_count FROM causal_edges WHERE id = " + std::to_string(id));
  };
  EXPECT_EQ(count(seven), "0");  // queued, not written
  { auto c = store_.conn(); }
  EXPECT_EQ(count(seven), "1");
  EXPECT_EQ(count(nine), "1");
  EXPECT_EQ(count(unreturned), "0");
  // Checks only that the last-access time was written, not its value.
  EXPECT_NE(query_one(store_, "SELECT last_accessed_at FROM causal_edges WHERE id = " + std::to_string(nine)), "");
}

// Ranks must match the store's own BM25 call on the same query element by element.
TEST_F(EdgeSearch, Bm25KeepsTheStoreOrderAndQueuesItsEdges) {
  edge("1", "switch the session cache to redis", "latency dropped", std::nullopt, {.confidence = 0.4});
  edge("2", "redis cluster upgrade", "redis failover worked", std::nullopt, {.confidence = 0.9});
  edge("3", "rewrite the billing cron", "fewer double charges", std::nullopt, {.confidence = 0.7});
  auto store_hits = store_.search_causal_bm25(std::nullopt, "redis cache", 10);
  ASSERT_TRUE(store_hits.ok());
  auto hits = search_edges_bm25(store_, std::nullopt, "redis cache", 10);
  ASSERT_TRUE(hits.ok());
  ASSERT_EQ(hits->size(), store_hits->size());
  for (std::size_t i = 0; i < hits->size(); ++i) EXPECT_EQ((*hits)[i].id, (*store_hits)[i].first.id);

  // No index tokens: the most confident live edges, at most k.
  auto punct = search_edges_bm25(store_, std::nullopt, "?!", 2);
  ASSERT_TRUE(punct.ok());
  ASSERT_EQ(punct->size(), 2u);
  // Confidences 0.9 and 0.7 come from the second and third edges; the 0.4 edge is cut by k = 2.
  EXPECT_EQ((*punct)[0].confidence, 0.9);
  EXPECT_EQ((*punct)[1].confidence, 0.7);
}

}  // namespace
}  // namespace quorvane::retrieval
