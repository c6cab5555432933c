// The `polarity` command: fills causal_edges.outcome_polarity of the live
// edges that have none, by the polarity judge when a model is configured and
// by the signal-word heuristic otherwise (or when the judge fails).
#include <fmt/format.h>

#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "cli/commands/command_support.h"
#include "cli/commands/commands.h"
#include "cli/commands/limit_option.h"
#include "core/llm/judges.h"
#include "core/memory/open_memory.h"
#include "core/store/polarity.h"
#include "core/store/edge_backfill.h"

namespace quorvane::cli {
namespace {

// Passed to scan_limit_options, which also sets the default limit of 100 edges.
constexpr std::string_view kUsage = "Usage: quorvane polarity [--db <PATH>] [--limit N]";

}  // namespace

Status cmd_polarity(const CommandArgs& args) {
  QV_ASSIGN(LimitOptions o, scan_limit_options(args, {.usage = kUsage, .default_limit = 100}));
  // The environment decides once, for the whole run, between the judge and the heuristic. The
  // choice is printed and flushed before the database is opened.
  const auto config = LlmConfig::from_env();
  if (config) {
    fmt::print("LLM: {} @ {}\n", config->model, config->base_url);
  } else {
    fmt::print("No LLM configured — using the signal-word heuristic.\n");
  }
  std::fflush(stdout);
  // Opening creates the file's parent directory when it is missing.
  QV_ASSIGN(store::CausalStore store, memory::open_db_creating_parent(o.db ? *o.db : memory::default_db_path()));
  QV_ASSIGN(auto rows, store::live_edges_without_polarity(store, o.limit));
  if (rows.empty()) {
    fmt::print("No valid edges missing outcome polarity. Nothing to do.\n");
    return ok_status();
  }
  const std::size_t n = rows.size();
  fmt::print("Judging polarity of {} edge(s)...\n\n", n);
  // Each edge ends in either updated or failed, so together they equal n. llm_failed counts judge
  // failures that fell back to the heuristic and can still be updated.
  std::uint64_t updated = 0, llm_failed = 0, failed = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const auto& [id, decision, outcome] = rows[i];
    std::string label;
    if (config) {
      // A judge error is printed for that edge and does not stop the loop.
      auto judged = llm::judge_polarity(*config, decision, outcome);
      if (judged.ok()) {
        label = std::move(judged).value();
      } else {
        ++llm_failed;
        fmt::print("[{}/{}] edge {} LLM judge failed: {} (heuristic fallback)\n", i + 1, n, id,
                   judged.error().what());
      }
    }
    // Reached without a model, after a judge error, or when the judge returns an empty label. The
    // heuristic looks at the outcome text only.
    if (label.empty()) label = store::polarity_name(store::signal_word_polarity(outcome));
    // A failed write is counted and printed, and the loop moves on to the next edge.
    if (Status s = store::write_outcome_polarity(store, id, label); s.ok()) {
      ++updated;
      fmt::print("[{}/{}] edge {} → {}\n", i + 1, n, id, label);
    } else {
      ++failed;
      fmt::print("[{}/{}] edge {} DB write failed: {}\n", i + 1, n, id, s.error().what());
    }
    // Flushed after every edge so progress shows while judging runs.
    std::fflush(stdout);
  }
  fmt::print("\n=== Polarity backfill complete ===\n");
  fmt::print("  processed:  {}\n", n);
  fmt::print("  updated:    {}\n", updated);
  fmt::print("  llm failed: {}\n", llm_failed);
  fmt::print("  failed:     {}\n", failed);
  // Returns success even when judge calls or writes failed; the failures show only in the summary
  // counts.
  return ok_status();
}

}  // namespace quorvane::cli
