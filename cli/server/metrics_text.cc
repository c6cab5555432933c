/*
 * Renders the process metrics plus four request-time values as Prometheus exposition text.
 * handle_metrics takes the registry snapshot first, then counts the store, then passes both with
 * the current time to render_metrics. render_metrics writes a fixed sequence of families, each
 * opened by its TYPE line. write_buckets prints one cumulative line per histogram bound plus a
 * +Inf line for each histogram.
 */
#include "cli/server/metrics_text.h"

#include <fmt/format.h>

#include <charconv>
#include <iterator>
#include <span>

#include "core/store/fact_counts.h"
#include "core/util/clock.h"

namespace quorvane::server {
namespace {

// A failed count shows as 0, so one broken query does not fail the whole endpoint.
std::int64_t count_or_zero(const Result<std::int64_t>& count) { return count.ok() ? *count : 0; }

// Prints cumulative[i] for each bound and the last cumulative entry as +Inf. With observations
// 0.003, 0.005 and 7.0, le 5 shows 2 and +Inf shows 3. `labels` must be empty or end with a comma
// so "le" joins it.
void write_buckets(std::string& out, std::string_view name, std::string_view labels,
                   const metrics::Histogram& h, std::span<const double> bounds) {
  const std::vector<std::uint64_t> cumulative = h.cumulative();
  for (std::size_t i = 0; i < bounds.size(); ++i) {
    fmt::format_to(std::back_inserter(out), "{}_bucket{{{}le=\"{}\"}} {}\n", name, labels, format_le(bounds[i]),
                   cumulative[i]);
  }
  fmt::format_to(std::back_inserter(out), "{}_bucket{{{}le=\"+Inf\"}} {}\n", name, labels, cumulative.back());
}

}  // namespace

std::string format_le(double bound) {
  char buf[64];
  // Shortest round-trip digits in fixed notation.
  const auto result = std::to_chars(buf, buf + sizeof buf, bound, std::chars_format::fixed);
  return std::string(buf, result.ptr);
}

StoreGauges read_store_gauges(const store::CausalStore& store) {
  StoreGauges g;
  g.edges = count_or_zero(store.count_edges());
  g.facts = count_or_zero(store::count_live_facts(store));
  g.chunks = count_or_zero(store.count_chunks());
  return g;
}

std::string render_metrics(const metrics::MetricsSnapshot& s, const StoreGauges& gauges, std::int64_t now) {
  std::string out;
  out.reserve(4096);
  auto it = std::back_inserter(out);

  fmt::format_to(it, "# TYPE quorvane_requests_total counter\n");
  for (const auto& r : s.requests_total) {
    fmt::format_to(it, "quorvane_requests_total{{server=\"{}\",tool=\"{}\",status=\"{}\"}} {}\n", r.server, r.tool,
                   r.status, r.value);
  }

  fmt::format_to(it, "# TYPE quorvane_request_duration_seconds histogram\n");
  // Each server/tool pair gets its own bucket, sum and count lines, with the pair's labels ahead
  // of "le".
  for (const auto& d : s.request_duration_seconds) {
    const std::string labels = fmt::format("server=\"{}\",tool=\"{}\",", d.server, d.tool);
    write_buckets(out, "quorvane_request_duration_seconds", labels, d.histogram, metrics::kRequestDurationBuckets);
    // The sum is printed with six decimals: 0.003 + 0.005 + 7.0 gives 7.008000.
    fmt::format_to(it, "quorvane_request_duration_seconds_sum{{server=\"{}\",tool=\"{}\"}} {:.6f}\n", d.server,
                   d.tool, d.histogram.sum);
    fmt::format_to(it, "quorvane_request_duration_seconds_count{{server=\"{}\",tool=\"{}\"}} {}\n", d.server, d.tool,
                   d.histogram.count);
  }

  fmt::format_to(it, "# TYPE quorvane_recall_seeds_total counter\n");
  for (const auto& seed : s.recall_seeds_total) {
    fmt::format_to(it, "quorvane_recall_seeds_total{{source=\"{}\"}} {}\n", seed.source, seed.value);
  }

  fmt::format_to(it, "# TYPE quorvane_recall_activated_nodes histogram\n");
  write_buckets(out, "quorvane_recall_activated_nodes", "", s.recall_activated_nodes,
                metrics::kActivatedNodesBuckets);
  // Printed with one decimal, so an empty histogram shows "0.0" and 42 shows "42.0".
  fmt::format_to(it, "quorvane_recall_activated_nodes_sum {:.1f}\n", s.recall_activated_nodes.sum);
  fmt::format_to(it, "quorvane_recall_activated_nodes_count {}\n", s.recall_activated_nodes.count);

  fmt::format_to(it, "# TYPE quorvane_recall_results_total counter\n");
  for (const auto& r : s.recall_results_total) {
    fmt::format_to(it, "quorvane_recall_results_total{{layer=\"{}\",source=\"{}\"}} {}\n", r.layer, r.source,
                   r.value);
  }

  fmt::format_to(it, "# TYPE quorvane_recall_audit_errors_total counter\n");
  fmt::format_to(it, "quorvane_recall_audit_errors_total {}\n", s.recall_audit_errors_total);

  // Clamped so a clock set back shows 0: start 100 and now 95 give 0, not -5.
  const std::int64_t uptime = now > s.start_time ? now - s.start_time : 0;
  fmt::format_to(it, "# TYPE quorvane_store_edges gauge\nquorvane_store_edges {}\n", gauges.edges);
  fmt::format_to(it, "# TYPE quorvane_store_facts gauge\nquorvane_store_facts {}\n", gauges.facts);
  fmt::format_to(it, "# TYPE quorvane_store_chunks gauge\nquorvane_store_chunks {}\n", gauges.chunks);
  fmt::format_to(it, "# TYPE quorvane_uptime_seconds gauge\nquorvane_uptime_seconds {}\n", uptime);
  return out;
}

HttpResponse handle_metrics(const store::CausalStore& store) {
  // The registry first: a fresh process creates it here, and the uptime
  // counts from that moment.
  const metrics::MetricsSnapshot snapshot = metrics::metrics().snapshot();
  const StoreGauges gauges = read_store_gauges(store);
  // The time is read after the snapshot, so uptime never counts from before the registry's
  // creation.
  return HttpResponse::text(200, render_metrics(snapshot, gauges, unix_now()));
}

}  // namespace quorvane::server
