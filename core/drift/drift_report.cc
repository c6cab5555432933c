#include "core/drift/drift_report.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "core/drift/trends.h"
#include "core/util/clock.h"

namespace quorvane::drift {
namespace {

using store::Statement;

// The bias detectors' fixed thresholds in the report.
constexpr double kSkewThreshold = 0.9;
constexpr std::uint64_t kSkewMinPolarized = 5;
constexpr std::uint64_t kRepeatMin = 3;
constexpr double kDriftThreshold = 0.15;
constexpr std::int64_t kDriftWindow = 20;

std::string section_error(std::string_view prefix, const Error& e) { return fmt::format("{}: {}", prefix, e.what()); }

Status edge_counts(const store::CausalStore& store, DriftReport& report) {
  QV_ASSIGN(store::PooledConn conn, store.conn());
  QV_ASSIGN(std::int64_t total, conn->query_int64("SELECT COUNT(*) FROM causal_edges"));
  QV_ASSIGN(std::int64_t valid, conn->query_int64("SELECT COUNT(*) FROM causal_edges WHERE valid_to IS NULL"));
  report.edges_total = static_cast<std::uint64_t>(total);
  report.edges_valid = static_cast<std::uint64_t>(valid);
  return {};
}

void bias_snapshot(const store::CausalStore& store, DriftReport& report) {
  auto skews = store.live_edges_by_task_tag(kSkewMinPolarized, kSkewThreshold);
  auto repeats = store.live_edges_with_texts(kRepeatMin);
  auto drift = store.edge_confidence_stats(kDriftWindow, kDriftThreshold);
  if (!skews.ok()) report.section_errors.push_back(section_error("bias detectors", skews.error()));
  if (!repeats.ok()) report.section_errors.push_back(section_error("bias detectors", repeats.error()));
  if (!drift.ok()) report.section_errors.push_back(section_error("bias detectors", drift.error()));
  if (!skews.ok() || !repeats.ok() || !drift.ok()) return;
  BiasSnapshot bias;
  for (const store::PolaritySkewRow& s : *skews) {
    bias.polarity_skew.push_back({s.task_tag, s.counted, s.share, s.positive_dominant});
  }
  for (const store::UniformRepeatRow& r : *repeats) {
    bias.low_variance.push_back({r.decision, r.count, r.polarity == store::Polarity::kPositive});
  }
  if (*drift) {
    const store::ConfidenceDrift& d = **drift;
    bias.confidence_drift = fmt::format("recent {} mean confidence {:.2f} vs historical {:.2f} (delta {:+.2f})",
                                        d.window, d.recent_mean, d.history_mean, d.delta);
  }
  report.bias = std::move(bias);
}

Status trends(const store::CausalStore& store, const DriftConfig& config, DriftReport& report) {
  QV_ASSIGN(store::PooledConn conn, store.conn());
  std::optional<std::int64_t> newest;
  {
    QV_ASSIGN(Statement st, conn->prepare("SELECT MAX(event_time) FROM causal_edges WHERE valid_to IS NULL"));
    QV_ASSIGN(bool row, st.step());
    if (row) {
      QV_ASSIGN(newest, st.opt_int64(0));
    }
  }
  if (!newest) return {};
  if (config.window_days > kMaxWindowDays) {
    return Error(fmt::format("window of {} days is longer than {} days", config.window_days, kMaxWindowDays));
  }
  // The window ends at the newest live edge, not at the current time.
  const std::int64_t start = *newest - static_cast<std::int64_t>(config.window_days) * 86400;
  QV_ASSIGN(Statement st,
            conn->prepare("SELECT ce.task_tag, ce.event_time, ce.confidence, ce.outcome_polarity, ct.text "
                          "FROM causal_edges ce JOIN chunks ct ON ct.id = ce.to_id "
                          "WHERE ce.valid_to IS NULL AND ce.task_tag IS NOT NULL AND ce.event_time >= ?1"));
  st.bind(1, start);
  std::vector<TrendRow> rows;
  for (;;) {
    QV_ASSIGN(bool row, st.step());
    if (!row) break;
    TrendRow r;
    QV_ASSIGN(r.task_tag, st.text(0));
    QV_ASSIGN(r.event_time, st.int64(1));
    QV_ASSIGN(r.confidence, st.real(2));
    QV_ASSIGN(std::optional<std::string> stored, st.opt_text(3));
    QV_ASSIGN(std::string outcome, st.text(4));
    r.polarity = trend_polarity(stored, outcome);
    rows.push_back(std::move(r));
  }
  Trends t = compute_trends(rows, start, config);
  report.trends = std::move(t.series);
  report.trend_alerts = std::move(t.alerts);
  return {};
}

// The id a follower's influenced_by entry names, compared as SQLite compares
// the entry with an integer id: an integer (JSON true and false read as 1
// and 0), or a real with an integral value; anything else names no edge.
std::optional<std::int64_t> cited_id(const Statement& st, int col) {
  switch (st.column_type(col)) {
    case SQLITE_INTEGER: return sqlite3_column_int64(st.raw(), col);
    case SQLITE_FLOAT: {
      const double v = sqlite3_column_double(st.raw(), col);
      if (std::trunc(v) != v || v < -9.2e18 || v > 9.2e18) return std::nullopt;
      return static_cast<std::int64_t>(v);
    }
    default: return std::nullopt;
  }
}

// Live followers of every cited edge id, each list in ascending follower id:
// one scan answering what a follower lookup per invalidated edge would.
Result<std::unordered_map<std::int64_t, std::vector<Follower>>> followers_by_cited(store::Connection& conn) {
  QV_ASSIGN(Statement st, conn.prepare("SELECT je.value, ce.id, cf.text, ct.text\n"
                                       "             FROM causal_edges ce\n"
                                       "             JOIN chunks cf ON cf.id = ce.from_id\n"
                                       "             JOIN chunks ct ON ct.id = ce.to_id\n"
                                       "             JOIN json_each(CASE WHEN json_valid(ce.influenced_by)\n"
                                       "                                 THEN ce.influenced_by END) je\n"
                                       "             WHERE ce.valid_to IS NULL\n"
                                       "             ORDER BY ce.id"));
  std::unordered_map<std::int64_t, std::vector<Follower>> out;
  for (;;) {
    QV_ASSIGN(bool row, st.step());
    if (!row) break;
    const auto cited = cited_id(st, 0);
    if (!cited) continue;
    Follower f;
    QV_ASSIGN(f.edge_id, st.int64(1));
    QV_ASSIGN(f.decision_text, st.text(2));
    QV_ASSIGN(f.outcome_text, st.text(3));
    out[*cited].push_back(std::move(f));
  }
  return out;
}

Status propagation(const store::CausalStore& store, const DriftConfig& config, DriftReport& report) {
  QV_ASSIGN(store::PooledConn conn, store.conn());
  std::vector<PropagationEntry> entries;
  {
    QV_ASSIGN(Statement st, conn->prepare("SELECT ce.id, cf.text, ct.text, ce.valid_to FROM causal_edges ce "
                                          "JOIN chunks cf ON cf.id = ce.from_id JOIN chunks ct ON ct.id = ce.to_id "
                                          "WHERE ce.valid_to IS NOT NULL"));
    for (;;) {
      QV_ASSIGN(bool row, st.step());
      if (!row) break;
      PropagationEntry e;
      QV_ASSIGN(e.edge_id, st.int64(0));
      QV_ASSIGN(e.decision_text, st.text(1));
      QV_ASSIGN(e.outcome_text, st.text(2));
      QV_ASSIGN(e.invalidated_at, st.int64(3));
      entries.push_back(std::move(e));
    }
  }
  if (entries.empty()) return {};
  QV_ASSIGN(auto followers, followers_by_cited(conn.get()));
  std::vector<PropagationEntry> cited;
  for (PropagationEntry& e : entries) {
    const auto it = followers.find(e.edge_id);
    if (it == followers.end()) continue;
    e.followers = std::move(it->second);
    cited.push_back(std::move(e));
  }
  std::stable_sort(cited.begin(), cited.end(), [](const PropagationEntry& a, const PropagationEntry& b) {
    return a.followers.size() > b.followers.size();
  });
  if (cited.size() > config.propagation_limit) cited.resize(config.propagation_limit);
  report.propagation = std::move(cited);
  return {};
}

Status feedback_shares(const store::CausalStore& store, const DriftConfig& config,
                       std::vector<ReinforcementFinding>& out) {
  QV_ASSIGN(store::PooledConn conn, store.conn());
  QV_ASSIGN(Statement st, conn->prepare("SELECT task_tag, COUNT(*), SUM(discovered_by = 'user_feedback') "
                                        "FROM causal_edges WHERE valid_to IS NULL AND task_tag IS NOT NULL "
                                        "GROUP BY task_tag"));
  for (;;) {
    QV_ASSIGN(bool row, st.step());
    if (!row) break;
    QV_ASSIGN(std::string tag, st.text(0));
    QV_ASSIGN(std::int64_t total, st.int64(1));
    QV_ASSIGN(std::int64_t feedback, st.int64(2));
    if (total <= 0 || static_cast<std::uint64_t>(total) < config.feedback_min_edges) continue;
    const double share = static_cast<double>(feedback) / static_cast<double>(total);
    if (!(share >= config.feedback_share)) continue;
    out.push_back({"user_feedback_share",
                   fmt::format("[{}] {}/{} edges self-confirmed (user_feedback {:.0f}%)", tag, feedback, total,
                               static_cast<double>(feedback) * 100.0 / static_cast<double>(total))});
  }
  return {};
}

void self_reinforcement(const store::CausalStore& store, const DriftConfig& config, DriftReport& report) {
  std::vector<ReinforcementFinding> findings;
  if (report.bias) {
    for (const LowVarianceFinding& f : report.bias->low_variance) {
      findings.push_back({"low_variance", fmt::format("\"{}\" recorded {}× with unchanging {} outcome", f.decision_text,
                                                      f.repetitions, f.polarity ? "positive" : "negative")});
    }
  }
  if (Status s = feedback_shares(store, config, findings); !s.ok()) {
    report.section_errors.push_back(section_error("reinforcement", s.error()));
    return;
  }
  report.self_reinforcement = std::move(findings);
}

}  // namespace

DriftReport build_drift_report(const store::CausalStore& store, const DriftConfig& config) {
  DriftReport report;
  report.generated_at = unix_now();
  if (Status s = edge_counts(store, report); !s.ok()) {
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
  self_reinforcement(store, config, report);
  report.window_days = config.window_days;
  return report;
}

}  // namespace quorvane::drift
