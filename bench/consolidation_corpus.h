// The memory the consolidation and drift benchmarks run over: a database
// file of N causal edges and a number of facts with ages, origins,
// outcomes, task tags, recent accesses, duplicates, repeated decisions and
// closed edges cited by live ones, all relative to a fixed now.
#pragma once

#include <cstdint>
#include <string>

namespace quorvane::bench {

// The benchmarks' "now": 2025-03-14 09:30:00 UTC.
inline constexpr std::int64_t kConsolidationBenchNow = 1'741'944'600;

struct ConsolidationCorpusSpec {
  int edges = 10'000;
  int facts = 10'000;
  int closed = 0;  // of the edges, closed ones (each cited by one or two live edges)
};

// Writes the corpus into a new database file at `path` (pseudo-random with
// a fixed seed: equal specs give equal files) and checkpoints it, so the
// file can be copied.
void write_consolidation_corpus(const std::string& path, const ConsolidationCorpusSpec& spec);

}  // namespace quorvane::bench
