/*
 * Tests the fact calls on an in-memory store, with FixedNow pinning the clock so created_at and
 * updated_at can be compared exactly. They cover clamping, refresh and revival of one (key, value,
 * scope) row, the search tokens it is indexed under, and the ordering, scope filter and limit of
 * latest_facts.
 */
#include <gtest/gtest.h>

#include "core/store/store.h"
#include "core/util/clock.h"
#include "tests/support/fixed_now.h"
#include "tests/support/store_fixture.h"

namespace quorvane::store {
namespace {

using test::query_one;

TEST(Facts, UpsertRefreshesRevivesAndClamps) {
  auto store = CausalStore::open_in_memory();
  ASSERT_TRUE(store.ok());
  test::FixedNow now(1000);
  auto id = store->upsert_fact("editor", "Helix", "user", "agent", 1.7);
  ASSERT_TRUE(id.ok()) << id.error().what();
  // 1.7 is stored as 1.0 after clamping.
  EXPECT_EQ(query_one(*store, "SELECT confidence FROM agent_facts"), "1.0");

  now.set(2000);
  EXPECT_EQ(*store->upsert_fact("editor", "Helix", "user", "distill", -0.2), *id);
  // Recording the same triple again keeps created_at 1000, moves updated_at to 2000 and overwrites
  // confidence (-0.2 clamped to 0.0) and source.
  EXPECT_EQ(query_one(*store, "SELECT created_at || '/' || updated_at || '/' || confidence || '/' || source "
                              "FROM agent_facts"),
            "1000/2000/0.0/distill");

  EXPECT_TRUE(*store->invalidate_fact(*id));
  // The second call finds no live row, and id + 50 matches no row at all.
  EXPECT_FALSE(*store->invalidate_fact(*id));
  EXPECT_FALSE(*store->invalidate_fact(*id + 50));
  EXPECT_TRUE(store->latest_facts(std::nullopt, 10)->empty());
  // Recording the retired triple again reuses its id and clears valid_to.
  EXPECT_EQ(*store->upsert_fact("editor", "Helix", "user", "agent", 0.5), *id);  // revived
  EXPECT_EQ(query_one(*store, "SELECT COALESCE(valid_to, 'live') FROM agent_facts"), "live");

  // The same key and value under another scope is a separate row with its own id.
  auto other = store->upsert_fact("editor", "Helix", "agent", "agent", 0.5);
  EXPECT_NE(*other, *id);

  auto bad = store->upsert_fact("k", "v", "global", "agent", 0.5);
  ASSERT_FALSE(bad.ok());
  // The "global" scope is refused by the schema's CHECK constraint, and SQLite's message reaches
  // the error text.
  EXPECT_NE(bad.error().what().find("CHECK constraint failed"), std::string::npos);
}

TEST(Facts, UpsertIndexesKeyAndValueUnderTheFactId) {
  auto store = CausalStore::open_in_memory();
  ASSERT_TRUE(store.ok());
  auto id = store->upsert_fact("cache", "cache layer uses Redis", "user", "agent", 0.8);
  ASSERT_TRUE(id.ok());
  // "cache" appears in both key and value but is indexed once, and "Redis" is lowercased.
  EXPECT_EQ(query_one(*store, "SELECT group_concat(token, ' ') FROM (SELECT token FROM bm25_index WHERE chunk_id = "
                              "'fact:" + std::to_string(*id) + "' ORDER BY token)"),
            "cache layer redis uses");
}

TEST(Facts, LatestFactsFilterByScopeAndLimit) {
  auto store = CausalStore::open_in_memory();
  ASSERT_TRUE(store.ok());
  {
    test::FixedNow now(100);
    for (int i = 0; i < 3; ++i) {
      now.set(100 + i);
      // Only i = 1 goes to scope "agent", at clock 101; the others are "user" at 100 and 102.
      ASSERT_TRUE(store->upsert_fact("k", "v" + std::to_string(i), i == 1 ? "agent" : "user", "agent", 0.5).ok());
    }
  }
  auto all = store->latest_facts(std::nullopt, 10);
  ASSERT_EQ(all->size(), 3u);
  // Newest updated_at first: v2 (102) leads and v0 (100) comes last.
  EXPECT_EQ((*all)[0].value, "v2");
  EXPECT_EQ((*all)[2].value, "v0");
  auto agent = store->latest_facts(std::string("agent"), 10);
  ASSERT_EQ(agent->size(), 1u);
  EXPECT_EQ((*agent)[0].value, "v1");
  EXPECT_EQ((*agent)[0].created_at, 101);
  EXPECT_TRUE(store->latest_facts(std::nullopt, 0)->empty());
}

}  // namespace
}  // namespace quorvane::store
