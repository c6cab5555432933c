// The memory operations called directly on an engine over an empty
// in-memory store: the baseline that bench/python/binding_bench.py subtracts
// from the same calls made through the Python module.
#include <benchmark/benchmark.h>

#include "core/memory/engine.h"

namespace quorvane::memory {
namespace {

std::shared_ptr<MemoryEngine> empty_engine() {
  auto store = store::CausalStore::open_in_memory();
  return MemoryEngine::create(std::move(store).value(), "core");
}

void BM_DirectInvalidatePattern(benchmark::State& state) {
  auto engine = empty_engine();
  for (auto _ : state) benchmark::DoNotOptimize(engine->invalidate_pattern({.edge_id = 424242}));
}
BENCHMARK(BM_DirectInvalidatePattern)->Unit(benchmark::kMicrosecond);

void BM_DirectTraceCauseChain(benchmark::State& state) {
  auto engine = empty_engine();
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        MemoryEngine::trace_cause_chain(engine->store(), {.outcome_description = "deadlock under load"}));
  }
}
BENCHMARK(BM_DirectTraceCauseChain)->Unit(benchmark::kMicrosecond);

// The seven arguments the Python benchmark passes to search_memory.
SearchMemoryRequest seven_arguments(std::string_view detail_level) {
  return {.query = "deadlock",
          .task_tag = "concurrency",
          .scope = "user",
          .limit = 5,
          .detail_level = detail_level,
          .max_tokens = 100,
          .explain = false};
}

// Seven arguments and an answer at once (the detail level is refused): the
// cost of binding many arguments.
void BM_DirectSearchMemoryRefused(benchmark::State& state) {
  auto engine = empty_engine();
  for (auto _ : state) benchmark::DoNotOptimize(engine->search_memory(seven_arguments("l9")));
}
BENCHMARK(BM_DirectSearchMemoryRefused)->Unit(benchmark::kMicrosecond);

void BM_DirectSearchMemory(benchmark::State& state) {
  auto engine = empty_engine();
  for (auto _ : state) benchmark::DoNotOptimize(engine->search_memory(seven_arguments("l1")));
}
BENCHMARK(BM_DirectSearchMemory)->Unit(benchmark::kMicrosecond);

void BM_DirectPredictionReport(benchmark::State& state) {
  auto engine = empty_engine();
  for (auto _ : state) benchmark::DoNotOptimize(engine->prediction_report());
}
BENCHMARK(BM_DirectPredictionReport)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quorvane::memory
