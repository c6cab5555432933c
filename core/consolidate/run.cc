#include "core/consolidate/run.h"

#include <fmt/format.h>

#include <cstdio>

#include "core/consolidate/bias_flags.h"
#include "core/consolidate/decay_gc.h"
#include "core/consolidate/diversity.h"
#include "core/consolidate/merge_duplicates.h"
#include "core/consolidate/q_updates.h"
#include "core/consolidate/replay.h"
#include "core/consolidate/transfers.h"
#include "core/memory/resolve_updates.h"
#include "core/patterns/mine.h"
#include "core/settings/endpoints.h"

namespace quorvane::consolidate {
namespace {

// Progress lines go to stderr as plain lines, each written in one piece.
void to_stderr(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

Result<SleepReport> run_consolidation(const store::CausalStore& store, const ConsolidationConfig& config, bool dry_run,
                                      std::int64_t now) {
  return run_consolidation(store, config, dry_run, now, to_stderr);
}

Result<SleepReport> run_consolidation(const store::CausalStore& store, const ConsolidationConfig& config, bool dry_run,
                                      std::int64_t now, const ProgressFn& progress) {
  SleepReport report;
  report.dry_run = dry_run;

  // Stage 0: the diversity gate.
  QV_ASSIGN(report.diversity, recent_diversity(store));
  progress(fmt::format("[consolidate] stage 0 done (diversity {:.2f})\n", report.diversity));
  if (config.min_diversity > report.diversity) {
    report.skipped = true;
    return report;
  }

  // Stage 1: replay scoring.
  std::set<std::int64_t> protected_ids;
  {
    QV_ASSIGN(std::vector<patterns::EdgeText> edges, patterns::read_edge_texts(store));
    ReplayScores scores = score_replay(edges, config, now);
    progress(fmt::format("[consolidate] stage 1 done ({} edges scored)\n", scores.scored));
    protected_ids = std::move(scores.protected_ids);
    report.replay = std::move(scores.top);
  }

  // Stage 1.5: Q-updates on the chunks of the protected edges.
  QV_ASSIGN(report.q_updates, apply_q_updates(store, protected_ids, config, dry_run));
  progress(fmt::format("[consolidate] stage 1.5 done ({} q-updates)\n", report.q_updates));

  // Stage 1.7: supersession judged by the language model, when one is configured.
  QV_ASSIGN(report.supersessions, memory::run_update_resolver(store, config.supersession_limit, dry_run,
                                                              LlmConfig::from_env(), config.mark_superseded));
  progress("[consolidate] stage 1.7 done (supersessions resolved)\n");

  // Stage 2a: duplicate merge.
  QV_ASSIGN(report.merged, merge_duplicate_edges(store, dry_run, now));
  progress(fmt::format("[consolidate] stage 2a done ({} merged)\n", report.merged));

  // The meta edges before mining, so stage 4 can tell which ones it made or refreshed.
  QV_ASSIGN(MetaSnapshot snapshot, read_meta_snapshot(store));

  // Stage 2b: pattern mining.
  QV_ASSIGN(report.mining, patterns::mine_patterns({.store = store,
                                                    .similarity_threshold = config.similarity_threshold,
                                                    .min_tokens = config.mining_min_tokens,
                                                    .max_per_node = config.mining_max_per_node,
                                                    .max_total = config.mining_max_total},
                                                   /*write=*/!dry_run));
  progress(fmt::format("[consolidate] stage 2b done (mining: {})\n", patterns::format_mine_report(report.mining)));

  // Stage 3: decay and garbage collection.
  QV_TRY(decay_and_gc(store, config, dry_run, now, protected_ids, report));
  progress(fmt::format("[consolidate] stage 3 done ({} decayed, {} gc)\n", report.decayed, report.gc_invalidated));

  // Stage 4: touch the protected edges, then cross-domain transfers.
  QV_ASSIGN(report.replay_protected, touch_replayed_edges(store, protected_ids, dry_run, now));
  QV_ASSIGN(report.transfers, rem_transfers(store, config, dry_run, snapshot));
  progress(fmt::format("[consolidate] stage 4 done ({} rem transfers)\n", report.transfers));

  // Stage 5: the bias audit.
  if (config.bias_audit) {
    QV_ASSIGN(std::uint64_t flagged, flag_biased_edges(store, config, dry_run, report));
    progress(fmt::format("[consolidate] stage 5 done ({} skewed tags, {} low-variance patterns, {} flagged)\n",
                         report.skews.size(), report.repeats.size(), flagged));
  }
  return report;
}

}  // namespace quorvane::consolidate
