/*
 * Tests the edge reads against an in-memory store filled through the fixture's insert_edge. They
 * cover which texts parse_influenced_by accepts, how get_edge and live_edges map rows and report
 * type errors, how recent_edges shortens texts and applies its limit, and how influenced_decisions
 * finds citing edges. Some cases write raw SQL to build rows the normal writers would not produce,
 * such as an edge with a missing chunk or text in a time column.
 */
#include <gtest/gtest.h>

#include "core/store/rows.h"
#include "core/store/store.h"
#include "tests/support/store_fixture.h"

namespace quorvane::store {
namespace {

using test::EdgeSpec;
using test::insert_edge;

TEST(Edges, ParseInfluencedByAcceptsOnlyArraysOfIntegers) {
  using V = std::vector<std::int64_t>;
  // Only a JSON array of plain integers in the signed 64-bit range parses, with whitespace allowed
  // around it and duplicates kept. One past the largest value, fractions, exponents, strings,
  // nesting, leading zeros, null, trailing commas or text, and an empty string all give nullopt.
  const std::pair<const char*, std::optional<V>> cases[] = {
      {"[12, 45]", V{12, 45}},
      {"[]", V{}},
      {" \t[ ]\r\n", V{}},
      {"[-3]", V{-3}},
      {"[5,5]", V{5, 5}},
      {"[9223372036854775807]", V{9223372036854775807}},
      {"[9223372036854775808]", std::nullopt},
      {"[1.5]", std::nullopt},
      {"[1e3]", std::nullopt},
      {"[\"7\"]", std::nullopt},
      {"7", std::nullopt},
      {"[1,]", std::nullopt},
      {"[1] x", std::nullopt},
      {"[[1]]", std::nullopt},
      {"", std::nullopt},
      {"[01]", std::nullopt},
      {"[null]", std::nullopt},
      {"[1", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_influenced_by(text), want) << text;
}

TEST(Edges, GetEdgeReadsLiveAndClosedEdgesAndMissingIsAbsent) {
  auto store = CausalStore::open_in_memory();
  ASSERT_TRUE(store.ok());
  // valid_to 99 closes the edge, yet get_edge still returns it with every stored field, including
  // the influence list parsed into ids.
  const auto id = insert_edge(*store, {.from_id = "d1", .from_text = "use redis", .to_id = "o1", .to_text = "fast",
                                       .confidence = 0.75, .task_tag = "cache", .valid_to = 99,
                                       .outcome_polarity = "positive", .influenced_by = "[3, 4]"});
  auto edge = store->get_edge(id);
  ASSERT_TRUE(edge.ok()) << edge.error().what();
  ASSERT_TRUE(edge->has_value());
  const CausalEdge& e = **edge;
  EXPECT_EQ(e.from_id, "d1");
  EXPECT_EQ(e.from_text, "use redis");
  EXPECT_EQ(e.to_text, "fast");
  EXPECT_EQ(e.confidence, 0.75);
  EXPECT_EQ(e.task_tag, "cache");
  EXPECT_EQ(e.valid_to, 99);
  EXPECT_EQ(e.outcome_polarity, "positive");
  EXPECT_EQ(e.influenced_by, (std::vector<std::int64_t>{3, 4}));
  // The spec does not set discovered_by, so this is the value the fixture writes.
  EXPECT_EQ(e.discovered_by, "test");

  auto missing = store->get_edge(id + 100);
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing->has_value());
}

TEST(Edges, ReadsUseInnerJoinsButCountsDoNot) {
  auto store = CausalStore::open_in_memory();
  ASSERT_TRUE(store.ok());
  EXPECT_TRUE(store->live_edges()->empty());
  EXPECT_EQ(*store->count_edges(), 0);
  insert_edge(*store, {.from_id = "d1", .from_text = "a", .to_id = "o1", .to_text = "b"});
  // Chunks d1, o1, d2 and o2 now exist; the raw insert below adds an edge but no chunk.
  insert_edge(*store, {.from_id = "d2", .from_text = "c", .to_id = "o2", .to_text = "d", .valid_to = 5});
  // An edge whose outcome chunk is gone (possible only with foreign keys off).
  test::exec_sql(*store, "PRAGMA foreign_keys=OFF; INSERT INTO causal_edges (from_id, to_id, relation, "
                            "event_time, discovered_at) VALUES ('d1', 'nowhere', 'caused', 1, 1); "
                            "PRAGMA foreign_keys=ON;");
  auto live = store->live_edges();
  ASSERT_TRUE(live.ok());
  // Only the first edge survives: the second is closed, and the raw edge loses its outcome join.
  ASSERT_EQ(live->size(), 1u);
  EXPECT_EQ((*live)[0].from_id, "d1");
  // The counts join nothing, so they see all three edges and all four chunks.
  EXPECT_EQ(*store->count_edges(), 3);
  EXPECT_EQ(*store->count_chunks(), 4);
}

TEST(Edges, StrictRowMappingReportsTypeErrors) {
  auto store = CausalStore::open_in_memory();
  ASSERT_TRUE(store.ok());
  const auto id = insert_edge(*store, {.from_id = "d1", .from_text = "a", .to_id = "o1", .to_text = "b"});
  test::exec_sql(*store, "UPDATE causal_edges SET confidence = 1 WHERE id = " + std::to_string(id));
  EXPECT_EQ((*store->get_edge(id))->confidence, 1.0);  // an INTEGER reads as a real

  // A text in event_time cannot be mapped, and index 8 is where the full edge select puts that
  // column.
  test::exec_sql(*store, "UPDATE causal_edges SET event_time = 'soon' WHERE id = " + std::to_string(id));
  auto one = store->get_edge(id);
  ASSERT_FALSE(one.ok());
  EXPECT_EQ(one.error().what().rfind("Invalid column type Text at index: 8", 0), 0u) << one.error().what();
  auto all = store->live_edges();
  ASSERT_FALSE(all.ok());
  // live_edges reports the same error behind the "Query failed: " prefix that get_edge leaves off.
  EXPECT_EQ(all.error().what(), "Query failed: " + one.error().what());
}

TEST(Edges, RecentEdgesShortenByCharactersAndHonourLimits) {
  auto store = CausalStore::open_in_memory();
  ASSERT_TRUE(store.ok());
  std::string three_byte_81, three_byte_27;
  for (int i = 0; i < 81; ++i) three_byte_81 += "語";
  for (int i = 0; i < 27; ++i) three_byte_27 += "語";
  // 80 ASCII characters fit exactly and get no dots; 81 are cut to 80 plus "...".
  insert_edge(*store, {.from_id = "d1", .from_text = std::string(80, 'a'), .to_id = "o1",
                       .to_text = std::string(81, 'b'), .event_time = 10});
  // 81 three-byte characters are cut to 80 characters, which is 240 bytes. 27 of them make 81
  // bytes but only 27 characters, so they stay whole, which shows the cut counts characters and
  // not bytes.
  insert_edge(*store, {.from_id = "d2", .from_text = three_byte_81, .to_id = "o2", .to_text = three_byte_27,
                       .event_time = 20, .valid_to = 30});
  auto rows = store->recent_edges(10);
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].decision_id, "d2");  // newest first, closed edges included
  EXPECT_EQ((*rows)[0].decision_text, three_byte_81.substr(0, 80 * 3) + "...");
  EXPECT_EQ((*rows)[0].outcome_text, three_byte_27);
  EXPECT_EQ((*rows)[1].decision_text, std::string(80, 'a'));
  EXPECT_EQ((*rows)[1].outcome_text, std::string(80, 'b') + "...");
  // Limit 0 returns nothing, and -1 returns all rows.
  EXPECT_TRUE(store->recent_edges(0)->empty());
  EXPECT_EQ(store->recent_edges(-1)->size(), 2u);
}

TEST(Edges, InfluencedDecisionsListLiveCitingEdgesInIdOrder) {
  auto store = CausalStore::open_in_memory();
  ASSERT_TRUE(store.ok());
  auto edge = [&](const std::string& n, std::optional<std::string> infl, std::optional<std::int64_t> valid_to = {}) {
    return insert_edge(*store, {.from_id = "d" + n, .from_text = "dec " + n, .to_id = "o" + n,
                                .to_text = "out " + n, .valid_to = valid_to, .influenced_by = infl});
  };
  const auto a = edge("1", std::nullopt);
  // b cites a twice, along with an id that names no edge.
  const auto b = edge("2", "[" + std::to_string(a) + ", 999, " + std::to_string(a) + "]");
  edge("3", "[" + std::to_string(a) + "]", /*valid_to=*/7);  // closed: not listed
  edge("4", "not json at all");                               // malformed: ignored, not fatal
  const auto e = edge("5", "[" + std::to_string(a) + "]");
  auto rows = store->influenced_decisions(a);
  ASSERT_TRUE(rows.ok()) << rows.error().what();
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_EQ((*rows)[0].edge_id, b);  // cites a twice: listed twice
  EXPECT_EQ((*rows)[1].edge_id, b);
  EXPECT_EQ((*rows)[2].edge_id, e);
  EXPECT_EQ((*rows)[2].decision_text, "dec 5");
  // No edge cites b.
  EXPECT_TRUE(store->influenced_decisions(b)->empty());
}

}  // namespace
}  // namespace quorvane::store
