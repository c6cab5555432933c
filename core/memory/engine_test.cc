#include "core/memory/engine.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <thread>

#include "core/store/index/vector_mirror.h"
#include "core/util/clock.h"
#include "core/util/log.h"
#include "tests/support/fixed_now.h"
#include "tests/support/log_capture.h"
#include "tests/support/store_fixture.h"
#include "tests/support/temp_dir.h"

namespace quorvane::memory {
namespace {

using test::EdgeSpec;
using test::insert_edge;
using test::query_one;
using test::TempDir;

std::int64_t add_edge(const store::CausalStore& s, const std::string& n, const std::string& decision,
                      const std::string& outcome) {
  return insert_edge(s, {.from_id = "d" + n, .from_text = decision, .to_id = "o" + n, .to_text = outcome,
                         .confidence = 0.9});
}

// A one-shot gate the test opens by hand.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  std::atomic<bool> reached{false};
  void wait() {
    reached = true;
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return open; });
  }
  void release() {
    std::lock_guard lock(mu);
    open = true;
    cv.notify_all();
  }
  void await_reached() {
    while (!reached) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
};

int threads_named(const std::string& name) {
  int n = 0;
  DIR* dir = opendir("/proc/self/task");
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string line;
    std::getline(comm, line);
    if (line == name) ++n;
  }
  closedir(dir);
  return n;
}

TEST(Engine, FreshEngineHasNoGraphAndItsLabel) {
  auto store = store::CausalStore::open_in_memory();
  auto engine = MemoryEngine::create(*store, "mcp-stdio");
  EXPECT_EQ(engine->label(), "mcp-stdio");
  EXPECT_TRUE(engine->graph_cache().graph_missing());
  EXPECT_FALSE(engine->graph_cache().graph_present());
  EXPECT_EQ(engine->graph_cache().graph_builds(), 0u);
  EXPECT_EQ(engine->graph_cache().writes_since_build(), 0u);
}

TEST(Engine, RecallsRowsAnotherWriterAddedAfterTheBuildWithoutRebuilding) {
  TempDir dir;
  const auto path = dir.file("m.db");
  auto mine = store::CausalStore::open(path);
  auto theirs = store::CausalStore::open(path);  // another writer on the same file
  add_edge(*mine, "1", "switch the cache to redis", "latency dropped");
  auto engine = MemoryEngine::create(*mine, "core");
  ASSERT_TRUE(engine->hippocampus_recall({.query = "redis", .limit = 10}).has_value());
  ASSERT_EQ(engine->graph_cache().graph_builds(), 1u);
  EXPECT_TRUE(engine->graph_cache().probe_open());

  add_edge(*theirs, "2", "move sessions to postgres", "fewer lost carts");
  ASSERT_TRUE(theirs->upsert_fact("datastore", "postgres holds the sessions", "user", "agent", 0.8).ok());
  auto text = engine->hippocampus_recall({.query = "postgres", .limit = 10});
  ASSERT_TRUE(text.has_value());
  EXPECT_NE(text->find("move sessions to postgres"), std::string::npos) << *text;
  EXPECT_NE(text->find("fewer lost carts"), std::string::npos) << *text;
  EXPECT_NE(text->find("datastore: postgres holds the sessions"), std::string::npos) << *text;
  EXPECT_EQ(engine->graph_cache().graph_builds(), 1u);
  EXPECT_GE(engine->graph_cache().writes_since_build(), 2u);  // the new nodes count as absorbed writes

  // An invalidation by the other writer switches the edge off in the live
  // graph, and its two chunks, which no live edge ends, leave recall.
  test::exec_sql(*theirs, "UPDATE causal_edges SET valid_to = CAST(strftime('%s', 'now') AS INTEGER) WHERE from_id = 'd2'");
  text = engine->hippocampus_recall({.query = "move sessions", .limit = 10});
  EXPECT_FALSE(text.has_value()) << text.value_or("");
  EXPECT_FALSE(engine->hippocampus_recall({.query = "fewer lost carts", .limit = 10}).has_value());
  EXPECT_EQ(engine->graph_cache().graph_builds(), 1u);
}

TEST(Engine, RowsCommittedBetweenPrewarmAndTheFirstRecallAreCaughtUp) {
  TempDir dir;
  const auto path = dir.file("m.db");
  auto store = store::CausalStore::open(path);
  add_edge(*store, "1", "first decision", "first outcome");
  auto engine = MemoryEngine::create(*store, "core");
  engine->graph_cache().ensure_graph_built();  // as the prewarm thread does, before any probe exists
  ASSERT_FALSE(engine->graph_cache().probe_open());
  auto other = store::CausalStore::open(path);
  add_edge(*other, "2", "second decision", "second outcome");
  auto text = engine->hippocampus_recall({.query = "second decision", .limit = 10});
  ASSERT_TRUE(text.has_value());
  EXPECT_NE(text->find("second outcome"), std::string::npos);
  EXPECT_EQ(engine->graph_cache().graph_builds(), 1u);
}

TEST(Engine, RebuildsAfter512WritesOrAfter900SecondsWithAWrite) {
  TempDir dir;
  auto store = store::CausalStore::open(dir.file("m.db"));
  add_edge(*store, "1", "use redis", "fast");
  auto engine = MemoryEngine::create(*store, "core");
  test::FixedNow now(1'000'000);
  engine->graph_cache().refresh_graph();
  ASSERT_EQ(engine->graph_cache().graph_builds(), 1u);
  // A rebuild found due runs on its own thread: wait for it before counting.
  auto recall = [&] {
    (void)engine->hippocampus_recall({.query = "redis", .limit = 5});
    engine->graph_cache().wait_for_background_rebuild();
  };

  engine->note_write(511);
  now.set(1'000'899);
  recall();
  EXPECT_EQ(engine->graph_cache().graph_builds(), 1u);
  engine->note_write(1);
  recall();
  EXPECT_EQ(engine->graph_cache().graph_builds(), 2u);
  EXPECT_EQ(engine->graph_cache().writes_since_build(), 0u);

  now.set(1'000'899 + 5000);  // old, but nothing written: no rebuild for age
  recall();
  EXPECT_EQ(engine->graph_cache().graph_builds(), 2u);
  engine->note_write(1);
  recall();
  EXPECT_EQ(engine->graph_cache().graph_builds(), 3u);
}

// The recall that finds a rebuild due starts it on the rebuild thread and
// answers from the installed graph; so do the recalls while it loads, and
// they still catch up with rows written through other connections. The
// rows written during the load, through this engine and through another
// connection, are in the graph that the rebuild installs.
TEST(Engine, ARecallFindingARebuildDueDoesNotWaitForIt) {
  TempDir dir;
  const auto path = dir.file("m.db");
  auto store = store::CausalStore::open(path);
  add_edge(*store, "1", "use redis", "fast");
  auto engine = MemoryEngine::create(*store, "core");
  engine->graph_cache().refresh_graph();
  auto other = store::CausalStore::open(path);
  ASSERT_TRUE(other.ok());
  // The load has read its snapshot; the install waits.
  Gate gate;
  engine->graph_cache().set_after_load_hook_for_testing([&] { gate.wait(); });
  const int rebuild_threads = threads_named("graph-rebuild");
  engine->note_write(hippocampus::GraphCache::GRAPH_REBUILD_WRITES);

  auto recall = [&](const std::string& query) {
    auto text = engine->hippocampus_recall({.query = query, .limit = 5});
    return text.value_or("");
  };
  EXPECT_NE(recall("redis").find("fast"), std::string::npos);
  gate.await_reached();
  EXPECT_EQ(threads_named("graph-rebuild"), rebuild_threads + 1);
  EXPECT_EQ(engine->graph_cache().graph_builds(), 1u);

  // Written after the new graph's snapshot was read.
  (void)engine->record_decision(
      {.decision = "use memcached", .outcome = "slow warmup", .relation = "caused", .task_tag = "t"});
  add_edge(*other, "3", "use postgres", "durable rows");
  EXPECT_NE(recall("redis").find("fast"), std::string::npos);  // a second recall does not wait either
  EXPECT_NE(recall("memcached").find("slow warmup"), std::string::npos);  // written through
  EXPECT_NE(recall("postgres").find("durable rows"), std::string::npos);   // caught up
  EXPECT_EQ(engine->graph_cache().graph_builds(), 1u);

  gate.release();
  engine->graph_cache().wait_for_background_rebuild();
  engine->graph_cache().set_after_load_hook_for_testing(nullptr);
  EXPECT_EQ(engine->graph_cache().graph_builds(), 2u);
  EXPECT_LT(engine->graph_cache().writes_since_build(), hippocampus::GraphCache::GRAPH_REBUILD_WRITES);
  // The installed graph caught up with both writes before any later refresh.
  EXPECT_TRUE(engine->graph_cache().graph_has_node(query_one(*store, "SELECT id FROM chunks WHERE text = 'use memcached'")));
  EXPECT_TRUE(engine->graph_cache().graph_has_node("d3"));
  EXPECT_TRUE(engine->graph_cache().graph_has_node("o3"));
  EXPECT_NE(recall("postgres").find("durable rows"), std::string::npos);
  EXPECT_NE(recall("memcached").find("slow warmup"), std::string::npos);
  EXPECT_EQ(engine->graph_cache().graph_builds(), 2u);
}

TEST(Engine, FailedFirstBuildIsRetriedAfterABackOff) {
  auto store = store::CausalStore::open_in_memory();
  add_edge(*store, "1", "use redis", "fast");
  test::exec_sql(*store, "UPDATE chunks SET q_value = 'broken' WHERE id = 'd1'");
  auto engine = MemoryEngine::create(*store, "core");
  test::LogCapture log;
  test::FixedNow now(5'000);
  EXPECT_FALSE(engine->hippocampus_recall({.query = "redis", .limit = 5}).has_value());
  EXPECT_FALSE(engine->graph_cache().graph_missing());
  EXPECT_FALSE(engine->graph_cache().graph_present());
  now.set(5'029);
  EXPECT_FALSE(engine->hippocampus_recall({.query = "redis", .limit = 5}).has_value());
  EXPECT_EQ(log.count("graph build failed"), 1u);  // no new attempt within the back-off
  test::exec_sql(*store, "UPDATE chunks SET q_value = 0.5 WHERE id = 'd1'");
  now.set(5'030);
  EXPECT_TRUE(engine->hippocampus_recall({.query = "redis", .limit = 5}).has_value());
  EXPECT_EQ(engine->graph_cache().graph_builds(), 1u);
}

TEST(Engine, LastReleaseFlushesPairsAndClosesTheProbe) {
  TempDir dir;
  const auto path = dir.file("m.db");
  {
    auto store = store::CausalStore::open(path);
    add_edge(*store, "1", "use redis", "fast");
    auto engine = MemoryEngine::create(*store, "core");
    ASSERT_TRUE(engine->hippocampus_recall({.query = "redis", .limit = 5}).has_value());
    EXPECT_TRUE(engine->graph_cache().probe_open());
    engine->graph_cache().record_cooccurrence(std::vector<std::string>{"d1", "o1"});
    engine.reset();
    EXPECT_EQ(query_one(*store, "SELECT weight FROM cooccurrence_edges WHERE from_id = 'd1' AND to_id = 'o1'"),
              "0.25");  // the recall's own pair and the one queued by hand
  }
  // SQLite removes the write-ahead log when the last connection to the file
  // closes: none is left open, the probe's included.
  struct stat st;
  EXPECT_NE(stat((path + "-wal").c_str(), &st), 0);
}

TEST(Engine, PrewarmLoadsTheStoredVectors) {
  TempDir dir;
  auto store = store::CausalStore::open(dir.file("m.db"));
  add_edge(*store, "1", "use redis", "fast");
  test::exec_sql(*store,
           "INSERT INTO edge_embeddings (edge_id, model, vector, created_at) "
           "SELECT id, 'm', zeroblob(16), 1 FROM causal_edges");
  auto engine = MemoryEngine::create(*store, "core");
  std::weak_ptr<MemoryEngine> weak = engine;
  MemoryEngine::spawn_graph_prewarm(engine);
  engine.reset();  // the prewarm thread lets go of the engine once everything is loaded
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!weak.expired() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(weak.expired());
  // The store shares its mirror with the engine it was handed to.
  EXPECT_EQ(store->vector_mirror().rows(), 1u);
  EXPECT_EQ(store->vector_mirror().reloads(), 3u);  // one first load per corpus: facts, edges, chunks
}

TEST(Engine, InMemoryEngineNeverOpensAProbe) {
  auto store = store::CausalStore::open_in_memory();
  add_edge(*store, "1", "use redis", "fast");
  auto engine = MemoryEngine::create(*store, "core");
  {
    test::LogCapture log;
    EXPECT_TRUE(engine->hippocampus_recall({.query = "redis", .limit = 5}).has_value());
    for (const auto& e : log.events()) EXPECT_EQ(e.message.find("probe"), std::string::npos) << e.message;
  }
  EXPECT_FALSE(engine->graph_cache().probe_open());
}

TEST(Engine, DeltaOfInvalidationsCountsWhatItDisabled) {
  auto store = store::CausalStore::open_in_memory();
  add_edge(*store, "1", "use redis", "fast");
  auto engine = MemoryEngine::create(*store, "core");
  engine->graph_cache().ensure_graph_built();
  test::exec_sql(*store, "UPDATE causal_edges SET valid_to = 1");
  hippocampus::GraphDelta delta;
  delta.invalidated_pairs = {{"d1", "o1"}, {"d1", "o1"}, {"nowhere", "o1"}};
  engine->graph_cache().apply_graph_delta(delta);
  EXPECT_EQ(engine->graph_cache().writes_since_build(), 1u);  // only the first pair disabled something
  // The decision no live edge starts from is not recalled at all.
  auto text = engine->hippocampus_recall({.query = "use redis", .limit = 5});
  EXPECT_FALSE(text.has_value()) << text.value_or("");
}

TEST(Engine, PrewarmRunsOneNamedThreadForFileEnginesOnly) {
  TempDir dir;
  auto store = store::CausalStore::open(dir.file("m.db"));
  add_edge(*store, "1", "use redis", "fast");
  auto engine = MemoryEngine::create(*store, "core");
  Gate gate;
  engine->graph_cache().set_before_load_hook_for_testing([&] { gate.wait(); });
  const int before = threads_named("memory-prewarm");
  MemoryEngine::spawn_graph_prewarm(engine);
  gate.await_reached();
  EXPECT_EQ(threads_named("memory-prewarm"), before + 1);
  // A recall while the prewarm holds the build lock does not wait.
  EXPECT_FALSE(engine->hippocampus_recall({.query = "redis", .limit = 5}).has_value());
  std::weak_ptr<MemoryEngine> weak = engine;
  engine.reset();  // the prewarm thread now holds the last handle
  EXPECT_FALSE(weak.expired());
  gate.release();
  while (!weak.expired()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  auto mem = MemoryEngine::create(*store::CausalStore::open_in_memory(), "core");
  MemoryEngine::spawn_graph_prewarm(mem);
  EXPECT_EQ(mem.use_count(), 1);  // no thread took a handle
}

TEST(EngineDeathTest, ProcessExitsCleanlyWhilePrewarmStillRuns) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        TempDir dir;
        auto store = store::CausalStore::open(dir.file("m.db"));
        add_edge(*store, "1", "use redis", "fast");
        auto engine = MemoryEngine::create(*store, "core");
        log::install(log::Settings{});
        // The prewarm keeps using the store and the log while the process exits.
        engine->graph_cache().set_before_load_hook_for_testing([s = *store] {
          for (;;) {
            (void)s.count_edges();
            log::debug("quorvane::memory", "still loading");
          }
        });
        MemoryEngine::spawn_graph_prewarm(engine);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(Engine, ConcurrentRecallsAndWritesStayConsistent) {
  TempDir dir;
  const auto path = dir.file("m.db");
  auto store = store::CausalStore::open(path);
  ASSERT_TRUE(store.ok());
  for (int i = 0; i < 20; ++i) add_edge(*store, std::to_string(i), "decision redis " + std::to_string(i), "outcome");
  // A second process-like handle on the same file, opened before the threads
  // start so that a failed open is reported here and not dereferenced there.
  auto other = store::CausalStore::open(path);
  ASSERT_TRUE(other.ok()) << other.error().what();
  auto engine = MemoryEngine::create(*store, "core");
  MemoryEngine::spawn_graph_prewarm(engine);
  // Writers run to completion while readers recall; then the last write must be recallable.
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&, t] {
      const auto direction = static_cast<std::uint8_t>(t % 2);
      while (!stop) {
        (void)engine->hippocampus_recall(
            {.query = "redis", .direction = direction, .limit = 10, .detail = "l1", .max_tokens = 500, .explain = 1});
      }
    });
  }
  std::thread other_writer([&] {
    for (int i = 100; i < 160; ++i) {
      add_edge(*other, std::to_string(i), "decision redis " + std::to_string(i), "later outcome");
      engine->note_write(20);
      (void)other->upsert_fact("k" + std::to_string(i), "redis value", "user", "agent", 0.5);
    }
  });
  std::thread write_through([&] {
    for (int i = 200; i < 260; ++i) {
      engine->graph_cache().add_graph_edge({.id = i,
                                            .from_id = "w" + std::to_string(i),
                                            .from_text = "written through redis",
                                            .to_id = "x" + std::to_string(i),
                                            .to_text = "y",
                                            .relation = "caused",
                                            .confidence = 0.7});
      engine->graph_cache().add_fact_node(i, "key", "redis fact", 0.5, "user");
      const std::int64_t ids[] = {i};
      engine->graph_cache().retire_fact_nodes(ids);
    }
  });
  other_writer.join();
  write_through.join();
  stop = true;
  for (auto& t : readers) t.join();
  // A rebuild the readers started may still be installing (and holding the
  // build lock, so that a recall now would skip its catch-up): let it end.
  engine->graph_cache().wait_for_background_rebuild();
  auto text = engine->hippocampus_recall({.query = "decision redis 159", .limit = 10});
  ASSERT_TRUE(text.has_value());
  EXPECT_NE(text->find("later outcome"), std::string::npos);
}

}  // namespace
}  // namespace quorvane::memory
