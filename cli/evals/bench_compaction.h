// bench-compaction: how much a session log forgets when a chat model
// compacts it again and again, against the same facts stored as causal
// lessons. For each depth k = 1..K a seeded log with R planted episodes is
// compacted k times, the model answers one causal and one factual question
// per episode from the compacted text, and the episodes are looked up in a
// private in-memory store (never the user's database). Model calls per
// depth: k + 2R.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/evals/bench_llm.h"
#include "core/util/error.h"

namespace quorvane::cli::evals {

struct BenchCompactionOptions {
  std::uint64_t rounds = 6;  // R, already cut to at most 6
  std::uint64_t compressions = 5;
  std::uint64_t seed = 42;
};

// Reads "--rounds", "--compressions" and "--seed", each followed by its
// value; a repeated flag overrides. Errors: "unknown flag: {}\nUsage: ...",
// "missing value for {}", the integer-parse messages.
Result<BenchCompactionOptions> parse_bench_compaction_args(const std::vector<std::string>& args);

// The recalls of one depth, each a fraction in [0, 1]; 0 when R is 0.
struct CompactionRow {
  std::uint64_t depth = 0;
  double text = 0.0;     // questions of both kinds answered from the compacted text
  double causal = 0.0;   // causal questions answered
  double factual = 0.0;  // factual questions answered
  double table = 0.0;    // episodes found by keyword in the store
  bool operator==(const CompactionRow&) const = default;
};

// Measures depth `depth`, printing its progress lines through `out`. Errors:
// the first failed model call, or the store's error.
Result<CompactionRow> measure_compaction_depth(const BenchCompactionOptions& options, std::uint64_t depth,
                                               const ChatFn& chat, const std::function<void(std::string_view)>& out);

// The Markdown report of the measured rows.
std::string compaction_report(std::string_view model, std::uint64_t seed, std::int64_t timestamp,
                              const std::vector<CompactionRow>& rows);

}  // namespace quorvane::cli::evals
