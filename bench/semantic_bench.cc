// The semantic searches on the recall corpus (10k and 100k causal edges with
// as many facts, a 384-dimensional vector for every edge and fact from the
// fake server's hashed bag of words), over the recall benchmarks' fixed
// query set. Each iteration is one search, timed alone; the counters give
// p50 and p99 in milliseconds, and the size of the store's vector mirror.
//
// Also: the first semantic search after opening the store (the mirror's
// load), and one embedding request to the fake server on 127.0.0.1, which
// the recall figures leave out (their query vectors come from the cache).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench/recall_corpus.h"
#include "core/embed/cached.h"
#include "core/memory/edge_vectors.h"
#include "core/retrieval/edge_search.h"
#include "core/store/store.h"
#include "core/store/index/vector_mirror.h"
#include "tests/support/fake_model_server.h"

namespace quorvane::store {
namespace {

using bench::kEmbeddingDim;
using bench::percentile;
using bench::query_set;
using bench::recall_corpus;
using bench::RecallCorpus;

std::vector<std::vector<float>> query_vectors() {
  std::vector<std::vector<float>> out;
  for (const std::string& q : query_set()) out.push_back(test::FakeModelServer::hashed_embedding(q, kEmbeddingDim));
  return out;
}

// Runs `search(query index)` once per iteration over the query set and
// reports p50/p99 and the mirror's size.
template <class F>
void run_searches(benchmark::State& state, const CausalStore& store, F search) {
  const std::size_t n = query_set().size();
  for (std::size_t i = 0; i < n; ++i) search(i);  // warm-up: the mirror is loaded
  std::vector<double> ms;
  std::size_t i = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    search(i++ % n);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  state.counters["p50_ms"] = percentile(ms, 0.50);
  state.counters["p99_ms"] = percentile(ms, 0.99);
  VectorMirror& mirror = store.vector_mirror();
  const auto rows = static_cast<double>(mirror.rows());
  state.counters["mirror_rows"] = rows;
  state.counters["mirror_MB"] = static_cast<double>(mirror.bytes()) / 1e6;
  state.counters["mirror_bytes_per_row"] = rows > 0 ? static_cast<double>(mirror.bytes()) / rows : 0.0;
}

void BM_SearchFactsSemanticQuerySet(benchmark::State& state) {
  RecallCorpus& c = recall_corpus(static_cast<int>(state.range(0)), /*embedded=*/true);
  const auto vectors = query_vectors();
  run_searches(state, *c.store, [&](std::size_t q) {
    auto hits = c.store->search_facts_semantic(vectors[q], std::nullopt, 16);
    benchmark::DoNotOptimize(hits);
  });
}
BENCHMARK(BM_SearchFactsSemanticQuerySet)->Arg(10'000)->Arg(100'000)->Iterations(400)->Unit(benchmark::kMillisecond);

void BM_SearchEdgesSemanticQuerySet(benchmark::State& state) {
  RecallCorpus& c = recall_corpus(static_cast<int>(state.range(0)), /*embedded=*/true);
  const auto vectors = query_vectors();
  const auto texts = query_set();
  run_searches(state, *c.store, [&](std::size_t q) {
    auto hits = retrieval::search_edges_semantic(*c.store, vectors[q], texts[q], std::nullopt, 16);
    benchmark::DoNotOptimize(hits);
  });
}
BENCHMARK(BM_SearchEdgesSemanticQuerySet)->Arg(10'000)->Arg(100'000)->Iterations(400)->Unit(benchmark::kMillisecond);

// A fresh handle on the file each iteration: the first search loads the
// facts' vectors into the mirror.
void BM_FirstFactsSemanticAfterOpen(benchmark::State& state) {
  RecallCorpus& c = recall_corpus(static_cast<int>(state.range(0)), /*embedded=*/true);
  const auto vectors = query_vectors();
  for (auto _ : state) {
    state.PauseTiming();
    auto store = CausalStore::open(c.path);
    state.ResumeTiming();
    auto hits = store->search_facts_semantic(vectors[0], std::nullopt, 16);
    benchmark::DoNotOptimize(hits);
  }
}
BENCHMARK(BM_FirstFactsSemanticAfterOpen)->Arg(10'000)->Arg(100'000)->Iterations(3)->Unit(benchmark::kMillisecond);

// One embedding request to the fake server (a text never asked before).
void BM_EmbeddingRequest(benchmark::State& state) {
  test::FakeModelServer server(test::FakeModelServer::Options{.embedding_dim = kEmbeddingDim});
  auto env = server.use_for_models();
  embed::reset_for_testing();
  std::vector<double> ms;
  int i = 0;
  for (auto _ : state) {
    const std::string text = "an embedding request " + std::to_string(i++);
    const auto t0 = std::chrono::steady_clock::now();
    auto v = embed::embed_query(text);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    benchmark::DoNotOptimize(v);
  }
  embed::reset_for_testing();
  state.counters["p50_ms"] = percentile(ms, 0.50);
  state.counters["p99_ms"] = percentile(ms, 0.99);
}
BENCHMARK(BM_EmbeddingRequest)->Iterations(200)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvane::store
