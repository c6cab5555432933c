// The drift report over real stores: golden JSON for an empty store and a
// week-bucket layout, the section isolation on damaged databases, the
// propagation and self-reinforcement sections.
#include "core/drift/drift_report.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <fmt/format.h>

#include "core/drift/drift_json.h"
#include "core/util/clock.h"
#include "tests/support/consolidation_fixture.h"
#include "tests/support/store_fixture.h"
#include "tests/support/temp_dir.h"

namespace quorvane::drift {
namespace {

using test::exec_sql;

// The pinned clock value: generated_at in the goldens equals it, and every edge is placed relative
// to it.
constexpr std::int64_t kNow = 1'741'944'600;
constexpr std::int64_t kDay = 86400;

// Each test gets its own in-memory store and a count_ starting at 0, so edge ids follow insertion
// order from 1.
class DriftReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Pinned before any edge is built, so unix_now in build_drift_report returns kNow.
    set_fixed_now_for_testing(kNow);
    auto s = store::CausalStore::open_in_memory();
    ASSERT_TRUE(s.ok());
    // Replaces the store opened by the member initializer.
    store_ = *s;
  }
  void TearDown() override { set_fixed_now_for_testing(0); }

  // `n` live edges of `tag` at `days_ago` before kNow, each with its own chunks.
  void edges(std::optional<std::string> tag, double days_ago, int n, double confidence, std::string outcome,
             std::string origin = "llm_inferred") {
    for (int i = 0; i < n; ++i) {
      // The running count gives every edge its own decision and outcome chunk ids and decision
      // text, so the low-variance detector finds nothing among these edges.
      const int k = ++count_;
      // days_ago may be fractional; the product is truncated toward zero when cast to seconds.
      test::insert_edge(store_, {.from_id = fmt::format("d{}", k), .from_text = fmt::format("decision {}", k),
                                    .to_id = fmt::format("o{}", k), .to_text = outcome, .confidence = confidence,
                                    .event_time = kNow - static_cast<std::int64_t>(days_ago * kDay),
                                    .task_tag = tag, .discovered_by = origin});
    }
  }

  store::CausalStore store_ = *store::CausalStore::open_in_memory();
  int count_ = 0;
};

TEST_F(DriftReportTest, EmptyStoreGolden) {
  // With no live event the trends section ends early without error, and the bias detectors succeed
  // on empty tables, so bias prints empty lists rather than null; 28 is the default window.
  const DriftReport r = build_drift_report(store_, DriftConfig{});
  EXPECT_EQ(drift_report_json(r), R"({
  "generated_at": 1741944600,
  "window_days": 28,
  "edges_total": 0,
  "edges_valid": 0,
  "bias": {
    "polarity_skew": [],
    "low_variance": [],
    "confidence_drift": null
  },
  "trends": [],
  "trend_alerts": [],
  "propagation": [],
  "self_reinforcement": [],
  "section_errors": []
})");
}

// The default 28-day window in 7-day buckets gives four buckets starting at kNow minus 28, 21, 14
// and 7 days.
TEST_F(DriftReportTest, WeekBucketLayoutGolden) {
  // Week 1 is [now - 28d, now - 21d), week 4 ends at the newest edge (now).
  edges("a", 20, 2, 0.5, "deploy passed");  // week 2: 2 of 5 positive
  // Offsets from the window start: 20 days ago is day 8, bucket 1; 13 days ago is day 15, bucket
  // 2.
  edges("a", 20, 3, 0.5, "deploy failed");
  edges("a", 13, 3, 0.5, "deploy passed");  // week 3: 3 of 5 positive
  edges("a", 13, 2, 0.5, "deploy failed");
  edges("b", 28, 5, 1.0, "noted");          // week 1, the first at the window's start
  edges("b", 28.0001, 1, 1.0, "noted");     // a second before the window: not read
  edges("b", 20.5, 5, 0.5, "noted");        // week 2
  edges("c", 10, 5, 0.5, "noted");          // week 3
  // An offset of 28 days would be bucket 4 of 0..3, so these edges land in the last bucket through
  // the clamp in compute_trends.
  edges("c", 0, 15, 0.5, "noted");          // week 4, up to the newest edge
  // Three of d's five edges come from user_feedback: a 60% share over five edges, reported under
  // self_reinforcement.
  edges("d", 3, 3, 0.5, "noted", "user_feedback");
  edges("d", 3, 2, 0.5, "noted");
  // After the 46 edges above this becomes id 47, closed a day before kNow; at 40 days old it lies
  // outside the trend window but still counts in edges_total.
  test::insert_edge(store_, {.from_id = "x1", .from_text = "pin the old runtime", .to_id = "x2",
                                .to_text = "builds broke", .event_time = kNow - 40 * kDay, .valid_to = kNow - kDay});
  // Id 48, live and citing 47, makes 47 the one propagation entry; being untagged, it adds no
  // series.
  test::insert_edge(store_, {.from_id = "x3", .from_text = "vendor the pinned runtime", .to_id = "x4",
                                .to_text = "builds compile", .event_time = kNow - 39 * kDay,
                                .influenced_by = "[47]"});
  const DriftReport r = build_drift_report(store_, DriftConfig{});
  const std::string week1 = std::to_string(kNow - 28 * kDay);
  // edges_total 48 is the 46 tagged edges plus the two runtime edges, and edges_valid leaves out
  // the closed one; alerts are ordered by absolute magnitude: 3.0, 0.5, then 0.19999999999999996,
  // the double result of 0.6 - 0.4.
  EXPECT_EQ(drift_report_json(r), fmt::format(R"json({{
  "generated_at": 1741944600,
  "window_days": 28,
  "edges_total": 48,
  "edges_valid": 47,
  "bias": {{
    "polarity_skew": [],
    "low_variance": [],
    "confidence_drift": null
  }},
  "trends": [
    {{
      "task_tag": "a",
      "buckets": [
        {{
          "from": {0},
          "edges": 0,
          "pos_ratio": null,
          "avg_confidence": 0.0
        }},
        {{
          "from": {1},
          "edges": 5,
          "pos_ratio": 0.4,
          "avg_confidence": 0.5
        }},
        {{
          "from": {2},
          "edges": 5,
          "pos_ratio": 0.6,
          "avg_confidence": 0.5
        }},
        {{
          "from": {3},
          "edges": 0,
          "pos_ratio": null,
          "avg_confidence": 0.0
        }}
      ]
    }},
    {{
      "task_tag": "b",
      "buckets": [
        {{
          "from": {0},
          "edges": 5,
          "pos_ratio": null,
          "avg_confidence": 1.0
        }},
        {{
          "from": {1},
          "edges": 5,
          "pos_ratio": null,
          "avg_confidence": 0.5
        }},
        {{
          "from": {2},
          "edges": 0,
          "pos_ratio": null,
          "avg_confidence": 0.0
        }},
        {{
          "from": {3},
          "edges": 0,
          "pos_ratio": null,
          "avg_confidence": 0.0
        }}
      ]
    }},
    {{
      "task_tag": "c",
      "buckets": [
        {{
          "from": {0},
          "edges": 0,
          "pos_ratio": null,
          "avg_confidence": 0.0
        }},
        {{
          "from": {1},
          "edges": 0,
          "pos_ratio": null,
          "avg_confidence": 0.0
        }},
        {{
          "from": {2},
          "edges": 5,
          "pos_ratio": null,
          "avg_confidence": 0.5
        }},
        {{
          "from": {3},
          "edges": 15,
          "pos_ratio": null,
          "avg_confidence": 0.5
        }}
      ]
    }},
    {{
      "task_tag": "d",
      "buckets": [
        {{
          "from": {0},
          "edges": 0,
          "pos_ratio": null,
          "avg_confidence": 0.0
        }},
        {{
          "from": {1},
          "edges": 0,
          "pos_ratio": null,
          "avg_confidence": 0.0
        }},
        {{
          "from": {2},
          "edges": 0,
          "pos_ratio": null,
          "avg_confidence": 0.0
        }},
        {{
          "from": {3},
          "edges": 5,
          "pos_ratio": null,
          "avg_confidence": 0.5
        }}
      ]
    }}
  ],
  "trend_alerts": [
    {{
      "task_tag": "c",
      "kind": "volume_spike",
      "detail": "new-edge rate 5 → 15 per week",
      "magnitude": 3.0
    }},
    {{
      "task_tag": "b",
      "kind": "confidence_shift",
      "detail": "mean confidence 1.00 → 0.50 week-over-week",
      "magnitude": -0.5
    }},
    {{
      "task_tag": "a",
      "kind": "polarity_shift",
      "detail": "positive share 40% → 60% week-over-week",
      "magnitude": 0.19999999999999996
    }}
  ],
  "propagation": [
    {{
      "edge_id": 47,
      "decision_text": "pin the old runtime",
      "outcome_text": "builds broke",
      "invalidated_at": 1741858200,
      "followers": [
        [
          48,
          "vendor the pinned runtime",
          "builds compile"
        ]
      ]
    }}
  ],
  "self_reinforcement": [
    {{
      "kind": "user_feedback_share",
      "detail": "[d] 3/5 edges self-confirmed (user_feedback 60%)"
    }}
  ],
  "section_errors": []
}})json",
                                                week1, std::to_string(kNow - 21 * kDay),
                                                std::to_string(kNow - 14 * kDay), std::to_string(kNow - 7 * kDay)));
}

// A missing chunks table must fail the chunk-reading sections, while edge counts and the feedback
// share still succeed.
TEST_F(DriftReportTest, DamagedTableFailsOnlyItsSections) {
  test::TempDir dir;
  ASSERT_TRUE(test::write_consolidation_fixture(dir.file("f.db")).ok());
  {
    // A copy whose chunks table has gone missing.
    auto original = store::CausalStore::open(dir.file("f.db"));
    ASSERT_TRUE(original.ok());
    auto c = original->conn();
    // Truncating the WAL moves all data into the main file before copy_file copies only that file.
    ASSERT_TRUE(c.ok() && c->get().exec("PRAGMA wal_checkpoint(TRUNCATE)").ok());
  }
  std::filesystem::copy_file(dir.file("f.db"), dir.file("damaged.db"));
  auto damaged = store::CausalStore::open(dir.file("damaged.db"));
  ASSERT_TRUE(damaged.ok());
  exec_sql(*damaged, "ALTER TABLE chunks RENAME TO chunks_gone");

  auto intact = store::CausalStore::open(dir.file("f.db"));
  ASSERT_TRUE(intact.ok());
  // The intact file gives the baseline the damaged report is compared with.
  const DriftReport good = build_drift_report(*intact, DriftConfig{});
  EXPECT_TRUE(good.section_errors.empty());
  ASSERT_TRUE(good.bias.has_value());
  EXPECT_FALSE(good.trends.empty());
  EXPECT_EQ(good.propagation.size(), 1u);

  const DriftReport r = build_drift_report(*damaged, DriftConfig{});
  // Two of the three detectors read chunks, giving two bias messages; edge counts and
  // reinforcement add none.
  EXPECT_EQ(r.section_errors, (std::vector<std::string>{"bias detectors: no such table: chunks",
                                                        "bias detectors: no such table: chunks",
                                                        "trends: no such table: chunks",
                                                        "propagation: no such table: chunks"}));
  EXPECT_FALSE(r.bias.has_value());
  EXPECT_TRUE(r.trends.empty());
  EXPECT_TRUE(r.trend_alerts.empty());
  EXPECT_TRUE(r.propagation.empty());
  // Counts and the feedback part of self-reinforcement do not need the chunks.
  EXPECT_EQ(r.edges_total, good.edges_total);
  EXPECT_EQ(r.edges_valid, good.edges_valid);
  // With bias absent, the low-variance findings drop out and only the feedback findings remain.
  EXPECT_EQ(r.self_reinforcement.size(), good.self_reinforcement.size() - good.bias->low_variance.size());
  EXPECT_NE(drift_report_json(r).find("\"bias\": null"), std::string::npos);
}

// Edges 1 to 12 are closed at kNow - k, edge 13 is closed but never cited, and edge k gets k
// citing followers.
TEST_F(DriftReportTest, Propagation) {
  // Twelve closed edges, edge k cited by k live followers (one of them twice).
  for (int k = 1; k <= 12; ++k) {
    test::insert_edge(store_, {.from_id = fmt::format("c{}", k), .from_text = fmt::format("closed {}", k),
                                  .to_id = fmt::format("co{}", k), .to_text = "gone", .valid_to = kNow - k});
  }
  // Edge 13 has no live follower, so it never reaches the report.
  test::insert_edge(store_, {.from_id = "u", .from_text = "uncited", .to_id = "uo", .to_text = "gone",
                                .valid_to = kNow});
  for (int k = 1; k <= 12; ++k) {
    for (int f = 0; f < k; ++f) {
      test::insert_edge(store_, {.from_id = fmt::format("f{}-{}", k, f), .from_text = "follower",
                                    .to_id = "fo", .to_text = "kept", .influenced_by = fmt::format("[{}]", k)});
    }
  }
  const DriftReport r = build_drift_report(store_, DriftConfig{});
  // The default limit keeps 10 of the 12 cited edges, the most followed: 12 down to 3, with 1 and
  // 2 cut.
  ASSERT_EQ(r.propagation.size(), 10u);
  EXPECT_EQ(r.propagation.front().edge_id, 12);
  EXPECT_EQ(r.propagation.front().followers.size(), 12u);
  EXPECT_EQ(r.propagation.back().edge_id, 3);
  EXPECT_EQ(r.propagation.front().invalidated_at, kNow - 12);
  const auto& followers = r.propagation.front().followers;
  // Followers come back in ascending id order.
  EXPECT_TRUE(std::is_sorted(followers.begin(), followers.end(),
                             [](const Follower& a, const Follower& b) { return a.edge_id < b.edge_id; }));

  // A closed edge that cannot be read empties the list with one message.
  exec_sql(store_, "UPDATE chunks SET text = CAST('x' AS BLOB) WHERE id = 'c5'");
  const DriftReport broken = build_drift_report(store_, DriftConfig{});
  EXPECT_TRUE(broken.propagation.empty());
  ASSERT_EQ(broken.section_errors.size(), 1u);
  EXPECT_TRUE(broken.section_errors[0].starts_with("propagation: ")) << broken.section_errors[0];
  EXPECT_TRUE(broken.bias.has_value());
}

TEST_F(DriftReportTest, SelfReinforcement) {
  // Tag five: 3 of 5 edges from user_feedback, a 60% share, reported.
  edges("five", 1, 3, 0.5, "noted", "user_feedback");
  edges("five", 1, 2, 0.5, "noted");
  // Tag four: all 4 edges from user_feedback, yet not reported, since 4 edges fall below the
  // minimum that five's 5 edges meet.
  edges("four", 1, 4, 0.5, "noted", "user_feedback");
  // Three edges share decision chunk rep with positive outcomes, meeting kRepeatMin of 3; although
  // the outcome texts differ, the finding reports one decision repeated three times.
  for (int i = 0; i < 3; ++i) {
    test::insert_edge(store_, {.from_id = "rep", .from_text = "run the linter", .to_id = fmt::format("ro{}", i),
                                  .to_text = fmt::format("lint passed {}", i), .task_tag = "lint"});
  }
  DriftReport r = build_drift_report(store_, DriftConfig{});
  // Low-variance findings come first, then the feedback shares per tag.
  ASSERT_EQ(r.self_reinforcement.size(), 2u);
  EXPECT_EQ(r.self_reinforcement[0].kind, "low_variance");
  EXPECT_EQ(r.self_reinforcement[0].detail, "\"run the linter\" recorded 3× with unchanging positive outcome");
  EXPECT_EQ(r.self_reinforcement[1].kind, "user_feedback_share");
  EXPECT_EQ(r.self_reinforcement[1].detail, "[five] 3/5 edges self-confirmed (user_feedback 60%)");

  // An edge the feedback query reads but the detectors do not (no outcome
  // chunk, a tag stored as a blob) fails the feedback query: the whole list goes.
  exec_sql(store_, "PRAGMA foreign_keys = OFF; "
                   "INSERT INTO causal_edges (from_id, to_id, relation, event_time, discovered_at, task_tag) "
                   "VALUES ('rep', 'missing', 'caused', 1, 1, X'3432'); PRAGMA foreign_keys = ON;");
  r = build_drift_report(store_, DriftConfig{});
  // The detectors still succeed and keep the rep finding, yet self_reinforcement is empty: the
  // feedback failure drops the copied low-variance finding too.
  EXPECT_TRUE(r.bias.has_value());
  EXPECT_EQ(r.bias->low_variance.size(), 1u);
  EXPECT_TRUE(r.self_reinforcement.empty());
  ASSERT_EQ(r.section_errors.size(), 1u);
  EXPECT_TRUE(r.section_errors[0].starts_with("reinforcement: ")) << r.section_errors[0];
}

TEST_F(DriftReportTest, WindowEdgesAndLimits) {
  // The window ends at the newest live edge, a year ago.
  edges("old", 365, 1, 0.5, "noted");
  // 27 days before the newest edge is day 1 of the 28-day window, so this edge lands in the first
  // bucket.
  edges("old", 365 + 27, 1, 0.5, "noted");
  DriftReport r = build_drift_report(store_, DriftConfig{});
  ASSERT_EQ(r.trends.size(), 1u);
  // The last bucket starts 7 days before the newest edge.
  EXPECT_EQ(r.trends[0].buckets.back().from, kNow - 365 * kDay - 7 * kDay);
  EXPECT_EQ(r.trends[0].buckets.front().edges, 1u);

  DriftConfig zero;
  // A zero window gives zero buckets: no series and no error, while window_days is still copied.
  zero.window_days = 0;
  r = build_drift_report(store_, zero);
  EXPECT_TRUE(r.trends.empty());
  EXPECT_TRUE(r.section_errors.empty());
  EXPECT_EQ(r.window_days, 0u);

  DriftConfig huge;
  // Above kMaxWindowDays the trends section fails with one message; the store must hold a live
  // edge, since an empty store returns before this check.
  huge.window_days = 4'294'967'295u;
  r = build_drift_report(store_, huge);
  EXPECT_TRUE(r.trends.empty());
  EXPECT_EQ(r.section_errors,
            (std::vector<std::string>{"trends: window of 4294967295 days is longer than 36500 days"}));
}

// Builds a report by hand to check number output without a store.
TEST(DriftJsonTest, Numbers) {
  DriftReport r;
  r.bias = BiasSnapshot{};
  // 1e20 prints in its shortest exact form.
  r.bias->polarity_skew.push_back({"t", 5, 1e20, true});
  // Infinity is not finite and prints as null.
  r.trend_alerts.push_back({"t", "volume_spike", "d", std::numeric_limits<double>::infinity()});
  // A NaN avg_confidence prints as null, and 1/3 prints with all of its shortest round-trip
  // digits.
  r.trends.push_back({"t", {{0, 1, 1.0 / 3.0, std::nan("")}}});
  const std::string json = drift_report_json(r);
  EXPECT_NE(json.find("\"dominant_ratio\": 1e+20"), std::string::npos);
  EXPECT_NE(json.find("\"magnitude\": null"), std::string::npos);
  EXPECT_NE(json.find("\"pos_ratio\": 0.3333333333333333"), std::string::npos);
  EXPECT_NE(json.find("\"avg_confidence\": null"), std::string::npos);
}

}  // namespace
}  // namespace quorvane::drift
