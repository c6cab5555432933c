/*
 * Checks that the fact and edge searches over the vector mirror rank and score exactly as a
 * reference scan over SQLite. Each case is pushed through a TopK, whose order is the expected
 * result. The cases cover a random query and a query equal to duplicated vectors, and limits from
 * 0 up past the row count. Facts are searched both unscoped and scoped, and edges both with and
 * without entity boosting. Damaged rows must then fail the searches, and the edge loader's message
 * is checked verbatim.
 */
#include "core/memory/edge_vectors.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/retrieval/edge_search.h"
#include "core/store/embeddings.h"
#include "core/store/index/vector_mirror_test_util.h"
#include "core/store/index/vector_scan.h"
#include "core/text/tokenizer.h"

namespace quorvane::memory {
namespace {

using store::blob_to_embedding;
using store::TopK;
using store::VectorMirror;
using store::mirror_test::reference_scan;
using store::mirror_test::same;
using store::mirror_test::VectorMirrorTest;

// The edge searches over the mirror rank as the scans over SQLite did.
TEST_F(VectorMirrorTest, SearchesRankAsTheSqliteScans) {
  // A fixed seed keeps the rows and the random query the same on every run.
  std::mt19937 rng(5);
  const std::size_t dim = 16;
  add_rows(rng, 1, 120, dim);
  // Equal vectors tie: the earlier row ranks first.
  exec(*store_,
       "UPDATE agent_facts_embeddings SET vector = (SELECT vector FROM agent_facts_embeddings ORDER BY fact_id LIMIT 1) "
       "WHERE fact_id IN (7, 9, 30)");
  // These edges take the first edge's vector, so they tie, and the tie must be broken by row
  // order.
  exec(*store_,
       "UPDATE edge_embeddings SET vector = (SELECT vector FROM edge_embeddings ORDER BY edge_id LIMIT 1) "
       "WHERE edge_id IN (6, 12, 40, 41)");
  std::normal_distribution<float> g;
  std::vector<float> random_query(dim);
  for (float& f : random_query) f = g(rng);
  // The duplicated vectors as the query: their ties sit at the top.
  std::vector<float> tied_query(dim, 1.0f);
  {
    // Uses the first stored edge vector as the tied query; the all-ones fallback stays when it
    // cannot be decoded or has another dimension.
    auto st = store_->conn()->get().prepare("SELECT vector FROM edge_embeddings ORDER BY edge_id LIMIT 1");
    ASSERT_TRUE(*st->step());
    auto v = blob_to_embedding(*st->blob(0));
    if (v.ok() && v->size() == dim) tied_query = *v;
  }
  auto c = store_->conn();
  ASSERT_TRUE(c.ok());
  std::vector<float> query;
  // Limit 0 must give an empty result and 500 exceeds the row count; tied limits 1 and 3 cut
  // inside the tie group, so the row-order tie break decides which edges are kept.
  for (const auto& [q, limit] : std::vector<std::pair<std::vector<float>, std::uint64_t>>{
           {random_query, 0}, {random_query, 1}, {random_query, 5}, {random_query, 16}, {random_query, 500},
           {tied_query, 1}, {tied_query, 3}, {tied_query, 16}}) {
    query = q;
    // Facts are searched both without a scope and scoped to "agent".
    for (const std::optional<std::string>& scope : {std::optional<std::string>{}, std::optional<std::string>("agent")}) {
      TopK<std::string> want(limit);
      for (auto& row : reference_scan(c->get(), VectorMirror::Corpus::kFacts, scope, query)) {
        // Only reference rows whose variant holds a score (alternative 0) enter the expected
        // top-k.
        if (row.what.index() == 0) want.push(std::get<0>(row.what), row.id);
      }
      auto got = store_->search_facts_semantic(query, scope, limit);
      ASSERT_TRUE(got.ok()) << got.error().what();
      auto expected = std::move(want).take();
      ASSERT_EQ(got->size(), expected.size()) << limit;
      for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(std::to_string((*got)[i].first.id), expected[i].first);
        EXPECT_TRUE(same((*got)[i].second, expected[i].second));
      }
    }
    TopK<std::string> want_edges(limit);
    for (auto& row : reference_scan(c->get(), VectorMirror::Corpus::kEdges, std::nullopt, query)) {
      if (row.what.index() == 0) want_edges.push(std::get<0>(row.what), row.id);
    }
    auto expected = std::move(want_edges).take();
    // The plain loader and the boosted search with an empty text must both equal the reference,
    // ids and scores alike.
    auto loaded = memory::load_edges_with_vectors(*store_, query, limit);
    ASSERT_TRUE(loaded.ok()) << loaded.error().what();
    // Entity terms of an empty query text match nothing: the scores are the cosines.
    auto searched = retrieval::search_edges_semantic(*store_, query, "", std::nullopt, limit);
    ASSERT_TRUE(searched.ok()) << searched.error().what();
    ASSERT_EQ(loaded->size(), expected.size());
    ASSERT_EQ(searched->size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(std::to_string((*loaded)[i].first.id), expected[i].first);
      EXPECT_TRUE(same((*loaded)[i].second, expected[i].second));
      EXPECT_EQ(std::to_string((*searched)[i].first.id), expected[i].first);
      EXPECT_TRUE(same((*searched)[i].second, expected[i].second));
    }

    // With entity terms: edges naming Redis score half again as much.
    const std::string text = "we moved to Redis";
    const auto terms = tokenize_query_terms(text);
    TopK<std::string> want_boosted(limit);
    for (auto& row : reference_scan(c->get(), VectorMirror::Corpus::kEdges, std::nullopt, query)) {
      if (row.what.index() != 0) continue;
      // Builds the reference boost from the texts of both chunks of the edge, joined by a space,
      // just as the search matches entity terms.
      auto st = c->get().prepare(
          "SELECT cf.text || ' ' || ct.text FROM causal_edges ce JOIN chunks cf ON cf.id = ce.from_id "
          "JOIN chunks ct ON ct.id = ce.to_id WHERE ce.id = ?1");
      st->bind(1, static_cast<std::int64_t>(std::stoll(row.id)));
      ASSERT_TRUE(*st->step());
      const auto edge_terms = tokenize_query_terms(*st->text(0));
      const auto n = static_cast<double>(retrieval::entity_matches(terms, edge_terms));
      // Each matching term adds kDefaultEntityBoost to a factor of 1, so an edge with no matches
      // keeps its cosine.
      want_boosted.push((n * retrieval::kDefaultEntityBoost + 1.0) * std::get<0>(row.what), row.id);
    }
    const auto boosted = std::move(want_boosted).take();
    auto got_boosted = retrieval::search_edges_semantic(*store_, query, text, std::nullopt, limit);
    ASSERT_TRUE(got_boosted.ok()) << got_boosted.error().what();
    ASSERT_EQ(got_boosted->size(), boosted.size());
    for (std::size_t i = 0; i < boosted.size(); ++i) {
      EXPECT_EQ(std::to_string((*got_boosted)[i].first.id), boosted[i].first);
      EXPECT_TRUE(same((*got_boosted)[i].second, boosted[i].second));
    }
  }
  // A damaged live fact row fails the fact search; a damaged edge vector the edge searches.
  exec(*store_, "UPDATE agent_facts SET key = X'00' WHERE id = (SELECT min(fact_id) FROM agent_facts_embeddings "
                "JOIN agent_facts ON id = fact_id WHERE valid_to IS NULL)");
  // A fact row whose key is a non-text byte fails the fact search.
  EXPECT_FALSE(store_->search_facts_semantic(query, std::nullopt, 3).ok());
  // The integer 12 in the vector column marks the row damaged, so the loader fails on the column
  // check before any ranking.
  exec(*store_, "UPDATE edge_embeddings SET vector = 12 WHERE edge_id = (SELECT max(edge_id) FROM edge_embeddings "
                "JOIN causal_edges ON id = edge_id WHERE valid_to IS NULL)");
  auto loaded = memory::load_edges_with_vectors(*store_, query, 3);
  ASSERT_FALSE(loaded.ok());
  // The "Query failed: " prefix comes from query_error wrapping the column-type message.
  EXPECT_EQ(loaded.error().what(), "Query failed: Invalid column type at index 1: expected a blob");
  EXPECT_FALSE(retrieval::search_edges_semantic(*store_, query, "", std::nullopt, 3).ok());
}

}  // namespace
}  // namespace quorvane::memory
