// Commit and log benchmarks: a commit of a 100k-edge store (time, payload
// size and peak resident memory over the start), and `log` over a history
// of 1,000 commits.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "bench/corpus.h"
#include "cli/commands/log.h"
#include "cli/snapshot/make_commit.h"
#include "cli/snapshot/snapshot_dir.h"
#include "cli/snapshot/snapshot_payload.h"
#include "core/store/store.h"
#include "tests/support/store_fixture.h"
#include "tests/support/temp_dir.h"

namespace quorvane::snapshot {
namespace {

double status_mib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(field)) return std::stod(line.substr(std::string_view(field).size())) / 1024.0;
  }
  return 0.0;
}

// Frees what the heap can give back and restarts the peak, so that the peak
// that follows shows what the measured operation keeps resident.
void reset_peak_rss() {
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
}

void BM_CommitLargeStore(benchmark::State& state) {
  bench::Corpus& corpus = bench::corpus(static_cast<int>(state.range(0)));
  double before = 0, peak = 0, file_before = 0, mapped = 0;
  std::uint64_t object_bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto tmp = std::make_unique<quorvane::test::TempDir>();  // a new history: every round writes a commit
    const std::string dir = tmp->file("db.qv");
    (void)snapshot_state_init(dir);
    reset_peak_rss();
    before = status_mib("VmRSS:");
    file_before = status_mib("RssFile:");
    state.ResumeTiming();
    auto out = make_commit(*corpus.store, dir, "bench", 1, "bench");
    state.PauseTiming();
    if (!out.ok()) state.SkipWithError(out.error().chain().c_str());
    peak = std::max(peak, status_mib("VmHWM:") - before);
    mapped = std::max(mapped, status_mib("RssFile:") - file_before);
    object_bytes = std::filesystem::file_size(*object_path(dir, out->meta.hash));
    tmp.reset();
    state.ResumeTiming();
  }
  state.counters["object_MB"] = static_cast<double>(object_bytes) / 1e6;
  state.counters["peak_rss_over_start_MiB"] = peak;
  state.counters["mapped_MiB"] = mapped;
}
BENCHMARK(BM_CommitLargeStore)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The export alone on the same store, to tell what a commit adds to it
// (hashing and writing the object). mapped_MiB is the growth of the
// file-backed resident pages: the store reads its file through mmap, so the
// pages it touches count as resident without being heap.
void BM_SnapshotPayloadLargeStore(benchmark::State& state) {
  bench::Corpus& corpus = bench::corpus(static_cast<int>(state.range(0)));
  double before = 0, peak = 0, file_before = 0, mapped = 0;
  for (auto _ : state) {
    state.PauseTiming();
    reset_peak_rss();
    before = status_mib("VmRSS:");
    file_before = status_mib("RssFile:");
    state.ResumeTiming();
    auto out = snapshot_payload_lines(*corpus.store);
    state.PauseTiming();
    if (!out.ok()) state.SkipWithError(out.error().chain().c_str());
    peak = std::max(peak, status_mib("VmHWM:") - before);
    mapped = std::max(mapped, status_mib("RssFile:") - file_before);
    out = Error("");
    state.ResumeTiming();
  }
  state.counters["peak_rss_over_start_MiB"] = peak;
  state.counters["mapped_MiB"] = mapped;
}
BENCHMARK(BM_SnapshotPayloadLargeStore)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// A history of `commits` commits of a 100-edge store, one confidence
// changed per commit.
struct History {
  quorvane::test::TempDir tmp;
  std::string dir = tmp.file("db.qv");
};

History& history(int commits) {
  static std::unique_ptr<History> h;
  if (!h) {
    h = std::make_unique<History>();
    (void)snapshot_state_init(h->dir);
    auto store = *store::CausalStore::open_in_memory();
    for (int i = 0; i < 100; ++i) {
      quorvane::test::insert_edge(store, {.from_id = fmt::format("d{}", i), .from_text = fmt::format("decision number {}", i),
                                   .to_id = fmt::format("o{}", i), .to_text = fmt::format("outcome number {}", i)});
    }
    for (int i = 0; i < commits; ++i) {
      quorvane::test::exec_sql(store, fmt::format("UPDATE causal_edges SET confidence = {} WHERE id = {}",
                                           0.001 * (i + 1), i % 100 + 1));
      auto out = make_commit(store, h->dir, fmt::format("commit {}", i), 1'767'604'050 + i, "bench");
      if (!out.ok()) std::abort();
    }
  }
  return *h;
}

void BM_LogHistory(benchmark::State& state) {
  History& h = history(1000);
  std::FILE* sink = std::fopen("/dev/null", "w");
  cli::LogOptions options;
  options.oneline = state.range(0) != 0;
  for (auto _ : state) {
    const Status st = cli::write_log(h.dir, options, sink);
    if (!st.ok()) state.SkipWithError(st.error().chain().c_str());
  }
  std::fclose(sink);
  state.counters["commits"] = 1000;
}
BENCHMARK(BM_LogHistory)->Arg(0)->Arg(1)->ArgName("oneline")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace quorvane::snapshot
