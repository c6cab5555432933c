// A whole consolidation run on file databases of 10k and 100k causal edges
// with 10k facts, and the drift report on 100k edges with 5k closed. Each
// run works on a fresh copy of the seeded file in a child process, so its
// peak RSS is the run's own; the counters give the wall time of every stage
// (from the progress lines), the child's peak RSS and what mining wrote.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/consolidation_corpus.h"
#include "core/consolidate/run.h"
#include "core/drift/drift_report.h"
#include "core/util/clock.h"
#include "tests/support/temp_dir.h"

namespace quorvane::consolidate {
namespace {

using Clock = std::chrono::steady_clock;

struct Seeded {
  test::TempDir dir;
  std::string path;
};

const Seeded& seeded(const bench::ConsolidationCorpusSpec& spec) {
  static std::map<std::array<int, 3>, std::unique_ptr<Seeded>> cache;
  auto& slot = cache[{spec.edges, spec.facts, spec.closed}];
  if (!slot) {
    slot = std::make_unique<Seeded>();
    slot->path = slot->dir.file("seed.db");
    bench::write_consolidation_corpus(slot->path, spec);
  }
  return *slot;
}

// The stages in the order their progress lines come.
constexpr std::array<const char*, 9> kStages = {"s0",  "s1",  "s1_5", "s1_7", "s2a",
                                                "s2b", "s3", "s4",   "s5"};

// What a child run reports back: seconds per stage, then the whole run's
// seconds, the peak RSS in MiB, the meta edges mining accepted, the rows of
// meta_causal_edges, the CPU seconds (user + system) of the run and the
// RSS in MiB the child started with (inherited from the benchmark process).
constexpr std::size_t kFields = kStages.size() + 6;

double current_rss_mib() {
  long pages = 0, resident = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

std::array<double, kFields> run_in_child(const std::string& db) {
  std::array<double, kFields> out{};
  int fds[2];
  if (pipe(fds) != 0) return out;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::array<double, kFields> r{};
    r[kStages.size() + 5] = current_rss_mib();
    set_fixed_now_for_testing(bench::kConsolidationBenchNow);
    auto store = store::CausalStore::open(db);
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    std::size_t stage = 0;
    auto last = Clock::now();
    const auto start = last;
    auto report = run_consolidation(*store, ConsolidationConfig{}, false, bench::kConsolidationBenchNow,
                                    [&](std::string_view) {
                                      const auto t = Clock::now();
                                      if (stage < kStages.size()) r[stage++] = std::chrono::duration<double>(t - last).count();
                                      last = t;
                                    });
    r[kStages.size()] = std::chrono::duration<double>(Clock::now() - start).count();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    r[kStages.size() + 1] = static_cast<double>(usage.ru_maxrss) / 1024.0;
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    r[kStages.size() + 4] = seconds(usage.ru_utime) + seconds(usage.ru_stime) - seconds(before.ru_utime) -
                            seconds(before.ru_stime);
    if (report.ok()) {
      const auto& m = report->mining;
      r[kStages.size() + 2] = static_cast<double>(m.similar_to + m.repeated + m.contradicts + m.refines);
      auto c = store->conn();
      r[kStages.size() + 3] = static_cast<double>(*c->get().query_int64("SELECT COUNT(*) FROM meta_causal_edges"));
    }
    (void)!write(fds[1], r.data(), sizeof r);
    _exit(report.ok() ? 0 : 1);
  }
  close(fds[1]);
  (void)!read(fds[0], out.data(), sizeof out);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return out;
}

void BM_ConsolidationRun(benchmark::State& state) {
  const bench::ConsolidationCorpusSpec spec{.edges = static_cast<int>(state.range(0)), .facts = 10'000};
  const Seeded& seed = seeded(spec);
  std::array<double, kFields> sum{};
  std::array<double, kFields> peak{};
  for (auto _ : state) {
    state.PauseTiming();
    const std::string copy = seed.dir.file("run.db");
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(copy + suffix);
    std::filesystem::copy_file(seed.path, copy);
    state.ResumeTiming();
    const auto r = run_in_child(copy);
    state.SetIterationTime(r[kStages.size()]);
    for (std::size_t i = 0; i < kFields; ++i) {
      sum[i] += r[i];
      peak[i] = std::max(peak[i], r[i]);
    }
  }
  const double n = static_cast<double>(state.iterations());
  for (std::size_t i = 0; i < kStages.size(); ++i) state.counters[std::string(kStages[i]) + "_ms"] = sum[i] / n * 1e3;
  state.counters["total_ms"] = sum[kStages.size()] / n * 1e3;
  state.counters["peak_rss_mib"] = peak[kStages.size() + 1];
  state.counters["mined"] = peak[kStages.size() + 2];
  state.counters["meta_rows"] = peak[kStages.size() + 3];
  state.counters["cpu_ms"] = sum[kStages.size() + 4] / n * 1e3;
  state.counters["start_rss_mib"] = peak[kStages.size() + 5];
}
BENCHMARK(BM_ConsolidationRun)->Arg(10'000)->Arg(100'000)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_DriftReport(benchmark::State& state) {
  const bench::ConsolidationCorpusSpec spec{
      .edges = static_cast<int>(state.range(0)), .facts = 1'000, .closed = static_cast<int>(state.range(1))};
  auto store = store::CausalStore::open(seeded(spec).path);
  std::size_t propagation = 0;
  std::size_t trends = 0;
  for (auto _ : state) {
    const drift::DriftReport r = drift::build_drift_report(*store, drift::DriftConfig{});
    propagation = r.propagation.size();
    trends = r.trends.size();
    benchmark::DoNotOptimize(r);
  }
  state.counters["propagation"] = static_cast<double>(propagation);
  state.counters["trend_tags"] = static_cast<double>(trends);
}
BENCHMARK(BM_DriftReport)->Args({100'000, 5'000})->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvane::consolidate
