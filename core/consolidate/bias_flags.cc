/*
 * Runs the three bias detectors into the report and, outside a dry run, sends labels for the edges
 * of the skew and repeat findings to the store in one batch. Drift findings are only reported,
 * never labelled.
 */
#include "core/consolidate/bias_flags.h"

#include <fmt/format.h>

#include <vector>

#include "core/store/consolidation_rows.h"
#include "core/util/text.h"

namespace quorvane::consolidate {

std::string polarity_skew_label(std::string_view task_tag) { return fmt::format("polarity_skew:{}", task_tag); }

std::string low_variance_label(std::string_view decision_text) {
  // Cuts by characters, not bytes: the test expects a leading "é" followed by 39 more characters.
  return fmt::format("low_variance:{}", first_chars(decision_text, 40));
}

Result<std::uint64_t> flag_biased_edges(const store::CausalStore& store, const ConsolidationConfig& config,
                                        bool dry_run, SleepReport& report) {
  QV_ASSIGN(report.skews, store.live_edges_by_task_tag(config.skew_min_n, config.skew_threshold));
  QV_ASSIGN(report.repeats, store.live_edges_with_texts(config.repeat_min));
  QV_ASSIGN(report.drift, store.edge_confidence_stats(static_cast<std::int64_t>(config.drift_window),
                                                      config.drift_threshold));
  // Reset before the dry-run exit, so a reused report shows 0 while its findings stay filled.
  report.flagged = 0;
  if (dry_run) return std::uint64_t{0};

  // (edge id, label) in the order the labels are set.
  std::vector<std::pair<std::int64_t, std::string>> flags;
  // Skew labels are queued before repeat labels, so an edge in both findings is written twice and
  // keeps low_variance; both writes count.
  for (const store::PolaritySkewRow& skew : report.skews) {
    const std::string label = polarity_skew_label(skew.task_tag);
    for (std::int64_t id : skew.edge_ids) flags.emplace_back(id, label);
  }
  for (const store::UniformRepeatRow& repeat : report.repeats) {
    const std::string label = low_variance_label(repeat.decision);
    for (std::int64_t id : repeat.edge_ids) flags.emplace_back(id, label);
  }
  QV_ASSIGN(store::RowWriteOutcome outcome, store::set_bias_flags(store, flags));
  // Only writes that succeeded are counted, so one refused label lowers the total without failing
  // the stage.
  report.flagged = outcome.succeeded;
  return outcome.succeeded;
}

}  // namespace quorvane::consolidate
