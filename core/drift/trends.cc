/*
 * Turns tagged edge rows into per-tag series of week buckets and week-over-week alerts.
 * compute_trends sizes every series with bucket_count and tallies each row into its tag's bucket
 * by the row's offset from the window start. It then converts each tally with finish_bucket and
 * runs raise_alerts over adjacent buckets. Alerts from all tags are gathered and ordered by
 * absolute magnitude at the end.
 */
#include "core/drift/trends.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>

namespace quorvane::drift {

using store::Polarity;

std::optional<Polarity> trend_polarity(const std::optional<std::string>& stored, std::string_view outcome) {
  // A stored polarity decides alone: any other stored value gives none without the text being
  // consulted.
  if (stored) {
    if (*stored == "positive") return Polarity::kPositive;
    if (*stored == "negative") return Polarity::kNegative;
    return std::nullopt;
  }
  const Polarity p = store::signal_word_polarity(outcome);
  if (p == Polarity::kPositive || p == Polarity::kNegative) return p;
  return std::nullopt;
}

namespace {

constexpr std::uint64_t kDay = 86400;

std::uint64_t bucket_seconds(const DriftConfig& config) {
  // A week_days of 0 counts as one day, so bucket_count and compute_trends never divide by zero.
  return static_cast<std::uint64_t>(std::max<std::uint32_t>(config.week_days, 1)) * kDay;
}

struct Tally {
  std::uint64_t edges = 0;
  std::uint64_t positive = 0;
  std::uint64_t negative = 0;
  double confidence_sum = 0.0;
};

TrendBucket finish_bucket(const Tally& t, std::int64_t from) {
  TrendBucket b;
  b.from = from;
  b.edges = t.edges;
  // pos_ratio stays absent when no outcome was polarized, so purely neutral buckets print null
  // rather than 0.
  if (t.positive + t.negative > 0) {
    b.pos_ratio = static_cast<double>(t.positive) / static_cast<double>(t.positive + t.negative);
  }
  b.avg_confidence = t.edges == 0 ? 0.0 : t.confidence_sum / static_cast<double>(t.edges);
  return b;
}

void raise_alerts(const TrendSeries& s, const DriftConfig& config, std::vector<TrendAlert>& out) {
  for (std::size_t i = 1; i < s.buckets.size(); ++i) {
    const TrendBucket& prev = s.buckets[i - 1];
    const TrendBucket& cur = s.buckets[i];
    // Every alert kind needs both weeks at trend_min_edges or more; the polarity check also needs
    // a ratio on each side.
    const bool enough = prev.edges >= config.trend_min_edges && cur.edges >= config.trend_min_edges;
    if (prev.pos_ratio && cur.pos_ratio && enough &&
        std::abs(*cur.pos_ratio - *prev.pos_ratio) >= config.polarity_shift) {
      out.push_back({s.task_tag, "polarity_shift",
                     fmt::format("positive share {:.0f}% → {:.0f}% week-over-week", *prev.pos_ratio * 100.0,
                                 *cur.pos_ratio * 100.0),
                     *cur.pos_ratio - *prev.pos_ratio});
    }
    if (!enough) continue;
    if (std::abs(cur.avg_confidence - prev.avg_confidence) >= config.confidence_shift) {
      out.push_back({s.task_tag, "confidence_shift",
                     fmt::format("mean confidence {:.2f} → {:.2f} week-over-week", prev.avg_confidence,
                                 cur.avg_confidence),
                     cur.avg_confidence - prev.avg_confidence});
    }
    // An empty previous week never raises a volume spike, which also keeps the ratio from dividing
    // by zero; 5 then 15 edges gives magnitude 3.0.
    if (prev.edges != 0 &&
        static_cast<double>(cur.edges) >= config.volume_ratio * static_cast<double>(prev.edges)) {
      out.push_back({s.task_tag, "volume_spike", fmt::format("new-edge rate {} → {} per week", prev.edges, cur.edges),
                     static_cast<double>(cur.edges) / static_cast<double>(prev.edges)});
    }
  }
}

}  // namespace

std::uint64_t bucket_count(const DriftConfig& config) {
  const std::uint64_t window = static_cast<std::uint64_t>(config.window_days) * kDay;
  const std::uint64_t bucket = bucket_seconds(config);
  // Rounds up: 28 days in 7-day buckets give 4, and 30 days give 5, the last of which reaches past
  // the window.
  return (window + bucket - 1) / bucket;
}

Trends compute_trends(const std::vector<TrendRow>& rows, std::int64_t start, const DriftConfig& config) {
  Trends out;
  const std::uint64_t n = bucket_count(config);
  // A zero window or no rows yields no series and no alerts.
  if (n == 0 || rows.empty()) return out;
  const std::uint64_t bucket = bucket_seconds(config);
  // Map order makes the series come out sorted byte-wise by tag.
  std::map<std::string, std::vector<Tally>> by_tag;  // byte order of the tags
  for (const TrendRow& r : rows) {
    std::vector<Tally>& tallies = by_tag[r.task_tag];
    if (tallies.empty()) tallies.resize(n);
    // Rows are read from start on, so the offset is not negative; an edge exactly at the newest
    // time has offset window_days days, e.g. 28 / 7 = 4, which the min clamps into the last
    // bucket.
    const auto offset = static_cast<std::uint64_t>(r.event_time - start);
    Tally& t = tallies[std::min(offset / bucket, n - 1)];
    ++t.edges;
    t.confidence_sum += r.confidence;
    if (r.polarity == Polarity::kPositive) ++t.positive;
    if (r.polarity == Polarity::kNegative) ++t.negative;
  }
  for (auto& [tag, tallies] : by_tag) {
    TrendSeries s;
    s.task_tag = tag;
    s.buckets.reserve(n);
    for (std::uint64_t i = 0; i < n; ++i) {
      // Bucket i starts at start + i * bucket, e.g. the fourth of a 28-day window at start + 21
      // days.
      s.buckets.push_back(finish_bucket(tallies[i], start + static_cast<std::int64_t>(i * bucket)));
    }
    raise_alerts(s, config, out.alerts);
    out.series.push_back(std::move(s));
  }
  // Stable, so alerts of equal size keep tag order and then bucket order.
  std::stable_sort(out.alerts.begin(), out.alerts.end(), [](const TrendAlert& a, const TrendAlert& b) {
    return std::abs(a.magnitude) > std::abs(b.magnitude);
  });
  return out;
}

}  // namespace quorvane::drift
