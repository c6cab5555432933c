// Week-over-week trends per task tag and the alerts they raise: the pure
// part of the drift report's trend section.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/drift/drift_config.h"
#include "core/drift/drift_report.h"
#include "core/store/polarity.h"

namespace quorvane::drift {

// One live, tagged edge inside the window.
struct TrendRow {
  std::string task_tag;
  std::int64_t event_time = 0;
  double confidence = 0.0;
  // Positive or negative, or none for any other outcome.
  std::optional<store::Polarity> polarity;
};

// The outcome of a trend row: the stored polarity when one is set
// ("positive" and "negative" count, any other value counts as neither),
// else the signal words of the outcome text (neutral counts as neither).
std::optional<store::Polarity> trend_polarity(const std::optional<std::string>& stored, std::string_view outcome);

struct Trends {
  std::vector<TrendSeries> series;  // tags in ascending byte order
  std::vector<TrendAlert> alerts;   // by descending absolute magnitude, stable
};

// Number of buckets of a window: ceil(window_days x 86400 / bucket length)
// with a bucket of max(week_days, 1) days, in 64-bit arithmetic. 0 for a
// window of 0 days.
std::uint64_t bucket_count(const DriftConfig& config);

// Buckets `rows` (all with event_time >= start) per tag from `start`: a
// row's bucket is the number of whole bucket lengths from start, capped at
// the last bucket. Then raises, for each pair of consecutive buckets of a
// tag, "polarity_shift", "confidence_shift" and "volume_spike" alerts as the
// config's thresholds say. A window of 0 days gives no series and no alerts.
Trends compute_trends(const std::vector<TrendRow>& rows, std::int64_t start, const DriftConfig& config);

}  // namespace quorvane::drift
