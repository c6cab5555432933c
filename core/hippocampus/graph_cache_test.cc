#include "core/hippocampus/graph_cache.h"

#include <gtest/gtest.h>

#include <string>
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

}  // namespace
}  // namespace quorvane::hippocampus
