#include "core/hippocampus/graph_cache.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/support/store_fixture.h"

namespace quorvane::hippocampus {
namespace {

using test::insert_edge;
using test::query_one;

std::int64_t add_edge(const store::CausalStore& s, const std::string& n, const std::string& decision,
                      const std::string& outcome) {
  return insert_edge(s, {.from_id = "d" + n, .from_text = decision, .to_id = "o" + n, .to_text = outcome,
                         .confidence = 0.9});
}

// Under steady writes every load sees a write land in place; the loaded
// graph is installed all the same and caught up from its snapshot marks.
TEST(GraphCache, AWriteDuringALoadIsCaughtUpAndTheNewGraphInstalled) {
  auto store = store::CausalStore::open_in_memory();
  add_edge(*store, "1", "use redis", "fast");
  GraphCache cache(*store, "core");
  cache.ensure_graph_built();
  cache.record_cooccurrence(std::vector<std::string>{"d1", "o1"});
  int n = 1;
  // What the engine does for a decision: the row, then the write-through.
  cache.set_before_load_hook_for_testing([&] {
    const std::string id = std::to_string(++n);
    add_edge(*store, id, "decision " + id, "outcome " + id);
    cache.add_graph_edge(test::all_edges(*store).back());
    cache.note_write();
  });
  for (int round = 0; round < 3; ++round) {
    cache.note_write(GraphCache::GRAPH_REBUILD_WRITES);
    cache.maybe_rebuild_graph();
    cache.wait_for_background_rebuild();
    EXPECT_EQ(cache.graph_builds(), 2u + round);
    EXPECT_LT(cache.writes_since_build(), GraphCache::GRAPH_REBUILD_WRITES);  // no load at the next call
  }
  cache.set_before_load_hook_for_testing(nullptr);
  for (int i = 2; i <= n; ++i) {
    EXPECT_TRUE(cache.graph_has_node("d" + std::to_string(i)));
    EXPECT_TRUE(cache.graph_has_node("o" + std::to_string(i)));
  }
  EXPECT_EQ(cache.pending_cooccurrence_count(), 0u);  // every build flushes
  EXPECT_EQ(query_one(*store, "SELECT COUNT(*) FROM cooccurrence_edges"), "1");
}

TEST(GraphCache, CooccurrenceBufferPairsCapAndFlush) {
  auto store = store::CausalStore::open_in_memory();
  add_edge(*store, "1", "a", "b");
  add_edge(*store, "2", "c", "d");
  GraphCache cache(*store, "core");
  std::vector<std::string> fifty;
  for (int i = 0; i < 50; ++i) fifty.push_back("k" + std::to_string(i));
  cache.record_cooccurrence(fifty);
  EXPECT_EQ(cache.pending_cooccurrence_count(), 1225u);
  for (int i = 0; i < 3; ++i) cache.record_cooccurrence(fifty);
  EXPECT_EQ(cache.pending_cooccurrence_count(), 4000u);
  cache.flush_cooccurrence();  // none of these keys is a chunk: all skipped
  EXPECT_EQ(cache.pending_cooccurrence_count(), 0u);
  EXPECT_EQ(query_one(*store, "SELECT COUNT(*) FROM cooccurrence_edges"), "0");

  // Fact and scope keys, equal keys and a vanished chunk are skipped; the rest is written.
  cache.record_cooccurrence(std::vector<std::string>{"d1", "fact:3", "o1", "scope:user", "d1", "gone"});
  cache.flush_cooccurrence();
  EXPECT_EQ(query_one(*store, "SELECT group_concat(from_id || '>' || to_id || '=' || weight, ' ') FROM "
                              "(SELECT * FROM cooccurrence_edges ORDER BY from_id, to_id)"),
            "d1>o1=0.2 o1>d1=0.2");
  for (int i = 0; i < 17; ++i) {
    cache.record_cooccurrence(std::vector<std::string>{"d2", "o2"});
    cache.flush_cooccurrence();
    if (i == 1) {
      EXPECT_EQ(query_one(*store, "SELECT weight FROM cooccurrence_edges WHERE from_id = 'd2'"), "0.25");
    }
  }
  EXPECT_EQ(query_one(*store, "SELECT weight FROM cooccurrence_edges WHERE from_id = 'd2'"), "1.0");
  cache.record_cooccurrence(std::vector<std::string>{"d2", "o2"});
  cache.flush_cooccurrence();
  EXPECT_EQ(query_one(*store, "SELECT weight FROM cooccurrence_edges WHERE from_id = 'd2'"), "1.0");
}

// Learning runs beside the spreads, one learner at a time: recalls of one
// query on many threads leave the weights that as many learning steps one
// after the other leave (each step returns the same nodes, so their order
// does not matter), and none is lost.
TEST(GraphCache, LearningFromManyThreadsLosesNoStep) {
  auto store = store::CausalStore::open_in_memory();
  for (int i = 1; i <= 40; ++i) {
    add_edge(*store, std::to_string(i), "cache decision " + std::to_string(i), "outcome " + std::to_string(i));
  }
  // Enough co-occurrence edges (3160) for learning steps to take long enough to overlap.
  test::exec_sql(*store, "INSERT INTO cooccurrence_edges (from_id, to_id, weight, updated_at) "
                         "SELECT a.id, b.id, 0.25 + (a.rowid % 7) * 0.25, 1 FROM chunks a, chunks b "
                         "WHERE a.rowid < b.rowid");
  constexpr int kThreads = 8;
  constexpr int kRecalls = 25;
  auto weights_after = [&](bool threaded, int recalls) {
    GraphCache cache(*store, "core");
    cache.ensure_graph_built();
    auto recall = [&] {
      std::vector<ActivatedNode> activated;
      std::uint64_t builds = 0;
      ActivationGraph::SpreadScratch scratch;
      cache.with_graph_shared([&](const ActivationGraph& g, std::uint64_t b) {
        const std::vector<std::uint32_t> seeds = g.seed_nodes("cache decision", std::nullopt);
        activated = g.spread_only(seeds, kForward, scratch);
        builds = b;
      });
      cache.learn_from(activated, builds);
    };
    if (threaded) {
      std::vector<std::thread> threads;
      for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
          for (int i = 0; i < recalls; ++i) recall();
        });
      }
      for (auto& t : threads) t.join();
    } else {
      for (int i = 0; i < kThreads * recalls; ++i) recall();
    }
    std::vector<float> weights;
    cache.with_graph([&](ActivationGraph& g) { weights.assign(g.weights().begin(), g.weights().end()); });
    return weights;
  };
  const std::vector<float> sequential = weights_after(false, kRecalls);
  ASSERT_NE(sequential, weights_after(false, 0));  // the steps changed the weights
  EXPECT_EQ(weights_after(true, kRecalls), sequential);
}

}  // namespace
}  // namespace quorvane::hippocampus
