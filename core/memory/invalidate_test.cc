/*
 * These tests exercise invalidate_pattern and invalidate_decision against real stores. They check
 * the reply texts, that a closed row keeps its valid_to in the database, and that only the closed
 * row's own link is switched off in a built graph. They also check that the graph generation bumps
 * once per patch, that no rebuild is needed after a refresh, and how followers of a closed
 * decision are listed. Other engines sharing a file database, and engines created afresh, must
 * agree after a refresh.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/hippocampus/relation.h"
#include "core/memory/causal_test_util.h"
#include "core/memory/engine.h"
#include "tests/support/store_fixture.h"
#include "tests/support/temp_dir.h"

namespace quorvane::memory {
namespace {

using test::Decision;
using test::enabled_links;
using test::exec_sql;
using test::in_memory_store;
using test::query_one;
using test::record;

// `end` is spliced straight into the SQL and is used only with the column names from_id and to_id.
std::string chunk_of(const store::CausalStore& s, std::int64_t edge, const char* end) {
  return query_one(s, fmt::format("SELECT {} FROM causal_edges WHERE id = {}", end, edge));
}

TEST(InvalidatePattern, SucceedsOnceThenSaysItWasAlreadyInvalidated) {
  auto s = in_memory_store();
  // A record given only two texts is stored with relation "caused", as the reply texts show.
  const std::int64_t e1 = record(s, {"retry the flaky job", "the build went green"});
  const std::int64_t e2 = record(s, {"rerun the flaky job", "the build went green again"});
  const std::string d1 = chunk_of(s, e1, "from_id"), d2 = chunk_of(s, e2, "from_id");
  // The pattern joins the two decision chunks directly, not the edges.
  auto meta = s.upsert_meta_edge(d1, d2, "similar_to", "retrying flaky jobs", 0.8, std::nullopt, std::nullopt,
                                 std::nullopt);
  ASSERT_TRUE(meta.ok());
  auto engine = MemoryEngine::create(s, "core");
  EXPECT_EQ(engine->invalidate_pattern({.edge_id = *meta, .reason = "coincidence"}),
            fmt::format("✅ Invalidated pattern edge #{}: \"retry the flaky job\" --[similar_to]--> \"rerun the flaky "
                        "job\" (reason: coincidence). It will no longer appear in search_patterns or spreading "
                        "activation, but is kept for audit.",
                        *meta));
  EXPECT_EQ(engine->invalidate_pattern({.edge_id = *meta}),
            fmt::format("❌ Pattern edge #{} was already invalidated: \"retry the flaky job\" --[similar_to]--> "
                        "\"rerun the flaky job\"",
                        *meta));
  EXPECT_EQ(engine->invalidate_pattern({.edge_id = 9999}), "❌ Pattern edge #9999 not found.");
  // A non-empty valid_to shows the row was kept and closed, not deleted.
  EXPECT_NE(query_one(s, fmt::format("SELECT valid_to FROM meta_causal_edges WHERE id = {}", *meta)), "");
  // No graph was built: nothing to patch, no generation bump.
  EXPECT_EQ(engine->graph_cache().graph_generation(), 0u);

  // A pattern whose decision chunk is gone is not found.
  auto orphan = s.upsert_meta_edge(d1, "d-gone", "repeated", "x", 0.5, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(orphan.ok());
  // The row exists, but its text lookup fails on the missing chunk, so it reports "not found"
  // rather than invalidating it.
  EXPECT_EQ(engine->invalidate_pattern({.edge_id = *orphan}), fmt::format("❌ Pattern edge #{} not found.", *orphan));
}

TEST(InvalidatePattern, SwitchesOffTheMetaLinkOnlyInOneDirection) {
  auto s = in_memory_store();
  // The two decisions are also linked by a causal edge, in the same direction.
  const std::int64_t e1 = record(s, {"cache the api responses", "stale data reached users"});
  const std::int64_t e2 = record(s, {"stale data reached users", "cache the api responses"});
  const std::string a = chunk_of(s, e1, "from_id"), b = chunk_of(s, e2, "from_id");
  auto forward = s.upsert_meta_edge(a, b, "contradicts", "p", 0.8, std::nullopt, std::nullopt, std::nullopt);
  auto backward = s.upsert_meta_edge(b, a, "contradicts", "p", 0.8, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(forward.ok() && backward.ok());
  auto engine = MemoryEngine::create(s, "core");
  // The graph must be built first. Otherwise there is nothing to patch and the generation stays at
  // 0.
  engine->graph_cache().ensure_graph_built();
  ASSERT_EQ(enabled_links(*engine, a, b, hippocampus::kMeta), 1);
  ASSERT_EQ(enabled_links(*engine, a, b, hippocampus::kCaused), 1);
  const auto generation = engine->graph_cache().graph_generation();
  EXPECT_EQ(engine->invalidate_pattern({.edge_id = *forward}).rfind("✅ Invalidated pattern edge", 0), 0u);
  // One patch raises the generation by exactly one.
  EXPECT_EQ(engine->graph_cache().graph_generation(), generation + 1);
  EXPECT_EQ(enabled_links(*engine, a, b, hippocampus::kMeta), 0);
  EXPECT_EQ(enabled_links(*engine, a, b, hippocampus::kCaused), 1);  // the causal link stays
  // Only the a→b pattern was closed, so the b→a meta link is still enabled.
  EXPECT_EQ(enabled_links(*engine, b, a, hippocampus::kMeta), 1);    // the other direction stays
}

TEST(InvalidateDecision, WarnsOfFollowersAndKeepsThemLive) {
  auto s = in_memory_store();
  // The root gets id 1, and the seven followers get ids 2 through 8.
  const std::int64_t root =
      record(s, {"use a monorepo for every service and every library we own", "builds got slower"});
  for (int i = 0; i < 7; ++i) {
    // Follower texts longer than 50 characters are cut and end with "…" in the warning.
    Decision d{fmt::format("follower decision {} that takes its lead from the monorepo choice made earlier", i),
               fmt::format("follower outcome {}", i)};
    d.influenced_by = std::vector<std::int64_t>{root};
    // Seven followers exceed the five shown, hence "(+2 more)".
    record(s, d);
  }
  auto engine = MemoryEngine::create(s, "core");
  const std::string text = engine->invalidate_decision({.edge_id = root});
  EXPECT_EQ(text,
            fmt::format("✅ Invalidated edge #{}: \"use a monorepo for every service and every library we own\" "
                        "→(caused)→ \"builds got slower\". It will no longer appear in search/trace results, but is "
                        "kept for audit.\n⚠️ This edge influenced 7 later decision(s): "
                        "#2 \"follower decision 0 that takes its lead from the …\" → \"follower outcome 0\", "
                        "#3 \"follower decision 1 that takes its lead from the …\" → \"follower outcome 1\", "
                        "#4 \"follower decision 2 that takes its lead from the …\" → \"follower outcome 2\", "
                        "#5 \"follower decision 3 that takes its lead from the …\" → \"follower outcome 3\", "
                        "#6 \"follower decision 4 that takes its lead from the …\" → \"follower outcome 4\" "
                        "(+2 more) — consider reviewing them.",
                        root));
  // There are eight rows and only the root is closed, so the seven followers stay live.
  EXPECT_EQ(query_one(s, "SELECT COUNT(*) FROM causal_edges WHERE valid_to IS NULL"), "7");
  // The already-invalidated check comes before anything else, so the reason is never used here.
  EXPECT_EQ(
      engine->invalidate_decision({.edge_id = root, .reason = ""})
          .rfind(fmt::format("❌ Edge #{} was already invalidated: \"use a monorepo for every service and every library "
                             "we own\" →(caused)→ \"builds got slower\"",
                             root),
                 0),
      0u);
  EXPECT_EQ(engine->invalidate_decision({.edge_id = 4242}), "❌ Edge #4242 not found.");
  // An empty reason counts as given; an invalidated follower is not listed.
  exec_sql(s, "UPDATE causal_edges SET valid_to = 1 WHERE id >= 3");
  const std::int64_t other = record(s, {"another root", "another result"});
  Decision f{"lone follower", "lone result"};
  f.influenced_by = std::vector<std::int64_t>{other};
  record(s, f);
  // An empty reason is still printed, as "(reason: )". The reply has no follower warning.
  EXPECT_EQ(engine->invalidate_decision({.edge_id = 2, .reason = ""}),
            "✅ Invalidated edge #2: \"follower decision 0 that takes its lead from the monorepo choice made "
            "earlier\" →(caused)→ \"follower outcome 0\" (reason: ). It will no longer appear in search/trace "
            "results, but is kept for audit.");
}

// Two live edges between the same two texts: invalidating one leaves the
// other's link in the live graph, before and after the graph catches up
// with the database.
void expect_sibling_survives(const store::CausalStore& s, bool file_store) {
  // These two rows join the same decision and outcome with different relations, so they map to
  // different link kinds.
  const std::int64_t caused = record(s, {"turn on query caching", "reports load quickly", "caused", 0.9});
  const std::int64_t enabled = record(s, {"turn on query caching", "reports load quickly", "enabled", 0.7});
  const std::int64_t alone = record(s, {"shard the reports table", "exports slowed down", "caused", 0.9});
  const std::string d = chunk_of(s, caused, "from_id"), o = chunk_of(s, caused, "to_id");
  ASSERT_EQ(d, chunk_of(s, enabled, "from_id"));
  auto engine = MemoryEngine::create(s, "core");
  // The graph is built once here; builds records how many builds that took.
  engine->graph_cache().refresh_graph();
  ASSERT_EQ(enabled_links(*engine, d, o, hippocampus::kCaused), 1);
  const auto builds = engine->graph_cache().graph_builds();

  ASSERT_EQ(engine->invalidate_decision({.edge_id = caused}).rfind("✅", 0), 0u);
  ASSERT_EQ(engine->invalidate_decision({.edge_id = alone}).rfind("✅", 0), 0u);
  // Round 0 checks the patched graph at once. Round 1 checks it again after a refresh has read the
  // database.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "at once" : "after a refresh");
    EXPECT_EQ(enabled_links(*engine, d, o, hippocampus::kCaused), 0);
    EXPECT_EQ(enabled_links(*engine, d, o, hippocampus::kEnabled), 1);
    auto sibling = engine->hippocampus_recall({.query = "turn on query caching", .limit = 5});
    ASSERT_TRUE(sibling.has_value());
    EXPECT_NE(sibling->find("reports load quickly"), std::string::npos) << *sibling;
    auto gone = engine->hippocampus_recall({.query = "shard the reports table", .limit = 5});
    // Recall may return nothing at all, which also passes.
    EXPECT_TRUE(!gone || gone->find("exports slowed down") == std::string::npos) << *gone;
    auto recalled = engine->unified_recall("query caching reports", std::nullopt, std::nullopt, 10);
    // Unified recall must never return the closed edge.
    for (const auto& hit : recalled.edges) EXPECT_NE(hit.edge.id, caused);
    engine->graph_cache().refresh_graph();  // catches up with the writes (file databases)
  }
  // Neither refresh rebuilt the graph; both only caught up.
  EXPECT_EQ(engine->graph_cache().graph_builds(), builds);  // no rebuild was needed
  (void)file_store;
}

TEST(InvalidateDecision, OnlyTheEdgesOwnLinkLeavesTheLiveGraph) {
  auto s = in_memory_store();
  expect_sibling_survives(s, false);
}

// This repeats the check with a file database, where a refresh reads writes from the shared file.
TEST(InvalidateDecision, OnlyTheEdgesOwnLinkLeavesTheLiveGraphOfAFileDatabase) {
  test::TempDir dir;
  auto s = store::CausalStore::open(dir.file("m.db"));
  ASSERT_TRUE(s.ok());
  expect_sibling_survives(*s, true);
}

// The ends of a retired edge that no live edge keeps leave hippocampus
// recall at once in the invalidating engine, in an engine that catches up
// with the database, and in one that loads it afresh; a decision that a
// live edge still starts from stays, with that edge's outcome.
TEST(InvalidateDecision, TheRetiredPairLeavesHippocampusRecall) {
  test::TempDir dir;
  auto s = store::CausalStore::open(dir.file("m.db"));
  ASSERT_TRUE(s.ok());
  // This is the only edge from the redis-cluster decision to "checkout latency halved", so nothing
  // keeps that pair linked.
  const std::int64_t retired = record(*s, {"move sessions to a redis cluster", "checkout latency halved", "caused", 0.9});
  record(*s, {"move sessions to a redis cluster", "redis memory grew", "caused", 0.8});
  record(*s, {"move sessions to memcached", "checkout latency improved a little", "caused", 0.8});
  auto engine = MemoryEngine::create(*s, "core");
  // This engine shares the store but never invalidates anything itself.
  auto other = MemoryEngine::create(*s, "core");
  engine->graph_cache().refresh_graph();
  other->graph_cache().refresh_graph();
  auto recall = [](MemoryEngine& e, const char* query, std::uint8_t direction) {
    return e.hippocampus_recall({.query = query, .direction = direction, .limit = 10}).value_or("");
  };
  ASSERT_NE(recall(*engine, "redis cluster", hippocampus::kForward).find("checkout latency halved"),
            std::string::npos);
  ASSERT_EQ(engine->invalidate_decision({.edge_id = retired}).rfind("✅", 0), 0u);

  // This engine is created after the write and loads the already-closed row.
  auto fresh = MemoryEngine::create(*s, "core");
  fresh->graph_cache().refresh_graph();
  // After a refresh, all three engines must agree. The decision stays, through its live "redis
  // memory grew" edge, and only the retired outcome disappears.
  for (auto* e : {engine.get(), other.get(), fresh.get()}) {
    e->graph_cache().refresh_graph();
    const std::string forward = recall(*e, "redis cluster", hippocampus::kForward);
    EXPECT_NE(forward.find("move sessions to a redis cluster"), std::string::npos) << forward;
    EXPECT_NE(forward.find("redis memory grew"), std::string::npos) << forward;
    EXPECT_EQ(forward.find("checkout latency halved"), std::string::npos) << forward;
    // Reverse recall from the outcome side still finds the memcached outcome but not the retired
    // one.
    const std::string reverse = recall(*e, "checkout latency", hippocampus::kReverse);
    EXPECT_NE(reverse.find("checkout latency improved a little"), std::string::npos) << reverse;
    EXPECT_EQ(reverse.find("checkout latency halved"), std::string::npos) << reverse;
  }
}

TEST(InvalidateDecision, BeforeAnyGraphOnlyTheStoreChanges) {
  auto s = in_memory_store();
  const std::int64_t id = record(s, {"a", "b"});
  auto engine = MemoryEngine::create(s, "core");
  // The first recorded edge has id 1.
  EXPECT_EQ(engine->invalidate_decision({.edge_id = id, .reason = "wrong"}),
            "✅ Invalidated edge #1: \"a\" →(caused)→ \"b\" (reason: wrong). It will no longer appear in "
            "search/trace results, but is kept for audit.");
  // No graph was ever built, so none is created and the generation stays at 0.
  EXPECT_EQ(engine->graph_cache().graph_generation(), 0u);
  EXPECT_FALSE(engine->graph_cache().graph_present());
}

}  // namespace
}  // namespace quorvane::memory
