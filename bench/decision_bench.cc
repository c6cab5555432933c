// record_decision_full throughput on a database file that already holds 10k
// or 100k chunks (half decisions, half outcomes, with sparse codes, token
// index rows and edges), and, for comparison, what one table scan of the
// near-duplicate check costs at that size.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>

#include "bench/memory_corpus.h"
#include "core/store/index/chunk_cache.h"
#include "core/store/index/simhash.h"
#include "core/store/store.h"
#include "tests/support/temp_dir.h"

namespace quorvane::store {
namespace {

void must(const Status& s) {
  if (!s.ok()) throw std::runtime_error(s.error().what());
}

// A database file of `chunks` chunks, built once per size.
const std::string& database(std::size_t chunks) {
  static test::TempDir dir;
  static std::map<std::size_t, std::string> paths;
  auto& path = paths[chunks];
  if (!path.empty()) return path;
  path = dir.file("decisions-" + std::to_string(chunks) + ".db");
  auto store = CausalStore::open(path);
  bench::MemoryCorpus words(11);
  auto pc = *store->conn();
  Connection& db = pc.get();
  must(db.exec("BEGIN"));
  auto chunk = *db.prepare("INSERT INTO chunks (id, text, created_at, sparse_code) VALUES (?1, ?2, ?3, ?4)");
  auto edge = *db.prepare("INSERT INTO causal_edges (from_id, to_id, relation, confidence, event_time, "
                          "discovered_at, task_tag) VALUES (?1, ?2, 'caused', 0.6, ?3, ?3, ?4)");
  for (std::size_t i = 0; i < chunks / 2; ++i) {
    const std::string d = "pd" + std::to_string(i), o = "po" + std::to_string(i);
    for (const auto& [id, text] : {std::pair{d, words.text(6 + words.next(6))},
                                   std::pair{o, words.text(6 + words.next(6))}}) {
      chunk.bind_all(id, text, static_cast<std::int64_t>(i), sparse_code(simhash128(text)));
      must(chunk.run());
      chunk.reset();
      must(CausalStore::index_chunk(db, id, text));
    }
    edge.bind_all(d, o, static_cast<std::int64_t>(i), "task-" + std::to_string(i % 50));
    must(edge.run());
    edge.reset();
  }
  // Start every measurement from a checkpointed, synced file, so that no
  // write-back of the build is paid for by the first timed commits.
  must(db.exec("COMMIT; PRAGMA wal_checkpoint(TRUNCATE);"));
  return path;
}

// New decisions with new texts, a task tag (one of 50), a context and an
// influence list of two edges: every step of the recording runs and both
// chunks are new. `shared` contexts: every decision shares its task tag and
// context with at least ten earlier ones (ten fork rows per decision, the
// most there can be); otherwise one decision in ten does.
void record_decisions(benchmark::State& state, bool shared) {
  const std::string& path = database(static_cast<std::size_t>(state.range(0)));
  auto store = CausalStore::open(path);
  bench::MemoryCorpus words(static_cast<std::uint64_t>(state.range(0)) + (shared ? 7 : 99));
  std::int64_t n = 0;
  auto record = [&] {
    const std::string decision = words.text(8) + " " + std::to_string(n);
    const std::string outcome = words.text(8) + (n % 3 == 0 ? " failed" : " passed");
    const std::string tag = "task-" + std::to_string(n % 50);
    const std::string context =
        shared || n % 10 == 0 ? "deploy to " + words.word(static_cast<std::size_t>(n % 20)) : "host " + std::to_string(n);
    const std::int64_t influences[] = {1 + n % 1000, 2 + n % 1000};
    ++n;
    return store->record_decision_full({.decision = decision, .outcome = outcome, .confidence = 0.7,
                                        .task_tag = tag, .event_time = 1'700'000'000 + n, .context = context,
                                        .influenced_by = std::span<const std::int64_t>(influences)});
  };
  // Warm-up: loads the chunk mirror and, for shared contexts, gives every
  // context its first ten edges.
  for (int i = 0; i < (shared ? 1000 : 1); ++i) must(record().ok() ? Status{} : Status(Error("warm-up failed")));
  for (auto _ : state) {
    auto r = record();
    if (!r.ok()) state.SkipWithError(r.error().what().c_str());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_RecordDecision(benchmark::State& state) { record_decisions(state, /*shared=*/false); }
BENCHMARK(BM_RecordDecision)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_RecordDecisionSharedContext(benchmark::State& state) { record_decisions(state, /*shared=*/true); }
BENCHMARK(BM_RecordDecisionSharedContext)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The same decision texts recorded over and over (a retried task): chunk
// reuse, and the closing of earlier failures on each success.
void BM_RecordRepeatedDecision(benchmark::State& state) {
  const std::string& path = database(static_cast<std::size_t>(state.range(0)));
  auto store = CausalStore::open(path);
  bench::MemoryCorpus words(5);
  std::vector<std::string> decisions;
  for (int i = 0; i < 100; ++i) decisions.push_back(words.text(8));
  std::int64_t n = 0;
  auto record = [&] {
    const std::string& decision = decisions[static_cast<std::size_t>(n % 100)];
    const std::string outcome = (n % 2 == 0 ? "build failed at step " : "tests passed at step ") + std::to_string(n);
    ++n;
    return store->record_decision_full({.decision = decision, .outcome = outcome, .event_time = 1'800'000'000 + n});
  };
  must(record().ok() ? Status{} : Status(Error("warm-up failed")));
  for (auto _ : state) {
    auto r = record();
    if (!r.ok()) state.SkipWithError(r.error().what().c_str());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RecordRepeatedDecision)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The first chunk insert on a freshly opened store loads the chunk mirror.
void BM_ChunkMirrorLoad(benchmark::State& state) {
  const std::string& path = database(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    auto store = CausalStore::open(path);
    auto pc = *store->conn();
    state.ResumeTiming();
    auto near = store->chunk_cache().near_duplicates(pc.get(), simhash128("a text that matches nothing at all"));
    if (!near.ok()) state.SkipWithError(near.error().what().c_str());
  }
}
BENCHMARK(BM_ChunkMirrorLoad)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// What every insert of a 20+ character text would cost with a table scan:
// read and parse every stored sparse code.
void BM_NearDuplicateTableScan(benchmark::State& state) {
  const std::string& path = database(static_cast<std::size_t>(state.range(0)));
  auto store = CausalStore::open(path);
  auto pc = *store->conn();
  const SimHash code = simhash128("a text that matches nothing at all");
  for (auto _ : state) {
    auto st = *pc->prepare("SELECT id, sparse_code FROM chunks\n"
                           "                 WHERE sparse_code IS NOT NULL AND length(text) >= 20");
    int close = 0;
    while (*st.step()) {
      auto id = st.text(0);
      auto hex = st.text(1);
      if (auto c = parse_sparse_code(*hex); c && within_two_bits(*c, code)) ++close;
    }
    benchmark::DoNotOptimize(close);
  }
}
BENCHMARK(BM_NearDuplicateTableScan)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvane::store
