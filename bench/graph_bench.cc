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

#include "bench/corpus.h"
#include "core/hippocampus/graph.h"
#include "core/hippocampus/load.h"
#include "core/hippocampus/q_learning.h"
#include "core/store/store.h"
#include "core/util/text.h"

namespace quorvane::hippocampus {
namespace {

using bench::Corpus;
using bench::corpus;
using bench::word;

ActivationGraph& loaded_graph(int edges) {
  static std::map<int, std::unique_ptr<ActivationGraph>> cache;
  auto& slot = cache[edges];
  // The graph is loaded once per size from the shared corpus and kept, so the benchmarks below
  // skip the load. The load result is dereferenced without a check and its graph is moved out.
  if (!slot) slot = std::make_unique<ActivationGraph>(std::move(load_activation_graph(*corpus(edges).store)->graph));
  return *slot;
}

void BM_GraphLoad(benchmark::State& state) {
  const int edges = static_cast<int>(state.range(0));
  Corpus& c = corpus(edges);
  std::size_t bytes = 0, nodes = 0, slots = 0, signature_bytes = 0;
  // Each iteration loads the whole graph again from the store.
  for (auto _ : state) {
    auto loaded = load_activation_graph(*c.store);
    if (!loaded.ok()) {
      state.SkipWithError(loaded.error().what().c_str());
      return;
    }
    // Timing pauses around the size queries so only the load is measured. The counters keep the
    // last iteration's values.
    state.PauseTiming();
    bytes = loaded->graph.memory_bytes();
    nodes = loaded->graph.node_count();
    slots = loaded->graph.edge_count();
    signature_bytes = loaded->graph.gram_signature_bytes();
    state.ResumeTiming();
  }
  state.counters["nodes"] = static_cast<double>(nodes);
  state.counters["csr_edges"] = static_cast<double>(slots);
  state.counters["graph_MB"] = static_cast<double>(bytes) / 1e6;
  state.counters["gram_signatures_MB"] = static_cast<double>(signature_bytes) / 1e6;
  // Bytes per causal edge divide by the corpus's edge count: 50 MB over 100000 edges is 500 B.
  // Bytes per CSR edge divide by the graph's own slot count.
  state.counters["B_per_causal_edge"] = static_cast<double>(bytes) / edges;
  state.counters["B_per_csr_edge"] = static_cast<double>(bytes) / static_cast<double>(slots);
}
BENCHMARK(BM_GraphLoad)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// Typical queries: two-word phrases taken from chunk texts, and single words
// from the rarer half of the vocabulary; each matches a handful to a few
// hundred nodes.
std::vector<std::string> typical_queries(const ActivationGraph& g) {
  std::vector<std::string> out;
  // Seed 7 yields the same queries on every run for a given graph.
  std::mt19937 rng(7);
  // Nodes are drawn until twelve phrases are found. The modulo needs a nonzero node_count. The
  // loop ends only once twelve drawn texts have two spaces at or after their middle.
  while (out.size() < 12) {
    const auto v = static_cast<std::uint32_t>(rng() % g.node_count());
    const std::string_view text = g.text(v);
    // The phrase is the two words around the first space at or after the middle. For "decided to
    // kax lolox mix" (24 characters), space = 14, end = 20 and start = 10, giving "kax lolox".
    const auto space = text.find(' ', text.size() / 2);
    if (space == std::string_view::npos) continue;
    const auto end = text.find(' ', space + 1);
    if (end == std::string_view::npos) continue;
    // When no space comes before, npos plus one wraps to 0, and the phrase starts at the beginning
    // of the text.
    const auto start = text.rfind(' ', space - 1);
    out.emplace_back(text.substr(start + 1, end - start - 1));
  }
  // Four fixed single words, ranks 2000 to 15000, bring the list to sixteen queries.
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
    // Queries cycle in order, and seeding takes no restriction. The forward spread learns on the
    // cached graph, which later benchmarks of the same size reuse.
    const auto s = g.seed_nodes(qs[i++ % qs.size()], std::nullopt);
    const auto r = g.spread_activation(s, kForward, /*learn=*/true);
    seeds += s.size();
    results += r.size();
    ++runs;
    benchmark::DoNotOptimize(r.data());
  }
  // Seeds and results are per-query averages over all iterations, and scratch_MB is read once
  // after the loop.
  state.counters["seeds"] = static_cast<double>(seeds) / static_cast<double>(runs);
  state.counters["results"] = static_cast<double>(results) / static_cast<double>(runs);
  state.counters["scratch_MB"] = static_cast<double>(g.scratch_bytes()) / 1e6;
}
BENCHMARK(BM_SeedAndSpread)
    ->ArgsProduct({{10'000, 100'000}, {0}})
    ->ArgNames({"edges", "broad"})
    ->Unit(benchmark::kMillisecond);
// Typical queries run at both sizes, while the broad query runs only at 100k edges in this
// separate registration.
BENCHMARK(BM_SeedAndSpread)->Args({100'000, 1})->ArgNames({"edges", "broad"})->Unit(benchmark::kMillisecond);

void BM_SeedOnly(benchmark::State& state) {
  const ActivationGraph& g = loaded_graph(static_cast<int>(state.range(0)));
  const auto qs = typical_queries(g);
  std::size_t i = 0;
  for (auto _ : state) {
    auto s = g.seed_nodes(qs[i++ % qs.size()], std::nullopt);
    benchmark::DoNotOptimize(s.data());
  }
  // This is the span from node 0's text to the start of the last node's text, so the last text's
  // own length is not counted.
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
    // Each query lowers the query and every node text and scans for a substring, reading all node
    // text per call. Only the 100k size is registered.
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
    // Each iteration writes the loaded graph's values into the shared corpus's store.
    // Iterations(3) fixes the run at three writes.
    auto st = save_q_values(g, *corpus(edges).store);
    if (!st.ok()) state.SkipWithError(st.error().what().c_str());
  }
  state.counters["keys"] = static_cast<double>(g.key_count());
}
BENCHMARK(BM_SaveQValues)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace quorvane::hippocampus
