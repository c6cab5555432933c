// The drift report: a read-only health check of a memory's causal graph.
// Edge counts, a snapshot of the bias detectors, week-over-week trends per
// task tag with alerts, invalidated edges still cited by live decisions, and
// signs of the memory confirming itself. Each section runs on its own; a
// failing section leaves its fields empty and adds one message to
// `section_errors`, and the report itself never fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/drift/drift_config.h"
#include "core/store/store.h"

namespace quorvane::drift {

struct PolaritySkewFinding {
  std::string task_tag;
  std::uint64_t polarized = 0;  // the tag's live edges with a positive or negative outcome
  double dominant_ratio = 0.0;  // the larger side's share of `polarized`
  bool dominant_positive = false;
};

struct LowVarianceFinding {
  std::string decision_text;
  std::uint64_t repetitions = 0;
  bool polarity = false;  // true: the one shared outcome is positive
};

struct BiasSnapshot {
  std::vector<PolaritySkewFinding> polarity_skew;
  std::vector<LowVarianceFinding> low_variance;
  std::optional<std::string> confidence_drift;
};

struct TrendBucket {
  std::int64_t from = 0;  // Unix seconds, the bucket's start
  std::uint64_t edges = 0;
  std::optional<double> pos_ratio;  // positives / (positives + negatives); absent when none of either
  double avg_confidence = 0.0;      // 0.0 for an empty bucket

  bool operator==(const TrendBucket&) const = default;
};

struct TrendSeries {
  std::string task_tag;
  std::vector<TrendBucket> buckets;  // oldest first, always the full count

  bool operator==(const TrendSeries&) const = default;
};

struct TrendAlert {
  std::string task_tag;
  std::string kind;  // "polarity_shift", "confidence_shift" or "volume_spike"
  std::string detail;
  double magnitude = 0.0;

  bool operator==(const TrendAlert&) const = default;
};

struct Follower {
  std::int64_t edge_id = 0;
  std::string decision_text;
  std::string outcome_text;
};

struct PropagationEntry {
  std::int64_t edge_id = 0;
  std::string decision_text;
  std::string outcome_text;
  std::int64_t invalidated_at = 0;  // the edge's valid_to
  std::vector<Follower> followers;  // live edges citing it, ascending id
};

struct ReinforcementFinding {
  std::string kind;  // "low_variance" or "user_feedback_share"
  std::string detail;
};

struct DriftReport {
  std::int64_t generated_at = 0;
  std::uint32_t window_days = 0;
  std::uint64_t edges_total = 0;
  std::uint64_t edges_valid = 0;
  std::optional<BiasSnapshot> bias;
  std::vector<TrendSeries> trends;
  std::vector<TrendAlert> trend_alerts;
  std::vector<PropagationEntry> propagation;
  std::vector<ReinforcementFinding> self_reinforcement;
  std::vector<std::string> section_errors;
};

// Builds the report over `store` with `config`. Sections, in order: edge
// counts, bias snapshot (the store's three detectors with their fixed
// thresholds), trends and alerts over the window that ends at the newest
// live event time, propagation (invalidated edges with live followers, most
// followed first, at most propagation_limit), self-reinforcement. Writes
// nothing. Never fails. Synchronous; takes pooled connections one section at
// a time, so the sections need not see one snapshot.
DriftReport build_drift_report(const store::CausalStore& store, const DriftConfig& config);

}  // namespace quorvane::drift
