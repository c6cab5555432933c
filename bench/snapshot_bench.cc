// Snapshot benchmarks: export and import of a large store (records/s and
// peak resident memory), and redaction of large texts.
//
// The store: N causal edges and N/2 meta edges. Decisions are mostly unique,
// but one decision text ends 5% of the edges; outcomes come half from 2,000
// shared texts; a tenth of the edges have event time 0 and 5% are closed.
// Those shapes make per-record lookups by one column quadratic.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <fmt/format.h>

#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "bench/corpus.h"
#include "cli/snapshot/exporter.h"
#include "cli/snapshot/importer.h"
#include "cli/snapshot/redact.h"
#include "core/store/store.h"
#include "tests/support/temp_dir.h"

namespace quorvane::snapshot {
namespace {

// Resident memory in MiB (Linux): the peak since the last reset, and now.
double peak_rss_mib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0.0;
}
double rss_mib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0.0;
}
// Gives freed heap memory back first, so that the peak that follows shows
// what the measured operation itself keeps resident.
void reset_peak_rss() {
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
}

void fill_graph(store::Connection& c, int edges) {
  bench::TextGen gen;
  (void)c.exec("BEGIN");
  auto chunk = c.prepare("INSERT OR IGNORE INTO chunks (id, text, created_at) VALUES (?1, ?2, ?3)");
  auto edge = c.prepare(
      "INSERT INTO causal_edges (from_id, to_id, relation, confidence, discovered_by, event_time, discovered_at,"
      " valid_to, task_tag, outcome_polarity) VALUES (?1, ?2, ?3, ?4, 'bench', ?5, ?5, ?6, ?7, ?8)");
  static constexpr const char* kRelations[] = {"caused", "caused", "enabled", "prevented", "no_effect"};
  static constexpr const char* kPolarity[] = {"positive", "negative", "mixed", "neutral"};
  auto put_chunk = [&](const std::string& id, const std::string& text, std::int64_t t) {
    chunk->bind_all(id, text, t);
    (void)chunk->run();
    chunk->reset();
  };
  put_chunk("hub", "run the whole test suite before merging", 1);
  for (int i = 0; i < 2000; ++i) put_chunk(fmt::format("s{}", i), "outcome " + gen.text(4 + gen.pick(5)), 2);
  for (int i = 0; i < edges; ++i) {
    const std::int64_t t = gen.pick(10) == 0 ? 0 : 1'700'000'000 + i;
    std::string from = fmt::format("d{}", i), to = fmt::format("o{}", i);
    if (gen.pick(20) == 0) {
      from = "hub";
    } else {
      put_chunk(from, "decided to " + gen.text(5 + gen.pick(6)), t);
    }
    if (gen.pick(2) == 0) {
      to = fmt::format("s{}", gen.pick(2000));
    } else {
      put_chunk(to, "outcome " + gen.text(5 + gen.pick(8)) + " \"quoted\"\tand\nmore", t);
    }
    std::optional<std::int64_t> valid_to;
    if (gen.pick(20) == 0) valid_to = t + 10;
    std::optional<std::string> tag;
    if (gen.pick(10) < 7) tag = fmt::format("task{}", gen.pick(50));
    std::optional<std::string> polarity;
    if (gen.pick(2) == 0) polarity = kPolarity[gen.pick(4)];
    edge->bind_all(from, to, kRelations[gen.pick(5)], 0.3 + 0.7 * gen.pick(100) / 100.0, t, valid_to, tag, polarity);
    (void)edge->run();
    edge->reset();
  }
  static constexpr const char* kMeta[] = {"similar_to", "repeated", "contradicts", "refines"};
  auto meta = c.prepare(
      "INSERT INTO meta_causal_edges (from_id, to_id, relation, pattern, confidence, discovered_at, valid_from,"
      " valid_to, strata_count, strata, confounded, simpson) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6, ?7, ?8, ?9, ?10, ?11)");
  for (int i = 0; i < edges / 2; ++i) {
    const std::string from = gen.pick(10) == 0 ? "hub" : fmt::format("d{}", gen.pick(edges));
    const std::string to = fmt::format("o{}", gen.pick(edges));
    std::optional<std::int64_t> valid_to;
    if (gen.pick(20) == 0) valid_to = 1'800'000'000;
    std::optional<std::int64_t> strata_count;
    std::optional<std::string> strata;
    if (gen.pick(3) == 0) {
      strata_count = 2;
      strata = R"(["a","b"])";
    }
    std::optional<std::int64_t> confounded, simpson;
    if (gen.pick(2) == 0) confounded = gen.pick(2);
    if (gen.pick(2) == 0) simpson = gen.pick(2);
    meta->bind_all(from, to, kMeta[gen.pick(4)], fmt::format("pattern {}", gen.pick(100)),
                   0.3 + 0.7 * gen.pick(100) / 100.0, 1'700'000'000 + i, valid_to, strata_count, strata, confounded,
                   simpson);
    (void)meta->run();
    meta->reset();
  }
  (void)c.exec("COMMIT");
}

struct Graph {
  test::TempDir dir;
  std::unique_ptr<store::CausalStore> store;
  std::string jsonl;  // the full export, joined as the export command writes it
  std::size_t records = 0;
};

Graph& graph(int edges) {
  static std::map<int, std::unique_ptr<Graph>> cache;
  auto& slot = cache[edges];
  if (!slot) {
    slot = std::make_unique<Graph>();
    auto s = store::CausalStore::open(slot->dir.file("graph.db"));
    {
      auto c = s->conn();
      fill_graph(c->get(), edges);
    }
    slot->store = std::make_unique<store::CausalStore>(std::move(*s));
    auto out = export_jsonl(*slot->store, ExportOptions::full_snapshot());
    for (const auto& line : out->lines) slot->jsonl += line + "\n";
    slot->records = out->lines.size();
  }
  return *slot;
}

void BM_ExportFull(benchmark::State& state) {
  Graph& g = graph(static_cast<int>(state.range(0)));
  double before = 0, peak = 0;
  std::size_t lines = 0;
  for (auto _ : state) {
    state.PauseTiming();
    reset_peak_rss();
    before = rss_mib();
    state.ResumeTiming();
    auto out = export_jsonl(*g.store, ExportOptions::full_snapshot());
    if (!out.ok()) state.SkipWithError(out.error().chain().c_str());
    lines = out->lines.size();
    state.PauseTiming();
    peak = std::max(peak, peak_rss_mib() - before);
    out = Error("");  // free the lines outside the timed part
    state.ResumeTiming();
  }
  state.counters["records"] = static_cast<double>(lines);
  state.counters["records_per_s"] =
      benchmark::Counter(static_cast<double>(lines) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["peak_rss_over_start_MiB"] = peak;
  state.counters["rss_at_start_MiB"] = before;
}
BENCHMARK(BM_ExportFull)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Import of the full export into a new, empty database file.
void BM_ImportIntoEmpty(benchmark::State& state) {
  Graph& g = graph(static_cast<int>(state.range(0)));
  test::TempDir dir;
  int n = 0;
  double before = 0, peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto target = store::CausalStore::open(dir.file(fmt::format("t{}.db", n++)));
    reset_peak_rss();
    before = rss_mib();
    state.ResumeTiming();
    auto stats = import_jsonl(*target, g.jsonl, {});
    if (!stats.ok()) state.SkipWithError(stats.error().chain().c_str());
    state.PauseTiming();
    peak = std::max(peak, peak_rss_mib() - before);
    if (stats.ok()) state.counters["imported"] = static_cast<double>(stats->imported);
    state.ResumeTiming();
  }
  state.counters["records_per_s"] = benchmark::Counter(
      static_cast<double>(g.records) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["peak_rss_over_start_MiB"] = peak;
  state.counters["rss_at_start_MiB"] = before;
}
BENCHMARK(BM_ImportIntoEmpty)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same file again into the database it came from: every edge and meta
// edge is a duplicate, found through the stored-edge index.
void BM_ImportDuplicates(benchmark::State& state) {
  Graph& g = graph(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto stats = import_jsonl(*g.store, g.jsonl, {});
    if (!stats.ok()) state.SkipWithError(stats.error().chain().c_str());
    if (stats.ok()) state.counters["duplicates"] = static_cast<double>(stats->skipped_duplicate);
  }
  state.counters["records_per_s"] = benchmark::Counter(
      static_cast<double>(g.records) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ImportDuplicates)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Redaction of N MiB of words that nearly fire every rule.
void BM_RedactNearSecrets(benchmark::State& state) {
  const std::string unit =
      "sk-abcdefg passwords=x Bearer a! -----BEGIN a b c KEY----- Passwort:x bearer token123 sk-abc.defghijkl\n";
  std::string text;
  while (text.size() < static_cast<std::size_t>(state.range(0)) << 20) text += unit;
  for (auto _ : state) benchmark::DoNotOptimize(redact_text(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(text.size()) * state.iterations());
}
BENCHMARK(BM_RedactNearSecrets)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvane::snapshot
