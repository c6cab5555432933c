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
#include "core/embed/cached.h"
#include "core/memory/engine.h"
#include "core/memory/ops/edge_search.h"
#include "core/store/embeddings.h"
#include "core/store/store.h"
#include "tests/support/fake_model_server.h"
#include "tests/support/temp_dir.h"

namespace quorvane::memory {
namespace {

using bench::word;

constexpr std::size_t kEmbeddingDim = 384;

struct RecallCorpus {
  test::TempDir dir;
  std::string path;
  std::unique_ptr<store::CausalStore> store;
};

// The graph corpus of `edges` edges, topped up to as many facts, with the
// token index filled; with `embedded`, every live edge and fact has a vector
// from the fake server's hashed bag of words.
RecallCorpus& recall_corpus(int edges, bool embedded) {
  static std::map<std::pair<int, bool>, std::unique_ptr<RecallCorpus>> cache;
  auto& slot = cache[{edges, embedded}];
  if (slot) return *slot;
  slot = std::make_unique<RecallCorpus>();
  slot->path = slot->dir.file("recall.db");
  auto opened = store::CausalStore::open(slot->path);
  auto c = opened->conn();
  store::Connection& db = c->get();
  bench::fill(db, edges);

  bench::TextGen gen;
  gen.rng.seed(7);
  (void)db.exec("BEGIN");
  {
    auto fact = db.prepare(
        "INSERT OR IGNORE INTO agent_facts (key, value, scope, confidence, created_at, updated_at) "
        "VALUES (?1, ?2, ?3, ?4, 1, 1)");
    for (int i = edges / 10; i < edges; ++i) {
      const int s = gen.pick(4);
      const std::string scope = s == 0 ? "user" : s == 1 ? "agent" : s == 2 ? "session" : "task:bench";
      fact->bind_all(fmt::format("{}-{}", word(gen.rank()), i), gen.text(3 + gen.pick(4)), scope,
                     0.5 + gen.pick(50) / 100.0);
      (void)fact->run();
      fact->reset();
    }
  }
  {
    auto chunks = db.prepare("SELECT id, text FROM chunks");
    std::vector<std::pair<std::string, std::string>> rows;
    while (*chunks->step()) rows.emplace_back(*chunks->text(0), *chunks->text(1));
    auto facts = db.prepare("SELECT id, key || ' ' || value FROM agent_facts");
    while (*facts->step()) rows.emplace_back(fmt::format("fact:{}", *facts->int64(0)), *facts->text(1));
    for (const auto& [id, text] : rows) (void)store::CausalStore::index_chunk(db, id, text);
  }
  if (embedded) {
    auto edge_rows = db.prepare(
        "SELECT ce.id, cf.text || ' ' || ct.text FROM causal_edges ce JOIN chunks cf ON cf.id = ce.from_id "
        "JOIN chunks ct ON ct.id = ce.to_id");
    auto put_edge = db.prepare(
        "INSERT INTO edge_embeddings (edge_id, model, vector, created_at) VALUES (?1, 'shared', ?2, 1)");
    std::vector<std::pair<std::int64_t, std::string>> rows;
    while (*edge_rows->step()) rows.emplace_back(*edge_rows->int64(0), *edge_rows->text(1));
    for (const auto& [id, text] : rows) {
      put_edge->bind(1, id).bind_blob(2, store::embedding_to_blob(
                                             test::FakeModelServer::hashed_embedding(text, kEmbeddingDim)));
      (void)put_edge->run();
      put_edge->reset();
    }
    rows.clear();
    auto fact_rows = db.prepare("SELECT id, key || ': ' || value FROM agent_facts");
    auto put_fact = db.prepare(
        "INSERT INTO agent_facts_embeddings (fact_id, model, vector, created_at) VALUES (?1, 'shared', ?2, 1)");
    while (*fact_rows->step()) rows.emplace_back(*fact_rows->int64(0), *fact_rows->text(1));
    for (const auto& [id, text] : rows) {
      put_fact->bind(1, id).bind_blob(2, store::embedding_to_blob(
                                             test::FakeModelServer::hashed_embedding(text, kEmbeddingDim)));
      (void)put_fact->run();
      put_fact->reset();
    }
  }
  (void)db.exec("COMMIT");
  (void)db.exec("ANALYZE");
  // A settled database: everything checkpointed into the main file.
  (void)db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
  slot->store = std::make_unique<store::CausalStore>(std::move(*opened));
  return *slot;
}

// A fixed mix: words of every frequency, entity names, time phrases, words
// every decision or outcome holds, and queries nothing matches (which the
// SQL fallback answers).
std::vector<std::string> query_set() {
  return {
      word(300),
      word(2000),
      word(4000),
      word(15000),
      fmt::format("{} {}", word(40), word(900)),
      fmt::format("why did {} fail after {}", word(120), word(3000)),
      fmt::format("We moved {} from {} to Redis", word(500), word(7000)),
      fmt::format("Switched the {} cache to Postgres", word(60)),
      fmt::format("what happened last week with {}", word(250)),
      fmt::format("{} in the last 3 days", word(1800)),
      "decided to " + word(300),
      fmt::format("outcome {} {}", word(10), word(11)),
      fmt::format("{} {}", word(0), word(6000)),
      fmt::format("{} {} {} {}", word(5), word(50), word(500), word(5000)),
      "zzqx unknownterm",
      "how do we deploy the service",
      fmt::format("Did the {} migration work yesterday", word(1500)),
      word(9000) + "Handler",
      fmt::format("{} {}", word(3), word(19999)),
      "nothing matches this query at all",
  };
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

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
  state.counters["spread_share"] = modes[kModeSpread] / n;
  state.counters["hits_per_recall"] = static_cast<double>(hits) / n;
}

std::shared_ptr<MemoryEngine> warm_engine(const RecallCorpus& c) {
  auto engine = MemoryEngine::create(*c.store, "core");
  engine->refresh_graph();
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
    auto hits = ops::search_edges_semantic(*c.store, vec, query, std::nullopt, 16);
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

