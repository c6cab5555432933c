// Unified recall latency on file databases of 10k and 100k causal edges with
// as many facts, every chunk and fact in the token index, graph warm. Each
// iteration is one recall of a fixed query set, timed alone; the counters
// give its p50 and p99 in milliseconds and how the recalls were answered.
//
// Two settings: no embedding service (lexical and substring seeds, BM25
// fallback), and the fake embedding server on 127.0.0.1 with every edge and
// fact embedded. Query vectors come from the embedding cache after the
// warm-up, so the figures show the recall's own cost, not the model's.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/corpus.h"
#include "bench/recall_corpus.h"
#include "core/embed/cached.h"
#include "core/memory/engine.h"
#include "core/retrieval/edge_search.h"
#include "core/store/index/bm25_docs.h"
#include "core/store/embeddings.h"
#include "core/store/store.h"
#include "tests/support/fake_model_server.h"
#include "tests/support/temp_dir.h"

namespace quorvane::memory {
namespace {

using bench::kEmbeddingDim;
using bench::percentile;
using bench::query_set;
using bench::recall_corpus;
using bench::RecallCorpus;
using bench::word;

void run_recalls(benchmark::State& state, MemoryEngine& engine) {
  const auto queries = query_set();
  for (const auto& q : queries) (void)engine.unified_recall(q, std::nullopt, std::nullopt, 10);  // warm-up
  std::vector<double> ms;
  std::map<std::string_view, int> modes;
  std::uint64_t hits = 0;
  std::size_t i = 0;
  for (auto _ : state) {
    const std::string& q = queries[i++ % queries.size()];
    const auto t0 = std::chrono::steady_clock::now();
    UnifiedRecall r = engine.unified_recall(q, std::nullopt, std::nullopt, 10);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    ++modes[r.mode];
    hits += r.result_count();
    benchmark::DoNotOptimize(r);
  }
  state.counters["p50_ms"] = percentile(ms, 0.50);
  state.counters["p99_ms"] = percentile(ms, 0.99);
  state.counters["max_ms"] = percentile(ms, 1.0);
  const double n = static_cast<double>(ms.size());
  state.counters["spread_share"] = modes[retrieval::kModeSpread] / n;
  state.counters["hits_per_recall"] = static_cast<double>(hits) / n;
}

// An engine as a server has it shortly after open: its graph built and the
// BM25 statistics loaded (the servers' prewarm loads both in the background).
// Without the statistics, the first fallback query of a run would time the
// background load instead of the search.
std::shared_ptr<MemoryEngine> warm_engine(const RecallCorpus& c) {
  auto engine = MemoryEngine::create(*c.store, "core");
  engine->graph_cache().refresh_graph();
  (void)c.store->bm25_docs().prewarm(*c.store->pool());
  return engine;
}

void BM_UnifiedRecallNoEmbeddings(benchmark::State& state) {
  RecallCorpus& c = recall_corpus(static_cast<int>(state.range(0)), /*embedded=*/false);
  test::ModelEnv env;  // no model settings at all
  env.set("QUORVANE_CONFIG", c.dir.file("absent-config.json"));
  auto engine = warm_engine(c);
  run_recalls(state, *engine);
}
BENCHMARK(BM_UnifiedRecallNoEmbeddings)->Arg(10'000)->Arg(100'000)->Iterations(2000)->Unit(benchmark::kMillisecond);

void BM_UnifiedRecallFakeEmbeddings(benchmark::State& state) {
  RecallCorpus& c = recall_corpus(static_cast<int>(state.range(0)), /*embedded=*/true);
  test::FakeModelServer server(test::FakeModelServer::Options{.embedding_dim = kEmbeddingDim});
  auto env = server.use_for_models();
  auto engine = warm_engine(c);
  run_recalls(state, *engine);
  state.counters["embedding_requests"] = static_cast<double>(server.request_count(test::Endpoint::kEmbeddings));
}
BENCHMARK(BM_UnifiedRecallFakeEmbeddings)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Iterations(500)
    ->Unit(benchmark::kMillisecond);

// Each query of the set alone, labelled with the query and how it was
// answered (mean latency per query; the set's p50/p99 come from the above).
void BM_UnifiedRecallPerQuery(benchmark::State& state) {
  RecallCorpus& c = recall_corpus(static_cast<int>(state.range(0)), /*embedded=*/false);
  test::ModelEnv env;
  env.set("QUORVANE_CONFIG", c.dir.file("absent-config.json"));
  static std::map<int, std::shared_ptr<MemoryEngine>> engines;
  auto& engine = engines[static_cast<int>(state.range(0))];
  if (!engine) engine = warm_engine(c);
  const std::string q = query_set()[static_cast<std::size_t>(state.range(1))];
  UnifiedRecall r;
  for (auto _ : state) r = engine->unified_recall(q, std::nullopt, std::nullopt, 10);
  state.counters["activated"] = static_cast<double>(r.activated_nodes);
  state.counters["hits"] = static_cast<double>(r.result_count());
  state.SetLabel(fmt::format("{}: {}", r.mode, q));
}
BENCHMARK(BM_UnifiedRecallPerQuery)
    ->ArgsProduct({{100'000}, benchmark::CreateDenseRange(0, 19, 1)})
    ->Unit(benchmark::kMillisecond);

// The worst case of the corpus: one word held by about a third of all
// chunks. Its substring and lexical seeds light up most of the graph, and
// every fact the spread reaches is returned.
void BM_UnifiedRecallMostCommonWord(benchmark::State& state) {
  RecallCorpus& c = recall_corpus(static_cast<int>(state.range(0)), /*embedded=*/false);
  test::ModelEnv env;
  env.set("QUORVANE_CONFIG", c.dir.file("absent-config.json"));
  auto engine = warm_engine(c);
  UnifiedRecall r;
  for (auto _ : state) r = engine->unified_recall(word(0), std::nullopt, std::nullopt, 10);
  state.counters["activated"] = static_cast<double>(r.activated_nodes);
  state.counters["hits"] = static_cast<double>(r.result_count());
}
BENCHMARK(BM_UnifiedRecallMostCommonWord)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// The semantic edge search alone (the full scan of stored edge vectors with
// the entity boost), once with a query naming entities and once without.
void BM_SearchEdgesSemantic(benchmark::State& state) {
  RecallCorpus& c = recall_corpus(static_cast<int>(state.range(0)), /*embedded=*/true);
  const std::string query = state.range(1) ? fmt::format("We moved {} from Memcached to Redis", word(500))
                                           : fmt::format("we moved {} from memcached to redis", word(500));
  const auto vec = test::FakeModelServer::hashed_embedding(query, kEmbeddingDim);
  for (auto _ : state) {
    auto hits = retrieval::search_edges_semantic(*c.store, vec, query, std::nullopt, 16);
    benchmark::DoNotOptimize(hits);
  }
}
BENCHMARK(BM_SearchEdgesSemantic)
    ->Args({10'000, 0})
    ->Args({10'000, 1})
    ->Args({100'000, 0})
    ->Args({100'000, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvane::memory

