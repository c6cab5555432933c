// Recall latency on a file of 50k or 100k edges with and without one writer
// recording 50 decisions a second beside it, through the same engine or
// through a store of its own (as another agent's process would). The writes
// land in the live graph, and every 512 of them make a graph rebuild due:
// with a writer the run goes on until at least three rebuilds have been
// installed (and at least 1500 recalls were made), so that the slowest
// recall shows whether a recall ever waits for a load. Reported: p50, p99
// and max of the recalls, how many took over 50 ms, the writes and the
// graph builds installed during the run.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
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
#include "core/store/index/bm25_docs.h"
#include "core/store/store.h"
#include "tests/support/fake_model_server.h"

namespace quorvane::memory {
namespace {

using bench::percentile;
using bench::query_set;
using bench::recall_corpus;
using bench::RecallCorpus;

enum class Writer { kNone, kSameEngine, kOtherStore };

constexpr std::size_t kMinRecalls = 1500;
constexpr std::uint64_t kMinRebuilds = 3;
constexpr auto kMaxRun = std::chrono::seconds(180);

void run(benchmark::State& state, Writer mode) {
  const bool with_writer = mode != Writer::kNone;
  RecallCorpus& c = recall_corpus(static_cast<int>(state.range(0)), /*embedded=*/false);
  test::ModelEnv env;  // no model settings at all
  env.set("QUORVANE_CONFIG", c.dir.file("absent-config.json"));
  auto engine = MemoryEngine::create(*c.store, "core");
  // As a server has it once its start-up prewarm is done: the graph and the
  // word index loaded (until the index is, a search scans the rows).
  engine->graph_cache().refresh_graph();
  if (Status s = c.store->bm25_docs().prewarm(*c.store->pool()); !s.ok()) {
    state.SkipWithError(s.error().what().c_str());
    return;
  }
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
          (void)engine->record_decision(
              {.decision = decision, .outcome = outcome, .relation = "caused", .task_tag = "bench"});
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
  auto builds = [&] { return engine->graph_cache().graph_builds() - builds_before; };
  std::vector<double> ms;
  const auto started = std::chrono::steady_clock::now();
  for (auto _ : state) {
    for (std::size_t i = 0;; ++i) {
      const bool enough = ms.size() >= kMinRecalls && (!with_writer || builds() >= kMinRebuilds);
      if (enough || std::chrono::steady_clock::now() - started > kMaxRun) break;
      const std::string& q = queries[i % queries.size()];
      const auto t0 = std::chrono::steady_clock::now();
      UnifiedRecall r = engine->unified_recall(q, std::nullopt, std::nullopt, 10);
      ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
      benchmark::DoNotOptimize(r);
    }
  }
  stop.store(true);
  if (writer.joinable()) writer.join();
  if (with_writer && builds() < kMinRebuilds) state.SkipWithError("fewer than three rebuilds in the time allowed");
  state.counters["recalls"] = static_cast<double>(ms.size());
  state.counters["p50_ms"] = percentile(ms, 0.50);
  state.counters["p99_ms"] = percentile(ms, 0.99);
  state.counters["max_ms"] = ms.empty() ? 0.0 : *std::max_element(ms.begin(), ms.end());
  state.counters["over_50ms"] = static_cast<double>(std::count_if(ms.begin(), ms.end(), [](double v) { return v > 50.0; }));
  state.counters["writes"] = written.load();
  state.counters["builds_installed"] = static_cast<double>(builds());
}

void BM_RecallNoWriter(benchmark::State& state) { run(state, Writer::kNone); }
void BM_RecallWithWriterAt50PerSecond(benchmark::State& state) { run(state, Writer::kSameEngine); }
void BM_RecallWithOtherStoreWriterAt50PerSecond(benchmark::State& state) { run(state, Writer::kOtherStore); }

// One run of each size: the run itself decides how many recalls it makes.
void sizes(benchmark::internal::Benchmark* b) {
  b->ArgName("edges")->Arg(50'000)->Arg(100'000)->Iterations(1)->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_RecallNoWriter)->Apply(sizes);
BENCHMARK(BM_RecallWithWriterAt50PerSecond)->Apply(sizes);
BENCHMARK(BM_RecallWithOtherStoreWriterAt50PerSecond)->Apply(sizes);

}  // namespace
}  // namespace quorvane::memory
