// MetricsRegistry: the process's operational counters and histograms (MCP
// tool calls, recall seeds and results, activated graph nodes, failed audit
// writes), kept in memory only. Thread-safe: one mutex guards all data and is
// held only for a few map updates per record; nothing is ever reset.
//
// The metrics endpoint reads a consistent copy with snapshot() and renders it
// in the Prometheus text format under the family names below.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::metrics {

// Upper bounds (inclusive) of the tool-call latency buckets, in seconds.
inline constexpr std::array<double, 7> kRequestDurationBuckets = {0.005, 0.01, 0.05, 0.1, 0.5, 1, 5};
// Upper bounds (inclusive) of the activated-nodes buckets.
inline constexpr std::array<double, 6> kActivatedNodesBuckets = {10, 50, 100, 500, 1000, 5000};

// Family names, in rendering order.
inline constexpr std::string_view kRequestsTotal = "quorvane_requests_total";                   // counter: server, tool, status
inline constexpr std::string_view kRequestDurationSeconds = "quorvane_request_duration_seconds";  // histogram: server, tool
inline constexpr std::string_view kRecallSeedsTotal = "quorvane_recall_seeds_total";             // counter: source
inline constexpr std::string_view kRecallActivatedNodes = "quorvane_recall_activated_nodes";     // histogram
inline constexpr std::string_view kRecallResultsTotal = "quorvane_recall_results_total";         // counter: layer, source
inline constexpr std::string_view kRecallAuditErrorsTotal = "quorvane_recall_audit_errors_total";  // counter

// Observations counted per bucket (not cumulative): buckets[i] holds the
// values in (bounds[i-1], bounds[i]]; the last bucket holds those above every
// bound.
struct Histogram {
  std::vector<std::uint64_t> buckets;  // bounds.size() + 1 entries
  double sum = 0;
  std::uint64_t count = 0;

  static Histogram with_bounds(std::span<const double> bounds);
  void observe(double value, std::span<const double> bounds);
  // Running totals for the "le" samples: entry i counts values <= bounds[i];
  // the last entry ("+Inf") equals count.
  std::vector<std::uint64_t> cumulative() const;
};

struct RequestCount {
  std::string server, tool, status;
  std::uint64_t value = 0;
};
struct RequestDuration {
  std::string server, tool;
  Histogram histogram;  // over kRequestDurationBuckets
};
struct SeedCount {
  std::string source;
  std::uint64_t value = 0;
};
struct ResultCount {
  std::string layer, source;
  std::uint64_t value = 0;
};

// A copy of the registry taken under its mutex. Samples are sorted by their
// label values (byte order).
struct MetricsSnapshot {
  std::int64_t start_time = 0;  // Unix seconds at which the registry was created
  std::vector<RequestCount> requests_total;
  std::vector<RequestDuration> request_duration_seconds;
  std::vector<SeedCount> recall_seeds_total;
  Histogram recall_activated_nodes;  // over kActivatedNodesBuckets
  std::vector<ResultCount> recall_results_total;
  std::uint64_t recall_audit_errors_total = 0;
};

class MetricsRegistry {
 public:
  MetricsRegistry();
  ~MetricsRegistry();
  MetricsRegistry(const MetricsRegistry&) = delete;
  MetricsRegistry& operator=(const MetricsRegistry&) = delete;

  std::int64_t start_time() const { return start_time_; }

  // One MCP tool call: counts it under (server, tool, status) and observes
  // `seconds` in the (server, tool) latency histogram.
  void record_request(std::string_view server, std::string_view tool, std::string_view status,
                      double seconds);
  // Adds `n` seeds found by `source` ("bm25", "semantic"); n = 0 still
  // creates the sample.
  void record_recall_seeds(std::string_view source, std::uint64_t n);
  // One hit returned by a unified recall, per layer ("facts", "causal") and
  // source ("seed", "spread").
  void record_recall_results(std::string_view layer, std::string_view source);
  void observe_activated_nodes(std::uint64_t n);
  void record_audit_error();

  MetricsSnapshot snapshot() const;

 private:
  struct Data;
  const std::int64_t start_time_;
  std::unique_ptr<Data> data_;
};

// The process-wide registry, created on first use.
MetricsRegistry& metrics();

// Recorders on the process-wide registry.
inline void record_request(std::string_view server, std::string_view tool, std::string_view status,
                           double seconds) {
  metrics().record_request(server, tool, status, seconds);
}
inline void record_recall_seeds(std::string_view source, std::uint64_t n) {
  metrics().record_recall_seeds(source, n);
}
inline void record_recall_results(std::string_view layer, std::string_view source) {
  metrics().record_recall_results(layer, source);
}
inline void observe_activated_nodes(std::uint64_t n) { metrics().observe_activated_nodes(n); }
inline void record_audit_error() { metrics().record_audit_error(); }

// "error" when a tool's result text begins with "❌", else "ok".
std::string_view status_of_tool_text(std::string_view text);

}  // namespace quorvane::metrics
