// Latency of the causal queries on a file database of 100k causal edges,
// every chunk in the token index: intervention_query and counterfactual_query
// with no model settings (BM25 seeds) and with the fake embedding server on
// 127.0.0.1 (every live edge embedded, 384 dimensions; query vectors come
// from the embedding cache after the warm-up, so the figures are the
// queries' own cost). Each iteration is one query, timed alone; the counters
// give p50 and p99 in milliseconds.
//
// And trace_cause_chain on 100k edges where every node has five causes
// (branching factor 5 backwards), at the default depth and clamped to 10.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/corpus.h"
#include "core/memory/engine.h"
#include "core/store/embeddings.h"
#include "core/store/store.h"
#include "tests/support/fake_model_server.h"
#include "tests/support/temp_dir.h"

namespace quorvane::memory {
namespace {

using bench::word;

constexpr int kEdges = 100'000;
constexpr std::size_t kEmbeddingDim = 384;

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

void report(benchmark::State& state, const std::vector<double>& ms) {
  state.counters["p50_ms"] = percentile(ms, 0.50);
  state.counters["p99_ms"] = percentile(ms, 0.99);
  state.counters["max_ms"] = percentile(ms, 1.0);
}

// The benchmark corpus of 100k edges with its token index, and with edge
// vectors when `embedded`. Built once per kind.
bench::Corpus& causal_corpus(bool embedded) {
  static std::map<bool, std::unique_ptr<bench::Corpus>> cache;
  auto& slot = cache[embedded];
  if (slot) return *slot;
  slot = bench::new_corpus(kEdges);
  auto c = slot->store->conn();
  store::Connection& db = c->get();
  (void)db.exec("BEGIN");
  {
    auto chunks = db.prepare("SELECT id, text FROM chunks");
    std::vector<std::pair<std::string, std::string>> rows;
    while (*chunks->step()) rows.emplace_back(*chunks->text(0), *chunks->text(1));
    for (const auto& [id, text] : rows) (void)store::CausalStore::index_chunk(db, id, text);
  }
  if (embedded) {
    auto edge_rows = db.prepare(
        "SELECT ce.id, cf.text || ' ' || ct.text FROM causal_edges ce JOIN chunks cf ON cf.id = ce.from_id "
        "JOIN chunks ct ON ct.id = ce.to_id WHERE ce.valid_to IS NULL");
    auto put = db.prepare(
        "INSERT INTO edge_embeddings (edge_id, model, vector, created_at) VALUES (?1, 'shared', ?2, 1)");
    std::vector<std::pair<std::int64_t, std::string>> rows;
    while (*edge_rows->step()) rows.emplace_back(*edge_rows->int64(0), *edge_rows->text(1));
    for (const auto& [id, text] : rows) {
      put->bind(1, id).bind_blob(
          2, store::embedding_to_blob(test::FakeModelServer::hashed_embedding(text, kEmbeddingDim)));
      (void)put->run();
      put->reset();
    }
  }
  (void)db.exec("COMMIT");
  (void)db.exec("ANALYZE");
  (void)db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
  return *slot;
}

// Actions and option pairs: common and rare words, phrases as the corpus
// writes them, and texts nothing matches.
std::vector<std::string> actions() {
  return {
      "decided to " + word(40),
      fmt::format("{} {}", word(300), word(2000)),
      word(4000),
      fmt::format("decided to {} {} {}", word(5), word(500), word(5000)),
      fmt::format("{} the {}", word(120), word(9000)),
      "zzqx nothing matches",
      word(15000),
      fmt::format("{} {}", word(3), word(19000)),
  };
}

template <class F>
void run_queries(benchmark::State& state, F&& query) {
  const auto texts = actions();
  for (std::size_t i = 0; i < texts.size(); ++i) benchmark::DoNotOptimize(query(texts, i));  // warm-up
  std::vector<double> ms;
  std::size_t i = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    std::string text = query(texts, i++);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    benchmark::DoNotOptimize(text);
  }
  report(state, ms);
}

std::string intervention(MemoryEngine& e, const std::vector<std::string>& t, std::size_t i) {
  return e.intervention_query({.action = t[i % t.size()]});
}

std::string counterfactual(MemoryEngine& e, const std::vector<std::string>& t, std::size_t i) {
  return e.counterfactual_query({.decision = t[i % t.size()], .alternative = t[(i + 3) % t.size()]});
}

void BM_InterventionNoModels(benchmark::State& state) {
  bench::Corpus& c = causal_corpus(false);
  test::ModelEnv env;
  env.set("QUORVANE_CONFIG", c.dir.file("absent-config.json"));
  auto engine = MemoryEngine::create(*c.store, "core");
  run_queries(state, [&](const auto& t, std::size_t i) { return intervention(*engine, t, i); });
}
BENCHMARK(BM_InterventionNoModels)->Iterations(400)->Unit(benchmark::kMillisecond);

void BM_InterventionFakeEmbeddings(benchmark::State& state) {
  bench::Corpus& c = causal_corpus(true);
  test::FakeModelServer server(test::FakeModelServer::Options{.embedding_dim = kEmbeddingDim});
  auto env = server.use_for_models();
  auto engine = MemoryEngine::create(*c.store, "core");
  run_queries(state, [&](const auto& t, std::size_t i) { return intervention(*engine, t, i); });
}
BENCHMARK(BM_InterventionFakeEmbeddings)->Iterations(100)->Unit(benchmark::kMillisecond);

void BM_CounterfactualNoModels(benchmark::State& state) {
  bench::Corpus& c = causal_corpus(false);
  test::ModelEnv env;
  env.set("QUORVANE_CONFIG", c.dir.file("absent-config.json"));
  auto engine = MemoryEngine::create(*c.store, "core");
  run_queries(state, [&](const auto& t, std::size_t i) { return counterfactual(*engine, t, i); });
}
BENCHMARK(BM_CounterfactualNoModels)->Iterations(400)->Unit(benchmark::kMillisecond);

void BM_CounterfactualFakeEmbeddings(benchmark::State& state) {
  bench::Corpus& c = causal_corpus(true);
  test::FakeModelServer server(test::FakeModelServer::Options{.embedding_dim = kEmbeddingDim});
  auto env = server.use_for_models();
  auto engine = MemoryEngine::create(*c.store, "core");
  run_queries(state, [&](const auto& t, std::size_t i) { return counterfactual(*engine, t, i); });
}
BENCHMARK(BM_CounterfactualFakeEmbeddings)->Iterations(50)->Unit(benchmark::kMillisecond);

// 20,000 nodes, each the effect of five edges from random other nodes: 100k
// live edges, confidences 0.6..1.0 (or all 1.0, which no floor prunes).
struct ChainCorpus {
  test::TempDir dir;
  std::unique_ptr<store::CausalStore> store;
};

constexpr int kChainNodes = 20'000;
constexpr int kBranching = 5;

ChainCorpus& chain_corpus(bool certain) {
  static std::map<bool, std::unique_ptr<ChainCorpus>> cache;
  auto& slot = cache[certain];
  if (slot) return *slot;
  slot = std::make_unique<ChainCorpus>();
  auto opened = store::CausalStore::open(slot->dir.file("chains.db"));
  {
    auto c = opened->conn();
    store::Connection& db = c->get();
    (void)db.exec("BEGIN");
    auto chunk = db.prepare("INSERT INTO chunks (id, text, created_at) VALUES (?1, ?2, 1)");
    for (int n = 0; n < kChainNodes; ++n) {
      chunk->bind_all(fmt::format("n{}", n), fmt::format("state {} of the system", n));
      (void)chunk->run();
      chunk->reset();
    }
    auto edge = db.prepare(
        "INSERT INTO causal_edges (from_id, to_id, relation, confidence, discovered_by, event_time, discovered_at) "
        "VALUES (?1, ?2, 'caused', ?3, 'bench', 1, 1)");
    std::mt19937 rng(11);
    for (int n = 0; n < kChainNodes; ++n) {
      for (int k = 0; k < kBranching; ++k) {
        int from = static_cast<int>(rng() % kChainNodes);
        if (from == n) from = (from + 1) % kChainNodes;
        const double conf = certain ? 1.0 : 0.6 + 0.4 * static_cast<double>(rng() % 1000) / 1000.0;
        edge->bind_all(fmt::format("n{}", from), fmt::format("n{}", n), conf);
        (void)edge->run();
        edge->reset();
      }
    }
    (void)db.exec("COMMIT");
    (void)db.exec("ANALYZE");
  }
  slot->store = std::make_unique<store::CausalStore>(std::move(*opened));
  return *slot;
}

void BM_TraceCauseChain(benchmark::State& state) {
  const bool certain = state.range(1) != 0;
  ChainCorpus& c = chain_corpus(certain);
  const auto depth = static_cast<std::uint64_t>(state.range(0));
  std::vector<double> ms;
  std::size_t shown = 0;
  int i = 0;
  for (auto _ : state) {
    // "state 1234 of" matches one node's text only.
    const std::string outcome = fmt::format("state {} of", (i++ * 7919) % kChainNodes);
    const auto t0 = std::chrono::steady_clock::now();
    std::string text = MemoryEngine::trace_cause_chain(*c.store, {.outcome_description = outcome, .max_depth = depth});
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    shown += text.starts_with("Found") ? 1 : 0;
    benchmark::DoNotOptimize(text);
  }
  report(state, ms);
  state.counters["answered_share"] = static_cast<double>(shown) / static_cast<double>(ms.size());
}
// (max_depth, all confidences 1.0)
BENCHMARK(BM_TraceCauseChain)
    ->Args({3, 0})
    ->Args({10, 0})
    ->Args({3, 1})
    ->Args({10, 1})
    ->Iterations(50)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvane::memory
