// A small memory for recall tests: a file database of 30 causal edges and 30
// facts written through the store (so chunks and facts are in the token
// index), with vectors from the fake model server's hashed bag of words, at
// a fixed "now". Header-only; used by the recall tests alone.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/hippocampus/graph_cache.h"
#include "core/retrieval/recall_audit.h"
#include "core/retrieval/retrieve.h"
#include "core/retrieval/unified_recall.h"
#include "core/store/store.h"
#include "tests/support/fake_model_server.h"
#include "tests/support/fixed_now.h"
#include "tests/support/temp_dir.h"

namespace quorvane::test {

// Each row becomes one record_decision_full call, with event_time set to kNow minus days_ago days.
struct RecallEdgeRow {
  const char* decision;
  const char* outcome;
  const char* relation;
  double confidence;
  const char* tag;  // nullptr: none
  // For example, days_ago 2 gives event_time kNow − 172,800.
  int days_ago;
  // Every row keeps this default except the search-results cache row, which sets "distill".
  const char* discovered_by = "llm_inferred";
};

// Each row becomes one upsert_fact call. The scopes in use are user, agent, session and several
// task: names.
struct RecallFactRow {
  const char* key;
  const char* value;
  const char* scope;
};

// Edge 2's decision is edge 1's outcome, so the two form a chain.
inline const std::vector<RecallEdgeRow>& recall_edge_rows() {
  // A function-local static, built on the first call and shared by every test in the process.
  // edge_ids_ and embed() follow its order.
  static const std::vector<RecallEdgeRow> rows = {
      {"switch the session cache to redis", "checkout latency dropped by half", "caused", 0.9, "perf", 2},
      {"checkout latency dropped by half", "mobile conversion rose", "enabled", 0.8, "perf", 1},
      {"disable redis persistence", "a restart lost the cached carts", "prevented", 0.6, "ops", 20},
      {"pin the postgres driver", "nightly build stopped flaking", "caused", 0.85, "ci", 9},
      {"move billing cron to a queue", "double charges disappeared", "caused", 0.9, "billing", 40},
      {"add retries to the payment client", "timeouts turned into duplicate payments", "caused", 0.7, "billing", 8},
      {"shard the events table", "ingest kept up with peak traffic", "enabled", 0.75, "perf", 30},
      {"enable gzip on the api gateway", "bandwidth bill fell", "caused", 0.8, "ops", 5},
      {"upgrade kubernetes to 1.29", "two operators broke", "caused", 0.65, "ops", 12},
      {"rewrite search ranking", "click-through improved", "caused", 0.6, "search", 60},
      {"drop the legacy soap endpoint", "a partner integration failed", "caused", 0.7, "api", 3},
      {"cache feature flags in memory", "flag flips took minutes to apply", "caused", 0.55, "ops", 15},
      {"switch logging to json lines", "log queries got faster", "caused", 0.8, "ops", 25},
      {"batch email sends", "provider rate limits stopped", "prevented", 0.7, "email", 50},
      {"use connection pooling for postgres", "database cpu dropped", "caused", 0.85, "perf", 6},
      {"turn on http2", "no measurable change", "no_effect", 0.5, "perf", 35},
      {"adopt feature branches", "merge conflicts grew", "caused", 0.6, "process", 90},
      {"add a canary stage", "a bad release was caught early", "prevented", 0.9, "ci", 4},
      {"lower the redis maxmemory", "evictions spiked at noon", "caused", 0.7, "ops", 7},
      {"index the orders table by customer", "order history loads instantly", "caused", 0.9, "perf", 11},
      {"store sessions in postgres", "session reads slowed down", "caused", 0.6, "perf", 100},
      {"split the monolith build", "ci time halved", "caused", 0.8, "ci", 14},
      {"retry flaky tests automatically", "real failures were hidden", "caused", 0.5, "ci", 21},
      {"rotate api keys monthly", "a leaked key expired harmlessly", "prevented", 0.75, "security", 45},
      {"enable dependabot", "upgrade prs piled up", "caused", 0.55, "process", 70},
      {"move images to a cdn", "page weight halved", "caused", 0.85, "perf", 16},
      {"add rate limiting to login", "credential stuffing stopped", "prevented", 0.8, "security", 10},
      {"cache search results in redis", "search latency fell", "caused", 0.75, "search", 1,
       "distill"},
      {"schedule vacuum at night", "daytime query spikes ended", "caused", 0.7, "ops", 28},
      {"document the on-call runbook", "pages resolved faster", "enabled", 0.65, "process", 33},
  };
  return rows;
}

inline const std::vector<RecallFactRow>& recall_fact_rows() {
  // Order matters: fact_ids_[i] and embed()'s i-th fact both come from row i.
  static const std::vector<RecallFactRow> rows = {
      {"cache_backend", "redis 7 cluster", "user"},      {"primary_db", "postgres 15", "user"},
      {"language", "go and typescript", "user"},         {"deploy_target", "kubernetes", "agent"},
      {"ci", "github actions", "agent"},                 {"editor", "neovim", "user"},
      {"queue", "rabbitmq", "task:billing"},             {"payments", "stripe", "task:billing"},
      {"log_format", "json lines", "agent"},             {"cdn", "cloudfront", "agent"},
      {"search_engine", "opensearch", "task:search"},    {"oncall_tool", "pagerduty", "agent"},
      {"api_style", "rest with openapi", "user"},        {"auth", "oidc via keycloak", "agent"},
      {"monitoring", "prometheus and grafana", "agent"}, {"tracing", "opentelemetry", "agent"},
      {"timezone", "utc everywhere", "user"},            {"branching", "trunk based", "session"},
      {"release_cadence", "weekly on tuesday", "session"}, {"test_runner", "go test and vitest", "agent"},
      {"redis_eviction", "allkeys-lru", "task:ops"},     {"db_pool_size", "20 connections", "task:ops"},
      {"image_format", "webp", "agent"},                 {"email_provider", "postmark", "task:email"},
      {"feature_flags", "launchdarkly", "agent"},        {"secrets", "vault", "agent"},
      {"gateway", "envoy", "agent"},                     {"k8s_version", "1.29", "task:ops"},
      {"cache_ttl", "300 seconds in redis", "user"},     {"style_guide", "effective go", "user"},
  };
  return rows;
}

// What recall runs over, as a memory engine holds it: a store handle, a
// graph cache of its own and the label its audit rows name.
class Recaller {
 public:
  Recaller(const store::CausalStore& store, std::string_view label)
      : store_(store), graph_(store, label), label_(label) {}

  // Forwards to retrieval::unified_recall with this object's own graph cache, so successive calls
  // share one GraphCache.
  retrieval::UnifiedRecall unified_recall(std::string_view query, const std::optional<std::string>& task_tag,
                               const std::optional<std::string>& scope, std::uint64_t limit) {
    return retrieval::unified_recall(store_, graph_, label_, query, task_tag, scope, limit);
  }
  // Uses the same store and cache through retrieve, which takes no label.
  std::optional<retrieval::SpreadRecall> retrieve(std::string_view query, const std::optional<std::string>& task_tag,
                                       const std::optional<std::string>& scope, std::uint64_t limit) {
    return retrieval::retrieve(store_, graph_, query, task_tag, scope, limit);
  }

 private:
  store::CausalStore store_;
  hippocampus::GraphCache graph_;
  // A view, not a copy: the text passed to the constructor must outlive this object. engine()'s
  // default "core" is a literal, so it does.
  std::string_view label_;
};

// The fixture memory. Holds the clock fixed while alive.
class RecallMemory {
 public:
  static constexpr std::int64_t kNow = 1'718'625'600;  // 2024-06-17 12:00:00 UTC, a Monday
  static constexpr std::int64_t kDay = 86'400;
  // The length of every vector vec() makes, for edges and facts alike.
  static constexpr std::size_t kDim = 64;

  // Opens a file database in the temp dir and records every edge row, then every fact row, in
  // table order, keeping their ids by row index. A failed insert stores -1 and a non-fatal test
  // failure, so the later rows still go in.
  RecallMemory() {
    path_ = dir_.file("memory.db");
    store_ = std::make_unique<store::CausalStore>(*store::CausalStore::open(path_));
    for (const RecallEdgeRow& e : recall_edge_rows()) {
      store::DecisionInput in;
      in.decision = e.decision;
      in.outcome = e.outcome;
      in.relation = e.relation;
      in.confidence = e.confidence;
      if (e.tag) in.task_tag = e.tag;
      in.discovered_by = e.discovered_by;
      // For example, days_ago 20 gives kNow − 1,728,000.
      in.event_time = kNow - e.days_ago * kDay;
      auto r = store_->record_decision_full(in);
      EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().what());
      // -1 keeps index i aligned with row i even after a failure.
      edge_ids_.push_back(r.ok() ? r->edge_id : -1);
    }
    for (const RecallFactRow& f : recall_fact_rows()) {
      auto id = store_->upsert_fact(f.key, f.value, f.scope, "test", 0.8);
      EXPECT_TRUE(id.ok()) << (id.ok() ? "" : id.error().what());
      fact_ids_.push_back(id.ok() ? *id : -1);
    }
    // Resets the process-wide audit counter, so the prune timing in a test does not depend on
    // earlier tests.
    retrieval::set_recall_audit_writes_for_testing(0);
  }
  // Stores a vector for every edge ("decision outcome") and fact ("key: value").
  void embed_all() { embed(true, true); }
  // Either set can be skipped, which leaves those rows with no stored vector; both sets are stored
  // under "shared".
  void embed(bool facts, bool edges) {
    for (std::size_t i = 0; edges && i < recall_edge_rows().size(); ++i) {
      // An edge's text is its decision and outcome joined by a space, for example "batch email
      // sends provider rate limits stopped".
      const auto text = fmt::format("{} {}", recall_edge_rows()[i].decision, recall_edge_rows()[i].outcome);
      EXPECT_TRUE(store_->upsert_edge_embedding(edge_ids_[i], "shared", vec(text)).ok());
    }
    for (std::size_t i = 0; facts && i < recall_fact_rows().size(); ++i) {
      // A fact's text is "key: value", for example "timezone: utc everywhere".
      const auto text = fmt::format("{}: {}", recall_fact_rows()[i].key, recall_fact_rows()[i].value);
      EXPECT_TRUE(store_->upsert_fact_embedding(fact_ids_[i], "shared", vec(text)).ok());
    }
  }

  // Makes every graph build fail (a chunk's q_value that is no number), so
  // recall has no usable graph and takes its SQL fallback.
  void break_graph_builds() {
    auto c = store_->conn();
    ASSERT_TRUE(c->get().exec("UPDATE chunks SET q_value = 'not a number' WHERE rowid = 1").ok());
  }

  static std::vector<float> vec(std::string_view text) {
    return FakeModelServer::hashed_embedding(text, kDim);
  }

  const store::CausalStore& store() const { return *store_; }
  const std::string& path() const { return path_; }
  // row is an index into recall_edge_rows(); the result is -1 if that row failed to record.
  std::int64_t edge_id(std::size_t row) const { return edge_ids_[row]; }
  std::int64_t fact_id(std::size_t row) const { return fact_ids_[row]; }
  // Each call makes a new Recaller, and so a new graph cache; two engines over one store do not
  // share a cache.
  std::shared_ptr<Recaller> engine(std::string_view label = "core") const {
    return std::make_shared<Recaller>(*store_, label);
  }

 private:
  // Members are built in declaration order, so the clock is already fixed before the constructor
  // body records any rows and takes their times.
  FixedNow now_{kNow};
  // Declared before store_, so it is destroyed after it: the database file outlives the store that
  // uses it.
  TempDir dir_;
  std::string path_;
  std::unique_ptr<store::CausalStore> store_;
  std::vector<std::int64_t> edge_ids_;
  std::vector<std::int64_t> fact_ids_;
};

}  // namespace quorvane::test
