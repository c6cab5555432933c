// End-to-end latency of search_memory and search_causal (the rendered text)
// on file databases of 10k and 100k causal edges with as many facts, every
// chunk and fact in the token index, no model service, graph warm. Each
// iteration is one call with the next query of a fixed mix, timed alone; the
// counters give p50 and p99 in milliseconds and how the answers were made.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/recall_corpus.h"
#include "core/memory/engine.h"
#include "core/memory/query_intent.h"
#include "core/memory/unified_answer.h"
#include "tests/support/fake_model_server.h"

namespace quorvane::memory {
namespace {

using bench::percentile;
using bench::query_set;
using bench::recall_corpus;
using bench::RecallCorpus;

// One warm engine per corpus size, shared by the benchmarks of this file.
MemoryEngine& warm_engine(int edges) {
  static std::map<int, std::shared_ptr<MemoryEngine>> engines;
  auto& engine = engines[edges];
  if (!engine) {
    engine = MemoryEngine::create(*recall_corpus(edges, /*embedded=*/false).store, "core");
    engine->graph_cache().refresh_graph();
  }
  return *engine;
}

test::ModelEnv models_off(int edges) {
  test::ModelEnv env;
  env.set("QUORVANE_CONFIG", recall_corpus(edges, false).dir.file("absent-config.json"));
  return env;
}

// Runs `call(query)` over the query mix; reports p50/p99 and the share of
// answers whose text starts with each label in `labels`.
template <class Call>
void run_calls(benchmark::State& state, Call call, const std::vector<std::string>& labels) {
  const auto queries = query_set();
  for (const auto& q : queries) benchmark::DoNotOptimize(call(q));  // warm-up
  std::vector<double> ms;
  std::map<std::string, int> by_label;
  std::size_t bytes = 0;
  std::size_t i = 0;
  for (auto _ : state) {
    const std::string& q = queries[i++ % queries.size()];
    const auto t0 = std::chrono::steady_clock::now();
    std::string text = call(q);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    for (const auto& label : labels) {
      if (text.rfind(label, 0) == 0) ++by_label[label];
    }
    bytes += text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["p50_ms"] = percentile(ms, 0.50);
  state.counters["p99_ms"] = percentile(ms, 0.99);
  state.counters["max_ms"] = percentile(ms, 1.0);
  const double n = static_cast<double>(ms.size());
  state.counters["bytes_per_answer"] = static_cast<double>(bytes) / n;
  for (const auto& label : labels) state.counters[label] = by_label[label] / n;
}

void BM_SearchMemory(benchmark::State& state) {
  const int edges = static_cast<int>(state.range(0));
  auto env = models_off(edges);
  MemoryEngine& engine = warm_engine(edges);
  run_calls(state, [&](const std::string& q) { return engine.search_memory({.query = q}); },
            {"[unified/spread]", "[unified/bm25]"});
}
BENCHMARK(BM_SearchMemory)->Arg(10'000)->Arg(100'000)->Iterations(2000)->Unit(benchmark::kMillisecond);

void BM_SearchCausal(benchmark::State& state) {
  const int edges = static_cast<int>(state.range(0));
  const bool explain = state.range(1) != 0;
  auto env = models_off(edges);
  MemoryEngine& engine = warm_engine(edges);
  run_calls(state, [&](const std::string& q) { return engine.search_causal({.query = q, .explain = explain}); },
            {"[hippocampus/", "[bm25/", "[bm25] "});
}
BENCHMARK(BM_SearchCausal)
    ->Args({10'000, 0})
    ->Args({100'000, 0})
    ->Args({10'000, 1})
    ->Args({100'000, 1})
    ->ArgNames({"edges", "explain"})
    ->Iterations(2000)
    ->Unit(benchmark::kMillisecond);

// Where search_memory's time goes, per query of the mix at 100k: the whole
// call, and the rendering of its recall alone (intent and text).
void BM_SearchMemoryPerQuery(benchmark::State& state) {
  const int edges = static_cast<int>(state.range(0));
  auto env = models_off(edges);
  MemoryEngine& engine = warm_engine(edges);
  const std::string q = query_set()[static_cast<std::size_t>(state.range(1))];
  const UnifiedRecall recall = engine.unified_recall(q, std::nullopt, std::nullopt, 10);
  std::string text;
  for (auto _ : state) {
    text = engine.search_memory({.query = q});
  }
  const auto t0 = std::chrono::steady_clock::now();
  constexpr int kRenders = 1000;
  for (int i = 0; i < kRenders; ++i) {
    benchmark::DoNotOptimize(render_unified_answer(recall, classify_query_intent(q), "l2", 0, false));
  }
  state.counters["render_us"] =
      std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count() / kRenders;
  state.SetLabel(fmt::format("{}: {}", text.substr(0, text.find(']') + 1), q));
}
BENCHMARK(BM_SearchMemoryPerQuery)
    ->ArgsProduct({{100'000}, benchmark::CreateDenseRange(0, 19, 1)})
    ->Unit(benchmark::kMillisecond);

// The same for search_causal without explain.
void BM_SearchCausalPerQuery(benchmark::State& state) {
  const int edges = static_cast<int>(state.range(0));
  auto env = models_off(edges);
  MemoryEngine& engine = warm_engine(edges);
  const std::string q = query_set()[static_cast<std::size_t>(state.range(1))];
  std::string text;
  for (auto _ : state) text = engine.search_causal({.query = q});
  state.SetLabel(fmt::format("{}: {}", text.substr(0, text.find(']') + 1), q));
}
BENCHMARK(BM_SearchCausalPerQuery)
    ->ArgsProduct({{100'000}, benchmark::CreateDenseRange(0, 19, 1)})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvane::memory
