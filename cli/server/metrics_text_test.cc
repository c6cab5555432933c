/*
 * Tests the metrics text. It checks format_le's label values, the exact text for an empty
 * registry, series order and cumulative buckets after recorded requests, and the store gauges. The
 * gauges are read from a real store file in a temporary directory, including after a table is
 * dropped.
 */
#include "cli/server/metrics_text.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace quorvane::server {
namespace {

TEST(MetricsText, LeValuesAreShortestDecimals) {
  EXPECT_EQ(format_le(0.005), "0.005");
  EXPECT_EQ(format_le(0.01), "0.01");
  EXPECT_EQ(format_le(1), "1");
  EXPECT_EQ(format_le(5), "5");
  EXPECT_EQ(format_le(5000), "5000");
}

TEST(MetricsText, EmptyRegistryRendersEveryBlock) {
  metrics::MetricsRegistry registry;
  // now equals the registry's start, so uptime is 0. The gauges {3, 2, 7} fill edges, facts and
  // chunks in that order.
  const std::string text = render_metrics(registry.snapshot(), StoreGauges{3, 2, 7}, registry.start_time());
  // Families without series print only their TYPE line. The unlabeled activated-nodes histogram
  // and the audit counter print their zero values anyway.
  EXPECT_EQ(text,
            "# TYPE quorvane_requests_total counter\n"
            "# TYPE quorvane_request_duration_seconds histogram\n"
            "# TYPE quorvane_recall_seeds_total counter\n"
            "# TYPE quorvane_recall_activated_nodes histogram\n"
            "quorvane_recall_activated_nodes_bucket{le=\"10\"} 0\n"
            "quorvane_recall_activated_nodes_bucket{le=\"50\"} 0\n"
            "quorvane_recall_activated_nodes_bucket{le=\"100\"} 0\n"
            "quorvane_recall_activated_nodes_bucket{le=\"500\"} 0\n"
            "quorvane_recall_activated_nodes_bucket{le=\"1000\"} 0\n"
            "quorvane_recall_activated_nodes_bucket{le=\"5000\"} 0\n"
            "quorvane_recall_activated_nodes_bucket{le=\"+Inf\"} 0\n"
            "quorvane_recall_activated_nodes_sum 0.0\n"
            "quorvane_recall_activated_nodes_count 0\n"
            "# TYPE quorvane_recall_results_total counter\n"
            "# TYPE quorvane_recall_audit_errors_total counter\n"
            "quorvane_recall_audit_errors_total 0\n"
            "# TYPE quorvane_store_edges gauge\n"
            "quorvane_store_edges 3\n"
            "# TYPE quorvane_store_facts gauge\n"
            "quorvane_store_facts 2\n"
            "# TYPE quorvane_store_chunks gauge\n"
            "quorvane_store_chunks 7\n"
            "# TYPE quorvane_uptime_seconds gauge\n"
            "quorvane_uptime_seconds 0\n");
}

TEST(MetricsText, SeriesAreSortedAndBucketsCumulative) {
  metrics::MetricsRegistry registry;
  registry.record_request("mcp-http", "search_memory", "ok", 0.003);
  registry.record_request("mcp-http", "search_memory", "ok", 0.005);  // on the bound: counts from le 0.005
  // 7.0 is above every duration bound, so it shows only in the +Inf bucket.
  registry.record_request("mcp-http", "search_memory", "error", 7.0);  // only on +Inf
  registry.record_request("mcp-http", "record_fact", "ok", 0.02);
  registry.record_recall_seeds("semantic", 2);
  registry.record_recall_seeds("bm25", 5);
  registry.record_recall_results("facts", "seed");
  registry.observe_activated_nodes(42);
  const std::string text = render_metrics(registry.snapshot(), StoreGauges{}, registry.start_time() + 12);

  const auto pos = [&](std::string_view needle) { return text.find(needle); };
  // Series are sorted by label values: tool record_fact comes before search_memory, and within one
  // tool "error" comes before "ok".
  EXPECT_LT(pos("tool=\"record_fact\",status=\"ok\"} 1"), pos("tool=\"search_memory\",status=\"error\"} 1"));
  EXPECT_LT(pos("status=\"error\"} 1"), pos("tool=\"search_memory\",status=\"ok\"} 2"));
  for (std::string_view line : {
           "quorvane_request_duration_seconds_bucket{server=\"mcp-http\",tool=\"search_memory\",le=\"0.005\"} 2\n",
           "quorvane_request_duration_seconds_bucket{server=\"mcp-http\",tool=\"search_memory\",le=\"5\"} 2\n",
           "quorvane_request_duration_seconds_bucket{server=\"mcp-http\",tool=\"search_memory\",le=\"+Inf\"} 3\n",
           "quorvane_request_duration_seconds_sum{server=\"mcp-http\",tool=\"search_memory\"} 7.008000\n",
           "quorvane_request_duration_seconds_count{server=\"mcp-http\",tool=\"search_memory\"} 3\n",
           "quorvane_request_duration_seconds_bucket{server=\"mcp-http\",tool=\"record_fact\",le=\"0.01\"} 0\n",
           "quorvane_request_duration_seconds_bucket{server=\"mcp-http\",tool=\"record_fact\",le=\"0.05\"} 1\n",
           "quorvane_recall_seeds_total{source=\"bm25\"} 5\nquorvane_recall_seeds_total{source=\"semantic\"} 2\n",
           "quorvane_recall_activated_nodes_bucket{le=\"10\"} 0\nquorvane_recall_activated_nodes_bucket{le=\"50\"} 1\n",
           "quorvane_recall_activated_nodes_sum 42.0\n",
           "quorvane_recall_results_total{layer=\"facts\",source=\"seed\"} 1\n",
           "quorvane_uptime_seconds 12\n",
       }) {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
  // A clock set back before the registry's start shows 0, not a negative or huge number.
  EXPECT_NE(render_metrics(registry.snapshot(), {}, registry.start_time() - 5).find("quorvane_uptime_seconds 0\n"),
            std::string::npos);
}

TEST(MetricsText, GaugesCountLiveFactsAndFailedQueriesShowZero) {
  test::TempDir dir;
  auto store = store::CausalStore::open(dir.file("m.db"));
  ASSERT_TRUE(store.ok());
  auto first = store->upsert_fact("k1", "v1", "agent", "test", 0.9);
  ASSERT_TRUE(first.ok()) << first.error().chain();
  auto id = store->upsert_fact("k2", "v2", "agent", "test", 0.9);
  ASSERT_TRUE(id.ok());
  // The invalidated fact no longer counts as live, so one of the two remains.
  ASSERT_TRUE(store->invalidate_fact(*id).ok());
  StoreGauges g = read_store_gauges(*store);
  EXPECT_EQ(g.facts, 1);
  {
    auto c = store->conn();
    ASSERT_TRUE(c.ok());
    // Without the table the facts query fails. The gauge reads 0 and the endpoint still answers
    // 200.
    auto dropped = (*c)->exec("DROP TABLE agent_facts");
    ASSERT_TRUE(dropped.ok()) << dropped.error().chain();
  }
  g = read_store_gauges(*store);
  EXPECT_EQ(g.facts, 0);
  const HttpResponse r = handle_metrics(*store);
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("quorvane_store_facts 0\n"), std::string::npos);
}

}  // namespace
}  // namespace quorvane::server
