// Recall latency on a 50k-edge file with and without one writer recording
// 50 decisions a second beside it, through the same engine or through a
// store of its own (as another agent's process would). The writes land
// in the live graph while rebuilds load it; the figure to compare is the
// p50 of the two runs (and how many graph builds were installed).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/recall_corpus.h"
#include "core/memory/engine.h"
#include "core/store/decisions.h"
#include "core/store/store.h"
#include "tests/support/fake_model_server.h"

namespace quorvane::memory {
namespace {

using bench::percentile;
using bench::query_set;
using bench::recall_corpus;
using bench::RecallCorpus;

enum class Writer { kNone, kSameEngine, kOtherStore };

void run(benchmark::State& state, Writer mode) {
  const bool with_writer = mode != Writer::kNone;
  RecallCorpus& c = recall_corpus(50'000, /*embedded=*/false);
  test::ModelEnv env;  // no model settings at all
  env.set("QUORVANE_CONFIG", c.dir.file("absent-config.json"));
  auto engine = MemoryEngine::create(*c.store, "core");
  engine->graph_cache().refresh_graph();
  const auto queries = query_set();
  for (const auto& q : queries) (void)engine->unified_recall(q, std::nullopt, std::nullopt, 10);  // warm-up

  std::atomic<bool> stop{false};
  std::atomic<int> written{0};
  std::thread writer;
  if (with_writer) {
    writer = std::thread([&] {
      // Another agent's writes reach the graph through the catch-up only.
      auto other = store::CausalStore::open(c.path);
      auto next = std::chrono::steady_clock::now();
      for (int i = 0; !stop.load(); ++i) {
        const std::string decision = fmt::format("bench decision {} uses cache tier {}", i, i % 7);
        const std::string outcome = fmt::format("latency changed by {} ms", i % 50);
        if (mode == Writer::kSameEngine || !other.ok()) {
          (void)engine->record_decision(decision, outcome, "caused", "bench", std::nullopt, std::nullopt,
                                        std::nullopt);
        } else {
          store::DecisionInput in;
          in.decision = decision;
          in.outcome = outcome;
          in.task_tag = "bench";
          in.event_time = 1'700'000'000 + i;
          (void)other->record_decision_full(in);
        }
        written.fetch_add(1);
        next += std::chrono::milliseconds(20);  // 50 writes a second
        std::this_thread::sleep_until(next);
      }
    });
  }
  const std::uint64_t builds_before = engine->graph_cache().graph_builds();
  std::vector<double> ms;
  std::size_t i = 0;
  for (auto _ : state) {
    const std::string& q = queries[i++ % queries.size()];
    const auto t0 = std::chrono::steady_clock::now();
    UnifiedRecall r = engine->unified_recall(q, std::nullopt, std::nullopt, 10);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    benchmark::DoNotOptimize(r);
  }
  stop.store(true);
  if (writer.joinable()) writer.join();
  state.counters["p50_ms"] = percentile(ms, 0.50);
  state.counters["p99_ms"] = percentile(ms, 0.99);
  state.counters["writes"] = written.load();
  state.counters["builds_installed"] = static_cast<double>(engine->graph_cache().graph_builds() - builds_before);
}

void BM_Recall50kNoWriter(benchmark::State& state) { run(state, Writer::kNone); }
void BM_Recall50kWithWriterAt50PerSecond(benchmark::State& state) { run(state, Writer::kSameEngine); }
void BM_Recall50kWithOtherStoreWriterAt50PerSecond(benchmark::State& state) { run(state, Writer::kOtherStore); }

BENCHMARK(BM_Recall50kNoWriter)->Iterations(1500)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Recall50kWithWriterAt50PerSecond)->Iterations(1500)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Recall50kWithOtherStoreWriterAt50PerSecond)->Iterations(1500)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvane::memory
