// Cost of recording metrics on the process-wide registry, alone and with
// several threads recording at once (the MCP tool layer and recalls record
// from whatever threads run them).
#include <benchmark/benchmark.h>

#include <array>
#include <string>

#include "core/observability/metrics.h"

namespace {

using quorvane::metrics::metrics;

const std::array<std::string, 4> kTools = {"search_memory", "record_fact", "trace_cause", "record_decision"};

void BM_RecordRequest(benchmark::State& state) {
  auto& registry = metrics();
  // Each thread starts at its own index, so concurrent threads record different tools at the same
  // moment; e.g. thread 5 starts at kTools[1].
  std::size_t i = static_cast<std::size_t>(state.thread_index());
  for (auto _ : state) {
    registry.record_request("mcp-http", kTools[i++ & 3], "ok", 0.012);
  }
  state.SetItemsProcessed(state.iterations());
}
// ThreadRange(1, 8) runs 1, 2, 4 and 8 threads; real time keeps contention between threads in the
// figure.
BENCHMARK(BM_RecordRequest)->ThreadRange(1, 8)->UseRealTime();

void BM_RecordRecallResults(benchmark::State& state) {
  auto& registry = metrics();
  for (auto _ : state) {
    registry.record_recall_results("causal", "spread");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RecordRecallResults)->ThreadRange(1, 8)->UseRealTime();

void BM_ObserveActivatedNodes(benchmark::State& state) {
  auto& registry = metrics();
  std::uint64_t n = 0;
  for (auto _ : state) {
    // Values cycle through 0..5999, so the observations cover a range of sizes rather than one
    // value.
    registry.observe_activated_nodes(n++ % 6000);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ObserveActivatedNodes)->ThreadRange(1, 8)->UseRealTime();

void BM_Snapshot(benchmark::State& state) {
  auto& registry = metrics();
  // Gives the process-wide registry requests for all four tools before the timed snapshots,
  // besides whatever earlier benchmarks recorded.
  for (const auto& t : kTools) registry.record_request("mcp-http", t, "ok", 0.01);
  for (auto _ : state) {
    benchmark::DoNotOptimize(registry.snapshot());
  }
}
BENCHMARK(BM_Snapshot);

}  // namespace
