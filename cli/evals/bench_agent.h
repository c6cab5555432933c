// bench-agent: whether memory helps a model-driven agent stop repeating its
// mistakes. Runs one task list of the trap world under the selected memory
// conditions (A, B, C, D), prints a summary per condition, writes each
// condition's transcripts and a Markdown report under
// "benches/agent/results" in the working directory. Needs a configured chat
// model; never opens the user's database.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/evals/episode.h"
#include "core/util/error.h"

namespace quorvane::cli::evals {

inline constexpr std::string_view kAgentResultsDir = "benches/agent/results";
// Every model call of the benchmark may take this long.
inline constexpr std::uint64_t kAgentCallTimeoutSecs = 60;

struct BenchAgentOptions {
  std::uint64_t tasks = 8;
  std::uint64_t seed = 42;
  std::uint64_t steps = 15;
  std::string condition = "both";
  std::vector<Condition> conditions;  // selected, in the order A, B, C, D
};

// Reads "--tasks", "--seed", "--steps" and "--condition", each followed by
// its value; a repeated flag overrides. Errors: "unknown flag: {}\nUsage:
// ...", "missing value for {}", the integer-parse messages, and
// "--condition must be both|a|b|c|d|abc|abcd, got: {}".
Result<BenchAgentOptions> parse_bench_agent_args(const std::vector<std::string>& args);

// Writes "benches/agent/results/bench-agent-transcript-{letter}-{ts}.md"
// (creating the directories), replacing an existing file, and prints
// "  transcripts written to {path}\n".
Status write_agent_transcripts(std::string_view letter, std::int64_t timestamp,
                               const std::vector<std::string>& transcripts);

}  // namespace quorvane::cli::evals
