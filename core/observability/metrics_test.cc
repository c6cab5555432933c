/*
 * Tests of the metrics histogram and registry: bucket placement at inclusive bounds with a
 * trailing overflow bucket, per-family samples recorded through MetricsRegistry and read back
 * through snapshot(), exact totals under concurrent recording, and the process-wide registry with
 * its tool-status helper. Each registry test builds its own MetricsRegistry; only the last test
 * touches shared state.
 */
#include "core/observability/metrics.h"

#include <gtest/gtest.h>

#include <thread>

namespace quorvane::metrics {
namespace {

// Feeds one value into a fresh histogram and returns the index of the single bucket that counted
// it, or SIZE_MAX if none did.
std::size_t bucket_of(double value, std::span<const double> bounds) {
  Histogram h = Histogram::with_bounds(bounds);
  h.observe(value, bounds);
  for (std::size_t i = 0; i < h.buckets.size(); ++i) {
    if (h.buckets[i] == 1) return i;
  }
  return SIZE_MAX;
}

TEST(Histogram, BoundsAreInclusiveWithAnOverflowBucket) {
  const std::pair<double, std::size_t> durations[] = {
      {0.0, 0}, {0.005, 0}, {0.0051, 1}, {0.1, 3}, {5.0, 6}, {7.0, 7},
  };
  // Bounds are inclusive: 0.005 stays in bucket 0 while 0.0051 moves to bucket 1, and 7.0 lies
  // past the last finite bound, in overflow bucket 7.
  for (const auto& [v, b] : durations) EXPECT_EQ(bucket_of(v, kRequestDurationBuckets), b) << v;
  const std::pair<double, std::size_t> nodes[] = {{0, 0}, {10, 0}, {11, 1}, {5000, 5}, {5001, 6}};
  for (const auto& [v, b] : nodes) EXPECT_EQ(bucket_of(v, kActivatedNodesBuckets), b) << v;

  Histogram h = Histogram::with_bounds(kRequestDurationBuckets);
  for (double v : {0.001, 0.02, 0.02, 7.0}) h.observe(v, kRequestDurationBuckets);
  // 0.001 lands in bucket 0, both 0.02 values in bucket 2, and 7.0 in the overflow bucket.
  EXPECT_EQ(h.buckets, (std::vector<std::uint64_t>{1, 0, 2, 0, 0, 0, 0, 1}));
  // The overflow counts only in "+Inf": no finite cumulative bucket holds it.
  EXPECT_EQ(h.cumulative(), (std::vector<std::uint64_t>{1, 1, 3, 3, 3, 3, 3, 4}));
  EXPECT_EQ(h.count, 4u);
  // The sum adds raw values, overflow included: 0.001 + 0.02 + 0.02 + 7.0.
  EXPECT_DOUBLE_EQ(h.sum, 7.041);
}

TEST(MetricsRegistry, FreshRegistry) {
  MetricsRegistry r;
  MetricsSnapshot s = r.snapshot();
  EXPECT_GT(s.start_time, 0);
  EXPECT_TRUE(s.requests_total.empty());
  EXPECT_TRUE(s.request_duration_seconds.empty());
  EXPECT_TRUE(s.recall_seeds_total.empty());
  EXPECT_TRUE(s.recall_results_total.empty());
  // The node-count histogram exists before any observation, with seven zero buckets: six finite
  // bounds plus overflow.
  EXPECT_EQ(s.recall_activated_nodes.buckets, std::vector<std::uint64_t>(7, 0));
  EXPECT_EQ(s.recall_activated_nodes.count, 0u);
  EXPECT_EQ(s.recall_audit_errors_total, 0u);
}

TEST(MetricsRegistry, RecordsEachFamily) {
  MetricsRegistry r;
  r.record_request("mcp-stdio", "search_memory", "ok", 0.004);
  r.record_request("mcp-stdio", "search_memory", "error", 0.2);
  r.record_recall_seeds("bm25", 0);  // a zero still makes a sample
  r.record_recall_seeds("semantic", 3);
  r.record_recall_seeds("semantic", 2);
  r.record_recall_results("facts", "seed");
  r.record_recall_results("causal", "spread");
  r.record_recall_results("causal", "spread");
  r.observe_activated_nodes(5001);
  r.record_audit_error();

  MetricsSnapshot s = r.snapshot();
  // Counters are keyed by status as well as transport and tool, latency only by transport and
  // tool; samples come back in ascending label order, so error precedes ok.
  ASSERT_EQ(s.requests_total.size(), 2u);  // two status samples...
  EXPECT_EQ(s.requests_total[0].status, "error");
  EXPECT_EQ(s.requests_total[1].status, "ok");
  ASSERT_EQ(s.request_duration_seconds.size(), 1u);  // ...one latency histogram
  EXPECT_EQ(s.request_duration_seconds[0].histogram.count, 2u);
  EXPECT_EQ(s.request_duration_seconds[0].histogram.buckets[0], 1u);
  EXPECT_EQ(s.request_duration_seconds[0].histogram.buckets[4], 1u);
  ASSERT_EQ(s.recall_seeds_total.size(), 2u);
  EXPECT_EQ(s.recall_seeds_total[0].source, "bm25");
  EXPECT_EQ(s.recall_seeds_total[0].value, 0u);
  EXPECT_EQ(s.recall_seeds_total[1].value, 5u);
  ASSERT_EQ(s.recall_results_total.size(), 2u);
  EXPECT_EQ(s.recall_results_total[0].layer, "causal");
  EXPECT_EQ(s.recall_results_total[0].value, 2u);
  // 5001 exceeds every finite bound, so it counts only in overflow bucket 6.
  EXPECT_EQ(s.recall_activated_nodes.buckets[6], 1u);
  EXPECT_EQ(s.recall_audit_errors_total, 1u);
}

TEST(MetricsRegistry, CountsEveryRecordFromManyThreads) {
  MetricsRegistry r;
  constexpr int kThreads = 8;
  constexpr int kPerThread = 5000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&r, t] {
      const std::string tool = "tool" + std::to_string(t % 3);
      for (int i = 0; i < kPerThread; ++i) {
        r.record_request("mcp-http", tool, i % 2 ? "ok" : "error", 0.01);
        r.record_recall_seeds("bm25", 2);
        r.record_recall_results("facts", "seed");
        r.observe_activated_nodes(static_cast<std::uint64_t>(i));
      }
    });
  }
  for (auto& t : threads) t.join();

  MetricsSnapshot s = r.snapshot();
  std::uint64_t requests = 0;
  for (const auto& c : s.requests_total) requests += c.value;
  // Eight threads times 5000 records each; any lost update under contention would leave the sum
  // short.
  EXPECT_EQ(requests, std::uint64_t{kThreads} * kPerThread);
  EXPECT_EQ(s.requests_total.size(), 6u);  // 3 tools x 2 statuses
  std::uint64_t observed = 0;
  for (const auto& d : s.request_duration_seconds) {
    observed += d.histogram.count;
    EXPECT_EQ(d.histogram.buckets[1], d.histogram.count);  // 0.01 lands in the bound-0.01 bucket
  }
  EXPECT_EQ(observed, std::uint64_t{kThreads} * kPerThread);
  EXPECT_EQ(s.recall_seeds_total.at(0).value, 2ull * kThreads * kPerThread);
  EXPECT_EQ(s.recall_results_total.at(0).value, std::uint64_t{kThreads} * kPerThread);
  EXPECT_EQ(s.recall_activated_nodes.count, std::uint64_t{kThreads} * kPerThread);
  // The last cumulative entry includes overflow, so it must equal count.
  EXPECT_EQ(s.recall_activated_nodes.cumulative().back(), s.recall_activated_nodes.count);
}

TEST(Metrics, ProcessWideRegistryAndToolStatus) {
  EXPECT_EQ(&metrics(), &metrics());
  record_audit_error();
  // At least one, since the shared registry may already hold errors recorded by other tests in the
  // process.
  EXPECT_GE(metrics().snapshot().recall_audit_errors_total, 1u);
  EXPECT_EQ(status_of_tool_text("❌ failed"), "error");
  EXPECT_EQ(status_of_tool_text("✅ ok"), "ok");
  // Only a leading cross mark means error: with a space before it the text counts as ok.
  EXPECT_EQ(status_of_tool_text(" ❌"), "ok");
}

}  // namespace
}  // namespace quorvane::metrics
