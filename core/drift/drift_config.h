// DriftConfig: the thresholds of one drift report, built by the `drift`
// command from its options and by the `sleep` report with every default.
// Plain value.
#pragma once

#include <cstdint>

namespace quorvane::drift {

// The longest trend window a report computes, in days (100 years): a longer
// one is refused rather than allocating buckets without bound.
inline constexpr std::uint32_t kMaxWindowDays = 36'500;

struct DriftConfig {
  double polarity_shift = 0.15;            // least change of a tag's positive share between two buckets
  double confidence_shift = 0.1;           // least change of mean confidence between two buckets
  double volume_ratio = 2.0;               // a bucket with this many times the previous bucket's edges
  std::uint64_t trend_min_edges = 5;       // edges both buckets of a pair need before any alert
  double feedback_share = 0.5;             // least share of user-feedback edges of a self-confirmed tag
  std::uint64_t feedback_min_edges = 5;    // live edges a tag needs before its feedback share is judged
  std::uint64_t propagation_limit = 10;    // most propagation entries
  std::uint32_t window_days = 28;          // length of the trend window
  std::uint32_t week_days = 7;             // length of one trend bucket; 0 counts as 1
};

}  // namespace quorvane::drift
