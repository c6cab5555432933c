/*
 * Tests the vector blob format, cosine_similarity, the fact and edge vector upserts and
 * search_facts_semantic, all against an in-memory store. The search test builds facts that each
 * exercise one rule: a replaced vector, a vector of another length, a zero vector, a retired fact,
 * a fact in another scope and a row with a six-byte vector. It then checks which facts come back,
 * in what order and with what scores.
 */
#include "core/store/embeddings.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/store/store.h"
#include "tests/support/store_fixture.h"

namespace quorvane::store {
namespace {

TEST(Embeddings, BlobRoundTripIsLittleEndianFloats) {
  const std::vector<float> v = {1.0f, -2.5f};
  // The blob holds each float's four bytes in order, and an empty blob decodes to an empty vector.
  const auto blob = embedding_to_blob(v);
  EXPECT_EQ(blob, (std::vector<std::uint8_t>{0x00, 0x00, 0x80, 0x3f, 0x00, 0x00, 0x20, 0xc0}));
  EXPECT_EQ(*blob_to_embedding(blob), v);
  EXPECT_TRUE(blob_to_embedding({})->empty());
  const std::vector<std::uint8_t> six(6);
  auto bad = blob_to_embedding(six);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().what(), "embedding blob length 6 is not a multiple of 4");
}

TEST(Embeddings, CosineCases) {
  const std::vector<float> a = {1, 2, 3}, scaled = {3, 6, 9}, neg = {-1, -2, -3}, zero = {0, 0, 0};
  EXPECT_NEAR(cosine_similarity(a, scaled), 1.0, 1e-12);
  EXPECT_NEAR(cosine_similarity(a, neg), -1.0, 1e-12);
  // A zero vector, two empty vectors, and vectors of lengths 3 and 2 all score 0 rather than fail.
  EXPECT_EQ(cosine_similarity(a, zero), 0.0);
  EXPECT_EQ(cosine_similarity({}, {}), 0.0);
  EXPECT_EQ(cosine_similarity(a, std::vector<float>{1, 2}), 0.0);
}

TEST(Embeddings, SemanticFactSearchScoresEveryLiveFactWithAVector) {
  auto store = CausalStore::open_in_memory();
  ASSERT_TRUE(store.ok());
  auto fact = [&](const std::string& v, const std::string& scope = "user") {
    return *store->upsert_fact("k", v, scope, "agent", 0.5);
  };
  const auto same1 = fact("same one"), same2 = fact("same two"), best = fact("best"), other_dim = fact("dim");
  const auto zero = fact("zero"), retired = fact("retired"), broken = fact("broken"), agent = fact("a", "agent");
  const std::vector<float> q = {1, 0, 0};
  ASSERT_TRUE(store->upsert_fact_embedding(same1, "m", std::vector<float>{1, 1, 0}).ok());
  ASSERT_TRUE(store->upsert_fact_embedding(same2, "m", std::vector<float>{1, 1, 0}).ok());
  ASSERT_TRUE(store->upsert_fact_embedding(best, "old", std::vector<float>{0, 1, 0}).ok());
  // The second upsert replaces the first row, leaving one vector and the model name new on the
  // fact.
  ASSERT_TRUE(store->upsert_fact_embedding(best, "new", std::vector<float>{2, 0, 0}).ok());  // replaces
  // 1536 values against a 3-value query score 0, so this fact is still listed, at the bottom.
  ASSERT_TRUE(store->upsert_fact_embedding(other_dim, "m", std::vector<float>(1536, 1.0f)).ok());
  ASSERT_TRUE(store->upsert_fact_embedding(zero, "m", std::vector<float>{0, 0, 0}).ok());
  ASSERT_TRUE(store->upsert_fact_embedding(retired, "m", std::vector<float>{1, 0, 0}).ok());
  ASSERT_TRUE(store->upsert_fact_embedding(agent, "m", std::vector<float>{1, 0, 0}).ok());
  ASSERT_TRUE(store->invalidate_fact(retired).ok());
  // A six-byte vector written straight into the table, which the search hides.
  test::exec_sql(*store, "INSERT INTO agent_facts_embeddings VALUES (" + std::to_string(broken) +
                                ", 'm', x'000000000000', 1)");

  EXPECT_EQ(test::query_one(*store, "SELECT COUNT(*) FROM agent_facts_embeddings WHERE fact_id = " +
                                           std::to_string(best)),
            "1");
  EXPECT_EQ(test::query_one(*store, "SELECT embedding_model FROM agent_facts WHERE id = " + std::to_string(best)),
            "new");

  // In user scope, best scores 1 against q. same1 and same2 score 1 over root 2, about 0.707, in
  // id order, and two rows follow at 0. retired is not live, broken is hidden and agent is in
  // another scope, so 5 facts remain.
  auto hits = store->search_facts_semantic(q, std::string("user"), 10);
  ASSERT_TRUE(hits.ok()) << hits.error().what();
  std::vector<std::int64_t> ids;
  for (const auto& [f, score] : *hits) ids.push_back(f.id);
  // best (1.0), the two equal vectors in read order (0.707), then the zero-score rows.
  ASSERT_EQ(ids.size(), 5u);
  EXPECT_EQ(ids[0], best);
  EXPECT_NEAR((*hits)[0].second, 1.0, 1e-12);
  EXPECT_EQ(ids[1], same1);
  EXPECT_EQ(ids[2], same2);
  EXPECT_NEAR((*hits)[1].second, std::sqrt(0.5), 1e-12);
  EXPECT_EQ((*hits)[3].second, 0.0);
  EXPECT_EQ((*hits)[4].second, 0.0);

  EXPECT_EQ(store->search_facts_semantic(q, std::nullopt, 10)->size(), 6u);  // + the agent-scoped fact
  // Limit 0 keeps nothing.
  EXPECT_TRUE(store->search_facts_semantic(q, std::nullopt, 0)->empty());
  // An empty query never matches a stored length, so every score is 0.
  auto empty_q = store->search_facts_semantic({}, std::nullopt, 10);
  for (const auto& [f, score] : *empty_q) EXPECT_EQ(score, 0.0);
}

TEST(Embeddings, EdgeVectorsAreReplacedWhole) {
  auto store = CausalStore::open_in_memory();
  ASSERT_TRUE(store.ok());
  const auto id = test::insert_edge(*store, {.from_id = "d", .from_text = "a", .to_id = "o", .to_text = "b"});
  ASSERT_TRUE(store->upsert_edge_embedding(id, "m1", std::vector<float>{1, 2}).ok());
  ASSERT_TRUE(store->upsert_edge_embedding(id, "m2", std::vector<float>{}).ok());
  EXPECT_EQ(test::query_one(*store, "SELECT model || '/' || length(vector) FROM edge_embeddings"), "m2/0");
  // id + 1 names no edge, so the foreign key refuses the insert.
  EXPECT_FALSE(store->upsert_edge_embedding(id + 1, "m", std::vector<float>{1}).ok());  // foreign key
}

}  // namespace
}  // namespace quorvane::store
