// The `resolve-updates` command: pairs of live lessons on one decision whose
// outcomes differ, judged by the supersession judge; with --apply the old
// edge of each superseded pair is retired.
#include <fmt/format.h>

#include <cstdio>
#include <limits>
#include <set>
#include <string>

#include "cli/commands/commands.h"
#include "cli/commands/limit_option.h"
#include "core/llm/judges.h"
#include "core/memory/open_memory.h"
#include "core/util/text.h"

namespace quorvane::cli {
namespace {

// Passed to scan_limit_options, which uses it for its option errors.
constexpr std::string_view kUsage = "Usage: quorvane resolve-updates [--db <PATH>] [--limit N] [--apply]";

// Wraps first_chars(text, 60) in double quotes for each decision and outcome shown.
std::string quoted60(std::string_view text) { return fmt::format("\"{}\"", first_chars(text, 60)); }

}  // namespace

Status cmd_resolve_updates(const CommandArgs& args) {
  // The limit defaults to 50, and --apply is the only flag read.
  QV_ASSIGN(LimitOptions o, scan_limit_options(args, {.usage = kUsage,
                                                      .default_limit = 50,
                                                      .flag = "--apply",
                                                      .limit_errors_plain = true}));
  const bool apply = o.flag;
  QV_ASSIGN(store::CausalStore store, memory::open_store_for_report(o.db ? *o.db : memory::default_db_path()));
  // A missing LLM configuration does not stop the command; each pair is then only previewed.
  const auto config = LlmConfig::from_env();
  // The unsigned limit is clamped to the signed maximum, so a limit of 2^64-1 reaches
  // superseded_pairs as 2^63-1 rather than a negative number.
  const auto limit =
      static_cast<std::int64_t>(std::min<std::uint64_t>(o.limit, std::numeric_limits<std::int64_t>::max()));
  QV_ASSIGN(auto pairs, store.superseded_pairs(limit));
  if (pairs.empty()) {
    fmt::print("No repeated-decision candidates found — nothing to resolve.\n");
    return ok_status();
  }
  fmt::print("C7 update-resolver: {} candidate edge(s) with repeated decisions but different outcomes\n",
             pairs.size());
  if (!config) fmt::print("No QUORVANE_LLM_API configured — set it to get LLM verdicts (rule-based fallback only).\n");
  fmt::print("\n");

  // Old edge ids retired in this run. A pair whose old edge is already here is skipped, so an edge
  // listed in several pairs is handled once after its first retirement.
  std::set<std::int64_t> invalidated;
  std::uint64_t applied = 0;
  for (const auto& p : pairs) {
    if (invalidated.count(p.old_edge_id) > 0) continue;
    fmt::print("[edge {}] {} → {}\n", p.old_edge_id, quoted60(p.old_decision), quoted60(p.old_outcome));
    fmt::print("            now: {}", quoted60(p.new_outcome));
    if (!config) {
      fmt::print("  (no LLM — preview only)\n");
      continue;
    }
    // Flushes the unfinished "now:" line so it is visible while the judge call waits.
    std::fflush(stdout);
    auto verdict = llm::judge_supersession(*config, p.old_decision, p.old_outcome, p.new_decision, p.new_outcome);
    // A judge error leaves the edge untouched and moves on to the next pair.
    if (!verdict.ok()) {
      fmt::print("  ⚠ judge failed: {} (kept, rule-based fallback)\n", verdict.error().what());
      continue;
    }
    const std::string suffix = verdict->reasoning.empty() ? "" : fmt::format(" — {}", verdict->reasoning);
    if (!verdict->supersedes) {
      fmt::print("  ✓ keep{}\n", suffix);
    } else if (!apply) {
      fmt::print("  ✗ would supersede{}\n", suffix);
    } else {
      auto changed = store.invalidate_edge(p.old_edge_id);
      // A store error ends the whole run after closing the open line; retirements made earlier in
      // the loop are not undone here.
      if (!changed.ok()) {
        fmt::print("\n");
        return std::move(changed).error();
      }
      // Recorded even when nothing changed, so later pairs for this edge are skipped either way.
      invalidated.insert(p.old_edge_id);
      // Only an edge this run actually retired counts as applied.
      if (*changed) {
        ++applied;
        fmt::print("  ✗ SUPERSEDED{}\n", suffix);
      } else {
        fmt::print("  ✗ already retired{}\n", suffix);
      }
    }
  }
  fmt::print("\n");
  // The applied count covers only edges this run changed, not every pair judged as superseding.
  if (apply) {
    fmt::print("Applied: {} edge(s) invalidated.\n", applied);
  } else {
    fmt::print("Preview only (no changes). Re-run with --apply to invalidate the superseded edges.\n");
  }
  return ok_status();
}

}  // namespace quorvane::cli
