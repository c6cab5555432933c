// Memory engine benchmarks: hippocampus recall on a warm graph, and the cost
// of catching up with rows another writer added.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <atomic>

#include "bench/corpus.h"
#include "core/memory/engine.h"

namespace quorvane::memory {
namespace {

std::shared_ptr<MemoryEngine> warm_engine(const store::CausalStore& store) {
  auto engine = MemoryEngine::create(store, "core");
  engine->graph_cache().refresh_graph();
  return engine;
}

void BM_HippocampusRecall(benchmark::State& state) {
  auto engine = warm_engine(*bench::corpus(static_cast<int>(state.range(0))).store);
  const std::vector<std::string> queries = {bench::word(2000), bench::word(4000), bench::word(8000),
                                            bench::word(15000), "decided to " + bench::word(300)};
  std::size_t i = 0;
  for (auto _ : state) {
    auto text = engine->hippocampus_recall(
        {.query = queries[i++ % queries.size()], .limit = 10, .detail = "l1", .explain = 1});
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_HippocampusRecall)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// One refresh after another store on the same file committed N new edges.
void BM_CatchUp(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  // Its own corpus: the rows written here must not reach other benchmarks.
  auto corpus = bench::new_corpus(10'000);
  auto engine = warm_engine(*corpus->store);
  auto other = store::CausalStore::open(corpus->path);
  static std::atomic<int> next{0};
  bench::TextGen gen;
  for (auto _ : state) {
    state.PauseTiming();
    {
      auto c = other->conn();
      (void)c->get().exec("BEGIN");
      auto chunk = c->get().prepare("INSERT INTO chunks (id, text, created_at) VALUES (?1, ?2, 1)");
      auto edge = c->get().prepare(
          "INSERT INTO causal_edges (from_id, to_id, relation, event_time, discovered_at) VALUES (?1, ?2, "
          "'caused', 1, 1)");
      for (int r = 0; r < rows; ++r) {
        const int n = next++;
        const auto d = fmt::format("bd{}", n), o = fmt::format("bo{}", n);
        for (const auto& id : {d, o}) {
          chunk->bind_all(id, gen.text(6));
          (void)chunk->run();
          chunk->reset();
        }
        edge->bind_all(d, o);
        (void)edge->run();
        edge->reset();
      }
      (void)c->get().exec("COMMIT");
    }
    state.ResumeTiming();
    engine->graph_cache().refresh_graph();
  }
}
BENCHMARK(BM_CatchUp)->Arg(1)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvane::memory
