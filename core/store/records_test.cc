/*
 * Tests store reads and writes against fresh in-memory stores: recall-audit paging and JSON
 * parsing, prediction-ledger grouping, decision forks over long id lists, and session-turn
 * storage. Each test seeds rows with raw SQL or fixture helpers. It then checks the store method's
 * result against values traced by hand from that seed, including the empty-store case before
 * seeding.
 */
#include <gtest/gtest.h>

#include "core/store/audit.h"
#include "core/store/rows.h"
#include "core/store/store.h"
#include "tests/support/store_fixture.h"

namespace quorvane::store {
namespace {

using test::exec_sql;
using test::insert_edge;
using test::query_one;

TEST(Records, RecallAuditRowsNewestFirstWithJsonParsedOrNull) {
  auto store = CausalStore::open_in_memory();
  ASSERT_TRUE(store.ok());
  EXPECT_TRUE(store->recall_audit_rows(100)->empty());
  // Seeds 150 audit rows with created_at i. Only row 150 has well-formed seeds (padded with
  // blanks), row 149 has empty seeds text, and the rest hold cut-off JSON. Results are '[]' only
  // for row 150 and carry trailing text elsewhere. Only even i get a task tag.
  exec_sql(*store, R"(
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 150)
    INSERT INTO recall_audit (created_at, query, task_tag, server, mode, seeds_json, activated_nodes, max_hop,
                              results_json, latency_ms, result_count)
    SELECT i, 'q' || i, CASE WHEN i % 2 = 0 THEN 'tag' END, 'core', 'spread',
           CASE i WHEN 150 THEN ' [{"id":"fact:1","source":"bm25"}] ' WHEN 149 THEN '' ELSE '[{"id":' END,
           i * 2, 3, CASE i WHEN 150 THEN '[]' ELSE '{"a":1} x' END, 1, i FROM n)");
  auto rows = store->recall_audit_rows(100);
  ASSERT_TRUE(rows.ok()) << rows.error().what();
  // The limit of 100 keeps the newest 100 of 150 rows, so ids run from 150 down to 51.
  ASSERT_EQ(rows->size(), 100u);
  EXPECT_EQ(rows->front().id, 150);
  EXPECT_EQ(rows->back().id, 51);
  const RecallAuditRow& r = rows->front();
  EXPECT_EQ(r.seeds, nlohmann::json::parse(R"([{"id":"fact:1","source":"bm25"}])"));
  EXPECT_EQ(r.results, nlohmann::json::array());
  EXPECT_EQ(r.task_tag, "tag");
  // activated_nodes is i * 2, so row 150 reads 300.
  EXPECT_EQ(r.activated_nodes, 300);
  EXPECT_EQ(r.latency_ms, 1.0);  // an INTEGER reads as a real
  const RecallAuditRow& broken = (*rows)[1];
  // Unparsable seeds text reads as null rather than failing the whole read.
  EXPECT_TRUE(broken.seeds.is_null());
  EXPECT_TRUE(broken.results.is_null());  // trailing text after the value
  // The second row is row 149. It is odd, so its task tag is NULL and reads as no value.
  EXPECT_EQ(broken.query, "q149");
  EXPECT_FALSE(broken.task_tag.has_value());
}

TEST(Records, PredictionStatsMergeGroupsByMethodAndTag) {
  auto store = CausalStore::open_in_memory();
  ASSERT_TRUE(store.ok());
  auto empty = store->prediction_stats();
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->pending, 0);
  EXPECT_EQ(empty->total, 0);
  EXPECT_TRUE(empty->by_method.empty() && empty->by_task_tag.empty());

  // Three rows are resolved (resolved_at 10) and two are pending. Row 3 is resolved with correct
  // NULL, which counts as unresolvable. Method m: rows 1 and 2 give total 2, correct 1. Method n:
  // row 3 gives total 1, unresolvable 1. Tag t: row 1. No tag: rows 2 and 3 give total 2, correct
  // 0, unresolvable 1.
  exec_sql(*store, R"(
    INSERT INTO pending_predictions (created_at, option_a, option_b, task_tag, verdict, method, confidence,
                                     resolved_at, correct) VALUES
      (1, 'a', 'b', 't', 'prefer_a', 'm', 0.5, 10, 1),
      (2, 'a', 'b', NULL, 'prefer_a', 'm', 0.5, 10, 0),
      (3, 'a', 'b', NULL, 'prefer_b', 'n', 0.5, 10, NULL),
      (4, 'c', 'd', 't', 'no_difference', 'm', 0.5, NULL, NULL),
      (4, 'e', 'f', NULL, 'no_difference', 'n', 0.5, NULL, NULL))");
  auto stats = store->prediction_stats();
  ASSERT_TRUE(stats.ok()) << stats.error().what();
  // The pending count covers only the two rows with resolved_at NULL; they are left out of total.
  EXPECT_EQ(stats->pending, 2);
  EXPECT_EQ(stats->total, 3);
  EXPECT_EQ(stats->correct, 1);
  EXPECT_EQ(stats->unresolvable, 1);
  EXPECT_EQ(stats->by_method.at("m"), (PredictionCounts{2, 1, 0}));
  EXPECT_EQ(stats->by_method.at("n"), (PredictionCounts{1, 0, 1}));
  EXPECT_EQ(stats->by_task_tag.at("t"), (PredictionCounts{1, 1, 0}));
  // Predictions without a tag are grouped under the literal key "(none)".
  EXPECT_EQ(stats->by_task_tag.at("(none)"), (PredictionCounts{2, 0, 1}));

  auto pending = store->pending_predictions(5);
  ASSERT_TRUE(pending.ok());
  ASSERT_EQ(pending->size(), 2u);
  EXPECT_EQ((*pending)[0].option_a, "e");  // same created_at: higher id first
  // A NULL task tag comes back as the empty string.
  EXPECT_EQ((*pending)[0].task_tag, "");
  EXPECT_EQ((*pending)[1].task_tag, "t");
}

TEST(Records, ForksNeedBothEdgesLiveAndLongIdListsAreBatched) {
  auto store = CausalStore::open_in_memory();
  ASSERT_TRUE(store.ok());
  // Inserts an edge from chunk dN to chunk oN. Only edge "1" gets a polarity ("positive"); the
  // others leave it NULL.
  auto e = [&](const std::string& n, std::optional<std::int64_t> valid_to = {}) {
    return insert_edge(*store, {.from_id = "d" + n, .from_text = "dec " + n, .to_id = "o" + n, .to_text = "out " + n,
                                .valid_to = valid_to, .outcome_polarity = n == "1" ? "positive" : std::optional<std::string>{}});
  };
  // e3 is closed with valid_to 9, so its fork with e1 must not be returned.
  const auto e1 = e("1"), e2 = e("2"), e3 = e("3", 9);
  // Every edge gets the same fingerprint, so both forks have a context.
  exec_sql(*store, "UPDATE causal_edges SET context_fingerprint = 'ctx'");
  exec_sql(*store, "INSERT INTO decision_forks (edge_id_a, edge_id_b, discovered_at) VALUES (" + std::to_string(e1) +
                       ", " + std::to_string(e2) + ", 1), (" + std::to_string(e1) + ", " + std::to_string(e3) + ", 1)");
  // The list of 1802 ids pads e2 and e1 far apart: 1200 copies of an id with no fork, then 600
  // more ids that match nothing.
  std::vector<std::int64_t> ids(1200, 777);
  ids.push_back(e2);
  for (int i = 0; i < 600; ++i) ids.push_back(10'000 + i);
  ids.push_back(e1);  // the fork matches in two batches: listed once
  auto forks = store->decision_forks(ids);
  ASSERT_TRUE(forks.ok()) << forks.error().what();
  ASSERT_EQ(forks->size(), 1u);
  const DecisionForkRow& f = (*forks)[0];
  EXPECT_EQ(f.edge_id_a, e1);
  EXPECT_EQ(f.edge_id_b, e2);
  EXPECT_EQ(f.context_fingerprint, "ctx");
  EXPECT_EQ(f.decision_a, "dec 1");
  EXPECT_EQ(f.outcome_b, "out 2");
  EXPECT_EQ(f.relation_b, "caused");
  EXPECT_EQ(f.polarity_a, "positive");
  EXPECT_FALSE(f.polarity_b.has_value());
  // An empty id list gives an empty result rather than an error.
  EXPECT_TRUE(store->decision_forks({})->empty());

  // Edge a without a fingerprint fails the row.
  exec_sql(*store, "UPDATE causal_edges SET context_fingerprint = NULL WHERE id = " + std::to_string(e1));
  EXPECT_FALSE(store->decision_forks(std::vector<std::int64_t>{e1}).ok());
}

TEST(Records, SessionTurnsKeepTheFirstWriteAndReadInTurnOrder) {
  auto store = CausalStore::open_in_memory();
  ASSERT_TRUE(store.ok());
  // t0 is written twice. The second write (turn_index 5, new text) must leave the first one in
  // place, and the turns are inserted out of turn order.
  const SessionLogTurn turns[] = {
      {.id = "t2", .session_id = 9, .turn_index = 2, .speaker = "assistant", .text = "done", .event_time = 3,
       .embedding = std::vector<float>{}},
      {.id = "t0", .session_id = 9, .turn_index = 0, .speaker = "user", .text = "fix it", .event_time = 1,
       .task_tag = "bug", .embedding = std::vector<float>{1.0f, -2.5f}},
      {.id = "t1", .session_id = 9, .turn_index = 1, .speaker = "assistant", .text = "on it", .event_time = 2},
      {.id = "t0", .session_id = 9, .turn_index = 5, .speaker = "user", .text = "overwritten?", .event_time = 9},
  };
  // A repeated id is not an error for insert_session_turn.
  for (const auto& t : turns) ASSERT_TRUE(store->insert_session_turn(t).ok());
  auto transcript = store->session_transcript(9);
  ASSERT_TRUE(transcript.ok());
  const std::vector<std::pair<std::string, std::string>> want = {
      {"user", "fix it"}, {"assistant", "on it"}, {"assistant", "done"}};
  // The transcript follows turn_index 0, 1, 2, not insert order, and yields (speaker, text) pairs.
  EXPECT_EQ(*transcript, want);
  EXPECT_TRUE(store->session_transcript(10)->empty());
  // An empty embedding is stored as a zero-length blob, not as NULL.
  EXPECT_EQ(query_one(*store, "SELECT typeof(embedding) || length(embedding) FROM session_logs WHERE id = 't2'"),
            "blob0");
  // The floats 1.0 and -2.5 are stored as four bytes each, little-endian, in order.
  EXPECT_EQ(query_one(*store, "SELECT hex(embedding) FROM session_logs WHERE id = 't0'"), "0000803F000020C0");
  // A turn with no embedding stores SQL NULL.
  EXPECT_EQ(query_one(*store, "SELECT typeof(embedding) FROM session_logs WHERE id = 't1'"), "null");
  EXPECT_EQ(query_one(*store, "SELECT task_tag FROM session_logs WHERE id = 't0'"), "bug");
}

}  // namespace
}  // namespace quorvane::store
