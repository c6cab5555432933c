// Stage 5 of the consolidation run, the bias audit: three statistical
// detectors over the live edges (polarity skew per task tag, decisions
// repeated with an outcome that never varies, drift of recent confidence)
// fill the report, and the edges concerned are labelled for human review in
// their bias_flag column.
#pragma once

#include <cstdint>
#include <string>

#include "core/consolidate/consolidation_config.h"
#include "core/consolidate/sleep_report.h"
#include "core/store/store.h"
#include "core/util/error.h"

namespace quorvane::consolidate {

// The labels written to causal_edges.bias_flag: "polarity_skew:{tag}" and
// "low_variance:{first 40 characters of the decision text}".
std::string polarity_skew_label(std::string_view task_tag);
std::string low_variance_label(std::string_view decision_text);

// Runs the skew, repeat and drift detectors with the config's thresholds
// into report.skews, .repeats and .drift; unless `dry_run` labels every edge
// of each skew finding, then of each repeat finding (an edge in both ends
// with the low_variance label). A label that fails to write is dropped and
// not counted. Sets report.flagged to the labels written (0 in a dry run)
// and returns it. Errors: a detector's.
Result<std::uint64_t> flag_biased_edges(const store::CausalStore& store, const ConsolidationConfig& config,
                                        bool dry_run, SleepReport& report);

}  // namespace quorvane::consolidate
