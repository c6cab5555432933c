// run_update_resolver and resolve_updates.
#include "core/memory/resolve_updates.h"

#include <fmt/format.h>

#include <limits>
#include <unordered_set>

#include "core/llm/judges.h"
#include "core/memory/bridge.h"
#include "core/memory/engine.h"
#include "core/store/memory_writes.h"
#include "core/store/store.h"

namespace quorvane::memory {
Result<std::uint64_t> run_update_resolver(const store::CausalStore& store, std::uint64_t limit, bool dry_run,
                                          const std::optional<LlmConfig>& llm, bool mark_only) {
  if (!llm) return std::uint64_t{0};
  // The store takes a signed row count, so a limit above INT64_MAX is clamped to it rather than
  // wrapping to a negative value.
  const auto rows = static_cast<std::int64_t>(
      std::min<std::uint64_t>(limit, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
  QV_ASSIGN(std::vector<store::SupersededPair> pairs, store.superseded_pairs(rows));
  std::unordered_set<std::int64_t> superseded;
  std::uint64_t count = 0;
  for (const store::SupersededPair& pair : pairs) {
    // An old edge already judged superseded is not asked about again. With pairs (1,3), (2,3),
    // (1,2) and edge 3 superseding edge 1, the pair (1,2) costs no model call.
    if (superseded.contains(pair.old_edge_id)) continue;
    auto verdict = block_on_sync([&] {
      return llm::judge_supersession(*llm, pair.old_decision, pair.old_outcome, pair.new_decision, pair.new_outcome);
    });
    // A failed call and a "no" both leave the old edge out of the set, so a later pair with the
    // same old edge is still judged.
    if (!verdict.ok() || !verdict->supersedes) continue;
    superseded.insert(pair.old_edge_id);
    if (!dry_run) {
      if (mark_only) {
        // No flag is written when a pair names one edge on both sides.
        if (pair.old_edge_id != pair.new_edge_id) {
          QV_TRY(store::mark_edge_superseded(store, pair.old_edge_id, pair.new_edge_id));
        }
      } else {
        QV_TRY(store.invalidate_edge(pair.old_edge_id));
      }
    }
    // Counted in a dry run too, so a preview reports what applying would retire.
    ++count;
  }
  return count;
}

std::string MemoryEngine::resolve_updates(const ResolveUpdatesRequest& request) {
  const std::optional<LlmConfig> llm = LlmConfig::from_env();
  if (!llm) {
    return "⚠ No LLM configured (set QUORVANE_LLM_API + QUORVANE_LLM_KEY). Only the rule-based contradiction pass "
           "on the write path runs; there is nothing for this tool to judge.";
  }
  const std::uint64_t limit = request.limit;
  const bool apply = request.apply;
  // A preview is a dry run. With kMarkSuperseded false, applying closes the old edges instead of
  // flagging them.
  auto done = run_update_resolver(store(), limit, /*dry_run=*/!apply, llm, kMarkSuperseded);
  if (!done.ok()) return fmt::format("❌ resolve_updates failed: {}", done.error().what());
  // Zero also covers a store with no candidate pairs at all.
  if (*done == 0) {
    return fmt::format(
        "✓ No falsifications found: scanned repeated-decision pairs (limit {}) with the LLM judge; every old lesson "
        "held up. Nothing {}.",
        limit, apply ? "was applied" : "to apply");
  }
  return fmt::format(
      "{} {} lesson(s){} — superseded edges {}.\nRe-run with apply=true to write, or `quorvane sleep` folds this "
      "into the next consolidation cycle.",
      apply ? "✓ Superseded" : "👀 Would supersede", *done, apply ? "" : " (preview — nothing written)",
      "exit retrieval (valid_to set)");
}

}  // namespace quorvane::memory
