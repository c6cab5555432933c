// How commits are shown: the commit report line, the entries of `log`, and
// the date of a commit. Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "cli/snapshot/commit_object.h"

namespace quorvane::snapshot {

// The change of the record counts from a parent commit: signed differences.
struct CountDeltas {
  std::int64_t edges = 0;
  std::int64_t meta_edges = 0;
  std::int64_t chunks = 0;
};

// `counts` minus `parent` (wrapping into signed 64-bit); the counts
// themselves when there is no parent (nullptr).
CountDeltas count_deltas(const Counts& counts, const Counts* parent);

// created_at as "%Y-%m-%d %H:%M" in UTC (no seconds, no zone); the decimal
// number of seconds when the date cannot be represented.
std::string format_commit_date(std::uint64_t created_at);

// What `commit` prints: "commit {:.8} — {message}  (Δ edges {:+},
// meta_edges {:+}, chunks {:+})\n".
std::string format_commit_report(const CommitMeta& meta, const CountDeltas& deltas);

// One `log` entry. One-line form: "{:.8} {date}  {message}\n". Long form,
// five lines: "commit {:.8} ({message})", "  Author: agent <{agent_id}>",
// "  Date:   {date}", "  Δ edges {:+}, meta_edges {:+}, chunks {:+}", "".
std::string format_log_entry(std::string_view name, const CommitMeta& meta, const CountDeltas& deltas, bool oneline);

}  // namespace quorvane::snapshot
