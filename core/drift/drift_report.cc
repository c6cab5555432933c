/*
 * Assembles a drift report from the causal store one section at a time, most sections taking their
 * own pooled connection. build_drift_report calls the sections in a fixed order. When a section
 * returns a failed Status, it clears that section's fields and turns the failure into a "section:
 * message" entry in section_errors. bias_snapshot and self_reinforcement record their own failures
 * instead of returning them. self_reinforcement must run after bias_snapshot, since it copies the
 * low-variance findings out of report.bias.
 */
#include "core/drift/drift_report.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <unordered_map>

#include "core/drift/trends.h"
#include "core/store/drift_reads.h"
#include "core/util/clock.h"

namespace quorvane::drift {
namespace {

// The bias detectors' fixed thresholds in the report.
constexpr double kSkewThreshold = 0.9;
constexpr std::uint64_t kSkewMinPolarized = 5;
constexpr std::uint64_t kRepeatMin = 3;
constexpr double kDriftThreshold = 0.15;
constexpr std::int64_t kDriftWindow = 20;

// Builds the one-line message kept in section_errors, e.g. "trends: no such table: chunks".
std::string section_error(std::string_view prefix, const Error& e) { return fmt::format("{}: {}", prefix, e.what()); }

// Both counts are written only after both reads succeed; a failure from either read comes back
// through QV_ASSIGN as this Status.
Status edge_counts(const store::CausalStore& store, DriftReport& report) {
  QV_ASSIGN(store::PooledConn conn, store.conn());
  QV_ASSIGN(const store::EdgeCountRow counts, store::count_edges_total_and_live(conn.get()));
  report.edges_total = static_cast<std::uint64_t>(counts.total);
  report.edges_valid = static_cast<std::uint64_t>(counts.live);
  return {};
}

void bias_snapshot(const store::CausalStore& store, DriftReport& report) {
  // All three detectors run before any result is checked, so each failing one adds its own
  // message: two failing detectors give two "bias detectors" entries.
  auto skews = store.live_edges_by_task_tag(kSkewMinPolarized, kSkewThreshold);
  auto repeats = store.live_edges_with_texts(kRepeatMin);
  auto drift = store.edge_confidence_stats(kDriftWindow, kDriftThreshold);
  if (!skews.ok()) report.section_errors.push_back(section_error("bias detectors", skews.error()));
  if (!repeats.ok()) report.section_errors.push_back(section_error("bias detectors", repeats.error()));
  if (!drift.ok()) report.section_errors.push_back(section_error("bias detectors", drift.error()));
  // Any detector failure leaves report.bias empty, which the JSON prints as null, so partial
  // detector output is never shown.
  if (!skews.ok() || !repeats.ok() || !drift.ok()) return;
  BiasSnapshot bias;
  for (const store::PolaritySkewRow& s : *skews) {
    bias.polarity_skew.push_back({s.task_tag, s.counted, s.share, s.positive_dominant});
  }
  for (const store::UniformRepeatRow& r : *repeats) {
    bias.low_variance.push_back({r.decision, r.count, r.polarity == store::Polarity::kPositive});
  }
  // The outer result is the query's success; the inner optional is absent when the store reports
  // no drift, which leaves confidence_drift null.
  if (*drift) {
    const store::ConfidenceDrift& d = **drift;
    // E.g. window 20, recent 0.60, historical 0.75 and delta -0.15 read "recent 20 mean confidence
    // 0.60 vs historical 0.75 (delta -0.15)"; the + flag prints the delta's sign either way.
    bias.confidence_drift = fmt::format("recent {} mean confidence {:.2f} vs historical {:.2f} (delta {:+.2f})",
                                        d.window, d.recent_mean, d.history_mean, d.delta);
  }
  report.bias = std::move(bias);
}

Status trends(const store::CausalStore& store, const DriftConfig& config, DriftReport& report) {
  QV_ASSIGN(store::PooledConn conn, store.conn());
  QV_ASSIGN(const std::optional<std::int64_t> newest, store::newest_live_event_time(conn.get()));
  // A store with no live event yields no trends and no error, even for a window above
  // kMaxWindowDays, because that check comes after this one.
  if (!newest) return {};
  if (config.window_days > kMaxWindowDays) {
    return Error(fmt::format("window of {} days is longer than {} days", config.window_days, kMaxWindowDays));
  }
  // The window ends at the newest live edge, not at the current time.
  const std::int64_t start = *newest - static_cast<std::int64_t>(config.window_days) * 86400;
  QV_ASSIGN(std::vector<store::TrendEdgeRow> edges, store::live_tagged_edges_since(conn.get(), start));
  std::vector<TrendRow> rows;
  rows.reserve(edges.size());
  for (store::TrendEdgeRow& e : edges) {
    TrendRow r;
    r.task_tag = std::move(e.task_tag);
    r.event_time = e.event_time;
    r.confidence = e.confidence;
    // The stored outcome polarity decides when present, else the outcome text's signal words.
    r.polarity = trend_polarity(e.outcome_polarity, e.outcome_text);
    rows.push_back(std::move(r));
  }
  Trends t = compute_trends(rows, start, config);
  report.trends = std::move(t.series);
  report.trend_alerts = std::move(t.alerts);
  return {};
}

Status propagation(const store::CausalStore& store, const DriftConfig& config, DriftReport& report) {
  QV_ASSIGN(store::PooledConn conn, store.conn());
  QV_ASSIGN(std::vector<store::InvalidatedEdgeRow> invalidated, store::invalidated_edges(conn.get()));
  std::vector<PropagationEntry> entries;
  entries.reserve(invalidated.size());
  for (store::InvalidatedEdgeRow& row : invalidated) {
    PropagationEntry e;
    e.edge_id = row.edge.id;
    e.decision_text = std::move(row.edge.decision_text);
    e.outcome_text = std::move(row.edge.outcome_text);
    e.invalidated_at = row.valid_to;
    entries.push_back(std::move(e));
  }
  // With nothing invalidated, the follower scan is skipped.
  if (entries.empty()) return {};
  // Live followers of every cited edge id: one scan answering what a
  // follower lookup per invalidated edge would.
  QV_ASSIGN(auto followers, store::live_edges_by_cited_id(conn.get()));
  std::vector<PropagationEntry> cited;
  for (PropagationEntry& e : entries) {
    const auto it = followers.find(e.edge_id);
    // Invalidated edges that no live edge cites are left out of the report.
    if (it == followers.end()) continue;
    for (store::EdgeTextsRow& f : it->second) {
      e.followers.push_back({f.id, std::move(f.decision_text), std::move(f.outcome_text)});
    }
    cited.push_back(std::move(e));
  }
  // Stable, so entries with equal follower counts keep the order in which invalidated_edges
  // returned them.
  std::stable_sort(cited.begin(), cited.end(), [](const PropagationEntry& a, const PropagationEntry& b) {
    return a.followers.size() > b.followers.size();
  });
  // Truncation comes after sorting, so the most followed edges survive: with a limit of 10 and
  // edges cited 1 to 12 times, edges 12 down to 3 remain.
  if (cited.size() > config.propagation_limit) cited.resize(config.propagation_limit);
  report.propagation = std::move(cited);
  return {};
}

Status feedback_shares(const store::CausalStore& store, const DriftConfig& config,
                       std::vector<ReinforcementFinding>& out) {
  QV_ASSIGN(store::PooledConn conn, store.conn());
  QV_ASSIGN(const std::vector<store::TagFeedbackRow> tags, store::live_tag_feedback_counts(conn.get()));
  for (const store::TagFeedbackRow& row : tags) {
    const std::string& tag = row.task_tag;
    const std::int64_t total = row.edges;
    const std::int64_t feedback = row.user_feedback;
    // Tags with no edges or fewer than feedback_min_edges are skipped before dividing, so total is
    // never zero below.
    if (total <= 0 || static_cast<std::uint64_t>(total) < config.feedback_min_edges) continue;
    const double share = static_cast<double>(feedback) / static_cast<double>(total);
    // Written as a negated >=, so a NaN feedback_share threshold matches no tag.
    if (!(share >= config.feedback_share)) continue;
    // E.g. 3 of 5 edges from user_feedback gives share 0.6 and "[d] 3/5 edges self-confirmed
    // (user_feedback 60%)".
    out.push_back({"user_feedback_share",
                   fmt::format("[{}] {}/{} edges self-confirmed (user_feedback {:.0f}%)", tag, feedback, total,
                               static_cast<double>(feedback) * 100.0 / static_cast<double>(total))});
  }
  return {};
}

void self_reinforcement(const store::CausalStore& store, const DriftConfig& config, DriftReport& report) {
  std::vector<ReinforcementFinding> findings;
  // Without a bias snapshot there are no low-variance findings, so only feedback findings can
  // appear.
  if (report.bias) {
    for (const LowVarianceFinding& f : report.bias->low_variance) {
      findings.push_back({"low_variance", fmt::format("\"{}\" recorded {}× with unchanging {} outcome", f.decision_text,
                                                      f.repetitions, f.polarity ? "positive" : "negative")});
    }
  }
  // A failed feedback query drops the whole list, the low-variance findings included, and leaves
  // one "reinforcement" message.
  if (Status s = feedback_shares(store, config, findings); !s.ok()) {
    report.section_errors.push_back(section_error("reinforcement", s.error()));
    return;
  }
  report.self_reinforcement = std::move(findings);
}

}  // namespace

DriftReport build_drift_report(const store::CausalStore& store, const DriftConfig& config) {
  DriftReport report;
  // Taken from unix_now, which the tests pin to a fixed value.
  report.generated_at = unix_now();
  if (Status s = edge_counts(store, report); !s.ok()) {
    // Zeroed so that a failed section reports 0 rather than anything left from the attempt.
    report.edges_total = 0;
    report.edges_valid = 0;
    report.section_errors.push_back(section_error("edge counts", s.error()));
  }
  bias_snapshot(store, report);
  if (Status s = trends(store, config, report); !s.ok()) {
    report.trends.clear();
    report.trend_alerts.clear();
    report.section_errors.push_back(section_error("trends", s.error()));
  }
  if (Status s = propagation(store, config, report); !s.ok()) {
    report.propagation.clear();
    report.section_errors.push_back(section_error("propagation", s.error()));
  }
  // Must follow bias_snapshot, whose low-variance findings it reuses.
  self_reinforcement(store, config, report);
  // Copied even when trends failed or produced nothing, so the report always shows the configured
  // window.
  report.window_days = config.window_days;
  return report;
}

}  // namespace quorvane::drift
