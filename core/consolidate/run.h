// One offline consolidation ("sleep") cycle over a memory database: the
// diversity gate, replay scoring, Q-value updates, model-judged
// supersession, duplicate merging, pattern mining, decay and collection,
// cross-domain transfers and the bias audit, in that order.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "core/consolidate/consolidation_config.h"
#include "core/consolidate/sleep_report.h"
#include "core/store/store.h"
#include "core/util/error.h"

namespace quorvane::consolidate {

// Runs the stages 0, 1, 1.5, 1.7, 2a, 2b, 3, 4 and 5 (5 only with
// bias_audit) at `now` (Unix seconds, used for every comparison and every
// time written), and writes one "[consolidate] stage ... done (...)" line to
// stderr after each. The run stops after stage 0 with `skipped` set when the
// recent diversity is below min_diversity. With `dry_run` nothing is written
// (the language model is still asked in stage 1.7 when configured) and the
// counts say what a real run would do on the database as it stands;
// replay_protected and flagged stay 0.
// There is no surrounding transaction: a failing stage ends the run with its
// error and no report, and the changes of earlier statements stay. Runs
// synchronously on the calling thread, one pooled connection at a time;
// blocks for each model call of the supersession stage.
Result<SleepReport> run_consolidation(const store::CausalStore& store, const ConsolidationConfig& config, bool dry_run,
                                      std::int64_t now);

// The same run, handing each progress line (with its line feed) to
// `progress` instead of writing it to stderr.
using ProgressFn = std::function<void(std::string_view line)>;
Result<SleepReport> run_consolidation(const store::CausalStore& store, const ConsolidationConfig& config, bool dry_run,
                                      std::int64_t now, const ProgressFn& progress);

}  // namespace quorvane::consolidate
