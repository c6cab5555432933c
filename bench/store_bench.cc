// Store benchmarks: opening and migrating databases, semantic fact search.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>

#include "core/store/embeddings.h"
#include "core/store/store.h"
#include "tests/support/temp_dir.h"

namespace quorvane::store {
namespace {

void BM_OpenNewFile(benchmark::State& state) {
  test::TempDir dir;
  int n = 0;
  for (auto _ : state) {
    // Each iteration names a file that does not exist yet (new0.db, new1.db, ...), so every timed
    // open starts from no file at all rather than reopening one.
    const std::string path = dir.file("new" + std::to_string(n++) + ".db");
    auto store = CausalStore::open(path);
    if (!store.ok()) state.SkipWithError(store.error().what().c_str());
  }
}
BENCHMARK(BM_OpenNewFile)->Unit(benchmark::kMicrosecond);

void BM_ReopenMigratedFile(benchmark::State& state) {
  test::TempDir dir;
  // The untimed open right after this creates the file and discards its result, so every timed
  // open below finds an existing database.
  const std::string path = dir.file("a.db");
  (void)CausalStore::open(path);
  for (auto _ : state) {
    // The store is a loop-body local, so its destruction at the end of each iteration is part of
    // the timed work.
    auto store = CausalStore::open(path);
    if (!store.ok()) state.SkipWithError(store.error().what().c_str());
  }
}
BENCHMARK(BM_ReopenMigratedFile)->Unit(benchmark::kMicrosecond);

// search_facts_semantic over N live facts with 384-dimensional vectors, the
// store's vector mirror loaded.
void BM_SearchFactsSemantic(benchmark::State& state) {
  const auto n = static_cast<int>(state.range(0));
  constexpr int kDim = 384;
  test::TempDir dir;
  auto store = CausalStore::open(dir.file("facts.db"));
  // A fixed seed gives the same vectors, and so the same search work, on every run.
  std::mt19937 rng(42);
  std::normal_distribution<float> dist;
  auto random_vector = [&] {
    std::vector<float> v(kDim);
    for (auto& x : v) x = dist(rng);
    return v;
  };
  {
    auto c = store->conn();
    (void)c->get().exec("BEGIN");
    auto fact = c->get().prepare(
        "INSERT INTO agent_facts (key, value, scope, created_at, updated_at) VALUES ('k', ?1, 'user', 1, 1)");
    // The embedding row is keyed by last_insert_rowid read right after each fact insert, so the
    // two statements must run in this order for each pair to match.
    auto vec = c->get().prepare("INSERT INTO agent_facts_embeddings VALUES (?1, 'm', ?2, 1)");
    for (int i = 0; i < n; ++i) {
      fact->bind(1, "value " + std::to_string(i));
      (void)fact->run();
      fact->reset();
      vec->bind(1, c->get().last_insert_rowid()).bind_blob(2, embedding_to_blob(random_vector()));
      (void)vec->run();
      vec->reset();
    }
    (void)c->get().exec("COMMIT");
  }
  // The query comes from the same generator, drawn after all stored vectors.
  const auto query = random_vector();
  // The first search loads the store's vector mirror (semantic_bench.cc times that).
  (void)store->search_facts_semantic(query, std::nullopt, 10);
  for (auto _ : state) {
    auto hits = store->search_facts_semantic(query, std::nullopt, 10);
    benchmark::DoNotOptimize(hits);
  }
}
BENCHMARK(BM_SearchFactsSemantic)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvane::store
