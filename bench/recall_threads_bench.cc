// Unified recall with 1, 2, 4 and 8 threads sharing one engine over the
// recall corpus (10k and 100k edges with as many facts), models off, graph
// warm: recalls per second over all threads (items_per_second), each
// thread's p50/p99 in milliseconds, and the machine's one-minute load
// average when the run ended (the machine may be shared).
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bench/recall_corpus.h"
#include "core/memory/engine.h"
#include "tests/support/fake_model_server.h"

namespace quorvane::memory {
namespace {

using bench::percentile;
using bench::query_set;
using bench::recall_corpus;

double load_average() {
  std::ifstream in("/proc/loadavg");
  double one = 0;
  in >> one;
  return one;
}

MemoryEngine& shared_engine(int edges) {
  static std::mutex mu;
  static std::map<int, std::shared_ptr<MemoryEngine>> engines;
  std::lock_guard lock(mu);
  auto& engine = engines[edges];
  if (!engine) {
    bench::RecallCorpus& c = recall_corpus(edges, /*embedded=*/false);
    static test::ModelEnv env;  // no model settings at all, for the whole run
    env.set("QUORVANE_CONFIG", c.dir.file("absent-config.json"));
    engine = MemoryEngine::create(*c.store, "core");
    engine->graph_cache().refresh_graph();
    for (const auto& q : query_set()) (void)engine->unified_recall(q, std::nullopt, std::nullopt, 10);
  }
  return *engine;
}

void BM_UnifiedRecallThreads(benchmark::State& state) {
  MemoryEngine& engine = shared_engine(static_cast<int>(state.range(0)));
  const auto queries = query_set();
  std::vector<double> ms;
  std::size_t i = static_cast<std::size_t>(state.thread_index()) * 7;
  for (auto _ : state) {
    const std::string& q = queries[i++ % queries.size()];
    const auto t0 = std::chrono::steady_clock::now();
    UnifiedRecall r = engine.unified_recall(q, std::nullopt, std::nullopt, 10);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.counters["p50_ms"] = benchmark::Counter(percentile(ms, 0.50), benchmark::Counter::kAvgThreads);
  state.counters["p99_ms"] = benchmark::Counter(percentile(ms, 0.99), benchmark::Counter::kAvgThreads);
  if (state.thread_index() == 0) state.counters["load1"] = load_average();
}
BENCHMARK(BM_UnifiedRecallThreads)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Threads(1)
    ->Threads(2)
    ->Threads(4)
    ->Threads(8)
    ->Iterations(400)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvane::memory
