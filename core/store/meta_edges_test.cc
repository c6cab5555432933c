/*
 * Tests the meta-edge, superseded-pair and maintenance writes of CausalStore against an in-memory
 * store. A FixedNow pins the store's clock at 100, and tests move it with set(). SetUp gives every
 * test decision chunks a, b and c, each hanging from one edge: edge 1 is live under tag t1, edge 2
 * was closed at 5 under tag t2, and edge 3 has no tag. Tests add meta edges between those chunks
 * through the upsert helper and read their columns back raw through row. Expected ids follow
 * insertion order, and time-stamped columns read whatever set() last gave.
 */
#include <gtest/gtest.h>

#include "core/store/store.h"
#include "core/util/clock.h"
#include "tests/support/fixed_now.h"
#include "tests/support/store_fixture.h"

namespace quorvane::store {
namespace {

using test::exec_sql;
using test::insert_edge;
using test::query_one;

class MetaEdges : public ::testing::Test {
 protected:
  // The store and clock live in optionals so that SetUp can build them after the fixture is
  // constructed.
  void SetUp() override {
    auto s = CausalStore::open_in_memory();
    ASSERT_TRUE(s.ok());
    store_.emplace(std::move(*s));
    // The clock starts at 100, so discovered_at and valid_from of rows written before any set()
    // read 100.
    now_.emplace(100);
    // Decision chunks a, b, c hang from edges of tags t1 (live) and t2 (closed).
    insert_edge(*store_, {.from_id = "a", .from_text = "Use Redis for sessions", .to_id = "oa", .to_text = "ok",
                          .task_tag = "t1"});
    insert_edge(*store_, {.from_id = "b", .from_text = "use memcached", .to_id = "ob", .to_text = "ok",
                          .task_tag = "t2", .valid_to = 5});
    insert_edge(*store_, {.from_id = "c", .from_text = "cut costs by 50 percent", .to_id = "oc", .to_text = "ok"});
  }

  // Wraps upsert_meta_edge with defaults (relation similar_to, pattern p, no strata or flags). A
  // failure is recorded as a non-fatal expectation and returns -1, so later comparisons against
  // real ids fail instead of crashing.
  std::int64_t upsert(std::string_view from, std::string_view to, double confidence,
                      std::optional<std::vector<std::string>> strata = {}, std::optional<bool> confounded = {},
                      std::optional<bool> simpson = {}, std::string_view relation = "similar_to",
                      std::string_view pattern = "p") {
    auto id = store_->upsert_meta_edge(from, to, relation, pattern, confidence, strata, confounded, simpson);
    EXPECT_TRUE(id.ok()) << (id.ok() ? "" : id.error().what());
    return id.ok() ? *id : -1;
  }
  // Renders one meta edge as
  // confidence|pattern|discovered_at|valid_from|strata_count|strata|confounded|simpson, with NULL
  // columns spelled NULL so that a cleared column differs from an empty one.
  std::string row(std::int64_t id) {
    return query_one(*store_, "SELECT confidence || '|' || pattern || '|' || discovered_at || '|' || valid_from || "
                              "'|' || COALESCE(strata_count, 'NULL') || '|' || COALESCE(strata, 'NULL') || '|' || "
                              "COALESCE(confounded, 'NULL') || '|' || COALESCE(simpson, 'NULL') "
                              "FROM meta_causal_edges WHERE id = " +
                                  std::to_string(id));
  }

  std::optional<CausalStore> store_;
  std::optional<test::FixedNow> now_;
};

TEST_F(MetaEdges, UpsertRefreshesTheLiveTwinOnly) {
  // Strata are stored as a JSON array with the inner quotes escaped, strata_count is 2, and the
  // two booleans come back as 1 and 0.
  const auto id = upsert("a", "b", 0.5, std::vector<std::string>{"t1", "say \"hi\""}, true, false);
  EXPECT_EQ(row(id), "0.5|p|100|100|2|[\"t1\",\"say \\\"hi\\\"\"]|1|0");
  now_->set(200);
  // The same from, to and relation on a live row return the same id and rewrite every listed
  // column, nullopt ones included, while valid_from keeps the first write's 100.
  auto again = store_->upsert_meta_edge("a", "b", "similar_to", "q", 0.9, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, id);
  EXPECT_EQ(row(id), "0.9|q|200|100|NULL|NULL|NULL|NULL");  // every listed column overwritten
  // An empty strata vector stores count 0, unlike nullopt's NULL; the first 16 characters cover
  // confidence through strata_count.
  EXPECT_EQ(row(upsert("a", "b", 0.4, std::vector<std::string>{})).substr(0, 16), "0.4|p|200|100|0|");

  EXPECT_NE(upsert("b", "a", 0.5), id);                                         // direction matters
  EXPECT_NE(upsert("a", "b", 0.5, {}, {}, {}, "refines"), id);                  // so does the relation
  // Closing reports true once; a second close of the same row reports false.
  ASSERT_TRUE(*store_->invalidate_meta_edge(id));
  EXPECT_FALSE(*store_->invalidate_meta_edge(id));
  EXPECT_NE(upsert("a", "b", 0.5), id);                                         // closed: a new row
  // The four rows are the refreshed a→b, b→a, the refines a→b, and the new a→b written after
  // closing.
  EXPECT_EQ(query_one(*store_, "SELECT COUNT(*) FROM meta_causal_edges"), "4");

  // Relation "caused" is refused, whereas similar_to, refines and contradicts are accepted in
  // these tests.
  auto bad = store_->upsert_meta_edge("a", "b", "caused", "p", 0.5, std::nullopt, std::nullopt, std::nullopt);
  EXPECT_FALSE(bad.ok());
  // A strata entry that cannot be encoded fails the upsert, with an error text that starts with
  // "strata encode: ".
  auto encode = store_->upsert_meta_edge("a", "b", "similar_to", "p", 0.5, std::vector<std::string>{"\xff"},
                                         std::nullopt, std::nullopt);
  ASSERT_FALSE(encode.ok());
  EXPECT_EQ(encode.error().what().rfind("strata encode: ", 0), 0u);
}

TEST_F(MetaEdges, SearchFiltersByTextAndTaskTag) {
  const auto ab = upsert("a", "b", 0.9, std::vector<std::string>{"t1"}, false, true);
  const auto bc = upsert("b", "c", 0.5, {}, {}, {}, "contradicts", "halve the bill");
  const auto ca = upsert("c", "a", 0.7);
  upsert("a", "gone", 0.99);  // end chunk missing: never listed
  upsert("c", "b", 0.1);
  // b→a is written and then closed, so searches must leave it out despite its high confidence.
  ASSERT_TRUE(*store_->invalidate_meta_edge(upsert("b", "a", 0.95)));

  auto ids = [](const Result<std::vector<MetaEdge>>& r) {
    std::vector<std::int64_t> out;
    for (const auto& m : *r) out.push_back(m.id);
    return out;
  };
  // With no filters, live meta edges come by descending confidence: ab 0.9, ca 0.7 and bc 0.5 fill
  // the limit of 3 ahead of cb 0.1. The 0.99 edge to the missing chunk and the closed 0.95 edge
  // are absent.
  auto top = store_->search_meta_edges(std::nullopt, std::nullopt, 3);
  ASSERT_TRUE(top.ok()) << top.error().what();
  EXPECT_EQ(ids(top), (std::vector<std::int64_t>{ab, ca, bc}));
  const MetaEdge& m = (*top)[0];
  EXPECT_EQ(m.from_text, "Use Redis for sessions");
  // to_text is chunk b's text, which is the from-side text of b's own causal edge, not an outcome.
  EXPECT_EQ(m.to_text, "use memcached");
  EXPECT_EQ(m.strata, "[\"t1\"]");
  EXPECT_EQ(m.strata_count, 1);
  EXPECT_EQ(m.confounded, false);
  EXPECT_EQ(m.simpson, true);
  EXPECT_EQ(m.discovered_at, 100);
  EXPECT_FALSE(m.valid_to.has_value());

  // Text search ignores case and looks at both ends: "redis" finds chunk a in ab (from side) and
  // in ca (to side).
  EXPECT_EQ(ids(store_->search_meta_edges(std::string("redis"), std::nullopt, 10)), (std::vector<std::int64_t>{ab, ca}));
  // "50%" matches c's "50 percent", so all three live edges touching c come back: bc, ca and cb.
  EXPECT_EQ(ids(store_->search_meta_edges(std::string("50%"), std::nullopt, 10)).size(), 3u);  // % is a wildcard
  // The pattern is searched too: "BILL" hits only bc's pattern "halve the bill".
  EXPECT_EQ(ids(store_->search_meta_edges(std::string("BILL"), std::nullopt, 10)), (std::vector<std::int64_t>{bc}));
  // Tag t2 names chunk b through a closed edge: still a match, at either end.
  EXPECT_EQ(ids(store_->search_meta_edges(std::nullopt, std::string("t2"), 10)).size(), 3u);
  // The two filters combine: of the t2 matches ab, bc and cb, only ab also touches a Redis chunk.
  EXPECT_EQ(ids(store_->search_meta_edges(std::string("redis"), std::string("t2"), 10)),
            (std::vector<std::int64_t>{ab}));
}

TEST_F(MetaEdges, SupersededPairsShareTheDecisionChunk) {
  // Removes SetUp's edges so that only the three below share decision chunk a. Chunk a keeps its
  // SetUp text, which is why the decisions read "Use Redis for sessions" and not "x".
  exec_sql(*store_, "DELETE FROM causal_edges");
  auto e = [&](const std::string& to, const std::string& text, std::int64_t t) {
    return insert_edge(*store_, {.from_id = "a", .from_text = "x", .to_id = to, .to_text = text, .event_time = t});
  };
  // Event times 10, 30 and 20 order the edges e1 < e3 < e2, so each of the three pairs has an
  // older and a newer edge: three pairs.
  const auto e1 = e("o1", "first", 10), e2 = e("o2", "second", 30), e3 = e("o3", "third", 20);
  auto pairs = store_->superseded_pairs(10);
  ASSERT_TRUE(pairs.ok()) << pairs.error().what();
  std::vector<std::pair<std::int64_t, std::int64_t>> got;
  for (const auto& p : *pairs) got.emplace_back(p.old_edge_id, p.new_edge_id);
  // Newest new edge by event time first: e2 (30), then e3 (20).
  EXPECT_EQ(got[0], std::make_pair(e1, e2));
  EXPECT_EQ(got.size(), 3u);
  EXPECT_EQ((*pairs)[0].old_decision, "Use Redis for sessions");
  EXPECT_EQ((*pairs)[0].new_decision, "Use Redis for sessions");
  EXPECT_EQ((*pairs)[0].new_outcome, "second");

  // With o2's text now equal to o1's, the pair (e1, e2) is dropped, leaving two pairs; on the next
  // line the argument caps the count at 1.
  exec_sql(*store_, "UPDATE chunks SET text = 'first' WHERE id = 'o2'");  // e2 repeats e1's outcome
  EXPECT_EQ(store_->superseded_pairs(10)->size(), 2u);
  EXPECT_EQ(store_->superseded_pairs(1)->size(), 1u);
  ASSERT_TRUE(*store_->invalidate_edge(e3));
  // Closing e3 leaves only e1 and e2, whose outcomes now match, so nothing is listed.
  EXPECT_TRUE(store_->superseded_pairs(10)->empty());
}

TEST_F(MetaEdges, MaintenanceWrites) {
  const std::int64_t e = 1;
  // invalidate_edge stamps valid_to from the clock: 300 here, which is kept when the call at 400
  // finds the edge already closed.
  now_->set(300);
  EXPECT_TRUE(*store_->invalidate_edge(e));
  now_->set(400);
  EXPECT_FALSE(*store_->invalidate_edge(e));  // already closed: unchanged
  EXPECT_FALSE(*store_->invalidate_edge(999));
  // The close sets valid_to only; superseded_by stays NULL, rendered as "-".
  EXPECT_EQ(query_one(*store_, "SELECT valid_to || '|' || COALESCE(superseded_by, '-') FROM causal_edges WHERE id = 1"),
            "300|-");

  ASSERT_TRUE(store_->set_bias_flag(2, "skew").ok());  // closed edges get flagged too
  // Flags overwrite: the later "repeat" replaces "skew".
  ASSERT_TRUE(store_->set_bias_flag(2, "repeat").ok());
  // A missing id is not an error for set_bias_flag, whereas invalidate_edge reports it as false.
  ASSERT_TRUE(store_->set_bias_flag(999, "x").ok());
  EXPECT_EQ(query_one(*store_, "SELECT bias_flag FROM causal_edges WHERE id = 2"), "repeat");

  for (int turn = 0; turn < 2; ++turn) {
    ASSERT_TRUE(store_->insert_session_turn({.id = "s7-" + std::to_string(turn), .session_id = 7,
                                             .turn_index = turn, .speaker = "user", .text = "hi", .event_time = 1})
                    .ok());
  }
  // The first call stamps both turns of session 7 at 100; the call at 500 rewrites both stamps,
  // not only unset ones.
  ASSERT_TRUE(store_->mark_session_distilled(7).ok());
  now_->set(500);
  ASSERT_TRUE(store_->mark_session_distilled(7).ok());  // time moves forward
  EXPECT_EQ(query_one(*store_, "SELECT group_concat(distilled_at) FROM session_logs"), "500,500");
}

}  // namespace
}  // namespace quorvane::store
