// A small memory for the search operations' tests: a file database of 30
// causal edges and 30 facts written through the store's API (so chunks and
// facts are in the token index), at a fixed "now". Vectors, when asked for,
// are those the fake model server answers for the texts the recording
// operations embed. Header-only; used by the search tests alone.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/memory/engine.h"
#include "core/retrieval/recall_audit.h"
#include "core/store/store.h"
#include "tests/support/fake_model_server.h"
#include "tests/support/fixed_now.h"
#include "tests/support/temp_dir.h"

namespace quorvane::test {

// One causal edge to record. The fields map one-to-one onto DecisionInput. days_ago becomes an
// event time counted back from the fixture's fixed now.
struct SearchEdgeRow {
  const char* decision;
  const char* outcome;
  const char* relation;
  double confidence;
  // A null tag or polarity leaves that DecisionInput field unset instead of storing an empty
  // value.
  const char* tag;       // nullptr: none
  int days_ago;
  const char* polarity;  // nullptr: none stored
};

// One fact to upsert, written with source "test" and the given scope and confidence.
struct SearchFactRow {
  const char* key;
  const char* value;
  const char* scope;
  double confidence;
};

// Row i is written as edge id i + 1 (and fact id i + 1) in a fresh database.
inline const std::vector<SearchEdgeRow>& search_edge_rows() {
  // Built once and shared by all tests. The order is part of the contract, because ids follow the
  // index. Row 10's decision repeats row 9's outcome, so edges 9 and 10 form a chain. Row 28 has
  // no task tag. Relations include caused, prevented, enabled and no_effect. Polarities include
  // positive, negative, neutral, mixed and none.
  static const std::vector<SearchEdgeRow> rows = {
      {"deploy on friday evening", "the deploy failed and the rollback took an hour", "caused", 0.8, "deploy", 3,
       "negative"},
      {"add a smoke test stage to the deploy", "broken deploys were caught before users saw them", "prevented", 0.9,
       "deploy", 10, "positive"},
      {"raise the cache size to 512 MB", "cache hit rate rose to 97%", "caused", 0.85, "perf", 5, "positive"},
      {"shrink the cache size to 64 MB", "evictions spiked and latency doubled", "caused", 0.7, "perf", 40,
       "negative"},
      {"skip the root cause analysis", "the same outage came back a week later", "caused", 0.75, "ops", 14,
       "negative"},
      {"write a root cause report for every outage", "repeat incidents fell by half", "caused", 0.8, "ops", 30,
       "positive"},
      {"record decisions in the adr folder", "new engineers understood recent decisions faster", "enabled", 0.65,
       "process", 20, "positive"},
      {"hold a lessons review after each sprint", "the same mistakes stopped recurring", "caused", 0.6, "process", 25,
       "positive"},
      {"let the tls certificate expire", "the outage lasted two hours", "caused", 0.95, "ops", 2, "negative"},
      {"the outage lasted two hours", "three customers asked for refunds", "caused", 0.7, "ops", 1, "negative"},
      {"cut the release branch a week early", "release 2024-05 shipped on time", "caused", 0.8, "release", 35,
       "positive"},
      {"show only the top 5 results", "click-through on search improved", "caused", 0.6, "search", 18, "positive"},
      {"switch the session store to redis", "login latency dropped", "caused", 0.85, "perf", 7, nullptr},
      {"enable http2 on the gateway", "no measurable change", "no_effect", 0.5, "perf", 50, "neutral"},
      {"retry failed payments automatically", "duplicate charges appeared", "caused", 0.7, "billing", 12,
       "negative"},
      {"move billing jobs to a queue", "double charges disappeared", "caused", 0.9, "billing", 60, "positive"},
      {"pin the node version in ci", "the nightly build passed again", "caused", 0.85, "ci", 9, nullptr},
      {"upgrade the test runner", "the build failed on windows", "caused", 0.6, "ci", 8, nullptr},
      {"cache api responses at the edge", "stale prices were shown for an hour", "caused", 0.55, "perf", 16,
       "mixed"},
      {"batch email sends", "provider rate limits stopped", "prevented", 0.7, "email", 45, nullptr},
      {"rotate api keys monthly", "a leaked key expired harmlessly", "prevented", 0.75, "security", 70, nullptr},
      {"add rate limiting to login", "credential stuffing stopped", "prevented", 0.8, "security", 11, nullptr},
      {"index the orders table by customer", "order history loads instantly", "caused", 0.9, "perf", 21, nullptr},
      {"split the monolith build", "ci time halved", "caused", 0.8, "ci", 28, nullptr},
      {"retry flaky tests automatically", "real failures were hidden", "caused", 0.5, "ci", 33, nullptr},
      {"adopt trunk based development", "merge conflicts shrank", "caused", 0.65, "process", 90, nullptr},
      {"document the on-call runbook", "pages resolved faster", "enabled", 0.65, "ops", 26, nullptr},
      {"deploy canary releases first", "a bad build was stopped at five percent of traffic", "prevented", 0.85,
       nullptr, 4, "positive"},
      {"compress images before upload", "page weight halved", "caused", 0.8, "perf", 15, nullptr},
      {"turn off the nightly vacuum", "the database grew until the disk filled", "caused", 0.6, "ops", 6,
       "negative"},
  };
  return rows;
}

inline const std::vector<SearchFactRow>& search_fact_rows() {
  // Scopes are user, agent and session. Two rows stand out: the unusually long gateway_policy
  // value, and flaky_threshold with confidence 0.125.
  static const std::vector<SearchFactRow> rows = {
      {"cache_size", "512 MB per node", "user", 0.9},
      {"cache_backend", "redis 7 cluster", "user", 0.8},
      {"deploy_tool", "argo cd", "agent", 0.85},
      {"deploy_window", "weekdays before 3 pm", "user", 0.8},
      {"release", "2024-05 ships search v2", "session", 0.7},
      {"release_cadence", "weekly on tuesday", "session", 0.75},
      {"search_page_size", "top 5 results per page", "agent", 0.6},
      {"outage_channel", "#incidents on slack", "agent", 0.8},
      {"root_cause_template", "five whys with a timeline", "user", 0.65},
      {"decisions_log", "adr folder in the docs repo", "agent", 0.7},
      {"primary_db", "postgres 15", "user", 0.95},
      {"language", "go and typescript", "user", 0.9},
      {"editor", "neovim", "user", 0.5},
      {"ci", "github actions", "agent", 0.8},
      {"log_format", "json lines", "agent", 0.8},
      {"cdn", "cloudfront", "agent", 0.7},
      {"queue", "rabbitmq", "agent", 0.8},
      {"payments", "stripe", "agent", 0.8},
      {"monitoring", "prometheus and grafana", "agent", 0.85},
      {"tracing", "opentelemetry", "agent", 0.75},
      {"timezone", "utc everywhere", "user", 0.9},
      {"branching", "trunk based", "session", 0.6},
      {"test_runner", "go test and vitest", "agent", 0.7},
      {"image_format", "webp", "agent", 0.55},
      {"email_provider", "postmark", "agent", 0.65},
      {"secrets", "vault", "agent", 0.8},
      {"gateway_policy", "keep every service behind the gateway and never expose internal ports to the internet",
       "user", 0.8},
      {"oncall_tool", "pagerduty", "agent", 0.7},
      {"flaky_threshold", "12.5 percent of runs", "agent", 0.125},
      {"team_motto", "先测试再上线，失败要复盘，每次事故都写根因报告并在周会上分享经验教训以免重蹈覆辙的做法", "session",
       0.6},
  };
  return rows;
}

// The fixture memory. Holds the clock fixed at kNow while alive.
class SearchMemory {
 public:
  static constexpr std::int64_t kNow = 1'718'625'600;  // 2024-06-17 12:00:00 UTC
  static constexpr std::int64_t kDay = 86'400;
  // Length of every hashed vector, shared by edge and fact embeddings so the two can be compared
  // with query vectors from vec.
  static constexpr std::size_t kDim = 64;

  // Members are built before this body runs, so the clock is already fixed at kNow and the temp
  // directory exists.
  SearchMemory() {
    path_ = dir_.file("search.db");
    store_ = std::make_unique<store::CausalStore>(*store::CausalStore::open(path_));
    for (const SearchEdgeRow& e : search_edge_rows()) {
      store::DecisionInput in;
      in.decision = e.decision;
      in.outcome = e.outcome;
      in.relation = e.relation;
      in.confidence = e.confidence;
      if (e.tag) in.task_tag = e.tag;
      if (e.polarity) in.outcome_polarity = e.polarity;
      // For example, days_ago 3 gives kNow − 259,200.
      in.event_time = kNow - e.days_ago * kDay;
      auto r = store_->record_decision_full(in);
      // EXPECT rather than ASSERT, so one failed row is reported and the remaining rows are still
      // written.
      EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().what());
    }
    // One second apart, the last row the most recently updated.
    const auto n = static_cast<std::int64_t>(search_fact_rows().size());
    for (std::int64_t i = 0; i < n; ++i) {
      const SearchFactRow& f = search_fact_rows()[static_cast<std::size_t>(i)];
      // With 30 facts, fact 0 is written at kNow − 29 and the last at kNow, which gives a strict
      // update-time order.
      now_.set(kNow - (n - 1 - i));
      auto id = store_->upsert_fact(f.key, f.value, f.scope, "test", f.confidence);
      EXPECT_TRUE(id.ok()) << (id.ok() ? "" : id.error().what());
    }
    // Puts the clock back at kNow even when there are no fact rows; otherwise the last iteration
    // already left it there.
    now_.set(kNow);
    // Zeroes the recall-audit write count after all setup writes.
    retrieval::set_recall_audit_writes_for_testing(0);
  }

  // Stores the vectors the recording operations would: "{decision} {outcome}"
  // for an edge, "{key with blanks for underscores} {value}" for a fact.
  void embed_edges() {
    // Edge id i + 1 matches row i of a fresh database. Vectors are stored under "shared".
    for (std::size_t i = 0; i < search_edge_rows().size(); ++i) {
      const auto text = fmt::format("{} {}", search_edge_rows()[i].decision, search_edge_rows()[i].outcome);
      EXPECT_TRUE(store_->upsert_edge_embedding(static_cast<std::int64_t>(i + 1), "shared", vec(text)).ok());
    }
  }
  void embed_facts() {
    for (std::size_t i = 0; i < search_fact_rows().size(); ++i) {
      std::string key = search_fact_rows()[i].key;
      // For example, "cache_size" with "512 MB per node" embeds the text "cache size 512 MB per
      // node".
      std::replace(key.begin(), key.end(), '_', ' ');
      const auto text = fmt::format("{} {}", key, search_fact_rows()[i].value);
      EXPECT_TRUE(store_->upsert_fact_embedding(static_cast<std::int64_t>(i + 1), "shared", vec(text)).ok());
    }
  }

  // Makes every graph build fail (a chunk's q_value that is no number), so
  // that recall has no usable graph.
  void break_graph_builds() {
    auto c = store_->conn();
    // Only the chunk with rowid 1 is corrupted. ASSERT returns from this function at once if the
    // update fails.
    ASSERT_TRUE(c->get().exec("UPDATE chunks SET q_value = 'not a number' WHERE rowid = 1").ok());
  }

  // Deterministic per text, so a test can compute a query vector that matches a stored one
  // exactly.
  static std::vector<float> vec(std::string_view text) {
    return FakeModelServer::hashed_embedding(text, kDim);
  }

  const store::CausalStore& store() const { return *store_; }
  // Each call makes a new engine over the same store.
  std::shared_ptr<memory::MemoryEngine> engine() const { return memory::MemoryEngine::create(*store_, "core"); }

 private:
  // Declared first, so the clock is fixed before the database is opened and is released only after
  // every other member is destroyed.
  FixedNow now_{kNow};
  TempDir dir_;
  std::string path_;
  // Declared after dir_, so the store is destroyed before the directory that holds its file.
  std::unique_ptr<store::CausalStore> store_;
};

}  // namespace quorvane::test
