/*
 * Checks the backfill functions two ways. The plan test logs every statement the store runs while
 * each function is called once. It then explains each logged text on a second connection and
 * compares the plan with the one expected for that exact text. The read test seeds a live edge, a
 * live edge that is labelled and embedded, and a closed edge. It then checks which rows each read
 * returns and what each write changes.
 */
#include "core/store/edge_backfill.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "tests/support/plan_details.h"
#include "tests/support/query_plans.h"
#include "tests/support/store_fixture.h"
#include "tests/support/temp_dir.h"

namespace quorvane::store {
namespace {

// The backfills walk the live edges and facts of a large memory by the
// valid_to index and look each chunk and embedding up by key.
TEST(EdgeBackfillPlans, EveryStatementKeepsItsPlan) {
  // Created before the store opens, so its statements are captured.
  test::StatementLog log;
  test::TempDir dir;
  const std::string path = dir.file("m.db");
  auto store = CausalStore::open(path);
  ASSERT_TRUE(store.ok()) << store.error().chain();
  // Drops the statements run while opening, leaving only the backfill statements to check.
  log.clear();
  // On an empty database the calls only have to succeed, so that their statements get logged.
  ASSERT_TRUE(most_confident_live_edges(*store, 20).ok());
  ASSERT_TRUE(write_judged_confidence(*store, 1, 0.5).ok());
  ASSERT_TRUE(live_edges_without_polarity(*store, 100).ok());
  ASSERT_TRUE(write_outcome_polarity(*store, 1, "positive").ok());
  // Both limits, so both the bare query and its " LIMIT ?1" form are logged.
  for (std::uint64_t limit : {0, 10}) {
    ASSERT_TRUE(live_edges_without_embedding(*store, limit).ok());
    ASSERT_TRUE(live_facts_without_embedding(*store, limit).ok());
  }

  // Must match the text in edge_backfill.cc character for character, since the map is keyed by
  // statement text.
  const std::string edges_without_embedding =
      "SELECT ce.id, cf.text, ct.text FROM causal_edges ce\n"
      "             JOIN chunks cf ON cf.id = ce.from_id\n"
      "             JOIN chunks ct ON ct.id = ce.to_id\n"
      "             LEFT JOIN edge_embeddings ee ON ee.edge_id = ce.id\n"
      "             WHERE ce.valid_to IS NULL AND ee.edge_id IS NULL\n"
      "             ORDER BY ce.id ASC";
  // The live edges come through the valid_to index, then each chunk by its id, with steps joined
  // by " | ".
  const std::string edges_plan =
      "SEARCH ce USING INDEX idx_causal_valid (valid_to=?) | SEARCH cf USING INDEX sqlite_autoindex_chunks_1 (id=?) | "
      "SEARCH ct USING INDEX sqlite_autoindex_chunks_1 (id=?)";
  const std::string facts_without_embedding =
      "SELECT f.id, f.key, f.value FROM agent_facts f\n"
      "             LEFT JOIN agent_facts_embeddings fe ON fe.fact_id = f.id\n"
      "             WHERE f.valid_to IS NULL AND fe.fact_id IS NULL\n"
      "             ORDER BY f.id ASC";
  const std::string facts_plan =
      "SEARCH f USING INDEX idx_facts_valid (valid_to=?) | SEARCH fe USING INTEGER PRIMARY KEY (rowid=?) LEFT-JOIN";
  // The expected plan for every logged text. The confidence ordering has no index, so its plan
  // adds a temp B-tree.
  const std::map<std::string, std::string> plans = {
      {"SELECT ce.id, ce.task_tag, cf.text, ct.text FROM causal_edges ce\n"
       "             JOIN chunks cf ON cf.id = ce.from_id\n"
       "             JOIN chunks ct ON ct.id = ce.to_id\n"
       "             WHERE ce.valid_to IS NULL\n"
       "             ORDER BY ce.confidence DESC, ce.event_time DESC, ce.id DESC LIMIT ?1",
       edges_plan + " | USE TEMP B-TREE FOR ORDER BY"},
      {"UPDATE causal_edges SET confidence = ?1, discovered_by = ?2\n"
       "             WHERE id = ?3 AND valid_to IS NULL",
       "SEARCH causal_edges USING INTEGER PRIMARY KEY (rowid=?)"},
      {"SELECT ce.id, cf.text, ct.text FROM causal_edges ce\n"
       "             JOIN chunks cf ON cf.id = ce.from_id\n"
       "             JOIN chunks ct ON ct.id = ce.to_id\n"
       "             WHERE ce.outcome_polarity IS NULL AND ce.valid_to IS NULL\n"
       "             ORDER BY ce.id ASC LIMIT ?1",
       edges_plan},
      {"UPDATE causal_edges SET outcome_polarity = ?1 WHERE id = ?2",
       "SEARCH causal_edges USING INTEGER PRIMARY KEY (rowid=?)"},
      {edges_without_embedding, edges_plan + " | SEARCH ee USING INTEGER PRIMARY KEY (rowid=?) LEFT-JOIN"},
      {edges_without_embedding + " LIMIT ?1",
       edges_plan + " | SEARCH ee USING INTEGER PRIMARY KEY (rowid=?) LEFT-JOIN"},
      {facts_without_embedding, facts_plan},
      {facts_without_embedding + " LIMIT ?1", facts_plan},
  };
  // A second connection on the same file explains the logged statements; a file database lets it
  // see the store's schema.
  auto conn = Connection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
  ASSERT_TRUE(conn.ok()) << conn.error().chain();
  // An empty list means every logged statement matched its expected plan.
  EXPECT_EQ(test::plan_mismatches(*conn, log.texts_containing(""), plans), std::vector<std::string>{});
}

// Which rows each backfill picks: live ones lacking what it fills, in id
// order, cut at the limit (0 meaning all for the embeddings).
TEST(EdgeBackfillReads, PickLiveRowsMissingTheirValue) {
  auto store = CausalStore::open_in_memory();
  ASSERT_TRUE(store.ok());
  // e1 is live with confidence 0.9 and tag "t", and has no polarity or embedding.
  const std::int64_t e1 = test::insert_edge(*store, {.from_id = "d1", .from_text = "a", .to_id = "o1",
                                                     .to_text = "b", .confidence = 0.9, .task_tag = "t"});
  // e2 already has a polarity and gets an embedding below.
  const std::int64_t e2 = test::insert_edge(*store, {.from_id = "d2", .from_text = "c", .to_id = "o2",
                                                     .to_text = "d", .outcome_polarity = "negative"});
  // Closed at valid_to 5, so no read may return it.
  const std::int64_t closed = test::insert_edge(*store, {.from_id = "d3", .from_text = "e", .to_id = "o3", .to_text = "f", .valid_to = 5});
  const std::vector<float> vector = {1.0f, 0.0f};
  ASSERT_TRUE(store->upsert_edge_embedding(e2, "m", vector).ok());

  // With limit 1 the test expects e1, the edge at 0.9.
  const auto judged = most_confident_live_edges(*store, 1).value();
  ASSERT_EQ(judged.size(), 1u);
  EXPECT_EQ(judged[0].id, e1);
  EXPECT_EQ(judged[0].task_tag, "t");
  EXPECT_EQ(judged[0].decision, "a");
  EXPECT_EQ(judged[0].outcome, "b");

  using Texts = std::vector<std::tuple<std::int64_t, std::string, std::string>>;
  // e2 has a polarity and the closed edge is not live, which leaves e1.
  EXPECT_EQ(live_edges_without_polarity(*store, 10).value(), (Texts{{e1, "a", "b"}}));
  using Joined = std::vector<std::pair<std::int64_t, std::string>>;
  // Limit 0 means all rows. e2 has an embedding, so only e1 remains, with its texts joined by a
  // space.
  EXPECT_EQ(live_edges_without_embedding(*store, 0).value(), (Joined{{e1, "a b"}}));

  // Writes reach live edges only where the statement says so.
  EXPECT_EQ(write_judged_confidence(*store, e1, 0.25).value(), 1);
  // The closed edge fails the valid_to guard, so no row changes.
  EXPECT_EQ(write_judged_confidence(*store, closed, 0.25).value(), 0);
  // Reads back both columns the first call wrote.
  EXPECT_EQ(test::query_one(*store, "SELECT discovered_by || ' ' || confidence FROM causal_edges WHERE id = " +
                                        std::to_string(e1)),
            "llm_inferred 0.25");
  ASSERT_TRUE(write_outcome_polarity(*store, e1, "positive").ok());
  // Once e1 is labelled, no live edge lacks a polarity.
  EXPECT_EQ(live_edges_without_polarity(*store, 10).value(), Texts{});
}

}  // namespace
}  // namespace quorvane::store
