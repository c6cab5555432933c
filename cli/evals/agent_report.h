// The texts bench-agent prints and writes: the per-condition banner and
// summary line, the Markdown report (conditions A and B), the detailed
// metrics of C and D, and the transcripts file. Pure; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/evals/episode.h"
#include "cli/evals/group_stats.h"

namespace quorvane::cli::evals {

// "=== Group A (no memory) ===\n" and the like.
std::string_view condition_banner(Condition condition);

// "A: solved {}/{}, repeat-mistake {}%...\n\n" with the condition's extras.
std::string condition_summary(Condition condition, const GroupStats& s);

// "| {label} | {solved}/{tasks} | {avg steps} | {}% ({}/{}) | {}% ({}/{}) |\n".
std::string format_agent_results_row(std::string_view label, const GroupStats& s);

// The Markdown report: the header with model, temperature, seed and
// timestamp, the table head, and the rows (with failure modes and extras)
// of A and B when they ran.
std::string agent_report(std::string_view model, std::uint64_t seed, std::int64_t timestamp,
                         const std::optional<GroupStats>& a, const std::optional<GroupStats>& b);

// The metrics blocks printed after the report; each starts with a line feed.
std::string condition_c_metrics(const GroupStats& s);
std::string condition_d_metrics(const GroupStats& s);

// The content of a transcripts file.
std::string transcripts_file_content(std::string_view letter, const std::vector<std::string>& transcripts);

}  // namespace quorvane::cli::evals
