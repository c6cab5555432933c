// SleepReport: the result of one consolidation run, filled by its stages
// (the supersession count is what run_update_resolver returns), printed by
// `sleep`.
// Plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/patterns/mine_report.h"
#include "core/store/records.h"

namespace quorvane::consolidate {

// One edge scored for replay.
struct ReplayItem {
  std::string decision_text;
  std::vector<std::string> reasons;  // in the order they were added
  std::int64_t edge_id = 0;
  double priority = 0.0;
};

// The counters of one pattern-mining pass (core/patterns/mine_report.h).
using MineReport = patterns::MineReport;

struct SleepReport {
  std::optional<store::ConfidenceDrift> drift;      // stage 5
  std::vector<store::PolaritySkewRow> skews;        // stage 5
  std::vector<store::UniformRepeatRow> repeats;     // stage 5
  std::uint64_t flagged = 0;                        // bias flags written in stage 5
  std::vector<ReplayItem> replay;                   // the top 20 of stage 1, by priority
  std::uint64_t replay_protected = 0;               // protected edges touched in stage 4
  std::uint64_t merged = 0;                         // duplicates closed in stage 2a
  MineReport mining;                                // stage 2b
  std::uint64_t decayed = 0;                        // stage 3
  std::uint64_t access_boosted = 0;
  std::uint64_t gc_invalidated = 0;
  std::uint64_t gc_deferred = 0;
  std::uint64_t facts_decayed = 0;
  std::uint64_t facts_gc = 0;
  std::uint64_t transfers = 0;                      // stage 4
  std::uint64_t q_updates = 0;                      // stage 1.5
  std::uint64_t supersessions = 0;                  // stage 1.7: pairs the model judged superseded
  double diversity = 0.0;                           // stage 0
  bool skipped = false;                             // the run stopped at stage 0
  bool dry_run = false;
};

}  // namespace quorvane::consolidate
