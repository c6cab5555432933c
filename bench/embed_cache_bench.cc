// Cost of an embedding cache hit: the bare LRU lookup, and the whole
// process-wide path (embedder lock, cache lock, copy of the vector) against
// the fake model service, with vectors of 1536 floats.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "core/embed/cached.h"
#include "core/embed/embedding_cache.h"
#include "tests/support/fake_model_server.h"

namespace {

using quorvane::embed::EmbeddingCache;
using quorvane::test::FakeModelServer;
using quorvane::test::ModelEnv;

constexpr std::size_t kDim = 1536;
constexpr int kTexts = 256;

std::vector<std::string> texts() {
  std::vector<std::string> out;
  for (int i = 0; i < kTexts; ++i) out.push_back("remembered fact number " + std::to_string(i));
  return out;
}

void BM_EmbeddingCacheGet(benchmark::State& state) {
  EmbeddingCache cache;
  auto keys = texts();
  for (const auto& k : keys) cache.put(k, std::vector<float>(kDim, 0.5f));
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(cache.get(keys[i++ % keys.size()]));
  }
}
BENCHMARK(BM_EmbeddingCacheGet);

// The fake service and the primed process-wide cache, shared by all runs.
struct Service {
  FakeModelServer server{FakeModelServer::Options{.path_prefix = "/v1", .embedding_dim = kDim}};
  ModelEnv env = server.use_for_models();
  std::vector<std::string> keys = texts();
  Service() {
    for (const auto& k : keys) (void)quorvane::embed::embed_text_cached(k);
  }
};

Service& service() {
  static Service* s = new Service();
  return *s;
}

void BM_EmbedTextCachedHit(benchmark::State& state) {
  Service& s = service();
  std::size_t i = static_cast<std::size_t>(state.thread_index()) * 7;
  for (auto _ : state) {
    auto out = quorvane::embed::embed_text_cached(s.keys[i++ % s.keys.size()]);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    state.counters["requests"] = static_cast<double>(s.server.request_count(quorvane::test::Endpoint::kEmbeddings));
  }
}
BENCHMARK(BM_EmbedTextCachedHit)->ThreadRange(1, 8)->UseRealTime();

}  // namespace
