// Activation graph benchmarks over file databases of 10k and 100k causal
// edges (two chunks each), a fact per ten edges, and some meta and
// co-occurrence edges: the load, the graph's memory, and one seeding plus
// spread per query.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/hippocampus/graph.h"
#include "core/hippocampus/load.h"
#include "core/hippocampus/q_learning.h"
#include "core/store/store.h"
#include "core/util/text.h"
#include "tests/support/temp_dir.h"

namespace quorvane::hippocampus {
namespace {

constexpr int kVocabulary = 20'000;

// Pronounceable pseudo-words, so texts tokenize like prose.
std::string word(int i) {
  static constexpr const char* kSyllables[] = {"ka",  "lo",  "mi",  "ne",  "ru",  "sa",  "ti",  "vo",  "ze",  "pa",
                                               "qui", "dor", "fen", "gal", "hub", "jin", "wex", "yor", "bli", "cra"};
  std::string out;
  do {
    out += kSyllables[i % 20];
    i /= 20;
  } while (i > 0);
  return out + "x";
}

// Word ranks skewed towards common words (a few terms held by many chunks,
// most by few), like real memory texts.
struct TextGen {
  std::mt19937 rng{42};
  int rank() {
    const double u = std::uniform_real_distribution<double>(0.0, 1.0)(rng);
    return static_cast<int>(kVocabulary * u * u * u);
  }
  std::string text(int words) {
    std::string out;
    for (int i = 0; i < words; ++i) {
      if (i) out += ' ';
      out += word(rank());
    }
    return out;
  }
  int pick(int bound) { return static_cast<int>(rng() % static_cast<unsigned>(bound)); }
};

struct Corpus {
  quorvane::testing::TempDir dir;
  std::string path;
  std::unique_ptr<store::CausalStore> store;
};

void fill(store::Connection& c, int edges) {
  TextGen gen;
  (void)c.exec("BEGIN");
  auto chunk = c.prepare("INSERT INTO chunks (id, text, created_at) VALUES (?1, ?2, ?3)");
  auto edge = c.prepare(
      "INSERT INTO causal_edges (from_id, to_id, relation, confidence, discovered_by, event_time, discovered_at, "
      "valid_to, task_tag) VALUES (?1, ?2, ?3, ?4, 'bench', ?5, ?5, ?6, ?7)");
  static constexpr const char* kRelations[] = {"caused", "caused", "caused", "enabled", "prevented", "no_effect"};
  for (int i = 0; i < edges; ++i) {
    const std::int64_t t = 1'700'000'000 + i;
    const std::string d = fmt::format("d{}", i), o = fmt::format("o{}", i);
    chunk->bind_all(d, "decided to " + gen.text(5 + gen.pick(6)), t);
    (void)chunk->run();
    chunk->reset();
    chunk->bind_all(o, "outcome " + gen.text(5 + gen.pick(8)), t);
    (void)chunk->run();
    chunk->reset();
    std::optional<std::int64_t> valid_to;
    if (gen.pick(20) == 0) valid_to = t + 10;
    std::optional<std::string> tag;
    if (gen.pick(10) < 7) tag = fmt::format("task{}", gen.pick(50));
    edge->bind_all(d, o, kRelations[gen.pick(6)], 0.3 + 0.7 * gen.pick(100) / 100.0, t, valid_to, tag);
    (void)edge->run();
    edge->reset();
  }
  auto fact = c.prepare(
      "INSERT OR IGNORE INTO agent_facts (key, value, scope, confidence, created_at, updated_at) "
      "VALUES (?1, ?2, ?3, ?4, 1, 1)");
  for (int i = 0; i < edges / 10; ++i) {
    const int s = gen.pick(4);
    const std::string scope = s == 0   ? "user"
                              : s == 1 ? "agent"
                              : s == 2 ? "session"
                                       : fmt::format("task:task{}", gen.pick(50));
    fact->bind_all(word(gen.rank()), gen.text(3 + gen.pick(4)), scope, 0.5 + gen.pick(50) / 100.0);
    (void)fact->run();
    fact->reset();
  }
  auto cooc =
      c.prepare("INSERT OR IGNORE INTO cooccurrence_edges (from_id, to_id, weight, updated_at) VALUES (?1, ?2, ?3, 1)");
  for (int i = 0; i < edges / 20; ++i) {
    cooc->bind_all(fmt::format("d{}", gen.pick(edges)), fmt::format("o{}", gen.pick(edges)), 0.2 + gen.pick(17) * 0.05);
    (void)cooc->run();
    cooc->reset();
  }
  auto meta = c.prepare(
      "INSERT INTO meta_causal_edges (from_id, to_id, relation, confidence, discovered_at) VALUES (?1, ?2, "
      "'similar_to', 0.6, 1)");
  for (int i = 0; i < edges / 50; ++i) {
    meta->bind_all(fmt::format("d{}", gen.pick(edges)), fmt::format("d{}", gen.pick(edges)));
    (void)meta->run();
    meta->reset();
  }
  (void)c.exec("COMMIT");
}

Corpus& corpus(int edges) {
  static std::map<int, std::unique_ptr<Corpus>> cache;
  auto& slot = cache[edges];
  if (!slot) {
    slot = std::make_unique<Corpus>();
    slot->path = slot->dir.file("graph.db");
    auto store = store::CausalStore::open(slot->path);
    auto c = store->conn();
    fill(c->get(), edges);
    slot->store = std::make_unique<store::CausalStore>(std::move(*store));
  }
  return *slot;
}

ActivationGraph& loaded_graph(int edges) {
  static std::map<int, std::unique_ptr<ActivationGraph>> cache;
  auto& slot = cache[edges];
  if (!slot) slot = std::make_unique<ActivationGraph>(std::move(load_activation_graph(*corpus(edges).store)->graph));
  return *slot;
}

void BM_GraphLoad(benchmark::State& state) {
  const int edges = static_cast<int>(state.range(0));
  Corpus& c = corpus(edges);
  std::size_t bytes = 0, nodes = 0, slots = 0;
  for (auto _ : state) {
    auto loaded = load_activation_graph(*c.store);
    if (!loaded.ok()) {
      state.SkipWithError(loaded.error().what().c_str());
      return;
    }
    state.PauseTiming();
    bytes = loaded->graph.memory_bytes();
    nodes = loaded->graph.node_count();
    slots = loaded->graph.edge_count();
    state.ResumeTiming();
  }
  state.counters["nodes"] = static_cast<double>(nodes);
  state.counters["csr_edges"] = static_cast<double>(slots);
  state.counters["graph_MB"] = static_cast<double>(bytes) / 1e6;
  state.counters["B_per_causal_edge"] = static_cast<double>(bytes) / edges;
  state.counters["B_per_csr_edge"] = static_cast<double>(bytes) / static_cast<double>(slots);
}
BENCHMARK(BM_GraphLoad)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// Typical queries: two-word phrases taken from chunk texts, and single words
// from the rarer half of the vocabulary; each matches a handful to a few
// hundred nodes.
std::vector<std::string> typical_queries(const ActivationGraph& g) {
  std::vector<std::string> out;
  std::mt19937 rng(7);
  while (out.size() < 12) {
    const auto v = static_cast<std::uint32_t>(rng() % g.node_count());
    const std::string_view text = g.text(v);
    const auto space = text.find(' ', text.size() / 2);
    if (space == std::string_view::npos) continue;
    const auto end = text.find(' ', space + 1);
    if (end == std::string_view::npos) continue;
    const auto start = text.rfind(' ', space - 1);
    out.emplace_back(text.substr(start + 1, end - start - 1));
  }
  for (int r : {2000, 4000, 8000, 15000}) out.push_back(word(r));
  return out;
}

// One recall's graph work: seeding, then a forward spread with learning.
void BM_SeedAndSpread(benchmark::State& state) {
  ActivationGraph& g = loaded_graph(static_cast<int>(state.range(0)));
  const bool broad = state.range(1) != 0;
  // The broad query matches every decision chunk: the worst case.
  const auto qs = broad ? std::vector<std::string>{"Decided to"} : typical_queries(g);
  std::size_t i = 0, seeds = 0, results = 0, runs = 0;
  for (auto _ : state) {
    const auto s = g.seed_nodes(qs[i++ % qs.size()], std::nullopt);
    const auto r = g.spread_activation(s, kForward, /*learn=*/true);
    seeds += s.size();
    results += r.size();
    ++runs;
    benchmark::DoNotOptimize(r.data());
  }
  state.counters["seeds"] = static_cast<double>(seeds) / static_cast<double>(runs);
  state.counters["results"] = static_cast<double>(results) / static_cast<double>(runs);
  state.counters["scratch_MB"] = static_cast<double>(g.scratch_bytes()) / 1e6;
}
BENCHMARK(BM_SeedAndSpread)
    ->ArgsProduct({{10'000, 100'000}, {0}})
    ->ArgNames({"edges", "broad"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SeedAndSpread)->Args({100'000, 1})->ArgNames({"edges", "broad"})->Unit(benchmark::kMillisecond);

void BM_SeedOnly(benchmark::State& state) {
  const ActivationGraph& g = loaded_graph(static_cast<int>(state.range(0)));
  const auto qs = typical_queries(g);
  std::size_t i = 0;
  for (auto _ : state) {
    auto s = g.seed_nodes(qs[i++ % qs.size()], std::nullopt);
    benchmark::DoNotOptimize(s.data());
  }
  state.counters["text_MB"] =
      static_cast<double>(g.text(static_cast<std::uint32_t>(g.node_count() - 1)).data() - g.text(0).data()) / 1e6;
}
BENCHMARK(BM_SeedOnly)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// For comparison: lower-casing every node text per query, without the cache.
void BM_SeedUncached(benchmark::State& state) {
  const ActivationGraph& g = loaded_graph(static_cast<int>(state.range(0)));
  const auto qs = typical_queries(g);
  std::size_t i = 0;
  for (auto _ : state) {
    const std::string q = to_lower(qs[i++ % qs.size()]);
    std::vector<std::uint32_t> s;
    for (std::uint32_t v = 0; v < g.node_count(); ++v) {
      if (to_lower(g.text(v)).find(q) != std::string::npos) s.push_back(v);
    }
    benchmark::DoNotOptimize(s.data());
  }
}
BENCHMARK(BM_SeedUncached)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_SaveQValues(benchmark::State& state) {
  const int edges = static_cast<int>(state.range(0));
  const ActivationGraph& g = loaded_graph(edges);
  for (auto _ : state) {
    auto st = save_q_values(g, *corpus(edges).store);
    if (!st.ok()) state.SkipWithError(st.error().what().c_str());
  }
  state.counters["keys"] = static_cast<double>(g.key_count());
}
BENCHMARK(BM_SaveQValues)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace quorvane::hippocampus
