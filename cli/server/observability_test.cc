/*
 * Exercises the observability router against a store opened in a temporary directory and an engine
 * named "mcp-http". It covers health and readiness with and without a token, readiness failing
 * once the chunks table is dropped, the parse_topk limits, the JSON of /debug/recall and the audit
 * row it leaves, and the 100-row window of /debug/recalls. Requests go through Router::handle, so
 * every handler runs on the test thread.
 */
#include "cli/server/observability.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli/server/debug_recall.h"
#include "tests/support/store_fixture.h"
#include "tests/support/temp_dir.h"

namespace quorvane::server {
namespace {

using nlohmann::json;
using test::exec_sql;

struct ObservabilityTest : ::testing::Test {
  test::TempDir dir;
  // Members are initialised in declaration order: dir before store and store before engine, since
  // each uses the one above it.
  store::CausalStore store = *store::CausalStore::open(dir.file("main.db"));
  std::shared_ptr<memory::MemoryEngine> engine = memory::MemoryEngine::create(store, "mcp-http");

  // method defaults to GET; tests pass another method to reach the 405 path, and authorization
  // adds a raw header value when given.
  HttpResponse get(const Router& router, const std::string& target,
                   std::optional<std::string> authorization = std::nullopt, std::string method = "GET") {
    HttpRequest r;
    r.method = std::move(method);
    r.set_target(target);
    if (authorization) r.headers.emplace_back("authorization", *authorization);
    return router.handle(r);
  }
};

TEST_F(ObservabilityTest, HealthReadinessAndTheBearerCheck) {
  const std::string token = "observability-token-123";
  const Router open = observability_router(store, engine, std::nullopt);
  const Router guarded = observability_router(store, engine, token);

  for (const Router* router : {&open, &guarded}) {
    // "/healthz?x=1" answers like "/healthz", so the query string takes no part in route matching.
    for (const char* path : {"/health", "/healthz", "/healthz?x=1"}) {
      const HttpResponse r = get(*router, path);
      EXPECT_EQ(r.status, 200);
      EXPECT_EQ(r.body, "ok");
      EXPECT_EQ(*r.header("content-type"), "text/plain; charset=utf-8");
    }
    const HttpResponse ready = get(*router, "/readyz");
    EXPECT_EQ(ready.status, 200);
    EXPECT_TRUE(ready.body.empty());
    // The readiness answer has no headers at all, not even a content type.
    EXPECT_TRUE(ready.headers.empty());
    EXPECT_EQ(get(*router, "/healthz", std::nullopt, "POST").status, 405);
    // A trailing slash or a bare prefix matches no route: exact routes compare the whole path
    // string.
    EXPECT_EQ(get(*router, "/metrics/").status, 404);
    EXPECT_EQ(get(*router, "/debug").status, 404);
  }
  for (const char* path : {"/metrics", "/debug/recall", "/debug/recalls"}) {
    EXPECT_EQ(get(open, path).status, 200) << path;
    const HttpResponse refused = get(guarded, path);
    EXPECT_EQ(refused.status, 401) << path;
    // This refusal text comes from http_auth_layer and is the same for all three protected paths.
    EXPECT_EQ(refused.body, "unauthorized: missing or invalid bearer token");
    EXPECT_EQ(get(guarded, path, "Bearer " + token).status, 200) << path;
  }
}

TEST_F(ObservabilityTest, ReadinessFailsWithoutTheChunksTable) {
  // Dropping the chunks table makes count_chunks fail, which flips /readyz to 503. /healthz never
  // touches the store and stays 200.
  exec_sql(store, "DROP TABLE chunks");
  const Router router = observability_router(store, engine, std::nullopt);
  const HttpResponse r = get(router, "/readyz");
  EXPECT_EQ(r.status, 503);
  EXPECT_TRUE(r.body.empty());
  EXPECT_EQ(get(router, "/healthz").status, 200);
}

TEST_F(ObservabilityTest, TopkParsing) {
  // The cases show how parse_topk reads its input. Absent, empty, non-numeric, negative, trailing
  // junk, overflowing and "++7" input all fall back to 10. "0" is raised to 1, "500" is capped at
  // 50, and a single leading '+' is accepted.
  struct Case {
    std::optional<std::string> text;
    std::uint64_t limit;
  } cases[] = {{std::nullopt, 10}, {"", 10}, {"0", 1},  {"500", 50}, {"+7", 7},
               {"abc", 10},         {"-3", 10}, {"7x", 10}, {"99999999999999999999999", 10}, {"++7", 10}};
  for (const Case& c : cases) EXPECT_EQ(parse_topk(c.text ? &*c.text : nullptr), c.limit) << c.text.value_or("(absent)");
}

TEST_F(ObservabilityTest, DebugRecallShowsOneRecallAndItsAuditRow) {
  test::insert_edge(store, {.from_id = "d1", .from_text = "deploy on friday", .to_id = "o1",
                               .to_text = "weekend outage", .confidence = 0.9});
  auto fact = store.upsert_fact("deploy window", "never on friday", "agent", "agent", 0.9);
  ASSERT_TRUE(fact.ok());
  const Router router = observability_router(store, engine, std::nullopt);

  // "deploy+friday" arrives form-decoded as "deploy friday"; the unknown "ignored" parameter is
  // dropped.
  const HttpResponse r = get(router, "/debug/recall?query=deploy+friday&topk=3&ignored=1");
  EXPECT_EQ(*r.header("content-type"), "application/json");
  const json answer = json::parse(r.body);
  std::vector<std::string> keys;
  for (const auto& [k, v] : answer.items()) keys.push_back(k);
  // nlohmann::json keeps object members sorted, so this compares the exact set of eight members,
  // not their order on the wire.
  EXPECT_EQ(keys, (std::vector<std::string>{"activated_nodes", "hop_counts_surfaced", "latency_ms", "max_hop", "mode",
                                            "query", "results", "seeds"}));
  EXPECT_EQ(answer["query"], "deploy friday");
  ASSERT_FALSE(answer["results"].empty());
  std::uint64_t last_rank = 0;
  for (const auto& hit : answer["results"]) {
    // Ranks must not decrease through the results list.
    EXPECT_GE(hit["rank"].get<std::uint64_t>(), last_rank);
    last_rank = hit["rank"];
    const std::string key = hit["key"];
    if (key.starts_with("fact:")) {
      EXPECT_EQ(hit["content"], "[agent] deploy window = \"never on friday\"");
    } else {
      EXPECT_EQ(hit["content"], "\"deploy on friday\" →(caused)→ \"weekend outage\"");
    }
    // "explain" is a string only when the recall ran in "spread" mode.
    EXPECT_EQ(hit["explain"].is_string(), answer["mode"] == "spread");
  }
  // The compact writer keeps members in byte order: no blanks, "content" first in each hit.
  EXPECT_NE(r.body.find("{\"content\":"), std::string::npos);

  const json recalls = json::parse(get(router, "/debug/recalls").body);
  ASSERT_FALSE(recalls["recalls"].empty());
  // The listing is newest first, so index 0 is the recall just made above.
  const json& newest = recalls["recalls"][0];
  EXPECT_EQ(newest["query"], "deploy friday");
  EXPECT_EQ(newest["server"], "mcp-http");
  // The debug route records no task tag, so the audit row holds null.
  EXPECT_TRUE(newest["task_tag"].is_null());

  // Without parameters: the empty query with the default limit, all members present.
  const json bare = json::parse(get(router, "/debug/recall").body);
  EXPECT_EQ(bare["query"], "");
  // Even with no parameters all eight members are present.
  EXPECT_EQ(bare.size(), 8u);
}

TEST_F(ObservabilityTest, DebugRecallsListsTheNewestHundredRows) {
  const Router router = observability_router(store, engine, std::nullopt);
  EXPECT_EQ(get(router, "/debug/recalls").body, "{\"recalls\":[]}");
  // Inserts 150 rows with rising created_at. Row 150 has a NULL tag and row 149 has seeds_json
  // that is not JSON, so the edge cases land at indexes 0 and 1.
  for (int i = 1; i <= 150; ++i) {
    exec_sql(store, "INSERT INTO recall_audit (created_at, query, task_tag, server, mode, seeds_json, activated_nodes, "
                    "max_hop, results_json, latency_ms, result_count) VALUES (" +
                        std::to_string(1000 + i) + ", 'q" + std::to_string(i) + "', " +
                        (i == 150 ? "NULL" : "'tag'") + ", 'core', 'bm25', " +
                        (i == 149 ? "'not json'" : "'[]'") + ", 0, 0, '[{\"k\":1}]', 1.5, 1)");
  }
  const json rows = json::parse(get(router, "/debug/recalls").body)["recalls"];
  // Only the newest 100 of 150 rows come back: q150 at index 0 down to q51 at index 99.
  ASSERT_EQ(rows.size(), 100u);
  EXPECT_EQ(rows[0]["query"], "q150");
  EXPECT_EQ(rows[99]["query"], "q51");
  EXPECT_TRUE(rows[0]["task_tag"].is_null());
  EXPECT_EQ(rows[0]["seeds"], json::array());
  // Unparseable seeds_json comes back as null instead of failing the whole listing.
  EXPECT_TRUE(rows[1]["seeds"].is_null());
  EXPECT_EQ(rows[1]["results"], json::parse("[{\"k\":1}]"));
  EXPECT_EQ(rows[0]["latency_ms"], 1.5);

  // With the audit table gone, the answer is still JSON and carries an "error" message naming the
  // table.
  exec_sql(store, "DROP TABLE recall_audit");
  const json failed = json::parse(get(router, "/debug/recalls").body);
  ASSERT_TRUE(failed.contains("error"));
  EXPECT_NE(failed["error"].get<std::string>().find("recall_audit"), std::string::npos);
}

}  // namespace
}  // namespace quorvane::server
